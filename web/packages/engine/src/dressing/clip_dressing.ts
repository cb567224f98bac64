// Dressing a clip: the transition into a main-track clip, its picture and sound effects,
// and its colour grade. Each is a timeline edit that answers a new project or throws an
// `EditError` and changes nothing.
import { audio_effect_definition, audio_ops, new_audio_effect } from "../audio_effects/catalogue";
import type { AudioOp } from "../audio_effects/ops";
import { type Grade, default_grade } from "../color/grade";
import { MAX_TIME, check_number, find_asset, has_sound, is_gap, is_visible_clip, length_refusal, one_frame, snap } from "../edit/common";
import { check_unlocked, clip_or_throw, edit_timeline } from "../edit/timeline";
import { effect_definition, new_effect } from "../effects/catalogue";
import { type ParamSpec, normalize_params } from "../effects/params";
import { EditError } from "../errors";
import type { Clip, ClipTransition, EffectInstance, EffectParams, Project } from "../project/types";
import { transition_definition } from "../transitions/catalogue";
import { deep_copy, is_number, is_object, set_own } from "../util/json";

/** Options of `add_effect` and `add_sound_effect`. */
export interface AddEffectOptions {
  params?: EffectParams;
  /** The instance's id; a new one when not given. */
  id?: string;
  /** Where it goes in the list; the end when not given. */
  index?: number;
}

/** Changes of `update_effect` and `update_sound_effect`. */
export interface EffectChanges {
  /** Merged over the effect's parameters (given members win). */
  params?: EffectParams;
  enabled?: boolean;
}

/**
 * Sets the transition into a main-track clip, or removes it when none is given. The main
 * track's layout then keeps it within half of the shorter neighbour, in whole frames.
 */
export function set_transition(project: Project, clipId: string, transition?: ClipTransition | null): Project {
  const { track, clip, index } = clip_or_throw(project, clipId);
  if (!track.main) throw new EditError("Transitions go between clips on the main track.");
  if (transition === undefined || transition === null) {
    check_unlocked(track);
    return edit_timeline(project, (edit) => {
      delete clip_or_throw(edit.p, clipId).clip.transitionIn;
    });
  }
  const prev = track.clips[index - 1];
  if (prev === undefined || is_gap(prev) || is_gap(clip)) throw new EditError("A transition needs a clip on each side.");
  // A length that rounds to no frame at all is no length.
  if (check_number(transition.duration) <= 0 || snap(project, transition.duration) <= 0) {
    throw new EditError("A transition needs some length.");
  }
  if (transition.duration > MAX_TIME) throw new EditError(length_refusal("A transition's length"));
  if (typeof transition.kind !== "string" || transition_definition(transition.kind) === undefined) {
    throw new EditError("That transition is not in this version of Fennlow.");
  }
  check_unlocked(track);
  const value = deep_copy(transition);
  const result = edit_timeline(project, (edit) => {
    clip_or_throw(edit.p, clipId).clip.transitionIn = value;
  });
  const laid = clip_or_throw(result, clipId).clip.transitionIn;
  if (laid === undefined || laid.duration < one_frame(result) - 1e-9) {
    throw new EditError("These clips are too short for a transition.");
  }
  return result;
}

/** Sets the clip's colour grade (its absent parts take their defaults), or removes it. */
export function set_grade(project: Project, clipId: string, grade?: Partial<Grade> | null): Project {
  check_unlocked(clip_or_throw(project, clipId).track);
  return edit_timeline(project, (edit) => {
    const { clip } = clip_or_throw(edit.p, clipId);
    if (grade === undefined || grade === null) {
      delete clip.grade;
      return;
    }
    const full = default_grade() as unknown as Record<string, unknown>;
    const given = deep_copy(grade) as Record<string, unknown>;
    for (const key of Object.keys(given)) set_own(full, key, given[key]);
    clip.grade = full as unknown as Grade;
  });
}

/** The processing steps of a clip's enabled sound effects, for the preview's sound. */
export function clip_sound_steps(project: Project, clip: Clip): AudioOp[] {
  const loudness = find_asset(project, clip.assetId)?.loudness;
  return audio_ops(clip.audioEffects ?? [], { sampleRate: project.settings.sampleRate, duration: clip.duration, loudness });
}

