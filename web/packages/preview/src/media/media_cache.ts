// The page's store of filmstrips, waveform peaks and posters: what has been asked for, what
// has arrived, and the queues that bound how many native requests run at once.
import type { Asset } from "@fennlow/engine";
import { JobQueue } from "./job_queue";
import { createStore, type Store } from "./store";

export type Pending = "loading" | "failed";

export interface MediaCacheState {
  /** Asset id → frame URLs of its filmstrip. */
  thumbs: Readonly<Record<string, Pending | readonly string[]>>;
  /** Asset id → waveform peaks. */
  peaks: Readonly<Record<string, Pending | readonly number[]>>;
  /** Content hash → poster URL. */
  posters: Readonly<Record<string, "loading" | "none" | string>>;
}

/** The native commands and page services that the caches use. */
export interface MediaServices {
  filmstrip(path: string, count: number, height: number): Promise<string[]>;
  waveform(path: string, peaksPerSecond: number): Promise<number[]>;
  posterFrame(path: string, kind: string, height: number, pixels?: number | null): Promise<string | null>;
  fileSrc(path: string): string;
  /** The preferences that bound the work. */
  prefs(): { parallelJobs: number; thumbDetail: "standard" | "low" };
  /** Tells the user that an asset's filmstrip could not be made (once per request). */
  filmstripFailed?(asset: Asset, error: unknown): void;
}

const FILMSTRIP_HEIGHT = 108;
const POSTER_HEIGHT = 180;
const PEAKS_PER_SECOND = 50;

/** Frames in an asset's filmstrip. */
export function filmstripFrames(asset: Pick<Asset, "kind" | "duration">, thumbDetail: string): number {
  if (asset.kind === "image") return 1;
  const step = thumbDetail === "low" ? 4 : 2;
  return Math.min(60, Math.max(4, Math.ceil(asset.duration / step)));
}

/** Filmstrip and waveform requests at once for a `parallelJobs` preference. */
export function stripLimit(parallelJobs: number): number {
  return Math.max(1, Math.min(6, Number.isFinite(parallelJobs) ? Math.floor(parallelJobs) : 1));
}

function without<T>(map: Readonly<Record<string, T>>, keys: (k: string) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const k of Object.keys(map)) if (!keys(k)) out[k] = map[k];
  return out;
}

function withEntry<T>(map: Readonly<Record<string, T>>, key: string, value: T): Record<string, T> {
  const out: Record<string, T> = { ...map };
  // A key such as "__proto__" stays a plain own key.
  Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
  return out;
}

const own = (map: object, key: string) => Object.prototype.hasOwnProperty.call(map, key);

const isCancelled = (error: unknown) => typeof error === "object" && error !== null && (error as { code?: unknown }).code === "cancelled";

export class MediaCache {
  readonly store: Store<MediaCacheState> = createStore<MediaCacheState>({ thumbs: {}, peaks: {}, posters: {} });
  private readonly strips: JobQueue;
  private readonly posterJobs = new JobQueue(() => 4);

  constructor(private readonly services: MediaServices) {
    this.strips = new JobQueue(() => stripLimit(services.prefs().parallelJobs));
  }

  get state(): MediaCacheState {
    return this.store.get();
  }

  requestFilmstrip(asset: Asset): void {
    if (asset.kind === "audio" || asset.hash === "" || own(this.state.thumbs, asset.id)) return;
    this.setThumbs(asset.id, "loading");
    const count = filmstripFrames(asset, this.services.prefs().thumbDetail);
    this.strips
      .run(() => this.services.filmstrip(asset.path, count, FILMSTRIP_HEIGHT))
      .then(
        (paths) =>
          this.replaceLoading(
            "thumbs",
            asset.id,
            paths.map((p) => this.services.fileSrc(p)),
          ),
        (error: unknown) => {
          // A request forgotten meanwhile, or stopped because the page went, says nothing.
          if (this.replaceLoading("thumbs", asset.id, "failed") && !isCancelled(error)) {
            this.services.filmstripFailed?.(asset, error);
          }
        },
      );
  }

  requestPeaks(asset: Asset): void {
    if (!asset.hasAudio || asset.hash === "" || own(this.state.peaks, asset.id)) return;
    this.store.set((s) => ({ ...s, peaks: withEntry(s.peaks, asset.id, "loading") }));
    this.strips
      .run(() => this.services.waveform(asset.path, PEAKS_PER_SECOND))
      .then(
        (peaks) => this.replaceLoading("peaks", asset.id, peaks),
        () => this.replaceLoading("peaks", asset.id, "failed"),
      );
  }

  requestPoster(asset: Asset): void {
    if (asset.kind === "audio" || asset.hash === "" || own(this.state.posters, asset.hash)) return;
    const hash = asset.hash;
    this.store.set((s) => ({ ...s, posters: withEntry(s.posters, hash, "loading") }));
    const pixels = (asset.width ?? 0) * (asset.height ?? 0);
    const settle = (url: string) =>
      this.store.set((s) => {
        const now = own(s.posters, hash) ? s.posters[hash] : undefined;
        // A poster that arrived by another way is never replaced by "none".
        if (url === "none" && now !== undefined && now !== "loading" && now !== "none") return s;
        return { ...s, posters: withEntry(s.posters, hash, url) };
      });
    this.posterJobs
      .run(() => this.services.posterFrame(asset.path, asset.kind, POSTER_HEIGHT, pixels))
      .then(
        (path) => settle(path ? this.services.fileSrc(path) : "none"),
        () => settle("none"),
      );
  }

  setPoster(hash: string, url: string): void {
    if (own(this.state.posters, hash) && this.state.posters[hash] === url) return;
    this.store.set((s) => ({ ...s, posters: withEntry(s.posters, hash, url) }));
  }

  posterOf(asset: Asset): string | undefined {
    const p = own(this.state.posters, asset.hash) ? this.state.posters[asset.hash] : undefined;
    return p === undefined || p === "loading" || p === "none" ? undefined : p;
  }

  forgetMedia(assetId: string): void {
    this.store.set((s) => ({
      ...s,
      thumbs: without(s.thumbs, (k) => k === assetId),
      peaks: without(s.peaks, (k) => k === assetId),
    }));
  }

  /** Drops filmstrips and peaks of assets not in the set; answers how many entries went. */
  pruneMedia(keep: ReadonlySet<string>): number {
    const s = this.state;
    const gone = Object.keys(s.thumbs).filter((k) => !keep.has(k)).length + Object.keys(s.peaks).filter((k) => !keep.has(k)).length;
    if (gone > 0) {
      this.store.set((st) => ({ ...st, thumbs: without(st.thumbs, (k) => !keep.has(k)), peaks: without(st.peaks, (k) => !keep.has(k)) }));
    }
    return gone;
  }

  private setThumbs(id: string, value: Pending | readonly string[]): void {
    this.store.set((s) => ({ ...s, thumbs: withEntry(s.thumbs, id, value) }));
  }

  /** Settles a request unless the entry was forgotten meanwhile; answers whether it did. */
  private replaceLoading<K extends "thumbs" | "peaks">(kind: K, id: string, value: MediaCacheState[K][string]): boolean {
    let settled = false;
    this.store.set((s) => {
      if (!own(s[kind], id) || s[kind][id] !== "loading") return s;
      settled = true;
      return { ...s, [kind]: withEntry<unknown>(s[kind], id, value) } as MediaCacheState;
    });
    return settled;
  }
}
