// What a clip draws inside itself: filmstrip tiles, waveform bars, keyframe rows, marker labels.
// Pure arithmetic over the clip and the part of it in view, so a redraw costs only what shows.
import type { Asset, Clip, Marker, MarkerColour, Project, Track } from "@fennlow/engine";
import type { TimelineWorkspace } from "./geometry";

/** Waveform peaks per second of source, as the page caches ask for them. */
export const PEAKS_PER_SECOND = 50;
/** Height of the waveform under a video strip. */
export const UNDER_STRIP = 16;

/** The source time shown at `local` seconds into a clip: its in point when frozen. */
export function sourceAt(clip: Pick<Clip, "in" | "out" | "speed" | "reverse" | "freeze">, local: number): number {
  if (clip.freeze) return clip.in;
  return clip.reverse ? clip.out - local * clip.speed : clip.in + local * clip.speed;
}

/** The pixels of a clip (placed at `left`, `width` wide) that lie in [from, to); null when none. */
export function visibleSpan(left: number, width: number, from: number, to: number): { from: number; to: number } | null {
  const a = Math.max(left, from);
  const b = Math.min(left + width, to);
  return b > a ? { from: a - left, to: b - left } : null;
}

export interface Tile {
  /** Pixels from the clip's left edge. */
  left: number;
  width: number;
  /** The filmstrip frame it shows. */
  frame: number;
}

/** Width of one filmstrip tile: the strip's height at the asset's shape, at least 24. */
export function tileWidth(stripHeight: number, asset: Pick<Asset, "width" | "height"> | undefined): number {
  const w = asset?.width ?? 0;
  const h = asset?.height ?? 0;
  const aspect = w > 0 && h > 0 ? w / h : 16 / 9;
  return Math.max(24, stripHeight * aspect);
}

/**
 * The tiles of a clip's filmstrip over the span in view (pixels into the clip), each picking the
 * frame at its middle's source time as a fraction of the asset (0 for pictures, at most 0.999).
 */
export function filmstripTiles(
  clip: Pick<Clip, "in" | "out" | "speed" | "reverse" | "freeze" | "duration">,
  asset: Pick<Asset, "kind" | "duration" | "width" | "height">,
  zoom: number,
  stripHeight: number,
  span: { from: number; to: number },
  frames: number,
): Tile[] {
  const width = tileWidth(stripHeight, asset);
  const clipWidth = Math.max(2, clip.duration * zoom);
  const out: Tile[] = [];
  const first = Math.max(0, Math.floor(span.from / width));
  for (let i = first; i * width < span.to && i * width < clipWidth && out.length < 4096; i++) {
    const left = i * width;
    const w = Math.min(width, clipWidth - left);
    const local = (left + w / 2) / zoom;
    let fraction = 0;
    if (asset.kind !== "image" && asset.duration > 0) fraction = Math.min(0.999, Math.max(0, sourceAt(clip, local) / asset.duration));
    out.push({ left, width: w, frame: Math.min(Math.max(0, frames - 1), Math.floor(fraction * frames)) });
  }
  return out;
}

/** A sticker's picture repeated along the part in view: square tiles as tall as the body, at least 24 wide. */
export function stickerTiles(clip: Pick<Clip, "duration">, zoom: number, height: number, span: { from: number; to: number }): Tile[] {
  const still = { kind: "image", duration: 0, width: 1, height: 1 } as const;
  return filmstripTiles({ in: 0, out: 0, speed: 1, reverse: false, duration: clip.duration }, still, zoom, height, span, 1);
}

/** The gain of a clip's fades at `local` seconds: linear ramps over fadeIn and fadeOut. */
export function fadeGain(clip: Pick<Clip, "fadeIn" | "fadeOut" | "duration">, local: number): number {
  let g = 1;
  if (clip.fadeIn > 0 && local < clip.fadeIn) g *= Math.max(0, local / clip.fadeIn);
  const left = clip.duration - local;
  if (clip.fadeOut > 0 && left < clip.fadeOut) g *= Math.max(0, left / clip.fadeOut);
  return g;
}

/**
 * Waveform bars over the span in view: every 2 pixels a bar of half-height
 * max(0.5, √peak × half × 0.95 × min(1.6, volume) × fades), the peak read at the source time.
 * Answers the bars' x (pixels into the span) and half-heights.
 */
export function waveBars(
  clip: Pick<Clip, "in" | "out" | "speed" | "reverse" | "freeze" | "duration" | "volume" | "fadeIn" | "fadeOut">,
  peaks: readonly number[],
  zoom: number,
  half: number,
  span: { from: number; to: number },
): { x: number; h: number }[] {
  const out: { x: number; h: number }[] = [];
  const loud = Math.min(1.6, Math.max(0, clip.volume)) * 0.95 * half;
  // Bars sit on even pixels of the clip so that scrolling does not make them shimmer.
  for (let px = Math.ceil(span.from / 2) * 2; px < span.to; px += 2) {
    const local = px / zoom;
    const i = Math.floor(sourceAt(clip, local) * PEAKS_PER_SECOND);
    const peak = i >= 0 && i < peaks.length ? Math.max(0, peaks[i]) : 0;
    out.push({ x: px - span.from, h: Math.max(0.5, Math.sqrt(peak) * loud * fadeGain(clip, local)) });
  }
  return out;
}

