// The video effects catalogue and what turns a clip's effect list into steps and filter text.
import { make_id } from "../project/ids";
import type { EffectInstance, EffectParams } from "../project/types";
import { step_filter } from "./filter";
import { normalize_params } from "./params";
import type { EffectCategory, EffectDef, FilterContext, Step, StepContext } from "./steps";
import { blur_effects, light_effects } from "./video_blur_light";
import { colour_effects } from "./video_colour";
import { distort_effects, motion_effects } from "./video_distort_motion";
import { frame_effects, key_effects, time_effects } from "./video_frame_key";
import { glitch_effects, retro_effects, stylise_effects } from "./video_retro_glitch";

/** The categories of the effects browser, in its order. */
export const video_effect_categories: readonly { id: EffectCategory; name: string }[] = Object.freeze([
  { id: "blur", name: "Blur and sharpen" },
  { id: "light", name: "Light" },
  { id: "retro", name: "Retro" },
  { id: "glitch", name: "Glitch" },
  { id: "stylise", name: "Stylise" },
  { id: "colour", name: "Colour" },
  { id: "distort", name: "Distort" },
  { id: "motion", name: "Motion" },
  { id: "frame", name: "Frame and shadow" },
  { id: "key", name: "Keying and masks" },
  { id: "time", name: "Time" },
]);

/** The 47 video effects, in catalogue order. Kinds and parameter keys are stored in projects. */
export const video_effects: readonly EffectDef[] = Object.freeze([
  ...blur_effects,
  ...light_effects,
  ...retro_effects,
  ...glitch_effects,
  ...stylise_effects,
  ...colour_effects,
  ...distort_effects,
  ...motion_effects,
  ...frame_effects,
  ...key_effects,
  ...time_effects,
]);

const by_kind = new Map(video_effects.map((d) => [d.kind, d]));

/** The catalogue entry of a kind, or undefined. */
export function effect_definition(kind: string): EffectDef | undefined {
  return by_kind.get(kind);
}

/** A new instance of a catalogue effect: normalised params, enabled. */
export function new_effect(kind: string, params: EffectParams = {}, id?: string): EffectInstance {
  const def = effect_definition(kind);
  if (!def) throw new Error("Unknown effect " + kind);
  return { id: id ?? make_id("fx"), kind, params: normalize_params(def.params, params), enabled: true };
}

/** The steps of one effect. */
export interface EffectSteps {
  effect: EffectInstance;
  steps: Step[];
}

/**
 * The steps of the enabled effects of known kinds that export as steps, in list order.
 * A `pad` step grows the picture for the effects that follow.
 */
export function effect_steps(effects: readonly EffectInstance[], ctx: StepContext): EffectSteps[] {
  const out: EffectSteps[] = [];
  let { w, h } = ctx;
  for (const effect of effects) {
    const def = effect_definition(effect.kind);
    if (!def || !effect.enabled || def.export !== "steps") continue;
    const steps = def.steps(normalize_params(def.params, effect.params), { ...ctx, w, h });
    for (const s of steps) {
      if (s.op === "pad") {
        w += 2 * s.px;
        h += 2 * s.px;
      }
    }
    if (steps.length > 0) out.push({ effect, steps });
  }
  return out;
}

/** Whether any enabled effect of a known kind creates transparency. */
export function effects_make_alpha(effects: readonly EffectInstance[]): boolean {
  return effects.some((e) => e.enabled && effect_definition(e.kind)?.makesAlpha === true);
}

/** What `effects_filter` needs: the picture, the output frame and the clip's timing. */
export interface EffectsFilterContext extends StepContext {
  /** The frame rate as text, such as "30000/1001". */
  fpsText: string;
  head: number;
  length: number;
  label: () => string;
}

/** The whole chain's filter text (empty without steps) and the final picture size. */
export function effects_filter(effects: readonly EffectInstance[], ctx: EffectsFilterContext): { filter: string; w: number; h: number } {
  const texts: string[] = [];
  let { w, h } = ctx;
  const groups = effect_steps(effects, { w, h, frameHeight: ctx.frameHeight, fps: ctx.fps });
  for (const { steps } of groups) {
    for (const step of steps) {
      const fctx: FilterContext = { w, h, fps: ctx.fpsText, head: ctx.head, length: ctx.length, label: ctx.label };
      texts.push(step_filter(step, fctx));
      if (step.op === "pad") {
        w += 2 * step.px;
        h += 2 * step.px;
      }
    }
  }
  return { filter: texts.join(","), w, h };
}
