// Shared rules of the edit operations: the time tolerance, the frame grid of the project,
// the clip classes and asset lookups.
import { EditError } from "../errors";
import type { Asset, Clip, Project, Track } from "../project/types";
import { frame_duration, snap_to_frame } from "../time/frame_rate";
import { MAX_TEXT, MAX_TIME, TIME_EPSILON, length_refusal, time_refusal } from "../project/limits";

export { END_REFUSAL, MAX_TIME, TIME_EPSILON, length_refusal, time_refusal } from "../project/limits";

/** One frame of the project's rate, in seconds. */
export function one_frame(project: Project): number {
  return frame_duration(project.settings.fps);
}

/** The time snapped to the project's frame grid. */
export function snap(project: Project, seconds: number): number {
  return snap_to_frame(seconds, project.settings.fps);
}

/**
 * `seconds` snapped to the frame grid, or `was` itself where that already names the same
 * grid time but for rounding: laying out a clip the edit did not move leaves it the very same
 * object, which the edit's check and its undo step then pass over.
 */
export function snap_or_keep(project: Project, seconds: number, was: number): number {
  const s = snap(project, seconds);
  return Math.abs(s - was) <= 1e-9 ? was : s;
}

/** The time rounded down to whole frames (a hair of tolerance keeps exact frame times whole). */
export function floor_frames(project: Project, seconds: number): number {
  const { num, den } = project.settings.fps;
  const frames = Math.floor((seconds * num) / den + TIME_EPSILON);
  const s = (frames * den) / num;
  return s === 0 ? 0 : s;
}

/**
 * Refuses a time on the timeline that is not a finite number of seconds up to `MAX_TIME`. A
 * time a little before 0 passes: the edits that take one put what lands there at 0.
 */
export function check_time(value: unknown, what = "The time"): number {
  if (typeof value !== "number" || !(Math.abs(value) <= MAX_TIME)) throw new EditError(time_refusal(what));
  return value;
}

/** Refuses a length that is not a finite number of seconds above 0 and up to `MAX_TIME`. */
export function check_length(value: unknown, what = "The length"): number {
  if (typeof value !== "number" || !(value > 0 && value <= MAX_TIME)) throw new EditError(length_refusal(what));
  return value;
}

/** Refuses a shift in time that is not a finite number of seconds of at most `MAX_TIME` either way. */
export function check_shift(value: unknown, what = "The move"): number {
  if (typeof value !== "number" || !(Math.abs(value) <= MAX_TIME)) {
    throw new EditError(`${what} must be a number of seconds of at most ${MAX_TEXT} either way.`);
  }
  return value;
}

/** Refuses a value that is not a finite number. */
export function check_number(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) throw new EditError("That value is not a number.");
  return value;
}

/** The refusal of a clip on a track of the wrong kind. */
export function cannot_go_on(track: Track): EditError {
  return new EditError(`That clip cannot go on ${track.name}.`);
}

const asset_maps = new WeakMap<readonly Asset[], Map<string, number>>();

/** The asset with that id, or undefined. */
export function find_asset(project: Project, assetId: string | undefined): Asset | undefined {
  if (assetId === undefined) return undefined;
  const assets = project.assets;
  let map = asset_maps.get(assets);
  if (!map) {
    map = new Map();
    for (let i = 0; i < assets.length; i++) if (!map.has(assets[i].id)) map.set(assets[i].id, i);
    asset_maps.set(assets, map);
  }
  const i = map.get(assetId);
  if (i !== undefined && assets[i]?.id === assetId) return assets[i];
  // The list was changed after the map was made (only inside a document edit's change).
  return assets.find((a) => a.id === assetId);
}

/** An empty stretch of the main track: a clip with no content. */
export function is_gap(clip: Clip): boolean {
  return (
    clip.assetId === undefined &&
    clip.colour === undefined &&
    clip.text === undefined &&
    clip.shape === undefined &&
    clip.sticker === undefined &&
    clip.adjustment === undefined
  );
}

/**
 * A clip that plays a stretch of a video or sound file: it has an asset that is not a
 * picture and is not a freeze frame. A clip whose asset is missing keeps its source range.
 */
export function is_timed_media(project: Project, clip: Clip): boolean {
  if (clip.assetId === undefined || clip.freeze === true) return false;
  return find_asset(project, clip.assetId)?.kind !== "image";
}

/** A clip that draws something: text, a colour, a shape, a sticker, an adjustment or a non-sound asset. */
export function is_visible_clip(project: Project, clip: Clip): boolean {
  if (
    clip.text !== undefined ||
    clip.colour !== undefined ||
    clip.shape !== undefined ||
    clip.sticker !== undefined ||
    clip.adjustment === true
  ) {
    return true;
  }
  if (clip.assetId === undefined) return false;
  const asset = find_asset(project, clip.assetId);
  return asset !== undefined && asset.kind !== "audio";
}

/** A clip whose asset is not a picture and has a sound stream. */
export function has_sound(project: Project, clip: Clip): boolean {
  const asset = find_asset(project, clip.assetId);
  return asset !== undefined && asset.kind !== "image" && asset.hasAudio === true;
}

/** A title, shape or sticker. */
export function is_graphic(clip: Clip): boolean {
  return clip.text !== undefined || clip.shape !== undefined || clip.sticker !== undefined;
}
