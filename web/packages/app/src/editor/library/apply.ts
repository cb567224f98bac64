// What a click on a library item does to the project: each is one undo step with its own
// label, or a message saying why nothing changed.
import {
  add_effect,
  add_shape,
  add_sound_effect,
  add_sticker,
  add_text,
  apply_template,
  change_project_format,
  find_clip,
  make_id,
  set_grade,
  set_transition,
  update_clip,
  type Clip,
  type FormatPreset,
  type Project,
  type Template,
  type TextStyle,
} from "@fennlow/engine";
import type { EffectEntry, LookEntry, ShapeEntry, StickerEntry, TransitionEntry } from "../../catalogue/catalogue";
import { toast } from "../../kit/toast";
import { prefsStore } from "../../prefs/prefs";
import { templateTime } from "../sheets/logic";
import { applyEdit, currentProject, undo, useEditor } from "../store";
import { isolate } from "../../kit/bidi";

/** The first selected clip that still exists. */
export function firstSelectedClip(project: Project | null = currentProject()): Clip | undefined {
  if (!project) return undefined;
  for (const id of useEditor.getState().selection) {
    const found = find_clip(project, id);
    if (found) return found.clip;
  }
  return undefined;
}

const playhead = () => useEditor.getState().playhead;

export function addEffectToClip(entry: EffectEntry, clipId: string, audio = false): boolean {
  const changed = applyEdit(
    (p) => (audio ? add_sound_effect(p, clipId, entry.id) : add_effect(p, clipId, entry.id)),
    audio ? "Add sound effect" : "Add effect",
  );
  if (changed) toast(`${isolate(entry.name)} added.`, { tone: "success" });
  return changed;
}

/** Puts the effect on the first selected clip. */
export function applyEffect(entry: EffectEntry, audio = false): boolean {
  const clip = firstSelectedClip();
  if (!clip) {
    toast("Select a clip, or drag the effect onto one.");
    return false;
  }
  return addEffectToClip(entry, clip.id, audio);
}

export function setTransitionOnClip(entry: TransitionEntry, clipId: string): boolean {
  return applyEdit((p) => set_transition(p, clipId, { kind: entry.engineKind, duration: entry.defaultDuration }), "Add transition");
}

/** Sets the transition into the first selected clip, at the transition's own length. */
export function applyTransition(entry: TransitionEntry): boolean {
  const clip = firstSelectedClip();
  if (!clip) {
    toast("Select a clip on the main track first.");
    return false;
  }
  return setTransitionOnClip(entry, clip.id);
}

function selectAdded(changed: boolean, id: string): boolean {
  if (changed) useEditor.setState({ selection: [id] });
  return changed;
}

export function addTitle(text: string, style: Partial<TextStyle>, at = playhead()): boolean {
  const id = make_id("clip");
  const duration = prefsStore.getState().textSeconds;
  return selectAdded(
    applyEdit((p) => add_text(p, { at, duration, id, text, style }), "Add text"),
    id,
  );
}

export function addShapeEntry(entry: ShapeEntry, at = playhead()): boolean {
  const id = make_id("clip");
  const changed = applyEdit(
    (p) =>
      update_clip(
        add_shape(p, {
          at,
          id,
          shape: {
            ...entry.shape,
            width: 480,
            height: entry.shape.height === 0 ? 0 : Math.round((480 * entry.shape.height) / entry.shape.width),
          },
        }),
        id,
        { name: entry.name },
      ),
    `Add ${entry.name.toLowerCase()}`,
  );
  return selectAdded(changed, id);
}

export function addStickerEntry(entry: StickerEntry, at = playhead()): boolean {
  const id = make_id("clip");
  const changed = applyEdit((p) => add_sticker(p, { at, id, set: entry.set, stickerId: entry.id, name: entry.name }), "Add sticker");
  return selectAdded(changed, id);
}

export function lookOnClip(entry: LookEntry, clipId: string): boolean {
  const changed = applyEdit((p) => {
    const clip = find_clip(p, clipId)?.clip;
    return set_grade(p, clipId, { ...(clip?.grade ?? {}), lut: { ...entry.lut } });
  }, "Look");
  if (changed) toast(`${isolate(entry.name)} look on the clip.`, { tone: "success" });
  return changed;
}

/** Gives the first selected clip the look. */
export function applyLook(entry: LookEntry): boolean {
  const clip = firstSelectedClip();
  if (!clip) {
    toast("Select a clip to give it a look.");
    return false;
  }
  return lookOnClip(entry, clip.id);
}

/** Places a template: openers at the start, the rest at the playhead; its first text or shape is selected. */
export function placeTemplate(template: Template): boolean {
  const at = templateTime(template, playhead());
  let ids: string[] = [];
  const changed = applyEdit((p) => {
    const done = apply_template(p, template, at);
    ids = done.ids;
    return done.project;
  }, `Template: ${template.name}`);
  if (!changed) return false;
  const project = currentProject();
  const first = ids.find((id) => {
    const clip = project && find_clip(project, id)?.clip;
    return clip?.text !== undefined || clip?.shape !== undefined;
  });
  useEditor.setState({ selection: first ? [first] : [] });
  toast(`${template.name} added. Select any part to change it.`, { action: { label: "Undo", run: undo } });
  return true;
}

/** Changes the project's frame size, keeping the preset id, as one step. */
export function conformFormat(preset: Pick<FormatPreset, "id" | "width" | "height">): boolean {
  return applyEdit((p) => {
    if (p.settings.width === preset.width && p.settings.height === preset.height && p.settings.presetId === preset.id) return p;
    return change_project_format(p, { width: preset.width, height: preset.height, presetId: preset.id });
  }, "Format");
}
