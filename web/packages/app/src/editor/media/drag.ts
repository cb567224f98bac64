// The page-wide media drag: a press that moves five pixels becomes a drag that follows the
// pointer (the ghost reads this store), and on release the registered drop targets are asked in
// the order they were added until one takes it. A smaller move stays a click.
import { create } from "zustand";
import { prefsStore } from "../../prefs/prefs";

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

// --- Click sounds -------------------------------------------------------------------------------

let audio: AudioContext | null = null;
let lastSound = 0;

const SOUNDS = {
  press: { freq: 2100, peak: 0.035, fall: 0.05 },
  toggle: { freq: 1650, peak: 0.035, fall: 0.05 },
  drop: { freq: 520, peak: 0.06, fall: 0.09 },
} as const;

/** A short tick when the user turned click sounds on; any failure is silent. */
export function clickSound(kind: keyof typeof SOUNDS): void {
  try {
    if (!prefsStore.getState().clickSound) return;
    const now = performance.now();
    if (now - lastSound < 35) return;
    lastSound = now;
    audio ??= new AudioContext();
    const s = SOUNDS[kind];
    const t = audio.currentTime;
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.type = "triangle";
    osc.frequency.setValueAtTime(s.freq, t);
    osc.frequency.exponentialRampToValueAtTime(s.freq * 0.55, t + 0.04);
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(s.peak, t + 0.004);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + s.fall);
    osc.connect(gain).connect(audio.destination);
    osc.start(t);
    osc.stop(t + 0.1);
  } catch {
    // No sound is no loss.
  }
}

/** Presses on buttons, switches and tabs tick ("toggle" for switches); answers the removal. */
export function installClickSounds(): () => void {
  const press = (e: PointerEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const el = e.target.closest<HTMLElement>('button, [role="switch"], [role="tab"], .k-switch');
    if (!el || el.matches(":disabled") || el.getAttribute("aria-disabled") === "true") return;
    clickSound(el.matches('[role="switch"], .k-switch') ? "toggle" : "press");
  };
  window.addEventListener("pointerdown", press, true);
  return () => window.removeEventListener("pointerdown", press, true);
}
