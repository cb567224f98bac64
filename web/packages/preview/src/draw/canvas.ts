// Canvases for drawn layers: offscreen where the web view offers them, else page canvases.
export type DrawCanvas = HTMLCanvasElement | OffscreenCanvas;
export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * A canvas of width × height. One whose pictures are read back (encoded to files) draws in
 * memory: a GPU canvas spends most of an encode copying its picture back.
 */
export function makeCanvas(width: number, height: number, readBack = false): DrawCanvas {
  let c: DrawCanvas;
  if (typeof OffscreenCanvas !== "undefined") c = new OffscreenCanvas(width, height);
  else {
    c = document.createElement("canvas");
    c.width = width;
    c.height = height;
  }
  // The first request fixes the context's settings; later plain requests get the same context.
  if (readBack) c.getContext("2d", { willReadFrequently: true });
  return c;
}

/** The canvas sized to width × height and cleared, with its 2D context. */
export function prepare(canvas: DrawCanvas | undefined, width: number, height: number): [DrawCanvas, Ctx2D] {
  const c = canvas ?? makeCanvas(width, height);
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  if (c.width !== w) c.width = w;
  if (c.height !== h) c.height = h;
  const ctx = c.getContext("2d") as Ctx2D;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.globalAlpha = 1;
  ctx.filter = "none";
  return [c, ctx];
}

/** "#RRGGBB" with an opacity as rgba(); any other colour text unchanged. */
export function colourText(colour: string, opacity = 1): string {
  const m = /^#([0-9a-fA-F]{6})$/.exec(colour);
  if (!m) return colour;
  const n = parseInt(m[1], 16);
  const o = Math.min(1, Math.max(0, opacity));
  return "rgba(" + ((n >> 16) & 255) + ", " + ((n >> 8) & 255) + ", " + (n & 255) + ", " + o + ")";
}
