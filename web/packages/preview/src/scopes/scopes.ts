// Picture scopes of a small RGBA read-back of the viewer: waveform, RGB parade, vectorscope and
// histogram. Pure arithmetic over bytes so that it can be tested without a page; the panels only
// put the images on a canvas and draw the graticules over them.

export type ScopeKind = "waveform" | "parade" | "vector" | "histogram";
export const SCOPE_KINDS: readonly ScopeKind[] = ["waveform", "parade", "vector", "histogram"];

/** Width of the picture read back for the scopes panel. */
export const SCOPE_PICTURE_WIDTH = 240;
/** The scope canvas background, #07080a. */
export const SCOPE_BACKGROUND: readonly [number, number, number] = [7, 8, 10];

export const WAVEFORM_COLOUR: readonly [number, number, number] = [150, 235, 190];
export const PARADE_COLOURS: readonly (readonly [number, number, number])[] = [
  [255, 90, 80],
  [90, 230, 120],
  [80, 170, 255],
];
/** How far from the centre the vectorscope's full saturation reaches, as a share of half the side. */
export const VECTOR_REACH = 0.92;

/** Rec. 709 luma of 0..255 channels (0..255). */
export function luma709(r: number, g: number, b: number): number {
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The size of the picture read back for a project: 240 wide, its aspect ratio, at least 2 high. */
export function scopePictureSize(projectWidth: number, projectHeight: number): { width: number; height: number } {
  const aspect = projectWidth > 0 && projectHeight > 0 ? projectWidth / projectHeight : 16 / 9;
  return { width: SCOPE_PICTURE_WIDTH, height: Math.max(2, Math.round(SCOPE_PICTURE_WIDTH / aspect)) };
}

/**
 * The brightness of a canvas pixel that n points landed on: it grows with the log of the count
 * so that a few stray points stay visible and a crowd does not flood the scope.
 */
export function plotWeight(n: number, k: number): number {
  if (n <= 0) return 0;
  return Math.min(1, Math.log(1 + n * k) / Math.log(1 + 6 * k));
}

/** Points counted per canvas pixel, and the colour each pixel takes (one per pixel or one for all). */
interface Plot {
  counts: Uint32Array;
  colour: (pixel: number) => readonly [number, number, number];
  k: number;
}

function checkPicture(rgba: Uint8Array | Uint8ClampedArray, pw: number, ph: number): void {
  if (!(pw > 0 && ph > 0) || rgba.length < pw * ph * 4) throw new RangeError("The picture is smaller than its size says.");
}

/** Canvas columns [from, to) that picture column px covers inside a band of `width` columns. */
function columnSpan(px: number, pw: number, width: number): [number, number] {
  const from = Math.floor((px * width) / pw);
  const to = Math.max(from + 1, Math.floor(((px + 1) * width) / pw));
  return [from, Math.min(width, to)];
}

function waveformPlot(rgba: Uint8Array | Uint8ClampedArray, pw: number, ph: number, cw: number, ch: number): Plot {
  const counts = new Uint32Array(cw * ch);
  const spans = Array.from({ length: pw }, (_, px) => columnSpan(px, pw, cw));
  for (let py = 0; py < ph; py++) {
    for (let px = 0; px < pw; px++) {
      const i = (py * pw + px) * 4;
      const y = Math.round((1 - luma709(rgba[i], rgba[i + 1], rgba[i + 2]) / 255) * (ch - 1));
      const [from, to] = spans[px];
      for (let x = from; x < to; x++) counts[y * cw + x]++;
    }
  }
  return { counts, colour: () => WAVEFORM_COLOUR, k: ((cw * ch) / (pw * ph)) * 2 };
}

/** Left edge of each of the parade's three columns, and the right edge of the last. */
export function paradeEdges(cw: number): [number, number, number, number] {
  return [0, Math.round(cw / 3), Math.round((2 * cw) / 3), cw];
}

function paradePlot(rgba: Uint8Array | Uint8ClampedArray, pw: number, ph: number, cw: number, ch: number): Plot {
  const counts = new Uint32Array(cw * ch);
  const edges = paradeEdges(cw);
  const owner = new Uint8Array(cw);
  for (let c = 0; c < 3; c++) {
    const width = edges[c + 1] - edges[c];
    owner.fill(c, edges[c], edges[c + 1]);
    if (width <= 0) continue;
    const spans = Array.from({ length: pw }, (_, px) => columnSpan(px, pw, width));
    for (let py = 0; py < ph; py++) {
      for (let px = 0; px < pw; px++) {
        const v = rgba[(py * pw + px) * 4 + c];
        const y = Math.round((1 - v / 255) * (ch - 1));
        const [from, to] = spans[px];
        for (let x = from; x < to; x++) counts[y * cw + edges[c] + x]++;
      }
    }
  }
  return { counts, colour: (p) => PARADE_COLOURS[owner[p % cw]], k: ((cw * ch) / (pw * ph)) * 2 };
}

/** The vectorscope's square inside the canvas: its left and top edges and its side. */
export function vectorSquare(cw: number, ch: number): { left: number; top: number; side: number } {
  const side = Math.min(cw, ch);
  return { left: Math.floor((cw - side) / 2), top: Math.floor((ch - side) / 2), side };
}

/** Where a colour (channels 0..1) lands in a vectorscope square of that side, from its top-left corner. */
export function vectorPoint(r: number, g: number, b: number, side: number): { x: number; y: number } {
  const y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const u = (b - y) / 1.8556;
  const v = (r - y) / 1.5748;
  const c = (side - 1) / 2;
  return { x: c + u * 2 * c * VECTOR_REACH, y: c - v * 2 * c * VECTOR_REACH };
}

/** The colour of a vectorscope point at angle a (radians, counter-clockwise from the blue axis). */
export function vectorColour(a: number): [number, number, number] {
  return [180 + 75 * Math.cos(a - 1.9), 180 + 75 * Math.cos(a + 2.6), 180 + 75 * Math.cos(a)];
}

function vectorPlot(rgba: Uint8Array | Uint8ClampedArray, pw: number, ph: number, cw: number, ch: number): Plot {
  const counts = new Uint32Array(cw * ch);
  const { left, top, side } = vectorSquare(cw, ch);
  for (let i = 0; i < pw * ph * 4; i += 4) {
    const p = vectorPoint(rgba[i] / 255, rgba[i + 1] / 255, rgba[i + 2] / 255, side);
    const x = Math.round(p.x);
    const y = Math.round(p.y);
    if (x < 0 || y < 0 || x >= side || y >= side) continue;
    counts[(top + y) * cw + left + x]++;
  }
  const c = (side - 1) / 2;
  const colour = (pixel: number): [number, number, number] => {
    const x = (pixel % cw) - left - c;
    const y = c - (Math.floor(pixel / cw) - top);
    return vectorColour(Math.atan2(y, x));
  };
  return { counts, colour, k: ((cw * ch) / (pw * ph)) * 3 };
}

/** Points counted per canvas pixel for a waveform, parade or vectorscope (for tests and the plot). */
export function scopeCounts(
  kind: Exclude<ScopeKind, "histogram">,
  rgba: Uint8Array | Uint8ClampedArray,
  pw: number,
  ph: number,
  cw: number,
  ch: number,
): Uint32Array {
  checkPicture(rgba, pw, ph);
  return plotOf(kind, rgba, pw, ph, cw, ch).counts;
}

function plotOf(
  kind: Exclude<ScopeKind, "histogram">,
  rgba: Uint8Array | Uint8ClampedArray,
  pw: number,
  ph: number,
  cw: number,
  ch: number,
): Plot {
  if (kind === "waveform") return waveformPlot(rgba, pw, ph, cw, ch);
  if (kind === "parade") return paradePlot(rgba, pw, ph, cw, ch);
  return vectorPlot(rgba, pw, ph, cw, ch);
}

/**
 * The waveform, parade or vectorscope of a picture as an RGBA image of the canvas size: each
 * pixel's colour scaled by `plotWeight` of its count, added to the background and capped at 255.
 */
export function plotScope(
  kind: Exclude<ScopeKind, "histogram">,
  rgba: Uint8Array | Uint8ClampedArray,
  pw: number,
  ph: number,
  cw: number,
  ch: number,
): Uint8ClampedArray {
  checkPicture(rgba, pw, ph);
  const w = Math.max(1, Math.floor(cw));
  const h = Math.max(1, Math.floor(ch));
  const { counts, colour, k } = plotOf(kind, rgba, pw, ph, w, h);
  const out = new Uint8ClampedArray(w * h * 4);
  const [br, bg, bb] = SCOPE_BACKGROUND;
  for (let p = 0; p < w * h; p++) {
    const o = p * 4;
    const n = counts[p];
    if (n === 0) {
      out[o] = br;
      out[o + 1] = bg;
      out[o + 2] = bb;
    } else {
      const f = plotWeight(n, k);
      const [r, g, b] = colour(p);
      out[o] = br + r * f;
      out[o + 1] = bg + g * f;
      out[o + 2] = bb + b * f;
    }
    out[o + 3] = 255;
  }
  return out;
}

export interface RgbHistogram {
  /** 128 bins each, all divided by the largest red, green or blue bin. */
  r: Float32Array;
  g: Float32Array;
  b: Float32Array;
  luma: Float32Array;
}

export const HISTOGRAM_BINS = 128;

/** Red, green, blue and Rec. 709 luma histograms of 128 bins, over the largest colour bin. */
export function rgbHistogram(rgba: Uint8Array | Uint8ClampedArray): RgbHistogram {
  const r = new Float32Array(HISTOGRAM_BINS);
  const g = new Float32Array(HISTOGRAM_BINS);
  const b = new Float32Array(HISTOGRAM_BINS);
  const luma = new Float32Array(HISTOGRAM_BINS);
  const n = rgba.length - (rgba.length % 4);
  for (let i = 0; i < n; i += 4) {
    r[rgba[i] >> 1]++;
    g[rgba[i + 1] >> 1]++;
    b[rgba[i + 2] >> 1]++;
    luma[Math.min(HISTOGRAM_BINS - 1, Math.floor(luma709(rgba[i], rgba[i + 1], rgba[i + 2]) / 2))]++;
  }
  let top = 1;
  for (let i = 0; i < HISTOGRAM_BINS; i++) top = Math.max(top, r[i], g[i], b[i]);
  for (const bins of [r, g, b, luma]) for (let i = 0; i < HISTOGRAM_BINS; i++) bins[i] /= top;
  return { r, g, b, luma };
}

export interface PictureFacts {
  /** Share of pixels at pure black (luma at most 4 of 255), in per cent. */
  crushed: number;
  /** Share of pixels at pure white (luma at least 251 of 255), in per cent. */
  clipped: number;
}

/** Above this share a fact is shown as a warning. */
export const FACT_WARNING_PERCENT = 4;

export function pictureFacts(rgba: Uint8Array | Uint8ClampedArray): PictureFacts {
  let dark = 0;
  let bright = 0;
  const n = rgba.length - (rgba.length % 4);
  for (let i = 0; i < n; i += 4) {
    const y = luma709(rgba[i], rgba[i + 1], rgba[i + 2]);
    // A grey of level 4 or 251 must count although its luma sum rounds a hair off.
    if (y <= 4 + 1e-9) dark++;
    else if (y >= 251 - 1e-9) bright++;
  }
  const pixels = n / 4;
  return pixels === 0 ? { crushed: 0, clipped: 0 } : { crushed: (dark / pixels) * 100, clipped: (bright / pixels) * 100 };
}

/** The viewer's 64-bin luma histogram as a share of crushed blacks and clipped whites, whole per cent. */
export function lumaFacts(histogram: readonly number[]): { crushedBlacks: number; clippedWhites: number } {
  const sum = histogram.reduce((a, b) => a + b, 0);
  if (!(sum > 0) || histogram.length < 4) return { crushedBlacks: 0, clippedWhites: 0 };
  const n = histogram.length;
  return {
    crushedBlacks: Math.round(((histogram[0] + histogram[1]) / sum) * 100),
    clippedWhites: Math.round(((histogram[n - 2] + histogram[n - 1]) / sum) * 100),
  };
}

/** The luma histogram's outline in a 200 × 100 box, as SVG path data closed along the bottom. */
export function lumaCurvePath(histogram: readonly number[]): string {
  const n = histogram.length;
  if (n < 2) return "";
  const parts = ["M0 100"];
  for (let i = 0; i < n; i++) {
    const x = (i / (n - 1)) * 200;
    const y = 100 - Math.max(0, Math.min(1, histogram[i])) * 96;
    parts.push(`L${x.toFixed(2)} ${y.toFixed(2)}`);
  }
  parts.push("L200 100Z");
  return parts.join(" ");
}
