// Colour grade: the record, its sanitising, and the two tables that the preview and the
// export both apply, the grade table (1D) before the grade lattice (3D).
import { LutError } from "../errors";
import { clamp, is_number, is_object, type JsonObject } from "../util/json";
import {
  type CurvePoint,
  type HslBands,
  type HueBandId,
  GRADE_TABLE_SIZE,
  LATTICE_MAX_SIZE,
  LATTICE_MIN_SIZE,
  apply_hsl,
  curve_active,
  hue_bands,
  primary_transfer,
  tone_curve,
} from "./colour";
import { type LutTable, type Rgb, build_lattice, sample_lut } from "./lut";
import { look_lattice } from "./looks";

/** A colour wheel: `r`, `g`, `b` act on one channel each, `y` on all three; each −1..1. */
export interface ColourWheel {
  r: number;
  g: number;
  b: number;
  y: number;
}

/** Tone curves of a grade; each is a list of [x, y] points in 0..1. */
export interface GradeCurves {
  master?: CurvePoint[];
  r?: CurvePoint[];
  g?: CurvePoint[];
  b?: CurvePoint[];
}

/** A grade's LUT: a look or a ".cube" file, mixed in at a strength 0..1. */
export type LutRef = { kind: "look"; id: string; strength: number } | { kind: "file"; path: string; name: string; strength: number };

/** A clip's colour grade. */
export interface Grade {
  lift: ColourWheel;
  gamma: ColourWheel;
  gain: ColourWheel;
  hsl: HslBands;
  curves: GradeCurves;
  offset?: ColourWheel;
  lut?: LutRef;
}

/** Parsed LUT files by path, as the caller read them for `grade_lattice`. */
export type FileLuts = ReadonlyMap<string, LutTable> | Readonly<Record<string, LutTable>>;

/** Title of both grade tables. */
export const GRADE_TITLE = "Fennlow grade";

function zero_wheel(): ColourWheel {
  return { r: 0, g: 0, b: 0, y: 0 };
}

/** The neutral grade: zero wheels, no bands, no curves, no offset, no LUT. */
export function default_grade(): Grade {
  return { lift: zero_wheel(), gamma: zero_wheel(), gain: zero_wheel(), hsl: {}, curves: {} };
}

/** A wheel from a picked angle (degrees, 0 = red) and distance (clamped to 0..1). */
export function wheel_from_pick(angle: number, amount: number, y = 0): ColourWheel {
  const a = clamp(amount, 0, 1);
  const t = (angle * Math.PI) / 180;
  return {
    r: a * Math.cos(t),
    g: a * Math.cos(t - (2 * Math.PI) / 3),
    b: a * Math.cos(t - (4 * Math.PI) / 3),
    y,
  };
}

function wheel_zero(w: ColourWheel | undefined): boolean {
  return !w || (w.r === 0 && w.g === 0 && w.b === 0 && w.y === 0);
}

/** Whether the grade needs the 1D table: an offset, lift, gamma or gain, or an active curve. */
export function grade_needs_table(grade: Grade): boolean {
  if (grade.offset && !wheel_zero(grade.offset)) return true;
  if (!wheel_zero(grade.lift) || !wheel_zero(grade.gamma) || !wheel_zero(grade.gain)) return true;
  const c = grade.curves ?? {};
  return curve_active(c.master) || curve_active(c.r) || curve_active(c.g) || curve_active(c.b);
}

/** Whether some hue band has a non-zero hue, saturation or lightness. */
export function hsl_active(grade: Grade): boolean {
  const bands = grade.hsl ?? {};
  for (const band of hue_bands) {
    const e = bands[band.id];
    if (e && (e.hue !== 0 || e.saturation !== 0 || e.lightness !== 0)) return true;
  }
  return false;
}

/** Whether the grade needs the 3D lattice: active hue bands, or a LUT with strength above 0. */
export function grade_needs_lattice(grade: Grade): boolean {
  return hsl_active(grade) || (grade.lut !== undefined && grade.lut.strength > 0);
}

const CHANNELS = ["r", "g", "b"] as const;

/** The grade's 1D table of 1024 points per channel, or undefined when none is needed. */
export function grade_table(grade: Grade): LutTable | undefined {
  if (!grade_needs_table(grade)) return undefined;
  const n = GRADE_TABLE_SIZE;
  const data = new Float32Array(n * 3);
  const curves = grade.curves ?? {};
  const master = curves.master ? tone_curve(curves.master) : undefined;
  for (let c = 0; c < 3; c++) {
    const ch = CHANNELS[c];
    const lift = grade.lift.y + grade.lift[ch];
    const gamma = grade.gamma.y + grade.gamma[ch];
    const gain = grade.gain.y + grade.gain[ch];
    const offset = grade.offset ? grade.offset.y + grade.offset[ch] : 0;
    const own = curves[ch] ? tone_curve(curves[ch]!) : undefined;
    for (let i = 0; i < n; i++) {
      let v = primary_transfer(i / (n - 1), lift, gamma, gain, offset);
      if (master) v = master(v);
      if (own) v = own(v);
      data[i * 3 + c] = v;
    }
  }
  return { kind: "1d", size: n, title: GRADE_TITLE, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data };
}

