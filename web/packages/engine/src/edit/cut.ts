// Cutting, trimming, the two-clip edits (roll, slip, slide) and freeze frames: the edits that
// change where clips begin and end without moving them as a whole.
import { EditError } from "../errors";
import { clips_at } from "../project/lookups";
import { make_clip } from "../project/make";
import type { Clip, Project, Track } from "../project/types";
import { deep_copy } from "../util/json";
import { media_room, neighbours, room_frames, set_clip_duration, shift_from, split_at, trim_head } from "./blocks";
import {
  TIME_EPSILON as EPS,
  MAX_TIME,
  check_length,
  check_shift,
  check_time,
  find_asset,
  floor_frames,
  is_timed_media,
  one_frame,
  snap,
} from "./common";
import { check_unlocked, clip_or_throw, edit_timeline, tracks_of } from "./timeline";

/** Options of the trims. */
export interface TrimOptions {
  /** Off the main track: clips after the trimmed edge move with it. */
  ripple?: boolean;
}

/** The value limited to lo … hi (hi wins when they cross). */
function limit(x: number, lo: number, hi: number): number {
  return Math.min(Math.max(x, lo), hi);
}

/** The clip with its track, on an unlocked track. */
function unlocked_clip(project: Project, clipId: string): { track: Track; clip: Clip; index: number } {
  const found = clip_or_throw(project, clipId);
  check_unlocked(found.track);
  return found;
}

/** Cuts the named clips, or every clip under the time on unlocked tracks, at the time. */
export function split_clips(project: Project, time: number, clipIds?: readonly string[]): Project {
  check_time(time);
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const t = snap(p, time);
    const one = one_frame(p);
    const cuttable = (c: Clip) => t - c.start >= one - EPS && c.start + c.duration - t >= one - EPS;
    const chosen: { track: Track; clip: Clip }[] = [];
    if (clipIds !== undefined) {
      for (const id of new Set(clipIds)) {
        const { track, clip } = unlocked_clip(p, id);
        if (!cuttable(clip)) throw new EditError("Move the playhead onto the clip to cut it.");
        chosen.push({ track, clip });
      }
    } else {
      for (const track of p.tracks) {
        if (track.locked) continue;
        for (const clip of track.clips) if (cuttable(clip)) chosen.push({ track, clip });
      }
      if (chosen.length === 0) throw new EditError("There is nothing to cut here.");
    }
    const ids = new Set(chosen.map((x) => x.clip.id));
    for (const { track, clip } of chosen) {
      // A clip linked to another chosen clip is cut through its partner.
      if (clip.linkedTo !== undefined && clip.linkedTo !== clip.id && ids.has(clip.linkedTo)) continue;
      split_at(edit, track, clip, t - clip.start);
    }
  });
}

/**
 * Moves the clip's start edge to the time, within its source media and (off the main track)
 * the end of the previous clip. On the main track and with ripple the clip keeps its start and
 * the clips after it close up; otherwise the clip's start moves and nothing else does.
 */
export function trim_start(project: Project, clipId: string, time: number, options: TrimOptions = {}): Project {
  check_time(time);
  return edit_timeline(
    project,
    (edit) => {
      const p = edit.p;
      const { track, clip } = unlocked_clip(p, clipId);
      let lower = -room_frames(edit, media_room(p, clip).head);
      if (!track.main) {
        let prevEnd = 0;
        for (const c of track.clips) {
          if (c !== clip && c.start < clip.start - EPS) prevEnd = Math.max(prevEnd, c.start + c.duration);
        }
        lower = Math.max(lower, prevEnd - clip.start);
      }
      const delta = limit(snap(p, time) - clip.start, lower, clip.duration - one_frame(p));
      const oldEnd = clip.start + clip.duration;
      trim_head(p, clip, delta);
      if (track.main || options.ripple) {
        clip.start -= delta;
        if (!track.main) shift_from(track, oldEnd, -delta, clip);
      } else {
        edit.inPlace.add(clip.id);
      }
    },
    (p) => tracks_of(p, [clipId]),
  );
}

/**
 * Moves the clip's end edge to the time, within its source media and (off the main track
 * without ripple) the start of the next clip. With ripple the later clips of the track move by
 * the change; on the main track they always do.
 */
export function trim_end(project: Project, clipId: string, time: number, options: TrimOptions = {}): Project {
  check_time(time);
  return edit_timeline(
    project,
    (edit) => {
      const p = edit.p;
      const { track, clip } = unlocked_clip(p, clipId);
      const oldDuration = clip.duration;
      const oldEnd = clip.start + oldDuration;
      // No clip ends after the latest time of a timeline.
      let upper = Math.min(oldDuration + room_frames(edit, media_room(p, clip).tail), floor_frames(p, MAX_TIME - clip.start));
      if (!track.main && !options.ripple) {
        const next = track.clips.find((c) => c !== clip && c.start >= oldEnd - EPS);
        if (next) upper = Math.min(upper, next.start - clip.start);
      }
      const d = limit(snap(p, time) - clip.start, one_frame(p), upper);
      set_clip_duration(p, clip, d);
      if (!track.main && options.ripple) shift_from(track, oldEnd, d - oldDuration, clip);
    },
    (p) => tracks_of(p, [clipId]),
  );
}

