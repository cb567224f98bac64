// The two edit runners and the finishing rules of a timeline edit.
//
// A timeline edit works on a copy of the project whose tracks and clips are new objects, lets
// the operation change that copy, then finishes it: the magnetic main track is laid out end to
// end, clips that follow a moved clip move with it, times are snapped to the frame grid, fades
// and links are brought within their limits, and every track and clip that ended up equal to
// the old one is replaced by the old object. Readers (the preview's caches, the timeline
// drawing, the undo history) compare by identity, so an edit that changed nothing answers the
// project it was given.
import { EditError } from "../errors";
import { now_iso } from "../project/make";
import { slice_keyframes } from "../keyframes/lanes";
import type { Asset, Clip, Keyframes, Project, Track } from "../project/types";
import { deep_copy, deep_equal, set_own, type JsonObject } from "../util/json";
import { check_document } from "../project/check";
import { TIME_EPSILON as EPS, find_asset, floor_frames, is_gap, one_frame, snap, snap_or_keep } from "./common";

/** A clip that follows another: the followed clip's id and its start when the edit began. */
export interface FollowEntry {
  to: string;
  from: number;
}

/**
 * The working state of one timeline edit. The working copy's tracks and clips are new objects
 * that the change may alter freely; a clip's nested values (transform, colour controls,
 * keyframes, text, effects, grade …) are the source's own objects, frozen, and are replaced,
 * never changed in place (`clip.transform = { ...clip.transform, x: 10 }`).
 */
export interface TimelineEdit {
  /** The working copy: the project with new tracks holding new clip objects. */
  p: Project;
  /** Clips anchored to the main-track clip under their start. */
  anchors: Map<string, FollowEntry>;
  /** Clips that follow the clip named by their `linkedTo`. */
  links: Map<string, FollowEntry>;
  /** Clips whose start changed because their head was trimmed: their followers stay. */
  inPlace: Set<string>;
  /** The project the edit started from. */
  source: Project;
}

// ---------------------------------------------------------------------------------------------
// Lookups that refuse with an EditError.

/** The clip with its track and index; refuses a clip that is gone. */
export function clip_or_throw(project: Project, clipId: string): { track: Track; clip: Clip; index: number } {
  for (const track of project.tracks) {
    const clips = track.clips;
    for (let index = 0; index < clips.length; index++) {
      if (clips[index].id === clipId) return { track, clip: clips[index], index };
    }
  }
  throw new EditError("That clip is not on the timeline any more.");
}

/** The track with that id; refuses a track that is gone. */
export function track_or_throw(project: Project, trackId: string): Track {
  for (const t of project.tracks) if (t.id === trackId) return t;
  throw new EditError("That track is not there any more.");
}

/** Refuses a locked track. */
export function check_unlocked(track: Track): void {
  if (track.locked) throw new EditError(`${track.name} is locked.`);
}

/** The main track; refuses a project without one. */
export function main_track_or_throw(project: Project): Track {
  for (const t of project.tracks) if (t.main === true) return t;
  throw new EditError("The project has no main track.");
}

/** The asset with that id; refuses media that is not in the project. */
export function asset_or_throw(project: Project, assetId: string | undefined): Asset {
  const asset = find_asset(project, assetId);
  if (!asset) throw new EditError("That media is not in the project.");
  return asset;
}

// ---------------------------------------------------------------------------------------------
// Copies.

/** Freezes a JSON value and everything in it (what is already frozen was frozen whole). */
function deep_freeze(v: object): void {
  Object.freeze(v);
  if (Array.isArray(v)) {
    for (const x of v) if (typeof x === "object" && x !== null && !Object.isFrozen(x)) deep_freeze(x);
    return;
  }
  const o = v as JsonObject;
  for (const k in o) {
    const x = o[k];
    if (typeof x === "object" && x !== null && !Object.isFrozen(x)) deep_freeze(x);
  }
}

/** Clips whose nested values are frozen; documents never change, so each clip is sealed once. */
const sealed = new WeakSet<Clip>();

/**
 * The working copy of a clip: a new object whose nested values (transform, keyframes, effects
 * and the like) are the source's own, frozen, so that a change can only replace them and the
 * source can never be changed through the copy.
 */
