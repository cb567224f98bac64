// The export sheet: presets, a summary with the expected size, advice and problems, the
// everyday options and the custom settings; Export asks for a file name, runs the driver
// with progress here and in the task list, and ends in a done or failed view.
import { useMemo, type ReactNode } from "react";
import {
  estimate_export_size,
  export_presets,
  export_problems,
  export_warnings,
  format_file_size,
  project_duration,
} from "@fennlow/engine";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { Switch } from "../kit/controls";
import { prefsStore } from "../prefs/prefs";
import { useEditor } from "../project/session";
import { PublishChoice } from "./PublishChoice";
import { stockCredits, nonCommercialAssets } from "./driver";
import { formatLength, settingsSummary } from "./sheet_logic";
import { CustomSettings } from "./CustomSettings";
import { ExportPresets } from "./ExportPresets";
import { ExportDoneSheet, ExportFailedSheet, ExportProgressSheet } from "./ExportStatusSheets";
import { useExportChoices } from "./useExportChoices";
import { useExportRun, useSheetOpen, type Publishing } from "./useExportRun";

export { folderOf } from "./useExportRun";

export interface ExportSheetProps {
  onClose: () => void;
  /** The sheet that takes this one's place once there is a file to publish (publishing sits above exporting). */
  publishSheet: (publishing: Publishing) => ReactNode;
}

export function ExportSheet({ onClose, publishSheet }: ExportSheetProps) {
  const project = useEditor((s) => s.project);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const open = useSheetOpen();
  const c = useExportChoices(project, open);
  const { settings, publishTo } = c;
  const run = useExportRun(open, c.setPublishing);

  const hasRange = inPoint !== null && outPoint !== null && outPoint > inPoint;
  const length = project ? (c.onlyRange && hasRange ? outPoint! - inPoint! : project_duration(project)) : 0;
  const credits = useMemo(() => (project ? stockCredits(project) : []), [project]);
  const nonCommercial = useMemo(() => (project ? nonCommercialAssets(project).length : 0), [project]);
  if (c.publishing) return <>{publishSheet(c.publishing)}</>;
  if (!project || !settings) return null;

  const { presetId, merge, detected } = c;
  const problems = export_problems(settings);
  const warnings = export_warnings(settings, project);
  const prefs = prefsStore.getState();
  const share = c.shared.share && c.shared.share.presetId === presetId ? c.shared.share : null;
  const start = () =>
    run.start({
      project,
      settings,
      withRange: c.onlyRange && hasRange ? { ...settings, range: { start: inPoint!, end: outPoint! } } : settings,
      creditsCount: credits.length,
      publishTo,
      share,
      prefs,
    });

  const { status } = run;
  if (status.state === "text" || status.state === "encode")
    return (
      <ExportProgressSheet status={status} projectName={project.name} cancelling={run.cancelling} onCancel={run.cancel} onClose={onClose} />
    );
  if (status.state === "done")
    return (
      <ExportDoneSheet
        status={status}
        share={share}
        onPublish={
          c.social.providers.some((p) => p.configured)
            ? () => c.setPublishing({ file: status.output, networks: publishTo, replacing: true })
            : null
        }
        onClose={onClose}
      />
    );
  if (status.state === "failed") return <ExportFailedSheet message={status.message} onRetry={run.retry} onClose={onClose} />;

  const preset = export_presets.find((p) => p.id === presetId);
  const chipCodec = ["h264", "hevc", "av1", "prores"].includes(settings.videoCodec);
  const label = publishTo.length > 0 ? "Export and publish" : share ? "Export for " + share.name : "Export";
  return (
    <Sheet onClose={onClose} label="Export" width={980} className="export-sheet">
      <h2 className="sheet-title">Export</h2>
      <div className="export-sheet__body">
        <ExportPresets presetId={presetId} onChoose={c.choosePreset} />
        <div className="export-sheet__main">
          <h3>{preset && presetId !== "custom" ? preset.name : "Custom"}</h3>
          <p className="sheet-text">{settingsSummary(settings)}</p>
          <dl className="export-stats">
            <dt>Length</dt>
            <dd>{formatLength(length)}</dd>
            <dt>File size</dt>
            <dd data-testid="export-size">About {format_file_size(estimate_export_size(settings, length))}</dd>
            <dt>Format</dt>
            <dd>.{settings.container}</dd>
          </dl>
          {nonCommercial > 0 && (
            <p className="sheet-text">
              {nonCommercial === 1 ? "One stock item here is" : nonCommercial + " stock items here are"} not for commercial use.
            </p>
          )}
          {warnings.map((w) => (
            <p key={w} className="sheet-text export-advice">
              {w}
            </p>
          ))}
          {hasRange && (
            <Switch label={"Only In to Out (" + formatLength(outPoint! - inPoint!) + ")"} checked={c.onlyRange} onChange={c.setOnlyRange} />
          )}
          {project.captions.length > 0 && (
            <Switch
              label="Burn in captions"
              checked={settings.burnInCaptions}
              onChange={(on) => merge({ ...settings, burnInCaptions: on })}
            />
          )}
          {credits.length > 0 && (
            <>
              <Switch
                label="Save the credits beside the video"
                hint={credits.length + " stock item" + (credits.length === 1 ? "" : "s") + " to credit"}
                checked={prefs.exportCredits}
                onChange={(on) => prefsStore.setState({ exportCredits: on })}
              />
              <Switch
                label="End with a credits card"
                checked={prefs.creditsCard}
                onChange={(on) => prefsStore.setState({ creditsCard: on })}
              />
            </>
          )}
          {chipCodec && (
            <Switch
              label="Use the graphics chip"
              hint={detected === "none" ? "Not available on this computer" : "Faster, same quality"}
              disabled={detected === "none"}
              checked={detected !== "none" && settings.hardware !== "none"}
              onChange={(on) => merge({ ...settings, hardware: on ? detected : "none" })}
            />
          )}
          <button type="button" className="export-disclosure" aria-expanded={c.customOpen} onClick={() => c.setCustomOpen(!c.customOpen)}>
            Custom settings
          </button>
          {c.customOpen && <CustomSettings settings={settings} merge={merge} />}
          {problems.map((p) => (
            <p key={p} className="sheet-text export-problem" role="alert">
              {p}
            </p>
          ))}
          <PublishChoice
            providers={c.social.providers}
            loaded={c.social.loaded}
            failed={c.social.failed}
            chosen={publishTo}
            onToggle={c.togglePublish}
            onRetry={c.social.retry}
          />
        </div>
      </div>
      <div className="sheet-actions">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={!(length > 0) || problems.length > 0} onClick={() => void start()}>
          {label}
        </Button>
      </div>
    </Sheet>
  );
}
