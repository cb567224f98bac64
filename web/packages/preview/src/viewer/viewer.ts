// The viewer: one compositor, scene builder, media pool and decoded-frame cache drawing the
// project at the playhead into a canvas. It redraws every animation frame while playing and on
// demand otherwise (asking for no animation frames at all while nothing changes), loads the file LUTs grades need, and serves scaled read-backs of the
// picture (histogram, thumbnails) from the viewer on screen.
import { parse_cube_lut, type Asset, type Project } from "@fennlow/engine";
import { Compositor, type GlShaderSource } from "../gl/compositor";
import { createStore, type Store } from "../media/store";
import { editLead } from "../mp4/edit_lead";
import { FrameCache } from "../mp4/frame_cache";
import type { PlaybackClock } from "../playback/clock";
import { SceneBuilder, type LutStore } from "../scene/builder";
import { keepTiming, MediaPool } from "../sound/pool";
import type { PcmDecoder } from "../sound/pcm_cache";
import { playedPath } from "./auto_proxy";
import { onlyStarted, pictureInputs, samePictureInputs, type Quality } from "./picture_inputs";

export type { Quality };
export { pictureInputs, samePictureInputs };
export const QUALITY_SCALE: Record<Quality, number> = { full: 1, half: 0.5, quarter: 0.25 };

export const NO_PREVIEW = "This computer can't show the preview.";
export const LUT_UNREADABLE = "That LUT can't be read. Choose it again.";
const HISTOGRAM_MS = 250;
/** A source that cannot be read is tried again every 50 ms for at most 5 s. */
const MAX_UNREAD_RETRIES = 100;
/** While stopped, the sound is set up after the first whole picture, or after this long without one. */
const SOUND_WAIT_MS = 10_000;

/** What the viewer reads of the editor. */
export interface ViewerState {
  project: Project | null;
  playhead: number;
  playing: boolean;
  rate: number;
  quality: Quality;
}

export interface ViewerHost {
  get(): ViewerState;
  subscribe(listener: () => void): () => void;
  clock: PlaybackClock;
  /** The media URL of a file path. */
  urlOf(path: string): string;
  decode: PcmDecoder;
  readLut(path: string): Promise<string>;
  /** A sentence for the user (LUT failures). */
  say(text: string): void;
  unplayable(assetId: string): void;
  posterOf?(asset: Asset): string | undefined;
  glShaders?: GlShaderSource;
  /** Asks for the next frame (requestAnimationFrame unless given; a host may hold frames back while the viewer is covered); answers a cancel. */
  requestFrame?(callback: () => void): () => void;
}

/** The render scale: the quality's, never finer than the panel shows (within 0.25..1). */
export function renderScale(quality: Quality, displayWidth: number, devicePixelRatio: number, projectWidth: number): number {
  const shown = Math.max(0.25, Math.min(1, (displayWidth * devicePixelRatio) / Math.max(1, projectWidth)));
  return Math.min(QUALITY_SCALE[quality] ?? 1, shown);
}

/** 64 bins of Rec. 709 luma of RGBA bytes, each over the largest bin. */
export function lumaHistogram(rgba: Uint8Array): number[] {
  const bins = new Array<number>(64).fill(0);
  for (let i = 0; i < rgba.length; i += 4) {
    const y = 0.2126 * rgba[i] + 0.7152 * rgba[i + 1] + 0.0722 * rgba[i + 2];
    bins[Math.min(63, Math.floor((y / 256) * 64))]++;
  }
  const top = Math.max(1, ...bins);
  return bins.map((b) => b / top);
}

/** Panels that want the histogram, and the last one read. */
export const histogramStore: Store<{ wanted: number; histogram: number[] }> = createStore({ wanted: 0, histogram: new Array(64).fill(0) });

let active: Viewer | null = null;

/** The picture on screen scaled to width × height as RGBA bytes; null without a viewer. */
export function readViewerSmall(width: number, height: number): Uint8Array | null {
  return active ? active.readSmall(width, height) : null;
}

/** How many pictures the viewer on screen has drawn; changes whenever its picture may have. */
export function viewerPictureCount(): number {
  return active ? active.pool.stats.renders : 0;
}

const pictureListeners = new Set<() => void>();

/** Calls the listener after each picture a viewer draws (when `viewerPictureCount` changes); answers a stop. */
export function onViewerPicture(listener: () => void): () => void {
  pictureListeners.add(listener);
  return () => pictureListeners.delete(listener);
}

/**
 * How long a thumbnail waits for the picture to be whole (a clip just placed is still being
 * decoded); short, as the save that sends it waits too (a missing file never loads).
 */
const WHOLE_PICTURE_WAIT_MS = 2_000;

