// Where a layer's picture lands in the frame, and which part of its stored picture it shows.
import type { Layer } from "./scene";

export interface Placement {
  /** Centre in frame pixels, y down. */
  cx: number;
  cy: number;
  /** Drawn width and height; negative on a flipped axis. */
  w: number;
  h: number;
  /** Turn in degrees, clockwise on screen. */
  angle: number;
}

/** The upright size of a source after cropping. */
export function uprightSize(layer: Pick<Layer, "srcW" | "srcH" | "rotation" | "crop">): [number, number] {
  const turned = layer.rotation === 90 || layer.rotation === 270;
  const w = turned ? layer.srcH : layer.srcW;
  const h = turned ? layer.srcW : layer.srcH;
  const c = layer.crop;
  return [w * Math.max(0.001, 1 - c.left - c.right), h * Math.max(0.001, 1 - c.top - c.bottom)];
}

/** The size that the fit rule gives before the layer's own scale. */
export function fittedSize(layer: Pick<Layer, "srcW" | "srcH" | "rotation" | "crop" | "fit">, fw: number, fh: number): [number, number] {
  if (layer.fit === "stretch" || layer.fit === "canvas") return [fw, fh];
  const [w, h] = uprightSize(layer);
  const s = layer.fit === "fill" ? Math.max(fw / w, fh / h) : Math.min(fw / w, fh / h);
  return [w * s, h * s];
}

export function place(layer: Layer, fw: number, fh: number): Placement {
  const [w, h] = fittedSize(layer, fw, fh);
  return {
    cx: fw / 2 + layer.x,
    cy: fh / 2 + layer.y,
    w: w * layer.scale * (layer.flipH ? -1 : 1),
    h: h * layer.scale * (layer.flipV ? -1 : 1),
    angle: layer.rotationDeg,
  };
}

/**
 * The stored picture's coordinates (0..1, y down) of an upright picture's point, for a
 * medium stored turned by `rotation`.
 */
export function storedCoord(u: number, v: number, rotation: number): [number, number] {
  switch (rotation) {
    case 90:
      return [v, 1 - u];
    case 180:
      return [1 - u, 1 - v];
    case 270:
      return [1 - v, u];
    default:
      return [u, v];
  }
}
