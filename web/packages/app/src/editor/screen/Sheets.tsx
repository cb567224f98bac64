// The sheets the editing screen lays over itself when an action opens one; each sheet is its own file.
import { lazy, Suspense } from "react";
import { MediaSheet } from "../sheets/MediaSheet";
import { ReframeSheet } from "../sheets/ReframeSheet";
import { SequenceSheet } from "../sheets/SequenceSheet";
import { ShareSheet } from "../sheets/ShareSheet";
import { TemplatesSheet } from "../sheets/TemplatesSheet";
import { useSheet } from "../sheets";
import { useEditor } from "../store";
import { Palette } from "./Palette";
import { ImportOverlays } from "../media/ImportSheets";

// Loaded on demand: the export code is only needed once the sheet opens.
const ExportSheet = lazy(() => import("../../publish/ExportAndPublish").then((m) => ({ default: m.ExportAndPublishSheet })));

export function EditorSheets() {
  const open = useSheet((s) => s.open);
  const palette = useEditor((s) => s.paletteOpen);
  const exporting = useEditor((s) => s.exportOpen);
  const sharing = useEditor((s) => s.shareOpen);
  return (
    <>
      {palette && <Palette />}
      <ImportOverlays />
      {open === "templates" && <TemplatesSheet />}
      {open === "sequence" && <SequenceSheet />}
      {open === "reframe" && <ReframeSheet />}
      {open === "media" && <MediaSheet />}
      {exporting && (
        <Suspense fallback={null}>
          <ExportSheet onClose={() => useEditor.setState({ exportOpen: false })} />
        </Suspense>
      )}
      {sharing && <ShareSheet />}
    </>
  );
}