/** A picture of the viewer: its JPEG bytes, and whether it is all but black (nothing shown yet). */
export interface ViewerThumbnail {
  jpeg: Uint8Array;
  blank: boolean;
}

/** The brightest channel a picture may hold and still count as black. */
const BLANK_LEVEL = 8;

/** Whether RGBA bytes hold nothing brighter than black. */
export function isBlank(rgba: Uint8Array): boolean {
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i] > BLANK_LEVEL || rgba[i + 1] > BLANK_LEVEL || rgba[i + 2] > BLANK_LEVEL) return false;
  }
  return true;
}

/**
 * The picture on screen as JPEG bytes at that width, once it is whole (or after a bounded wait);
 * null without a viewer.
 */
export async function captureViewerThumbnail(width = 480): Promise<ViewerThumbnail | null> {
  const v = await wholePicture(active, WHOLE_PICTURE_WAIT_MS);
  if (!v || v.compositor.width <= 2) return null;
  // The picture as drawn, read whole at its own size and scaled on a 2D canvas: a scaled copy
  // into a new drawing target came back shifted and cut in the desktop window's web view.
  const sw = v.compositor.width;
  const sh = v.compositor.height;
  const rgba = v.compositor.readPixels();
  const frame = v.frameSize();
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.floor((w * frame.height) / frame.width + 0.5));
  const full = document.createElement("canvas");
  full.width = sw;
  full.height = sh;
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const fullCtx = full.getContext("2d");
  const ctx = canvas.getContext("2d");
  if (!fullCtx || !ctx) return null;
  fullCtx.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, rgba.byteLength), sw, sh), 0, 0);
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(full, 0, 0, w, h);
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/jpeg", 0.82));
  return blob && blob.size > 0 ? { jpeg: new Uint8Array(await blob.arrayBuffer()), blank: isBlank(rgba) } : null;
}

/** The viewer once its picture is whole or the wait is over; null when it went meanwhile. */
async function wholePicture(v: Viewer | null, waitMs: number): Promise<Viewer | null> {
  if (!v) return null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([v.whole(), new Promise<void>((done) => (timer = setTimeout(done, waitMs)))]);
  clearTimeout(timer);
  return active === v ? v : null;
}

export class Viewer {
  readonly compositor: Compositor;
  readonly builder: SceneBuilder;
  readonly pool: MediaPool;
  readonly frames: FrameCache;
  readonly luts: LutStore = new Map();
  /** The first complete picture was drawn. */
  readonly ready: Store<{ ready: boolean }> = createStore({ ready: false });
  private readonly lutAsked = new Set<string>();
  private cancelFrame: (() => void) | null = null;
  private wanted = true;
  private lastFrame = NaN;
  private lastW = 0;
  private lastH = 0;
  private displayWidth = 0;
  private movedAt: number | null = null;
  private pictured = false;
  private lastPlayhead = NaN;
  private lastHistogram = 0;
  /** A picture was drawn since the histogram was last read. */
  private drawnSinceHistogram = false;
  /** The histogram in the store is of a picture of this viewer, read while it was wanted. */
  private histogramFresh = false;
  private rendered = false;
  /** The last picture drawn had every source it is made from: none awaited, none unreadable. */
  private drawnWhole = false;
  private wholeWaiters: (() => void)[] = [];
  private builtAt = NaN;
  /** Pictures in a row with a source that could not be read yet. */
  private unreadRetries = 0;
  private readonly unsub: () => void;
  private readonly createdAt = performance.now();
  private disposed = false;
  private readonly onFonts = () => this.redraw();
  private readonly offHistogram: () => void;

