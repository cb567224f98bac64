// The prepared grade of a clip's colour controls: the numbers the layer shader applies, in
// the export's order, and the 256-entry curve of shadows, highlights and a look's curves.
import { apply_look, look_curves, type ColourAdjust } from "@fennlow/engine";

export interface PreparedGrade {
  /** Stops. */
  exposure: number;
  /** Added. */
  brightness: number;
  /** Factor about the middle grey. */
  contrast: number;
  /** Factor from Rec. 709 luma. */
  saturation: number;
  /** Channel gains. */
  temperature: [number, number, number];
  /** Added to green. */
  tint: number;
  /** Angle. */
  vignette: number;
  sharpen: number;
  curve?: { key: string; rgba: Uint8Array };
}

const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);

/** The colour of a black body at K kelvin, each channel 0..1. */
export function white(kelvin: number): [number, number, number] {
  const t = kelvin / 100;
  const r = t <= 66 ? 255 : 329.698727446 * Math.pow(t - 60, -0.1332047592);
  const g = t <= 66 ? 99.4708025861 * Math.log(t) - 161.1195681661 : 288.1221695283 * Math.pow(t - 60, -0.0755148492);
  const b = t >= 66 ? 255 : t <= 19 ? 0 : 138.5177312231 * Math.log(t - 10) - 305.0447927307;
  return [clamp01(r / 255), clamp01(g / 255), clamp01(b / 255)];
}

/** Channel gains of a temperature control −1..1. */
export function temperatureGains(temperature: number): [number, number, number] {
  if (temperature === 0) return [1, 1, 1];
  const w = white(6500 - 3000 * temperature);
  const n = white(6500);
  return [w[0] / n[0], w[1] / n[1], w[2] / n[2]];
}

/**
 * 256 values of a curve through points on evenly spaced knots, by monotone cubic Hermite
 * interpolation: secant slopes, end tangents equal to the end secants, an inner tangent 0
 * where the neighbouring secants differ in sign or one is 0, else their mean.
 */
export function curveTable(points: readonly number[]): Float64Array {
  const n = points.length;
  const out = new Float64Array(256);
  if (n < 2) {
    for (let i = 0; i < 256; i++) out[i] = n === 1 ? clamp01(points[0]) : i / 255;
    return out;
  }
  const hx = 1 / (n - 1);
  const d: number[] = [];
  for (let k = 0; k < n - 1; k++) d.push((points[k + 1] - points[k]) / hx);
  const m: number[] = [d[0]];
  for (let k = 1; k < n - 1; k++) m.push(d[k - 1] * d[k] <= 0 ? 0 : (d[k - 1] + d[k]) / 2);
  m.push(d[n - 2]);
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    const k = Math.min(n - 2, Math.floor(x / hx));
    const s = (x - k * hx) / hx;
    const s2 = s * s;
    const s3 = s2 * s;
    const v =
      (2 * s3 - 3 * s2 + 1) * points[k] + (s3 - 2 * s2 + s) * hx * m[k] + (-2 * s3 + 3 * s2) * points[k + 1] + (s3 - s2) * hx * m[k + 1];
    out[i] = clamp01(v);
  }
  return out;
}

const curveCache = new Map<string, Float64Array>();

function cachedCurve(points: readonly number[]): Float64Array {
  const key = points.join(",");
  let t = curveCache.get(key);
  if (!t) {
    if (curveCache.size > 64) curveCache.clear();
    t = curveTable(points);
    curveCache.set(key, t);
  }
  return t;
}

/** The curve texture's bytes: the master table applied to each channel table. */
function curveOf(c: ColourAdjust, channels: Record<"r" | "g" | "b", readonly number[]> | undefined): PreparedGrade["curve"] {
  if (!channels && c.shadows === 0 && c.highlights === 0) return undefined;
  const master = [0, clamp01(0.25 + c.shadows * 0.12), 0.5, clamp01(0.75 + c.highlights * 0.12), 1];
  const mt = cachedCurve(master);
  const ct = channels ? (["r", "g", "b"] as const).map((k) => cachedCurve(channels[k])) : undefined;
  const rgba = new Uint8Array(256 * 4);
  const lookup = (t: Float64Array, x: number) => t[Math.min(255, Math.max(0, Math.round(x * 255)))];
  for (let i = 0; i < 256; i++) {
    for (let ch = 0; ch < 3; ch++) {
      const x = ct ? ct[ch][i] : i / 255;
      rgba[i * 4 + ch] = Math.round(lookup(mt, x) * 255);
    }
    rgba[i * 4 + 3] = 255;
  }
  const key = master.join(",") + "|" + (channels ? JSON.stringify(channels) : "");
  return { key, rgba };
}

/** The prepared grade of colour controls (a look is applied first), or null when nothing changes. */
export function prepareGrade(controls: ColourAdjust): PreparedGrade | null {
  const c = apply_look(controls);
  const curve = curveOf(c, look_curves(controls));
  const flat =
    c.exposure === 0 &&
    c.brightness === 0 &&
    c.contrast === 0 &&
    c.saturation === 0 &&
    c.temperature === 0 &&
    c.tint === 0 &&
    c.vignette === 0 &&
    c.sharpen === 0;
  if (!curve && flat) return null;
  const g: PreparedGrade = {
    exposure: c.exposure * 2,
    brightness: c.brightness * 0.3,
    contrast: 1 + c.contrast * 0.6,
    saturation: Math.max(0, 1 + c.saturation),
    temperature: temperatureGains(c.temperature),
    tint: c.tint === 0 ? 0 : c.tint * -0.25 * 0.5,
    vignette: (c.vignette * 3 * Math.PI) / 8,
    sharpen: c.sharpen * 1.5,
  };
  if (curve) g.curve = curve;
  return g;
}
