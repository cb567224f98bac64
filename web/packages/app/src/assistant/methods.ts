// What an assistant can do in the editor: 27 methods run against the open project through the
// same edits the user's own actions make, each edit one undo step under its label. The native
// side has already checked the method name and the paths of "media.import" and "export.start";
// every call's arguments are read by its tool's schema before the method runs.
import { LONGEST, readArguments, TOOLS } from "@fennlow/mcp/tools";
import { exportFailure, laidSettings, outputNamed, SettingsRefusal } from "./export_settings";
import {
  add_caption_track,
  add_effect,
  add_shape,
  add_sound_effect,
  add_sticker,
  add_text,
  append_clip,
  audio_effects,
  connect_clip,
  cut_text,
  cut_to_beat,
  delete_clips,
  export_container,
  export_preset,
  export_presets,
  frame_size_problem,
  is_gap,
  is_timed_media,
  export_settings_for,
  find_clip,
  format_presets,
  gl_transitions,
  has_sound,
  insert_clip,
  is_visible_clip,
  looks,
  move_clips,
  overwrite_clip,
  project_duration,
  read_srt,
  set_grade,
  set_reverse,
  set_speed,
  set_transition,
  shape_kinds,
  snap_to_frame,
  split_clips,
  sticker_sets,
  transitions,
  trim_end,
  trim_start,
  update_asset,
  TIME_EPSILON,
  update_clip,
  video_effects,
  type Beats,
  type Caption,
  type Clip,
  type ExportSettings,
  type ParamSpec,
  type Project,
  type ShapeKindId,
  type TextStyle,
} from "@fennlow/engine";

export type Json = unknown;
export type Params = Record<string, unknown>;
/** A done call may carry a note: what was done instead of what was asked. */
export type Answer = { ok: true; result: Json; note?: string } | { ok: false; error: string };

/** A refusal whose text the assistant reads. */
export class ControlError extends Error {}

// ------------------------------------------------------------------------------------------
// Argument readers.

const blank = (v: unknown) => v === null || v === undefined || v === "";

export function required(value: unknown, what: string): unknown {
  if (blank(value)) throw new ControlError("Say " + what + ".");
  return value;
}

export function text(value: unknown, what: string): string {
  if (typeof value === "string" && value !== "") return value;
  throw new ControlError("Say " + what + ".");
}

// A number written out in decimals: "0x1" or "0b1" is no volume an assistant meant.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

export function number(value: unknown, what: string): number {
  const n = typeof value === "number" ? value : typeof value === "string" && DECIMAL.test(value.trim()) ? Number(value) : NaN;
  if (!Number.isFinite(n)) throw new ControlError(what + " must be a number.");
  return n;
}

/** Clip ids: a list of texts, never one text taken for a list. */
export function clipIdList(value: unknown): string[] {
  required(value, "which clips (clipIds)");
  if (Array.isArray(value) && value.length > 0 && value.every((v) => typeof v === "string" && v !== "")) return value;
  throw new ControlError("clipIds must be a list of clip ids.");
}

const optionalNumber = (value: unknown, what: string): number | undefined =>
  value === undefined || value === null ? undefined : number(value, what);

const r3 = (n: number) => Math.round(n * 1000) / 1000;

// An id as a refusal quotes it: an assistant's id can be of any length.
const quoted = (id: string) => (id.length > 60 ? id.slice(0, 60) + "…" : id);

/** The clip with that id; one that is not in the project is refused by its id. */
function clipIn(p: Project, id: string) {
  const found = find_clip(p, id);
  if (!found) throw new ControlError("There is no clip " + quoted(id) + " in the project. project.summary lists the clips.");
  return found;
}

/**
 * An effect's settings, each read as its catalogue entry types it: a number within its range
 * (a text holding one is read as that number), true or false, a #rrggbb colour, or one of
 * the choices. A setting the effect does not have is refused by name.
 */
