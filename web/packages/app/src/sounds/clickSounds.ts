// A quiet synthesised tick when buttons, switches and tabs are pressed (preference `clickSound`).
// The one place that makes it: every screen shares the listener the app shell installs, and
// drops and snaps share the same gap between ticks.
import { prefsStore } from "../prefs/prefs";

export type ClickKind = "press" | "toggle" | "drop";

const TONE: Record<ClickKind, { hz: number; peak: number; endMs: number }> = {
  press: { hz: 2100, peak: 0.035, endMs: 50 },
  toggle: { hz: 1650, peak: 0.035, endMs: 50 },
  drop: { hz: 520, peak: 0.06, endMs: 90 },
};
const MIN_GAP_MS = 35;

let context: AudioContext | null = null;
let lastAt = -Infinity;

/** One tick, at most one per 35 ms; any failure is silent. */
export function clickSound(kind: ClickKind): void {
  if (!prefsStore.getState().clickSound) return;
  const now = performance.now();
  if (now - lastAt < MIN_GAP_MS) return;
  lastAt = now;
  try {
    context ??= new AudioContext();
    const { hz, peak, endMs } = TONE[kind];
    const t = context.currentTime;
    const osc = context.createOscillator();
    const gain = context.createGain();
    osc.type = "triangle";
    osc.frequency.setValueAtTime(hz, t);
    osc.frequency.exponentialRampToValueAtTime(hz * 0.55, t + 0.04);
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(peak, t + 0.004);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + endMs / 1000);
    osc.connect(gain).connect(context.destination);
    osc.start(t);
    osc.stop(t + 0.1);
  } catch {
    // No sound is better than a broken button.
  }
}

const PRESSABLE = 'button, [role="button"], [role="switch"], [role="tab"], [role="radio"], [role="menuitem"]';

/** Listens to presses on the whole page, before other handlers; answers the removal. */
export function installClickSounds(): () => void {
  const press = (e: PointerEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    // A switch is pressed through its label, which holds the hidden checkbox.
    const control = e.target.closest(PRESSABLE) ?? e.target.closest("label")?.querySelector('input[role="switch"]') ?? null;
    if (!control || (control as HTMLButtonElement).disabled || control.getAttribute("aria-disabled") === "true") return;
    clickSound(control.getAttribute("role") === "switch" ? "toggle" : "press");
  };
  window.addEventListener("pointerdown", press, true);
  return () => window.removeEventListener("pointerdown", press, true);
}
