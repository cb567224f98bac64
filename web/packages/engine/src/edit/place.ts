// Adding media and placing new clips: assets, clips made from assets (appended, inserted,
// written over what is there, or connected on a free track), and clips that carry their own
// content (titles, colours, shapes, stickers, adjustment clips).
import { EditError } from "../errors";
import { default_text_style, make_clip } from "../project/make";
import type { Asset, Beats, Clip, Project, Shape, ShapeKindId, StickerAnimation, TextStyle, Track } from "../project/types";
import { default_shape, is_shape_kind } from "../shapes/shapes";
import { is_sticker_name, sticker_animations } from "../shapes/stickers";
import { deep_copy, is_number, is_object, set_own, type JsonObject } from "../util/json";
import { clear_range, insert_sorted, main_index_at, main_length, pick_free_track } from "./blocks";
import { TIME_EPSILON as EPS, cannot_go_on, check_length, check_time, one_frame, snap } from "./common";
import {
  asset_or_throw,
  check_unlocked,
  edit_parts,
  edit_timeline,
  main_track_or_throw,
  track_or_throw,
  type TimelineEdit,
} from "./timeline";

/** The source range and id of a clip made from an asset. */
export interface ClipSourceOptions {
  /** Source time of the first frame; 0 when not given. */
  in?: number;
  /** Source time after the last frame; the asset's duration when not given. */
  out?: number;
  /** The new clip's id; a new one when not given. */
  id?: string;
  /** Length of a clip made from a picture; 5 s when not given or not above 0. */
  still?: number;
}

export interface InsertClipOptions extends ClipSourceOptions {
  assetId: string;
  at: number;
  /** The main track when not given. */
  trackId?: string;
}

export interface OverwriteClipOptions extends ClipSourceOptions {
  assetId: string;
  at: number;
  trackId: string;
}

export interface ConnectClipOptions extends ClipSourceOptions {
  assetId: string;
  at: number;
  /** "audio" for sound assets, else "video", when not given. */
  kind?: "video" | "audio";
}

/** Where and how long a clip with its own content goes. */
export interface PlaceOptions {
  at: number;
  duration?: number;
  id?: string;
  trackId?: string;
}

export interface AddTextOptions extends PlaceOptions {
  text?: string;
  style?: Partial<TextStyle>;
}

export interface AddColourOptions extends PlaceOptions {
  colour: string;
  duration: number;
}

export interface AddShapeOptions extends PlaceOptions {
  shape?: Partial<Shape>;
  kind?: ShapeKindId;
}

export interface AddStickerOptions extends PlaceOptions {
  set: string;
  stickerId: string;
  name?: string;
  size?: number;
  animation?: StickerAnimation;
}

const HEX_COLOUR = /^#[0-9A-Fa-f]{6}$/;

// ---------------------------------------------------------------------------------------------
// Assets.

/**
 * Adds copies of the assets that are new to the project: no project asset and no earlier asset
 * of the call has the same id or the same non-empty hash. Answers the given project when none
 * is new.
 */
export function add_assets(project: Project, assets: readonly Asset[]): Project {
  const ids = new Set<string>();
  const hashes = new Set<string>();
  for (const a of project.assets) {
    ids.add(a.id);
    if (a.hash !== "") hashes.add(a.hash);
  }
  const fresh: Asset[] = [];
  for (const a of assets) {
    if (ids.has(a.id) || (a.hash !== "" && hashes.has(a.hash))) continue;
    ids.add(a.id);
    if (a.hash !== "") hashes.add(a.hash);
    fresh.push(deep_copy(a));
  }
  if (fresh.length === 0) return project;
  return edit_parts(project, [], (copy) => {
    copy.assets = [...project.assets, ...fresh];
  });
}

/** Keys every asset has: a patch cannot remove them. */
const ASSET_BASE_KEYS: ReadonlySet<string> = new Set(["id", "kind", "name", "path", "hash", "size", "duration", "hasAudio"]);

function usable_beats(value: unknown): value is Beats {
  if (!is_object(value) || !is_number(value.bpm) || value.bpm <= 0 || !Array.isArray(value.beats)) return false;
  if (value.downbeats !== undefined && !Array.isArray(value.downbeats)) return false;
  return value.beats.every((b) => is_number(b) && b >= 0);
}

/**
 * Sets the patch's keys on the asset; a key given as undefined is removed (except the keys
 * every asset has). The asset keeps its id. Beats are kept sorted, downbeats only where beats are.
 */
