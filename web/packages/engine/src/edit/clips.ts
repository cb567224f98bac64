// Edits of whole clips: moving, deleting, duplicating, closing gaps, changing a clip's values
// and speed, and detaching a video clip's sound into a linked audio clip.
import { EditError } from "../errors";
import { scale_keyframes } from "../keyframes/lanes";
import { make_id } from "../project/ids";
import { make_clip } from "../project/make";
import type { Clip, Keyframes, Project, Track } from "../project/types";
import { deep_copy, is_number, set_own, type JsonObject } from "../util/json";
import { fix_still_range, follow_target, insert_sorted, pick_free_track, with_followers } from "./blocks";
import {
  TIME_EPSILON as EPS,
  cannot_go_on,
  check_length,
  check_shift,
  check_time,
  find_asset,
  is_gap,
  is_timed_media,
  one_frame,
  snap,
} from "./common";
import {
  check_unlocked,
  clip_or_throw,
  edit_timeline,
  main_track_or_throw,
  normalise_main_track,
  track_or_throw,
  tracks_of,
  type TimelineEdit,
} from "./timeline";

export interface MoveOptions {
  /** Seconds; snapped to the frame grid. */
  deltaTime: number;
  /** The track to move onto; each clip's own track when not given. */
  toTrackId?: string;
}

export interface DeleteOptions {
  /** Off the main track: later clips of the track close up. */
  ripple?: boolean;
}

/** Keys every clip has: a patch cannot remove them. */
const CLIP_BASE_KEYS: ReadonlySet<string> = new Set([
  "id",
  "name",
  "start",
  "duration",
  "in",
  "out",
  "speed",
  "reverse",
  "keepPitch",
  "volume",
  "fadeIn",
  "fadeOut",
  "pan",
  "audioDetached",
  "transform",
  "colourAdjust",
  "keyframes",
]);

const PATCH_NUMBERS = ["start", "duration", "in", "out", "speed", "volume", "fadeIn", "fadeOut", "pan"] as const;

/** The named clips (repeats once) with their tracks, each on an unlocked track, in the given order. */
function resolve_clips(project: Project, clipIds: readonly string[]): { track: Track; clip: Clip }[] {
  const out: { track: Track; clip: Clip }[] = [];
  for (const id of new Set(clipIds)) {
    const { track, clip } = clip_or_throw(project, id);
    check_unlocked(track);
    out.push({ track, clip });
  }
  return out;
}

/** The source length the clip can use: its asset's duration (its own `out` when the asset is gone). */
function media_length(project: Project, clip: Clip): number {
  return find_asset(project, clip.assetId)?.duration ?? clip.out;
}

/**
 * Moves clips by a time, onto the given track or their own. Clips moved onto the main track go
 * in where their middle lands among the main track's clips; others go on a free track of their
 * kind (the destination when it is free there). Followers move with the clips they follow.
 */
export function move_clips(project: Project, clipIds: readonly string[], options: MoveOptions): Project {
  check_shift(options.deltaTime);
  return edit_timeline(
    project,
    (edit) => {
      const p = edit.p;
      const named = resolve_clips(p, clipIds);
      let dest: Track | undefined;
      if (options.toTrackId !== undefined) {
        dest = track_or_throw(p, options.toTrackId);
        check_unlocked(dest);
      }
      const ids = new Set(named.map((x) => x.clip.id));
      const moving = named.filter((x) => {
        const target = follow_target(edit, x.clip.id);
        return target === undefined || !ids.has(target);
      });
      if (moving.length === 0) return;
      for (const m of moving) {
        const to = dest ?? m.track;
        if (to.kind !== m.track.kind) throw cannot_go_on(to);
      }
      const earliest = Math.min(...moving.map((m) => m.clip.start));
      const delta = Math.max(snap(p, options.deltaTime), -earliest);

      normalise_main_track(p);
      const main = main_track_or_throw(p);
      const by_start = (a: { clip: Clip }, b: { clip: Clip }) => a.clip.start - b.clip.start;
      const toMain = moving.filter((m) => (dest ?? m.track) === main).sort(by_start);
      const gone = new Set(moving.map((m) => m.clip));
      let mainOrder: Clip[] | undefined;
      if (toMain.length > 0) {
        let total = 0;
        for (const m of toMain) total += m.clip.duration;
        const mid = toMain[0].clip.start + delta + total / 2;
        const rest = main.clips.filter((c) => !gone.has(c));
        let at = 0;
        for (const c of rest) if (c.start + c.duration / 2 < mid) at++;
        mainOrder = [...rest.slice(0, at), ...toMain.map((m) => m.clip), ...rest.slice(at)];
        // The main-track clips of the move land where they are (the whole track, or short of the
        // middle of a neighbour): the rest of the move keeps time with them and stays too, so
        // that no picture and its sound or titles come apart.
        if (mainOrder.length === main.clips.length && mainOrder.every((c, i) => c === main.clips[i])) return;
      }
      for (const track of new Set(moving.map((m) => m.track))) track.clips = track.clips.filter((c) => !gone.has(c));
      if (mainOrder !== undefined) {
        main.clips = mainOrder;
        for (const m of toMain) edit.anchors.delete(m.clip.id);
      }
      for (const m of moving.filter((x) => (dest ?? x.track) !== main).sort(by_start)) {
        const c = m.clip;
        c.start = Math.max(0, snap(p, c.start + delta));
        insert_sorted(pick_free_track(edit, m.track.kind, c.start, c.start + c.duration, dest ?? m.track), c);
      }
    },
    (p) => {
      // The clips' tracks, the destination, and every track a moved clip may land on.
      const own = tracks_of(p, clipIds);
      const dest = options.toTrackId === undefined ? undefined : p.tracks.find((t) => t.id === options.toTrackId);
      const kinds = new Set([...own].map((t) => t.kind));
      const out = new Set(own);
      if (dest) out.add(dest);
      for (const t of p.tracks) if (!t.main && kinds.has(t.kind)) out.add(t);
      return out;
    },
  );
}

