// Edit commands on the editor's selection and playhead: the clip clipboard, the clip edits of
// the Edit and Clip menus, sound presets and ducking music under speech. Each is one undoable
// edit with the label the history shows, or a toast saying why nothing happened.
import { create } from "zustand";
import {
  add_marker,
  add_shape,
  add_sticker,
  add_text,
  deep_copy,
  default_shape,
  delete_clips,
  detach_audio,
  duplicate_clips,
  find_clip,
  freeze_frame,
  make_id,
  new_audio_effect,
  paste_clips,
  set_reverse,
  set_speed,
  set_transition,
  snap_to_frame,
  split_clips,
  trim_at,
  update_clip,
  type Clip,
  type EffectParams,
  type FrameRate,
  type Keyframe,
  type Project,
  type ShapeKindId,
  type TextStyle,
  type Track,
  type TrackKind,
} from "@fennlow/engine";
import { toast } from "../kit/toast";
import { prefsStore } from "../prefs/prefs";
import { ranWithin } from "./actions/marks";
import { applyEdit, currentProject, useEditor } from "./store";

// --- Clipboard --------------------------------------------------------------------------------

export interface ClipboardEntry {
  clip: Clip;
  offset: number;
  main: boolean;
  kind: TrackKind;
}

export const useClipboard = create<{ clips: ClipboardEntry[] }>(() => ({ clips: [] }));

export const ATTRIBUTE_GROUPS = [
  { id: "motion", label: "Motion" },
  { id: "opacity", label: "Opacity" },
  { id: "colour", label: "Colour" },
  { id: "effects", label: "Effects" },
  { id: "audio", label: "Audio" },
  { id: "speed", label: "Speed" },
] as const;
export type AttributeGroup = (typeof ATTRIBUTE_GROUPS)[number]["id"];
export const DEFAULT_GROUPS: readonly AttributeGroup[] = ["motion", "opacity", "colour", "effects", "audio"];

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

function selectedClips(project: Project): { clip: Clip; main: boolean; kind: TrackKind }[] {
  const out: { clip: Clip; main: boolean; kind: TrackKind }[] = [];
  for (const id of useEditor.getState().selection) {
    const found = find_clip(project, id);
    if (found) out.push({ clip: found.clip, main: found.track.main, kind: found.track.kind });
  }
  return out;
}

/** The clipboard entries for clips, placed after the earliest of them. */
export function clipboardEntries(found: readonly { clip: Clip; main: boolean; kind: TrackKind }[]): ClipboardEntry[] {
  if (found.length === 0) return [];
  const first = Math.min(...found.map((f) => f.clip.start));
  return found.map((f) => ({ clip: deep_copy(f.clip), offset: f.clip.start - first, main: f.main, kind: f.kind }));
}

export function copyClips(): boolean {
  const project = currentProject();
  if (!project) return false;
  const entries = clipboardEntries(selectedClips(project));
  if (entries.length === 0) return false;
  useClipboard.setState({ clips: entries });
  toast(entries.length === 1 ? "Clip copied." : `${entries.length} clips copied.`);
  return true;
}

export function cutClips(): void {
  if (copyClips()) deleteSelection(false);
}

const LANES: Record<string, readonly string[]> = {
  motion: ["x", "y", "scale", "rotation"],
  opacity: ["opacity"],
  colour: ["brightness", "contrast", "saturation", "blur"],
  audio: ["volume"],
};

function copyLanes(target: Clip, source: Clip, lanes: readonly string[]): Clip["keyframes"] {
  const keyframes = { ...target.keyframes };
  for (const lane of lanes) {
    const from = source.keyframes[lane];
    if (from && from.length > 0) keyframes[lane] = deep_copy(from);
    else delete keyframes[lane];
  }
  return keyframes;
}

/** The fields a target clip takes from a source clip for the given attribute groups. */
export function attributePatch(source: Clip, target: Clip, groups: readonly AttributeGroup[]): Partial<Clip> {
  const patch: Partial<Clip> = {};
  let keyframes = target.keyframes;
  for (const g of groups) {
    switch (g) {
      case "motion":
        patch.transform = { ...deep_copy(source.transform), opacity: (patch.transform ?? target.transform).opacity };
        break;
      case "opacity":
        patch.transform = { ...(patch.transform ?? target.transform), opacity: source.transform.opacity };
        break;
      case "colour":
        patch.colourAdjust = deep_copy(source.colourAdjust);
        patch.grade = source.grade ? deep_copy(source.grade) : undefined;
        break;
      case "effects":
        patch.effects = (source.effects ?? []).map((e) => ({ ...deep_copy(e), id: make_id("fx") }));
        break;
      case "audio":
        patch.volume = source.volume;
        patch.pan = source.pan;
        patch.fadeIn = Math.min(source.fadeIn, target.duration / 2);
        patch.fadeOut = Math.min(source.fadeOut, target.duration / 2);
        patch.audioEffects = (source.audioEffects ?? []).map((e) => ({ ...deep_copy(e), id: make_id("afx") }));
        break;
    }
    if (LANES[g]) keyframes = copyLanes({ ...target, keyframes }, source, LANES[g]);
  }
  if (keyframes !== target.keyframes) patch.keyframes = keyframes;
  return patch;
}

