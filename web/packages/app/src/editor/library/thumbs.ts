// Small pictures of effects, looks and transitions, rendered one at a time by an offscreen
// compositor on a sample picture. Pictures that do not depend on the project (transitions, and
// anything rendered without a sample frame) are also kept in the native text store, so they
// survive a restart and are not rendered again.
import {
  ENGINE_VERSION,
  find_clip,
  grade_lattice,
  grade_table,
  new_effect,
  transition_definition,
  transition_params,
  type Asset,
  type Grade,
  type Project,
} from "@fennlow/engine";
import { Compositor, GlShaders, plainLayer, type GradeTables, type Layer } from "@fennlow/preview";
import { useEffect, useSyncExternalStore } from "react";

export const THUMB_W = 160;
export const THUMB_H = 90;
const JPEG_QUALITY = 0.82;
const SAVE_DELAY_MS = 1500;
const SLOW_RENDER_MS = 300;

/** The text store's name for the kept pictures of this version of the program. */
export function thumbsStoreName(version: string = ENGINE_VERSION): string {
  return ("thumbs-" + version.replace(/[^A-Za-z0-9]+/g, "-")).toLowerCase().slice(0, 40);
}

/** Whether a picture does not depend on the project and so may be kept across runs. */
export const storable = (key: string) => key.startsWith("tr|") || key.endsWith("|");

export const effectKey = (id: string, frameUrl = "") => `fx|${id}|${frameUrl}`;
export const lookKey = (gradeKey: string, frameUrl = "") => `look|${gradeKey}|${frameUrl}`;
export const transitionKey = (kind: string, progress = 0.5) => `tr|${kind}|${progress}`;

/** Effects and looks are shown on `frame` (a picture's URL) when given, else on sample picture "a". */
export type ThumbJob =
  | { kind: "effect"; effectId: string; frame?: string }
  | { kind: "look"; grade: Grade; frame?: string }
  | { kind: "transition"; transition: string; progress?: number };

export interface KvPort {
  kvRead(name: string): Promise<string | null>;
  kvWrite(name: string, text: string): Promise<unknown>;
}

/** A wavy-horizon landscape that stands in for a frame of the project. */
export function samplePicture(which: "a" | "b"): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = 320;
  c.height = 180;
  const g = c.getContext("2d")!;
  const sky = g.createLinearGradient(0, 0, 0, 180);
  if (which === "a") {
    sky.addColorStop(0, "#0284c7");
    sky.addColorStop(0.6, "#7dd3fc");
    sky.addColorStop(1, "#e0f2fe");
  } else {
    sky.addColorStop(0, "#24282f");
    sky.addColorStop(0.55, "#f5a30a");
    sky.addColorStop(1, "#ffe07a");
  }
  g.fillStyle = sky;
  g.fillRect(0, 0, 320, 180);
  g.beginPath();
  g.moveTo(0, 180);
  for (let x = 0; x <= 320; x += 20) {
    const y = which === "a" ? 128 + Math.sin(x / 40) * 14 : 128 + Math.sin(x / 28);
    g.lineTo(x, y);
  }
  g.lineTo(320, 180);
  g.closePath();
  g.fillStyle = which === "a" ? "#0f766e" : "#3f2a14";
  g.fill();
  g.fillStyle = which === "a" ? "#134e4a" : "#24282f";
  g.fillRect(0, 158, 320, 22);
  return c;
}

/**
 * The asset whose picture effect and look previews show: that of the first selected clip that is
 * not a sound, else that of the project's first video clip (earliest start, then track order).
 */
export function sampleAsset(project: Project, selection: readonly string[]): Asset | undefined {
  const assetOf = (id: string | undefined) => (id === undefined ? undefined : project.assets.find((a) => a.id === id));
  for (const id of selection) {
    const asset = assetOf(find_clip(project, id)?.clip.assetId);
    if (asset && asset.kind !== "audio") return asset;
  }
  let first: { start: number; asset: Asset } | undefined;
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      const asset = assetOf(clip.assetId);
      if (asset?.kind === "video" && (!first || clip.start < first.start)) first = { start: clip.start, asset };
    }
  }
  return first?.asset;
}

/** The middle frame of a filmstrip, or "" while there is none. */
export function middleFrame(frames: unknown): string {
  return Array.isArray(frames) && frames.length > 0 && typeof frames[Math.floor(frames.length / 2)] === "string"
    ? (frames[Math.floor(frames.length / 2)] as string)
    : "";
}

const FRAME_PICTURES_KEPT = 4;

