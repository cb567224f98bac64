// ".cube" LUT files: the LUT record, reading, writing, sampling and building.
import { LutError } from "../errors";

/** A colour as red, green, blue. */
export type Rgb = [number, number, number];

/** A 1D or 3D colour lookup table. */
export interface LutTable {
  kind: "3d" | "1d";
  /** Points per side (3D) or points (1D). */
  size: number;
  /** Present only when not empty. */
  title?: string;
  /** Input range mapped onto the table, per channel; 0,0,0 by default. */
  domainMin: Rgb;
  /** 1,1,1 by default. */
  domainMax: Rgb;
  /**
   * Three floats per entry (red, green, blue). In a 3D table red changes fastest, then
   * green, then blue: entry (ri, gi, bi) starts at ((bi·size + gi)·size + ri)·3.
   */
  data: Float32Array;
}

const MSG_NOT_CUBE = "This file is not a .cube LUT.";
const MSG_SIZE_TWICE = "This LUT says its size twice.";
const MSG_DOMAIN = "This LUT has a broken domain.";
const MSG_INPUT_RANGE = "This LUT has a broken input range.";
const MSG_DATA_LINE = "This LUT has a line that is not three numbers.";
const MSG_3D_SIZE = "3D LUTs can be 2 to 129 points a side.";
const MSG_1D_SIZE = "1D LUTs can be 2 to 65536 points long.";