function working_clip(clip: Clip): Clip {
  if (!sealed.has(clip)) {
    const c = clip as unknown as JsonObject;
    for (const k in c) {
      const v = c[k];
      if (typeof v === "object" && v !== null && !Object.isFrozen(v)) deep_freeze(v);
    }
    sealed.add(clip);
  }
  return { ...clip };
}

function working_track(track: Track): Track {
  const clips = track.clips;
  const copies: Clip[] = new Array(clips.length);
  for (let i = 0; i < clips.length; i++) copies[i] = working_clip(clips[i]);
  return { ...track, clips: copies };
}

/** A working clip equals its source: the same members, nested values the same or deep-equal. */
function same_clip(a: Clip, b: Clip): boolean {
  const x = a as unknown as JsonObject;
  const y = b as unknown as JsonObject;
  let keys = 0;
  for (const k in x) {
    keys++;
    const v = x[k];
    const w = y[k];
    if (v === w) {
      if (v === undefined && !Object.prototype.hasOwnProperty.call(y, k)) return false;
    } else if (typeof v !== "object" || v === null || !deep_equal(v, w)) {
      return false;
    }
  }
  for (const k in y) keys--;
  return keys === 0;
}

// ---------------------------------------------------------------------------------------------
// Beginning and finishing.

/** The main clip whose span holds time t (the first one, in list order). */
function main_clip_under(clips: readonly Clip[], t: number, ordered: boolean): Clip | undefined {
  if (!ordered) {
    for (const c of clips) if (c.start <= t + EPS && t < c.start + c.duration - EPS) return c;
    return undefined;
  }
  // Ends ascend on a laid-out track: find the first clip that ends after t.
  let lo = 0;
  let hi = clips.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const c = clips[mid];
    if (t < c.start + c.duration - EPS) hi = mid;
    else lo = mid + 1;
  }
  const c = clips[lo];
  return c !== undefined && c.start <= t + EPS ? c : undefined;
}

