// Effect controls and how stored values are normalised against them. Values are
// normalised every time they are used, so a stored instance with bad values still works.
import type { EffectParams } from "../project/types";
import { is_number, set_own } from "../util/json";

interface ParamBase {
  /** The parameter's key in the instance. */
  key: string;
  /** Its label. */
  name: string;
}

export interface NumberParamSpec extends ParamBase {
  type: "number";
  default: number;
  /** Values below are raised to it; no limit when absent. */
  min?: number;
  /** Values above are lowered to it; no limit when absent. */
  max?: number;
  /** (max − min)/100 unless the catalogue gives one. */
  step: number;
  /** "px", "deg", "s", "Hz", "x", "dB", "ms", "LUFS", "st" … */
  unit?: string;
}

export interface ColourParamSpec extends ParamBase {
  type: "colour";
  /** "#" and six hexadecimal digits. */
  default: string;
}

export interface BooleanParamSpec extends ParamBase {
  type: "boolean";
  default: boolean;
}

export interface ChoiceParamSpec extends ParamBase {
  type: "choice";
  default: string;
  choices: readonly { value: string; name: string }[];
}

/** One control of an effect. */
export type ParamSpec = NumberParamSpec | ColourParamSpec | BooleanParamSpec | ChoiceParamSpec;

/** Normalised values by key: numbers, booleans and texts. */
export type ParamValues = Record<string, number | boolean | string>;

const COLOUR_TEXT = /^#[0-9a-fA-F]{6}$/;

/** A control's value from a stored value, or the control's default. */
function normalize_one(spec: ParamSpec, value: unknown): number | boolean | string {
  switch (spec.type) {
    case "number": {
      let v = is_number(value) ? value : spec.default;
      if (typeof spec.min === "number" && v < spec.min) v = spec.min;
      if (typeof spec.max === "number" && v > spec.max) v = spec.max;
      return v;
    }
    case "boolean":
      return typeof value === "boolean" ? value : spec.default;
    case "colour":
      return typeof value === "string" && COLOUR_TEXT.test(value) ? value : spec.default;
    case "choice":
      return typeof value === "string" && spec.choices.some((c) => c.value === value) ? value : spec.default;
  }
}

/** One value per spec, by key; keys without a spec are dropped. */
export function normalize_params(
  specs: readonly ParamSpec[],
  values: Readonly<EffectParams> | Readonly<Record<string, unknown>> = {},
): ParamValues {
  const out: ParamValues = {};
  for (const spec of specs) {
    const v = Object.prototype.hasOwnProperty.call(values, spec.key) ? (values as Record<string, unknown>)[spec.key] : undefined;
    set_own(out, spec.key, normalize_one(spec, v));
  }
  return out;
}

/** Red, green and blue 0..1 of "#RRGGBB" (the "#" optional, either case); anything else is black. */
export function hex_to_rgb(text: string): [number, number, number] {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text);
  if (!m) return [0, 0, 0];
  const n = parseInt(m[1], 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

// Control makers for the catalogues: a number's step defaults to a hundredth of its range.

export function num_param(
  key: string,
  name: string,
  def: number,
  min: number,
  max: number,
  more: { unit?: string; step?: number } = {},
): NumberParamSpec {
  const spec: NumberParamSpec = { key, name, type: "number", default: def, min, max, step: more.step ?? (max - min) / 100 };
  if (more.unit !== undefined) spec.unit = more.unit;
  return spec;
}

export function colour_param(key: string, name: string, def: string): ColourParamSpec {
  return { key, name, type: "colour", default: def };
}

export function bool_param(key: string, name: string, def = false): BooleanParamSpec {
  return { key, name, type: "boolean", default: def };
}

export function choice_param(key: string, name: string, def: string, choices: readonly (readonly [string, string])[]): ChoiceParamSpec {
  return { key, name, type: "choice", default: def, choices: choices.map(([value, name]) => ({ value, name })) };
}
