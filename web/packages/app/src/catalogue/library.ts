// The user's own media through the native library: its sources, paged
// queries with batched thumbnails, and chosen items turned into assets.
import { make_id, type Asset } from "@fennlow/engine";
import { emptyPager, type Album, type LibraryItem, type LibrarySourceKind, type MediaKind, type Pager } from "./catalogue";
import type { CatalogueBackend, ProbeRecord, ProbeToAsset } from "./ports";

const PAGE = 120;
// How soon a source still being read is asked again.
const INCOMPLETE_RETRY_MS = 1000;
const THUMB_HEIGHT = 180;
const BATCH = 24;
const BATCH_DELAY = 16;
const MAX_BATCHES = 2;

export interface LibrarySource {
  id: string;
  kind: string;
  name: string;
  path?: string;
  removable?: boolean;
}

interface RawLibraryItem {
  id: string;
  name: string;
  kind: string;
  duration?: number;
  width?: number;
  height?: number;
  created?: number;
  modified?: number;
  thumbnail?: string;
  cloudOnly?: boolean;
  favourite?: boolean;
}

const MISSING_SOURCE = "That folder is no longer in your library.";

const NOTICES: Record<string, string> = {
  unsupported: "Photos is only on a Mac. Your folders are under Files.",
  notDetermined: "",
  denied: "Fennlow can’t see your photos. Allow it in System Settings, Privacy and Security, Photos.",
  restricted: "Photos is restricted on this Mac.",
  limited: "Fennlow can see the photos you chose. You can choose more in System Settings.",
};

export function catalogueSourceOf(kind: string): LibrarySourceKind {
  return kind === "photos" || kind === "icloud" ? kind : "folder";
}

function itemKind(kind: string): MediaKind {
  if (kind === "photo") return "image";
  // Sound files of a folder stay sound: calling them video would put music on the picture track.
  if (kind === "audio") return "audio";
  return "video";
}

export function libraryItemOf(raw: RawLibraryItem, source: LibrarySourceKind, albumId: string, now = Date.now()): LibraryItem {
  const item: LibraryItem = {
    id: raw.id,
    source,
    albumId,
    name: raw.name,
    kind: itemKind(raw.kind),
    created: new Date(raw.created ?? raw.modified ?? now).toISOString(),
    inCloud: raw.cloudOnly === true,
    favourite: raw.favourite === true,
  };
  if (raw.duration != null) item.duration = raw.duration;
  if (raw.width != null) item.width = raw.width;
  if (raw.height != null) item.height = raw.height;
  return item;
}

const withoutExtension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

/** Hands one thumbnail of a running batch over before the batch's answer: its index and path. */
export type ThumbPiece = (index: number, path: string | null) => void;

/**
 * Thumbnails of one source asked in batches: the newest requests first, two batches at most.
 * Each thumbnail is handed out as soon as it comes, so one slow file holds back only itself.
 */
export class ThumbBatcher {
  private cache = new Map<string, string | null>();
  private waiting = new Map<string, Array<(path: string | null) => void>>();
  private queue: string[] = [];
  private running = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly ask: (ids: string[], piece: ThumbPiece) => Promise<unknown[]>) {}

  seed(id: string, path: string) {
    this.cache.set(id, path);
  }

  get(id: string): Promise<string | null> {
    if (this.cache.has(id)) return Promise.resolve(this.cache.get(id) ?? null);
    return new Promise((resolve) => {
      const list = this.waiting.get(id);
      if (list) {
        list.push(resolve);
        return;
      }
      this.waiting.set(id, [resolve]);
      this.queue.push(id);
      this.schedule();
    });
  }

  private schedule() {
    if (this.timer !== null || this.queue.length === 0 || this.running >= MAX_BATCHES) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.batch();
    }, BATCH_DELAY);
  }

  private settle(id: string, path: string | null) {
    this.cache.set(id, path);
    for (const resolve of this.waiting.get(id) ?? []) resolve(path);
    this.waiting.delete(id);
  }

  private async batch() {
    if (this.running >= MAX_BATCHES || this.queue.length === 0) return;
    const ids = this.queue.splice(Math.max(0, this.queue.length - BATCH)).reverse();
    this.running += 1;
    this.schedule();
    const settled = new Set<number>();
    const piece: ThumbPiece = (i, path) => {
      if (i < 0 || i >= ids.length || settled.has(i)) return;
      settled.add(i);
      this.settle(ids[i], typeof path === "string" ? path : null);
    };
    let answers: unknown[] = [];
    try {
      answers = await this.ask(ids, piece);
    } catch {
      answers = [];
    }
    ids.forEach((_id, i) => {
      const a = answers[i];
      piece(i, typeof a === "string" ? a : null);
    });
    this.running -= 1;
    this.schedule();
  }
}

export interface LibraryPager extends Pager<LibraryItem> {
  refresh(): Promise<void>;
}

