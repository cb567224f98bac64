// What the viewer's picture depends on, so that a store change that leaves it as it is (a
// timeline zoom, a selection, a drag drawn by the timeline itself, an edit far from the playhead)
// costs no scene build and no draw. The comparison errs towards "changed": whatever it does not
// know to be irrelevant counts.
import type { Clip, Project, Track } from "@fennlow/engine";
import { PCM_AHEAD } from "../sound/pool";

export type Quality = "full" | "half" | "quarter";

/** The editor's fields the picture is made from. */
export interface PictureInputs {
  project: Project | null;
  playhead: number;
  playing: boolean;
  rate: number;
  quality: Quality;
}

/** A snapshot of those fields (the playhead may be written in place later). */
export function pictureInputs(s: PictureInputs): PictureInputs {
  return { project: s.project, playhead: s.playhead, playing: s.playing, rate: s.rate, quality: s.quality };
}

/** Project members that nothing in the picture or the sound reads. */
const UNSEEN = new Set(["modified", "markers", "name", "bins", "cloud", "created"]);

/**
 * Seconds either side of the playhead within which a clip may matter: its picture, a transition
 * into its neighbour, the sound the media pool reads ahead while stopped.
 */
export const NEAR_SECONDS = PCM_AHEAD;

function near(clip: Clip, next: Clip | undefined, t: number): boolean {
  const before = NEAR_SECONDS + (clip.transitionIn?.duration ?? 0);
  const after = NEAR_SECONDS + (next?.transitionIn?.duration ?? 0);
  return clip.start - before <= t && t <= clip.start + clip.duration + after;
}

/** Whether the clips of two versions of a track that lie near t are the very same, in order. */
function sameNearClips(a: readonly Clip[], b: readonly Clip[], t: number): boolean {
  const nearA: Clip[] = [];
  const nearB: Clip[] = [];
  for (const [list, out] of [
    [a, nearA],
    [b, nearB],
  ] as const) {
    for (let i = 0; i < list.length; i++) if (near(list[i], list[i + 1], t)) out.push(list[i]);
  }
  if (nearA.length !== nearB.length) return false;
  return nearA.every((c, i) => c === nearB[i]);
}

function sameTrack(a: Track, b: Track, t: number): boolean {
  if (a === b) return true;
  const ka = Object.keys(a) as (keyof Track)[];
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (k === "clips") continue;
    if (!Object.is(a[k], b[k])) return false;
  }
  return a.clips === b.clips || sameNearClips(a.clips, b.clips, t);
}

/** Whether two projects draw and sound the same at t (edits share what they leave unchanged). */
export function samePictureProject(a: Project | null, b: Project | null, t: number): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const ra = a as unknown as Record<string, unknown>;
  const rb = b as unknown as Record<string, unknown>;
  const keys = new Set([...Object.keys(ra), ...Object.keys(rb)]);
  for (const k of keys) {
    if (k === "tracks" || UNSEEN.has(k)) continue;
    if (!Object.is(ra[k], rb[k])) return false;
  }
  if (a.tracks === b.tracks) return true;
  if (a.tracks.length !== b.tracks.length) return false;
  return a.tracks.every((track, i) => sameTrack(track, b.tracks[i], t));
}

/** Whether the picture made from `b` is the one made from `a`. */
export function samePictureInputs(a: PictureInputs, b: PictureInputs): boolean {
  return (
    a.playhead === b.playhead &&
    a.playing === b.playing &&
    a.rate === b.rate &&
    a.quality === b.quality &&
    samePictureProject(a.project, b.project, b.playhead)
  );
}

/**
 * Whether `b` only starts playing what `a` showed stopped: the picture stays as it is until the
 * media move (a new frame of a played video, the clock's next frame).
 */
export function onlyStarted(a: PictureInputs, b: PictureInputs): boolean {
  return !a.playing && b.playing && samePictureInputs({ ...a, playing: true, rate: b.rate }, b);
}
