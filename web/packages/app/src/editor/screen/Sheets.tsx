// The sheets the editing screen lays over itself when an action opens one; each sheet is its own file.
import { ExportSheet } from "../../export/ExportSheet";
import { MediaSheet } from "../sheets/MediaSheet";
import { ReframeSheet } from "../sheets/ReframeSheet";
import { SequenceSheet } from "../sheets/SequenceSheet";
import { ShareSheet } from "../sheets/ShareSheet";
import { TemplatesSheet } from "../sheets/TemplatesSheet";
import { useSheet } from "../sheets";
import { useEditor } from "../store";
import { Palette } from "./Palette";
import { ImportOverlays } from "../media/ImportSheets";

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
        <ExportSheet onClose={() => useEditor.setState({ exportOpen: false })} />
      )}
      {sharing && <ShareSheet />}
    </>
  );
}