function ordered_main(clips: readonly Clip[]): boolean {
  for (let i = 1; i < clips.length; i++) {
    const a = clips[i - 1];
    const b = clips[i];
    if (b.start < a.start || b.start + b.duration < a.start + a.duration) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tracks left as the finishing step leaves them. An edit that names the tracks it changes copies
// only those (and the tracks whose clips follow theirs); every other track must already be
// finished at the project's frame rate, so that finishing it again would change nothing.

/** Finished tracks, each with the frame rate it was finished at. Tracks are never changed in place. */
const finished = new WeakMap<Track, string>();

function rate_key(project: Project): string {
  return `${project.settings.fps.num}/${project.settings.fps.den}`;
}

function is_finished(track: Track, key: string): boolean {
  return finished.get(track) === key;
}

/**
 * The tracks an edit must copy: the ones it names, the tracks anchored to the main track when
 * that is one of them, and the tracks holding clips linked to clips of any of them. Null when a
 * track outside them is not known to be finished: then every track is copied.
 */
function tracks_to_copy(project: Project, named: Iterable<Track>): Set<Track> | null {
  const key = rate_key(project);
  const set = new Set<Track>(named);
  const tracks = project.tracks;
  for (;;) {
    const before = set.size;
    if (tracks.some((t) => t.main === true && set.has(t))) {
      for (const t of tracks) if (!t.locked && t.kind !== "audio") set.add(t);
    }
    const ids = new Set<string>();
    for (const t of set) for (const c of t.clips) ids.add(c.id);
    for (const t of tracks) {
      if (set.has(t) || t.locked) continue;
      if (t.clips.some((c) => c.linkedTo !== undefined && ids.has(c.linkedTo))) set.add(t);
    }
    if (set.size === before) break;
  }
  for (const t of tracks) if (!set.has(t) && !is_finished(t, key)) return null;
  return set;
}

/** The tracks holding the clips with those ids (ids not found are left to the edit to refuse). */
export function tracks_of(project: Project, clipIds: Iterable<string>): Set<Track> {
  const ids = new Set(clipIds);
  const out = new Set<Track>();
  for (const t of project.tracks) if (t.clips.some((c) => ids.has(c.id))) out.add(t);
  return out;
}

function begin_edit(project: Project, touches?: (project: Project) => Iterable<Track>): TimelineEdit {
  const copied = touches === undefined ? null : tracks_to_copy(project, touches(project));
  const tracks = copied === null ? project.tracks.map(working_track) : project.tracks.map((t) => (copied.has(t) ? working_track(t) : t));
  const p: Project = { ...project, tracks };
  const anchors = new Map<string, FollowEntry>();
  const links = new Map<string, FollowEntry>();
  const byId = new Map<string, Clip>();
  for (const t of tracks) for (const c of t.clips) if (!byId.has(c.id)) byId.set(c.id, c);
  const main = tracks.find((t) => t.main === true);
  const ordered = main !== undefined && ordered_main(main.clips);
  for (let i = 0; i < tracks.length; i++) {
    const track = tracks[i];
    // Clips of a track that is not copied follow nothing that moves.
    if (track.locked || (copied !== null && !copied.has(project.tracks[i]))) continue;
    for (const clip of track.clips) {
      if (clip.linkedTo !== undefined && clip.linkedTo !== clip.id) {
        const target = byId.get(clip.linkedTo);
        if (target) {
          links.set(clip.id, { to: target.id, from: target.start });
          continue;
        }
      }
      if (main === undefined || track === main || track.kind === "audio") continue;
      const under = main_clip_under(main.clips, clip.start, ordered);
      if (under) anchors.set(clip.id, { to: under.id, from: under.start });
    }
  }
  return { p, anchors, links, inPlace: new Set(), source: project };
}

function index_clips(project: Project): Map<string, Clip> {
  const byId = new Map<string, Clip>();
  for (const t of project.tracks) for (const c of t.clips) if (!byId.has(c.id)) byId.set(c.id, c);
  return byId;
}

/**
 * Moves each follower by as much as the clip it follows moved. Clips now on the main track stay:
 * that track has just been laid out, and a clip moved onto it no longer follows anything.
 */
function apply_followers(edit: TimelineEdit, entries: Map<string, FollowEntry>, byId: Map<string, Clip>, onMain: Set<Clip>): void {
  const follow = (id: string, entry: FollowEntry) => {
    const clip = byId.get(id);
    const followed = byId.get(entry.to);
    if (!clip || !followed || edit.inPlace.has(entry.to) || onMain.has(clip)) return;
    const delta = followed.start - entry.from;
    if (delta !== 0) clip.start = Math.max(0, clip.start + delta);
  };
  // A clip may follow one that follows another (a link to a linked clip): the one followed
  // moves first, whatever the order of the entries, so that a whole chain keeps time.
  const done = new Set<string>();
  for (const [id, entry] of entries) {
    if (done.has(id)) continue;
    const chain: [string, FollowEntry][] = [];
    let at = id;
    let e: FollowEntry | undefined = entry;
    while (e !== undefined && !done.has(at)) {
      done.add(at);
      chain.push([at, e]);
      at = e.to;
      e = entries.get(at);
    }
    for (let i = chain.length - 1; i >= 0; i--) follow(chain[i][0], chain[i][1]);
  }
}

function by_start(a: Clip, b: Clip): number {
  return a.start - b.start;
}

function is_sorted(clips: readonly Clip[]): boolean {
  for (let i = 1; i < clips.length; i++) if (clips[i - 1].start > clips[i].start) return false;
  return true;
}

/** Members of two tracks other than their clips are deep-equal. */
function same_track_members(a: Track, b: Track): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (k === "clips") continue;
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!deep_equal((a as unknown as JsonObject)[k], (b as unknown as JsonObject)[k])) return false;
  }
  return true;
}

/**
 * The track with every clip that is deep-equal to the source's clip of the same id replaced
 * by the source's object; the source's track itself when nothing differs.
 */
function share_track(track: Track, source: Track | undefined): Track {
  if (source === undefined || track === source) return track;
  const clips = track.clips;
  const old = source.clips;
  let byId: Map<string, Clip> | undefined;
  let all = clips.length === old.length;
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i];
    let o: Clip | undefined = old[i];
    if (o === undefined || o.id !== c.id) {
      if (!byId) {
        byId = new Map();
        for (const x of old) if (!byId.has(x.id)) byId.set(x.id, x);
      }
      o = byId.get(c.id);
    }
    if (o !== undefined && (o === c || same_clip(c, o))) clips[i] = o;
    if (clips[i] !== old[i]) all = false;
  }
  return all && same_track_members(track, source) ? source : track;
}

