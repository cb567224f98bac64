// The timeline's pure arithmetic: lanes, times under the pointer, the window of clips worth
// drawing, edges, what a press does, snapping, zoom and the ruler's ticks. Kept free of the DOM
// so that it can be checked exactly and so a drag does nothing heavier than this per frame.
import { snap_time, type Asset, type Clip, type Project, type Track } from "@fennlow/engine";
import type { Tool } from "../store";

export type TimelineWorkspace = "darazav" | "dadurid";

export const MIN_ZOOM = 2;
export const MAX_ZOOM = 800;
/** Width of the track header column in the full workspace. */
export const HEADER_WIDTH = 176;
export const RULER_HEIGHT = 28;
/** Pixels within which dragged edges snap. */
export const SNAP_PIXELS = 8;

export interface Lane {
  track: Track;
  top: number;
  height: number;
}

function laneHeight(track: Track, workspace: TimelineWorkspace): number {
  if (workspace === "darazav") return track.main ? 86 : track.kind === "audio" ? 34 : 30;
  if (track.main) return 64;
  return track.kind === "text" ? 34 : 50;
}

/**
 * The lanes top to bottom: pictures and text first, then sound, each in project order. The track
 * holding the one selected clip grows by its keyframe rows (18 pixels each, plus 2).
 */
export function layoutLanes(
  project: Project,
  workspace: TimelineWorkspace,
  keyframeRows: { trackId: string; rows: number } | null = null,
): Lane[] {
  const ordered = [...project.tracks.filter((t) => t.kind !== "audio"), ...project.tracks.filter((t) => t.kind === "audio")];
  const out: Lane[] = [];
  let top = workspace === "darazav" ? 10 : 6;
  for (const track of ordered) {
    let height = laneHeight(track, workspace);
    if (keyframeRows && keyframeRows.rows > 0 && keyframeRows.trackId === track.id) height += keyframeRows.rows * 18 + 2;
    out.push({ track, top, height });
    top += height + (workspace === "darazav" || track.main ? 8 : 3);
  }
  return out;
}

export function contentHeight(lanes: readonly Lane[]): number {
  if (lanes.length === 0) return 200;
  const last = lanes[lanes.length - 1];
  return last.top + last.height + 24;
}

/** The lane whose band [top − 2, top + height + 3) holds y (y measured within the lanes). */
export function laneAt(lanes: readonly Lane[], y: number): Lane | null {
  return lanes.find((l) => y >= l.top - 2 && y < l.top + l.height + 3) ?? null;
}

/** Seconds under an x measured from the lanes' left edge. */
export function timeAt(x: number, scroll: number, zoom: number): number {
  return Math.max(0, (x + scroll) / zoom);
}

export function contentWidth(duration: number, zoom: number, visibleWidth: number): number {
  return Math.max(visibleWidth, (duration + 30) * zoom);
}

export function clampScroll(scroll: number, duration: number, zoom: number, visibleWidth: number): number {
  const max = Math.max(0, contentWidth(duration, zoom, visibleWidth) - visibleWidth + 40);
  return Math.min(max, Math.max(0, Number.isFinite(scroll) ? scroll : 0));
}

export interface RenderWindow {
  /** Pixels: the scroll rounded down to the step. */
  start: number;
  step: number;
  /** The seconds whose clips are drawn. */
  from: number;
  to: number;
}

/**
 * The window of clips worth building: it moves in steps of a quarter of the view so scrolling a
 * little rebuilds nothing, and reaches a step past the right edge.
 */
export function renderWindow(scroll: number, visibleWidth: number, zoom: number): RenderWindow {
  const step = Math.max(40, visibleWidth / 4);
  const start = Math.floor(Math.max(0, scroll) / step) * step;
  return { start, step, from: start / zoom - 2, to: (start + visibleWidth + 2 * step) / zoom + 2 };
}

export function clipInWindow(clip: Pick<Clip, "start" | "duration">, w: RenderWindow): boolean {
  return clip.start + clip.duration >= w.from && clip.start <= w.to;
}

/** The clips of a track that overlap the window; clips are sorted by start, so the search ends early. */
export function visibleClips(track: Track, w: RenderWindow): Clip[] {
  const out: Clip[] = [];
  for (const c of track.clips) {
    if (c.start > w.to) break;
    if (c.start + c.duration >= w.from) out.push(c);
  }
  return out;
}