export function update_asset(project: Project, assetId: string, patch: Partial<Asset>): Project {
  asset_or_throw(project, assetId);
  const given = patch as JsonObject;
  if ("name" in given && (typeof given.name !== "string" || given.name.trim() === "")) {
    throw new EditError("Media needs a name.");
  }
  if (given.loudness !== undefined && !is_number(given.loudness)) {
    throw new EditError("That loudness is not a number.");
  }
  if (given.beats !== undefined && !usable_beats(given.beats)) throw new EditError("Those beats are not usable.");
  return edit_parts(project, ["assets"], (copy) => {
    const asset = copy.assets.find((a) => a.id === assetId) as unknown as JsonObject;
    for (const key of Object.keys(given)) {
      if (key === "id") continue;
      const v = given[key];
      if (v !== undefined) set_own(asset, key, deep_copy(v));
      else if (!ASSET_BASE_KEYS.has(key)) delete asset[key];
    }
    const beats = (asset as unknown as Asset).beats;
    if (beats) {
      beats.beats.sort((a, b) => a - b);
      const at = new Set(beats.beats);
      beats.downbeats = (beats.downbeats ?? []).filter((d) => at.has(d)).sort((a, b) => a - b);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Clips from assets.

/** A new clip playing the asset from timeline time s: a picture for `still` seconds, else the source range. */
export function clip_for_asset(project: Project, asset: Asset, options: ClipSourceOptions, s: number): Clip {
  const one = one_frame(project);
  if (asset.kind === "image") {
    const still = is_number(options.still) && options.still > 0 ? options.still : 5;
    const duration = Math.max(one, snap(project, still));
    return make_clip({ id: options.id, name: asset.name, assetId: asset.id, start: s, duration, in: 0, out: duration });
  }
  if (asset.duration < one - EPS) throw new EditError("This media has no length. Try adding it again.");
  const i = options.in ?? 0;
  const o = options.out ?? asset.duration;
  if (!is_number(i) || !is_number(o) || i < -EPS || o > asset.duration + EPS || o - i < one - EPS) {
    throw new EditError("Pick a range inside the media.");
  }
  let d = Math.max(one, snap(project, o - i));
  if (i + d > asset.duration + EPS) d = Math.max(one, d - one);
  return make_clip({ id: options.id, name: asset.name, assetId: asset.id, start: s, duration: d, in: i, out: i + d, speed: 1 });
}

/** The clip's start: the time snapped to the frame grid, at least 0. */
function start_at(project: Project, at: number): number {
  return Math.max(0, snap(project, check_time(at)));
}

/** Sound needs an audio track; pictures and videos need a video track. */
function check_takes(track: Track, asset: Asset): void {
  if (track.kind !== (asset.kind === "audio" ? "audio" : "video")) throw cannot_go_on(track);
}

/** Writes the clip over whatever lies in its range on the track, which is cut away. */
function write_over(edit: TimelineEdit, track: Track, clip: Clip): void {
  const s = clip.start;
  const e = s + clip.duration;
  if (track.main) {
    const end = main_length(edit);
    if (s > end + EPS) track.clips.push(make_clip({ name: "Gap", start: end, duration: snap(edit.p, s - end) }));
    const i = clear_range(edit, track, s, e);
    track.clips.splice(i, 0, clip);
  } else {
    clear_range(edit, track, s, e);
    insert_sorted(track, clip);
  }
}

/** Adds a clip of the asset at the end of the main track. */
export function append_clip(project: Project, assetId: string, options: ClipSourceOptions = {}): Project {
  return edit_timeline(project, (edit) => {
    const asset = asset_or_throw(edit.p, assetId);
    if (asset.kind === "audio") throw new EditError("Sound goes on an audio track.");
    const main = main_track_or_throw(edit.p);
    check_unlocked(main);
    const clip = clip_for_asset(edit.p, asset, options, main_length(edit));
    main.clips.push(clip);
  });
}

/**
 * Inserts a clip of the asset at a time: on the main track a clip under the time is cut and
 * what follows moves later; on another track the clip is written over its range.
 */
export function insert_clip(project: Project, options: InsertClipOptions): Project {
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const asset = asset_or_throw(p, options.assetId);
    const track = options.trackId !== undefined ? track_or_throw(p, options.trackId) : main_track_or_throw(p);
    check_unlocked(track);
    check_takes(track, asset);
    const clip = clip_for_asset(p, asset, options, start_at(p, options.at));
    if (track.main) {
      const i = main_index_at(edit, clip.start);
      track.clips.splice(i, 0, clip);
    } else {
      write_over(edit, track, clip);
    }
  });
}

/** Writes a clip of the asset over whatever lies in its range on the track. */
export function overwrite_clip(project: Project, options: OverwriteClipOptions): Project {
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const asset = asset_or_throw(p, options.assetId);
    const track = track_or_throw(p, options.trackId);
    check_unlocked(track);
    check_takes(track, asset);
    write_over(edit, track, clip_for_asset(p, asset, options, start_at(p, options.at)));
  });
}

/** Puts a clip of the asset on the first free track of its kind above or below the main track. */
export function connect_clip(project: Project, options: ConnectClipOptions): Project {
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const asset = asset_or_throw(p, options.assetId);
    const kind = options.kind === "audio" || options.kind === "video" ? options.kind : asset.kind === "audio" ? "audio" : "video";
    if (kind === "video" && asset.kind === "audio") throw new EditError("Sound goes on an audio track.");
    if (kind === "audio" && !asset.hasAudio) throw new EditError("This clip has no sound.");
    const clip = clip_for_asset(p, asset, options, start_at(p, options.at));
    if (kind === "audio" && asset.kind === "image") throw new EditError("A picture has no sound.");
    insert_sorted(pick_free_track(edit, kind, clip.start, clip.start + clip.duration), clip);
  });
}

