// Pasting copied clips: every clip of the clipboard is placed in one pass, so that pasting
// thousands of clips costs about what duplicating them does. Media clips copied from the main
// track go into it at their time; every other clip goes on a free track of its kind.
import { EditError } from "../errors";
import { make_id } from "../project/ids";
import { make_clip } from "../project/make";
import type { Clip, Project, Track, TrackKind } from "../project/types";
import { deep_copy } from "../util/json";
import { fix_still_range, insert_new_track, split_at } from "./blocks";
import { TIME_EPSILON as EPS, check_time, find_asset, is_timed_media, one_frame, snap } from "./common";
import { refit_to_media } from "./clips";
import { check_unlocked, edit_timeline, main_track_or_throw, normalise_main_track, type TimelineEdit } from "./timeline";

/** One copied clip: a copy of the clip, its time after the earliest copied clip, and where it came from. */
export interface PasteEntry {
  clip: Clip;
  /** Seconds after the earliest copied clip. */
  offset: number;
  /** It came from the main track. */
  main: boolean;
  /** The kind of the track it came from. */
  kind: TrackKind;
  /** The pasted clip's id. */
  id: string;
}

interface Piece {
  clip: Clip;
  /** The kind of track it goes on; "main" for the main track. */
  to: TrackKind | "main";
}

/**
 * The pasted clip for an entry, or undefined when there is nothing to paste (its media left
 * the project, or it has no content of its own). The copy keeps its look, sound, keyframes and
 * source range; it loses its transition and link, and its effects get new ids.
 */
function pasted_clip(p: Project, entry: PasteEntry, start: number): Piece | undefined {
  const c = entry.clip;
  let to: Piece["to"];
  if (c.text !== undefined) to = "text";
  else if (c.shape !== undefined || c.sticker !== undefined || c.colour !== undefined) to = "video";
  else if (c.assetId !== undefined) {
    const asset = find_asset(p, c.assetId);
    if (asset === undefined) return undefined;
    if (entry.main) to = "main";
    else {
      to = entry.kind === "audio" ? "audio" : "video";
      if (to === "video" && asset.kind === "audio") throw new EditError("Sound goes on an audio track.");
      if (to === "audio" && asset.kind === "image") throw new EditError("A picture has no sound.");
      if (to === "audio" && !asset.hasAudio) throw new EditError("This clip has no sound.");
    }
  } else return undefined;

  const clip = deep_copy(c);
  delete clip.transitionIn;
  delete clip.linkedTo;
  clip.id = entry.id;
  clip.start = start;
  clip.audioDetached = false;
  if (clip.effects) clip.effects = clip.effects.map((e) => ({ ...e, id: make_id("fx") }));
  if (clip.audioEffects) clip.audioEffects = clip.audioEffects.map((e) => ({ ...e, id: make_id("afx") }));
  if (is_timed_media(p, clip)) {
    const length = find_asset(p, clip.assetId)!.duration;
    if (clip.in < -EPS || clip.out > length + EPS || clip.out - clip.in < EPS) throw new EditError("Pick a range inside the media.");
    refit_to_media(p, clip);
  } else {
    clip.duration = Math.max(one_frame(p), snap(p, clip.duration));
    fix_still_range(p, clip);
  }
  clip.fadeIn = Math.min(clip.fadeIn, clip.duration / 2);
  clip.fadeOut = Math.min(clip.fadeOut, clip.duration / 2);
  return { clip, to };
}

/**
 * Inserts clips into the main track, each at its `start` on the track as it is after the ones
 * before it (they come in order of time): a clip under that time is cut there, and past the end
 * a gap fills up to it. One walk of the track, so the cost grows with the track, not with the
 * track times the clips.
 */
