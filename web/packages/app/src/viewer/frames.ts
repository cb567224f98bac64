// The editor's own per-frame work (the viewer, the level meters, the scopes) rests while the
// export sheet covers the editor: none of it is seen there, and an export's drawing and encoding
// want the processor. Playing goes on as it was, so a sheet opened during playback holds nothing.
import { useEditor } from "../project/session";

/** True while the export sheet covers a paused editor. */
export function editorCovered(): boolean {
  const s = useEditor.getState();
  return s.exportOpen && !s.playing;
}

/**
 * `requestAnimationFrame` for the editor's per-frame work: while the editor is covered, the
 * frame is asked for only once it is uncovered again. Answers a cancel.
 */
export function requestEditorFrame(callback: (now: number) => void): () => void {
  let raf: number | null = null;
  let unsubscribe: (() => void) | null = null;
  const ask = () => {
    raf = requestAnimationFrame((now) => {
      raf = null;
      callback(now);
    });
  };
  if (!editorCovered()) ask();
  else {
    unsubscribe = useEditor.subscribe(() => {
      if (editorCovered()) return;
      unsubscribe?.();
      unsubscribe = null;
      ask();
    });
  }
  return () => {
    if (raf !== null) cancelAnimationFrame(raf);
    raf = null;
    unsubscribe?.();
    unsubscribe = null;
  };
}
