// Stock media from the maker's search service: providers, paged searches
// across them, previews, and a chosen item downloaded and made an asset.
import type { Asset } from "@fennlow/engine";
import { emptyPager, placeholderArt, type MediaKind, type Pager, type StockItem } from "./catalogue";
import type { CatalogueBackend, ProbeRecord, ProbeToAsset } from "./ports";

export const PROVIDER_NAMES: Record<string, string> = {
  openverse: "Openverse",
  pexels: "Pexels",
  pixabay: "Pixabay",
  freesound: "Freesound",
  jamendo: "Jamendo",
};

export const QUALITY_RANK: Record<string, number> = {
  preview: 0,
  tiny: 1,
  small: 2,
  medium: 3,
  large: 4,
  hd: 5,
  uhd: 6,
  original: 7,
};

const WISHES: Record<string, { rank: number; size: number }> = {
  preview: { rank: 0, size: 640 },
  small: { rank: 2, size: 960 },
  medium: { rank: 3, size: 1280 },
  hd: { rank: 5, size: 1920 },
};

const PROVIDERS_FOR = 600_000;
const PER_PAGE = 24;
const SOUND_PROVIDERS = ["jamendo", "openverse", "freesound"];
const EXTENSIONS = [
  "jpg",
  "jpeg",
  "png",
  "webp",
  "gif",
  "tif",
  "tiff",
  "mp4",
  "mov",
  "webm",
  "m4v",
  "mp3",
  "wav",
  "ogg",
  "flac",
  "m4a",
  "aac",
  "opus",
];
const EMPTY_QUERY: Record<MediaKind, string> = { video: "nature", image: "landscape", audio: "ambient" };
const SERVICE_KIND: Record<MediaKind, string> = { video: "video", image: "photo", audio: "audio" };

export interface StockDownload {
  url: string;
  quality: string;
  width?: number;
  height?: number;
  format?: string;
}

/** An item as the service answers it. */
export interface RawStockItem {
  id: string;
  provider: string;
  kind: string;
  title?: string;
  author?: string;
  authorUrl?: string;
  duration?: number;
  width?: number;
  height?: number;
  tags?: string[];
  previewUrl?: string;
  previewAudioUrl?: string;
  downloads?: StockDownload[];
  licence?: string;
  licenceUrl?: string;
  sourceUrl?: string;
  attribution?: string;
  attributionRequired?: boolean;
  commercial?: boolean;
}

interface Provider {
  id: string;
  available: boolean;
  kinds: string[];
}

class StockError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

function fail(code: string, message: string): never {
  throw { code, message };
}

function errorText(e: unknown): { code: string; message: string } {
  if (e instanceof StockError) return { code: e.code, message: e.message };
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string") {
    return { code: String((e as { code?: unknown }).code ?? ""), message: (e as { message: string }).message };
  }
  return { code: "", message: "" };
}

const capital = (s: string) => (s === "" ? s : s[0].toUpperCase() + s.slice(1));

/** A service item as drawers see it. */
export function stockItemOf(raw: RawStockItem): StockItem {
  const kind: MediaKind = raw.kind === "photo" || raw.kind === "image" ? "image" : raw.kind === "audio" ? "audio" : "video";
  const title = raw.title || "Untitled";
  const item: StockItem = {
    id: `${raw.provider}:${raw.id}`,
    provider: PROVIDER_NAMES[raw.provider] ?? raw.provider,
    kind,
    title,
    author: raw.author ?? "",
    thumb: placeholderArt(title),
    licence: raw.attributionRequired ? "attribution" : "free",
    credit: raw.attribution,
    commercial: raw.commercial,
  };
  if (raw.duration != null) item.duration = raw.duration;
  if (raw.width != null) item.width = raw.width;
  if (raw.height != null) item.height = raw.height;
  if (kind === "audio") item.mood = (raw.tags ?? []).slice(0, 2).map(capital).join(", ");
  return item;
}