function insert_on_main(edit: TimelineEdit, clips: readonly Clip[]): void {
  const p = edit.p;
  normalise_main_track(p);
  const main = main_track_or_throw(p);
  check_unlocked(main);
  // The old clips keep their laid-out times while the track is walked, so that a cut meets the
  // clips that follow it where they are: a pasted clip's time on the track as it grows is
  // turned into a time of the old track by taking off `shift`, the length pasted before it.
  const old = main.clips;
  const out: Clip[] = [];
  let i = 0;
  let shift = 0;
  let end = 0;
  let last = 0;
  for (const clip of clips) {
    // A clip never goes inside one pasted before it.
    const t = Math.max(clip.start - shift, last);
    last = t;
    while (i < old.length) {
      const c = old[i];
      if (t <= c.start + EPS) break;
      if (t < c.start + c.duration - EPS) {
        // The cut puts the right part at old[i + 1].
        split_at(edit, main, c, snap(p, t - c.start));
        out.push(c);
        end = t;
        i++;
        break;
      }
      out.push(c);
      end = c.start + c.duration;
      i++;
    }
    if (i === old.length && t > end + EPS) {
      const gap = make_clip({ name: "Gap", start: end, duration: snap(p, t - end) });
      out.push(gap);
      shift += gap.duration;
      // On the old track the clip sits at its end.
      last = end;
    }
    out.push(clip);
    shift += clip.duration;
  }
  for (; i < old.length; i++) out.push(old[i]);
  main.clips = out;
}

/** Finds free tracks for clips placed in order of start, each track's clips looked at once. */
class FreeTracks {
  private readonly seen = new Map<Track, { starts: number[]; ends: number[]; placed: number }>();

  constructor(private readonly edit: TimelineEdit) {}

  private free(track: Track, from: number, to: number): boolean {
    let s = this.seen.get(track);
    if (s === undefined) {
      // The track's own clips, by start, with the latest end among each one and those before it.
      const clips = [...track.clips].sort((a, b) => a.start - b.start);
      const starts = clips.map((c) => c.start);
      const ends: number[] = [];
      let latest = -Infinity;
      for (const c of clips) ends.push((latest = Math.max(latest, c.start + c.duration)));
      s = { starts, ends, placed: -Infinity };
      this.seen.set(track, s);
    }
    // Clips pasted before this one start no later than it does.
    if (s.placed > from + EPS) return false;
    let lo = 0;
    let hi = s.starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (s.starts[mid] < to - EPS) lo = mid + 1;
      else hi = mid;
    }
    return lo === 0 || s.ends[lo - 1] <= from + EPS;
  }

  /** Puts the clip on the first unlocked track of the kind that is free over its span, or on a new one. */
  place(kind: TrackKind, clip: Clip): void {
    const from = clip.start;
    const to = clip.start + clip.duration;
    let track = this.edit.p.tracks.find((t) => t.kind === kind && !t.main && !t.locked && this.free(t, from, to));
    if (track === undefined) {
      track = insert_new_track(this.edit.p, kind, true);
      this.free(track, from, to);
    }
    // The finishing step sorts the track once.
    track.clips.push(clip);
    this.seen.get(track)!.placed = Math.max(this.seen.get(track)!.placed, to);
  }
}

/**
 * Pastes copied clips with their spacing from timeline time `at` on. Media clips copied from
 * the main track go into it first (later clips and what follows them make room); then every
 * other clip goes on the first free track of its kind, at its time on the timeline as it is
 * then. Entries whose media left the project, and entries with no content of their own, are
 * skipped.
 */
export function paste_clips(project: Project, entries: readonly PasteEntry[], at: number): Project {
  check_time(at);
  const ordered = [...entries].sort((a, b) => a.offset - b.offset);
  const pieces: Piece[] = [];
  for (const entry of ordered) {
    const piece = pasted_clip(project, entry, Math.max(0, snap(project, at + entry.offset)));
    if (piece) pieces.push(piece);
  }
  const onMain = pieces.filter((x) => x.to === "main").map((x) => x.clip);
  let p = onMain.length === 0 ? project : edit_timeline(project, (edit) => insert_on_main(edit, onMain));
  const others = pieces.filter((x) => x.to !== "main");
  if (others.length > 0) {
    p = edit_timeline(p, (edit) => {
      const tracks = new FreeTracks(edit);
      for (const { clip, to } of others) tracks.place(to as TrackKind, clip);
    });
  }
  return p;
}
