// The inspector's decisions that need no page: which sections a clip gets, how values read,
// keyframes at the playhead, colour wheels and curves, effect presets and the remembered open
// sections. Kept apart from the components so they are tested directly.
import {
  find_clip,
  interpolate_lane,
  normalize_params,
  set_keyframe,
  update_clip,
  snap_to_frame,
  wheel_from_pick,
  type Clip,
  type ColourWheel,
  type CurvePoint,
  type FrameRate,
  type Keyframe,
  type NumberParamSpec,
  type ParamSpec,
  type Project,
  type Track,
} from "@fennlow/engine";

// ---------------------------------------------------------------------------------------------
// Sections

export const assetOf = (project: Project, clip: Clip) =>
  clip.assetId === undefined ? undefined : project.assets.find((a) => a.id === clip.assetId);

export type SectionId = "text" | "shape" | "sticker" | "transform" | "crop" | "effects" | "colour" | "audio" | "speed" | "transition";

/** The sections of a clip, in the order they are shown. */
export function sectionsFor(project: Project, track: Track, clip: Clip): SectionId[] {
  const asset = assetOf(project, clip);
  const out: SectionId[] = [];
  if (clip.text) out.push("text");
  if (clip.shape) out.push("shape");
  if (clip.sticker) out.push("sticker");
  const pictured = track.kind !== "audio" && asset?.kind !== "audio";
  if (pictured) {
    out.push("transform");
    const drawn = clip.text || clip.colour !== undefined || clip.shape || clip.sticker || clip.adjustment;
    if (!drawn) out.push("crop");
    out.push("effects");
    if (!clip.text) out.push("colour");
  }
  if (asset && asset.kind !== "image" && asset.hasAudio && !clip.audioDetached) out.push("audio");
  if (clip.assetId !== undefined) out.push("speed");
  if (track.main && track.clips.indexOf(clip) > 0) out.push("transition");
  return out;
}

/** Open unless remembered otherwise; Crop starts closed. */
export function sectionOpen(open: Readonly<Record<string, boolean>>, id: string): boolean {
  return Object.prototype.hasOwnProperty.call(open, id) ? open[id] : id !== "crop";
}

