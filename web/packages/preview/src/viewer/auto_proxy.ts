// Automatic optimised copies: video too heavy to play smoothly gets a lighter copy made by the
// native side, one at a time and only while the transport is stopped. The copy is played at
// once; the project itself is not changed, and the record lasts for the run.
import type { Asset, Project } from "@fennlow/engine";
import { currentProxy } from "../media/proxy_path";
import { createStore, type Store } from "../media/store";

const HEAVY_PIXELS = 2_088_960;
const HEAVY_FPS = 60.5;
const HEAVY_CODECS = new Set(["prores", "dnxhd", "cfhd", "mjpeg", "v210", "r210", "ffv1", "rawvideo"]);
const WAIT_MS = 500;

/** Whether a video needs an automatic copy to play smoothly (a copy of an older count is none). */
export function isHeavy(asset: Pick<Asset, "kind" | "proxyPath" | "width" | "height" | "fps" | "codec">): boolean {
  if (asset.kind !== "video" || currentProxy(asset)) return false;
  if ((asset.width ?? 0) * (asset.height ?? 0) > HEAVY_PIXELS) return true;
  const fps = asset.fps && asset.fps.den > 0 ? asset.fps.num / asset.fps.den : 30;
  if (fps > HEAVY_FPS) return true;
  return HEAVY_CODECS.has((asset.codec ?? "").toLowerCase());
}

/** The key under which an asset's automatic copy is kept: its content hash, else its id. */
export const copyKey = (asset: Pick<Asset, "hash" | "id">) => asset.hash || asset.id;

/** Copies made in this run, by key. */
export const autoCopies: Store<{ paths: Record<string, string> }> = createStore({ paths: {} });

/**
 * The path that plays: the automatic copy, else the asset's optimised copy (unless an older count
 * made it), else its file.
 */
export function playedPath(asset: Asset): string {
  return autoCopies.get().paths[copyKey(asset)] ?? currentProxy(asset) ?? asset.path;
}

export interface AutoProxyServices {
  makeProxy(assetId: string, path: string): Promise<string>;
  /** Subscribes to "proxy-progress"; answers the unsubscribe. */
  onProgress(handler: (e: { assetId: string; fraction: number }) => void): Promise<() => void>;
  playing(): boolean;
  project(): Project | null;
  missing(): readonly string[];
  /** Records a running copy's progress (0..1), or removes it. */
  setProgress(assetId: string, fraction: number | undefined): void;
  /**
   * How a copy's job ended, told before its progress entry is removed: whoever shows the running
   * copies cannot tell from the project, which an automatic copy leaves as it was.
   */
  ended?(assetId: string, how: "done" | "failed" | "cancelled"): void;
  /** Resolves after ms (tests make time pass faster). */
  sleep?(ms: number): Promise<void>;
  /** Whether automatic copies are off for now (a benchmark that measures playback without them). */
  off?(): boolean;
}

export class AutoProxies {
  private readonly queue: Asset[] = [];
  private readonly queued = new Set<string>();
  private running = false;
  private stopped = false;

  constructor(private readonly s: AutoProxyServices) {}

  /** Queues every heavy asset used by a clip and not queued in this run yet. */
  scan(project: Project): void {
    if (this.s.off?.()) return;
    const used = new Set<string>();
    for (const t of project.tracks) for (const c of t.clips) if (c.assetId) used.add(c.assetId);
    for (const a of project.assets) {
      if (!used.has(a.id) || !isHeavy(a) || this.queued.has(copyKey(a))) continue;
      this.enqueue(a);
    }
  }

  /** Queues one asset (an unplayable one, say) unless its copy was already asked for. */
  enqueue(asset: Asset): boolean {
    const key = copyKey(asset);
    if (this.queued.has(key)) return false;
    this.queued.add(key);
    this.queue.push(asset);
    if (!this.running) void this.run();
    return true;
  }

  stop(): void {
    this.stopped = true;
  }

  private sleep(ms: number): Promise<void> {
    return this.s.sleep ? this.s.sleep(ms) : new Promise((r) => setTimeout(r, ms));
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      while (this.queue.length && !this.stopped) {
        while (this.s.playing() && !this.stopped) await this.sleep(WAIT_MS);
        if (this.stopped) break;
        const asset = this.queue.shift()!;
        const project = this.s.project();
        const now = project?.assets.find((a) => a.id === asset.id);
        if (!now || this.s.missing().includes(asset.id)) continue;
        await this.copy(now);
      }
    } finally {
      this.running = false;
    }
  }

  private async copy(asset: Asset): Promise<void> {
    let step = 0;
    let how: "done" | "failed" | "cancelled" = "failed";
    this.s.setProgress(asset.id, 0);
    let off: (() => void) | null = null;
    try {
      off = await this.s.onProgress((e) => {
        if (e.assetId !== asset.id) return;
        const next = Math.floor(e.fraction * 20) / 20;
        if (next === step) return;
        step = next;
        this.s.setProgress(asset.id, next);
      });
      const path = await this.s.makeProxy(asset.id, asset.path);
      if (typeof path === "string" && path !== "") {
        autoCopies.set((s) => ({ paths: { ...s.paths, [copyKey(asset)]: path } }));
        how = "done";
      }
    } catch (error) {
      // The original keeps playing; the user can still ask for a copy by hand.
      if (typeof error === "object" && error !== null && (error as { code?: unknown }).code === "cancelled") how = "cancelled";
    } finally {
      this.s.ended?.(asset.id, how);
      this.s.setProgress(asset.id, undefined);
      off?.();
    }
  }
}