// ---------------------------------------------------------------------------------------------
// Effect lists. Picture effects live in `effects`, sound effects in `audioEffects`; the four
// operations are the same for both but for their catalogue, their checks and their words.

interface EffectList {
  key: "effects" | "audioEffects";
  unknown: string;
  missing: string;
  specs: (kind: string) => readonly ParamSpec[] | undefined;
  make: (kind: string, params: EffectParams, id?: string) => EffectInstance;
  /** Refuses a catalogue entry that is not added this way. */
  check_kind: (kind: string) => void;
  /** Refuses a clip that cannot take the list's effects. */
  check_clip: (project: Project, clip: Clip) => void;
}

const PICTURE: EffectList = {
  key: "effects",
  unknown: "That effect is not in this version of Fennlow.",
  missing: "That effect is not on this clip any more.",
  specs: (kind) => effect_definition(kind)?.params,
  make: new_effect,
  check_kind: (kind) => {
    const def = effect_definition(kind)!;
    if (def.helper !== undefined) throw new EditError(def.name + " changes the clip itself. Use it from the clip menu.");
  },
  check_clip: (project, clip) => {
    if (!is_visible_clip(project, clip)) throw new EditError("Effects go on clips you can see.");
  },
};

const SOUND: EffectList = {
  key: "audioEffects",
  unknown: "That sound effect is not in this version of Fennlow.",
  missing: "That sound effect is not on this clip any more.",
  specs: (kind) => audio_effect_definition(kind)?.params,
  make: new_audio_effect,
  check_kind: () => {},
  check_clip: (project, clip) => {
    if (!has_sound(project, clip)) throw new EditError("This clip has no sound.");
  },
};

/** A position within a list of n: given indices are limited to 0 … max. */
function position(index: number | undefined, fallback: number, max: number): number {
  if (index === undefined) return fallback;
  return Math.max(0, Math.min(max, Math.trunc(check_number(index))));
}

/**
 * Refuses given settings that the effect's controls do not take: a setting it does not have, or
 * a value of another type than the control's. A number beyond the control's range is limited to
 * it, as stored values are.
 */