// The white space of String.prototype.trim and of /\s/.
function is_space(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

const POW10 = [
  1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
];

// White space that is neither a space, a tab, "\r" nor "\n" (those are tested inline).
function other_space(c: number): boolean {
  return c === 11 || c === 12 || (c >= 0xa0 && is_space(c));
}

function tokens_of(line: string): string[] {
  return line.split(/\s+/).filter((t) => t.length > 0);
}

function finite_numbers(tokens: string[], from: number, count: number): number[] | undefined {
  const out: number[] = [];
  for (let k = 0; k < count; k++) {
    const t = tokens[from + k];
    if (t === undefined) return undefined;
    const v = Number(t);
    if (!Number.isFinite(v)) return undefined;
    out.push(v);
  }
  return out;
}

/**
 * Reads the data line that starts at text[i] (its first character is not white space) into
 * data[at], data[at + 1], data[at + 2]. Answers the index after the line's "\n", or -1 when
 * the line is not exactly three finite numbers. Kept small so that it is optimised early.
 */
function read_data_line(text: string, i: number, data: Float32Array, at: number): number {
  const n = text.length;
  let c = text.charCodeAt(i);
  for (let k = 0; k < 3; k++) {
    if (i >= n || c === 10) return -1;
    const s = i;
    let neg = false;
    if (c === 45) {
      neg = true;
      c = text.charCodeAt(++i);
    } else if (c === 43) {
      c = text.charCodeAt(++i);
    }
    const first = i; // the first digit or point
    let mant = 0;
    let dotAt = -1;
    let slow = false;
    for (;;) {
      if (c >= 48 && c <= 57) {
        mant = mant * 10 + (c - 48);
      } else if (c === 46 && dotAt < 0) {
        dotAt = i;
      } else if (c === 32 || c === 9 || c === 10 || c === 13 || c !== c || other_space(c)) {
        break; // end of the token (c !== c: the end of the text)
      } else {
        slow = true;
      }
      c = text.charCodeAt(++i);
    }
    const digits = i - first - (dotAt < 0 ? 0 : 1);
    const frac = dotAt < 0 ? 0 : i - dotAt - 1;
    let v: number;
    // mant < 2^53 holds when there are at most 15 digits, leading zeros aside.
    if (slow || digits === 0 || frac > 22 || (digits > 15 && mant >= 1e15)) v = Number(text.slice(s, i));
    else v = frac === 0 ? mant : mant / POW10[frac];
    if (neg && !slow) v = -v;
    if (v - v !== 0) return -1; // NaN or infinite
    data[at + k] = v;
    while (c === 32 || c === 9 || c === 13 || other_space(c)) c = text.charCodeAt(++i);
  }
  if (i < n && c !== 10) return -1;
  return i + 1;
}

/**
 * Reads the text of a ".cube" file. Throws `LutError` with a message for the user.
 *
 * One pass over the text: data lines, which are nearly all of a large file, are read in
 * place without cutting the text into lines or tokens. Plain decimals of at most 15
 * significant digits take an exact fast path (an exact integer divided by an exact power
 * of ten is correctly rounded, as Number() would give); any other token goes through
 * Number().
 */
export function parse_cube_lut(text: string): LutTable {
  const n = text.length;
  let i = n > 0 && text.charCodeAt(0) === 0xfeff ? 1 : 0;
  let kind: "3d" | "1d" | undefined;
  let size = NaN;
  let title = "";
  const domainMin: Rgb = [0, 0, 0];
  const domainMax: Rgb = [1, 1, 1];
  // Grown by doubling; sized exactly when the size comes before the data, as it usually does.
  let data = new Float32Array(3 * 1024);
  let count = 0;

  while (i < n) {
    // Leading white space of the line.
    let c = text.charCodeAt(i);
    while (c === 32 || c === 9 || c === 13 || other_space(c)) c = text.charCodeAt(++i);
    if (i >= n) break;
    if (c === 10) {
      i++;
      continue;
    }
    if (c === 35) {
      // "#": a comment line.
      const nl = text.indexOf("\n", i);
      i = nl < 0 ? n : nl + 1;
      continue;
    }

    if ((c >= 48 && c <= 57) || c === 45 || c === 43 || c === 46) {
      // A data line: exactly three finite numbers.
      if (count + 3 > data.length) {
        const grown = new Float32Array(data.length * 2);
        grown.set(data);
        data = grown;
      }
      i = read_data_line(text, i, data, count);
      if (i < 0) throw new LutError(MSG_DATA_LINE);
      count += 3;
      continue;
    }

    // A keyword line.
    const nl = text.indexOf("\n", i);
    const lineEnd = nl < 0 ? n : nl;
    const line = text.slice(i, lineEnd).trim();
    i = lineEnd + 1;
    const tokens = tokens_of(line);
    const keyword = tokens[0];
    if (keyword === "TITLE") {
      let t = line.slice(5).trim();
      if (t.startsWith('"')) t = t.slice(1);
      if (t.endsWith('"')) t = t.slice(0, -1);
      title = t;
    } else if (keyword === "LUT_3D_SIZE" || keyword === "LUT_1D_SIZE") {
      if (kind !== undefined) throw new LutError(MSG_SIZE_TWICE);
      kind = keyword === "LUT_3D_SIZE" ? "3d" : "1d";
      size = tokens[1] === undefined ? NaN : Number(tokens[1]);
      const max = kind === "3d" ? 129 : 65536;
      if (count === 0 && Number.isInteger(size) && size >= 2 && size <= max) {
        data = new Float32Array(3 * (kind === "3d" ? size * size * size : size));
      }
    } else if (keyword === "DOMAIN_MIN" || keyword === "DOMAIN_MAX") {
      const v = tokens.length === 4 ? finite_numbers(tokens, 1, 3) : undefined;
      if (!v) throw new LutError(MSG_DOMAIN);
      const target = keyword === "DOMAIN_MIN" ? domainMin : domainMax;
      target[0] = v[0];
      target[1] = v[1];
      target[2] = v[2];
    } else if (keyword === "LUT_1D_INPUT_RANGE" || keyword === "LUT_3D_INPUT_RANGE") {
      const v = finite_numbers(tokens, 1, 2);
      if (!v) throw new LutError(MSG_INPUT_RANGE);
      domainMin[0] = domainMin[1] = domainMin[2] = v[0];
      domainMax[0] = domainMax[1] = domainMax[2] = v[1];
    }
    // Any other keyword is ignored.
  }

  if (kind === undefined) throw new LutError(MSG_NOT_CUBE);
  if (kind === "3d" && !(Number.isInteger(size) && size >= 2 && size <= 129)) throw new LutError(MSG_3D_SIZE);
  if (kind === "1d" && !(Number.isInteger(size) && size >= 2 && size <= 65536)) throw new LutError(MSG_1D_SIZE);
  const expected = kind === "3d" ? size * size * size : size;
  const found = count / 3;
  if (found !== expected) throw new LutError(`This LUT should have ${expected} entries but has ${found}.`);
  for (let c = 0; c < 3; c++) if (!(domainMax[c] > domainMin[c])) throw new LutError(MSG_DOMAIN);

  const lut: LutTable = {
    kind,
    size,
    domainMin,
    domainMax,
    data: count === data.length ? data : data.slice(0, count),
  };
  if (title !== "") lut.title = title;
  return lut;
}

/** Writes a LUT record as ".cube" text. */
export function write_cube_lut(lut: LutTable): string {
  const lines: string[] = [];
  lines.push(`TITLE "${lut.title !== undefined && lut.title !== "" ? lut.title : "Fennlow"}"`);
  lines.push((lut.kind === "3d" ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") + lut.size);
  const { domainMin: lo, domainMax: hi } = lut;
  if (lo[0] !== 0 || lo[1] !== 0 || lo[2] !== 0 || hi[0] !== 1 || hi[1] !== 1 || hi[2] !== 1) {
    lines.push(`DOMAIN_MIN ${lo[0]} ${lo[1]} ${lo[2]}`);
    lines.push(`DOMAIN_MAX ${hi[0]} ${hi[1]} ${hi[2]}`);
  }
  const d = lut.data;
  const entries = lut.kind === "3d" ? lut.size * lut.size * lut.size : lut.size;
  for (let e = 0; e < entries; e++) {
    const i = e * 3;
    lines.push(d[i].toFixed(6) + " " + d[i + 1].toFixed(6) + " " + d[i + 2].toFixed(6));
  }
  return lines.join("\n") + "\n";
}

/** The table's value at a colour (linear in 1D, trilinear in 3D); not clamped. */
export function sample_lut(lut: LutTable, rgb: Rgb): Rgb {
  const size = lut.size;
  const top = size - 1;
  const idx: Rgb = [0, 0, 0];
  const fr: Rgb = [0, 0, 0];
  for (let c = 0; c < 3; c++) {
    const lo = lut.domainMin[c];
    const span = lut.domainMax[c] - lo;
    let p = (rgb[c] - lo) / span;
    p = (p > 0 ? (p < 1 ? p : 1) : 0) * top; // NaN reads as 0
    const i = Math.min(size - 2, Math.floor(p));
    idx[c] = i;
    fr[c] = p - i;
  }
  const d = lut.data;
  if (lut.kind === "1d") {
    const out: Rgb = [0, 0, 0];
    for (let c = 0; c < 3; c++) {
      const i = idx[c] * 3 + c;
      out[c] = d[i] * (1 - fr[c]) + d[i + 3] * fr[c];
    }
    return out;
  }
  const [ri, gi, bi] = idx;
  const [fr_, fg, fb] = fr;
  const s3 = 3;
  const row = size * 3;
  const plane = size * size * 3;
  const base = bi * plane + gi * row + ri * s3;
  const out: Rgb = [0, 0, 0];
  for (let c = 0; c < 3; c++) {
    const o = base + c;
    // Along red at the four (green, blue) corners.
    const c00 = d[o] + (d[o + s3] - d[o]) * fr_;
    const c10 = d[o + row] + (d[o + row + s3] - d[o + row]) * fr_;
    const c01 = d[o + plane] + (d[o + plane + s3] - d[o + plane]) * fr_;
    const c11 = d[o + plane + row] + (d[o + plane + row + s3] - d[o + plane + row]) * fr_;
    // Then along green, then along blue.
    const c0 = c00 + (c10 - c00) * fg;
    const c1 = c01 + (c11 - c01) * fg;
    out[c] = c0 + (c1 - c0) * fb;
  }
  return out;
}

/** A 3D LUT made by sampling a colour function at every lattice point (outputs clamped to 0..1). */
export function build_lattice(size: number, f: (rgb: Rgb) => Rgb, title?: string): LutTable {
  const data = new Float32Array(size * size * size * 3);
  const at = new Array<number>(size);
  for (let i = 0; i < size; i++) at[i] = i / (size - 1);
  let o = 0;
  for (let b = 0; b < size; b++) {
    for (let g = 0; g < size; g++) {
      for (let r = 0; r < size; r++) {
        const v = f([at[r], at[g], at[b]]);
        for (let c = 0; c < 3; c++) {
          const x = v[c];
          data[o++] = x > 0 ? (x < 1 ? x : 1) : 0;
        }
      }
    }
  }
  const lut: LutTable = { kind: "3d", size, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data };
  if (title !== undefined && title !== "") lut.title = title;
  return lut;
}