const isMediaClip = (clip: Clip) => clip.assetId !== undefined;

/** Puts the clipboard's clips into a project at a time, as one edit; answers it and the new ids. */
export function pasteInto(project: Project, entries: readonly ClipboardEntry[], at: number): { project: Project; ids: string[] } {
  const given = [...entries].sort((a, b) => a.offset - b.offset).map((e) => ({ ...e, id: make_id("clip") }));
  const p = paste_clips(project, given, at);
  const there = new Set<string>();
  for (const track of p.tracks) for (const clip of track.clips) there.add(clip.id);
  return { project: p, ids: given.filter((e) => there.has(e.id)).map((e) => e.id) };
}

export function pasteClips(): void {
  const { clips } = useClipboard.getState();
  if (clips.length === 0) {
    toast("Copy a clip first.");
    return;
  }
  let ids: string[] = [];
  const changed = applyEdit(
    (p) => {
      const done = pasteInto(p, clips, useEditor.getState().playhead);
      ids = done.ids;
      return done.project;
    },
    clips.length === 1 ? "Paste clip" : "Paste clips",
  );
  if (changed) useEditor.setState({ selection: ids });
}

export function pasteAttributes(groups: readonly AttributeGroup[] = DEFAULT_GROUPS): void {
  const source = useClipboard.getState().clips[0]?.clip;
  if (!source) {
    toast("Copy a clip first, then select the clips to change.");
    return;
  }
  const project = currentProject();
  const targets = project ? selectedClips(project).filter((t) => t.clip.id !== source.id) : [];
  if (targets.length === 0) {
    toast("Select the clips to paste onto.");
    return;
  }
  // Values already equal make no undo step, but the paste was still done, and says so.
  let pasted = false;
  applyEdit((p) => {
    let next = p;
    for (const { clip } of targets) {
      const target = find_clip(next, clip.id)?.clip;
      if (!target) continue;
      next = update_clip(next, clip.id, attributePatch(source, target, groups));
      if (groups.includes("speed") && isMediaClip(source) && isMediaClip(target)) {
        next = set_speed(next, clip.id, source.speed, { keepPitch: source.keepPitch });
        next = set_reverse(next, clip.id, source.reverse);
      }
    }
    pasted = true;
    return next;
  }, "Paste attributes");
  if (!pasted) return;
  const all = DEFAULT_GROUPS.every((g) => groups.includes(g));
  const what = all ? "attributes" : groups.join(" and ");
  const onto = targets.length === 1 ? "the clip" : `${targets.length} clips`;
  toast(`Pasted ${what} onto ${onto}.`, { tone: "success" });
}

const inField = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);

/** Sends the document's copy, cut and paste to the clip clipboard, except where text is typed. */
export function installClipboardEvents(): () => void {
  const handle = (op: "copy" | "cut" | "paste", run: () => unknown) => (e: Event) => {
    if (inField(e.target) || inField(document.activeElement)) return;
    if (!useEditor.getState().project || ranWithin(op)) return;
    e.preventDefault();
    run();
  };
  const listeners = [
    ["copy", handle("copy", copyClips)],
    ["cut", handle("cut", cutClips)],
    ["paste", handle("paste", pasteClips)],
  ] as const;
  for (const [type, fn] of listeners) document.addEventListener(type, fn);
  return () => {
    for (const [type, fn] of listeners) document.removeEventListener(type, fn);
  };
}

// --- Edit commands ----------------------------------------------------------------------------

const selection = () => useEditor.getState().selection;
const playhead = () => useEditor.getState().playhead;

export function splitAtPlayhead(): void {
  const ids = selection();
  applyEdit((p) => split_clips(p, playhead(), ids.length > 0 ? ids : undefined), "Split");
}

