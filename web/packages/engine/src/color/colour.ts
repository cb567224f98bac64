// Shared colour functions of the grade and the looks.
import { clamp } from "../util/json";
import type { Rgb } from "./lut";

/** Hue, saturation, lightness: hue in degrees, the others 0..1. */
export type Hsl = [number, number, number];

/** A point of a tone curve: [x, y], both 0..1. */
export type CurvePoint = [number, number];

/** Ids of the eight hue bands. */
export type HueBandId = "red" | "orange" | "yellow" | "green" | "aqua" | "blue" | "purple" | "magenta";

/** One hue band: id, name and centre hue in degrees. */
export interface HueBand {
  id: HueBandId;
  name: string;
  centre: number;
}

/** A hue band's adjustment: hue in degrees (−60..60), saturation and lightness (−1..1). */
export interface HslAdjust {
  hue: number;
  saturation: number;
  lightness: number;
}

/** Hue-band id → adjustment; only touched bands are present. */
export type HslBands = { [band in HueBandId]?: HslAdjust };

/** The hue bands in order; the band after `magenta` is `red` again. */
export const hue_bands: readonly HueBand[] = Object.freeze([
  Object.freeze({ id: "red", name: "Red", centre: 0 }),
  Object.freeze({ id: "orange", name: "Orange", centre: 30 }),
  Object.freeze({ id: "yellow", name: "Yellow", centre: 60 }),
  Object.freeze({ id: "green", name: "Green", centre: 120 }),
  Object.freeze({ id: "aqua", name: "Aqua", centre: 180 }),
  Object.freeze({ id: "blue", name: "Blue", centre: 240 }),
  Object.freeze({ id: "purple", name: "Purple", centre: 270 }),
  Object.freeze({ id: "magenta", name: "Magenta", centre: 310 }),
] as HueBand[]);

/** Lift moves black by this much per unit. */
export const LIFT_SCALE = 0.25;
/** Gain: stops per unit. */
export const GAIN_STOPS = 1;
/** Gamma: stops per unit. */
export const GAMMA_STOPS = 1;
/** Offset moves every value by this much per unit. */
export const OFFSET_SCALE = 0.2;
/** Points per channel of the grade table. */
export const GRADE_TABLE_SIZE = 1024;
/** Smallest points a side of the grade lattice. */
export const LATTICE_MIN_SIZE = 33;
/** Largest points a side of the grade lattice. */
export const LATTICE_MAX_SIZE = 65;
/** Rec. 709 luma weights of red, green and blue. */
export const LUMA_WEIGHTS: Readonly<Rgb> = Object.freeze([0.2126, 0.7152, 0.0722]) as Readonly<Rgb>;
/** Below this saturation, hue-band adjustments fade out. */
export const LOW_SATURATION_KNEE = 0.15;

/** Rec. 709 luma of a colour. */
export function luma(rgb: Readonly<Rgb>): number {
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

/** Classic RGB → HSL with hue in degrees; greys have hue 0 and saturation 0. */
export function rgb_to_hsl(rgb: Readonly<Rgb>): Hsl {
  const [r, g, b] = rgb;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h * 60, s, l];
}