/** Tracks of the result, each the source's object where it did not change. */
function share_tracks(tracks: Track[], source: readonly Track[]): { tracks: Track[]; same: boolean } {
  const byId = new Map<string, Track>();
  for (const t of source) if (!byId.has(t.id)) byId.set(t.id, t);
  let same = tracks.length === source.length;
  const out = tracks.map((t, i) => {
    const shared = share_track(t, byId.get(t.id));
    if (shared !== source[i]) same = false;
    return shared;
  });
  return { tracks: out, same };
}

function finish_edit(edit: TimelineEdit): Project {
  const p = edit.p;
  const key = rate_key(p);
  normalise_main_track(p);
  const byId = index_clips(p);
  const onMain = new Set(main_track_or_throw(p).clips);
  apply_followers(edit, edit.anchors, byId, onMain);
  apply_followers(edit, edit.links, byId, onMain);

  const one = one_frame(p);
  for (const track of p.tracks) {
    if (track.main || is_finished(track, key)) continue;
    let short = false;
    for (const c of track.clips) {
      c.start = snap_or_keep(p, c.start, c.start);
      c.duration = snap_or_keep(p, c.duration, c.duration);
      // Transitions live only between clips of the main track.
      if (c.transitionIn !== undefined) delete c.transitionIn;
      if (c.duration < one - EPS) short = true;
    }
    if (short) {
      track.clips = track.clips.filter((c) => {
        if (c.duration >= one - EPS) return true;
        byId.delete(c.id);
        return false;
      });
    }
    if (!is_sorted(track.clips)) track.clips.sort(by_start);
  }

  for (const track of p.tracks) {
    if (is_finished(track, key)) continue;
    for (const c of track.clips) {
      if (c.fadeIn > c.duration) c.fadeIn = c.duration;
      if (c.fadeOut > c.duration - c.fadeIn) c.fadeOut = c.duration - c.fadeIn;
      // Keys the clip no longer covers go as its fades are cut, the value at its end kept.
      if (keys_past(c.keyframes, c.duration)) c.keyframes = slice_keyframes(c.keyframes, 0, c.duration);
      if (c.linkedTo !== undefined && !byId.has(c.linkedTo)) delete c.linkedTo;
    }
  }

  const source = edit.source;
  const { tracks, same } = share_tracks(p.tracks, source.tracks);
  for (const t of tracks) finished.set(t, key);
  if (same && same_top_level(p, source)) return source;
  return check_document({ ...p, tracks, modified: now_iso() }, source);
}

/** Whether a lane has a key after the time. */
function keys_past(keyframes: Keyframes, end: number): boolean {
  for (const name in keyframes) {
    const lane = keyframes[name];
    if (Array.isArray(lane) && lane.some((k) => k.t > end + EPS)) return true;
  }
  return false;
}

/** Every member other than `tracks` and `modified` is the source's own value. */
function same_top_level(p: Project, source: Project): boolean {
  const a = p as unknown as JsonObject;
  const b = source as unknown as JsonObject;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) {
    if (k === "tracks" || k === "modified") continue;
    if (a[k] !== b[k] && !deep_equal(a[k], b[k])) return false;
  }
  return true;
}

/**
 * Runs a change of tracks and clips on a working copy and finishes it. The change may throw an
 * `EditError`, and the result is refused with one when it breaks a rule of the document
 * (`check_document`); the given project is never changed. An edit that changed nothing answers the
 * given project itself. `touches` names the tracks the change may alter (of the given project):
 * only those and the tracks following them are copied, the others are shared and must not be
 * changed; without it every track is copied.
 */
export function edit_timeline(
  project: Project,
  change: (edit: TimelineEdit) => void,
  touches?: (project: Project) => Iterable<Track>,
): Project {
  const edit = begin_edit(project, touches);
  change(edit);
  return finish_edit(edit);
}

// ---------------------------------------------------------------------------------------------
// Document edits.

