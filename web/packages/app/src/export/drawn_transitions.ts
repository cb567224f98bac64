// Transitions the encoder cannot draw itself are rendered here, frame by frame, with the
// preview's own scene builder and compositor, so the exported blend is the one the viewer shows.
import {
  fps_value,
  snap_to_frame,
  pictured_length,
  source_time_at,
  transition_definition,
  type Asset,
  type Clip,
  type ExportSettings,
  type GlTransitionDef,
  type Project,
} from "@fennlow/engine";
import {
  backgroundOf,
  Compositor,
  elementLead,
  FrameCache,
  SceneBuilder,
  StickerPictures,
  type LutStore,
  type PicturePool,
} from "@fennlow/preview";
import { backend } from "../backend";
import { pageShaders } from "../viewer/gl_shaders";
import { canvasPng } from "./png";

/** What the renderer needs besides the project: media URLs and the transition shaders. */
export interface TransitionMedia {
  urlOf(path: string): string;
  shader(source: string): Promise<string | undefined>;
}

const pageMedia: TransitionMedia = {
  urlOf: (path) => backend.fileSrc(path),
  shader: async (source) => {
    await pageShaders.load(source);
    return pageShaders.get(source);
  },
};

const once = (el: EventTarget, name: string) =>
  new Promise<void>((ok, fail) => {
    const done = () => {
      el.removeEventListener(name, done);
      el.removeEventListener("error", failed);
      ok();
    };
    const failed = () => {
      el.removeEventListener(name, done);
      el.removeEventListener("error", failed);
      fail(new Error("A video of the transition could not be read."));
    };
    el.addEventListener(name, done);
    el.addEventListener("error", failed);
  });

/** Resolves when the element shows time T (kept just inside its length). */
export async function seekVideo(video: HTMLVideoElement, time: number): Promise<void> {
  if (video.readyState < 1) await once(video, "loadedmetadata");
  const length = Number.isFinite(video.duration) ? video.duration : time + 1;
  const target = Math.max(0, Math.min(time, length - 0.001));
  if (Math.abs(video.currentTime - target) <= 0.0005 && video.readyState >= 2) return;
  const seeked = once(video, "seeked");
  video.currentTime = target;
  await seeked;
  if (video.readyState < 2) await once(video, "loadeddata");
}

/** One element per clip and one picture per asset, all loaded before a frame is drawn. */
class ExportPictures implements PicturePool {
  private readonly videos = new Map<string, HTMLVideoElement>();
  private readonly images = new Map<string, HTMLImageElement>();

  constructor(private readonly urlOf: (path: string) => string) {}

  element(clip: Clip, asset: Asset): HTMLVideoElement {
    let v = this.videos.get(clip.id);
    if (!v) {
      v = document.createElement("video");
      this.videos.set(clip.id, v);
      // Files the page decodes itself are drawn from their decoded frames, as the paused
      // viewer draws them; this element stays empty.
      if (FrameCache.usable(asset, asset.path)) return v;
      v.crossOrigin = "anonymous";
      v.muted = true;
      v.preload = "auto";
      v.src = this.urlOf(asset.path);
    }
    return v;
  }

  peek(clipId: string): HTMLVideoElement | undefined {
    return this.videos.get(clipId);
  }

  stale(): undefined {
    return undefined;
  }

  image(asset: Asset): HTMLImageElement | undefined {
    const i = this.images.get(asset.id);
    return i && i.complete && i.naturalWidth > 0 ? i : undefined;
  }

  async loadImage(asset: Asset): Promise<void> {
    if (this.images.has(asset.id)) return;
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.src = this.urlOf(asset.path);
    this.images.set(asset.id, img);
    await img.decode().catch(() => undefined);
  }

  frameKey(clipId: string, el: HTMLMediaElement): string {
    return clipId + ":" + el.currentTime;
  }

  isSeeking(el: HTMLMediaElement): boolean {
    return el.seeking;
  }

  dispose(): void {
    for (const v of this.videos.values()) {
      v.removeAttribute("src");
      v.load();
    }
    this.videos.clear();
    this.images.clear();
  }
}

/**
 * Draws every frame of the transition leading into clip `id` at the export's size (the
 * picture fitted and centred on the project's background) and hands each to onFrame as PNG.
 */
