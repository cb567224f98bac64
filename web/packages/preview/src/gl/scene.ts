// What the compositor draws: a background and an ordered list of layers, adjustment passes
// and transitions, bottom to top.
import type { EffectInstance, EffectParams } from "@fennlow/engine";
import type { PreparedGrade } from "./grade";

export type Fit = "fit" | "fill" | "stretch" | "canvas";

/** A picture the compositor can upload. */
export type LayerSource = TexImageSource;

export interface GradeTables {
  key: string;
  /** 1,024 entries of three floats. */
  table?: ArrayLike<number>;
  /** size³ entries of three floats, red fastest. */
  lattice?: { size: number; data: ArrayLike<number> };
}

export interface Layer {
  source: LayerSource | null;
  srcW: number;
  srcH: number;
  /** The stored orientation of the medium. */
  rotation: 0 | 90 | 180 | 270;
  /** Offset of the centre from the frame centre, render pixels, y down. */
  x: number;
  y: number;
  scale: number;
  rotationDeg: number;
  opacity: number;
  fit: Fit;
  flipH: boolean;
  flipV: boolean;
  crop: { top: number; right: number; bottom: number; left: number };
  grade: PreparedGrade | null;
  blurPx: number;
  /** Seconds into the clip. */
  time: number;
  effects?: readonly EffectInstance[];
  gradeTables?: GradeTables;
  /** A solid colour instead of a source. */
  solid?: [number, number, number, number];
  /** A still that may stay on the GPU under this key. */
  cacheKey?: string;
  /** A changing source whose texture is refreshed only when this key changes. */
  frameKey?: string;
}

export interface AdjustItem {
  grade: PreparedGrade | null;
  gradeTables?: GradeTables;
  effects?: readonly EffectInstance[];
  opacity: number;
  time: number;
}

export interface TransitionItem {
  transition: string;
  params?: EffectParams;
  p: number;
  a: Layer | null;
  b: Layer | null;
}

export type SceneItem = { layer: Layer } | { adjust: AdjustItem } | { transition: TransitionItem };

export interface Scene {
  /** Red, green, blue 0..1. */
  background: [number, number, number];
  items: SceneItem[];
}

/** A layer with every member at its neutral value. */
export function plainLayer(over: Partial<Layer> = {}): Layer {
  return {
    source: null,
    srcW: 16,
    srcH: 9,
    rotation: 0,
    x: 0,
    y: 0,
    scale: 1,
    rotationDeg: 0,
    opacity: 1,
    fit: "fit",
    flipH: false,
    flipV: false,
    crop: { top: 0, right: 0, bottom: 0, left: 0 },
    grade: null,
    blurPx: 0,
    time: 0,
    ...over,
  };
}