/**
 * Removes the clips and every clip that follows them. With ripple, the later clips of each
 * named clip's track (off the main track) close up; the main track always closes up.
 */
export function delete_clips(project: Project, clipIds: readonly string[], options: DeleteOptions = {}): Project {
  return edit_timeline(project, (edit) => {
    const named = resolve_clips(edit.p, clipIds);
    const doomed = with_followers(
      edit,
      named.map((x) => x.clip.id),
    );
    if (options.ripple) {
      const off = named.filter((x) => !x.track.main).sort((a, b) => b.clip.start - a.clip.start);
      for (const { track, clip } of off) {
        const end = clip.start + clip.duration;
        for (const c of track.clips) if (c !== clip && c.start >= end - EPS) c.start -= clip.duration;
      }
    }
    for (const track of edit.p.tracks) {
      if (track.clips.some((c) => doomed.has(c.id))) track.clips = track.clips.filter((c) => !doomed.has(c.id));
    }
  });
}

/** The clip that a chain of followers leads to within the set. */
function root_in(edit: TimelineEdit, clipId: string, within: Set<string>): string {
  let id = clipId;
  const seen = new Set([id]);
  for (;;) {
    const t = follow_target(edit, id);
    if (t === undefined || !within.has(t) || seen.has(t)) return id;
    seen.add(t);
    id = t;
  }
}

/**
 * Adds copies of the clips and their followers after them: copies of main-track clips right
 * after the last of them, copies of other clips later by the span of those clips, each on a
 * free track of its kind.
 */
export function duplicate_clips(project: Project, clipIds: readonly string[]): Project {
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const named = resolve_clips(p, clipIds);
    const ids = new Set(named.map((x) => x.clip.id));
    const roots = named.filter((x) => {
      const seen = new Set<string>([x.clip.id]);
      for (let t = follow_target(edit, x.clip.id); t !== undefined && !seen.has(t); t = follow_target(edit, t)) {
        if (ids.has(t)) return false;
        seen.add(t);
      }
      return true;
    });
    const set = with_followers(
      edit,
      roots.map((r) => r.clip.id),
    );

    interface Item {
      track: Track;
      start: number;
      copy: Clip;
    }
    const items = new Map<string, Item>();
    for (const track of p.tracks) {
      for (const clip of track.clips) {
        if (!set.has(clip.id) || items.has(clip.id)) continue;
        const copy = deep_copy(clip);
        copy.id = make_id("clip");
        items.set(clip.id, { track, start: clip.start, copy });
      }
    }
    for (const item of items.values()) {
      const target = item.copy.linkedTo;
      if (target === undefined) continue;
      const partner = items.get(target);
      if (partner) item.copy.linkedTo = partner.copy.id;
      else delete item.copy.linkedTo;
    }

    const shifts = new Map<string, number>();
    const main = main_track_or_throw(p);
    const onMain = roots.filter((r) => r.track === main).map((r) => r.clip);
    if (onMain.length > 0) {
      onMain.sort((a, b) => main.clips.indexOf(a) - main.clips.indexOf(b));
      const after = main.clips.indexOf(onMain[onMain.length - 1]) + 1;
      main.clips.splice(after, 0, ...onMain.map((c) => items.get(c.id)!.copy));
      normalise_main_track(p);
      for (const c of onMain) {
        const item = items.get(c.id)!;
        shifts.set(c.id, item.copy.start - item.start);
      }
    }
    const offMain = roots.filter((r) => r.track !== main).map((r) => r.clip);
    if (offMain.length > 0) {
      const first = Math.min(...offMain.map((c) => c.start));
      const last = Math.max(...offMain.map((c) => c.start + c.duration));
      const shift = snap(p, last - first);
      for (const c of offMain) shifts.set(c.id, shift);
    }
    for (const [id, item] of items) {
      if (item.track.main) continue;
      const copy = item.copy;
      copy.start = Math.max(0, snap(p, item.start + (shifts.get(root_in(edit, id, set)) ?? 0)));
      const track = pick_free_track(edit, item.track.kind, copy.start, copy.start + copy.duration, item.track);
      insert_sorted(track, copy);
    }
  });
}

