// The scene builder: the project at one time as the compositor's ordered layers, adjustment
// passes and transitions. It decides which clip of each track shows, where its picture comes
// from (a video element, a decoded frame, a still, a poster, a drawn canvas or a colour) and
// how it is placed and graded. Drawn canvases and grade tables are kept between frames.
import {
  adjust_filter_table,
  colour_adjust_at,
  grade_key,
  grade_lattice,
  grade_table,
  last_picture_time,
  picture_time_at,
  pictured_length,
  sticker_is_animated,
  transform_at,
  type Asset,
  type Clip,
  type LutTable,
  type Project,
  type Track,
} from "@fennlow/engine";
import { drawShape } from "../draw/shape";
import { StickerPictures, drawSticker } from "../draw/sticker";
import { makeCanvas, type DrawCanvas } from "../draw/canvas";
import { drawCaption, drawTitleClip, titleIsAnimated } from "../draw/title";
import { prepareGrade } from "../gl/grade";
import { plainLayer, type GradeTables, type Layer, type Scene, type SceneItem } from "../gl/scene";
import { currentProxy } from "../media/proxy_path";
import { FrameCache, type CachedFrame } from "../mp4/frame_cache";
import { elementLead } from "../media/element_time";
import { stillFromFrames, type MediaPool } from "../sound/pool";

/** Parsed file LUTs by path, shared with the viewer that loads them. */
export type LutStore = Map<string, LutTable>;

/** What the builder needs of the pool (a fake stands in for it outside a page). */
export type PicturePool = Pick<MediaPool, "element" | "peek" | "stale" | "image" | "frameKey" | "isSeeking"> &
  Partial<Pick<MediaPool, "settling">>;

const GRADE_CACHE_MAX = 64;
const BLUR_PER_UNIT = adjust_filter_table.blur.perUnit;

