// Record makers of the project document. Each returns a fresh record;
// nothing is shared between two results.
import { check_new_document } from "./check";
import { export_preset } from "../presets/export_presets";
import type { FrameRate } from "../time/frame_rate";
import { make_id } from "./ids";
import type { Clip, ColourAdjust, Project, TextStyle, Track, TrackKind, Transform } from "./types";

/** Options of `new_project`. */
export interface NewProjectOptions {
  name: string;
  id?: string;
  /** Export or format preset id; "youtube-1080" when not given. */
  presetId?: string;
  width?: number;
  height?: number;
  fps?: FrameRate;
}

/** Fields of `make_clip`: `start` and `duration` are always given, every other base key may be. */
export type ClipFields = Partial<Clip> & { start: number; duration: number };

/** The current time as ISO 8601 text in UTC with milliseconds (YYYY-MM-DDTHH:MM:SS.sssZ). */
export function now_iso(): string {
  return new Date().toISOString();
}

/** The default placement: centred, scale 1, opaque, uncropped, "fit". */
export function default_transform(): Transform {
  return {
    x: 0,
    y: 0,
    scale: 1,
    rotation: 0,
    opacity: 1,
    crop: { top: 0, right: 0, bottom: 0, left: 0 },
    fit: "fit",
    flipH: false,
    flipV: false,
  };
}

/** The neutral colour controls (without a look). */
export function default_colour_adjust(): ColourAdjust {
  return {
    exposure: 0,
    brightness: 0,
    contrast: 0,
    saturation: 0,
    temperature: 0,
    tint: 0,
    highlights: 0,
    shadows: 0,
    vignette: 0,
    sharpen: 0,
    blur: 0,
  };
}

/** The default text style, with its default shadow. */
export function default_text_style(): TextStyle {
  return {
    font: "Inter",
    weight: 700,
    italic: false,
    size: 72,
    colour: "#FFFFFF",
    align: "centre",
    lineHeight: 1.15,
    letterSpacing: 0,
    shadow: { colour: "#000000", blur: 8, x: 0, y: 2 },
  };
}

/** A new track with default settings; `main` defaults to false. */
export function make_track(kind: TrackKind, name: string, main = false): Track {
  return {
    id: make_id("track"),
    kind,
    name,
    main,
    muted: false,
    locked: false,
    hidden: false,
    gainDb: 0,
    clips: [],
  };
}

/**
 * A new clip: the base keys with their defaults, overlaid by every given field (given
 * fields win; fields given as undefined count as not given). `out` defaults to the given
 * `duration`; a fresh id is made unless the fields hold one.
 */
export function make_clip(fields: ClipFields): Clip {
  const clip: Clip = {
    id: "",
    name: "",
    start: fields.start,
    duration: fields.duration,
    in: 0,
    out: fields.duration,
    speed: 1,
    reverse: false,
    keepPitch: true,
    volume: 1,
    fadeIn: 0,
    fadeOut: 0,
    pan: 0,
    audioDetached: false,
    transform: default_transform(),
    colourAdjust: default_colour_adjust(),
    keyframes: {},
  };
  const target = clip as unknown as Record<string, unknown>;
  for (const key of Object.keys(fields)) {
    const v = (fields as Record<string, unknown>)[key];
    if (v === undefined || key === "__proto__") continue;
    target[key] = v;
  }
  if (typeof fields.id !== "string") clip.id = make_id("clip");
  return clip;
}

/**
 * A new project of version 2 with a "Main" video track and an "Audio 1" track. The preset
 * (default "youtube-1080") gives the size and rate that the options leave out; a preset
 * width or height of 0 counts as absent. A size or rate the document cannot hold is refused
 * with an `EditError`.
 */
export function new_project(options: NewProjectOptions): Project {
  const presetId = options.presetId ?? "youtube-1080";
  const preset = export_preset(presetId);
  const width = options.width ?? (preset && preset.width > 0 ? preset.width : 1920);
  const height = options.height ?? (preset && preset.height > 0 ? preset.height : 1080);
  const rate = options.fps ?? preset?.fps ?? { num: 30, den: 1 };
  const now = now_iso();
  return check_new_document({
    version: 2,
    id: options.id ?? make_id("project"),
    name: options.name,
    created: now,
    modified: now,
    settings: {
      width,
      height,
      fps: { num: rate.num, den: rate.den },
      sampleRate: 48000,
      background: "#000000",
      presetId,
    },
    assets: [],
    tracks: [make_track("video", "Main", true), make_track("audio", "Audio 1")],
    markers: [],
    captions: [],
  });
}