/**
 * Trims the named clip, or the clip under the time (on a visible, unlocked track, preferring
 * pictures to sound), at the time without ripple: its start for side "start", else its end.
 */
export function trim_at(project: Project, time: number, side: string, clipId?: string): Project {
  let id = clipId;
  if (id === undefined) {
    check_time(time);
    const under = clips_at(project, time).filter((x) => !x.track.locked);
    const pick = under.find((x) => x.track.kind !== "audio") ?? under[0];
    if (!pick) throw new EditError("There is nothing to trim here.");
    id = pick.clip.id;
  }
  return side === "start" ? trim_start(project, id, time) : trim_end(project, id, time);
}

/** Moves the cut between two touching clips of one track to the time. */
export function roll_edit(project: Project, leftId: string, rightId: string, time: number): Project {
  check_time(time);
  return edit_timeline(
    project,
    (edit) => {
      const p = edit.p;
      const l = clip_or_throw(p, leftId);
      const r = clip_or_throw(p, rightId);
      check_unlocked(l.track);
      if (l.track !== r.track || neighbours(l.track, l.clip).next !== r.clip) {
        throw new EditError("Those clips are not side by side.");
      }
      const left = l.clip;
      const right = r.clip;
      const one = one_frame(p);
      const later = Math.min(room_frames(edit, media_room(p, left).tail), right.duration - one);
      const earlier = Math.min(left.duration - one, room_frames(edit, media_room(p, right).head));
      const point = left.start + left.duration;
      const delta = limit(snap(p, time) - point, -earlier, later);
      set_clip_duration(p, left, left.duration + delta);
      trim_head(p, right, delta);
      edit.inPlace.add(right.id);
    },
    (p) => tracks_of(p, [leftId]),
  );
}

/** Shifts a video or sound clip's source range under it; nothing else changes. */
export function slip_clip(project: Project, clipId: string, delta: number): Project {
  check_shift(delta, "The slip");
  return edit_timeline(
    project,
    (edit) => {
      const p = edit.p;
      const { clip } = unlocked_clip(p, clipId);
      if (!is_timed_media(p, clip)) throw new EditError("Only video and audio clips can slip.");
      const length = find_asset(p, clip.assetId)?.duration ?? clip.out;
      const s = limit(snap(p, delta) * clip.speed, -clip.in, length - clip.out);
      clip.in += s;
      clip.out += s;
    },
    (p) => tracks_of(p, [clipId]),
  );
}

/** Moves a clip between its touching neighbours, which give and take the time. */
export function slide_clip(project: Project, clipId: string, delta: number): Project {
  check_shift(delta, "The slide");
  return edit_timeline(
    project,
    (edit) => {
      const p = edit.p;
      const { track, clip } = unlocked_clip(p, clipId);
      const { prev, next } = neighbours(track, clip);
      if (!prev || !next) throw new EditError("Slide needs a clip touching each side.");
      const one = one_frame(p);
      const later = Math.min(room_frames(edit, media_room(p, prev).tail), next.duration - one);
      const earlier = Math.min(prev.duration - one, room_frames(edit, media_room(p, next).head));
      const u = limit(snap(p, delta), -earlier, later);
      set_clip_duration(p, prev, prev.duration + u);
      clip.start += u;
      trim_head(p, next, u);
      edit.inPlace.add(next.id);
    },
    (p) => tracks_of(p, [clipId]),
  );
}

/**
 * Puts a freeze frame of the video frame at the time into the clip's track: before the clip at
 * its first frame (taking over its transition), after it at its end, else between its two
 * halves. What follows moves later by the freeze frame's length.
 */
export function freeze_frame(project: Project, clipId: string, time: number, length = 2): Project {
  check_time(time);
  check_length(length, "A freeze frame's length");
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const { track, clip } = unlocked_clip(p, clipId);
    const asset = find_asset(p, clip.assetId);
    if (!is_timed_media(p, clip) || asset?.kind !== "video") throw new EditError("A freeze frame needs a video clip.");
    const one = one_frame(p);
    const l = snap(p, time) - clip.start;
    if (l < -EPS || l > clip.duration + EPS) throw new EditError("Put the playhead on the clip first.");
    const q = limit(clip.reverse ? clip.out - l * clip.speed : clip.in + l * clip.speed, 0, Math.max(0, asset.duration - 0.001));
    const freeze = make_clip({
      name: "Freeze frame",
      assetId: clip.assetId,
      start: clip.start + l,
      duration: Math.max(one, snap(p, length)),
      in: q,
      out: q,
      freeze: true,
      transform: deep_copy(clip.transform),
      colourAdjust: deep_copy(clip.colourAdjust),
    });
    if (clip.effects) freeze.effects = deep_copy(clip.effects);
    if (clip.grade) freeze.grade = deep_copy(clip.grade);
    let at = track.clips.indexOf(clip);
    if (l < one - EPS) {
      if (clip.transitionIn) {
        freeze.transitionIn = clip.transitionIn;
        delete clip.transitionIn;
      }
    } else {
      if (l <= clip.duration - one + EPS) split_at(edit, track, clip, l);
      at += 1;
    }
    track.clips.splice(at, 0, freeze);
    if (!track.main) {
      const clips = track.clips;
      for (let i = at + 1; i < clips.length; i++) clips[i].start += freeze.duration;
    }
  });
}