export function bladeClip(clipId: string, time: number): void {
  applyEdit((p) => split_clips(p, time, [clipId]), "Blade");
}

export function deleteSelection(ripple: boolean): void {
  const ids = selection();
  if (ids.length === 0) return;
  if (applyEdit((p) => delete_clips(p, ids, { ripple }), ripple ? "Ripple delete" : "Delete")) {
    useEditor.setState({ selection: [] });
  }
}

export function duplicateSelection(): void {
  const ids = selection();
  if (ids.length > 0) applyEdit((p) => duplicate_clips(p, ids), "Duplicate");
}

export function addMarkerAtPlayhead(): void {
  applyEdit((p) => add_marker(p, playhead()), "Add marker");
}

export function trimToPlayhead(side: "start" | "end"): void {
  const id = selection()[0];
  applyEdit((p) => trim_at(p, playhead(), side, id), side === "start" ? "Trim start" : "Trim end");
}

/** Sets fields on every selected clip that still exists, as one edit. */
export function updateSelectedClips(fields: Partial<Clip> | ((clip: Clip) => Partial<Clip>), label: string, coalesceKey?: string): boolean {
  const ids = selection();
  return applyEdit(
    (p) => {
      let next = p;
      for (const id of ids) {
        const clip = find_clip(next, id)?.clip;
        if (clip) next = update_clip(next, id, typeof fields === "function" ? fields(clip) : fields);
      }
      return next;
    },
    label,
    coalesceKey,
  );
}

function eachSelectedMedia(p: Project, change: (p: Project, id: string) => Project): Project {
  let next = p;
  for (const id of selection()) {
    const clip = find_clip(next, id)?.clip;
    if (clip?.assetId) next = change(next, id);
  }
  return next;
}

export function setSelectionSpeed(speed: number, keepPitch?: boolean): void {
  applyEdit((p) => eachSelectedMedia(p, (q, id) => set_speed(q, id, speed, { keepPitch })), "Speed", "speed");
}

export function setSelectionReverse(reverse: boolean): void {
  applyEdit((p) => eachSelectedMedia(p, (q, id) => set_reverse(q, id, reverse)), reverse ? "Reverse" : "Play forwards");
}

export function freezeFrame(): void {
  const project = currentProject();
  const id = selection()[0];
  const t = playhead();
  const clip = project && id ? find_clip(project, id)?.clip : undefined;
  if (!clip || t < clip.start || t >= clip.start + clip.duration) {
    toast("Put the playhead over a clip to freeze a frame.");
    return;
  }
  applyEdit((p) => freeze_frame(p, clip.id, t), "Freeze frame");
}

/**
 * Whether the clip's sound can be detached: a clip of a video track whose media has sound that
 * is still its own. A clip of an audio track is sound already, a detached sound among them.
 */
export function canDetachAudio(project: Project, track: Track, clip: Clip): boolean {
  const asset = project.assets.find((a) => a.id === clip.assetId);
  return track.kind === "video" && asset?.hasAudio === true && !clip.audioDetached;
}

/** Detaches the sound of the selected clips that have sound to detach; with none, says why not. */
export function detachSelectionAudio(): void {
  applyEdit((p) => {
    const found = selection().flatMap((id) => find_clip(p, id) ?? []);
    const able = found.filter((f) => canDetachAudio(p, f.track, f.clip));
    // The engine refuses the first selected clip with the reason.
    if (able.length === 0) return found.length > 0 ? detach_audio(p, found[0].clip.id) : p;
    return able.reduce((q, f) => detach_audio(q, f.clip.id), p);
  }, "Detach audio");
}

/** Whether a transition may go into the clip: a main-track clip that is not the first. */
export function takesTransition(project: Project, clipId: string): boolean {
  const found = find_clip(project, clipId);
  if (!found || !found.track.main) return false;
  const first = [...found.track.clips].sort((a, b) => a.start - b.start)[0];
  return first !== undefined && first.id !== clipId;
}

export function setSelectionTransition(kind: string | null, params?: EffectParams): void {
  if (selection().length === 0) {
    toast("Select a clip on the main track first.");
    return;
  }
  if (kind === null) {
    updateSelectedClips(() => ({ transitionIn: undefined }), "Remove transition");
    return;
  }
  // Only a clip with one before it on the main track has a cut to cross; with none selected
  // the user learns where a transition goes instead of seeing nothing happen.
  const project = currentProject();
  const ids = project ? selection().filter((id) => takesTransition(project, id)) : [];
  if (ids.length === 0) {
    toast("Drop a transition on a cut in the main track.");
    return;
  }
  const duration = prefsStore.getState().transitionSeconds;
  const transition = { kind, duration, ...(params ? { params } : {}) };
  applyEdit((p) => ids.reduce((q, id) => set_transition(q, id, transition), p), "Add transition");
}

