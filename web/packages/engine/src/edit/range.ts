// A time range of a project as a project of its own, for exporting part of a timeline.
import type { Project } from "../project/types";
import { deep_copy } from "../util/json";
import { set_clip_duration, trim_head } from "./blocks";
import { TIME_EPSILON as EPS } from "./common";
import { normalise_main_track } from "./timeline";

/**
 * A copy of the project holding only what lies between two timeline times, moved to start
 * at 0: clips are cut at the edges (a clip cut at its head loses its transition), captions
 * likewise, and the main track is laid out again. Markers and `modified` are kept.
 */
export function extract_range(project: Project, from: number, to: number): Project {
  const copy = deep_copy(project);
  const main = copy.tracks.find((t) => t.main);
  const reaches = main !== undefined && main.clips.some((c) => c.start + c.duration > to - EPS);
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
  normalise_main_track(copy);
  // Laid out again on the project's frame grid, the clips cut at edges off that grid move the
  // main track's end by up to a frame: it ends with the range again, as it did before.
  const last = main?.clips[main.clips.length - 1];
  if (reaches && last !== undefined && to - from - last.start > 0) set_clip_duration(copy, last, to - from - last.start);
  return copy;
}