/** Lists of records with ids are shared element by element. */
function share_list(list: unknown[], old: unknown[]): unknown[] {
  let byId: Map<unknown, unknown> | undefined;
  let all = list.length === old.length;
  const out = list.map((x, i) => {
    let o = old[i];
    const id = (x as JsonObject | null)?.id;
    if (o === undefined || (o as JsonObject | null)?.id !== id) {
      if (!byId) {
        byId = new Map();
        for (const y of old) {
          const yid = (y as JsonObject | null)?.id;
          if (yid !== undefined && !byId.has(yid)) byId.set(yid, y);
        }
      }
      o = id === undefined ? undefined : byId.get(id);
    }
    const shared = o !== undefined && deep_equal(x, o) ? o : x;
    if (shared !== old[i]) all = false;
    return shared;
  });
  return all ? old : out;
}

/**
 * Finishes a document edit: every part that ended up deep-equal to the source's is the
 * source's object again, and `modified` is stamped. Answers the source when nothing changed.
 */
function finish_document(source: Project, copy: Project): Project {
  const a = copy as unknown as JsonObject;
  const b = source as unknown as JsonObject;
  let changed = Object.keys(a).length !== Object.keys(b).length;
  for (const key of Object.keys(a)) {
    if (key === "modified") continue;
    const x = a[key];
    const y = b[key];
    if (x === y) continue;
    let shared: unknown = x;
    if (key === "tracks" && Array.isArray(x) && Array.isArray(y)) {
      const r = share_tracks(x as Track[], y as Track[]);
      shared = r.same ? y : r.tracks;
    } else if (Array.isArray(x) && Array.isArray(y)) {
      shared = share_list(x, y);
    } else if (deep_equal(x, y)) {
      shared = y;
    }
    set_own(a, key, shared);
    if (shared !== y) changed = true;
  }
  if (!changed) return source;
  copy.modified = now_iso();
  return check_document(copy, source);
}

/**
 * Runs a change of assets, markers, caption tracks, bins or track settings on a deep copy of
 * the project and stamps `modified`. Parts that did not change stay the old objects, and a
 * change that changed nothing answers the given project itself.
 */
export function edit_document(project: Project, change: (copy: Project) => void): Project {
  const copy = deep_copy(project);
  change(copy);
  return finish_document(project, copy);
}

/**
 * A document edit that copies only the named parts of the project (the others are the
 * source's own objects, which the change must not touch).
 */
export function edit_parts<K extends keyof Project>(project: Project, parts: readonly K[], change: (copy: Project) => void): Project {
  const copy = { ...project };
  for (const k of parts) if (project[k] !== undefined) copy[k] = deep_copy(project[k]);
  change(copy);
  return finish_document(project, copy);
}

// ---------------------------------------------------------------------------------------------
// The magnetic main track.

/**
 * Lays out the main track of a working copy: clips shorter than a frame and gaps at the end
 * go, the clips are laid end to end from 0 on the frame grid, and transitions are kept within
 * half of the shorter neighbour (or removed).
 */
export function normalise_main_track(project: Project): void {
  const main = main_track_or_throw(project);
  // A main track an edit left alone is laid out already (and is not the edit's to change).
  if (is_finished(main, rate_key(project))) return;
  const one = one_frame(project);
  let clips = main.clips;
  if (clips.some((c) => snap(project, c.duration) < one - EPS)) {
    clips = clips.filter((c) => snap(project, c.duration) >= one - EPS);
  }
  let n = clips.length;
  while (n > 0 && is_gap(clips[n - 1])) n--;
  if (n < clips.length) clips = clips.slice(0, n);
  let cursor = 0;
  for (const c of clips) {
    c.duration = snap_or_keep(project, c.duration, c.duration);
    c.start = snap_or_keep(project, cursor, c.start);
    cursor = c.start + c.duration;
  }
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i];
    const tr = c.transitionIn;
    if (tr === undefined) continue;
    const prev = clips[i - 1];
    if (prev === undefined || is_gap(c) || is_gap(prev)) {
      delete c.transitionIn;
      continue;
    }
    const limit = floor_frames(project, Math.min(prev.duration, c.duration) / 2);
    if (limit < one - EPS) {
      delete c.transitionIn;
      continue;
    }
    const d = Math.min(snap(project, tr.duration), limit);
    if (d !== tr.duration) c.transitionIn = { ...tr, duration: d };
  }
  main.clips = clips;
}
