// The kit's decisions that do not need a document: kept apart so they are tested directly.

export type ToastTone = "info" | "success" | "error";

/** At most four toasts: the three newest already shown plus the new one. */
export function withToast<T>(list: readonly T[], toast: T): T[] {
  return [...list.slice(-3), toast];
}

export function toastDuration(tone: ToastTone, ms?: number): number {
  if (ms !== undefined) return ms;
  return tone === "error" ? 5000 : 2800;
}

/** "Undo (Ctrl+Z)" → name "Undo", key "Ctrl+Z"; a longer parenthesised text stays part of the name. */
export function splitLabel(label: string, kbd?: string): { name: string; key?: string } {
  const match = /^(.*) \(([^)]{1,9})\)$/.exec(label);
  if (!match) return { name: label, key: kbd };
  return { name: match[1], key: kbd ?? match[2] };
}

/** Decimals a number field shows for its step: none for whole steps, else the step's own, at most 3. */
export function stepDecimals(step: number): number {
  if (step >= 1) return 0;
  const text = String(step);
  if (text.includes("e-")) return 3;
  const dot = text.indexOf(".");
  return dot < 0 ? 2 : Math.min(3, text.length - dot - 1);
}

export function roundTo(value: number, decimals: number): number {
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
}

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** A typed text as a number, or null when it is not a finite number. An empty text reads as 0. */
export function readNumber(text: string): number | null {
  const n = Number(text.trim());
  return Number.isFinite(n) ? n : null;
}

/** The value of a drag on a number field's label. */
export function dragValue(start: number, dx: number, step: number, min: number, max: number): number {
  const n = Math.round(dx / 2);
  return clamp(roundTo(start + n * step, stepDecimals(step)), min, max);
}

/** Snaps to the nearest multiple of step, within min..max. */
export function snap(value: number, step: number, min: number, max: number): number {
  const snapped = step > 0 ? Math.round(value / step) * step : value;
  // Rounding off the binary noise keeps 0.1 steps from showing 0.30000000000000004.
  return clamp(roundTo(snapped, 10), min, max);
}

export function fraction(value: number, min: number, max: number): number {
  return max === min ? 0 : clamp((value - min) / (max - min), 0, 1);
}

export interface MenuEntry {
  disabled?: boolean;
  gap?: boolean;
}

/** The next focused item for Down (+1) or Up (−1): enabled items only, wrapping; -1 when none is enabled. */
export function moveFocus(items: readonly MenuEntry[], focused: number, direction: 1 | -1): number {
  const usable = (i: number) => !items[i].gap && !items[i].disabled;
  const n = items.length;
  let i = focused < 0 ? (direction === 1 ? -1 : n) : focused;
  for (let step = 0; step < n; step++) {
    i = (((i + direction) % n) + n) % n;
    if (usable(i)) return i;
  }
  return -1;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}
export type Anchor = Rect | Point;
export type Align = "start" | "centre" | "end";

const isPoint = (a: Anchor): a is Point => "x" in a;

/** Where a floating layer goes: beside its anchor, kept inside the window with an 8 px margin. */
export function placeFloating(
  anchor: Anchor,
  size: { width: number; height: number },
  view: { width: number; height: number },
  align: Align = "start",
  above = false,
): { left: number; top: number } {
  const { width, height } = size;
  let left: number;
  let top: number;
  if (isPoint(anchor)) {
    left = anchor.x;
    top = anchor.y;
  } else {
    left = align === "end" ? anchor.right - width : align === "centre" ? anchor.left + anchor.width / 2 - width / 2 : anchor.left;
    top = above ? anchor.top - height - 8 : anchor.bottom + 6;
  }
  if (left + width > view.width - 8) left = view.width - width - 8;
  if (top + height > view.height - 8) top = isPoint(anchor) ? view.height - height - 8 : anchor.top - height - 6;
  if (top < 8 && !isPoint(anchor)) top = anchor.bottom + 6;
  return { left: Math.max(8, left), top: Math.max(8, top) };
}

export type TipSide = "top" | "bottom" | "right";

/** Where a tooltip goes for its element; `below` marks a tooltip under the element. */
export function placeTooltip(
  el: Rect,
  tip: { width: number; height: number },
  view: { width: number },
  side?: TipSide,
): { left: number; top: number; below: boolean } {
  if (side === "right") {
    return { left: el.right + 8, top: el.top + el.height / 2 - tip.height / 2, below: false };
  }
  const below = side !== "top" && (side === "bottom" || el.top - tip.height - 8 < 4);
  const left = clamp(el.left + el.width / 2 - tip.width / 2, 6, view.width - tip.width - 6);
  const top = below ? el.bottom + 8 : el.top - tip.height - 8;
  return { left, top, below };
}

/** Delay before a tooltip shows: quick while the user moves from one tooltip to the next. */
export function tooltipDelay(now: number, lastShown: number): number {
  return now - lastShown < 600 ? 30 : 480;
}

/** The chosen index of a segmented control: the first option with the value, else 0. */
export function chosenIndex<V>(options: readonly { value: V }[], value: V): number {
  const i = options.findIndex((o) => o.value === value);
  return i < 0 ? 0 : i;
}

/** The option value whose text form is `text`, in its own type. */
export function optionFromText<V>(options: readonly { value: V }[], text: string): V | undefined {
  return options.find((o) => String(o.value) === text)?.value;
}
