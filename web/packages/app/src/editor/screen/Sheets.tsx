// The sheets the editing screen lays over itself when an action opens one; each sheet is its own file.
import { lazy, Suspense, useEffect } from "react";
import { whenIdle } from "../../kit/idle";
import { MediaSheet } from "../sheets/MediaSheet";
import { ReframeSheet } from "../sheets/ReframeSheet";
import { SequenceSheet } from "../sheets/SequenceSheet";
import { ShareSheet } from "../sheets/ShareSheet";
import { TemplatesSheet } from "../sheets/TemplatesSheet";
import { useSheet } from "../sheets";
import { useEditor } from "../store";
import { Palette } from "./Palette";
import { ImportOverlays } from "../media/ImportSheets";

// The export code is its own module, fetched once the editor is idle and then drawn at once on
// the click. Fetched on the click instead, the sheet waited for it and then for React's pause
// before showing what had suspended (about a third of a second).
type ExportSheetType = typeof import("../../publish/ExportAndPublish").ExportAndPublishSheet;
let loadedExportSheet: ExportSheetType | null = null;
const loadExportSheet = () =>
  import("../../publish/ExportAndPublish").then((m) => {
    loadedExportSheet = m.ExportAndPublishSheet;
    return m;
  });
const LazyExportSheet = lazy(() => loadExportSheet().then((m) => ({ default: m.ExportAndPublishSheet })));

export function EditorSheets() {
  const open = useSheet((s) => s.open);
  const palette = useEditor((s) => s.paletteOpen);
  const exporting = useEditor((s) => s.exportOpen);
  const sharing = useEditor((s) => s.shareOpen);
  useEffect(() => whenIdle(() => void loadExportSheet().catch(() => undefined)), []);
  return (
    <>
      {palette && <Palette />}
      <ImportOverlays />
      {open === "templates" && <TemplatesSheet />}
      {open === "sequence" && <SequenceSheet />}
      {open === "reframe" && <ReframeSheet />}
      {open === "media" && <MediaSheet />}
      {exporting && <ExportSheet onClose={() => useEditor.setState({ exportOpen: false })} />}
      {sharing && <ShareSheet />}
    </>
  );
}

function ExportSheet({ onClose }: { onClose: () => void }) {
  const Loaded = loadedExportSheet;
  if (Loaded) return <Loaded onClose={onClose} />;
  return (
    <Suspense fallback={null}>
      <LazyExportSheet onClose={onClose} />
    </Suspense>
  );
}
