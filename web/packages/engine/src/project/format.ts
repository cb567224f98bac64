// Changing a project's frame size, preset and rate.
import { frame_duration, snap_to_frame, type FrameRate } from "../time/frame_rate";
import { check_document } from "./check";
import { deep_copy } from "../util/json";
import { now_iso } from "./make";
import type { Project } from "./types";

/** A new format: size and preset, and optionally a frame rate. */
export interface ProjectFormat {
  width: number;
  height: number;
  presetId: string;
  fps?: FrameRate;
}

/**
 * A copy of the project with the new format. With a new rate, every clip's start snaps to
 * the new frame grid and its duration too, never below one frame; `in` and `out` are kept.
 * The main track is laid out again by the next timeline edit. A format the project cannot
 * hold (a size below 2 pixels, a rate of no frames) is refused with an `EditError`.
 */
export function change_project_format(project: Project, format: ProjectFormat): Project {
  const copy = deep_copy(project);
  const rate = format.fps ? { num: format.fps.num, den: format.fps.den } : copy.settings.fps;
  copy.settings = {
    ...copy.settings,
    width: format.width,
    height: format.height,
    presetId: format.presetId,
    fps: rate,
  };
  if (format.fps) {
    const one = frame_duration(rate);
    for (const track of copy.tracks) {
      for (const clip of track.clips) {
        clip.start = snap_to_frame(clip.start, rate);
        clip.duration = Math.max(one, snap_to_frame(clip.duration, rate));
      }
    }
  }
  copy.modified = now_iso();
  return check_document(copy, project);
}