/** A colour text "#rrggbb" as three floats; anything else is black. */
export function backgroundOf(colour: string): [number, number, number] {
  const m = /^#([0-9a-fA-F]{6})$/.exec(colour ?? "");
  if (!m) return [0, 0, 0];
  const n = parseInt(m[1], 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

/** The clip of a track that holds t (start inclusive, end exclusive). */
export function clipAt(track: Track, t: number): Clip | undefined {
  return track.clips.find((c) => c.start <= t && t < c.start + c.duration);
}

export interface BuilderOptions {
  pool: PicturePool;
  /** Called with a file LUT's path when a grade needs it and it is not loaded yet. */
  missingLut: (path: string) => void;
  /** Called when a sticker picture finished loading. */
  stickerLoaded: () => void;
  luts: LutStore;
  stickers?: StickerPictures;
}

export class SceneBuilder {
  frames: FrameCache | null = null;
  pathOf: (asset: Asset) => string = (a) => currentProxy(a) ?? a.path;
  /** The media URL of a played path. */
  urlOf: (path: string) => string = (p) => p;
  /** The played file's `editLead` (0 unless given); undefined while it is read. */
  editLead: (path: string) => number | undefined = () => 0;
  posterOf: (asset: Asset) => string | undefined = () => undefined;
  onPicture: () => void = () => {};
  waiting = 0;
  inexact = 0;
  /** Layers of the last build read from a paused element whose picture may still change. */
  settling = 0;
  cacheHits = 0;
  private readonly canvases = new Map<string, { canvas: DrawCanvas; key: string }>();
  /** Each video element's last picture handed to the compositor, which keeps it as a texture. */
  private readonly shown = new WeakMap<HTMLVideoElement, { key: string; w: number; h: number }>();
  /**
   * Each video clip's last picture, from whichever source (an element, a decoded frame): kept on
   * screen while stopped until the picture at the new time comes, rather than no picture at all.
   */
  private readonly kept = new Map<string, { path: string; layer: Partial<Layer> }>();
  private readonly posters = new Map<string, { img: HTMLImageElement; loaded: boolean }>();
  private readonly grades = new Map<string, GradeTables>();
  private readonly stickers: StickerPictures;

  constructor(private readonly o: BuilderOptions) {
    this.stickers = o.stickers ?? new StickerPictures(o.stickerLoaded);
  }

  build(project: Project, t: number, width: number, height: number, withCaptions: boolean, still: boolean): Scene {
    this.waiting = 0;
    this.inexact = 0;
    this.settling = 0;
    const items: SceneItem[] = [];
    const ctx = { project, t, width, height, still, assets: new Map(project.assets.map((a) => [a.id, a])) };
    for (let i = project.tracks.length - 1; i >= 0; i--) {
      const track = project.tracks[i];
      if (track.hidden || track.kind === "audio") continue;
      if (track.main) {
        const tr = this.transitionAt(ctx, track);
        if (tr) {
          items.push(tr);
          continue;
        }
      }
      const clip = clipAt(track, t);
      if (!clip) continue;
      if (clip.adjustment) {
        const u = Math.min(Math.max(0, t - clip.start), clip.duration);
        items.push({
          adjust: {
            grade: prepareGrade(colour_adjust_at(clip, u)),
            gradeTables: this.gradeTables(clip),
            effects: clip.effects?.length ? clip.effects : undefined,
            opacity: Math.max(0, Math.min(1, transform_at(clip, u).opacity)),
            time: u,
          },
        });
        continue;
      }
      const layer = this.layer(ctx, track, clip);
      if (layer) items.push({ layer });
    }
    if (withCaptions) {
      for (const ct of project.captions ?? []) {
        const cap = ct.captions.find((c) => c.start <= t && t < c.end);
        if (!cap) continue;
        const key = cap.id + "|" + cap.text + "|" + JSON.stringify(ct.style) + "|" + ct.position + "|" + width + "x" + height;
        const canvas = this.drawn("cap:" + ct.id, key, (c) => drawCaption(ct, cap, width, height, project.settings.width, c));
        items.push({ layer: plainLayer({ source: canvas as TexImageSource, srcW: width, srcH: height, fit: "canvas", frameKey: key }) });
      }
    }
    return { background: backgroundOf(project.settings.background), items };
  }

  private transitionAt(ctx: BuildCtx, track: Track): SceneItem | undefined {
    const clips = track.clips;
    for (let i = 1; i < clips.length; i++) {
      const c = clips[i];
      const tr = c.transitionIn;
      if (!tr || !(tr.duration > 0)) continue;
      const from = c.start - tr.duration / 2;
      if (ctx.t >= from && ctx.t < from + tr.duration) {
        return {
          transition: {
            transition: tr.kind,
            params: tr.params,
            p: (ctx.t - from) / tr.duration,
            a: this.layer(ctx, track, clips[i - 1]),
            b: this.layer(ctx, track, c),
          },
        };
      }
    }
    return undefined;
  }

  private drawn(id: string, key: string, draw: (canvas?: DrawCanvas) => DrawCanvas): DrawCanvas {
    const e = this.canvases.get(id);
    if (e && e.key === key) return e.canvas;
    // Drawn in memory, as the export draws them: the two rasterisers antialias text apart.
    const canvas = draw(e?.canvas ?? makeCanvas(1, 1, true));
    this.canvases.set(id, { canvas, key });
    return canvas;
  }

  /** The grade tables of a clip's grade record, when it has one. */
  gradeTables(clip: Clip): GradeTables | undefined {
    const g = clip.grade;
    if (!g) return undefined;
    const lut = g.lut;
    if (lut?.kind === "file" && lut.path && lut.strength > 0 && !this.o.luts.has(lut.path)) {
      this.o.missingLut(lut.path);
      return undefined;
    }
    const key = grade_key(g);
    const hit = this.grades.get(key);
    if (hit) return hit;
    const rec: GradeTables = { key };
    try {
      const lattice = grade_lattice(g, this.o.luts);
      if (lattice) rec.lattice = { size: lattice.size, data: lattice.data };
    } catch {
      // Drawn without the lattice.
    }
    const table = grade_table(g);
    if (table) rec.table = table.data;
    if (this.grades.size >= GRADE_CACHE_MAX) this.grades.clear();
    this.grades.set(key, rec);
    return rec;
  }

  private layer(ctx: BuildCtx, track: Track, clip: Clip): Layer | null {
    const { project, width, height } = ctx;
    const u = Math.min(Math.max(0, ctx.t - clip.start), clip.duration);
    const tf = transform_at(clip, u);
    let fade = 1;
    if (clip.fadeIn > 0) fade = Math.min(fade, u / clip.fadeIn);
    if (clip.fadeOut > 0) fade = Math.min(fade, (clip.duration - u) / clip.fadeOut);
    const k = width / project.settings.width;
    const base: Partial<Layer> = {
      x: tf.x * k,
      y: tf.y * k,
      scale: tf.scale,
      rotationDeg: tf.rotation,
      opacity: Math.max(0, Math.min(1, tf.opacity * fade)),
      fit: tf.fit,
      flipH: tf.flipH,
      flipV: tf.flipV,
      crop: tf.crop ?? { top: 0, right: 0, bottom: 0, left: 0 },
      grade: prepareGrade(colour_adjust_at(clip, u)),
      blurPx: tf.blur === 0 ? 0 : Math.max(0.1, (tf.blur * BLUR_PER_UNIT * height) / 1080),
      time: u,
      effects: clip.effects?.length ? clip.effects : undefined,
      gradeTables: this.gradeTables(clip),
    };
    if (clip.adjustment) return null;
    const pw = project.settings.width;
    if ((clip.text || clip.shape || clip.sticker) && tf.scale === 1 && tf.rotation === 0) {
      // The export lays a drawn picture on whole pixels (its overlay drops the fraction): so
      // does the viewer, or a moving title would look sharper in the file than here.
      base.x = Math.trunc(tf.x) * k;
      base.y = Math.trunc(tf.y) * k;
    }
    if (clip.text) {
      const key = JSON.stringify(clip.text) + "|" + width + "x" + height + "|" + (titleIsAnimated(clip) ? u.toFixed(3) : "");
      const canvas = this.drawn(clip.id, key, (c) => drawTitleClip(clip, u, width, height, pw, c));
      return plainLayer({
        ...base,
        source: canvas as TexImageSource,
        srcW: width,
        srcH: height,
        fit: "canvas",
        rotation: 0,
        frameKey: key,
      });
    }
    if (clip.shape || clip.sticker) {
      const st = clip.sticker;
      const picture = st ? this.stickers.get(st) : undefined;
      const animated = st ? sticker_is_animated(st) : false;
      const key =
        JSON.stringify(clip.shape ?? st) + "|" + width + "x" + height + "|" + (animated ? u.toFixed(3) : "") + "|" + (picture ? 1 : 0);
      const canvas = this.drawn(clip.id, key, (c) =>
        st ? drawSticker(clip, u, width, height, pw, picture, c) : drawShape(clip, width, height, pw, c),
      );
      return plainLayer({
        ...base,
        source: canvas as TexImageSource,
        srcW: width,
        srcH: height,
        fit: "canvas",
        rotation: 0,
        frameKey: key,
      });
    }
    if (clip.colour) {
      return plainLayer({
        ...base,
        source: null,
        solid: [...backgroundOf(clip.colour), 1],
        srcW: project.settings.width,
        srcH: project.settings.height,
        fit: "stretch",
      });
    }
    const asset = clip.assetId ? ctx.assets.get(clip.assetId) : undefined;
    if (!asset || asset.kind === "audio") return null;
    if (asset.kind === "image") {
      const img = this.o.pool.image(asset);
      if (!img) {
        this.waiting++;
        return null;
      }
      return plainLayer({
        ...base,
        source: img,
        srcW: img.naturalWidth,
        srcH: img.naturalHeight,
        rotation: 0,
        cacheKey: "img:" + asset.id + ":" + img.src,
      });
    }
    return this.videoLayer(ctx, clip, asset, base);
  }

  private videoLayer(ctx: BuildCtx, clip: Clip, asset: Asset, base: Partial<Layer>): Layer | null {
    const pool = this.o.pool;
    const path = this.pathOf(asset);
    // Video elements and optimised copies are upright; decoded frames carry the file's turn.
    const turn = path === asset.path ? (asset.rotation ?? 0) : 0;
    if (this.frames && stillFromFrames(asset, path)) return this.still(clip, asset, path, turn, base);
    const fresh = pool.element(clip, asset) as HTMLVideoElement;
    const old = pool.stale(clip.id) as HTMLVideoElement | undefined;
    const useOld = !!old && old.readyState >= 2 && fresh.readyState < 2;
    const el = useOld ? old! : fresh;
    const fps = ctx.project.settings.fps;
    const frame = fps.den / fps.num;
    // Until an MP4's edit list is read, the element's picture is not taken as the frame.
    const edit = this.editLead(path);
    if (edit === undefined) this.waiting++;
    const lead = elementLead(asset, path, edit ?? 0);
    // The shorter length known: a document of an older probe may hold one past the last picture,
    // and an element sought to its very end may show none. Where the sound goes on past the last
    // picture, that picture is the one held.
    const lengths = [asset.duration, el.duration - lead].filter((d) => Number.isFinite(d) && d > 0);
    const mediaDuration = lengths.length > 0 ? Math.min(...lengths) : 0;
    const lastPicture = last_picture_time(pictured_length(asset, mediaDuration), asset.fps);
    const wanted = Math.max(0, Math.min(picture_time_at(clip, ctx.t), lastPicture));
    const seeking = pool.isSeeking(el);
    // A playing element past the last picture shows that picture while its sound plays on.
    const shows = ctx.still ? el.currentTime - lead : Math.min(el.currentTime - lead, lastPicture);
    // An element that loaded without a picture (a track some engines never show) shows none.
    const pictured = el.readyState >= 2 && el.videoWidth > 0;
    const exact = pictured && !useOld && !seeking && edit !== undefined && Math.abs(shows - wanted) <= frame / 2 + 0.001;
    const last = this.shown.get(el);
    if (ctx.still && !exact) {
      if (this.frames && FrameCache.usable(asset, path)) {
        const f = this.frames.frame(this.urlOf(path), wanted);
        if (f) return this.decoded(clip, path, base, f, turn);
      }
      this.inexact++;
      // Stopped, some engines give no picture (or a black one) for an element that seeks: its
      // last picture, or else the clip's last from any source, stays on screen until the new one
      // comes. Playing reads the element as it is. The clip's last picture is another time's: the
      // build still waits for this one (an export must never take it for the frame).
      const kept = this.kept.get(clip.id);
      const keptHere = kept && kept.path === path ? kept.layer : undefined;
      if (keptHere && !last && (seeking || !pictured)) {
        this.waiting++;
        return plainLayer({ ...base, ...keptHere });
      }
      if (!pictured || (seeking && last)) {
        if (last) return this.lastPicture(el, last, base);
        const poster = this.poster(asset);
        if (poster)
          return plainLayer({
            ...base,
            source: poster,
            srcW: poster.naturalWidth,
            srcH: poster.naturalHeight,
            rotation: 0,
            cacheKey: "poster:" + poster.src,
          });
        this.waiting++;
        return null;
      }
    } else if (!exact && !ctx.still) {
      this.inexact++;
    }
    if (!pictured) {
      this.waiting++;
      const kept = this.kept.get(clip.id);
      return kept && kept.path === path ? plainLayer({ ...base, ...kept.layer }) : null;
    }
    const vw = el.videoWidth || asset.width || 16;
    const vh = el.videoHeight || asset.height || 9;
    const assetFps = asset.fps ? asset.fps.num / asset.fps.den : 60;
    if (pool.settling?.(clip.id, el)) this.settling++;
    const key = pool.frameKey(clip.id, el, assetFps);
    this.shown.set(el, { key, w: vw, h: vh });
    return this.keep(clip, path, base, { source: el, srcW: vw, srcH: vh, rotation: 0, frameKey: key });
  }

  /** A single picture drawn from decoded frames, the clip's last picture held while it decodes. */
  private still(clip: Clip, asset: Asset, path: string, turn: Layer["rotation"], base: Partial<Layer>): Layer | null {
    const f = this.frames!.frame(this.urlOf(path), 0);
    if (f) return this.decoded(clip, path, base, f, turn);
    this.waiting++;
    const kept = this.kept.get(clip.id);
    return kept && kept.path === path ? plainLayer({ ...base, ...kept.layer }) : null;
  }

  /** A video layer, remembered as the clip's last picture. */
  /** A frame of the decoded-frame cache as the clip's picture. */
  private decoded(clip: Clip, path: string, base: Partial<Layer>, f: CachedFrame, turn: Layer["rotation"]): Layer {
    this.cacheHits++;
    return this.keep(clip, path, base, {
      source: f.bitmap,
      srcW: f.width,
      srcH: f.height,
      rotation: turn,
      frameKey: "wc:" + path + ":" + f.index,
    });
  }

  private keep(clip: Clip, path: string, base: Partial<Layer>, picture: Partial<Layer>): Layer {
    this.kept.set(clip.id, { path, layer: picture });
    return plainLayer({ ...base, ...picture });
  }

  /** The element's last picture as the compositor holds it: the same key uploads nothing. */
  private lastPicture(el: HTMLVideoElement, last: { key: string; w: number; h: number }, base: Partial<Layer>): Layer {
    return plainLayer({ ...base, source: el, srcW: last.w, srcH: last.h, rotation: 0, frameKey: last.key });
  }

  private poster(asset: Asset): HTMLImageElement | undefined {
    const url = this.posterOf(asset);
    if (!url || !asset.hash) return undefined;
    let p = this.posters.get(asset.hash);
    if (!p || p.img.src !== new URL(url, location.href).href) {
      const img = new Image();
      img.crossOrigin = "anonymous";
      const rec = { img, loaded: false };
      img.onload = () => {
        rec.loaded = true;
        this.onPicture();
      };
      img.src = url;
      this.posters.set(asset.hash, rec);
      p = rec;
    }
    return p.loaded ? p.img : undefined;
  }
}

interface BuildCtx {
  project: Project;
  t: number;
  width: number;
  height: number;
  still: boolean;
  assets: Map<string, Asset>;
}