/** Closes the empty stretches of a track: gaps leave the main track; other tracks' clips are laid end to end. */
export function close_gaps(project: Project, trackId: string): Project {
  return edit_timeline(project, (edit) => {
    const track = track_or_throw(edit.p, trackId);
    check_unlocked(track);
    if (track.main) {
      track.clips = track.clips.filter((c) => !is_gap(c));
      return;
    }
    track.clips.sort((a, b) => a.start - b.start);
    let cursor = track.clips[0]?.start ?? 0;
    for (const c of track.clips) {
      c.start = cursor;
      cursor += c.duration;
    }
  });
}

/** Refuses a clip patch whose numbers are not numbers or out of their ranges. */
export function check_clip_patch(patch: Partial<Clip>): void {
  const given = patch as JsonObject;
  for (const key of PATCH_NUMBERS) {
    if (key in given && !is_number(given[key])) throw new EditError("That value is not a number.");
  }
  if (patch.start !== undefined) check_time(patch.start, "A clip's start");
  if (patch.duration !== undefined && patch.duration > 0) check_length(patch.duration, "A clip's length");
  const { speed, volume, pan, fadeIn, fadeOut, duration } = patch;
  if (speed !== undefined && (speed < 0.1 || speed > 16)) throw new EditError("Speed goes from 0.1x to 16x.");
  if (volume !== undefined && (volume < 0 || volume > 4)) throw new EditError("Volume goes from 0 to 4.");
  if (pan !== undefined && (pan < -1 || pan > 1)) throw new EditError("Pan goes from left (-1) to right (1).");
  if ((fadeIn !== undefined && fadeIn < 0) || (fadeOut !== undefined && fadeOut < 0)) {
    throw new EditError("A fade cannot be negative.");
  }
  // A fade longer than the clip ends at its end; one longer than any timeline is no fade at all.
  if (fadeIn !== undefined) check_time(fadeIn, "A fade");
  if (fadeOut !== undefined) check_time(fadeOut, "A fade");
  if (duration !== undefined && duration <= 0) throw new EditError("A clip needs some length.");
  if (patch.in !== undefined && patch.in < 0) throw new EditError("A clip cannot start before its media does.");
}

/** Fits a timed media clip's length to its source range and speed, within its media. */
export function refit_to_media(project: Project, clip: Clip): void {
  const one = one_frame(project);
  const length = media_length(project, clip);
  let d = Math.max(one, snap(project, (clip.out - clip.in) / clip.speed));
  if (clip.in + d * clip.speed > length + EPS) d = Math.max(one, d - one);
  clip.duration = d;
  clip.out = clip.in + d * clip.speed;
}

function check_inside(length: number, clip: Clip): void {
  if (clip.in < -EPS || clip.out > length + EPS || clip.out - clip.in < EPS) {
    throw new EditError("That is outside the media.");
  }
}

/**
 * Sets the patch's values on the clip (nested values whole; a key given as undefined is
 * removed, except the keys every clip has) and keeps its source range sound. A `start` in the
 * patch moves the clip as `move_clips` does.
 */
