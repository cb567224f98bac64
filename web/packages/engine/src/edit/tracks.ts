// Tracks, markers, snapping, beats on the timeline, the cut to the beat, and the two sound
// rules that every renderer applies (which tracks are heard, and pan as channel gains).
import { EditError } from "../errors";
import { make_id } from "../project/ids";
import type { Clip, Marker, Project, Track, TrackKind } from "../project/types";
import { cut_text, is_number, set_own, type JsonObject } from "../util/json";
import { fix_still_range, insert_new_track } from "./blocks";
import {
  TIME_EPSILON as EPS,
  check_time,
  find_asset,
  floor_frames,
  is_gap,
  is_timed_media,
  is_visible_clip,
  one_frame,
  snap,
} from "./common";
import { check_unlocked, clip_or_throw, edit_parts, edit_timeline, main_track_or_throw, track_or_throw } from "./timeline";

export interface AddTrackOptions {
  /** Video and text tracks: at the top (true) or right above the main track; audio tracks: after the last picture track (true) or at the end. */
  above?: boolean;
}

/** The settings of a track that `set_track_props` changes; `solo` false and `pan` 0 are stored as absent. */
export type TrackProps = Partial<Pick<Track, "name" | "muted" | "locked" | "hidden" | "gainDb" | "pan">> & { solo?: boolean };

/** The members of a marker that `update_marker` changes; false flags and an empty note are stored as absent. */
export type MarkerPatch = Partial<Pick<Marker, "t" | "name" | "colour" | "note">> & { todo?: boolean; done?: boolean };

export interface SnapOptions {
  /** Clips whose edges are left out (the ones being dragged). */
  exclude?: readonly string[];
  playhead?: number;
}

/** A beat of analysed music placed on the timeline. */
export interface TimelineBeat {
  t: number;
  downbeat: boolean;
  clipId: string;
}

export interface CutToBeatOptions {
  musicClipId: string;
  /** Cut on every n-th beat; 1 when not given. */
  every?: number;
  onlyDownbeats?: boolean;
  /** The clips to cut, in order; every clip of the main track when not given. */
  clipIds?: readonly string[];
}

const TRACK_KINDS: ReadonlySet<string> = new Set(["video", "audio", "text"]);
const TRACK_PROPS = ["name", "muted", "locked", "hidden", "solo", "gainDb", "pan"] as const;
const MARKER_PATCH = ["t", "name", "colour", "todo", "done", "note"] as const;

// ---------------------------------------------------------------------------------------------
// Tracks.

/** Adds an empty track of the kind, named and placed by the usual rules. */
export function add_track(project: Project, kind: TrackKind, options: AddTrackOptions = {}): Project {
  if (!TRACK_KINDS.has(kind)) throw new EditError("A track is video, audio or text.");
  return edit_parts(project, [], (copy) => {
    copy.tracks = project.tracks.slice();
    insert_new_track(copy, kind, options.above ?? true);
  });
}

/** Removes a track with its clips; the main track and locked tracks stay. */
export function remove_track(project: Project, trackId: string): Project {
  const track = track_or_throw(project, trackId);
  if (track.main) throw new EditError("The main track cannot be removed.");
  check_unlocked(track);
  return edit_timeline(project, (edit) => {
    edit.p.tracks = edit.p.tracks.filter((t) => t.id !== trackId);
  });
}

/**
 * Sets a track's name, sound and lock settings. Locked tracks may be changed, so that they can
 * be unlocked. `pan` 0 and `solo` false are stored as absent.
 */