/** Clips drawn narrower than this many pixels are drawn merged into spans. */
export const SPAN_PIXELS = 6;
/** Clips narrower than this draw their body only: no label, fades, filmstrip or waveform fit. */
export const BARE_PIXELS = 16;

/** A run of clips too narrow to tell apart, drawn as one box (content pixels). */
export interface ClipSpan {
  left: number;
  width: number;
  kind: ClipKind;
}

/**
 * The clips of a lane drawn one by one, and the runs of narrow clips between them drawn as
 * spans: clips under SPAN_PIXELS wide of one kind that meet within a pixel merge, unless `keep`
 * wants one drawn on its own (selected, just dropped, lifted). Every clip drawn on its own is at
 * least SPAN_PIXELS wide, so a far-out zoom builds a number of boxes bounded by the width in
 * pixels, not by the number of clips in view.
 */
export function laneItems(
  clips: readonly Clip[],
  zoom: number,
  kindOf: (clip: Clip) => ClipKind,
  keep: (clip: Clip) => boolean,
): { clips: Clip[]; spans: ClipSpan[] } {
  const own: Clip[] = [];
  const spans: ClipSpan[] = [];
  let open: ClipSpan | null = null;
  for (const c of clips) {
    const width = c.duration * zoom;
    if (width >= SPAN_PIXELS || keep(c)) {
      own.push(c);
      open = null;
      continue;
    }
    const left = c.start * zoom;
    const kind = kindOf(c);
    if (open && open.kind === kind && left - (open.left + open.width) < 1) {
      open.width = Math.max(open.width, left + width - open.left);
    } else {
      open = { left, width, kind };
      spans.push(open);
    }
  }
  for (const s of spans) s.width = Math.max(2, s.width);
  return { clips: own, spans };
}

/** The clip of a track at time t, else the nearest one within `slack` seconds (clips sorted by start). */
export function clipNear(track: Track, t: number, slack: number): Clip | undefined {
  let best: Clip | undefined;
  let bestDistance = slack;
  for (const c of track.clips) {
    if (c.start - slack > t) break;
    const distance = t < c.start ? c.start - t : t > c.start + c.duration ? t - c.start - c.duration : 0;
    if (distance === 0) return c;
    if (distance <= bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return best;
}

export type Edge = "start" | "end" | null;

/** Which edge a press at `x` pixels into a clip `width` pixels wide is on: within min(8, width / 4). */
export function edgeAt(x: number, width: number): Edge {
  const zone = Math.min(8, width / 4);
  if (x <= zone) return "start";
  if (x >= width - zone) return "end";
  return null;
}

/** The clip on the same track whose end meets this clip's start (edge "start") or whose start meets its end. */
export function neighbourAt(track: Track, clip: Clip, edge: Exclude<Edge, null>): Clip | null {
  const at = edge === "start" ? clip.start : clip.start + clip.duration;
  for (const c of track.clips) {
    if (c.id === clip.id) continue;
    const meets = edge === "start" ? c.start + c.duration : c.start;
    if (Math.abs(meets - at) <= 0.001) return c;
  }
  return null;
}

export type DragMode = "move" | "trim-start" | "trim-end" | "roll" | "slip" | "slide";

/** What a press on a clip does with the given tool, edge, neighbour and Alt. */
export function dragMode(tool: Tool, edge: Edge, hasNeighbour: boolean, alt: boolean): DragMode {
  if (edge !== null) return tool === "roll" && hasNeighbour ? "roll" : edge === "start" ? "trim-start" : "trim-end";
  if (tool === "slip") return alt ? "slide" : "slip";
  if (tool === "slide") return alt ? "slip" : "slide";
  return "move";
}

/** Whether the pointer has moved far enough for the drag to begin (a smaller move is a click). */
export function dragBegins(mode: DragMode, dx: number, dy: number): boolean {
  return mode === "move" ? Math.abs(dx) >= 4 || Math.abs(dy) >= 4 : Math.abs(dx) >= 3;
}

/** A time snapped to the nearest point within 8 pixels, when snapping is on. */
export function snapAt(t: number, points: readonly number[], zoom: number, on: boolean): { t: number; snapped: boolean } {
  if (!on) return { t, snapped: false };
  return snap_time(t, points, SNAP_PIXELS / zoom);
}

/**
 * The delta of a moved clip: its start and end are each snapped, and the end's snap is used when
 * it snapped and the start's did not, or when it lands closer. Never before time 0.
 */
export function moveDelta(
  clip: Pick<Clip, "start" | "duration">,
  dt: number,
  points: readonly number[],
  zoom: number,
  on: boolean,
): { delta: number; snapAt: number | null } {
  const start = clip.start + dt;
  const end = start + clip.duration;
  const s = snapAt(start, points, zoom, on);
  const e = snapAt(end, points, zoom, on);
  let delta = dt;
  let line: number | null = null;
  if (e.snapped && (!s.snapped || Math.abs(e.t - end) < Math.abs(s.t - start))) {
    delta = e.t - clip.duration - clip.start;
    line = e.t;
  } else if (s.snapped) {
    delta = s.t - clip.start;
    line = s.t;
  }
  return { delta: Math.max(-clip.start, delta), snapAt: line };
}

/** Whether a clip from `from` may be moved onto `to`: same kind, or neither holds sound. */
export function canMoveTo(from: Track, to: Track): boolean {
  if (to.locked) return false;
  return from.kind === to.kind || (from.kind !== "audio" && to.kind !== "audio");
}

export function clampZoom(z: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(z) ? z : MIN_ZOOM));
}

