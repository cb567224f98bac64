// A time range of a project as a project of its own, for exporting part of a timeline.
import type { Project } from "../project/types";
import { deep_copy } from "../util/json";
import { set_clip_duration, trim_head } from "./blocks";
import { TIME_EPSILON as EPS, floor_frames, one_frame } from "./common";
import { normalise_main_track } from "./timeline";

/**
 * A copy of the project holding only what lies between two timeline times, moved to start
 * at 0: the main track is laid out as it is for the whole timeline, then clips are cut at the
 * edges (a clip cut at its head loses its transition), captions likewise. The cut clips keep
 * their times as they were, off the project's frame grid when an edge is: laid out again on
 * that grid, every clip after a cut edge would move by up to a frame, and the range would no
 * longer show what the whole timeline shows at its times. Markers and `modified` are kept.
 */
export function extract_range(project: Project, from: number, to: number): Project {
  const copy = deep_copy(project);
  const main = copy.tracks.find((t) => t.main);
  if (main) normalise_main_track(copy);
  for (const track of copy.tracks) {
    track.clips = track.clips.filter((c) => c.start + c.duration > from + EPS && c.start < to - EPS);
    for (const c of track.clips) {
      if (c.start < from) {
        trim_head(copy, c, from - c.start);
        delete c.transitionIn;
      }
      if (c.start + c.duration > to) set_clip_duration(copy, c, to - c.start);
      c.start -= from;
    }
  }
  for (const ct of copy.captions) {
    ct.captions = ct.captions
      .filter((c) => c.end > from + EPS && c.start < to - EPS)
      .map((c) => ({ ...c, start: Math.max(c.start, from) - from, end: Math.min(c.end, to) - from }));
  }
  if (main) {
    // A transition keeps within half of each clip it joins, as it does on the whole timeline.
    main.clips.forEach((c, i) => {
      const tr = c.transitionIn;
      if (tr === undefined) return;
      const prev = main.clips[i - 1];
      const limit = prev === undefined ? 0 : floor_frames(copy, Math.min(prev.duration, c.duration) / 2);
      if (limit < one_frame(copy) - EPS) delete c.transitionIn;
      else if (tr.duration > limit) c.transitionIn = { ...tr, duration: limit };
    });
  }
  return copy;
}
