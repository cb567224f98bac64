// Shared pieces of the video effects' programs and steps.
import { type Ex, type ExprNode, H, W, X, Y, add, div, mul, sample, sub } from "../expr/node";
import { type ParamSpec, type ParamValues, hex_to_rgb } from "./params";
import { type EffectCategory, type EffectDef, type StepContext, type Step, scaled_px } from "./steps";

/** Centre of the pixel grid. */
export const CX = div(sub(W, 1), 2);
export const CY = div(sub(H, 1), 2);
/** Pixel centre as a fraction of the frame, 0..1. */
export const U = div(add(X, 0.5), W);
export const VV = div(add(Y, 0.5), H);

export const S = (ch: "r" | "g" | "b" | "a", x: Ex, y: Ex): ExprNode => sample(ch, x, y);

/** Luma of the pixel at (x, y), 0..1. */
export function Lm(x: Ex, y: Ex): ExprNode {
  return add(mul(0.2126, S("r", x, y)), mul(0.7152, S("g", x, y)), mul(0.0722, S("b", x, y)));
}

export function sq(e: ExprNode): ExprNode {
  return mul(e, e);
}

export const rad = (deg: number): number => (deg * Math.PI) / 180;

/** Pixel size authored for 1080 lines, at this frame height. */
export const px = (x: number, ctx: StepContext): number => scaled_px(x, ctx.frameHeight);

/** max(2, round(x/2)·2). */
export const even = (x: number): number => Math.max(2, Math.round(x / 2) * 2);

export const num = (p: ParamValues, key: string): number => p[key] as number;

/** A colour control as the parameters cr, cg, cb (or another prefix), each 0..1. */
export function rgb_params(text: string, prefix = "c"): Record<string, number> {
  const [r, g, b] = hex_to_rgb(text);
  return { [prefix + "r"]: r, [prefix + "g"]: g, [prefix + "b"]: b };
}

// Fixed matrices, rows red, green, blue.
const LR = 0.2126;
const LG = 0.7152;
const LB = 0.0722;
export const GREY = [LR, LG, LB, LR, LG, LB, LR, LG, LB];
export const IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1];
export const SEPIA = [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131];

export function saturation_matrix(s: number): number[] {
  return [
    LR + (1 - LR) * s,
    LG * (1 - s),
    LB * (1 - s),
    LR * (1 - s),
    LG + (1 - LG) * s,
    LB * (1 - s),
    LR * (1 - s),
    LG * (1 - s),
    LB + (1 - LB) * s,
  ];
}

export function mix_matrix(a: readonly number[], b: readonly number[], t: number): number[] {
  return a.map((v, i) => v + (b[i] - v) * t);
}

/** A catalogue entry that filters the picture through steps. */
export function fx(
  kind: string,
  name: string,
  category: EffectCategory,
  thumbnail: string,
  params: ParamSpec[],
  steps: (p: ParamValues, ctx: StepContext) => Step[],
  makesAlpha = false,
): EffectDef {
  return { kind, name, category, params, thumbnail, preview: "steps", export: "steps", makesAlpha, steps };
}