// ---------------------------------------------------------------------------------------------
// Clips with their own content.

/** A new clip at the options' time, lasting the given or default duration (at least a frame). */
function content_clip(project: Project, options: PlaceOptions, fallback: number, fields: Partial<Clip>): Clip {
  const start = start_at(project, options.at);
  const length = options.duration === undefined ? fallback : check_length(options.duration);
  const duration = Math.max(one_frame(project), snap(project, length));
  return make_clip({ ...fields, id: options.id, start, duration });
}

/** Graphics go on a video track above the main track (or a text track when one is given). */
function place_graphic(edit: TimelineEdit, clip: Clip, trackId: string | undefined): void {
  let track: Track | undefined;
  if (trackId !== undefined) {
    track = track_or_throw(edit.p, trackId);
    if (track.main) throw new EditError("Graphics go on a track above the main track.");
    if (track.kind === "audio") throw new EditError("Graphics go on a video track.");
    check_unlocked(track);
  }
  const kind = track?.kind === "text" ? "text" : "video";
  insert_sorted(pick_free_track(edit, kind, clip.start, clip.start + clip.duration, track), clip);
}

/** Adds a title ("Your text" unless given) with the default style overlaid by the given style. */
export function add_text(project: Project, options: AddTextOptions): Project {
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const style = { ...default_text_style(), ...deep_copy(options.style ?? {}) } as TextStyle;
    const clip = content_clip(p, options, 3, {
      name: "Text",
      text: {
        text: options.text ?? "Your text",
        style,
        animIn: "fade",
        animOut: "fade",
        animInDuration: 0.3,
        animOutDuration: 0.3,
      },
    });
    let track: Track | undefined;
    if (options.trackId !== undefined) {
      track = track_or_throw(p, options.trackId);
      check_unlocked(track);
      if (track.kind !== "text") throw cannot_go_on(track);
    }
    insert_sorted(pick_free_track(edit, "text", clip.start, clip.start + clip.duration, track), clip);
  });
}

/** Adds a clip that fills the frame with a solid colour. */
export function add_colour(project: Project, options: AddColourOptions): Project {
  if (typeof options.colour !== "string" || !HEX_COLOUR.test(options.colour)) {
    throw new EditError("Colours look like #38BDF8.");
  }
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const clip = content_clip(p, { ...options, duration: check_length(options.duration) }, 0, {
      name: "Colour",
      colour: options.colour,
    });
    let track: Track | undefined;
    if (options.trackId !== undefined) {
      track = track_or_throw(p, options.trackId);
      check_unlocked(track);
      if (track.kind !== "video") throw cannot_go_on(track);
      if (track.main) {
        const i = main_index_at(edit, clip.start);
        track.clips.splice(i, 0, clip);
        return;
      }
    }
    insert_sorted(pick_free_track(edit, "video", clip.start, clip.start + clip.duration, track), clip);
  });
}

/** Adds a shape: the kind's default shape overlaid by the given one. */
export function add_shape(project: Project, options: AddShapeOptions): Project {
  const given = options.shape ?? {};
  const kind = given.kind ?? options.kind ?? "rect";
  if (!is_shape_kind(kind)) throw new EditError("That shape is not in this version of Fennlow.");
  const shape: Shape = { ...default_shape(kind), ...deep_copy(given), kind };
  if (!is_number(shape.width) || shape.width < 0 || !is_number(shape.height) || shape.height < 0) {
    throw new EditError("A shape needs a size.");
  }
  return edit_timeline(project, (edit) => {
    place_graphic(edit, content_clip(edit.p, options, 3, { name: "Shape", shape }), options.trackId);
  });
}

/** Adds a sticker from a sticker set, animated when an animation other than "none" is given. */
export function add_sticker(project: Project, options: AddStickerOptions): Project {
  if (!is_sticker_name(options.set) || !is_sticker_name(options.stickerId)) {
    throw new EditError("That sticker is not there.");
  }
  if (options.size !== undefined && !is_number(options.size)) throw new EditError("A sticker's size must be a number of pixels.");
  const animation = options.animation;
  if (animation !== undefined && animation !== "none" && !sticker_animations.some((a) => a.id === animation)) {
    throw new EditError("That animation is not in this version of Fennlow.");
  }
  const sticker: Clip["sticker"] = {
    set: options.set,
    id: options.stickerId,
    size: Math.max(8, options.size ?? 320),
  };
  if (animation !== undefined && animation !== "none") {
    sticker.animated = true;
    sticker.animation = animation;
  }
  return edit_timeline(project, (edit) => {
    const name = options.name ?? "Sticker";
    place_graphic(edit, content_clip(edit.p, options, 3, { name, sticker }), options.trackId);
  });
}

/** Adds an adjustment clip, whose effects and colour apply to everything below it. */
export function add_adjustment(project: Project, options: PlaceOptions): Project {
  return edit_timeline(project, (edit) => {
    place_graphic(edit, content_clip(edit.p, options, 5, { name: "Adjustment", adjustment: true }), options.trackId);
  });
}
