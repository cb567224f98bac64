// The engine's built-in tables as browsable entries: effects, transitions, sound effects,
// shapes with their pictures, sticker sets and their stickers, and the project templates.
import {
  audio_effect_categories,
  audio_effects,
  default_shape,
  needs_drawn_frames,
  shape_kinds,
  shape_svg_path,
  sticker_sets,
  sticker_url,
  transitions,
  video_effect_categories,
  video_effects,
  type ParamSpec,
  type Shape,
  type ShapeKindId,
  type TransitionParam,
} from "@fennlow/engine";

export type EntryParam =
  | { key: string; name: string; kind: "slider"; min: number; max: number; step: number; default: number; unit?: string }
  | { key: string; name: string; kind: "toggle"; default: boolean }
  | { key: string; name: string; kind: "colour"; default: string }
  | { key: string; name: string; kind: "choice"; default: string; choices: { value: string; name: string }[] };

export interface EffectEntry {
  id: string;
  name: string;
  category: string;
  categoryName: string;
  icon: string;
  params: EntryParam[];
}

export interface TransitionEntry {
  id: string;
  name: string;
  category: string;
  categoryName: string;
  engineKind: string;
  defaultDuration: number;
  params: EntryParam[];
  drawn: boolean;
  author?: string;
}

export interface ShapeEntry {
  kind: ShapeKindId;
  name: string;
  shape: Shape;
  picture: string;
}

export interface StickerSetEntry {
  id: string;
  name: string;
  licence: string;
  attribution: string;
}

export interface StickerEntry {
  id: string;
  set: string;
  name: string;
  category: string;
  keywords: string[];
  src: string;
}

export interface ProjectTemplate {
  id: string;
  name: string;
  platform: string;
  description: string;
  width: number;
  height: number;
  length: number;
  workspace: "darazav" | "dadurid";
  firstTool: string;
  title?: string;
  background: string;
  icon: string;
}

const capital = (id: string) => (id ? id[0].toUpperCase() + id.slice(1) : id);
const UNITS: Record<string, string> = { deg: "°", st: "st" };

function effectParam(spec: ParamSpec): EntryParam {
  switch (spec.type) {
    case "number":
      return {
        key: spec.key,
        name: spec.name,
        kind: "slider",
        min: spec.min ?? 0,
        max: spec.max ?? 1,
        step: spec.step,
        default: spec.default,
        ...(spec.unit ? { unit: UNITS[spec.unit] ?? spec.unit } : {}),
      };
    case "boolean":
      return { key: spec.key, name: spec.name, kind: "toggle", default: spec.default };
    case "colour":
      return { key: spec.key, name: spec.name, kind: "colour", default: spec.default };
    case "choice":
      return { key: spec.key, name: spec.name, kind: "choice", default: spec.default, choices: spec.choices.map((c) => ({ ...c })) };
  }
}

function transitionParam(p: TransitionParam): EntryParam | null {
  if (p.type === "number") {
    const d = typeof p.default === "number" ? p.default : 0;
    return {
      key: p.key,
      name: p.name,
      kind: "slider",
      min: p.min ?? 0,
      max: p.max ?? 1,
      step: p.integer ? 1 : (p.step ?? ((p.max ?? 1) - (p.min ?? 0)) / 100),
      default: d,
    };
  }
  if (p.type === "boolean") return { key: p.key, name: p.name, kind: "toggle", default: p.default === true };
  return null;
}

const EFFECT_ICONS: Record<string, string> = {
  blur: "blur",
  light: "effect",
  retro: "film",
  glitch: "wand",
  stylise: "filter",
  colour: "colour",
  distort: "wand",
  motion: "speed",
  frame: "aspect",
  key: "chroma-key",
  time: "clock",
};

