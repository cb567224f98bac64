// Quick looks: amounts added to a clip's basic colour controls, with optional tone curves.
import type { ColourAdjust } from "../project/types";
import { clamp } from "../util/json";

/** The basic colour controls that a look can shift. */
export type ColourControl = Exclude<keyof ColourAdjust, "look">;

/** Output levels at the input levels 0, 0.25, 0.5, 0.75 and 1. */
export type LookCurvePoints = [number, number, number, number, number];

export interface QuickLook {
  id: string;
  name: string;
  /** Amounts added to the controls at full strength. */
  adjust: Partial<Record<ColourControl, number>>;
  /** Tone curve points per colour channel. */
  curve?: Partial<Record<"r" | "g" | "b", LookCurvePoints>>;
}

/** The five input levels of a look's curve. */
export const LOOK_CURVE_LEVELS: readonly number[] = Object.freeze([0, 0.25, 0.5, 0.75, 1]);

/** The range of each colour control. */
export const colour_control_ranges: Readonly<Record<ColourControl, readonly [number, number]>> = Object.freeze({
  exposure: [-1, 1],
  brightness: [-1, 1],
  contrast: [-1, 1],
  saturation: [-1, 1],
  temperature: [-1, 1],
  tint: [-1, 1],
  highlights: [-1, 1],
  shadows: [-1, 1],
  vignette: [0, 1],
  sharpen: [0, 1],
  blur: [0, 1],
});

const rgb = (v: LookCurvePoints): { r: LookCurvePoints; g: LookCurvePoints; b: LookCurvePoints } => ({ r: v, g: v, b: v });

/** The 16 quick looks. */
export const quick_looks: readonly QuickLook[] = Object.freeze([
  { id: "natural", name: "Natural", adjust: {} },
  { id: "warm", name: "Warm", adjust: { temperature: 0.3, saturation: 0.08, tint: 0.03 } },
  { id: "cool", name: "Cool", adjust: { temperature: -0.3, saturation: 0.05 } },
  {
    id: "film",
    name: "Film",
    adjust: { contrast: 0.12, saturation: -0.1, temperature: 0.08, vignette: 0.2 },
    curve: { r: [0.02, 0.26, 0.52, 0.77, 0.98], b: [0.04, 0.24, 0.48, 0.72, 0.94] },
  },
  {
    id: "fade",
    name: "Fade",
    adjust: { contrast: -0.15, saturation: -0.15, shadows: 0.3 },
    curve: rgb([0.08, 0.28, 0.5, 0.74, 0.96]),
  },
  { id: "mono", name: "Mono", adjust: { saturation: -1, contrast: 0.08 } },
  { id: "noir", name: "Noir", adjust: { saturation: -1, contrast: 0.4, exposure: -0.1, vignette: 0.45 } },
  {
    id: "golden-hour",
    name: "Golden hour",
    adjust: { temperature: 0.45, exposure: 0.05, highlights: -0.1, saturation: 0.12, vignette: 0.15 },
  },
  {
    id: "teal-orange",
    name: "Teal and orange",
    adjust: { contrast: 0.15, saturation: 0.1 },
    curve: { r: [0, 0.22, 0.52, 0.8, 1], g: [0, 0.25, 0.5, 0.74, 0.97], b: [0.06, 0.3, 0.5, 0.7, 0.9] },
  },
  { id: "vivid", name: "Vivid", adjust: { saturation: 0.35, contrast: 0.15 } },
  { id: "muted", name: "Muted", adjust: { saturation: -0.3, contrast: -0.05 } },
  {
    id: "matte",
    name: "Matte",
    adjust: { contrast: -0.1, saturation: -0.08, shadows: 0.25 },
    curve: rgb([0.06, 0.27, 0.5, 0.75, 0.97]),
  },
  {
    id: "retro",
    name: "Retro",
    adjust: { temperature: 0.2, tint: 0.1, saturation: -0.15, contrast: 0.1, vignette: 0.3 },
    curve: { r: [0.05, 0.3, 0.55, 0.78, 0.97], b: [0.08, 0.26, 0.46, 0.68, 0.88] },
  },
  {
    id: "dream",
    name: "Dream",
    adjust: { exposure: 0.12, contrast: -0.12, saturation: 0.1, highlights: 0.2, blur: 0.04 },
  },
  {
    id: "night",
    name: "Night",
    adjust: { exposure: -0.15, temperature: -0.35, contrast: 0.1, saturation: -0.1, vignette: 0.35 },
  },
  { id: "crisp", name: "Crisp", adjust: { contrast: 0.2, sharpen: 0.4, saturation: 0.1, highlights: -0.1 } },
] satisfies QuickLook[]);

const by_id = new Map(quick_looks.map((l) => [l.id, l]));

/** The chosen quick look and its amount limited to 0 … 1, or undefined (no look, or an unknown one). */
export function resolve_look(controls: ColourAdjust): { look: QuickLook; amount: number } | undefined {
  const choice = controls.look;
  if (!choice || typeof choice.id !== "string") return undefined;
  const look = by_id.get(choice.id);
  if (!look) return undefined;
  const amount = typeof choice.amount === "number" && Number.isFinite(choice.amount) ? clamp(choice.amount, 0, 1) : 0;
  return { look, amount };
}

/** The controls without `look`, each that the look adjusts moved by adjustment × amount within its range. */
export function apply_look(controls: ColourAdjust): ColourAdjust {
  const { look: _choice, ...out } = controls;
  const resolved = resolve_look(controls);
  if (resolved) {
    for (const [key, add] of Object.entries(resolved.look.adjust) as [ColourControl, number][]) {
      const [lo, hi] = colour_control_ranges[key];
      out[key] = clamp(out[key] + add * resolved.amount, lo, hi);
    }
  }
  return out;
}

/** The look's curve points per channel at the chosen amount; undefined without a look, a curve or an amount. */
export function look_curves(controls: ColourAdjust): Record<"r" | "g" | "b", LookCurvePoints> | undefined {
  const resolved = resolve_look(controls);
  if (!resolved || !resolved.look.curve || resolved.amount === 0) return undefined;
  const { curve } = resolved.look;
  const channel = (c: "r" | "g" | "b"): LookCurvePoints =>
    LOOK_CURVE_LEVELS.map((k, i) => k + ((curve[c]?.[i] ?? k) - k) * resolved.amount) as LookCurvePoints;
  return { r: channel("r"), g: channel("g"), b: channel("b") };
}