/** Whether a clip draws a waveform: sound on a sound track, or on the main track of the full workspace while attached. */
export function showsWaveform(track: Track, clip: Clip, asset: Asset | undefined, missing: boolean, workspace: TimelineWorkspace): boolean {
  if (!asset || missing || !asset.hasAudio || asset.hash === "") return false;
  if (track.kind === "audio") return true;
  return workspace === "dadurid" && track.main && !clip.audioDetached;
}

export function showsFilmstrip(asset: Asset | undefined, missing: boolean): boolean {
  return !!asset && !missing && (asset.kind === "video" || asset.kind === "image");
}

const KEYFRAME_LABELS: Record<string, string> = {
  x: "Position X",
  y: "Position Y",
  scale: "Scale",
  rotation: "Rotation",
  opacity: "Opacity",
  volume: "Volume",
  brightness: "Brightness",
  contrast: "Contrast",
  saturation: "Saturation",
  blur: "Blur",
};

/** The keyframed properties of a clip in a stable order, with their row labels. */
export function keyframeRows(clip: Clip): { property: string; label: string; times: number[] }[] {
  const known = Object.keys(KEYFRAME_LABELS);
  const names = Object.keys(clip.keyframes ?? {}).filter((k) => (clip.keyframes[k]?.length ?? 0) > 0);
  names.sort((a, b) => {
    const ia = known.indexOf(a);
    const ib = known.indexOf(b);
    return (ia < 0 ? known.length : ia) - (ib < 0 ? known.length : ib) || a.localeCompare(b);
  });
  return names.map((n) => ({
    property: n,
    label: Object.prototype.hasOwnProperty.call(KEYFRAME_LABELS, n) ? KEYFRAME_LABELS[n] : n,
    times: clip.keyframes[n].map((k) => k.t),
  }));
}

/** The one selected clip whose keyframe rows show, and how many rows; null when none show. */
export function keyframeTarget(
  project: Project,
  selection: readonly string[],
  on: boolean,
  workspace: TimelineWorkspace,
): { trackId: string; clip: Clip; rows: number } | null {
  if (!on || workspace !== "dadurid" || selection.length !== 1) return null;
  for (const track of project.tracks) {
    const clip = track.clips.find((c) => c.id === selection[0]);
    if (clip) {
      const rows = keyframeRows(clip).length;
      return rows > 0 ? { trackId: track.id, clip, rows } : null;
    }
  }
  return null;
}

export const MARKER_COLOURS: readonly { colour: MarkerColour; label: string }[] = [
  { colour: "ember", label: "Red" },
  { colour: "gold", label: "Gold" },
  { colour: "green", label: "Green" },
  { colour: "blue", label: "Sky" },
  { colour: "grey", label: "Grey" },
];

/** A marker's tooltip: its name, or "Marker", with ": " and its note. */
export function markerTitle(m: Pick<Marker, "name" | "note">): string {
  const name = m.name && m.name.trim() !== "" ? m.name : "Marker";
  return m.note ? `${name}: ${m.note}` : name;
}

/** Room for a marker's name in pixels: min(160, distance to the next marker − 16); the name shows from 28. */
export function markerRoom(markers: readonly Pick<Marker, "t">[], index: number, zoom: number): number {
  const next = markers[index + 1];
  const distance = next ? (next.t - markers[index].t) * zoom : Infinity;
  return Math.min(160, distance - 16);
}

/** The transition's tooltip: "Transition: " and its kind with hyphens as spaces. */
export function transitionTitle(kind: string): string {
  return `Transition: ${kind.replace(/-/g, " ")}`;
}

/**
 * Where the easy workspace's bar for the selected clip sits: centred over the clip, kept between
 * scroll + 170 and scroll + visible width − 170 (content pixels), above the lane or below it
 * when the lane's top is under 48.
 */
/** Whether any of a clip (content pixels) shows in the view: its bar is shown only then. */
export function clipInView(clipLeft: number, clipWidth: number, scroll: number, visibleWidth: number): boolean {
  return clipLeft + clipWidth > scroll && clipLeft < scroll + visibleWidth;
}

export function clipBarPlace(
  clipLeft: number,
  clipWidth: number,
  scroll: number,
  visibleWidth: number,
  laneTop: number,
  laneHeight: number,
): { x: number; y: number; below: boolean } {
  const lo = scroll + 170;
  const hi = scroll + visibleWidth - 170;
  const centre = clipLeft + clipWidth / 2;
  const x = hi < lo ? scroll + visibleWidth / 2 : Math.min(hi, Math.max(lo, centre));
  const below = laneTop < 48;
  return { x, y: below ? laneTop + laneHeight + 6 : laneTop - 6, below };
}