/** The file of an item in the wanted quality ("best" takes the largest); none without an https file. */
export function chooseStockFile(downloads: StockDownload[], wish: string): StockDownload | null {
  const files = downloads
    .filter((d) => typeof d.url === "string" && d.url.startsWith("https://"))
    .sort((a, b) => (QUALITY_RANK[a.quality] ?? 0) - (QUALITY_RANK[b.quality] ?? 0) || (a.width ?? 0) - (b.width ?? 0));
  if (files.length === 0) return null;
  if (wish === "best") return files[files.length - 1];
  const want = WISHES[wish] ?? WISHES.hd;
  const kept = files.filter((f) => {
    const side = f.width != null || f.height != null ? Math.max(f.width ?? 0, f.height ?? 0) : null;
    if (side !== null) return side <= want.size * 1.1;
    return (QUALITY_RANK[f.quality] ?? 0) <= want.rank || f.quality === "original";
  });
  return kept.length > 0 ? kept[kept.length - 1] : files[0];
}

/** The extension a downloaded stock file gets. */
export function stockExtension(file: StockDownload, kind: MediaKind): string {
  const read = (e: string) => (e === "jpeg" ? "jpg" : e);
  if (file.format) {
    let f = file.format.toLowerCase();
    f = f.slice(f.lastIndexOf("/") + 1);
    if (f === "jpeg") f = "jpg";
    if (f === "mpeg") f = "mp3";
    if (EXTENSIONS.includes(f)) return f;
  }
  let path = "";
  try {
    path = new URL(file.url).pathname;
  } catch {
    path = "";
  }
  const m = /\.([A-Za-z0-9]{2,5})$/.exec(path);
  if (m && EXTENSIONS.includes(m[1].toLowerCase())) return read(m[1].toLowerCase());
  return kind === "video" ? "mp4" : kind === "audio" ? "mp3" : "jpg";
}

interface Target {
  id: string;
  page: number;
  more: boolean;
  error?: string;
}

export interface StockSearch {
  pager(kind: MediaKind, query: string): Pager<StockItem>;
  download(item: StockItem, onProgress?: (fraction: number) => void): Promise<Asset>;
  preview(item: StockItem): Promise<string | null>;
}

