// The editor store: the open project's store (see project/session.ts) with what only the editing
// screen does on it, the selection and zoom to fit.
import { fitZoom, useEditor } from "../project/session";

export * from "../project/session";

const fitListeners = new Set<() => void>();

/** Zooms the timeline so the whole project fits `width` pixels, and shows it from its start. */
export function zoomToFit(width?: number): void {
  const project = useEditor.getState().project;
  if (!project) return;
  useEditor.setState({ zoom: fitZoom(project, width) });
  for (const listener of fitListeners) listener();
}

/** Listens for zoom to fit (the timeline scrolls back to the start); answers the removal. */
export function onZoomToFit(listener: () => void): () => void {
  fitListeners.add(listener);
  return () => void fitListeners.delete(listener);
}

/** Replaces the selection, or with `toggle` flips each id in it. */
export function select(ids: readonly string[], toggle = false): void {
  if (!toggle) {
    useEditor.setState({ selection: [...ids] });
    return;
  }
  const current = useEditor.getState().selection;
  const flip = new Set(ids);
  useEditor.setState({
    selection: [...current.filter((id) => !flip.has(id)), ...ids.filter((id) => !current.includes(id))],
  });
}
