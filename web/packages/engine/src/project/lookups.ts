// Read-only lookups of the project document.
import { ProjectError } from "../errors";
import { FRAME_STAMP_TOLERANCE } from "../time/frame_rate";
import type { Asset, Clip, FrameRate, Project, Track } from "./types";

/** A clip with its track and its index in the track's list. */
export interface ClipLocation {
  track: Track;
  clip: Clip;
  index: number;
}

/** A clip with its track. */
export interface TrackClip {
  track: Track;
  clip: Clip;
}

/** The main track (the first track whose `main` is true); throws `ProjectError` when there is none. */
export function main_track(project: Project): Track {
  for (const t of project.tracks) if (t.main === true) return t;
  throw new ProjectError("This project has no main track.");
}

/** The first clip with that id in track order, with its track and index; or undefined. */
export function find_clip(project: Project, clipId: string): ClipLocation | undefined {
  for (const track of project.tracks) {
    const clips = track.clips;
    for (let index = 0; index < clips.length; index++) {
      if (clips[index].id === clipId) return { track, clip: clips[index], index };
    }
  }
  return undefined;
}

/** Every clip with start ≤ time < start + duration on a track that is not hidden, in track and clip order. */
export function clips_at(project: Project, time: number): TrackClip[] {
  const out: TrackClip[] = [];
  for (const track of project.tracks) {
    if (track.hidden) continue;
    for (const clip of track.clips) {
      if (clip.start <= time && time < clip.start + clip.duration) out.push({ track, clip });
    }
  }
  return out;
}

/** The source time, in seconds, that a clip shows at a timeline time. */
export function source_time_at(clip: Clip, time: number): number {
  if (clip.freeze === true) return clip.in;
  let n = time - clip.start;
  if (n < 0) n = 0;
  if (n > clip.duration) n = clip.duration;
  const t = clip.reverse ? clip.out - n * clip.speed : clip.in + n * clip.speed;
  return t < clip.in ? clip.in : t > clip.out ? clip.out : t;
}

/**
 * The source time whose frame (the last one stamped at or before it) is the clip's picture at
 * a timeline time. Played forwards that is the frame on screen at the source time; played
 * backwards a frame is on screen from its end back to its start, so it is the last one that
 * began before the source time. Both allow for stamps a container rounded.
 */
export function picture_time_at(clip: Clip, time: number): number {
  const s = source_time_at(clip, time);
  if (clip.freeze === true) return s + FRAME_STAMP_TOLERANCE;
  return clip.reverse ? s - FRAME_STAMP_TOLERANCE * clip.speed - 0.000002 : s + FRAME_STAMP_TOLERANCE * clip.speed;
}

/**
 * The latest source time a viewer seeks a file of `length` seconds to: within its last frame,
 * which stays on screen from there to the end and past it, short of the end itself, where some
 * engines show no picture. The export holds the same last picture.
 */
export function last_picture_time(length: number, rate?: FrameRate): number {
  const frame = rate && rate.num > 0 && rate.den > 0 ? rate.den / rate.num : 0.04;
  return Math.max(0, length - Math.min(0.02, frame / 2));
}

/**
 * Seconds of media time up to which a file of `length` seconds has pictures: where its sound goes
 * on past its last picture, that picture is held from where it ends (a viewer sought past it may
 * show none).
 */
export function pictured_length(asset: Pick<Asset, "pictureEnd">, length: number): number {
  const end = asset.pictureEnd;
  return end !== undefined && Number.isFinite(end) && end > 0 ? Math.min(length, end) : length;
}

/** The latest clip end over all tracks, hidden tracks included; 0 without clips. */
export function project_duration(project: Project): number {
  let end = 0;
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      const e = clip.start + clip.duration;
      if (e > end) end = e;
    }
  }
  return end;
}
