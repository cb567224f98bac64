// The page-wide media drag: a press that moves five pixels becomes a drag that follows the
// pointer (the ghost reads this store), and on release the registered drop targets are asked in
// the order they were added until one takes it. A smaller move stays a click.
import { create } from "zustand";
import { clickSound } from "../../sounds/clickSounds";

export type DragPayload = { kind: "assets"; assetIds: string[] } | { kind: string; [key: string]: unknown };

export interface MediaDrag {
  payload: DragPayload;
  x: number;
  y: number;
  hint: string;
  label: string;
  thumb?: string;
  icon?: string;
}

export const useMediaDrag = create<{ drag: MediaDrag | null }>(() => ({ drag: null }));

export type DropTarget = (drag: MediaDrag) => boolean;
const targets: DropTarget[] = [];

/** Registers a drop target; answers its removal. */
export function addDropTarget(target: DropTarget): () => void {
  targets.push(target);
  return () => {
    const i = targets.indexOf(target);
    if (i >= 0) targets.splice(i, 1);
  };
}

/** The hint the ghost shows while over a target (empty when over none). */
export function setDragHint(hint: string): void {
  const drag = useMediaDrag.getState().drag;
  if (drag && drag.hint !== hint) useMediaDrag.setState({ drag: { ...drag, hint } });
}

/** Pixels the pointer must move before a press becomes a drag. */
export const DRAG_THRESHOLD = 5;

interface PressEvent {
  button: number;
  clientX: number;
  clientY: number;
  pointerId?: number;
}

/** Follows a press: a click when the pointer stays within five pixels, else a media drag. */
export function startMediaDrag(
  e: PressEvent,
  payload: DragPayload,
  extra: { label: string; thumb?: string; icon?: string },
  onClick?: () => void,
): void {
  if (e.button !== 0) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let dragging = false;
  const move = (ev: PointerEvent) => {
    if (!dragging) {
      if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_THRESHOLD) return;
      dragging = true;
      document.body.classList.add("is-dragging-media");
    }
    const hint = useMediaDrag.getState().drag?.hint ?? "";
    useMediaDrag.setState({ drag: { payload, x: ev.clientX, y: ev.clientY, hint, ...extra } });
  };
  const end = (ev: PointerEvent, drop: boolean) => {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", cancel, true);
    document.body.classList.remove("is-dragging-media");
    const drag = useMediaDrag.getState().drag;
    useMediaDrag.setState({ drag: null });
    if (!dragging) {
      if (drop) onClick?.();
      return;
    }
    if (!drop || !drag) return;
    const released = { ...drag, x: ev.clientX, y: ev.clientY };
    for (const target of [...targets]) {
      if (target(released)) {
        clickSound("drop");
        break;
      }
    }
  };
  const up = (ev: PointerEvent) => end(ev, true);
  const cancel = (ev: PointerEvent) => end(ev, false);
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", cancel, true);
}

/** A drag of project assets, labelled "3 clips" or the one asset's name without extension. */
export function startAssetDrag(e: PressEvent, assetIds: string[], label: string, onClick?: () => void, thumb?: string): void {
  startMediaDrag(e, { kind: "assets", assetIds }, { label, thumb, icon: "film" }, onClick);
}