/** A picture by URL drawn to cover a 320 × 180 canvas, or null when it cannot be read. */
function loadFramePicture(url: string): Promise<HTMLCanvasElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    // The media server answers with CORS, so the drawn canvas stays readable.
    img.crossOrigin = "anonymous";
    img.onload = () => {
      const c = document.createElement("canvas");
      c.width = 320;
      c.height = 180;
      const g = c.getContext("2d");
      const w = img.naturalWidth;
      const h = img.naturalHeight;
      if (!g || !(w > 0 && h > 0)) return resolve(null);
      const scale = Math.max(320 / w, 180 / h);
      g.drawImage(img, (320 - w * scale) / 2, (180 - h * scale) / 2, w * scale, h * scale);
      resolve(c);
    };
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

type Listener = () => void;

/** The picture cache, its stored half and the one-at-a-time renderer. */
export class ThumbStore {
  private readonly pictures = new Map<string, string>();
  private readonly listeners = new Set<Listener>();
  private readonly queue: { key: string; job: ThumbJob }[] = [];
  private readonly wanted = new Map<string, number>();
  private loaded: Promise<void> | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private compositor: Compositor | null | undefined;
  private samples: { a: HTMLCanvasElement; b: HTMLCanvasElement } | null = null;
  private readonly liteUrls = new Map<string, string>();
  private readonly frames = new Map<string, Promise<HTMLCanvasElement | null>>();
  private renders = 0;
  /** Set once a render took too long: later tiles show the plain sample picture. */
  lite = false;

  constructor(
    private readonly kv: KvPort | null,
    private readonly storeName = thumbsStoreName(),
    private readonly makeCompositor: () => Compositor | null = defaultCompositor,
    private readonly loadFrame: (url: string) => Promise<HTMLCanvasElement | null> = loadFramePicture,
  ) {}

  get(key: string): string | undefined {
    return this.pictures.get(key);
  }

  readonly subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Reads the kept pictures once; later calls wait for the same read. */
  load(): Promise<void> {
    if (!this.loaded) {
      this.loaded = (async () => {
        if (!this.kv) return;
        try {
          const text = await this.kv.kvRead(this.storeName);
          const kept = text ? (JSON.parse(text) as unknown) : null;
          if (kept && typeof kept === "object") {
            for (const [k, v] of Object.entries(kept as Record<string, unknown>)) {
              if (storable(k) && typeof v === "string" && v.startsWith("data:image/")) this.pictures.set(k, v);
            }
          }
        } catch {
          // Nothing kept, or unreadable: the pictures are rendered again.
        }
        this.changed();
      })();
    }
    return this.loaded;
  }

