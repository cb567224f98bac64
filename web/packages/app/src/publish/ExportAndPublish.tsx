// The export sheet as the editor opens it: once an export has a file to publish, the publish
// sheet takes its place. Composed here because publishing sits above exporting (its fitting runs
// an export again), so the export sheet never imports the publish sheet.
import { ExportSheet } from "../export/ExportSheet";
import { PublishSheet } from "./PublishSheet";

export function ExportAndPublishSheet({ onClose }: { onClose: () => void }) {
  return (
    <ExportSheet
      onClose={onClose}
      publishSheet={(p) => <PublishSheet file={p.file} networks={p.networks} replacing={p.replacing} onClose={onClose} />}
    />
  );
}