export async function renderTransitionFrames(
  project: Project,
  settings: ExportSettings,
  id: string,
  onFrame: (index: number, png: Uint8Array) => Promise<void> | void,
  luts: LutStore = new Map(),
  media: TransitionMedia = pageMedia,
): Promise<{ frames: number }> {
  const main = project.tracks.find((t) => t.main);
  const at = main ? main.clips.findIndex((c) => c.id === id) : -1;
  const clip = at >= 0 ? main!.clips[at] : undefined;
  const before = at > 0 ? main!.clips[at - 1] : undefined;
  if (!main || !clip || !before || !clip.transitionIn) throw new Error("That clip has no transition.");
  const tr = clip.transitionIn;
  const fps = fps_value(settings.fps);
  // The file shows frame i from the blend's first frame on the export's grid: each frame is drawn
  // at the time it is shown, as the viewer draws that time.
  const from = clip.start - snap_to_frame(tr.duration / 2, settings.fps);
  const n = Math.max(1, Math.round(tr.duration * fps));
  const W = settings.width;
  const H = settings.height;
  const pw = project.settings.width;
  const ph = project.settings.height;
  const v = Math.min(W / pw, H / ph);
  const w = Math.max(2, Math.round(pw * v));
  const h = Math.max(2, Math.round(ph * v));

  const def = transition_definition(tr.kind) as GlTransitionDef | undefined;
  const text = def?.source ? await media.shader(def.source) : undefined;
  if (def?.source && text === undefined) throw new Error("The transition " + def.name + " could not be loaded.");

  const pictures = new ExportPictures(media.urlOf);
  const stickers = new StickerPictures();
  const builder = new SceneBuilder({
    pool: pictures as unknown as PicturePool,
    missingLut: () => undefined,
    stickerLoaded: () => undefined,
    luts,
    stickers,
  });
  let wake: () => void = () => undefined;
  const decoded = new FrameCache(() => wake());
  decoded.setSize(w, h);
  builder.frames = decoded;
  builder.pathOf = (a) => a.path;
  builder.urlOf = media.urlOf;
  const glCanvas = document.createElement("canvas");
  let compositor: Compositor | null = null;
  try {
    compositor = new Compositor(glCanvas, true, () => text);
    compositor.resize(w, h);
    compositor.fps = fps_value(project.settings.fps);
    const two: Project = { ...project, tracks: [{ ...main, clips: [before, clip] }], captions: [] };
    const assets = new Map(project.assets.map((a) => [a.id, a]));
    const out = document.createElement("canvas");
    out.width = W;
    out.height = H;
    const ctx = out.getContext("2d", { willReadFrequently: true })!;
    const [r, g, b] = backgroundOf(project.settings.background).map((c) => Math.round(c * 255));
    const picture = new ImageData(w, h);
    for (let i = 0; i < n; i++) {
      const T = from + i / fps;
      for (const c of [before, clip]) {
        const asset = c.assetId ? assets.get(c.assetId) : undefined;
        if (c.sticker) await stickers.ready(c.sticker).catch(() => undefined);
        if (asset?.kind === "image") await pictures.loadImage(asset);
        if (asset?.kind === "video" && !FrameCache.usable(asset, asset.path)) {
          const el = pictures.element(c, asset);
          // The time the scene builder asks of this clip, so the element counts as exact.
          const length = asset.duration > 0 ? asset.duration : Number.isFinite(el.duration) ? el.duration : 0;
          const at = Math.max(0, Math.min(source_time_at(c, T), Math.max(0, pictured_length(asset, length) - 0.02)));
          await seekVideo(el, at + elementLead(asset, asset.path));
        }
      }
      // Decoded frames arrive in batches: build until every picture of the scene is there.
      let scene = builder.build(two, T, w, h, false, true);
      for (let tries = 0; builder.waiting > 0; tries++) {
        if (tries > 600) throw new Error("A video of the transition could not be read.");
        await new Promise<void>((ok) => {
          wake = ok;
          setTimeout(ok, 50);
        });
        scene = builder.build(two, T, w, h, false, true);
      }
      compositor.render(scene);
      picture.data.set(compositor.readPixels());
      ctx.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
      ctx.fillRect(0, 0, W, H);
      ctx.putImageData(picture, Math.round((W - w) / 2), Math.round((H - h) / 2));
      await onFrame(i, await canvasPng(out));
    }
    return { frames: n };
  } finally {
    decoded.dispose();
    pictures.dispose();
    compositor?.dispose();
  }
}
