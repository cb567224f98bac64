// The picture a project's recent card shows: whatever the editor's viewer draws, made small
// by the viewer's own read-back. The viewer registers its canvas; without one there is no picture.
import { captureViewerThumbnail } from "@fennlow/preview";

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

/** The thumbnail's height for a picture of `width` × `height`, to the nearest pixel (halves up). */
export function thumbHeight(width: number, height: number): number {
  return Math.max(1, Math.floor((THUMB_WIDTH * height) / width + 0.5));
}

/**
 * The viewer's current picture as JPEG bytes, 480 pixels wide; null when no viewer appears or its
 * picture cannot be read back. Only the viewer's own read-back is used: a drawing canvas copied
 * onto another (as some web views do it) can come out black or with the frame shifted and cut,
 * and the card keeps its last good picture rather than show that.
 */
export async function captureThumbnail(): Promise<Uint8Array | null> {
  const source = await viewerSoon();
  if (!source || source.width <= 0 || source.height <= 0) return null;
  return captureViewerThumbnail(THUMB_WIDTH).catch(() => null);
}