/** A pager over `library_query` of one source. */
export function libraryPager(
  backend: CatalogueBackend,
  source: LibrarySource,
  query: { search?: string; album?: string },
  batcher: ThumbBatcher,
): LibraryPager {
  const kind = catalogueSourceOf(source.kind);
  let cursor: unknown = null;
  let generation = 0;
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const l of [...listeners]) l();
  };
  const load = async (from: unknown, limit: number, reset: boolean) => {
    const mine = reset ? ++generation : generation;
    pager.loading = true;
    notify();
    try {
      const page = await backend.libraryQuery(source.id, { ...query, sort: "newest", limit, cursor: from ?? null }, THUMB_HEIGHT);
      if (mine !== generation) return; // a reset started since
      const known = reset ? new Set<string>() : new Set(pager.items.map((i) => i.id));
      const added: LibraryItem[] = [];
      for (const raw of page.items as RawLibraryItem[]) {
        if (known.has(raw.id)) continue;
        known.add(raw.id);
        if (raw.thumbnail) batcher.seed(raw.id, raw.thumbnail);
        added.push(libraryItemOf(raw, kind, source.id));
      }
      pager.items = reset ? added : [...pager.items, ...added];
      pager.total = page.total;
      cursor = page.nextCursor ?? null;
      pager.done = cursor === null && page.complete !== false;
      pager.error = undefined;
      // While the source is still being read, ask again: its "changed" event may have gone out
      // before this pager listened.
      if (page.complete === false) {
        setTimeout(() => {
          if (mine === generation) void pager.refresh();
        }, INCOMPLETE_RETRY_MS);
      }
    } catch (e) {
      if (mine !== generation) return;
      pager.error = (e as { message?: string })?.message ?? "Something went wrong.";
      pager.done = true;
    }
    pager.loading = false;
    notify();
  };
  const pager: LibraryPager = {
    items: [],
    loading: false,
    done: false,
    more: () => (pager.loading || pager.done ? Promise.resolve() : load(cursor, PAGE, false)),
    refresh: () => load(null, Math.min(500, Math.max(PAGE, pager.items.length)), true),
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    thumb: async (item) => {
      if (item.inCloud) return null;
      const path = await batcher.get(item.id);
      return path === null ? null : backend.fileSrc(path);
    },
  };
  return pager;
}

export interface LibraryCatalogue {
  albums(source: LibrarySourceKind): Promise<Album[]>;
  sourcePager(source: LibrarySourceKind, album: string, search: string): Pager<LibraryItem>;
  connectSource(source: LibrarySourceKind): Promise<boolean>;
  sourceNotice(source: LibrarySourceKind): Promise<string>;
  removeAlbum(source: LibrarySourceKind, album: string): Promise<void>;
  useItems(items: LibraryItem[], onProgress?: (fraction: number) => void): Promise<Asset[]>;
}