function check_params(specs: readonly ParamSpec[], params: unknown): void {
  if (params === undefined) return;
  if (!is_object(params)) throw new EditError("Effect settings are missing.");
  for (const key of Object.keys(params)) {
    const v = params[key];
    const spec = specs.find((x) => x.key === key);
    if (spec === undefined) throw new EditError(`That effect has no setting called ${JSON.stringify(key)}.`);
    const name = JSON.stringify(key);
    switch (spec.type) {
      case "number":
        if (!is_number(v)) throw new EditError(`The setting ${name} must be a number.`);
        break;
      case "boolean":
        if (typeof v !== "boolean") throw new EditError(`The setting ${name} is true or false.`);
        break;
      case "colour":
        if (typeof v !== "string" || !/^#[0-9a-fA-F]{6}$/.test(v)) throw new EditError(`The setting ${name} is a colour like #38BDF8.`);
        break;
      case "choice":
        if (typeof v !== "string" || !spec.choices.some((c) => c.value === v)) {
          throw new EditError(`The setting ${name} is one of ${spec.choices.map((c) => c.value).join(", ")}.`);
        }
        break;
    }
  }
}

function add_to(list: EffectList, project: Project, clipId: string, kind: string, options: AddEffectOptions): Project {
  if (typeof kind !== "string" || list.specs(kind) === undefined) throw new EditError(list.unknown);
  check_params(list.specs(kind)!, options.params);
  list.check_kind(kind);
  const found = clip_or_throw(project, clipId);
  list.check_clip(project, found.clip);
  const instance = list.make(kind, options.params ?? {}, options.id);
  check_unlocked(found.track);
  return edit_timeline(project, (edit) => {
    const { clip } = clip_or_throw(edit.p, clipId);
    const effects = [...(clip[list.key] ?? [])];
    effects.splice(position(options.index, effects.length, effects.length), 0, instance);
    clip[list.key] = effects;
  });
}

/** The clip's list and the index of the effect in it, on an unlocked track; refuses an effect that is gone. */
function find_effect(list: EffectList, project: Project, clipId: string, effectId: string): number {
  const { track, clip } = clip_or_throw(project, clipId);
  check_unlocked(track);
  const i = (clip[list.key] ?? []).findIndex((e) => e.id === effectId);
  if (i < 0) throw new EditError(list.missing);
  return i;
}

function update_in(list: EffectList, project: Project, clipId: string, effectId: string, changes: EffectChanges): Project {
  const i = find_effect(list, project, clipId, effectId);
  const specs = list.specs(clip_or_throw(project, clipId).clip[list.key]![i].kind);
  if (specs) check_params(specs, changes.params);
  return edit_timeline(project, (edit) => {
    const { clip } = clip_or_throw(edit.p, clipId);
    const effects = [...clip[list.key]!];
    const old = effects[i];
    const next: EffectInstance = { ...old };
    if (changes.params !== undefined) {
      const merged: EffectParams = {};
      for (const source of [old.params, deep_copy(changes.params)]) {
        for (const key of Object.keys(source)) set_own(merged, key, source[key]);
      }
      const specs = list.specs(old.kind);
      next.params = specs ? normalize_params(specs, merged) : merged;
    }
    if (changes.enabled !== undefined) next.enabled = changes.enabled;
    effects[i] = next;
    clip[list.key] = effects;
  });
}

function remove_from(list: EffectList, project: Project, clipId: string, effectId: string): Project {
  check_unlocked(clip_or_throw(project, clipId).track);
  return edit_timeline(project, (edit) => {
    const { clip } = clip_or_throw(edit.p, clipId);
    const effects = (clip[list.key] ?? []).filter((e) => e.id !== effectId);
    // No empty list is stored.
    if (effects.length > 0) clip[list.key] = effects;
    else delete clip[list.key];
  });
}

function move_in(list: EffectList, project: Project, clipId: string, effectId: string, index: number): Project {
  const i = find_effect(list, project, clipId, effectId);
  return edit_timeline(project, (edit) => {
    const { clip } = clip_or_throw(edit.p, clipId);
    const effects = [...clip[list.key]!];
    const [effect] = effects.splice(i, 1);
    effects.splice(position(index, i, effects.length), 0, effect);
    clip[list.key] = effects;
  });
}

/** Puts a new picture effect of the catalogue on a visible clip. */
export function add_effect(project: Project, clipId: string, kind: string, options: AddEffectOptions = {}): Project {
  return add_to(PICTURE, project, clipId, kind, options);
}

/** Changes a picture effect's parameters (completed and limited by the catalogue) or switches it on or off. */
export function update_effect(project: Project, clipId: string, effectId: string, changes: EffectChanges): Project {
  return update_in(PICTURE, project, clipId, effectId, changes);
}

/** Takes a picture effect off the clip; an id that is not there changes nothing. */
export function remove_effect(project: Project, clipId: string, effectId: string): Project {
  return remove_from(PICTURE, project, clipId, effectId);
}

/** Moves a picture effect to an index of the list (limited to the list). */
export function move_effect(project: Project, clipId: string, effectId: string, index: number): Project {
  return move_in(PICTURE, project, clipId, effectId, index);
}

/** Puts a new sound effect of the catalogue on a clip with sound. */
export function add_sound_effect(project: Project, clipId: string, kind: string, options: AddEffectOptions = {}): Project {
  return add_to(SOUND, project, clipId, kind, options);
}

/** Changes a sound effect's parameters or switches it on or off. */
export function update_sound_effect(project: Project, clipId: string, effectId: string, changes: EffectChanges): Project {
  return update_in(SOUND, project, clipId, effectId, changes);
}

/** Takes a sound effect off the clip; an id that is not there changes nothing. */
export function remove_sound_effect(project: Project, clipId: string, effectId: string): Project {
  return remove_from(SOUND, project, clipId, effectId);
}

/** Moves a sound effect to an index of the list (limited to the list). */
export function move_sound_effect(project: Project, clipId: string, effectId: string, index: number): Project {
  return move_in(SOUND, project, clipId, effectId, index);
}