  /** Asks for a picture; a tile that shows it holds the request until it goes away. */
  request(key: string, job: ThumbJob): () => void {
    this.wanted.set(key, (this.wanted.get(key) ?? 0) + 1);
    if (!this.pictures.has(key) && !this.queue.some((q) => q.key === key)) {
      this.queue.push({ key, job });
      void this.pump();
    }
    return () => {
      const n = (this.wanted.get(key) ?? 1) - 1;
      if (n <= 0) this.wanted.delete(key);
      else this.wanted.set(key, n);
    };
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      await this.load();
      while (this.queue.length > 0) {
        const next = this.queue.shift()!;
        if (this.pictures.has(next.key)) continue;
        // Every tile that wanted it has scrolled away or closed.
        if (!this.wanted.has(next.key)) continue;
        if (next.job.kind === "transition" && !this.lite) await loadShader(next.job.transition);
        const drawn = !this.lite;
        const frame = next.job.kind !== "transition" && next.job.frame ? await this.framePicture(next.job.frame) : null;
        const url = this.render(next.job, frame);
        if (url) {
          this.pictures.set(next.key, url);
          // A lite stand-in is never kept: the next run may draw the real picture.
          if (storable(next.key) && drawn) this.saveSoon();
          this.changed();
        }
        // Lets the page breathe between renders.
        await new Promise((r) => setTimeout(r, 0));
      }
    } finally {
      this.running = false;
    }
  }

  private sampleSet() {
    if (!this.samples) this.samples = { a: samplePicture("a"), b: samplePicture("b") };
    return this.samples;
  }

  /** The project's frame as a 320 × 180 picture; the last few are kept, as tiles ask for one frame each. */
  private framePicture(url: string): Promise<HTMLCanvasElement | null> {
    let picture = this.frames.get(url);
    if (!picture) {
      picture = this.loadFrame(url).catch(() => null);
      this.frames.set(url, picture);
      while (this.frames.size > FRAME_PICTURES_KEPT) this.frames.delete(this.frames.keys().next().value!);
    }
    return picture;
  }

  /** The picture itself scaled to a tile, shown instead of a preview once rendering is too slow. */
  private liteSample(picture: HTMLCanvasElement, key: string): string {
    let url = this.liteUrls.get(key);
    if (!url) {
      const c = document.createElement("canvas");
      c.width = THUMB_W;
      c.height = THUMB_H;
      c.getContext("2d")!.drawImage(picture, 0, 0, THUMB_W, THUMB_H);
      url = c.toDataURL("image/jpeg", JPEG_QUALITY);
      this.liteUrls.set(key, url);
      if (this.liteUrls.size > FRAME_PICTURES_KEPT + 1) this.liteUrls.delete(this.liteUrls.keys().next().value!);
    }
    return url;
  }

  /**
   * One picture, or undefined when there is none to show (no graphics, or a transition in lite
   * mode). Effects and looks are drawn on `frame` when given (the project's picture).
   */
  render(job: ThumbJob, frame: HTMLCanvasElement | null = null): string | undefined {
    if (this.lite) {
      if (job.kind === "transition") return undefined;
      return frame && job.frame ? this.liteSample(frame, job.frame) : this.liteSample(this.sampleSet().a, "");
    }
    if (this.compositor === undefined) {
      try {
        this.compositor = this.makeCompositor();
      } catch {
        this.compositor = null;
      }
      this.compositor?.resize(THUMB_W, THUMB_H);
    }
    const comp = this.compositor;
    if (!comp) return undefined;
    const { a, b } = this.sampleSet();
    const layer = (source: HTMLCanvasElement, over: Partial<Layer> = {}): Layer =>
      plainLayer({ source, srcW: 320, srcH: 180, fit: "fill", time: 0.5, ...over });
    const picture = frame ?? a;
    const started = performance.now();
    try {
      if (job.kind === "effect") {
        comp.render({ background: [0, 0, 0], items: [{ layer: layer(picture, { effects: [new_effect(job.effectId)] }) }] });
      } else if (job.kind === "look") {
        comp.render({ background: [0, 0, 0], items: [{ layer: layer(picture, { gradeTables: gradeTables(job.grade) }) }] });
      } else {
        comp.render({
          background: [0, 0, 0],
          items: [
            {
              transition: {
                transition: job.transition,
                params: transition_params(job.transition),
                p: job.progress ?? 0.5,
                a: layer(a),
                b: layer(b),
              },
            },
          ],
        });
      }
    } catch {
      return undefined;
    }
    const url = (comp.canvas as HTMLCanvasElement).toDataURL("image/jpeg", JPEG_QUALITY);
    // The first render also builds the compositor's programs, a one-off cost that says
    // nothing about how fast the graphics are.
    if (this.renders++ > 0 && performance.now() - started > SLOW_RENDER_MS) this.lite = true;
    return url;
  }

  private saveSoon(): void {
    if (!this.kv) return;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      const kept: Record<string, string> = {};
      for (const [k, v] of this.pictures) if (storable(k)) kept[k] = v;
      void this.kv!.kvWrite(this.storeName, JSON.stringify(kept)).catch(() => undefined);
    }, SAVE_DELAY_MS);
  }
}

function gradeTables(grade: Grade): GradeTables | undefined {
  try {
    const rec: GradeTables = { key: JSON.stringify(grade.lut ?? {}) };
    const lattice = grade_lattice(grade);
    if (lattice) rec.lattice = { size: lattice.size, data: lattice.data };
    const table = grade_table(grade);
    if (table) rec.table = table.data;
    return rec;
  } catch {
    return undefined;
  }
}

let shaders: GlShaders | null = null;

function defaultCompositor(): Compositor | null {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = THUMB_W;
  canvas.height = THUMB_H;
  shaders ??= new GlShaders();
  return new Compositor(canvas, true, shaders.get);
}

/** A collection transition's shader text arrives before its picture is drawn, so no plain mix is kept. */
async function loadShader(kind: string): Promise<void> {
  const def = transition_definition(kind) as { source?: string } | undefined;
  if (!def?.source) return;
  shaders ??= new GlShaders();
  if (shaders.get(def.source) === undefined) await shaders.load(def.source);
}

let shared: ThumbStore | null = null;

/** The page's one picture store, reading and writing through the given text store. */
export function thumbStore(kv?: KvPort): ThumbStore {
  shared ??= new ThumbStore(kv ?? null);
  return shared;
}

/** The picture for a key, asked for while the calling tile shows. */
export function useThumb(key: string, job: ThumbJob): string | undefined {
  const store = thumbStore();
  // Reads through the store's subscription, so a picture that arrives between this render and
  // the moment the tile listens is still shown.
  const url = useSyncExternalStore(store.subscribe, () => store.get(key));
  useEffect(() => store.request(key, job), [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return url;
}
