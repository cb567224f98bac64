// The export sheet while an export runs and after it: progress, done and stopped.
import { backend } from "../backend";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import type { ShareTarget } from "./share";
import { overallFraction } from "./driver";
import { exportEtaText } from "./sheet_logic";
import { baseName, type ExportStatus } from "./useExportRun";
import { Name } from "../kit/bidi";

export function ExportProgressSheet({
  status,
  projectName,
  cancelling,
  onCancel,
  onClose,
}: {
  status: Extract<ExportStatus, { state: "text" | "encode" }>;
  projectName: string;
  cancelling: boolean;
  onCancel: () => void;
  onClose: () => void;
}) {
  const pct = Math.round(100 * overallFraction(status.state, status.fraction));
  const detail =
    status.state === "text" ? "Drawing text" : exportEtaText(status.eta) + (status.speed > 0 ? " · " + status.speed.toFixed(1) + "x" : "");
  return (
    <Sheet onClose={onClose} label="Exporting" width={440}>
      <h2 className="sheet-title">Exporting</h2>
      <div className="export-ring" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
        {pct} %
      </div>
      <p className="sheet-text">
        Exporting <Name>{projectName}</Name>
      </p>
      <p className="sheet-text">{detail}</p>
      <div className="sheet-actions">
        <Button tooltip="The export carries on; follow it in Tasks" onClick={onClose}>
          Keep editing
        </Button>
        <Button disabled={cancelling} onClick={onCancel}>
          {cancelling ? "Cancelling" : "Cancel"}
        </Button>
      </div>
    </Sheet>
  );
}

export function ExportDoneSheet({
  status,
  share,
  onPublish,
  onClose,
}: {
  status: Extract<ExportStatus, { state: "done" }>;
  share: ShareTarget | null;
  /** Publishing the file, where a network is set up in this build; none without. */
  onPublish: (() => void) | null;
  onClose: () => void;
}) {
  return (
    <Sheet onClose={onClose} label="Exported" width={440}>
      <h2 className="sheet-title">Exported</h2>
      <p className="sheet-text" data-testid="export-output">
        {baseName(status.output)}
      </p>
      {share && <p className="sheet-text">{share.name} is open in your browser. Drag the file from the folder into it.</p>}
      {status.credits && (
        <p className="sheet-text">
          Credits for the stock media are in <Name>{baseName(status.credits)}</Name>, beside the video.
        </p>
      )}
      <div className="sheet-actions">
        <Button onClick={() => void backend.revealPath(status.output).catch(() => {})}>Show in folder</Button>
        {share && <Button onClick={() => void backend.openUrl(share.uploadUrl).catch(() => {})}>{"Open " + share.name}</Button>}
        {onPublish && <Button onClick={onPublish}>Publish</Button>}
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </div>
    </Sheet>
  );
}

export function ExportFailedSheet({ message, onRetry, onClose }: { message: string; onRetry: () => void; onClose: () => void }) {
  return (
    <Sheet onClose={onClose} label="Export stopped" width={440}>
      <h2 className="sheet-title">Export stopped</h2>
      <p className="sheet-text" role="alert">
        {message}
      </p>
      <div className="sheet-actions">
        <Button onClick={onClose}>Close</Button>
        <Button variant="primary" onClick={onRetry}>
          Try again
        </Button>
      </div>
    </Sheet>
  );
}
