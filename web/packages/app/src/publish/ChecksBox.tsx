// One network's checks of the file, and the button that has a fitting version made, with its progress.
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import type { Platform } from "../social/providers";
import { isReady, type Issue } from "./checks";
import type { FitState } from "./fit";
import { baseName, nameOf } from "./names";

export function ChecksBox({
  network,
  issues,
  checking,
  fit,
  canFit,
  onFit,
}: {
  network: Platform;
  issues: Issue[];
  checking: boolean;
  fit: FitState | undefined;
  canFit: boolean;
  onFit: () => void;
}) {
  const name = nameOf(network);
  const pct = fit?.state === "running" ? Math.round(fit.fraction * 100) : 0;
  return (
    <div className="publish-checks" aria-label={"Checks for " + name} role="group">
      {issues.map((issue) => (
        <p key={issue.text} className={"publish-issue is-" + issue.level} role={issue.level === "block" ? "alert" : undefined}>
          <Icon name={issue.level === "info" ? "info" : "warning"} size={14} />
          {issue.text}
        </p>
      ))}
      {checking && <p className="publish-issue">Checking the file…</p>}
      {!checking && isReady(issues) && !fit && (
        <p className="publish-issue is-ready">
          <Icon name="check" size={14} />
          {"Ready for " + name + "."}
        </p>
      )}
      {fit?.state === "running" && (
        <>
          <p className="publish-issue">{"Making a " + name + " version, " + pct + "%"}</p>
          <div
            className="publish-bar"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={pct}
            aria-label={"Making a " + name + " version"}
          >
            <span style={{ width: pct + "%" }} />
          </div>
        </>
      )}
      {fit?.state === "done" && <p className="publish-issue is-ready">{"Using a version made for " + name + ": " + baseName(fit.file)}</p>}
      {fit?.state === "failed" && (
        <p className="publish-issue is-block" role="alert">
          {fit.message}
        </p>
      )}
      {canFit && (!fit || fit.state === "failed") && (
        <Button size="s" icon="wand" onClick={onFit}>
          Make it fit
        </Button>
      )}
    </div>
  );
}
