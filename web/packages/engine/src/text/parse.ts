// Reading project text: JSON in, checked and migrated `Project` out.
// Reading never keeps a key that the document does not name, except inside the parts that
// are copied whole (text styles, a shape's fill, stroke and shadow, what `sanitize_grade`
// keeps of a grade). Keys such as "__proto__" stay plain own keys, so a crafted file
// never changes an object's prototype.
import { sanitize_grade } from "../color/grade";
import { ProjectError } from "../errors";
import { ASSET_LABELS, EASES, MARKER_COLOURS, SHAPE_KINDS, STICKER_ANIMATIONS } from "../project/limits";
import { default_colour_adjust, default_text_style, default_transform, make_track } from "../project/make";
import type {
  Asset,
  Beats,
  Bin,
  Caption,
  CaptionTrack,
  Clip,
  ClipTransition,
  ColourAdjust,
  Credit,
  Ease,
  EffectInstance,
  EffectParams,
  Keyframe,
  Keyframes,
  Marker,
  MarkerColour,
  Project,
  Shape,
  ShapeKindId,
  Sticker,
  StickerAnimation,
  TextContent,
  TextStyle,
  Track,
  Transform,
} from "../project/types";
import type { FrameRate } from "../time/frame_rate";
import { clamp, cut_text, deep_copy, is_number, is_object, set_own, type JsonObject } from "../util/json";
import { last_path_part } from "../util/path";

const NOT_A_PROJECT = "This file is not a Fennlow project.";
const TOO_NEW = "This project was made with a newer Fennlow. Update Fennlow to open it.";
const TOO_OLD = "This project is too old to open.";
const BAD_SIZE = "This project has an unusable size.";
const EPOCH = "1970-01-01T00:00:00.000Z";

const STICKER_NAME = /^[A-Za-z0-9-]+$/;
const HEX_COLOUR = /^#[0-9A-Fa-f]{6}$/;