/** The zoom slider's 0..1 on a logarithmic scale: 2 × 400^value pixels per second. */
export function zoomFromSlider(value: number): number {
  return clampZoom(2 * Math.pow(400, Math.min(1, Math.max(0, value))));
}

export function sliderFromZoom(zoom: number): number {
  return Math.log(clampZoom(zoom) / 2) / Math.log(400);
}

/** Zooming about a pointer x: the time under it stays under it. */
export function zoomAbout(zoom: number, scroll: number, factor: number, pointerX: number): { zoom: number; scroll: number } {
  const next = clampZoom(zoom * factor);
  const time = (pointerX + scroll) / zoom;
  return { zoom: next, scroll: Math.max(0, time * next - pointerX) };
}

const SPACINGS = [1 / 30, 1 / 10, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600];

/** The ruler's major spacing (the first at least 90 pixels wide) and minor (largest smaller one at least 12 pixels). */
export function rulerSpacing(zoom: number): { major: number; minor: number } {
  const major = SPACINGS.find((s) => s * zoom >= 90) ?? 3600;
  const smaller = SPACINGS.filter((s) => s < major && s * zoom >= 12);
  return { major, minor: smaller.length > 0 ? smaller[smaller.length - 1] : major };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** A ruler label at time t for the given major spacing. */
export function rulerLabel(t: number, major: number): string {
  if (major < 1) {
    const m = Math.floor(t / 60);
    const s = t - m * 60;
    const digits = major < 0.1 ? 2 : 1;
    const text = s.toFixed(digits);
    return `${m}:${text.padStart(digits + 3, "0")}`;
  }
  const whole = Math.round(t);
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = whole % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/** The easy bar's duration: minutes and two-digit seconds, rounded to the nearest second. */
export function shortDuration(seconds: number): string {
  const whole = Math.round(Math.max(0, seconds));
  return `${Math.floor(whole / 60)}:${pad2(whole % 60)}`;
}

/**
 * Whether a clip's props draw the same: every value the same, except the track, which counts
 * only by its kind and main flag (an edit on a track gives it a new object; its clips draw
 * nothing else of it).
 */
export function sameClipProps<P extends { track: Pick<Track, "kind" | "main"> }>(a: P, b: P): boolean {
  const keys = Object.keys(a) as (keyof P)[];
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (key === "track") {
      if (a.track !== b.track && (a.track.kind !== b.track.kind || a.track.main !== b.track.main)) return false;
    } else if (!Object.is(a[key], b[key])) return false;
  }
  return true;
}

export type ClipKind = "text" | "graphic" | "colour" | "audio" | "image" | "video";

export function clipKind(project: Project, track: Track, clip: Clip): ClipKind {
  return clipKindWith(
    track,
    clip,
    project.assets.find((a) => a.id === clip.assetId),
  );
}

/** The display kind of a clip given its asset (already looked up). */
export function clipKindWith(track: Track, clip: Clip, asset: Asset | undefined): ClipKind {
  const c = clip;
  if (c.text) return "text";
  if (c.shape || c.sticker || c.adjustment) return "graphic";
  if (c.colour) return "colour";
  if (track.kind === "audio" || asset?.kind === "audio") return "audio";
  if (asset?.kind === "image") return "image";
  return "video";
}