export function libraryCatalogue(backend: CatalogueBackend, assetFromProbe: ProbeToAsset): LibraryCatalogue {
  let sources: Promise<LibrarySource[]> | null = null;
  const batchers = new Map<string, ThumbBatcher>();

  function sourceList(): Promise<LibrarySource[]> {
    if (!sources) {
      const p = backend.librarySources().then((l) => l as LibrarySource[]);
      sources = p;
      p.catch(() => {
        if (sources === p) sources = null;
      });
    }
    return sources;
  }
  const refetch = () => {
    sources = null;
    return sourceList().catch(() => []);
  };
  const batcherOf = (id: string) => {
    let b = batchers.get(id);
    if (!b) {
      b = new ThumbBatcher(async (ids, piece) => {
        const batch = make_id("thumbs");
        const stop = await backend
          .onLibraryThumbnail?.((e) => {
            if (e.batch === batch) piece(e.index, e.thumbnail);
          })
          .catch(() => null);
        try {
          return await backend.libraryThumbnails(id, ids, THUMB_HEIGHT, stop ? batch : undefined);
        } finally {
          stop?.();
        }
      });
      batchers.set(id, b);
    }
    return b;
  };
  async function sourceFor(kind: LibrarySourceKind, album: string): Promise<LibrarySource | undefined> {
    const list = await sourceList();
    if (kind === "folder") {
      const folders = list.filter((s) => catalogueSourceOf(s.kind) === "folder");
      return folders.find((s) => s.id === album) ?? folders[0];
    }
    return list.find((s) => s.kind === kind);
  }

  return {
    async albums(kind) {
      if (kind === "photos") {
        const access = await backend.photosAccess().catch(() => "unsupported");
        if (access !== "authorized" && access !== "limited") return [];
        const albums = await backend.photosAlbums().catch(() => []);
        return [
          { id: "all", name: "All photos" },
          ...(albums as Array<{ id: string; title: string; count?: number }>).map((a) => ({ id: a.id, name: a.title, count: a.count })),
        ];
      }
      const list = await sourceList().catch(() => []);
      if (kind === "icloud") return list.filter((s) => s.kind === "icloud").map((s) => ({ id: s.id, name: "All files" }));
      return list
        .filter((s) => catalogueSourceOf(s.kind) === "folder")
        .map((s) => ({ id: s.id, name: s.name, removable: s.removable === true }));
    },

    sourcePager(kind, album, search) {
      let inner: Pager<LibraryItem> | null = null;
      const listeners = new Set<() => void>();
      const outer: Pager<LibraryItem> & { refresh(): Promise<void> } = {
        items: [],
        loading: false,
        done: false,
        more: async () => {
          if (!inner) {
            const source = await sourceFor(kind, album).catch(() => undefined);
            inner = source
              ? libraryPager(
                  backend,
                  source,
                  {
                    ...(search.trim() !== "" ? { search } : {}),
                    ...(kind === "photos" && album !== "all" ? { album } : {}),
                  },
                  batcherOf(source.id),
                )
              : emptyPager(kind === "icloud" ? "iCloud Drive isn’t on this computer." : "Add a folder to see its files here.");
            inner.subscribe(() => {
              Object.assign(outer, {
                items: inner!.items,
                loading: inner!.loading,
                done: inner!.done,
                total: inner!.total,
                error: inner!.error,
              });
              for (const l of [...listeners]) l();
            });
            Object.assign(outer, { done: inner.done, error: inner.error });
            if (inner.done) for (const l of [...listeners]) l();
          }
          await inner.more();
        },
        subscribe: (l) => {
          listeners.add(l);
          return () => listeners.delete(l);
        },
        thumb: (item) => (inner ? inner.thumb(item) : Promise.resolve(null)),
        // While the source is still being read (or its files change) the list is read again.
        refresh: async () => {
          const pager = inner as Partial<LibraryPager> | null;
          if (pager?.refresh) await pager.refresh();
          else await outer.more();
        },
      };
      return outer;
    },

    async connectSource(kind) {
      if (kind === "photos") {
        let status = await backend.photosAccess();
        if (status === "notDetermined") status = await backend.photosRequest();
        return status === "authorized" || status === "limited";
      }
      if (kind === "folder") {
        const added = await backend.libraryAddFolder();
        if (added == null) return false;
        await refetch();
        return true;
      }
      return true;
    },

    async sourceNotice(kind) {
      if (kind !== "photos") return "";
      const status = await backend.photosAccess().catch(() => "unsupported");
      return NOTICES[status] ?? "";
    },

    async removeAlbum(kind, album) {
      if (kind !== "folder") return;
      await backend.libraryRemoveFolder(album);
      await refetch();
    },

    async useItems(items, onProgress) {
      const groups = new Map<string, { kind: LibrarySourceKind; album: string; items: LibraryItem[] }>();
      for (const item of items) {
        const key = item.source === "folder" ? `folder:${item.albumId}` : item.source;
        const g = groups.get(key) ?? { kind: item.source, album: item.albumId, items: [] };
        g.items.push(item);
        groups.set(key, g);
      }
      const fractions = new Map<string, number>();
      const wanted = new Set(items.map((i) => i.id));
      const stop = onProgress
        ? await backend.onLibraryUseProgress((p) => {
            if (!wanted.has(p.id)) return;
            fractions.set(p.id, p.fraction);
            let sum = 0;
            for (const f of fractions.values()) sum += f;
            onProgress(sum / items.length);
          })
        : null;
      const assets: Asset[] = [];
      const failures: string[] = [];
      try {
        const sourceOf = (list: LibrarySource[], g: { kind: LibrarySourceKind; album: string }) =>
          g.kind === "folder" ? list.find((s) => s.id === g.album) : list.find((s) => s.kind === g.kind);
        let list = await sourceList();
        // The list is kept from its first reading: a source added since is found by reading it again.
        if ([...groups.values()].some((g) => !sourceOf(list, g))) list = await refetch();
        for (const g of groups.values()) {
          const source = sourceOf(list, g);
          if (!source) {
            failures.push(MISSING_SOURCE);
            continue;
          }
          const entries = (await backend.libraryUse(
            source.id,
            g.items.map((i) => i.id),
          )) as Array<{
            id: string;
            path?: string;
            error?: { message: string };
          }>;
          const ready = entries.filter((e) => typeof e.path === "string");
          for (const e of entries) if (e.error) failures.push(e.error.message);
          if (ready.length === 0) continue;
          const probes = (await backend.probeMedia(ready.map((e) => e.path!))) as Array<{
            ok?: ProbeRecord;
            error?: { message: string };
          }>;
          probes.forEach((p, i) => {
            if (!p?.ok) {
              failures.push(p?.error?.message ?? "That file doesn't look like media Fennlow can use.");
              return;
            }
            const asset = assetFromProbe(p.ok);
            const own = g.items.find((it) => it.id === ready[i].id);
            asset.name = withoutExtension(own?.name ?? "") || p.ok.name;
            assets.push(asset);
          });
        }
      } finally {
        stop?.();
      }
      onProgress?.(1);
      if (assets.length === 0 && failures.length > 0) throw { code: "failed", message: failures[0] };
      return assets;
    },
  };
}