function list(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

function num(v: unknown, dflt: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : dflt;
}

function str(v: unknown, dflt: string): string {
  return typeof v === "string" ? v : dflt;
}

function bool(v: unknown, dflt: boolean): boolean {
  return typeof v === "boolean" ? v : dflt;
}

/**
 * A frame rate from a stored value: an object with positive `num` and `den` as it is; a
 * number near 23.976, 29.97 or 59.94 as the NTSC rate; another number of at least 0.5 as
 * its nearest whole number over 1; anything else undefined.
 */
export function normalise_frame_rate(value: unknown): FrameRate | undefined {
  if (is_object(value)) {
    const { num: n, den: d } = value;
    if (is_number(n) && is_number(d) && n > 0 && d > 0) return { num: n, den: d };
    return undefined;
  }
  if (!is_number(value)) return undefined;
  if (value > 0) {
    // "Within 0.01", with room for the rounding of decimal fractions (29.98 − 29.97).
    const near = 0.01 + 1e-9;
    if (Math.abs(value - 23.976) <= near) return { num: 24000, den: 1001 };
    if (Math.abs(value - 29.97) <= near) return { num: 30000, den: 1001 };
    if (Math.abs(value - 59.94) <= near) return { num: 60000, den: 1001 };
  }
  if (value >= 0.5) return { num: Math.floor(value + 0.5), den: 1 };
  return undefined;
}

/**
 * Brings a stored project object up to version 2. Throws `ProjectError` for a newer
 * version, or a version without a migration step. The stored object is not changed.
 */
export function migrate_project(stored: JsonObject): JsonObject {
  let version = is_number(stored.version) ? stored.version : 0;
  if (version > 2) throw new ProjectError(TOO_NEW);
  let p: JsonObject = { ...stored };
  while (version < 2) {
    if (version === 0) {
      const settings: JsonObject = is_object(p.settings) ? { ...p.settings } : {};
      settings.fps = normalise_frame_rate(settings.fps) ?? { num: 30, den: 1 };
      p = { ...p, settings, version: 1 };
      version = 1;
    } else if (version === 1) {
      p = { ...p, version: 2 };
      version = 2;
    } else {
      throw new ProjectError(TOO_OLD);
    }
  }
  return p;
}

function read_params(v: unknown): EffectParams {
  const out: JsonObject = {};
  if (!is_object(v)) return out as EffectParams;
  for (const key of Object.keys(v)) {
    const x = v[key];
    const t = typeof x;
    if (t === "string" || t === "boolean" || (t === "number" && Number.isFinite(x))) {
      set_own(out, key, x);
    } else if (Array.isArray(x) && x.every(is_number)) {
      set_own(out, key, x.slice());
    }
  }
  return out as EffectParams;
}

function read_effects(v: unknown): EffectInstance[] {
  const out: EffectInstance[] = [];
  for (const e of list(v)) {
    if (!is_object(e) || typeof e.id !== "string" || typeof e.kind !== "string") continue;
    out.push({ id: e.id, kind: e.kind, params: read_params(e.params), enabled: bool(e.enabled, true) });
  }
  return out;
}

function read_transform(v: unknown): Transform {
  if (!is_object(v)) return default_transform();
  const c = is_object(v.crop) ? v.crop : {};
  return {
    x: num(v.x, 0),
    y: num(v.y, 0),
    scale: num(v.scale, 1),
    rotation: num(v.rotation, 0),
    opacity: num(v.opacity, 1),
    crop: { top: num(c.top, 0), right: num(c.right, 0), bottom: num(c.bottom, 0), left: num(c.left, 0) },
    fit: v.fit === "fill" || v.fit === "stretch" ? v.fit : "fit",
    flipH: bool(v.flipH, false),
    flipV: bool(v.flipV, false),
  };
}

function read_colour(v: unknown): ColourAdjust {
  if (!is_object(v)) return default_colour_adjust();
  const out: ColourAdjust = {
    exposure: num(v.exposure, 0),
    brightness: num(v.brightness, 0),
    contrast: num(v.contrast, 0),
    saturation: num(v.saturation, 0),
    temperature: num(v.temperature, 0),
    tint: num(v.tint, 0),
    highlights: num(v.highlights, 0),
    shadows: num(v.shadows, 0),
    vignette: num(v.vignette, 0),
    sharpen: num(v.sharpen, 0),
    blur: num(v.blur, 0),
  };
  const look = v.look;
  if (is_object(look) && typeof look.id === "string") out.look = { id: look.id, amount: num(look.amount, 1) };
  return out;
}

function read_keyframes(v: unknown): Keyframes {
  const out: JsonObject = {};
  if (!is_object(v)) return out as Keyframes;
  for (const lane of Object.keys(v)) {
    const stored = v[lane];
    if (!Array.isArray(stored)) continue;
    const keys: Keyframe[] = [];
    let sorted = true;
    for (const k of stored) {
      if (!is_object(k) || !is_number(k.t) || !is_number(k.v)) continue;
      const ease = typeof k.ease === "string" && EASES.has(k.ease) ? (k.ease as Ease) : "easeInOut";
      if (keys.length > 0 && keys[keys.length - 1].t > k.t) sorted = false;
      keys.push({ t: k.t, v: k.v, ease });
    }
    if (keys.length === 0) continue;
    if (!sorted) keys.sort((a, b) => a.t - b.t); // stable
    set_own(out, lane, keys);
  }
  return out as Keyframes;
}

function read_style(v: unknown): TextStyle {
  const style = default_text_style() as unknown as JsonObject;
  if (is_object(v)) for (const key of Object.keys(v)) set_own(style, key, deep_copy(v[key]));
  return style as unknown as TextStyle;
}

function read_text(v: JsonObject): TextContent {
  return {
    text: str(v.text, ""),
    style: read_style(v.style),
    animIn: str(v.animIn, "none"),
    animOut: str(v.animOut, "none"),
    animInDuration: num(v.animInDuration, 0.3),
    animOutDuration: num(v.animOutDuration, 0.3),
  };
}

function read_shape(v: unknown): Shape | undefined {
  if (!is_object(v) || typeof v.kind !== "string" || !SHAPE_KINDS.has(v.kind)) return undefined;
  const shape: Shape = {
    kind: v.kind as ShapeKindId,
    width: Math.max(0, num(v.width, 400)),
    height: Math.max(0, num(v.height, 400)),
    cornerRadius: Math.max(0, num(v.cornerRadius, 0)),
    points: clamp(Math.round(num(v.points, 5)), 3, 64),
    innerRadius: clamp(num(v.innerRadius, 0.45), 0, 1),
    seed: num(v.seed, 1),
  };
  if (is_object(v.fill)) shape.fill = deep_copy(v.fill) as unknown as Shape["fill"];
  const stroke = v.stroke;
  if (is_object(stroke) && typeof stroke.colour === "string" && is_number(stroke.width)) {
    shape.stroke = deep_copy(stroke) as unknown as Shape["stroke"];
  }
  const tail = v.tail;
  if (is_object(tail) && is_number(tail.x) && is_number(tail.y)) shape.tail = { x: tail.x, y: tail.y };
  const shadow = v.shadow;
  if (is_object(shadow) && typeof shadow.colour === "string") {
    shape.shadow = deep_copy(shadow) as unknown as Shape["shadow"];
  }
  return shape;
}

function read_sticker(v: unknown): Sticker | undefined {
  if (!is_object(v)) return undefined;
  const { set, id } = v;
  if (typeof set !== "string" || typeof id !== "string" || !STICKER_NAME.test(set) || !STICKER_NAME.test(id)) {
    return undefined;
  }
  const sticker: Sticker = { set, id, size: Math.max(8, num(v.size, 320)) };
  if (v.animated === true) sticker.animated = true;
  if (typeof v.animation === "string" && STICKER_ANIMATIONS.has(v.animation)) {
    sticker.animation = v.animation as StickerAnimation;
  }
  return sticker;
}

function read_clip(v: unknown, i: number, n: number): Clip {
  if (!is_object(v) || typeof v.id !== "string" || !is_number(v.start) || !is_number(v.duration) || v.duration < 0) {
    throw new ProjectError(`Clip ${i} on track ${n} is damaged.`);
  }
  const duration = v.duration;
  const inPoint = num(v.in, 0);
  const clip: Clip = {
    id: v.id,
    name: str(v.name, ""),
    start: Math.max(0, v.start),
    duration,
    in: inPoint,
    out: num(v.out, inPoint + duration),
    speed: clamp(num(v.speed, 1), 0.1, 16),
    reverse: bool(v.reverse, false),
    keepPitch: bool(v.keepPitch, true),
    volume: clamp(num(v.volume, 1), 0, 4),
    fadeIn: Math.max(0, num(v.fadeIn, 0)),
    fadeOut: Math.max(0, num(v.fadeOut, 0)),
    pan: clamp(num(v.pan, 0), -1, 1),
    audioDetached: bool(v.audioDetached, false),
    transform: read_transform(v.transform),
    colourAdjust: read_colour(v.colourAdjust),
    keyframes: read_keyframes(v.keyframes),
  };
  if (typeof v.assetId === "string") clip.assetId = v.assetId;
  // The colour reaches the page's styles: only #RRGGBB is taken, anything else is black.
  if (v.colour !== undefined) clip.colour = typeof v.colour === "string" && HEX_COLOUR.test(v.colour) ? v.colour : "#000000";
  if (is_object(v.text)) clip.text = read_text(v.text);
  if (v.shape !== undefined) {
    const shape = read_shape(v.shape);
    if (shape) clip.shape = shape;
  }
  if (v.sticker !== undefined) {
    const sticker = read_sticker(v.sticker);
    if (sticker) clip.sticker = sticker;
  }
  if (v.adjustment === true) clip.adjustment = true;
  const tr = v.transitionIn;
  if (is_object(tr) && is_number(tr.duration) && typeof tr.kind === "string") {
    const transition: ClipTransition = { kind: tr.kind, duration: tr.duration };
    if (is_object(tr.params)) transition.params = read_params(tr.params);
    clip.transitionIn = transition;
  }
  if (typeof v.linkedTo === "string") clip.linkedTo = v.linkedTo;
  if (v.freeze === true) clip.freeze = true;
  if (v.effects !== undefined) {
    const effects = read_effects(v.effects);
    if (effects.length > 0) clip.effects = effects;
  }
  if (v.audioEffects !== undefined) {
    const effects = read_effects(v.audioEffects);
    if (effects.length > 0) clip.audioEffects = effects;
  }
  if (v.grade !== undefined) {
    const grade = sanitize_grade(v.grade);
    if (grade) clip.grade = grade;
  }
  if (typeof v.label === "string") clip.label = v.label;
  return clip;
}

function read_track(v: unknown, n: number): Track {
  if (!is_object(v) || typeof v.id !== "string") throw new ProjectError(`Track ${n} is damaged.`);
  const track: Track = {
    id: v.id,
    kind: v.kind === "audio" || v.kind === "text" ? v.kind : "video",
    name: str(v.name, `Track ${n}`),
    main: bool(v.main, false),
    muted: bool(v.muted, false),
    locked: bool(v.locked, false),
    hidden: bool(v.hidden, false),
    gainDb: num(v.gainDb, 0),
    clips: [],
  };
  if (is_number(v.pan) && v.pan !== 0) track.pan = clamp(v.pan, -1, 1);
  if (v.solo === true) track.solo = true;
  const stored = list(v.clips);
  const clips: Clip[] = new Array(stored.length);
  for (let i = 0; i < stored.length; i++) clips[i] = read_clip(stored[i], i + 1, n);
  track.clips = clips;
  return track;
}

function read_credit(v: unknown): Credit | undefined {
  if (!is_object(v) || typeof v.provider !== "string" || typeof v.attribution !== "string") return undefined;
  const text = (x: unknown, max: number): string | undefined => (typeof x === "string" && x !== "" ? cut_text(x, max) : undefined);
  const provider = cut_text(v.provider, 40);
  const credit: Credit = {
    provider,
    providerName: text(v.providerName, 80) ?? provider,
    itemId: text(v.itemId, 120) ?? "",
    licence: text(v.licence, 120) ?? "Unknown licence",
    attribution: cut_text(v.attribution, 500),
    attributionRequired: bool(v.attributionRequired, true),
    commercial: bool(v.commercial, false),
  };
  for (const key of ["title", "author", "authorUrl", "licenceUrl", "sourceUrl"] as const) {
    const t = text(v[key], 500);
    if (t !== undefined) credit[key] = t;
  }
  return credit;
}

function beat_times(v: unknown): number[] {
  const out: number[] = [];
  for (const x of list(v)) if (is_number(x) && x >= 0) out.push(x);
  out.sort((a, b) => a - b);
  return out;
}

function read_asset(v: unknown, n: number): Asset {
  if (!is_object(v) || typeof v.id !== "string" || typeof v.path !== "string") {
    throw new ProjectError(`Media ${n} is damaged.`);
  }
  const path = v.path;
  const kind = v.kind === "audio" || v.kind === "image" ? v.kind : "video";
  const asset: Asset = {
    id: v.id,
    kind,
    name: str(v.name, last_path_part(path)),
    path,
    hash: str(v.hash, ""),
    size: num(v.size, 0),
    duration: Math.max(0, num(v.duration, 0)),
    hasAudio: bool(v.hasAudio, kind === "audio"),
  };
  if (is_number(v.startTime)) asset.startTime = v.startTime;
  if (is_number(v.videoStart)) asset.videoStart = v.videoStart;
  if (is_number(v.audioStart)) asset.audioStart = v.audioStart;
  if (is_number(v.audioEnd)) asset.audioEnd = v.audioEnd;
  if (is_number(v.pictureEnd)) asset.pictureEnd = v.pictureEnd;
  if (is_number(v.width)) asset.width = v.width;
  if (is_number(v.height)) asset.height = v.height;
  const fps = normalise_frame_rate(v.fps);
  if (fps) asset.fps = fps;
  if (v.rotation === 0 || v.rotation === 90 || v.rotation === 180 || v.rotation === 270) asset.rotation = v.rotation;
  if (is_number(v.audioChannels)) asset.audioChannels = v.audioChannels;
  if (typeof v.codec === "string") asset.codec = v.codec;
  if (typeof v.proxyPath === "string") asset.proxyPath = v.proxyPath;
  const credit = read_credit(v.credit);
  if (credit) asset.credit = credit;
  const b = v.beats;
  if (is_object(b) && Array.isArray(b.beats)) {
    const beats: Beats = {
      bpm: num(b.bpm, 0),
      beats: beat_times(b.beats),
      downbeats: beat_times(b.downbeats),
      confidence: num(b.confidence, 0),
    };
    asset.beats = beats;
  }
  if (is_number(v.loudness)) asset.loudness = v.loudness;
  if (typeof v.binId === "string") asset.binId = v.binId;
  if (typeof v.label === "string" && ASSET_LABELS.has(v.label)) asset.label = v.label as Asset["label"];
  if (typeof v.note === "string" && v.note !== "") asset.note = cut_text(v.note, 500);
  return asset;
}

function read_marker(v: unknown): Marker | undefined {
  if (!is_object(v) || typeof v.id !== "string" || !is_number(v.t)) return undefined;
  const marker: Marker = {
    id: v.id,
    t: Math.max(0, v.t),
    name: str(v.name, ""),
    colour: typeof v.colour === "string" && MARKER_COLOURS.has(v.colour) ? (v.colour as MarkerColour) : "ember",
  };
  if (v.todo === true) marker.todo = true;
  if (v.done === true) marker.done = true;
  if (typeof v.note === "string" && v.note !== "") marker.note = cut_text(v.note, 2000);
  return marker;
}

function read_bins(v: unknown): Bin[] {
  const bins: Bin[] = [];
  for (const b of list(v)) {
    if (!is_object(b) || typeof b.id !== "string") continue;
    const bin: Bin = { id: b.id, name: cut_text(str(b.name, "Bin"), 120) };
    if (typeof b.parentId === "string") bin.parentId = b.parentId;
    bins.push(bin);
  }
  const ids = new Set(bins.map((b) => b.id));
  for (const bin of bins) {
    if (bin.parentId !== undefined && (bin.parentId === bin.id || !ids.has(bin.parentId))) delete bin.parentId;
  }
  return bins;
}

function read_caption_tracks(v: unknown): CaptionTrack[] {
  const out: CaptionTrack[] = [];
  for (const t of list(v)) {
    if (!is_object(t) || typeof t.id !== "string") continue;
    const captions: Caption[] = [];
    for (const c of list(t.captions)) {
      if (is_object(c) && typeof c.id === "string" && is_number(c.start) && is_number(c.end) && typeof c.text === "string") {
        captions.push({ id: c.id, start: c.start, end: c.end, text: c.text });
      }
    }
    out.push({
      id: t.id,
      name: str(t.name, "Captions"),
      language: str(t.language, "en"),
      burnIn: bool(t.burnIn, false),
      style: read_style(t.style),
      position: num(t.position, 0.85),
      captions,
    });
  }
  return out;
}

/** Repairs the main flag: exactly one main track, a video track. */
function repair_main(tracks: Track[]): void {
  let lastMain = -1;
  let lastVideo = -1;
  for (let i = 0; i < tracks.length; i++) {
    const t = tracks[i];
    if (t.kind !== "video") {
      t.main = false;
      continue;
    }
    lastVideo = i;
    if (t.main) lastMain = i;
  }
  if (lastVideo < 0) {
    tracks.push(make_track("video", "Main", true));
    return;
  }
  const keep = lastMain >= 0 ? lastMain : lastVideo;
  for (let i = 0; i < tracks.length; i++) if (tracks[i].kind === "video") tracks[i].main = i === keep;
}

function strip_bom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

/**
 * Reads a project from its text or from a JSON value already parsed from one: migrates it to
 * version 2, checks every record and fills every default. Throws `ProjectError`.
 */
export function parse_project(input: unknown): Project {
  let value: unknown = input;
  if (typeof input === "string") {
    try {
      value = JSON.parse(strip_bom(input));
    } catch {
      throw new ProjectError(NOT_A_PROJECT);
    }
  }
  if (!is_object(value) || typeof value.id !== "string" || !is_object(value.settings) || !Array.isArray(value.tracks)) {
    throw new ProjectError(NOT_A_PROJECT);
  }
  const stored = migrate_project(value);
  const s = is_object(stored.settings) ? stored.settings : {};

  const fps = normalise_frame_rate(s.fps) ?? { num: 30, den: 1 };
  const width = num(s.width, 1920);
  const height = num(s.height, 1080);
  if (width < 2 || height < 2) throw new ProjectError(BAD_SIZE);

  const storedTracks = list(stored.tracks);
  const tracks: Track[] = new Array(storedTracks.length);
  for (let i = 0; i < storedTracks.length; i++) tracks[i] = read_track(storedTracks[i], i + 1);
  repair_main(tracks);

  const storedAssets = list(stored.assets);
  const assets: Asset[] = new Array(storedAssets.length);
  for (let i = 0; i < storedAssets.length; i++) assets[i] = read_asset(storedAssets[i], i + 1);

  const markers: Marker[] = [];
  for (const m of list(stored.markers)) {
    const marker = read_marker(m);
    if (marker) markers.push(marker);
  }

  const project: Project = {
    version: 2,
    id: stored.id as string,
    name: str(stored.name, "Untitled"),
    created: str(stored.created, EPOCH),
    modified: str(stored.modified, EPOCH),
    settings: {
      width,
      height,
      fps,
      sampleRate: s.sampleRate === 44100 ? 44100 : 48000,
      background: typeof s.background === "string" && HEX_COLOUR.test(s.background) ? s.background : "#000000",
      presetId: str(s.presetId, "custom"),
    },
    assets,
    tracks,
    markers,
    captions: read_caption_tracks(stored.captions),
  };

  const bins = read_bins(stored.bins);
  if (bins.length > 0) project.bins = bins;
  const binIds = new Set(bins.map((b) => b.id));
  for (const asset of assets) if (asset.binId !== undefined && !binIds.has(asset.binId)) delete asset.binId;

  const cloud = stored.cloud;
  if (is_object(cloud) && cloud.enabled === true) {
    project.cloud = { enabled: true };
    if (typeof cloud.etag === "string") project.cloud.etag = cloud.etag;
    if (typeof cloud.synced === "string") project.cloud.synced = cloud.synced;
  }
  return project;
}
