// Building blocks of the timeline edits. Each changes the working copy of a timeline edit in
// place; the finishing step of the edit restores the document's invariants afterwards.
import { slice_keyframes } from "../keyframes/lanes";
import { make_id } from "../project/ids";
import { find_clip } from "../project/lookups";
import { make_clip, make_track } from "../project/make";
import type { Clip, Project, Track, TrackKind } from "../project/types";
import { TIME_EPSILON as EPS, MAX_TIME, find_asset, floor_frames, is_timed_media, one_frame, snap } from "./common";
import { main_track_or_throw, normalise_main_track, type TimelineEdit } from "./timeline";

/** Room that counts as unlimited (the longest timeline): operations cap it here before rounding it to frames. */
export const UNLIMITED_ROOM = MAX_TIME;

/** The time rounded down to whole frames of the project's rate. */
export function floor_to_frames(edit: TimelineEdit, seconds: number): number {
  return floor_frames(edit.p, seconds);
}

/** Unlimited room capped and rounded down to whole frames. */
export function room_frames(edit: TimelineEdit, room: number): number {
  return floor_frames(edit.p, Math.min(room, UNLIMITED_ROOM));
}

/**
 * How far, in timeline seconds, the clip may grow at its start (`head`) and at its end
 * (`tail`) before it runs out of source media; unlimited for clips that are not timed media.
 */
export function media_room(project: Project, clip: Clip): { head: number; tail: number } {
  if (!is_timed_media(project, clip)) return { head: Infinity, tail: Infinity };
  const length = find_asset(project, clip.assetId)?.duration ?? clip.out;
  const before = clip.in / clip.speed;
  const after = Math.max(0, length - clip.out) / clip.speed;
  return clip.reverse ? { head: after, tail: before } : { head: before, tail: after };
}

/** Puts `in`, `out` and `speed` right for a clip that is not timed media. */
export function fix_still_range(project: Project, clip: Clip): void {
  if (is_timed_media(project, clip)) return;
  if (clip.freeze === true) {
    clip.out = clip.in;
    return;
  }
  clip.in = 0;
  clip.out = clip.duration;
  clip.speed = 1;
}

/** Removes `amount` seconds from the clip's start (a negative amount extends it). */
export function trim_head(project: Project, clip: Clip, amount: number): void {
  if (amount === 0) return;
  clip.keyframes = slice_keyframes(clip.keyframes, amount, clip.duration);
  if (is_timed_media(project, clip)) {
    if (clip.reverse) clip.out -= amount * clip.speed;
    else clip.in += amount * clip.speed;
  }
  clip.start += amount;
  clip.duration -= amount;
  fix_still_range(project, clip);
}

/** Shortens or extends the clip at its end. */
export function set_clip_duration(project: Project, clip: Clip, duration: number): void {
  const r = clip.duration - duration;
  if (r === 0) return;
  clip.keyframes = slice_keyframes(clip.keyframes, 0, duration);
  if (is_timed_media(project, clip)) {
    if (clip.reverse) clip.in += r * clip.speed;
    else clip.out -= r * clip.speed;
  }
  clip.duration = duration;
  fix_still_range(project, clip);
}

/**
 * Cuts a clip at an offset on the frame grid strictly inside it and answers the new
 * right-hand clip, placed right after the left part. Followers that start after the cut follow
 * the right part; linked clips that span the cut are cut with it.
 */
export function split_at(edit: TimelineEdit, track: Track, clip: Clip, offset: number): Clip {
  const p = edit.p;
  const cut = clip.start + offset;
  const oldDuration = clip.duration;
  const oldKeys = clip.keyframes;
  // The working clip's nested values are frozen and only ever replaced: the right part shares
  // them, so that the check sees its title's style is the one cut from.
  const right: Clip = { ...clip };
  right.id = make_id("clip");
  delete right.transitionIn;
  right.start = cut;
  right.duration = snap(p, oldDuration - offset);
  right.keyframes = slice_keyframes(oldKeys, offset, oldDuration);
  clip.keyframes = slice_keyframes(oldKeys, 0, offset);
  if (is_timed_media(p, clip)) {
    if (clip.reverse) {
      const q = clip.out - offset * clip.speed;
      right.out = q;
      clip.in = q;
    } else {
      const q = clip.in + offset * clip.speed;
      clip.out = q;
      right.in = q;
    }
  }
  clip.duration = offset;
  clip.fadeOut = 0;
  right.fadeIn = 0;
  fix_still_range(p, clip);
  fix_still_range(p, right);
  track.clips.splice(track.clips.indexOf(clip) + 1, 0, right);

  const link = edit.links.get(clip.id);
  if (link) edit.links.set(right.id, { to: link.to, from: link.from });

  for (const [id, entry] of edit.anchors) {
    if (entry.to !== clip.id) continue;
    const follower = find_clip(edit.p, id);
    if (follower && follower.clip.start >= cut - EPS) edit.anchors.set(id, { to: right.id, from: cut });
  }
  const linked: string[] = [];
  for (const [id, entry] of edit.links) if (entry.to === clip.id && id !== right.id) linked.push(id);
  for (const id of linked) {
    const follower = find_clip(edit.p, id);
    if (!follower) continue;
    const f = follower.clip;
    if (f.start >= cut - EPS) {
      edit.links.set(id, { to: right.id, from: cut });
    } else if (f.start + f.duration > cut + EPS) {
      const at = snap(p, cut - f.start);
      if (at < one_frame(p) - EPS || at > f.duration - one_frame(p) + EPS) continue;
      const part = split_at(edit, follower.track, f, at);
      part.linkedTo = right.id;
      edit.links.set(part.id, { to: right.id, from: cut });
    }
  }
  return right;
}