function effectParams(
  { kind: effect, params: specs }: { kind: string; params: readonly ParamSpec[] },
  given: unknown,
): Record<string, number | boolean | string> {
  const out: Record<string, number | boolean | string> = {};
  // The tool's schema has already made them an object, when given.
  for (const [key, value] of Object.entries((given ?? {}) as Params)) {
    const spec = specs.find((x) => x.key === key);
    const keys = specs.map((x) => x.key);
    if (!spec && keys.length === 0) throw new ControlError(effect + " has no settings.");
    if (!spec) throw new ControlError(effect + " has no setting " + quoted(key) + ". Its settings are " + listed(keys, " and ") + ".");
    const what = "params." + key;
    switch (spec.type) {
      case "number": {
        const n = number(value, what);
        const { min, max } = spec;
        if ((min !== undefined && n < min) || (max !== undefined && n > max))
          throw new ControlError(
            what + " goes from " + (min ?? "any") + " to " + (max ?? "any") + (spec.unit ? " " + spec.unit : "") + ".",
          );
        out[key] = n;
        break;
      }
      case "boolean":
        if (typeof value !== "boolean") throw new ControlError(what + " must be true or false.");
        out[key] = value;
        break;
      case "colour":
        if (typeof value !== "string" || !/^#[0-9a-fA-F]{6}$/.test(value))
          throw new ControlError(what + " must be a colour written #rrggbb, such as #ffcc00.");
        out[key] = value;
        break;
      case "choice": {
        const choices = spec.choices.map((c) => c.value);
        if (typeof value !== "string" || !choices.includes(value)) throw new ControlError(what + " is " + listed(choices, " or ") + ".");
        out[key] = value;
        break;
      }
    }
  }
  return out;
}

/** "a, b or c". */
function listed(items: readonly string[], last: " and " | " or "): string {
  return items.length < 2 ? items.join("") : items.slice(0, -1).join(", ") + last + items[items.length - 1];
}

// ------------------------------------------------------------------------------------------
// What the methods need of the page; the bridge gives the real one, tests a stand-in.

export interface EditorPort {
  screen(): string;
  workspace(): string;
  project(): Project | null;
  path(): string | null;
  /** Records the edit as one undo step. */
  apply(next: Project, label: string): void;
  recentProjects(): Promise<{ name: string; path: string; modified: string }[]>;
  // These show their own failures to the user and answer the sentence shown, or null when done.
  createProject(request: { name: string; width: number; height: number; presetId?: string }): Promise<string | null>;
  /** The ids of a sticker set's stickers. */
  stickerIds(set: string): Promise<string[]>;
  openProjectFile(path: string): Promise<string | null>;
  saveProject(): Promise<string | null>;
  importMedia(paths: string[]): Promise<{ ids: string[]; failure: string | null }>;
  detectBeats(assetId: string): Promise<Beats & { loudness?: number }>;
  exportPreset(): string;
  /** Ends in any phase when the signal fires, rejecting with the cancel. */
  runExport(
    project: Project,
    settings: ExportSettings,
    output: string,
    jobId: string,
    onDrawn: (fraction: number) => void,
    signal: AbortSignal,
  ): Promise<string>;
  onExportProgress(handler: (jobId: string, fraction: number) => void): () => void;
  cancelJob(id: string): Promise<boolean>;
  now(): number;
}

export interface AiExport {
  state: "running" | "done" | "failed" | "cancelled";
  fraction: number;
  output: string;
  error?: string;
}

// ------------------------------------------------------------------------------------------
// Views of the project.

function clipKind(clip: Clip): string {
  if (clip.text) return "text";
  if (clip.shape) return "shape";
  if (clip.sticker) return "sticker";
  if (clip.colour !== undefined) return "colour";
  if (clip.adjustment) return "adjustment";
  return "media";
}

const KIND_WORDS: Record<string, string> = {
  text: "a title",
  shape: "a shape",
  sticker: "a sticker",
  colour: "a colour clip",
  adjustment: "an adjustment clip",
  media: "a gap",
};

function clipView(clip: Clip, track: Project["tracks"][number]) {
  return {
    id: clip.id,
    name: clip.name,
    track: track.id,
    trackKind: track.kind,
    mainTrack: track.main,
    start: r3(clip.start),
    duration: r3(clip.duration),
    end: r3(clip.start + clip.duration),
    assetId: clip.assetId ?? null,
    kind: clipKind(clip),
    ...(clip.text ? { text: clip.text.text } : {}),
    speed: clip.speed,
    effects: (clip.effects ?? []).map((e) => e.kind),
    transitionIn: clip.transitionIn ? { kind: clip.transitionIn.kind, duration: clip.transitionIn.duration } : null,
  };
}

function tracksView(p: Project) {
  return p.tracks.map((t) => ({
    id: t.id,
    kind: t.kind,
    name: t.name,
    main: t.main,
    muted: t.muted,
    clips: t.clips.map((c) => clipView(c, t)),
  }));
}

function mediaView(p: Project) {
  return p.assets.map((a) => ({
    id: a.id,
    name: a.name,
    kind: a.kind,
    duration: a.duration,
    width: a.width ?? null,
    height: a.height ?? null,
    beatsFound: a.beats !== undefined,
  }));
}

export function summary(p: Project, path: string | null) {
  const fps = p.settings.fps;
  return {
    id: p.id,
    name: p.name,
    format: { width: p.settings.width, height: p.settings.height, fps: r3(fps.num / fps.den) },
    duration: r3(project_duration(p)),
    path,
    tracks: tracksView(p),
    media: mediaView(p),
    captions: p.captions.map((c) => ({ id: c.id, name: c.name, language: c.language, lines: c.captions.length })),
  };
}

function newClips(before: Project, after: Project) {
  const old = new Set(before.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  return after.tracks.flatMap((t) => t.clips.filter((c) => !old.has(c.id)).map((c) => clipView(c, t)));
}

// ------------------------------------------------------------------------------------------
// Catalogues.

const CATALOGUE_KINDS = "effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets";

// An effect's setting: what `effectParams` takes for it, the choices included.
const paramView = (p: ParamSpec) => ({
  id: p.key,
  name: p.name,
  type: p.type,
  default: p.default,
  min: "min" in p ? p.min : undefined,
  max: "max" in p ? p.max : undefined,
  ...(p.type === "choice" ? { choices: p.choices.map((c) => c.value) } : {}),
});

function catalogue(kind: string): Json {
  switch (kind) {
    case "effects":
      return video_effects.map((e) => ({
        id: e.kind,
        name: e.name,
        category: e.category,
        params: e.params.map(paramView),
      }));
    case "transitions":
      return [...transitions, ...gl_transitions].map((t) => ({ id: t.id, name: t.name, category: t.category }));
    case "looks":
      return looks.map((l) => ({ id: l.id, name: l.name }));
    case "audioEffects":
      return audio_effects.map((e) => ({
        id: e.kind,
        name: e.name,
        category: e.category,
        params: e.params.map(paramView),
      }));
    case "presets":
      return export_presets.map((p) => ({ id: p.id, name: p.name, width: p.width, height: p.height, container: p.container }));
    case "formats":
      return format_presets.map((f) => ({ id: f.id, name: f.name, width: f.width, height: f.height }));
    case "shapes":
      return shape_kinds.map((s) => ({ id: s.kind, name: s.name }));
    case "stickerSets":
      return sticker_sets.map((s) => ({ id: s.set, name: s.name }));
    default:
      throw new ControlError("Ask for " + CATALOGUE_KINDS + ".");
  }
}

// ------------------------------------------------------------------------------------------
// The methods.

export const NO_PROJECT = "No project is open. Open or create one first (project.open or project.new).";
export const UNCHANGED = "Nothing changed: the project already was that way.";
const secondsText = (t: number) => String(r3(t)) + " s";

/** An action that failed answers what the user was shown, rather than the project left open. */
async function succeeded(action: Promise<string | null>): Promise<void> {
  const failure = await action;
  if (typeof failure === "string") throw new ControlError(failure);
}

/** Tells the caller what was done instead of what it asked. */
export type Note = (text: string) => void;

export function createMethods(port: EditorPort) {
  const exports = new Map<string, AiExport>();
  // The running exports' cancels and ends, by job id.
  const runs = new Map<string, { stop: AbortController; ended: Promise<unknown> }>();

  const open = (): Project => {
    const p = port.project();
    if (!p || port.screen() !== "editor") throw new ControlError(NO_PROJECT);
    return p;
  };
  /**
   * One undo step; a refused edit changes nothing and its error is the answer. An edit that
   * leaves the project as it was says so in a note, unless the caller says why itself.
   */
  const edit = (label: string, change: (p: Project) => Project, note?: Note): { before: Project; after: Project } => {
    const before = open();
    const after = change(before);
    if (after !== before) port.apply(after, label);
    else note?.(UNCHANGED);
    return { before, after: port.project() ?? after };
  };
  const tracksAfter = (label: string, change: (p: Project) => Project, note?: Note) => tracksView(edit(label, change, note).after);
  const summaryNow = () => summary(open(), port.path());
  const openSummary = () => {
    const p = port.project();
    if (!p || port.screen() !== "editor") throw new ControlError(NO_PROJECT);
    return summary(p, port.path());
  };

  const methods: Record<string, (params: Params, note: Note) => Json | Promise<Json>> = {
    "app.status": () => {
      const p = port.project();
      return {
        screen: port.screen(),
        workspace: port.workspace(),
        project: p && port.screen() === "editor" ? { name: p.name, duration: r3(project_duration(p)) } : null,
      };
    },
    "catalogue.list": (a) => catalogue(text(a.kind, "which catalogue: " + CATALOGUE_KINDS)),
    "project.list": async () => (await port.recentProjects()).map((r) => ({ name: r.name, path: r.path, modified: r.modified })),
    "project.new": async (a) => {
      const format = format_presets.find((f) => f.id === a.format);
      if (!format && !blank(a.format))
        throw new ControlError("There is no project format called " + String(a.format) + ". Ask catalogue.list for formats.");
      const width = format ? format.width : a.width === undefined ? 1920 : number(a.width, "width");
      const height = format ? format.height : a.height === undefined ? 1080 : number(a.height, "height");
      // The sizes the sequence settings accept: anything else makes a project that never opens again.
      const problem = frame_size_problem(width, height);
      if (problem !== null) throw new ControlError(problem);
      const trimmed = typeof a.name === "string" ? cut_text(a.name.trim(), 120) : "";
      const name = trimmed === "" ? "Untitled" : trimmed;
      const presetId = blank(a.preset) ? undefined : String(a.preset);
      if (presetId !== undefined && !export_preset(presetId))
        throw new ControlError("There is no export preset called " + quoted(presetId) + ". Ask catalogue.list for presets.");
      await succeeded(port.createProject({ name, width, height, presetId }));
      return openSummary();
    },
    "project.open": async (a) => {
      await succeeded(port.openProjectFile(text(a.path, "the project file path")));
      return openSummary();
    },
    "project.save": async () => {
      open();
      await succeeded(port.saveProject());
      return { path: port.path() };
    },
    "project.summary": () => summaryNow(),
    "media.import": async (a) => {
      open();
      const paths = Array.isArray(a.paths) ? a.paths.filter((x): x is string => typeof x === "string") : [];
      const { ids, failure } = await port.importMedia(paths);
      // Some files in: the answer lists them; none in: the sentence the user was shown.
      if (ids.length === 0 && failure !== null) throw new ControlError(failure);
      const p = port.project();
      return ids
        .map((id) => p?.assets.find((x) => x.id === id))
        .filter((x) => x !== undefined)
        .map((x) => ({ id: x.id, name: x.name, kind: x.kind, duration: x.duration }));
    },
    "media.list": () => summaryNow().media,
    "timeline.add": (a) => {
      const assetId = text(a.assetId, "which media (assetId)");
      const mode = a.mode ?? "append";
      // An argument of another mode would be left unread: the clip would not go where it was asked.
      for (const [key, modes] of [
        ["at", "insert, overwrite or connect"],
        ["trackId", "overwrite"],
        ["kind", "connect"],
      ] as const) {
        if (a[key] !== undefined && !modes.includes(String(mode)))
          throw new ControlError(key + " is for mode " + modes + ", not " + mode + ".");
      }
      if (!open().assets.some((x) => x.id === assetId))
        throw new ControlError("There is no media " + quoted(assetId) + " in the project. media.list lists the media.");
      if (typeof a.trackId === "string" && !open().tracks.some((t) => t.id === a.trackId))
        throw new ControlError("There is no track " + quoted(a.trackId) + " in the project. project.summary lists the tracks.");
      const range = { in: optionalNumber(a.in, "in"), out: optionalNumber(a.out, "out") };
      const source = Object.fromEntries(Object.entries(range).filter(([, v]) => v !== undefined));
      const { before, after } = edit("Add to the timeline", (p) => {
        switch (mode) {
          case "append":
            return append_clip(p, assetId, source);
          case "insert":
            return insert_clip(p, { assetId, at: number(a.at, "at"), ...source });
          case "overwrite":
            return overwrite_clip(p, { assetId, at: number(a.at, "at"), trackId: text(a.trackId, "which track (trackId)"), ...source });
          case "connect":
            return connect_clip(p, {
              assetId,
              at: number(a.at, "at"),
              kind: a.kind === "audio" || a.kind === "video" ? a.kind : undefined,
              ...source,
            });
          default:
            throw new ControlError("mode is append, insert, overwrite or connect.");
        }
      });
      return newClips(before, after);
    },
    "timeline.split": (a, note) => {
      const at = number(a.at, "at");
      const ids = a.clipIds === undefined || a.clipIds === null ? undefined : clipIdList(a.clipIds);
      for (const id of ids ?? []) clipIn(open(), id);
      return tracksAfter("Split", (p) => split_clips(p, at, ids), note);
    },
    "timeline.trim": (a, note) => {
      const clipId = text(a.clipId, "which clip (clipId)");
      const start = optionalNumber(a.start, "start");
      const end = optionalNumber(a.end, "end");
      const ripple = a.ripple !== false;
      if (start !== undefined && end !== undefined && start >= end) throw new ControlError("start must come before end.");
      const p = open();
      const found = clipIn(p, clipId);
      // Both edges are times on the timeline as it is now: the end is trimmed first, so that it
      // is not measured on a clip whose start has already moved.
      const rate = p.settings.fps;
      const from = found.clip.start;
      const to = found.clip.start + found.clip.duration;
      const s = start === undefined ? undefined : snap_to_frame(start, rate);
      const e = end === undefined ? undefined : snap_to_frame(end, rate);
      if (s !== undefined && s >= to - TIME_EPSILON)
        throw new ControlError("The clip ends at " + secondsText(to) + ", so start must come before that.");
      if (e !== undefined && e <= from + TIME_EPSILON)
        throw new ControlError("The clip starts at " + secondsText(from) + ", so end must come after that.");
      if (s !== undefined && e !== undefined && s >= e - TIME_EPSILON) throw new ControlError("start must come before end.");
      // The trims stop at the media's ends and at neighbours; where they stopped short, say so.
      const short: { refused: string; noted: string }[] = [];
      const length = (q: Project) => find_clip(q, clipId)?.clip.duration ?? 0;
      const { before, after } = edit(
        "Trim",
        (q) => {
          let next = q;
          if (e !== undefined) {
            next = trim_end(next, clipId, e, { ripple });
            const reached = from + length(next);
            if (Math.abs(reached - e) > TIME_EPSILON)
              short.push({
                refused: "The clip cannot end later than " + secondsText(reached) + ".",
                noted: "The clip cannot end later than " + secondsText(reached) + ", so it ends there.",
              });
          }
          if (s !== undefined) {
            const was = length(next);
            next = trim_start(next, clipId, s, { ripple });
            const reached = from + was - length(next);
            if (Math.abs(reached - s) > TIME_EPSILON)
              short.push({
                refused: "The clip cannot start earlier than " + secondsText(reached) + ".",
                noted: "The clip cannot start earlier than " + secondsText(reached) + ", so it starts there.",
              });
          }
          if (next === q && short.length > 0) throw new ControlError(short.map((x) => x.refused).join(" "));
          return next;
        },
        note,
      );
      if (after !== before) for (const x of short) note(x.noted);
      return tracksView(after);
    },
    "timeline.move": (a, note) => {
      const clipIds = clipIdList(a.clipIds);
      const delta = number(a.delta, "delta (seconds)");
      const p = open();
      for (const id of clipIds) clipIn(p, id);
      if (typeof a.trackId === "string" && !p.tracks.some((t) => t.id === a.trackId))
        throw new ControlError("There is no track " + quoted(a.trackId) + " in the project. project.summary lists the tracks.");
      const starts = clipIds.map((id) => find_clip(p, id)?.clip.start).filter((t): t is number => t !== undefined);
      const earliest = starts.length === 0 ? 0 : Math.min(...starts);
      // No clip starts before 0: a move further back stops there.
      const clamped = delta < -earliest - TIME_EPSILON;
      const { before, after } = edit(
        "Move",
        (q) => {
          const next = move_clips(q, clipIds, { deltaTime: delta, toTrackId: typeof a.trackId === "string" ? a.trackId : undefined });
          if (next === q && clamped)
            throw new ControlError("Clips cannot start before 0 s, and the first of these starts at " + secondsText(earliest) + ".");
          return next;
        },
        note,
      );
      if (clamped && after !== before) note("Clips cannot start before 0 s, so they moved by " + secondsText(-earliest) + ".");
      return tracksView(after);
    },
    "timeline.delete": (a, note) => {
      const clipIds = clipIdList(a.clipIds);
      for (const id of clipIds) clipIn(open(), id);
      return tracksAfter("Delete", (p) => delete_clips(p, clipIds, { ripple: a.ripple !== false }), note);
    },
    "clip.update": (a, note) => {
      const clipId = text(a.clipId, "which clip (clipId)");
      const speed = optionalNumber(a.speed, "speed");
      const patch: Partial<Clip> = {};
      for (const key of ["volume", "fadeIn", "fadeOut"] as const) {
        const v = optionalNumber(a[key], key);
        if (v !== undefined) patch[key] = v;
      }
      if (a.name !== undefined) {
        const name = (a.name as string).trim();
        if (name === "") throw new ControlError("name cannot be empty: say the clip's name.");
        patch.name = cut_text(name, 120);
        if (patch.name !== name) note("name is at most 120 characters, so it was cut to " + patch.name.length + ".");
      }
      const p = open();
      const clip = clipIn(p, clipId).clip;
      // What a clip does not have is refused rather than stored where nothing plays it.
      if (a.reverse !== undefined && !is_timed_media(p, clip)) throw new ControlError("Only video and sound clips play backwards.");
      if (patch.volume !== undefined && !has_sound(p, clip)) throw new ControlError("This clip has no sound, so it has no volume.");
      return tracksAfter(
        "Change clip",
        (p) => {
          let next = p;
          // keepPitch alone keeps the speed and changes how the sound follows it.
          if (speed !== undefined || a.keepPitch !== undefined)
            next = set_speed(next, clipId, speed ?? clip.speed, { keepPitch: a.keepPitch !== false });
          if (a.reverse !== undefined) next = set_reverse(next, clipId, a.reverse === true);
          if (Object.keys(patch).length > 0) next = update_clip(next, clipId, patch);
          // Fades stop at the clip's length (both together): a fade that did not fit is refused.
          const laid = find_clip(next, clipId)!.clip;
          for (const key of ["fadeIn", "fadeOut"] as const) {
            if (patch[key] !== undefined && Math.abs(laid[key] - patch[key]) > TIME_EPSILON)
              throw new ControlError("fadeIn and fadeOut together can be at most " + secondsText(laid.duration) + ", the clip's length.");
          }
          return next;
        },
        note,
      );
    },
    "clip.effect": (a, note) => {
      const clipId = text(a.clipId, "which clip (clipId)");
      const kind = text(a.kind, "which effect (kind)");
      const effect = video_effects.find((e) => e.kind === kind);
      if (!effect) throw new ControlError("There is no effect called " + quoted(kind) + ". Ask catalogue.list for effects.");
      const params = effectParams(effect, a.params);
      clipIn(open(), clipId);
      return tracksAfter("Add effect", (p) => add_effect(p, clipId, kind, { params }), note);
    },
    "clip.audioEffect": (a, note) => {
      const clipId = text(a.clipId, "which clip (clipId)");
      const kind = text(a.kind, "which sound effect (kind)");
      const effect = audio_effects.find((e) => e.kind === kind);
      if (!effect) throw new ControlError("There is no sound effect called " + quoted(kind) + ". Ask catalogue.list for audioEffects.");
      const params = effectParams(effect, a.params);
      clipIn(open(), clipId);
      return tracksAfter("Add sound effect", (p) => add_sound_effect(p, clipId, kind, { params }), note);
    },
    "clip.look": (a, note) => {
      const look = text(a.look, "which look");
      const given = optionalNumber(a.strength, "strength");
      const strength = Math.min(1, Math.max(0, given ?? 0.8));
      if (given !== undefined && given !== strength) note("strength goes from 0 to 1, so " + strength + " was used.");
      if (!looks.some((l) => l.id === look)) throw new ControlError("There is no look called " + look + ". Ask catalogue.list for looks.");
      const clipId = text(a.clipId, "which clip (clipId)");
      const p = open();
      // As an effect: a look colours a picture, and a sound clip has none.
      if (!is_visible_clip(p, clipIn(p, clipId).clip)) throw new ControlError("Looks go on clips you can see.");
      return tracksAfter("Look", (q) => set_grade(q, clipId, { lut: { kind: "look", id: look, strength } }), note);
    },
    "clip.transition": (a, note) => {
      const kind = text(a.kind, "which transition (kind)");
      const clipId = text(a.clipId, "which clip (clipId)");
      const duration = optionalNumber(a.duration, "duration") ?? 0.5;
      if (![...transitions, ...gl_transitions].some((t) => t.id === kind))
        throw new ControlError("There is no transition called " + quoted(kind) + ". Ask catalogue.list for transitions.");
      clipIn(open(), clipId);
      return tracksAfter(
        "Transition",
        (p) => {
          const next = set_transition(p, clipId, { kind, duration });
          // The main track keeps a transition within half of the shorter clip beside it.
          const laid = find_clip(next, clipId)!.clip.transitionIn!.duration;
          if (Math.abs(laid - snap_to_frame(duration, p.settings.fps)) > TIME_EPSILON)
            throw new ControlError("The transition can be at most " + secondsText(laid) + " here: half of the shorter clip beside it.");
          return next;
        },
        note,
      );
    },
    "text.add": (a) => {
      const at = optionalNumber(a.at, "at") ?? 0;
      const duration = optionalNumber(a.duration, "duration") ?? 3;
      const words = text(a.text, "the text");
      if (words.trim() === "") throw new ControlError("Say the text: a title of only spaces shows nothing.");
      const style = a.style as Partial<TextStyle> | undefined;
      const { before, after } = edit("Add text", (p) => add_text(p, { at, duration, text: words, style }));
      return newClips(before, after);
    },
    "shape.add": (a) => {
      const at = optionalNumber(a.at, "at") ?? 0;
      const duration = optionalNumber(a.duration, "duration") ?? 3;
      const kind = (a.kind ?? "rect") as ShapeKindId;
      if (!shape_kinds.some((k) => k.kind === kind))
        throw new ControlError("There is no shape called " + quoted(kind) + ". Ask catalogue.list for shapes.");
      return tracksAfter("Add shape", (p) => add_shape(p, { at, duration, kind }));
    },
    "sticker.add": async (a) => {
      const at = optionalNumber(a.at, "at") ?? 0;
      const set = a.set === undefined ? "twemoji" : text(a.set, "which sticker set");
      const stickerId = text(a.stickerId, "which sticker (stickerId)");
      const duration = optionalNumber(a.duration, "duration") ?? 3;
      open();
      // A sticker that is not there would fail every later export of the project.
      const known = sticker_sets.find((s) => s.set === set);
      if (!known) throw new ControlError("There is no sticker set called " + set + ". Ask catalogue.list for stickerSets.");
      if (!(await port.stickerIds(set)).includes(stickerId))
        throw new ControlError(
          "There is no sticker called " +
            stickerId +
            " in " +
            known.name +
            ". Stickers are named by their emoji's code points, such as 1f600.",
        );
      return tracksAfter("Add sticker", (p) => add_sticker(p, { at, set, stickerId, duration }));
    },
    "captions.add": (a) => {
      required(a.srt ?? a.captions, "srt text or a captions list");
      if (a.srt !== undefined && a.captions !== undefined) throw new ControlError("Give srt or captions, not both.");
      const stamp = port.now();
      const captions: Caption[] =
        typeof a.srt === "string"
          ? read_srt(a.srt)
          : Array.isArray(a.captions)
            ? a.captions.map((c, i) => {
                const entry = (c ?? {}) as Params;
                const caption = {
                  id: "ai-" + stamp + "-" + i,
                  start: number(entry.start, "start"),
                  end: number(entry.end, "end"),
                  text: String(entry.text ?? ""),
                };
                // As a caption edited by hand: it must end after it starts and hold some words.
                if (caption.end <= caption.start) throw new ControlError("Caption " + (i + 1) + " must end after it starts.");
                if (caption.text.trim() === "") throw new ControlError("Caption " + (i + 1) + " has no text.");
                return caption;
              })
            : [];
      if (captions.length === 0) throw new ControlError("There were no captions to add.");
      // SubRip times go past the latest time a timeline holds.
      const late = captions.findIndex((c) => c.end > LONGEST);
      if (late >= 0) throw new ControlError("Caption " + (late + 1) + " ends after " + LONGEST + " s, the latest time on the timeline.");
      if (typeof a.name === "string" && a.name.trim() === "")
        throw new ControlError("name cannot be only spaces: say the track's name, or leave name out for Captions.");
      const name = typeof a.name === "string" ? a.name : "Captions";
      const language = typeof a.language === "string" ? a.language : "en";
      edit("Add captions", (p) => add_caption_track(p, { name, language, captions }));
      return summaryNow().captions;
    },
    "beats.cut": async (a, note) => {
      const musicClipId = text(a.musicClipId, "which music clip (musicClipId)");
      const every = a.every === 2 || a.every === 4 ? a.every : 1;
      if (a.every !== undefined && a.every !== every) note("every is 1, 2 or 4, so the cut is on every beat.");
      const onlyDownbeats = a.onlyDownbeats === true;
      const p = open();
      const found = clipIn(p, musicClipId);
      const clip = found.clip;
      const asset = clip.assetId ? p.assets.find((x) => x.id === clip.assetId) : undefined;
      if (!asset)
        throw new ControlError(
          "That clip is " + KIND_WORDS[clipKind(clip)] + ", not music. Give the id of music on an audio track (musicClipId).",
        );
      // The beat is a sound's: a picture's clip would be cut along with the clips it cuts.
      if (found.track.kind !== "audio")
        throw new ControlError("That clip is not a sound clip. Give the id of music on an audio track (musicClipId).");
      if (!p.tracks.some((t) => t.main && t.clips.some((c) => !is_gap(c))))
        throw new ControlError("Add some clips to the main track first.");
      if (!asset.beats) {
        const found = await port.detectBeats(asset.id);
        const { loudness, bpm, beats: times, downbeats, confidence } = found;
        const beats: Beats = { bpm, beats: times, downbeats, confidence };
        edit("Find the beat", (q) => update_asset(q, asset.id, loudness === undefined ? { beats } : { beats, loudness }));
      }
      const { after } = edit("Cut to the beat", (q) => cut_to_beat(q, { musicClipId, every, onlyDownbeats }), note);
      const bpm = after.assets.find((x) => x.id === asset.id)?.beats?.bpm;
      return { bpm: bpm ?? null, tracks: tracksView(after) };
    },
    "export.start": (a, note) => {
      const p = open();
      if (!(project_duration(p) > 0)) throw new ControlError("There is nothing to export yet.");
      const preset = typeof a.preset === "string" ? a.preset : port.exportPreset() || "youtube-1080";
      if (!export_preset(preset))
        throw new ControlError("There is no export preset called " + preset + ". Ask catalogue.list for presets.");
      const asked = text(a.output, "where to save (output)");
      const given = a.container === undefined || a.container === null ? undefined : String(a.container).toLowerCase();
      if (given !== undefined && !export_container(given))
        throw new ControlError("There is no file type called " + String(a.container) + ".");
      if (!blank(a.settings) && (typeof a.settings !== "object" || Array.isArray(a.settings)))
        throw new ControlError("settings must be an object, such as {fps: {num: 30, den: 1}}.");
      const base: ExportSettings = { ...export_settings_for(preset, p), ...(given === undefined ? {} : { container: given }) };
      // Each setting given is checked before anything starts: what cannot run is refused here.
      let settings: ExportSettings;
      let output: string;
      try {
        settings = laidSettings(base, (blank(a.settings) ? {} : a.settings) as Params, p, note);
        output = outputNamed(asked, settings.container);
      } catch (error) {
        throw error instanceof SettingsRefusal ? new ControlError(error.message) : error;
      }
      const jobId = "ai-" + port.now();
      const record: AiExport = { state: "running", fraction: 0, output };
      exports.set(jobId, record);
      const stop = port.onExportProgress((id, fraction) => {
        if (id === jobId && record.state === "running") record.fraction = 0.08 + 0.92 * fraction;
      });
      const cancel = new AbortController();
      const ended = port
        .runExport(
          p,
          settings,
          output,
          jobId,
          (t) => {
            if (record.state === "running") record.fraction = 0.08 * t;
          },
          cancel.signal,
        )
        .then(
          (written) => exports.set(jobId, { state: "done", fraction: 1, output: written }),
          (error) => {
            const message = errorText(error);
            if (/cancel/i.test(message)) exports.set(jobId, { state: "cancelled", fraction: 0, output, error: message });
            else exports.set(jobId, { state: "failed", fraction: 0, output, error: exportFailure(error, message) });
          },
        )
        .finally(stop);
      runs.set(jobId, { stop: cancel, ended });
      return { jobId, output, preset };
    },
    "export.status": (a) => {
      const record = exports.get(text(a.jobId, "which export (jobId)"));
      if (!record) throw new ControlError("There is no export with that id.");
      return { ...record, fraction: r3(record.fraction) };
    },
    "export.cancel": async (a) => {
      const jobId = text(a.jobId, "which export (jobId)");
      const run = runs.get(jobId);
      if (!run) {
        // An export the page started before it was reloaded still runs on the native side.
        if (await port.cancelJob("export:" + jobId)) return { cancelled: true };
        throw new ControlError("There is no export with that id.");
      }
      if (exports.get(jobId)?.state !== "running") return { cancelled: false };
      // The cancel holds in every phase, also before the native side has the job; the answer
      // waits for the end, so that it says whether the export stopped or was already whole.
      run.stop.abort();
      await run.ended;
      return { cancelled: exports.get(jobId)?.state === "cancelled" };
    },
  };
  return methods;
}

export const METHOD_NAMES = [
  "app.status",
  "catalogue.list",
  "project.list",
  "project.new",
  "project.open",
  "project.save",
  "project.summary",
  "media.import",
  "media.list",
  "timeline.add",
  "timeline.split",
  "timeline.trim",
  "timeline.move",
  "timeline.delete",
  "clip.update",
  "clip.effect",
  "clip.audioEffect",
  "clip.look",
  "clip.transition",
  "text.add",
  "shape.add",
  "sticker.add",
  "captions.add",
  "beats.cut",
  "export.start",
  "export.status",
  "export.cancel",
] as const;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  if (typeof error === "string") return error;
  return "Something went wrong.";
}

// Export settings are read member by member where they are laid over the preset's
// (export_settings.ts), which also takes a frame rate given as one number.
const READ_BY_METHOD: Record<string, readonly string[]> = { "export.start": ["settings"] };

/** Runs one call: its answer, never a rejection. */
export async function runMethod(methods: ReturnType<typeof createMethods>, method: string, params: Json): Promise<Answer> {
  if (!Object.hasOwn(methods, method)) {
    return { ok: false, error: "Fennlow has no " + method + ". Known: " + METHOD_NAMES.join(", ") + "." };
  }
  // Every caller's arguments, read the one way the tool describes them.
  const read = readArguments(
    TOOLS.find((t) => t.method === method)!,
    params,
    READ_BY_METHOD[method],
  );
  if (!read.ok) return { ok: false, error: read.refusal };
  try {
    const args = read.args;
    const notes: string[] = [];
    const result = await methods[method](args, (text) => notes.push(text));
    const answer: Answer = { ok: true, result: result === undefined ? null : result };
    return notes.length > 0 ? { ...answer, note: notes.join(" ") } : answer;
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}
