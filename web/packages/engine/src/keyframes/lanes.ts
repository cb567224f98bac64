// Keyframe lanes: ease curves, evaluation, and the lane changes that cutting and speed
// changes make. A lane is a list of keyframes sorted by `t` (seconds from the clip's start);
// the ease of a keyframe shapes the segment that begins at it.
import type { Clip, ColourAdjust, Ease, Keyframe, Keyframes, Transform } from "../project/types";
import { set_own } from "../util/json";

/** Times closer than this are the same time (seconds). */
const EPS = 0.000001;
const EMPTY: readonly Keyframe[] = Object.freeze([]);
const own = Object.prototype.hasOwnProperty;

/** The lanes that the engine evaluates. */
export const keyframe_lanes = Object.freeze([
  "x",
  "y",
  "scale",
  "rotation",
  "opacity",
  "volume",
  "blur",
  "brightness",
  "contrast",
  "saturation",
] as const);

/** The eased fraction of a segment; x is limited to 0 … 1. An unknown ease counts as "easeInOut". */
export function apply_ease(ease: Ease | string, x: number): number {
  if (x < 0) x = 0;
  else if (x > 1) x = 1;
  switch (ease) {
    case "linear":
      return x;
    case "easeIn":
      return x * x * x;
    case "easeOut": {
      const r = 1 - x;
      return 1 - r * r * r;
    }
    case "hold":
      return 0;
    default: {
      if (x < 0.5) return 4 * x * x * x;
      const r = 2 - 2 * x;
      return 1 - (r * r * r) / 2;
    }
  }
}

/**
 * The lane's value at a time: the fallback for an empty lane, the first or last value
 * outside the keyframes, else the eased mix of the two keyframes around the time.
 * Runs for every lane of every drawn frame, so it walks the lane once and allocates nothing.
 */
export function interpolate_lane(lane: readonly Keyframe[], time: number, fallback: number): number {
  const n = lane.length;
  if (n === 0) return fallback;
  const first = lane[0];
  if (time <= first.t) return first.v;
  const last = lane[n - 1];
  if (time >= last.t) return last.v;
  let p = first;
  for (let i = 1; i < n; i++) {
    const k = lane[i];
    if (k.t > time) {
      const a = (time - p.t) / (k.t - p.t);
      return p.v + (k.v - p.v) * apply_ease(p.ease, a);
    }
    p = k;
  }
  return last.v;
}

/** The clip's lane of that name (own lanes only), or an empty lane. */
function lane_of(clip: Clip, name: string): readonly Keyframe[] {
  const map = clip.keyframes;
  if (map !== undefined && own.call(map, name)) {
    const lane = map[name];
    if (Array.isArray(lane)) return lane;
  }
  return EMPTY;
}

/** The value of the clip's lane at a time (seconds from the clip's start). */
export function keyframed_value(clip: Clip, lane: string, time: number, fallback: number): number {
  return interpolate_lane(lane_of(clip, lane), time, fallback);
}

/** The placement of a clip at a time, with its sound volume and picture blur. */
export type TransformAt = Transform & { volume: number; blur: number };

/** The clip's transform at a time, animated lanes applied over the stored values. */
export function transform_at(clip: Clip, time: number): TransformAt {
  const t = clip.transform;
  return {
    ...t,
    x: keyframed_value(clip, "x", time, t.x),
    y: keyframed_value(clip, "y", time, t.y),
    scale: keyframed_value(clip, "scale", time, t.scale),
    rotation: keyframed_value(clip, "rotation", time, t.rotation),
    opacity: keyframed_value(clip, "opacity", time, t.opacity),
    volume: keyframed_value(clip, "volume", time, clip.volume),
    blur: keyframed_value(clip, "blur", time, clip.colourAdjust.blur),
  };
}

/** The clip's colour controls at a time, animated lanes applied over the stored values. */
export function colour_adjust_at(clip: Clip, time: number): ColourAdjust {
  const c = clip.colourAdjust;
  return {
    ...c,
    brightness: keyframed_value(clip, "brightness", time, c.brightness),
    contrast: keyframed_value(clip, "contrast", time, c.contrast),
    saturation: keyframed_value(clip, "saturation", time, c.saturation),
    blur: keyframed_value(clip, "blur", time, c.blur),
  };
}

/**
 * A new lane: the keyframes within the tolerance of the new one's time are dropped, the new
 * one is added and the lane is sorted by `t` (stable).
 */
export function insert_keyframe(lane: readonly Keyframe[], keyframe: Keyframe, tolerance = EPS): Keyframe[] {
  const out: Keyframe[] = [];
  for (const k of lane) if (Math.abs(k.t - keyframe.t) > tolerance) out.push(k);
  out.push({ t: keyframe.t, v: keyframe.v, ease: keyframe.ease });
  out.sort((a, b) => a.t - b.t);
  return out;
}

/**
 * A new map with each lane cut to the window from … to and moved to start at 0. A lane that
 * runs past an edge of the window gets a keyframe at that edge holding its value there, so the
 * values inside the window do not change.
 */
export function slice_keyframes(keyframes: Keyframes, from: number, to: number): Keyframes {
  const out = {} as Keyframes;
  for (const name of Object.keys(keyframes)) {
    const lane = keyframes[name];
    if (!Array.isArray(lane) || lane.length === 0) continue;
    const kept: Keyframe[] = [];
    let atFrom = false;
    let atTo = false;
    for (const k of lane) {
      if (k.t < from - EPS || k.t > to + EPS) continue;
      if (Math.abs(k.t - from) < EPS) atFrom = true;
      if (Math.abs(k.t - to) < EPS) atTo = true;
      kept.push({ t: Math.max(0, k.t - from), v: k.v, ease: k.ease });
    }
    if (from > lane[0].t + EPS && !atFrom) {
      let ease: Ease = "linear";
      for (const k of lane) if (k.t < from - EPS) ease = k.ease;
      kept.unshift({ t: 0, v: interpolate_lane(lane, from, 0), ease });
    }
    if (to < lane[lane.length - 1].t - EPS && !atTo) {
      kept.push({ t: to - from, v: interpolate_lane(lane, to, 0), ease: "linear" });
    }
    if (kept.length > 0) set_own(out, name, kept);
  }
  return out;
}

/** A new map with every keyframe time multiplied by the factor. */
export function scale_keyframes(keyframes: Keyframes, factor: number): Keyframes {
  const out = {} as Keyframes;
  for (const name of Object.keys(keyframes)) {
    const lane = keyframes[name];
    if (!Array.isArray(lane)) continue;
    set_own(
      out,
      name,
      lane.map((k) => ({ t: k.t * factor, v: k.v, ease: k.ease })),
    );
  }
  return out;
}