  /** Throws `NO_PREVIEW` when the canvas cannot give WebGL2. */
  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly host: ViewerHost,
  ) {
    try {
      this.compositor = new Compositor(canvas, true, host.glShaders);
    } catch {
      throw new Error(NO_PREVIEW);
    }
    const redraw = () => this.redraw();
    this.pool = new MediaPool({
      redraw,
      unplayable: (id) => host.unplayable(id),
      urlOf: (a) => host.urlOf(playedPath(a)),
      pathOf: playedPath,
      decode: host.decode,
      clock: host.clock,
      editLead: (a) => editLead(host.urlOf(playedPath(a)), playedPath(a), redraw),
    });
    this.frames = new FrameCache(redraw);
    this.builder = new SceneBuilder({ pool: this.pool, missingLut: (p) => this.loadLut(p), stickerLoaded: redraw, luts: this.luts });
    this.builder.frames = this.frames;
    this.builder.pathOf = playedPath;
    this.builder.urlOf = host.urlOf;
    this.builder.editLead = (path) => editLead(host.urlOf(path), path, redraw);
    this.builder.onPicture = redraw;
    if (host.posterOf) this.builder.posterOf = host.posterOf;
    host.clock.setAudioContextGetter(() => this.pool.ensureAudio(true));
    host.clock.setRollingTest(() => this.pool.allRolling());
    host.clock.setPictureTime(() => this.pool.pictureTime());
    // A store change redraws only when it changes what the picture is made from. Play alone
    // starts the media without drawing the stopped picture again: the first one drawn is the
    // first that moved (a draw from a video that has just started can hold the page a while).
    let inputs = pictureInputs(host.get());
    this.unsub = host.subscribe(() => {
      const next = pictureInputs(host.get());
      const same = samePictureInputs(inputs, next);
      const started = !same && onlyStarted(inputs, next);
      inputs = next;
      if (started) this.start();
      else if (!same) this.redraw();
    });
    // A panel starting to want the histogram is served even when nothing is redrawn.
    this.offHistogram = histogramStore.subscribe(() => this.wake());
    if (typeof document !== "undefined" && document.fonts) document.fonts.addEventListener("loadingdone", this.onFonts);
    active = this;
    this.loop();
  }

  redraw(): void {
    this.wanted = true;
    this.wake();
  }

  /**
   * Play: the media are told to play at once, inside the user's gesture and a frame sooner, and
   * the frames run from the next one on.
   */
  private start(): void {
    const s = this.host.get();
    if (s.project && s.playing) this.pool.sync(s.project, s.playhead, s.playing, s.rate);
    this.wake();
  }

  /** The panel's width in CSS pixels, which bounds the render size. */
  setDisplayWidth(px: number): void {
    if (px !== this.displayWidth) {
      this.displayWidth = px;
      this.redraw();
    }
  }

  /** The project's frame size; the picture's own while no project is open. */
  frameSize(): { width: number; height: number } {
    const settings = this.host.get().project?.settings;
    return settings ? { width: settings.width, height: settings.height } : { width: this.compositor.width, height: this.compositor.height };
  }

  readSmall(width: number, height: number): Uint8Array | null {
    if (this.disposed || this.compositor.width <= 2) return null;
    return this.compositor.readSmall(Math.max(1, Math.round(width)), Math.max(1, Math.round(height)));
  }

  private loadLut(path: string): void {
    if (this.lutAsked.has(path)) return;
    this.lutAsked.add(path);
    void this.host
      .readLut(path)
      .then((text) => {
        this.luts.set(path, parse_cube_lut(text));
        this.redraw();
      })
      .catch(() => this.host.say(LUT_UNREADABLE));
  }

  /**
   * Resolves once the picture on screen is whole: drawn for the newest state, with no source still
   * loading. A capture made before then would keep a black picture of a clip just placed.
   */
  whole(): Promise<void> {
    if (this.isWhole()) return Promise.resolve();
    return new Promise((done) => {
      this.wholeWaiters.push(done);
      this.wake();
    });
  }

  private isWhole(): boolean {
    return this.rendered && this.drawnWhole && !this.wanted;
  }

  /** Asks for the next frame unless one is asked for already. */
  private wake(): void {
    if (!this.disposed && this.cancelFrame === null) this.loop();
  }

  /**
   * Whether the next frame has work: playing, a picture wanted, or a histogram to read. Otherwise
   * the loop rests until `redraw` or the store wakes it.
   */
  private moving(): boolean {
    const s = this.host.get();
    if (s.project && (s.playing || this.wanted)) return true;
    return histogramStore.get().wanted > 0 && this.rendered && (!this.histogramFresh || this.drawnSinceHistogram);
  }

  private loop(): void {
    const next = () => {
      this.cancelFrame = null;
      if (this.disposed) return;
      try {
        this.frame();
        this.histogramTick();
        if (this.wholeWaiters.length > 0 && this.isWhole()) for (const done of this.wholeWaiters.splice(0)) done();
      } finally {
        // A redraw asked for during the frame has already asked for the next one.
        if (this.cancelFrame === null && this.moving()) this.loop();
      }
    };
    if (this.host.requestFrame) this.cancelFrame = this.host.requestFrame(next);
    else {
      const raf = requestAnimationFrame(next);
      this.cancelFrame = () => cancelAnimationFrame(raf);
    }
  }

  /** One preview frame: size, media sync, and a new picture when something changed. */
  frame(): void {
    const s = this.host.get();
    const project = s.project;
    if (!project) return;
    if (!s.playing && !this.wanted) return;
    const redraw = this.wanted;
    this.wanted = false;
    const { width: pw, height: ph, fps } = project.settings;
    const dpr = typeof devicePixelRatio === "number" ? devicePixelRatio : 1;
    const scale = renderScale(s.quality, this.displayWidth || pw, dpr, pw);
    this.compositor.resize(pw * scale, ph * scale);
    this.frames.setSize(this.compositor.width, this.compositor.height);
    this.compositor.fps = fps.num / fps.den;
    const t = s.playhead;
    this.pool.sync(project, t, s.playing, s.rate);
    const frameNo = Math.round((t * fps.num) / fps.den);
    const sized = this.compositor.width !== this.lastW || this.compositor.height !== this.lastH;
    if (t !== this.lastPlayhead && !s.playing) {
      this.movedAt = performance.now();
      this.pictured = false;
    }
    this.lastPlayhead = t;
    if (!(redraw || frameNo !== this.lastFrame || sized)) return;
    this.lastFrame = frameNo;
    this.lastW = this.compositor.width;
    this.lastH = this.compositor.height;
    const started = performance.now();
    this.builtAt = t;
    const scene = this.builder.build(project, t, this.compositor.width, this.compositor.height, true, !s.playing);
    this.compositor.render(scene);
    this.rendered = true;
    this.drawnSinceHistogram = true;
    const stats = this.pool.stats;
    stats.renders++;
    for (const l of [...pictureListeners]) l();
    stats.renderMs += performance.now() - started;
    stats.frameCacheHits = this.builder.cacheHits;
    const complete = this.builder.waiting === 0;
    this.drawnWhole = complete && this.compositor.failedUploads === 0;
    const exact = complete && this.builder.inexact === 0;
    if (!s.playing && this.movedAt !== null) {
      const took = performance.now() - this.movedAt;
      if (complete && !this.pictured) {
        keepTiming(stats.timeToPicture, took);
        this.pictured = true;
      }
      if (exact) {
        keepTiming(stats.timeToExactPicture, took);
        this.movedAt = null;
      }
    }
    if (complete && !this.ready.get().ready) this.ready.set(() => ({ ready: true }));
    if (complete || started - this.createdAt > SOUND_WAIT_MS) this.pool.allowSound();
    // A picture that is not exact yet is drawn again when its source arrives; one read from an
    // element that has just sought or loaded is read again until its picture has settled, so the
    // frame at the playhead is what stays on screen after any rebuild.
    const retry = !exact && this.movedAt !== null && performance.now() - this.movedAt < 5_000;
    this.unreadRetries = this.compositor.failedUploads > 0 ? this.unreadRetries + 1 : 0;
    const unread = this.unreadRetries > 0 && this.unreadRetries <= MAX_UNREAD_RETRIES;
    if (!s.playing && (retry || unread || this.builder.settling > 0)) setTimeout(() => this.redraw(), 50);
  }

  /**
   * While some panel wants the histogram, at most every 250 ms: the picture read back small and
   * binned. It is read once when a panel starts wanting it, even while paused with nothing to
   * redraw, and again only after a new picture.
   */
  private histogramTick(): void {
    if (histogramStore.get().wanted <= 0) {
      this.histogramFresh = false;
      return;
    }
    const now = performance.now();
    if (!this.rendered || now - this.lastHistogram < HISTOGRAM_MS) return;
    if (this.histogramFresh && !this.drawnSinceHistogram) return;
    this.lastHistogram = now;
    this.drawnSinceHistogram = false;
    const rgba = this.readSmall(96, 54);
    if (!rgba) return;
    this.histogramFresh = true;
    histogramStore.set((h) => ({ ...h, histogram: lumaHistogram(rgba) }));
  }

  /**
   * Whether the picture on screen is the playhead's and stays so (for tests and diagnostics):
   * stopped, drawn whole and exact for the newest state, and no element it is read from still on
   * its way there.
   */
  settled(): boolean {
    return (
      !this.disposed &&
      !this.host.get().playing &&
      this.isWhole() &&
      this.builder.inexact === 0 &&
      this.builder.settling === 0 &&
      !this.pool.pictureBusy()
    );
  }

  /** Whether the last picture was complete and exact (for tests and diagnostics). */
  status(): { waiting: number; inexact: number; width: number; height: number; time: number } {
    return {
      waiting: this.builder.waiting,
      inexact: this.builder.inexact,
      width: this.compositor.width,
      height: this.compositor.height,
      time: this.builtAt,
    };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelFrame?.();
    this.cancelFrame = null;
    for (const done of this.wholeWaiters.splice(0)) done();
    this.unsub();
    this.offHistogram();
    if (typeof document !== "undefined" && document.fonts) document.fonts.removeEventListener("loadingdone", this.onFonts);
    this.host.clock.pause();
    this.host.clock.setRollingTest(() => true);
    this.host.clock.setPictureTime(() => undefined);
    this.host.clock.setAudioContextGetter(() => null);
    this.pool.dispose();
    this.frames.dispose();
    this.compositor.dispose();
    if (active === this) active = null;
  }
}
