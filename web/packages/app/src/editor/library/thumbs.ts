// Small pictures of effects, looks and transitions, rendered one at a time by an offscreen
// compositor on a sample picture. Pictures that do not depend on the project (transitions, and
// anything rendered without a sample frame) are also kept in the native text store, so they
// survive a restart and are not rendered again.
import {
  ENGINE_VERSION,
  grade_lattice,
  grade_table,
  new_effect,
  transition_definition,
  transition_params,
  type Grade,
} from "@fennlow/engine";
import { Compositor, GlShaders, plainLayer, type GradeTables, type Layer } from "@fennlow/preview";
import { useEffect, useState } from "react";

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

export type ThumbJob =
  | { kind: "effect"; effectId: string }
  | { kind: "look"; grade: Grade }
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
  private liteUrl: string | null = null;
  private renders = 0;
  /** Set once a render took too long: later tiles show the plain sample picture. */
  lite = false;

  constructor(
    private readonly kv: KvPort | null,
    private readonly storeName = thumbsStoreName(),
    private readonly makeCompositor: () => Compositor | null = defaultCompositor,
  ) {}

  get(key: string): string | undefined {
    return this.pictures.get(key);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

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
        const url = this.render(next.job);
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

  private liteSample(): string {
    if (!this.liteUrl) {
      const c = document.createElement("canvas");
      c.width = THUMB_W;
      c.height = THUMB_H;
      c.getContext("2d")!.drawImage(this.sampleSet().a, 0, 0, THUMB_W, THUMB_H);
      this.liteUrl = c.toDataURL("image/jpeg", JPEG_QUALITY);
    }
    return this.liteUrl;
  }

  /** One picture, or undefined when there is none to show (no graphics, or a transition in lite mode). */
  render(job: ThumbJob): string | undefined {
    if (this.lite) return job.kind === "transition" ? undefined : this.liteSample();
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
    const started = performance.now();
    try {
      if (job.kind === "effect") {
        comp.render({ background: [0, 0, 0], items: [{ layer: layer(a, { effects: [new_effect(job.effectId)] }) }] });
      } else if (job.kind === "look") {
        comp.render({ background: [0, 0, 0], items: [{ layer: layer(a, { gradeTables: gradeTables(job.grade) }) }] });
      } else {
        comp.render({
          background: [0, 0, 0],
          items: [{ transition: { transition: job.transition, params: transition_params(job.transition), p: job.progress ?? 0.5, a: layer(a), b: layer(b) } }],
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
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((n) => n + 1)), [store]);
  useEffect(() => store.request(key, job), [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return store.get(key);
}
