// The picture a project's recent card shows: whatever the editor's viewer draws, made small
// by the viewer's own read-back. The viewer registers its canvas; without one there is no picture.
// Where the playhead shows nothing (past the last clip, say), the card shows the first clip's first
// frame instead, so that a timeline with a picture never gets a black card.
import type { Asset, Clip, Project } from "@fennlow/engine";
import { captureViewerThumbnail, type ViewerThumbnail } from "@fennlow/preview";
import { backend } from "../backend/backend";

let viewer: HTMLCanvasElement | null = null;
let waiting: ((canvas: HTMLCanvasElement) => void)[] = [];

/** The canvas that shows the current frame, or null when no viewer is on screen. */
export function setThumbnailSource(canvas: HTMLCanvasElement | null): void {
  viewer = canvas;
  if (!canvas) return;
  for (const take of waiting) take(canvas);
  waiting = [];
}

/** How long a capture waits for a viewer: a new project saves while its editor is still being drawn. */
const VIEWER_WAIT_MS = 1_000;

function viewerSoon(): Promise<HTMLCanvasElement | null> {
  if (viewer) return Promise.resolve(viewer);
  return new Promise((done) => {
    const take = (canvas: HTMLCanvasElement) => {
      clearTimeout(timer);
      done(canvas);
    };
    const timer = setTimeout(() => {
      waiting = waiting.filter((t) => t !== take);
      done(null);
    }, VIEWER_WAIT_MS);
    waiting.push(take);
  });
}

const THUMB_WIDTH = 480;
const JPEG_QUALITY = 0.82;

/** The thumbnail's height for a picture of `width` × `height`, to the nearest pixel (halves up). */
export function thumbHeight(width: number, height: number): number {
  return Math.max(1, Math.floor((THUMB_WIDTH * height) / width + 0.5));
}

/**
 * The viewer's current picture as JPEG bytes, 480 pixels wide, and whether it is black; null when
 * no viewer appears or its picture cannot be read back. Only the viewer's own read-back is used: a
 * drawing canvas copied onto another (as some web views do it) can come out black or with the
 * frame shifted and cut, and the card keeps its last good picture rather than show that.
 */
export async function captureThumbnail(): Promise<ViewerThumbnail | null> {
  const source = await viewerSoon();
  if (!source || source.width <= 0 || source.height <= 0) return null;
  return captureViewerThumbnail(THUMB_WIDTH).catch(() => null);
}

/** A card's picture, and whether it shows the timeline's picture (not black, not a stand-in). */
export interface Thumbnail {
  jpeg: Uint8Array;
  pictured: boolean;
}

/** Whether a clip draws a picture of its own: media with a picture, a title, a shape, a colour. */
function drawsPicture(clip: Clip, assets: Map<string, Asset>): boolean {
  if (clip.adjustment) return false;
  if (clip.text || clip.shape || clip.sticker || clip.colour) return true;
  const kind = clip.assetId ? assets.get(clip.assetId)?.kind : undefined;
  return kind === "video" || kind === "image";
}

/** The clips that show in the picture: those of the visible tracks that are not sound. */
function pictureClips(project: Project): Clip[] {
  const assets = new Map(project.assets.map((a) => [a.id, a]));
  return project.tracks
    .filter((t) => !t.hidden && t.kind !== "audio")
    .flatMap((t) => t.clips)
    .filter((c) => drawsPicture(c, assets));
}

/** Whether the picture at `t` shows any clip. */
export function pictureAt(project: Project, t: number): boolean {
  return pictureClips(project).some((c) => c.start <= t && t < c.start + c.duration);
}

/** The earliest clip whose picture comes from a video or a picture file, with its file. */
export function firstMediaClip(project: Project, missing: readonly string[] = []): { clip: Clip; asset: Asset } | null {
  const assets = new Map(project.assets.map((a) => [a.id, a]));
  let first: { clip: Clip; asset: Asset } | null = null;
  for (const clip of pictureClips(project)) {
    const asset = clip.assetId ? assets.get(clip.assetId) : undefined;
    if (!asset || missing.includes(asset.id) || (asset.kind !== "video" && asset.kind !== "image")) continue;
    if (!first || clip.start < first.clip.start) first = { clip, asset };
  }
  return first;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((done, fail) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => done(img);
    img.onerror = () => fail(new Error("The picture did not load."));
    img.src = url;
  });
}

/**
 * The first frame of a clip's file (the poster the media browser shows), fitted into the project's
 * frame on its background, as a card's JPEG; null when there is none.
 */
async function posterThumbnail(project: Project, asset: Asset): Promise<Uint8Array | null> {
  const { width, height, background } = project.settings;
  const h = thumbHeight(width, height);
  const path = await backend.posterFrame(asset.path, asset.kind, Math.min(720, h));
  if (!path) return null;
  const img = await loadImage(backend.fileSrc(path));
  const canvas = document.createElement("canvas");
  canvas.width = THUMB_WIDTH;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx || img.naturalWidth <= 0 || img.naturalHeight <= 0) return null;
  ctx.fillStyle = /^#[0-9a-fA-F]{6}$/.test(background) ? background : "#000000";
  ctx.fillRect(0, 0, THUMB_WIDTH, h);
  const scale = Math.min(THUMB_WIDTH / img.naturalWidth, h / img.naturalHeight);
  const dw = img.naturalWidth * scale;
  const dh = img.naturalHeight * scale;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(img, (THUMB_WIDTH - dw) / 2, (h - dh) / 2, dw, dh);
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/jpeg", JPEG_QUALITY));
  return blob && blob.size > 0 ? new Uint8Array(await blob.arrayBuffer()) : null;
}

/**
 * The card of a project: the viewer's picture when the playhead shows something and the viewer
 * draws it; otherwise the first clip's first frame; otherwise what the viewer shows (an empty
 * timeline's background), marked as not yet the picture. Null when there is nothing to send.
 */
export async function projectThumbnail(project: Project, playhead: number, missing: readonly string[] = []): Promise<Thumbnail | null> {
  let shown: ViewerThumbnail | null = null;
  if (pictureAt(project, playhead)) {
    shown = await captureThumbnail();
    if (shown && !shown.blank) return { jpeg: shown.jpeg, pictured: true };
  }
  const first = firstMediaClip(project, missing);
  if (first) {
    const jpeg = await posterThumbnail(project, first.asset).catch(() => null);
    if (jpeg) return { jpeg, pictured: true };
  }
  shown ??= await captureThumbnail();
  return shown ? { jpeg: shown.jpeg, pictured: false } : null;
}