/** The remembered open sections from stored text: only boolean entries count. */
export function readOpenSections(text: string | null): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (!text) return out;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
    for (const [k, v] of Object.entries(value)) if (typeof v === "boolean" && k.length <= 40) out[k] = v;
  } catch {
    // A damaged value is forgotten.
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// How values read

export const percent = (v: number) => `${Math.round(v * 100)}%`;

export function signedPercent(v: number): string {
  const n = Math.round(v * 100);
  return n > 0 ? `+${n}%` : `${n}%`;
}

export const degrees = (v: number) => `${v.toFixed(1)}°`;

/** A linear gain as decibels, "Off" when silent. */
export function volumeText(v: number): string {
  if (v <= 0.0001) return "Off";
  const db = 20 * Math.log10(v);
  return `${(Math.abs(db) < 0.05 ? 0 : db).toFixed(1)} dB`;
}

export const upperHex = (c: string) => c.toUpperCase();

/** An effect number's step: its own, else 1 for ranges above 20, else 0.01. */
export function paramStep(spec: NumberParamSpec): number {
  if (Number.isFinite(spec.step) && spec.step > 0) return spec.step;
  const range = (spec.max ?? 1) - (spec.min ?? 0);
  return range > 20 ? 1 : 0.01;
}

export function paramDecimals(step: number): number {
  return step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
}

/** An effect number with its unit: "%" and "°" follow directly, other units after a space. */
export function paramText(spec: NumberParamSpec, value: number): string {
  const text = value.toFixed(paramDecimals(paramStep(spec)));
  const unit = spec.unit === "deg" ? "°" : spec.unit;
  if (!unit) return text;
  return unit === "%" || unit === "°" ? text + unit : `${text} ${unit}`;
}

// ---------------------------------------------------------------------------------------------
// Keyframes at the playhead

export type KeyProp = "x" | "y" | "scale" | "rotation" | "opacity" | "volume" | "brightness" | "contrast" | "saturation" | "blur";

/** The plain value of a property that can be keyframed. */
export function plainValue(clip: Clip, prop: KeyProp): number {
  switch (prop) {
    case "x":
    case "y":
    case "scale":
    case "rotation":
    case "opacity":
      return clip.transform[prop];
    case "volume":
      return clip.volume;
    default:
      return clip.colourAdjust[prop];
  }
}

/** The clip fields that set a property's plain value. */
export function plainPatch(clip: Clip, prop: KeyProp, value: number): Partial<Clip> {
  switch (prop) {
    case "x":
    case "y":
    case "scale":
    case "rotation":
    case "opacity":
      return { transform: { ...clip.transform, [prop]: value } };
    case "volume":
      return { volume: value };
    default:
      return { colourAdjust: { ...clip.colourAdjust, [prop]: value } };
  }
}

/** The clip's local time at the playhead: snapped to frames and kept within the clip. */
export function localTime(clip: Clip, playhead: number, rate: FrameRate): number {
  const t = snap_to_frame(playhead - clip.start, rate);
  return Math.max(0, Math.min(clip.duration, t));
}

export function laneOf(clip: Clip, prop: KeyProp): readonly Keyframe[] {
  const lane = Object.prototype.hasOwnProperty.call(clip.keyframes, prop) ? clip.keyframes[prop] : undefined;
  return lane ?? [];
}

/** The value the control shows: at the local time when the property has keyframes. */
export function shownValue(clip: Clip, prop: KeyProp, local: number): number {
  const lane = laneOf(clip, prop);
  const plain = plainValue(clip, prop);
  return lane.length > 0 ? interpolate_lane(lane, local, plain) : plain;
}

/**
 * The edit of a keyframable property: with keyframes it sets one at the local time, else it
 * sets the plain value. Key "kf:" + clip + ":" + property or "prop:" + property.
 */
export function propChange(
  clipId: string,
  prop: KeyProp,
  keyed: boolean,
  local: number,
  value: number,
): { change: (p: Project) => Project; key: string } {
  if (keyed) return { change: (p) => set_keyframe(p, clipId, prop, local, value), key: `kf:${clipId}:${prop}` };
  return {
    change: (p) => {
      const clip = find_clip(p, clipId)?.clip;
      if (!clip) throw new Error("That clip is not there any more.");
      return update_clip(p, clipId, plainPatch(clip, prop, value));
    },
    key: `prop:${prop}`,
  };
}

/** Whether a keyframe lies within half a frame of the time. */
export function keyframeAt(lane: readonly Keyframe[], t: number, frame: number): boolean {
  return lane.some((k) => Math.abs(k.t - t) <= frame / 2 + 1e-9);
}

/** The nearest keyframe time before (or after) t beyond half a frame, or null. */
export function neighbourKeyframe(lane: readonly Keyframe[], t: number, frame: number, dir: -1 | 1): number | null {
  let best: number | null = null;
  for (const k of lane) {
    const d = (k.t - t) * dir;
    if (d > frame / 2 + 1e-9 && (best === null || (k.t - best) * dir < 0)) best = k.t;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Colour wheels

export interface WheelPoint {
  x: number;
  y: number;
  luma: number;
}

const r3 = (v: number) => Math.round(v * 1000) / 1000;

/** The stored wheel of a point on the disc. */
export function wheelFromPoint(p: WheelPoint): ColourWheel {
  const d = Math.hypot(p.x, p.y);
  if (d < 0.000001) return { r: 0, g: 0, b: 0, y: p.luma };
  return wheel_from_pick((Math.atan2(p.y, p.x) * 180) / Math.PI, Math.min(1, d), p.luma);
}

/** The point on the disc of a stored wheel. */
export function pointFromWheel(w: ColourWheel | undefined): WheelPoint {
  if (!w) return { x: 0, y: 0, luma: 0 };
  return { x: r3(w.r) + 0, y: r3((2 * w.g + w.r) / Math.sqrt(3)) + 0, luma: w.y };
}

/** A point kept within the unit disc, rounded to thousandths. */
export function clampToDisc(x: number, y: number): { x: number; y: number } {
  const d = Math.hypot(x, y);
  const k = d > 1 ? 1 / d : 1;
  return { x: r3(x * k) + 0, y: r3(y * k) + 0 };
}

/** An arrow key's move of a wheel point: 0.02, or 0.1 with Shift, each axis within −1..1. */
export function nudgePoint(p: { x: number; y: number }, key: string, shift: boolean): { x: number; y: number } | null {
  const step = shift ? 0.1 : 0.02;
  const d: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
  const m = d[key];
  if (!m) return null;
  const c = (v: number) => r3(Math.max(-1, Math.min(1, v))) + 0;
  return { x: c(p.x + m[0] * step), y: c(p.y + m[1] * step) };
}

// ---------------------------------------------------------------------------------------------
// Curves

export const IDENTITY_CURVE: readonly CurvePoint[] = Object.freeze([
  [0, 0],
  [1, 1],
] as CurvePoint[]);

export function isIdentityCurve(points: readonly (readonly number[])[] | undefined): boolean {
  if (!points) return true;
  if (points.length !== 2) return false;
  const [a, b] = points;
  const e = 0.000001;
  return Math.abs(a[0]) < e && Math.abs(a[1]) < e && Math.abs(b[0] - 1) < e && Math.abs(b[1] - 1) < e;
}

const unit = (v: number) => Math.max(0, Math.min(1, v));

/** Adds a point at (x, y) in order; answers the list and the new point's index. */
export function addCurvePoint(points: readonly CurvePoint[], x: number, y: number): { points: CurvePoint[]; index: number } {
  const list = points.map((p) => [p[0], p[1]] as CurvePoint);
  const px = unit(x);
  // The ends stay the ends: a press beyond them moves the end instead.
  if (px <= list[0][0]) {
    list[0] = [list[0][0], unit(y)];
    return { points: list, index: 0 };
  }
  if (px >= list[list.length - 1][0]) {
    list[list.length - 1] = [list[list.length - 1][0], unit(y)];
    return { points: list, index: list.length - 1 };
  }
  let i = list.findIndex((p) => p[0] > px);
  list.splice(i, 0, [px, unit(y)]);
  return { points: list, index: i };
}

/** Moves a point: the end points keep x at 0 and 1, inner points stay between their neighbours. */
export function moveCurvePoint(points: readonly CurvePoint[], index: number, x: number, y: number): CurvePoint[] {
  const list = points.map((p) => [p[0], p[1]] as CurvePoint);
  if (index < 0 || index >= list.length) return list;
  let px: number;
  if (index === 0) px = 0;
  else if (index === list.length - 1) px = 1;
  else {
    const gap = 0.01;
    px = Math.max(list[index - 1][0] + gap, Math.min(list[index + 1][0] - gap, unit(x)));
  }
  list[index] = [px, unit(y)];
  return list;
}

/** Removes an inner point; the end points cannot be removed. */
export function removeCurvePoint(points: readonly CurvePoint[], index: number): CurvePoint[] {
  const list = points.map((p) => [p[0], p[1]] as CurvePoint);
  if (index <= 0 || index >= list.length - 1) return list;
  list.splice(index, 1);
  return list;
}

// ---------------------------------------------------------------------------------------------
// Reordering the effect stack

/**
 * Where a dragged row lands: the first other row whose middle lies below the dragged row's
 * middle, counted among the rows without the dragged one. Rows are `gap` pixels apart.
 */
export function reorderTarget(heights: readonly number[], from: number, dy: number, gap = 4): number {
  const tops: number[] = [];
  let y = 0;
  for (const h of heights) {
    tops.push(y);
    y += h + gap;
  }
  const middle = tops[from] + dy + heights[from] / 2;
  let slot = 0;
  for (let i = 0; i < heights.length; i++) {
    if (i === from) continue;
    if (tops[i] + heights[i] / 2 > middle) return slot;
    slot += 1;
  }
  return slot;
}

// ---------------------------------------------------------------------------------------------
// Effect presets

export type ParamValue = number | boolean | string;
export interface EffectPreset {
  name: string;
  params: Record<string, ParamValue>;
}
export type EffectPresets = Record<string, EffectPreset[]>;

export const PRESET_NAME_MAX = 60;

export const presetName = (name: string) => name.trim().slice(0, PRESET_NAME_MAX);

const byName = (a: EffectPreset, b: EffectPreset) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });

/** Stored presets checked: kinds are effect ids, names trimmed and cut, params plain values. */
export function readPresets(text: string | null): EffectPresets {
  const out: EffectPresets = {};
  if (!text) return out;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return out;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [kind, list] of Object.entries(value)) {
    if (!/^[A-Za-z0-9_.:-]{1,80}$/.test(kind) || !Array.isArray(list)) continue;
    let kept: EffectPreset[] = [];
    for (const entry of list.slice(0, 200)) {
      if (typeof entry !== "object" || entry === null) continue;
      const { name, params } = entry as { name?: unknown; params?: unknown };
      if (typeof name !== "string" || presetName(name) === "") continue;
      if (typeof params !== "object" || params === null || Array.isArray(params)) continue;
      const values: Record<string, ParamValue> = {};
      for (const [k, v] of Object.entries(params)) {
        if ((typeof v === "number" && Number.isFinite(v)) || typeof v === "boolean" || typeof v === "string") values[k] = v;
      }
      kept = withPreset(kept, name, values);
    }
    if (kept.length > 0) out[kind] = kept;
  }
  return out;
}