/**
 * Makes room for a clip from `from` to `to` on a track: clips across either edge are cut there
 * and the clips inside are removed. Answers the list index where the new clip belongs.
 */
export function clear_range(edit: TimelineEdit, track: Track, from: number, to: number): number {
  for (const b of [from, to]) {
    const c = track.clips.find((x) => x.start < b - EPS && x.start + x.duration > b + EPS);
    if (c) split_at(edit, track, c, snap(edit.p, b - c.start));
  }
  track.clips = track.clips.filter((c) => !(c.start >= from - EPS && c.start + c.duration <= to + EPS));
  let n = 0;
  for (const c of track.clips) if (c.start < from - EPS) n++;
  return n;
}

/**
 * The list index of the main track where a clip inserted at time t belongs: a clip under t is
 * cut there, and past the end a gap fills up to t.
 */
export function main_index_at(edit: TimelineEdit, t: number): number {
  const p = edit.p;
  normalise_main_track(p);
  const main = main_track_or_throw(p);
  const clips = main.clips;
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i];
    if (t <= c.start + EPS) return i;
    if (t < c.start + c.duration - EPS) {
      split_at(edit, main, c, snap(p, t - c.start));
      return i + 1;
    }
  }
  const end = main_length(edit);
  if (t > end + EPS) clips.push(make_clip({ name: "Gap", start: end, duration: snap(p, t - end) }));
  return clips.length;
}

/** The length of the main track after laying it out. */
export function main_length(edit: TimelineEdit): number {
  normalise_main_track(edit.p);
  const clips = main_track_or_throw(edit.p).clips;
  const last = clips[clips.length - 1];
  return last === undefined ? 0 : last.start + last.duration;
}

/** True when no clip of the track overlaps from … to. */
function range_free(track: Track, from: number, to: number): boolean {
  for (const c of track.clips) if (c.start < to - EPS && c.start + c.duration > from + EPS) return false;
  return true;
}

/**
 * A track of that kind, neither main nor locked, on which from … to is free; the preferred
 * track is tried first. A new track is made when none is free.
 */
export function pick_free_track(edit: TimelineEdit, kind: TrackKind, from: number, to: number, preferred?: Track): Track {
  const usable = (t: Track) => t.kind === kind && !t.main && !t.locked;
  if (preferred && usable(preferred) && range_free(preferred, from, to)) return preferred;
  for (const t of edit.p.tracks) if (usable(t) && range_free(t, from, to)) return t;
  return insert_new_track(edit.p, kind, true);
}

const TRACK_WORDS: Record<TrackKind, string> = { video: "Video", audio: "Audio", text: "Text" };

/**
 * A new track named after its kind and number ("Video 1", "Audio 2"), placed in the list: an
 * audio track right after the last non-audio track (above) or at the end; a video or text
 * track at the top (above) or right above the main track.
 */
export function insert_new_track(project: Project, kind: TrackKind, above = true): Track {
  const tracks = project.tracks;
  let count = 0;
  for (const t of tracks) if (t.kind === kind && !t.main) count++;
  const track = make_track(kind, `${TRACK_WORDS[kind]} ${count + 1}`);
  let at: number;
  if (kind === "audio") {
    if (above) {
      at = 0;
      for (let i = 0; i < tracks.length; i++) if (tracks[i].kind !== "audio") at = i + 1;
    } else {
      at = tracks.length;
    }
  } else if (above) {
    at = 0;
  } else {
    at = Math.max(
      0,
      tracks.findIndex((t) => t.main),
    );
  }
  tracks.splice(at, 0, track);
  return track;
}

/** Adds the clip and sorts the track's clips by start (stable). */
export function insert_sorted(track: Track, clip: Clip): void {
  track.clips.push(clip);
  const clips = track.clips;
  const n = clips.length;
  if (n > 1 && clips[n - 2].start > clip.start) clips.sort((a, b) => a.start - b.start);
}

/** Moves every other clip of the track that starts at or after `from` by delta. */
export function shift_from(track: Track, from: number, delta: number, except?: Clip): void {
  for (const c of track.clips) if (c !== except && c.start >= from - EPS) c.start += delta;
}

/** The clips right before and after the clip in the track's list that touch it. */
export function neighbours(track: Track, clip: Clip): { prev?: Clip; next?: Clip } {
  const i = track.clips.indexOf(clip);
  const before = track.clips[i - 1];
  const after = track.clips[i + 1];
  const end = clip.start + clip.duration;
  return {
    prev: before !== undefined && Math.abs(before.start + before.duration - clip.start) < EPS ? before : undefined,
    next: after !== undefined && Math.abs(after.start - end) < EPS ? after : undefined,
  };
}

/** The id that the clip follows: its link's target, else its anchor's, else undefined. */
export function follow_target(edit: TimelineEdit, clipId: string): string | undefined {
  return edit.links.get(clipId)?.to ?? edit.anchors.get(clipId)?.to;
}

/** The ids plus every clip that follows one of them, directly or through others. */
export function with_followers(edit: TimelineEdit, clipIds: Iterable<string>): Set<string> {
  const set = new Set(clipIds);
  let added = true;
  while (added) {
    added = false;
    for (const entries of [edit.links, edit.anchors]) {
      for (const [id, entry] of entries) {
        if (!set.has(id) && set.has(entry.to)) {
          set.add(id);
          added = true;
        }
      }
    }
  }
  return set;
}