export function stockSearch(backend: CatalogueBackend, assetFromProbe: ProbeToAsset, now: () => number = Date.now): StockSearch {
  let baseUrl: Promise<string> | null = null;
  let providers: { at: number; list: Promise<Provider[]> } | null = null;
  const remembered = new Map<string, RawStockItem>();
  const thumbs = new Map<string, Promise<string | null>>();

  async function request(path: string): Promise<Record<string, unknown>> {
    if (!baseUrl) {
      baseUrl = backend.siteUrl();
      baseUrl.catch(() => (baseUrl = null));
    }
    const answer = await backend.httpGetJson((await baseUrl) + "/api/stock" + path);
    const body = (answer.body ?? {}) as Record<string, unknown>;
    if (answer.status === 429) throw new StockError("rate_limited", "Too many searches for a moment. Try again shortly.");
    if (answer.status === 400) {
      throw new StockError("bad_request", typeof body.error === "string" ? body.error : "That search didn’t work.");
    }
    if (answer.status >= 400) throw new StockError("failed", "That library didn’t answer. Try again shortly.");
    return body;
  }

  function providerList(): Promise<Provider[]> {
    if (providers && now() - providers.at < PROVIDERS_FOR) return providers.list;
    const list = request("").then((body) => (Array.isArray(body.providers) ? (body.providers as Provider[]) : []));
    const entry = { at: now(), list };
    providers = entry;
    list.catch(() => {
      if (providers === entry) providers = null;
    });
    return list;
  }

  function search(query: string, kind: string, only?: string[]): Pager<StockItem> {
    let targets: Target[] | null = null;
    const seen = new Set<string>();
    const listeners = new Set<() => void>();
    const pager: Pager<StockItem> = {
      items: [],
      loading: false,
      done: false,
      more: async () => {
        if (pager.loading || pager.done) return;
        pager.loading = true;
        notify();
        try {
          await nextPage();
        } catch (e) {
          pager.error = errorText(e).message || "Failed.";
          pager.done = true;
        }
        pager.loading = false;
        notify();
      },
      subscribe: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
      thumb: (item) => thumbOf(item),
    };
    function notify() {
      for (const l of [...listeners]) l();
    }
    async function nextPage() {
      if (!targets) {
        const list = await providerList();
        targets = list
          .filter((p) => p.available && p.kinds.includes(kind) && (!only || only.includes(p.id)))
          .map((p) => ({ id: p.id, page: 1, more: true }));
      }
      const asking = targets.filter((t) => t.more);
      const pages = await Promise.all(
        asking.map(async (t) => {
          const params = new URLSearchParams({ q: query, kind, page: String(t.page), perPage: String(PER_PAGE) });
          try {
            const body = await request(`/${t.id}/search?${params}`);
            if (body.available === false) {
              t.more = false;
              return [];
            }
            t.page += 1;
            t.more = body.hasMore === true;
            t.error = undefined;
            const fresh: RawStockItem[] = [];
            for (const raw of Array.isArray(body.items) ? (body.items as RawStockItem[]) : []) {
              const provider = raw.provider ?? t.id;
              const key = `${provider}:${raw.id}`;
              if (seen.has(key)) continue;
              seen.add(key);
              fresh.push({ ...raw, provider });
            }
            return fresh;
          } catch (e) {
            const { code, message } = errorText(e);
            t.error = message || "Failed.";
            if (code === "bad_request") t.more = false;
            return [];
          }
        }),
      );
      // Round-robin across providers in target order.
      const added: StockItem[] = [];
      for (let i = 0; pages.some((p) => i < p.length); i++) {
        for (const p of pages) {
          if (i < p.length) {
            remembered.set(`${p[i].provider}:${p[i].id}`, p[i]);
            added.push(stockItemOf(p[i]));
          }
        }
      }
      pager.items = [...pager.items, ...added];
      pager.done = !targets.some((t) => t.more);
      const firstError = asking.find((t) => t.error)?.error;
      pager.error = added.length === 0 && firstError ? firstError : undefined;
    }
    return pager;
  }

  function thumbOf(item: StockItem): Promise<string | null> {
    let t = thumbs.get(item.id);
    if (!t) {
      const url = remembered.get(item.id)?.previewUrl;
      t = url
        ? backend.stockPreview(url).then(
            (p) => backend.fileSrc(p),
            () => null,
          )
        : Promise.resolve(null);
      thumbs.set(item.id, t);
    }
    return t;
  }

  return {
    pager(kind, query) {
      const q = query.trim() || EMPTY_QUERY[kind];
      try {
        return search(q, SERVICE_KIND[kind], kind === "audio" ? SOUND_PROVIDERS : undefined);
      } catch (e) {
        return emptyPager(errorText(e).message);
      }
    },

    async download(item, onProgress) {
      const raw = remembered.get(item.id);
      if (!raw) fail("unavailable", "Search again to use that item.");
      const file = chooseStockFile(raw.downloads ?? [], item.kind === "video" ? "hd" : "best");
      if (!file) fail("unavailable", "That item has no file to download.");
      const transferId = `stock-${raw.provider}-${raw.id}`;
      const stop = onProgress
        ? await backend.onTransfer((p) => {
            if (p.id === transferId && p.total > 0) onProgress(p.done / p.total);
          })
        : null;
      let path: string;
      try {
        path = await backend.stockDownload(transferId, {
          url: file.url,
          provider: raw.provider,
          itemId: String(raw.id),
          quality: file.quality,
          ext: stockExtension(file, item.kind),
        });
      } finally {
        stop?.();
      }
      onProgress?.(1);
      const probed = (await backend.probeMedia([path]))[0] as { ok?: ProbeRecord } | undefined;
      if (!probed?.ok) fail("failed", "That download isn’t media Fennlow can use.");
      const asset = assetFromProbe(probed.ok);
      asset.name = raw.title || asset.name;
      const credit: Record<string, unknown> = {
        provider: raw.provider,
        providerName: PROVIDER_NAMES[raw.provider] ?? raw.provider,
        itemId: String(raw.id),
        licence: raw.licence ?? "",
        attribution: raw.attribution ?? "",
        attributionRequired: raw.attributionRequired === true,
        commercial: raw.commercial === true,
      };
      for (const key of ["title", "author", "authorUrl", "licenceUrl", "sourceUrl"] as const) {
        if (raw[key]) credit[key] = raw[key];
      }
      (asset as { credit?: unknown }).credit = credit;
      return asset;
    },

    async preview(item) {
      const raw = remembered.get(item.id);
      if (!raw) return null;
      const url = raw.previewAudioUrl ?? (item.kind === "audio" ? raw.downloads?.[0]?.url : undefined);
      if (!url) return null;
      try {
        return backend.fileSrc(await backend.stockPreview(url));
      } catch {
        return null;
      }
    },
  };
}