function hue_to_channel(p: number, q: number, t: number): number {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

/** Classic HSL → RGB; the hue is first wrapped into 0..360, saturation 0 is grey. */
export function hsl_to_rgb(hsl: Readonly<Hsl>): Rgb {
  let h = hsl[0] % 360;
  if (h < 0) h += 360;
  const s = hsl[1];
  const l = hsl[2];
  if (s === 0) return [l, l, l];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const t = h / 360;
  return [hue_to_channel(p, q, t + 1 / 3), hue_to_channel(p, q, t), hue_to_channel(p, q, t - 1 / 3)];
}

/** The identity tone curve. */
function identity(x: number): number {
  return x;
}

/**
 * A monotone cubic tone curve (Fritsch–Carlson) through the points, as a function of one
 * value; no point gives the identity, one point a plain shift.
 */
export function tone_curve(points: ReadonlyArray<ReadonlyArray<number>>): (x: number) => number {
  const kept: CurvePoint[] = [];
  const finite: CurvePoint[] = [];
  for (const p of points) {
    if (!Array.isArray(p)) continue;
    const x = p[0];
    const y = p[1];
    if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) continue;
    finite.push([clamp(x, 0, 1), clamp(y, 0, 1)]);
  }
  finite.sort((a, b) => a[0] - b[0]);
  for (const p of finite) {
    if (kept.length > 0 && Math.abs(p[0] - kept[kept.length - 1][0]) <= 1e-6) continue;
    kept.push(p);
  }
  const n = kept.length;
  if (n === 0) return identity;
  if (n === 1) {
    const shift = kept[0][1] - kept[0][0];
    return (x) => clamp(x + shift, 0, 1);
  }
  const xs = kept.map((p) => p[0]);
  const ys = kept.map((p) => p[1]);
  const delta: number[] = [];
  for (let k = 0; k < n - 1; k++) delta.push((ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]));
  const m: number[] = new Array(n);
  m[0] = delta[0];
  m[n - 1] = delta[n - 2];
  for (let k = 1; k < n - 1; k++) {
    m[k] = delta[k - 1] * delta[k] <= 0 ? 0 : (delta[k - 1] + delta[k]) / 2;
  }
  for (let k = 0; k < n - 1; k++) {
    if (delta[k] === 0) {
      m[k] = 0;
      m[k + 1] = 0;
    } else {
      const a = m[k] / delta[k];
      const b = m[k + 1] / delta[k];
      const h = a * a + b * b;
      if (h > 9) {
        const tau = 3 / Math.sqrt(h);
        m[k] = tau * a * delta[k];
        m[k + 1] = tau * b * delta[k];
      }
    }
  }
  const x0 = xs[0];
  const xl = xs[n - 1];
  return (x) => {
    if (x <= x0) return ys[0];
    if (x >= xl) return ys[n - 1];
    let k = 0;
    while (k < n - 2 && !(x <= xs[k + 1])) k++;
    const h = xs[k + 1] - xs[k];
    const s = (x - xs[k]) / h;
    const s2 = s * s;
    const s3 = s2 * s;
    const v = (2 * s3 - 3 * s2 + 1) * ys[k] + (s3 - 2 * s2 + s) * h * m[k] + (-2 * s3 + 3 * s2) * ys[k + 1] + (s3 - s2) * h * m[k + 1];
    return clamp(v, 0, 1);
  };
}

/** Whether a curve changes anything: some point has |x − y| ≥ 1e-6. */
export function curve_active(points: ReadonlyArray<ReadonlyArray<number>> | undefined): boolean {
  if (!points) return false;
  for (const p of points) if (Math.abs(p[0] - p[1]) >= 1e-6) return true;
  return false;
}

/**
 * The lift/gamma/gain/offset transfer of one channel value in 0..1; lift, gamma, gain and
 * offset are that channel's wheel values.
 */
export function primary_transfer(x: number, lift: number, gamma: number, gain: number, offset: number): number {
  const a = clamp(x + OFFSET_SCALE * offset, 0, 1);
  const v = clamp(Math.pow(2, GAIN_STOPS * gain) * (a + LIFT_SCALE * lift * (1 - a)), 0, 1);
  return Math.pow(v, Math.pow(2, -GAMMA_STOPS * gamma));
}

/** The eight band weights of a hue in degrees, in band order; they sum to 1. */
export function hue_band_weights(hue: number): number[] {
  const w = [0, 0, 0, 0, 0, 0, 0, 0];
  let h = hue % 360;
  if (h < 0) h += 360;
  for (let k = 0; k < 8; k++) {
    const c = hue_bands[k].centre;
    const next = hue_bands[(k + 1) % 8].centre;
    let span = (next - c + 360) % 360;
    if (span === 0) span = 360;
    const o = (h - c + 360) % 360;
    if (o < span) {
      const e = o / span;
      const wk = 0.5 + 0.5 * Math.cos(Math.PI * e);
      w[k] += wk;
      w[(k + 1) % 8] += 1 - wk;
    }
  }
  return w;
}

/** Applies hue-band adjustments to a colour; greys are kept unchanged. */
export function apply_hsl(rgb: Readonly<Rgb>, bands: HslBands): Rgb {
  const [h, s, l] = rgb_to_hsl(rgb);
  if (s < 1e-4) return [rgb[0], rgb[1], rgb[2]];
  const w = hue_band_weights(h);
  let dh = 0;
  let ds = 0;
  let dl = 0;
  for (let k = 0; k < 8; k++) {
    if (w[k] === 0) continue;
    const band = bands[hue_bands[k].id];
    if (!band) continue;
    dh += w[k] * band.hue;
    ds += w[k] * band.saturation;
    dl += w[k] * band.lightness;
  }
  const k = Math.min(1, s / LOW_SATURATION_KNEE);
  const ns = clamp(s * (1 + ds * k), 0, 1);
  const nl = clamp(l + dl * k * 0.5 * (dl > 0 ? 1 - l : l), 0, 1);
  const nh = h + dh * k;
  return hsl_to_rgb([nh, ns, nl]);
}