export function addSticker(set: string, stickerId: string, name: string, time = playhead()): void {
  const id = make_id("clip");
  if (applyEdit((p) => add_sticker(p, { at: time, id, set, stickerId, name }), `Add ${name.toLowerCase()}`)) {
    useEditor.setState({ selection: [id] });
  }
}

export function addShape(kind: ShapeKindId, name: string, time = playhead()): void {
  const id = make_id("clip");
  const changed = applyEdit(
    (p) => update_clip(add_shape(p, { at: time, id, shape: default_shape(kind) }), id, { name }),
    `Add ${name.toLowerCase()}`,
  );
  if (changed) useEditor.setState({ selection: [id] });
}

export function addText(text: string, style: Partial<TextStyle> = {}): void {
  const id = make_id("clip");
  const duration = prefsStore.getState().textSeconds;
  if (applyEdit((p) => add_text(p, { at: playhead(), duration, id, text, style }), "Add text")) {
    useEditor.setState({ selection: [id] });
  }
}

// --- Sound presets and ducking ----------------------------------------------------------------

export const SOUND_ROLES = [
  { id: "dialogue", label: "Dialogue" },
  { id: "music", label: "Music" },
  { id: "sfx", label: "Effects" },
  { id: "ambience", label: "Ambience" },
] as const;
export type SoundRole = (typeof SOUND_ROLES)[number]["id"];

export interface SoundPreset {
  id: string;
  role: SoundRole;
  name: string;
  hint: string;
  chain: { kind: string; params?: EffectParams }[];
}

export const SOUND_PRESETS: readonly SoundPreset[] = [
  {
    id: "dialogue-clear",
    role: "dialogue",
    name: "Clear voice",
    hint: "Cuts rumble, evens the level and brings it to -16 LUFS",
    chain: [
      { kind: "high-pass", params: { freq: 90 } },
      { kind: "compressor", params: { threshold: -20, ratio: 3, makeup: 3 } },
      { kind: "normalise", params: { target: -16 } },
    ],
  },
  {
    id: "dialogue-noisy",
    role: "dialogue",
    name: "Noisy room",
    hint: "Takes out steady noise and harsh S sounds",
    chain: [
      { kind: "high-pass", params: { freq: 100 } },
      { kind: "noise-reduction", params: { amount: 18, floor: -48 } },
      { kind: "de-esser", params: { intensity: 0.5 } },
      { kind: "compressor", params: { threshold: -22, ratio: 3.5, makeup: 4 } },
      { kind: "normalise", params: { target: -16 } },
    ],
  },
  {
    id: "dialogue-podcast",
    role: "dialogue",
    name: "Podcast",
    hint: "Close, warm and steady, with a limiter",
    chain: [
      { kind: "high-pass", params: { freq: 80 } },
      { kind: "eq-3", params: { low: 2, mid: -1, high: 2.5 } },
      { kind: "compressor", params: { threshold: -24, ratio: 4, makeup: 5 } },
      { kind: "limiter", params: { ceiling: -1 } },
      { kind: "normalise", params: { target: -16 } },
    ],
  },
  {
    id: "dialogue-phone",
    role: "dialogue",
    name: "On the phone",
    hint: "A narrow, telephone-like voice",
    chain: [
      { kind: "high-pass", params: { freq: 400 } },
      { kind: "low-pass", params: { freq: 3400 } },
      { kind: "compressor", params: { threshold: -18, ratio: 6, makeup: 6 } },
    ],
  },
  {
    id: "music-bed",
    role: "music",
    name: "Background bed",
    hint: "Quieter, a little softer in the voice range",
    chain: [
      { kind: "eq-3", params: { mid: -4, midFreq: 1500 } },
      { kind: "normalise", params: { target: -24 } },
    ],
  },
  {
    id: "music-feature",
    role: "music",
    name: "Featured",
    hint: "Full and loud, for montages with no speech",
    chain: [
      { kind: "compressor", params: { threshold: -14, ratio: 2, makeup: 2 } },
      { kind: "limiter", params: { ceiling: -1 } },
      { kind: "normalise", params: { target: -14 } },
    ],
  },
  {
    id: "sfx-punch",
    role: "sfx",
    name: "Punchy",
    hint: "Tighter and more present",
    chain: [
      { kind: "compressor", params: { threshold: -16, ratio: 4, attack: 2, makeup: 4 } },
      { kind: "limiter", params: { ceiling: -1 } },
    ],
  },
  {
    id: "sfx-distant",
    role: "sfx",
    name: "Far away",
    hint: "Duller and roomier",
    chain: [{ kind: "low-pass", params: { freq: 3000 } }, { kind: "reverb" }, { kind: "gain", params: { db: -6 } }],
  },
  {
    id: "ambience-room",
    role: "ambience",
    name: "Room tone",
    hint: "Low and even under everything",
    chain: [
      { kind: "low-pass", params: { freq: 9000 } },
      { kind: "normalise", params: { target: -30 } },
    ],
  },
  {
    id: "ambience-wide",
    role: "ambience",
    name: "Wide outdoors",
    hint: "Spread across left and right",
    chain: [{ kind: "stereo-widen" }, { kind: "normalise", params: { target: -28 } }],
  },
];