const SOUND_ICONS: Record<string, string> = {
  eq: "adjust",
  dynamics: "audio-fx",
  "clean-up": "wand",
  space: "waveform",
  modulation: "loop",
  character: "volume",
  pitch: "music",
  voice: "mic",
  stereo: "volume",
  level: "volume-low",
};

function categoryName(list: readonly { id: string; name: string }[], id: string): string {
  return list.find((c) => c.id === id)?.name ?? capital(id);
}

/** Every video effect that filters the picture (helpers that edit the clip are left out). */
export function effectEntries(): EffectEntry[] {
  return video_effects
    .filter((e) => e.preview !== "helper")
    .map((e) => ({
      id: e.kind,
      name: e.name,
      category: e.category,
      categoryName: categoryName(video_effect_categories, e.category),
      icon: e.category === "key" && e.kind.includes("mask") ? "mask" : (EFFECT_ICONS[e.category] ?? "effect"),
      params: e.params.map(effectParam),
    }));
}

export function audioEffectEntries(): EffectEntry[] {
  return audio_effects.map((e) => ({
    id: e.kind,
    name: e.name,
    category: e.category,
    categoryName: categoryName(audio_effect_categories, e.category),
    icon: SOUND_ICONS[e.category] ?? "audio-fx",
    params: e.params.map(effectParam),
  }));
}

const TRANSITION_SECONDS: Record<string, number> = { dissolve: 1, slide: 0.6, wipe: 0.7, zoom: 0.6, blur: 0.6, glitch: 0.5 };

export function transitionEntries(): TransitionEntry[] {
  return transitions.map((t) => ({
    id: t.id,
    name: t.name,
    category: t.category,
    categoryName: capital(t.category),
    engineKind: t.id,
    defaultDuration: TRANSITION_SECONDS[t.category] ?? 0.8,
    params: t.params.map(transitionParam).filter((p): p is EntryParam => p !== null),
    drawn: needs_drawn_frames(t.id),
    ...(t.author ? { author: t.author } : {}),
  }));
}

const SHORT_SHAPES = new Set<ShapeKindId>(["rect", "roundRect", "arrow", "speech"]);

/** The picture of a shape: its outline in a 240-unit box round the origin. */
export function shapePicture(shape: Shape, filled: boolean): string {
  const path = shape_svg_path(shape);
  const colour = shape.fill?.type === "solid" ? shape.fill.colour : "#38BDF8";
  const strokeColour = shape.stroke?.colour && shape.stroke.colour.toUpperCase() !== "#FFFFFF" ? shape.stroke.colour : "#38BDF8";
  const paint = filled
    ? `fill="${colour}"`
    : `fill="none" stroke="${strokeColour}" stroke-width="${Math.max(6, shape.stroke?.width ?? 0)}" stroke-linecap="round" stroke-linejoin="round"`;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-120 -120 240 240"><path d="${path}" ${paint}/></svg>`;
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg);
}

export function shapeEntries(): ShapeEntry[] {
  return shape_kinds.map((k) => {
    const shape: Shape = {
      ...default_shape(k.kind),
      width: 200,
      height: k.kind === "line" ? 0 : SHORT_SHAPES.has(k.kind) ? 130 : 200,
    };
    return { kind: k.kind, name: k.name, shape, picture: shapePicture(shape, k.filled) };
  });
}

export function stickerSetEntries(): StickerSetEntry[] {
  return sticker_sets.map((s) => ({ id: s.set, name: s.name, licence: s.licence, attribution: s.attribution }));
}

