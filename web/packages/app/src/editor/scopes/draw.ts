// Drawing the scopes on a canvas: the plotted image from the preview's scope arithmetic, then
// the graticule over it; the histogram as added colour areas with a luma line.
import {
  HISTOGRAM_BINS,
  paradeEdges,
  plotScope,
  SCOPE_BACKGROUND,
  vectorSquare,
  VECTOR_REACH,
  type RgbHistogram,
  type ScopeKind,
} from "@fennlow/preview";

const GRID = "rgba(255,255,255,0.12)";
const LABEL = "rgba(255,255,255,0.45)";
const SKIN_LINE = "rgba(255,194,51,0.5)";
const [BR, BG, BB] = SCOPE_BACKGROUND;
export const SCOPE_CLEAR = `rgb(${BR},${BG},${BB})`;

export function clearScope(ctx: CanvasRenderingContext2D, w: number, h: number): void {
  ctx.globalCompositeOperation = "source-over";
  ctx.fillStyle = SCOPE_CLEAR;
  ctx.fillRect(0, 0, w, h);
}

function line(ctx: CanvasRenderingContext2D, x0: number, y0: number, x1: number, y1: number): void {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

/** Lines at a quarter, half and three quarters of the height, with the scale 100 … 0. */
function levelGrid(ctx: CanvasRenderingContext2D, w: number, h: number): void {
  ctx.strokeStyle = GRID;
  ctx.lineWidth = 1;
  for (const f of [0.25, 0.5, 0.75]) line(ctx, 0, Math.round(f * h) + 0.5, w, Math.round(f * h) + 0.5);
  ctx.fillStyle = LABEL;
  ctx.font = "9px system-ui, sans-serif";
  ctx.textBaseline = "middle";
  [100, 75, 50, 25, 0].forEach((v, i) => {
    const y = Math.min(h - 5, Math.max(5, (i / 4) * (h - 1)));
    ctx.fillText(String(v), 3, y);
  });
}

export function drawPlot(
  ctx: CanvasRenderingContext2D,
  kind: Exclude<ScopeKind, "histogram">,
  rgba: Uint8Array,
  pw: number,
  ph: number,
  w: number,
  h: number,
): void {
  const image = plotScope(kind, rgba, pw, ph, w, h);
  ctx.globalCompositeOperation = "source-over";
  ctx.putImageData(new ImageData(image as Uint8ClampedArray<ArrayBuffer>, w, h), 0, 0);
  if (kind === "waveform") levelGrid(ctx, w, h);
  else if (kind === "parade") {
    levelGrid(ctx, w, h);
    ctx.strokeStyle = GRID;
    const [, a, b] = paradeEdges(w);
    for (const x of [a, b]) line(ctx, x + 0.5, 0, x + 0.5, h);
  } else {
    const { left, top, side } = vectorSquare(w, h);
    const cx = left + (side - 1) / 2 + 0.5;
    const cy = top + (side - 1) / 2 + 0.5;
    const r = (side / 2) * VECTOR_REACH;
    ctx.strokeStyle = GRID;
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.stroke();
    line(ctx, cx - r, cy, cx + r, cy);
    line(ctx, cx, cy - r, cx, cy + r);
    // The skin-tone line.
    const a = (-123 * Math.PI) / 180;
    ctx.strokeStyle = SKIN_LINE;
    line(ctx, cx, cy, cx + r * Math.cos(a), cy + r * Math.sin(a));
  }
}

export function drawHistogram(ctx: CanvasRenderingContext2D, hist: RgbHistogram, w: number, h: number): void {
  const top = 6;
  const x = (i: number) => (i / (HISTOGRAM_BINS - 1)) * w;
  const y = (v: number) => h - Math.max(0, Math.min(1, v)) * (h - top);
  const outline = (bins: Float32Array) => {
    ctx.beginPath();
    ctx.moveTo(0, h);
    for (let i = 0; i < HISTOGRAM_BINS; i++) ctx.lineTo(x(i), y(bins[i]));
    ctx.lineTo(w, h);
    ctx.closePath();
  };
  ctx.strokeStyle = GRID;
  ctx.lineWidth = 1;
  for (const f of [0.25, 0.5, 0.75]) line(ctx, Math.round(f * w) + 0.5, 0, Math.round(f * w) + 0.5, h);
  // The colours add up where they overlap: all three make white.
  ctx.globalCompositeOperation = "lighter";
  for (const [bins, colour] of [
    [hist.r, "rgba(255,90,80,0.55)"],
    [hist.g, "rgba(90,230,120,0.55)"],
    [hist.b, "rgba(80,170,255,0.55)"],
  ] as const) {
    ctx.fillStyle = colour;
    outline(bins);
    ctx.fill();
  }
  ctx.globalCompositeOperation = "source-over";
  ctx.strokeStyle = "rgba(235,238,242,0.9)";
  ctx.lineWidth = 1.25;
  ctx.beginPath();
  for (let i = 0; i < HISTOGRAM_BINS; i++) {
    if (i === 0) ctx.moveTo(x(i), y(hist.luma[i]));
    else ctx.lineTo(x(i), y(hist.luma[i]));
  }
  ctx.stroke();
}