/** Replaces each clip's sound effects with the preset's chain. */
export function applySoundPreset(project: Project, clipIds: readonly string[], preset: SoundPreset): Project {
  let p = project;
  for (const id of clipIds) {
    if (!find_clip(p, id)) continue;
    p = update_clip(p, id, { audioEffects: preset.chain.map((e) => new_audio_effect(e.kind, e.params ?? {})) });
  }
  return p;
}

/** The stretches of time where the tracks' clips have sound, close ones merged. */
export function speechRegions(project: Project, trackIds: readonly string[]): [number, number][] {
  const spans: [number, number][] = [];
  for (const track of project.tracks) {
    if (!trackIds.includes(track.id) || track.muted) continue;
    for (const clip of track.clips) {
      const asset = project.assets.find((a) => a.id === clip.assetId);
      if (!asset?.hasAudio || clip.audioDetached || !(clip.volume > 0)) continue;
      spans.push([clip.start, clip.start + clip.duration]);
    }
  }
  spans.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const [s, e] of spans) {
    const last = merged[merged.length - 1];
    if (last && s <= last[1] + 0.25) last[1] = Math.max(last[1], e);
    else merged.push([s, e]);
  }
  return merged;
}

/** Volume keyframes that dip a clip under the given stretches, with ramps either side. */
export function duckingKeyframes(
  clip: Pick<Clip, "start" | "duration" | "volume">,
  intervals: readonly [number, number][],
  dip = -12,
  ramp = 0.35,
  rate: FrameRate = { num: 30, den: 1 },
): Keyframe[] {
  const base = clip.volume;
  const low = base * 10 ** (dip / 20);
  const points: Keyframe[] = [];
  const add = (time: number, v: number) => {
    const t = snap_to_frame(Math.min(Math.max(0, time), clip.duration), rate);
    const last = points[points.length - 1];
    if (last && Math.abs(t - last.t) <= 0.000001) last.v = Math.min(last.v, v);
    else if (!last || t > last.t) points.push({ t, v, ease: "easeInOut" });
  };
  for (const [s, e] of intervals) {
    const ls = s - clip.start;
    const le = e - clip.start;
    if (le <= 0 || ls >= clip.duration) continue;
    add(ls - ramp, base);
    add(ls, low);
    add(le, low);
    add(le + ramp, base);
  }
  return points;
}

/** Dips the music clips wherever the speech tracks have sound. */
export function duckMusic(project: Project, musicIds: readonly string[], speechTracks: readonly string[], dip = -12): Project {
  const regions = speechRegions(project, speechTracks);
  let p = project;
  for (const id of musicIds) {
    const clip = find_clip(p, id)?.clip;
    if (!clip) continue;
    const points = duckingKeyframes(clip, regions, dip, 0.35, p.settings.fps);
    if (points.length > 0) p = update_clip(p, id, { keyframes: { ...clip.keyframes, volume: points } });
  }
  return p;
}

export function duckMusicUnderSpeech(dip = -12, done = "Music now dips under speech."): void {
  const project = currentProject();
  if (!project) return;
  const music = project.tracks.filter((t) => t.kind === "audio").flatMap((t) => t.clips.map((c) => c.id));
  if (music.length === 0) {
    toast("Add music on an audio track first.");
    return;
  }
  const speech = project.tracks.filter((t) => t.kind === "video").map((t) => t.id);
  if (applyEdit((p) => duckMusic(p, music, speech, dip), "Duck music")) toast(done, { tone: "success" });
  else toast("No speech overlaps the music, so nothing changed.");
}
