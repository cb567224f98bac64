// Setting and removing single keyframes of a clip (timeline edits).
import { EditError } from "../errors";
import { check_unlocked, clip_or_throw, edit_timeline } from "./timeline";
import { TIME_EPSILON as EPS, check_number, check_time, one_frame, snap } from "./common";
import { EASES } from "../project/limits";
import type { Ease, Keyframe, Keyframes, Project } from "../project/types";
import { set_own, type JsonObject } from "../util/json";
import { insert_keyframe } from "../keyframes/lanes";

const own = Object.prototype.hasOwnProperty;

/** A new keyframe map with the lane set, or removed when undefined. */
function with_lane(keyframes: Keyframes, lane: string, keys: Keyframe[] | undefined): Keyframes {
  const out = {} as Keyframes;
  for (const name of Object.keys(keyframes)) if (name !== lane) set_own(out as JsonObject, name, keyframes[name]);
  if (keys !== undefined) set_own(out as JsonObject, lane, keys);
  return out;
}

/**
 * Sets a keyframe of the clip's lane at a time (seconds from the clip's start, snapped to the
 * frame grid); a keyframe within half a frame of it is replaced. An unknown ease counts as
 * "easeInOut".
 */
export function set_keyframe(
  project: Project,
  clipId: string,
  lane: string,
  time: number,
  value: number,
  ease: Ease = "easeInOut",
): Project {
  check_number(value);
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const { track, clip } = clip_or_throw(p, clipId);
    check_unlocked(track);
    const s = snap(p, time);
    if (!Number.isFinite(s) || s < -EPS || s > clip.duration + EPS) throw new EditError("That time is outside the clip.");
    const old: Keyframe[] = own.call(clip.keyframes, lane) ? clip.keyframes[lane] : [];
    const k: Keyframe = { t: s, v: value, ease: EASES.has(ease) ? ease : "easeInOut" };
    clip.keyframes = with_lane(clip.keyframes, lane, insert_keyframe(old, k, one_frame(p) / 2));
  });
}

/** Removes the lane's keyframes within half a frame of the time; an emptied lane goes. */
export function remove_keyframe(project: Project, clipId: string, lane: string, time: number): Project {
  check_time(time);
  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const { track, clip } = clip_or_throw(p, clipId);
    check_unlocked(track);
    const half = one_frame(p) / 2;
    const old: Keyframe[] = own.call(clip.keyframes, lane) ? clip.keyframes[lane] : [];
    const kept = old.filter((k) => Math.abs(k.t - time) > half);
    if (kept.length === old.length) throw new EditError("There is no keyframe there.");
    clip.keyframes = with_lane(clip.keyframes, lane, kept.length > 0 ? kept : undefined);
  });
}