type Fetcher = (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

/** Reads each set's sticker list once; a failed read is forgotten so the next call tries again. */
export function stickerLoader(fetcher: Fetcher = (url) => fetch(url)): (set: string) => Promise<StickerEntry[]> {
  const loaded = new Map<string, Promise<StickerEntry[]>>();
  return (set: string) => {
    const known = loaded.get(set);
    if (known) return known;
    const promise = (async () => {
      const r = await fetcher(`/stickers/${encodeURIComponent(set)}/index.json`);
      if (!r.ok) throw new Error("Those stickers could not be read.");
      const body = (await r.json()) as { stickers?: unknown };
      const list = Array.isArray(body.stickers) ? body.stickers : [];
      return list
        .filter((s): s is Record<string, unknown> => typeof s === "object" && s !== null && typeof (s as { id?: unknown }).id === "string")
        .map((s) => ({
          id: String(s.id),
          set,
          name: typeof s.name === "string" ? s.name : String(s.id),
          category: typeof s.category === "string" && s.category ? s.category : "Other",
          keywords: Array.isArray(s.keywords) ? s.keywords.filter((k): k is string => typeof k === "string") : [],
          src: sticker_url({ set, id: String(s.id) }),
        }));
    })();
    loaded.set(set, promise);
    promise.catch(() => loaded.delete(set));
    return promise;
  };
}

const T = (
  id: string,
  name: string,
  platform: string,
  description: string,
  width: number,
  height: number,
  length: number,
  workspace: "darazav" | "dadurid",
  firstTool: string,
  title: string | undefined,
  background: string,
  icon: string,
): ProjectTemplate => ({
  id,
  name,
  platform,
  description,
  width,
  height,
  length,
  workspace,
  firstTool,
  ...(title ? { title } : {}),
  background,
  icon,
});

/** The project templates that a new project can start from, in their order. */
export const PROJECT_TEMPLATES: readonly ProjectTemplate[] = Object.freeze([
  T(
    "tiktok-hook",
    "Hook in three seconds",
    "TikTok",
    "A bold title over your best shot, then quick cuts",
    1080,
    1920,
    15,
    "darazav",
    "media",
    "Wait for it",
    "linear-gradient(160deg, #0a0b0d, #f5a30a)",
    "short-video",
  ),
  T(
    "reels-beat",
    "Beat montage",
    "Instagram Reels",
    "Clips cut to the music, made for loops",
    1080,
    1920,
    20,
    "darazav",
    "beat",
    undefined,
    "linear-gradient(160deg, #0284c7, #ffc233)",
    "beat",
  ),
  T(
    "shorts-howto",
    "Quick how-to",
    "YouTube Shorts",
    "Steps with captions, under a minute",
    1080,
    1920,
    45,
    "darazav",
    "captions",
    "How to",
    "linear-gradient(160deg, #24282f, #38bdf8)",
    "captions",
  ),
  T(
    "youtube-intro",
    "Channel video",
    "YouTube",
    "Intro title, chapters with markers, end screen",
    1920,
    1080,
    480,
    "dadurid",
    "media",
    "Episode one",
    "linear-gradient(160deg, #0a0b0d, #0ea5e9)",
    "play-box",
  ),
  T(
    "insta-post",
    "Portrait post",
    "Instagram",
    "A 4:5 video that fills the feed",
    1080,
    1350,
    30,
    "darazav",
    "media",
    undefined,
    "linear-gradient(160deg, #f5a30a, #14b8a6)",
    "camera",
  ),
  T(
    "podcast-clip",
    "Podcast clip",
    "Any network",
    "Square, big captions, sound first",
    1080,
    1080,
    60,
    "dadurid",
    "captions",
    undefined,
    "linear-gradient(160deg, #24282f, #84cc16)",
    "mic",
  ),
  T(
    "linkedin",
    "Work update",
    "LinkedIn",
    "Calm widescreen with a lower third",
    1920,
    1080,
    90,
    "darazav",
    "text",
    "Name Surname",
    "linear-gradient(160deg, #0284c7, #e0f2fe)",
    "user",
  ),
  T(
    "travel",
    "Travel film",
    "Cinema 21:9",
    "Wide frames, warm look, music under it all",
    2560,
    1080,
    120,
    "dadurid",
    "music",
    undefined,
    "linear-gradient(160deg, #f5a30a, #0a0b0d)",
    "film",
  ),
]);