/** The list with the preset saved: a name that exists (in any case) is replaced; kept sorted. */
export function withPreset(list: readonly EffectPreset[], name: string, params: Record<string, ParamValue>): EffectPreset[] {
  const n = presetName(name);
  if (n === "") return [...list];
  const key = n.toLocaleLowerCase();
  const kept = list.filter((p) => p.name.toLocaleLowerCase() !== key);
  return [...kept, { name: n, params: { ...params } }].sort(byName);
}

/**
 * The settings of a stored preset that the effect's controls take as they are: a preset saved
 * by another version may hold a setting the effect no longer has, or a value of another type,
 * which an edit refuses; those are left out, and the effect keeps its own values for them.
 */
export function presetSettings(specs: readonly ParamSpec[], params: Record<string, ParamValue>): Record<string, ParamValue> {
  const out: Record<string, ParamValue> = {};
  for (const spec of specs) {
    if (!Object.hasOwn(params, spec.key)) continue;
    const v = params[spec.key];
    // A number beyond the control's range is limited to it by the edit; another value must be one the control takes.
    const fits =
      spec.type === "number" ? typeof v === "number" && Number.isFinite(v) : normalize_params([spec], { [spec.key]: v })[spec.key] === v;
    if (fits) out[spec.key] = v;
  }
  return out;
}

export function withoutPreset(list: readonly EffectPreset[], name: string): EffectPreset[] {
  const key = name.toLocaleLowerCase();
  return list.filter((p) => p.name.toLocaleLowerCase() !== key);
}