export function update_clip(project: Project, clipId: string, patch: Partial<Clip>): Project {
  check_clip_patch(patch);
  const given = patch as JsonObject;
  const found = clip_or_throw(project, clipId);
  if ("id" in given && given.id !== found.clip.id) throw new EditError("A clip keeps its id.");
  if ("assetId" in given && given.assetId !== found.clip.assetId) {
    throw new EditError("Use replace media to change what a clip plays.");
  }
  let result = edit_timeline(project, (edit) => {
    const p = edit.p;
    const { track, clip, index } = clip_or_throw(p, clipId);
    check_unlocked(track);
    const oldDuration = clip.duration;
    const oldSpeed = clip.speed;
    const length = media_length(p, clip);
    const target = clip as unknown as JsonObject;
    for (const key of Object.keys(given)) {
      if (key === "id" || key === "assetId" || key === "start") continue;
      const v = given[key];
      if (v !== undefined) set_own(target, key, deep_copy(v));
      else if (!CLIP_BASE_KEYS.has(key)) delete target[key];
    }
    if (is_timed_media(p, clip)) {
      if ("in" in given || "out" in given) {
        check_inside(length, clip);
        refit_to_media(p, clip);
      } else if ("speed" in given) {
        refit_to_media(p, clip);
      } else if ("duration" in given) {
        clip.duration = Math.max(one_frame(p), snap(p, clip.duration));
        clip.out = clip.in + clip.duration * clip.speed;
        check_inside(length, clip);
      }
      if (clip.speed !== oldSpeed) clip.keyframes = scale_keyframes(clip.keyframes, clip.duration / oldDuration);
    } else {
      // Never shorter than a frame: the finishing step would drop the clip.
      if ("duration" in given) clip.duration = Math.max(one_frame(p), snap(p, clip.duration));
      fix_still_range(p, clip);
    }
    if (!track.main && clip.duration > oldDuration + EPS) {
      const next = track.clips[index + 1];
      if (next !== undefined && clip.start + clip.duration > next.start + EPS) {
        throw new EditError("There is not enough room. Move or trim the next clip first.");
      }
    }
  });
  if (patch.start !== undefined) {
    const { clip } = clip_or_throw(result, clipId);
    result = move_clips(result, [clipId], { deltaTime: snap(result, patch.start - clip.start) });
  }
  return result;
}

export interface SpeedOptions {
  /** When given, also sets whether the sound keeps its pitch. */
  keepPitch?: boolean;
}

/** Changes the speed of a video or sound clip; its length follows. */
export function set_speed(project: Project, clipId: string, speed: number, options: SpeedOptions = {}): Project {
  if (!is_number(speed) || speed < 0.1 || speed > 16) throw new EditError("Speed goes from 0.1x to 16x.");
  const { clip } = clip_or_throw(project, clipId);
  if (!is_timed_media(project, clip)) throw new EditError("Speed only applies to video and audio clips.");
  const result = update_clip(project, clipId, { speed });
  return options.keepPitch === undefined ? result : update_clip(result, clipId, { keepPitch: options.keepPitch });
}

/** Plays the clip's source range backwards, or forwards again. */
export function set_reverse(project: Project, clipId: string, reverse: boolean): Project {
  return update_clip(project, clipId, { reverse });
}

/** Puts the sound of a video clip on an audio track as a clip linked to it. */
export function detach_audio(project: Project, clipId: string): Project {
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const { track, clip } = clip_or_throw(p, clipId);
    check_unlocked(track);
    const asset = find_asset(p, clip.assetId);
    // A clip on an audio track is sound already (a detached sound among them): detaching it again
    // would play the sound twice.
    if (track.kind !== "video" || !is_timed_media(p, clip) || asset?.kind !== "video") {
      throw new EditError("Only a video clip has sound to detach.");
    }
    if (!asset.hasAudio) throw new EditError("This clip has no sound.");
    if (clip.audioDetached) throw new EditError("The sound is already detached.");
    const keyframes = {} as Keyframes;
    const rest = {} as Keyframes;
    for (const lane of Object.keys(clip.keyframes)) {
      set_own(lane === "volume" ? (keyframes as JsonObject) : (rest as JsonObject), lane, clip.keyframes[lane]);
    }
    const sound = make_clip({
      name: `${clip.name} sound`,
      assetId: clip.assetId,
      start: clip.start,
      duration: clip.duration,
      in: clip.in,
      out: clip.out,
      speed: clip.speed,
      reverse: clip.reverse,
      keepPitch: clip.keepPitch,
      volume: clip.volume,
      fadeIn: clip.fadeIn,
      fadeOut: clip.fadeOut,
      pan: clip.pan,
      linkedTo: clip.id,
      keyframes,
    });
    clip.keyframes = rest;
    clip.audioDetached = true;
    insert_sorted(pick_free_track(edit, "audio", sound.start, sound.start + sound.duration), sound);
  });
}
