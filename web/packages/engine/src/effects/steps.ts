// Effect steps: the simple image operations that both renderers speak. The preview runs
// each step as GPU passes; the export writes each as ffmpeg filter text.
import type { ExprNode } from "../expr/node";
import type { ParamSpec, ParamValues } from "./params";

/** Numbers of a program's parameters, by name. */
export type ProgramParams = Record<string, number>;

/** A per-pixel program: each output channel's value (colour mode) or where each pixel samples (warp mode). */
export type PixelProgram = { r: ExprNode; g: ExprNode; b: ExprNode; a: ExprNode } | { sx: ExprNode; sy: ExprNode };

/** One tap of an `average` step: turned by `angle` radians and magnified by 1/zoom. */
export interface AverageTap {
  angle: number;
  zoom: number;
}

export type Step =
  | { op: "blur"; sigma: number; sigmaV?: number }
  | { op: "dblur"; angle: number; radius: number }
  | { op: "average"; taps: AverageTap[]; cx: number; cy: number }
  | { op: "unsharp"; amount: number }
  | { op: "maskblur"; sigma: number; mask: ExprNode; params: ProgramParams }
  | { op: "glow"; threshold: number; gain: number; sigma: number }
  | { op: "vignette"; angle: number }
  | {
      op: "generate";
      r: ExprNode;
      g: ExprNode;
      b: ExprNode;
      alpha?: ExprNode;
      blend: "screen" | "over";
      scale: number;
      params: ProgramParams;
    }
  | { op: "grain"; strength: number; colour: boolean }
  | { op: "chromashift"; shift: number }
  | { op: "matrix"; m: number[] }
  | { op: "strip"; axis: "x" | "y"; value: ExprNode; params: ProgramParams }
  | { op: "native"; ff: string; preview: PixelProgram; params: ProgramParams }
  | { op: "pixel"; program: PixelProgram; params: ProgramParams }
  | { op: "curve"; r: ExprNode; g: ExprNode; b: ExprNode; params: ProgramParams }
  | { op: "shift"; width: number; height: number; x: ExprNode; y: ExprNode; params: ProgramParams }
  | { op: "pad"; px: number }
  | { op: "shadow"; dx: number; dy: number; sigma: number; colour: [number, number, number]; opacity: number }
  | { op: "outline"; sigma: number; threshold: number; colour: [number, number, number] }
  | {
      op: "chromakey";
      key: [number, number, number];
      similarity: number;
      blend: number;
      spill: number;
      spillType: "green" | "blue";
    };

/** What a steps function knows of the picture. */
export interface StepContext {
  /** The picture's size in pixels as this effect receives it. */
  w: number;
  h: number;
  /** The output frame's height in pixels. */
  frameHeight: number;
  /** Frames per second. */
  fps: number;
}

/** What the filter text of a step needs. */
export interface FilterContext {
  /** The current picture size. */
  w: number;
  h: number;
  /** The output frame rate as text, such as "30000/1001". */
  fps: string;
  /** The clip's start on the output timeline in seconds. */
  head: number;
  /** Seconds for which generated pictures must last. */
  length: number;
  /** A fresh, unique link label of the filter graph. */
  label: () => string;
}

/** Categories of the effects browser. */
export type EffectCategory = "blur" | "light" | "retro" | "glitch" | "stylise" | "colour" | "distort" | "motion" | "frame" | "key" | "time";

/** A video effect of the catalogue. */
export interface EffectDef {
  /** The id stored in instances. */
  kind: string;
  name: string;
  category: EffectCategory;
  params: readonly ParamSpec[];
  /** Picture id of the effects browser. */
  thumbnail: string;
  /** "helper" for an entry that edits the clip instead of filtering it. */
  preview: "steps" | "helper";
  export: "steps" | "helper";
  /** The clip operation of a helper entry. */
  helper?: string;
  /** True when the effect creates transparency. */
  makesAlpha: boolean;
  steps: (p: ParamValues, ctx: StepContext) => Step[];
}

/** Sizes in effect controls are authored for a 1080-line frame. */
export function scaled_px(px: number, frameHeight: number): number {
  return (px * frameHeight) / 1080;
}