export function set_track_props(project: Project, trackId: string, patch: TrackProps): Project {
  const given = patch as JsonObject;
  if (given.gainDb !== undefined && !(is_number(given.gainDb) && given.gainDb >= -60 && given.gainDb <= 24)) {
    throw new EditError("Gain goes from -60 to 24 dB.");
  }
  if (given.pan !== undefined && !(is_number(given.pan) && given.pan >= -1 && given.pan <= 1)) {
    throw new EditError("Pan goes from left (-1) to right (1).");
  }
  track_or_throw(project, trackId);
  return edit_parts(project, [], (copy) => {
    copy.tracks = project.tracks.map((t) => {
      if (t.id !== trackId) return t;
      const track = { ...t };
      for (const key of TRACK_PROPS) {
        if (!(key in given)) continue;
        const v = given[key];
        if (key === "pan" || key === "solo") {
          if (v === undefined || v === 0 || v === false) delete track[key];
          else set_own(track as unknown as JsonObject, key, v);
        } else if (v !== undefined) {
          set_own(track as unknown as JsonObject, key, v);
        }
      }
      return track;
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Markers.

function sort_markers(markers: Marker[]): void {
  markers.sort((a, b) => a.t - b.t);
}

/** Adds a marker at the time (snapped, at least 0). */
export function add_marker(project: Project, time: number, name = ""): Project {
  check_time(time);
  return edit_parts(project, [], (copy) => {
    const marker: Marker = { id: make_id("marker"), t: Math.max(0, snap(project, time)), name, colour: "ember" };
    copy.markers = [...project.markers, marker];
    sort_markers(copy.markers);
  });
}

function marker_or_throw(project: Project, markerId: string): Marker {
  const marker = project.markers.find((m) => m.id === markerId);
  if (!marker) throw new EditError("That marker is not there any more.");
  return marker;
}

/** Changes a marker; a new time is snapped to the frame grid. */
export function update_marker(project: Project, markerId: string, patch: MarkerPatch): Project {
  marker_or_throw(project, markerId);
  const given = patch as JsonObject;
  if (given.t !== undefined) check_time(given.t);
  return edit_parts(project, [], (copy) => {
    copy.markers = project.markers.map((m) => {
      if (m.id !== markerId) return m;
      const marker = { ...m } as unknown as JsonObject;
      for (const key of MARKER_PATCH) {
        if (!(key in given)) continue;
        let v = given[key];
        if (key === "t" && typeof v === "number") v = Math.max(0, snap(project, v));
        // Flags are stored only as true, a note only when it says something.
        if (key === "todo" || key === "done") v = v === true ? true : undefined;
        if (key === "note") v = typeof v === "string" && v !== "" ? cut_text(v, 2000) : undefined;
        if (v === undefined) {
          if (key !== "t" && key !== "name" && key !== "colour") delete marker[key];
        } else {
          set_own(marker, key, v);
        }
      }
      return marker as unknown as Marker;
    });
    sort_markers(copy.markers);
  });
}

/** Removes a marker. */
export function remove_marker(project: Project, markerId: string): Project {
  marker_or_throw(project, markerId);
  return edit_parts(project, [], (copy) => {
    copy.markers = project.markers.filter((m) => m.id !== markerId);
  });
}

// ---------------------------------------------------------------------------------------------
// Snapping and beats.

function round_micro(t: number): number {
  return Math.round(t * 1e6) / 1e6;
}

/**
 * The times that dragged edges snap to: 0, every clip's start and end (except the excluded
 * clips), the markers, the beats on the timeline and the playhead; ascending and distinct.
 */
export function snap_points(project: Project, options: SnapOptions = {}): number[] {
  const exclude = new Set(options.exclude ?? []);
  const points = new Set<number>([0]);
  for (const track of project.tracks) {
    for (const c of track.clips) {
      if (exclude.has(c.id)) continue;
      points.add(round_micro(c.start));
      points.add(round_micro(c.start + c.duration));
    }
  }
  for (const m of project.markers) points.add(round_micro(m.t));
  for (const b of timeline_beats(project)) points.add(round_micro(b.t));
  if (options.playhead !== undefined && Number.isFinite(options.playhead)) points.add(round_micro(options.playhead));
  return [...points].sort((a, b) => a - b);
}

/** The nearest point within the tolerance (the earlier one on equal distance), else the time itself. */
export function snap_time(time: number, points: readonly number[], tolerance: number): { t: number; snapped: boolean } {
  let best: number | undefined;
  let bestDistance = Infinity;
  for (const p of points) {
    const d = Math.abs(p - time);
    if (d <= tolerance && d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return best === undefined ? { t: time, snapped: false } : { t: best, snapped: true };
}

/** The beats of every clip's analysed music, placed where the clip plays them, ascending. */
export function timeline_beats(project: Project): TimelineBeat[] {
  const out: TimelineBeat[] = [];
  for (const track of project.tracks) {
    for (const c of track.clips) {
      const beats = find_asset(project, c.assetId)?.beats;
      if (!beats || !is_timed_media(project, c)) continue;
      const downbeats = new Set(beats.downbeats.map((d) => Math.round(d * 1000)));
      const end = c.start + c.duration;
      for (const b of beats.beats) {
        if (b < c.in - EPS || b > c.out + EPS) continue;
        const t = c.reverse ? c.start + (c.out - b) / c.speed : c.start + (b - c.in) / c.speed;
        if (t < c.start - EPS || t > end + EPS) continue;
        out.push({ t, downbeat: downbeats.has(Math.round(b * 1000)), clipId: c.id });
      }
    }
  }
  return out.sort((a, b) => a.t - b.t);
}

/**
 * Re-cuts the main track (or the named clips, put at the head of the main track) so that each
 * clip lasts from one beat of the music to the next, as far as its source allows.
 */
export function cut_to_beat(project: Project, options: CutToBeatOptions): Project {
  const { clip: music } = clip_or_throw(project, options.musicClipId);
  const beats = find_asset(project, music.assetId)?.beats;
  if (!beats || beats.beats.length < 2) throw new EditError("Find the beats in this music first.");
  const every = is_number(options.every) && options.every >= 1 ? Math.floor(options.every) : 1;
  const placed = timeline_beats(project).filter((b) => b.clipId === music.id && (!options.onlyDownbeats || b.downbeat));
  const cuts = [...new Set(placed.filter((_, i) => i % every === 0).map((b) => snap(project, b.t)))]
    .filter((t) => t > EPS)
    .sort((a, b) => a - b);
  if (cuts.length === 0) throw new EditError("There are no beats where the music plays.");
  const gaps: number[] = [];
  for (let i = 1; i < cuts.length; i++) gaps.push(cuts[i] - cuts[i - 1]);
  gaps.sort((a, b) => a - b);
  const h = gaps.length === 0 ? 0 : gaps[Math.floor(gaps.length / 2)] / 2;

  return edit_timeline(project, (edit) => {
    const p = edit.p;
    const main = main_track_or_throw(p);
    check_unlocked(main);
    const one = one_frame(p);
    let toCut: Clip[];
    if (options.clipIds !== undefined) {
      toCut = [];
      for (const id of new Set(options.clipIds)) {
        if (id === music.id) continue;
        const { track, clip } = clip_or_throw(p, id);
        if (!is_visible_clip(p, clip) || clip.adjustment === true) {
          throw new EditError("Only clips you can see can be cut to the beat.");
        }
        check_unlocked(track);
        track.clips = track.clips.filter((c) => c !== clip);
        delete clip.linkedTo;
        toCut.push(clip);
      }
    } else {
      toCut = main.clips.filter((c) => !is_gap(c));
      main.clips = [];
    }
    const rest = main.clips.filter((c) => !is_gap(c));

    let cursor = 0;
    let u = 0;
    const reach = Math.max(one / 2, h - EPS);
    for (const clip of toCut) {
      while (u < cuts.length && cuts[u] <= cursor + reach + EPS) u++;
      let n = u < cuts.length ? cuts[u] - cursor : clip.duration;
      if (is_timed_media(p, clip)) {
        const length = find_asset(p, clip.assetId)?.duration ?? clip.out;
        const most = floor_frames(p, length / clip.speed);
        if (n > most + EPS) {
          let taken: number | undefined;
          for (let i = Math.min(u, cuts.length - 1); i >= 0; i--) {
            if (cuts[i] - cursor <= most + EPS) {
              taken = cuts[i] - cursor;
              break;
            }
          }
          n = taken !== undefined && taken > one + EPS ? taken : most;
        }
        clip.in = Math.max(0, Math.min(clip.in, length - n * clip.speed));
        clip.out = clip.in + n * clip.speed;
      }
      clip.duration = Math.max(one, snap(p, n));
      if (!is_timed_media(p, clip)) fix_still_range(p, clip);
      clip.start = cursor;
      cursor += clip.duration;
    }
    main.clips = [...toCut, ...rest];
  });
}

// ---------------------------------------------------------------------------------------------
// Mixing rules.

/** Whether a track's sound is heard: not when muted; when any track is solo, only solo tracks. */
export function is_audible(project: Project, track: Track): boolean {
  if (track.muted) return false;
  if (project.tracks.some((t) => t.solo === true)) return track.solo === true;
  return true;
}

/** Channel gains of a clip pan and a track pan. */
export function pan_gains(pan: number, second = 0): { left: number; right: number } {
  return {
    left: Math.min(1, 1 - pan) * Math.min(1, 1 - second),
    right: Math.min(1, 1 + pan) * Math.min(1, 1 + second),
  };
}