function file_lut(fileLuts: FileLuts, path: string): LutTable | undefined {
  const map = fileLuts as ReadonlyMap<string, LutTable>;
  if (typeof map.get === "function" && typeof map.has === "function") return map.get(path);
  const rec = fileLuts as Readonly<Record<string, LutTable>>;
  return Object.prototype.hasOwnProperty.call(rec, path) ? rec[path] : undefined;
}

/**
 * The grade's 3D lattice (33 to 65 points a side) for its hue bands and its LUT or look, or
 * undefined when none is needed. Throws `LutError` for a look or LUT file that is missing.
 */
export function grade_lattice(grade: Grade, fileLuts: FileLuts = new Map()): LutTable | undefined {
  if (!grade_needs_lattice(grade)) return undefined;
  const lut = grade.lut;
  let source: LutTable | undefined;
  if (lut && lut.strength > 0) {
    if (lut.kind === "look") {
      source = look_lattice(lut.id);
      if (!source) throw new LutError("That look is not in this version of Fennlow.");
    } else {
      source = file_lut(fileLuts, lut.path);
      if (!source) throw new LutError(`The LUT ${lut.name} could not be read.`);
    }
  }
  const mix = lut ? clamp(lut.strength, 0, 1) : 0;
  const size = Math.min(LATTICE_MAX_SIZE, Math.max(LATTICE_MIN_SIZE, source && source.kind === "3d" ? source.size : 0));
  const bands = hsl_active(grade) ? grade.hsl : undefined;
  const f = (rgb: Rgb): Rgb => {
    const t = bands ? apply_hsl(rgb, bands) : rgb;
    if (!source) return t;
    const u = sample_lut(source, t);
    return [t[0] + (u[0] - t[0]) * mix, t[1] + (u[1] - t[1]) * mix, t[2] + (u[2] - t[2]) * mix];
  };
  return build_lattice(size, f, GRADE_TITLE);
}

// Compact JSON with keys sorted at every level, so that equal grades give equal keys
// whatever order their members were set in.
function compact_sorted(value: unknown): string {
  if (Array.isArray(value)) return "[" + value.map((v) => (v === undefined ? "null" : compact_sorted(v))).join(",") + "]";
  if (is_object(value)) {
    const parts: string[] = [];
    for (const k of Object.keys(value).sort()) {
      const v = value[k];
      if (v !== undefined) parts.push(JSON.stringify(k) + ":" + compact_sorted(v));
    }
    return "{" + parts.join(",") + "}";
  }
  const text = JSON.stringify(value);
  return text === undefined ? "null" : text;
}

/** A text that is equal for equal grades ("" for no grade); callers cache both tables under it. */
export function grade_key(grade: Grade | undefined | null): string {
  if (!grade) return "";
  return compact_sorted([grade.lift, grade.gamma, grade.gain, grade.curves, grade.hsl, grade.lut ?? null, grade.offset ?? null]);
}

function unit(v: unknown): number {
  return is_number(v) ? clamp(v, -1, 1) : 0;
}

function sanitize_wheel(v: unknown): ColourWheel {
  if (!is_object(v)) return zero_wheel();
  return { r: unit(v.r), g: unit(v.g), b: unit(v.b), y: unit(v.y) };
}

function sanitize_curve(v: unknown): CurvePoint[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: CurvePoint[] = [];
  for (const p of v) {
    if (Array.isArray(p) && p.length === 2 && is_number(p[0]) && is_number(p[1])) {
      out.push([clamp(p[0], 0, 1), clamp(p[1], 0, 1)]);
    }
  }
  return out.length > 0 ? out : undefined;
}

/** A stored grade made safe, or undefined when the value is not an object. */
export function sanitize_grade(value: unknown): Grade | undefined {
  if (!is_object(value)) return undefined;
  const grade: Grade = {
    lift: sanitize_wheel(value.lift),
    gamma: sanitize_wheel(value.gamma),
    gain: sanitize_wheel(value.gain),
    hsl: {},
    curves: {},
  };
  const curves = is_object(value.curves) ? value.curves : {};
  for (const key of ["master", "r", "g", "b"] as const) {
    const c = sanitize_curve(curves[key]);
    if (c) grade.curves[key] = c;
  }
  const hsl = is_object(value.hsl) ? value.hsl : {};
  for (const band of hue_bands) {
    const e = (hsl as JsonObject)[band.id];
    if (!is_object(e)) continue;
    grade.hsl[band.id as HueBandId] = {
      hue: is_number(e.hue) ? clamp(e.hue, -60, 60) : 0,
      saturation: unit(e.saturation),
      lightness: unit(e.lightness),
    };
  }
  if (is_object(value.offset)) grade.offset = sanitize_wheel(value.offset);
  const lut = value.lut;
  if (is_object(lut)) {
    const strength = is_number(lut.strength) ? clamp(lut.strength, 0, 1) : 1;
    if (lut.kind === "look" && typeof lut.id === "string") {
      grade.lut = { kind: "look", id: lut.id, strength };
    } else if (lut.kind === "file" && typeof lut.path === "string") {
      grade.lut = { kind: "file", path: lut.path, name: typeof lut.name === "string" ? lut.name : "LUT", strength };
    }
  }
  return grade;
}
