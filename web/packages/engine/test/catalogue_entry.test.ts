import { describe, expect, it } from "vitest";
import * as engine from "../src/index";
// The catalogue records are exported from the entry module under their names (checked by the type checker).
import type {
  AddEffectOptions,
  AudioEffectDef,
  AudioFilterContext,
  AudioOp,
  AudioOpContext,
  EffectChanges,
  EffectDef,
  EffectsFilterContext,
  ExprNode,
  FilterContext,
  GlTransitionDef,
  ParamSpec,
  PixelProgram,
  QuickLook,
  Step,
  StepContext,
  Template,
  TemplatePiece,
  TransitionDef,
  TransitionParam,
} from "../src/index";

type Records = [
  AddEffectOptions,
  AudioEffectDef,
  AudioFilterContext,
  AudioOp,
  AudioOpContext,
  EffectChanges,
  EffectDef,
  EffectsFilterContext,
  ExprNode,
  FilterContext,
  GlTransitionDef,
  ParamSpec,
  PixelProgram,
  QuickLook,
  Step,
  StepContext,
  Template,
  TemplatePiece,
  TransitionDef,
  TransitionParam,
];
const records: Records | undefined = undefined;

const OPERATIONS = [
  // expression builder
  "param",
  "add",
  "mul",
  "sub",
  "div",
  "sin",
  "cos",
  "atan2",
  "hypot",
  "sqrt",
  "exp",
  "floor",
  "abs",
  "min",
  "max",
  "clip",
  "if_lt",
  "if_gt",
  "sample",
  "neg",
  "fract",
  "mod",
  "mix",
  "saturate",
  "step",
  "smoothstep",
  "hash1",
  "ff_number",
  "to_ffmpeg",
  "glsl_number",
  "to_glsl",
  "params_of",
  "uses_time",
  "repeated_subtrees",
  "expr_key",
  // effect steps and their filter text
  "normalize_params",
  "hex_to_rgb",
  "effect_definition",
  "new_effect",
  "effect_steps",
  "effects_make_alpha",
  "step_filter",
  "effects_filter",
  "scaled_px",
  // sound effects
  "audio_effect_definition",
  "new_audio_effect",
  "audio_ops",
  "audio_filter",
  "audio_op_filter",
  "fade_gain",
  "semitone_ratio",
  "db_to_gain",
  "reverb_sample",
  "reverb_norm",
  "atempo_chain",
  // transitions
  "transition_definition",
  "xfade_name",
  "needs_drawn_frames",
  "transition_params",
  "xfade_filter",
  "gl_transition_id",
  // dressing clips
  "set_transition",
  "add_effect",
  "update_effect",
  "remove_effect",
  "move_effect",
  "add_sound_effect",
  "update_sound_effect",
  "remove_sound_effect",
  "move_sound_effect",
  "set_grade",
  "clip_sound_steps",
  "resolve_look",
  "apply_look",
  "look_curves",
  // templates
  "apply_template",
] as const;

const TABLES = [
  "video_effects",
  "video_effect_categories",
  "audio_effects",
  "audio_effect_categories",
  "graphic_eq_bands",
  "reverb_spaces",
  "fade_shapes",
  "transitions",
  "gl_transitions",
  "quick_looks",
  "templates",
  "template_categories",
] as const;

const VARIABLES = ["X", "Y", "W", "H", "T", "V"] as const;

describe("the entry module's catalogues", () => {
  it.each(OPERATIONS)("exports the operation %s", (name) => {
    expect(typeof (engine as Record<string, unknown>)[name]).toBe("function");
  });

  it.each(TABLES)("exports the table %s", (name) => {
    expect(Array.isArray((engine as Record<string, unknown>)[name])).toBe(true);
  });

  it.each(VARIABLES)("exports the expression variable %s", (name) => {
    expect((engine as Record<string, unknown>)[name]).toEqual({ k: "var", name });
    expect(records).toBeUndefined();
  });
});
