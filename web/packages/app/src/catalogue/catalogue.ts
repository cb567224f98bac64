// The one catalogue object that the editor's drawers and panels read: a fixed
// set of members, filled by whichever implementation is installed, and a
// small cache that keeps each loaded list until it is reloaded.
import { useCallback, useSyncExternalStore } from "react";
import type { Asset, Beats } from "@fennlow/engine";
import {
  audioEffectEntries,
  effectEntries,
  PROJECT_TEMPLATES,
  shapeEntries,
  stickerLoader,
  stickerSetEntries,
  transitionEntries,
  type EffectEntry,
  type ProjectTemplate,
  type ShapeEntry,
  type StickerEntry,
  type StickerSetEntry,
  type TransitionEntry,
} from "./entries";
import type { FontEntry } from "./fonts";

export type { FontEntry };
export type { EffectEntry, ProjectTemplate, ShapeEntry, StickerEntry, StickerSetEntry, TransitionEntry };

export type MediaKind = "image" | "video" | "audio";

/** What drawers scroll through: a list that grows page by page. */
export interface Pager<T> {
  items: T[];
  loading: boolean;
  done: boolean;
  total?: number;
  error?: string;
  more(): Promise<void>;
  /** Calls the listener after every change; answers the function that removes it. */
  subscribe(listener: () => void): () => void;
  /** The picture of an item as a URL the page can show, or null. */
  thumb(item: T): Promise<string | null>;
}

export type LibrarySourceKind = "photos" | "icloud" | "folder";

export interface LibraryItem {
  id: string;
  source: LibrarySourceKind;
  albumId: string;
  name: string;
  kind: MediaKind;
  duration?: number;
  width?: number;
  height?: number;
  created: string;
  inCloud: boolean;
  favourite: boolean;
}

export interface Album {
  id: string;
  name: string;
  count?: number;
  removable?: boolean;
}

export interface StockItem {
  id: string;
  provider: string;
  kind: MediaKind;
  title: string;
  author: string;
  duration?: number;
  width?: number;
  height?: number;
  thumb: string;
  mood?: string;
  licence: "attribution" | "free";
  credit?: string;
  commercial?: boolean;
}

export interface LookEntry {
  id: string;
  name: string;
  category: string;
  imported?: boolean;
  lut: { kind: "look"; id: string; strength: number } | { kind: "file"; path: string; name: string; strength: number };
}

/** A beat analysis of one asset, as the beat drawer stores it. */
export interface BeatAnswer extends Beats {
  assetId: string;
  loudness?: number;
}

export interface Catalogue {
  effects(): Promise<EffectEntry[]>;
  transitions(): Promise<TransitionEntry[]>;
  audioEffects(): Promise<EffectEntry[]>;
  stickerSets(): Promise<StickerSetEntry[]>;
  stickers(set: string): Promise<StickerEntry[]>;
  shapes(): Promise<ShapeEntry[]>;
  templates(): Promise<ProjectTemplate[]>;
  looks(): Promise<LookEntry[]>;
  importLut(): Promise<LookEntry | null>;
  fonts(): Promise<FontEntry[]>;
  loadFont(family: string, weight?: number): Promise<boolean>;
  importFonts(folder: boolean): Promise<number>;
  albums(source: LibrarySourceKind): Promise<Album[]>;
  sourcePager(source: LibrarySourceKind, album: string, search: string): Pager<LibraryItem>;
  connectSource(source: LibrarySourceKind): Promise<boolean>;
  sourceNotice(source: LibrarySourceKind): Promise<string>;
  removeAlbum(source: LibrarySourceKind, album: string): Promise<void>;
  useItems(items: LibraryItem[], onProgress?: (fraction: number) => void): Promise<Asset[]>;
  stockPager(kind: MediaKind, query: string): Pager<StockItem>;
  downloadStock(item: StockItem, onProgress?: (fraction: number) => void): Promise<Asset>;
  previewStock(item: StockItem): Promise<string | null>;
  importMusic(): Promise<Asset[]>;
  detectBeats(asset: Asset): Promise<BeatAnswer>;
}

/** A pager with nothing in it, and a message when it could not start. */
export function emptyPager<T>(error?: string): Pager<T> {
  return {
    items: [],
    loading: false,
    done: true,
    error,
    more: async () => {},
    subscribe: () => () => {},
    thumb: async () => null,
  };
}

const base: Catalogue = {
  // The built-in tables need nothing of the native side, so every catalogue has them.
  effects: async () => effectEntries(),
  transitions: async () => transitionEntries(),
  audioEffects: async () => audioEffectEntries(),
  stickerSets: async () => stickerSetEntries(),
  stickers: stickerLoader(),
  shapes: async () => shapeEntries(),
  templates: async () => [...PROJECT_TEMPLATES],
  looks: async () => [],
  importLut: async () => null,
  fonts: async () => [],
  loadFont: async () => false,
  importFonts: async () => 0,
  albums: async () => [],
  sourcePager: () => emptyPager(),
  connectSource: async () => false,
  sourceNotice: async () => "",
  removeAlbum: async () => {},
  useItems: async () => [],
  stockPager: () => emptyPager(),
  downloadStock: async () => {
    throw { code: "unavailable", message: "That item has no file to download." };
  },
  previewStock: async () => null,
  importMusic: async () => [],
  detectBeats: async () => {
    throw { code: "unavailable", message: "Beat analysis isn’t available here." };
  },
};

let current: Catalogue = base;

// --- cached lists -------------------------------------------------------------

interface ListEntry {
  data: unknown[];
  loading: boolean;
  promise: Promise<unknown[]>;
}

const lists = new Map<string, ListEntry>();
const listeners = new Set<() => void>();
// Bumped on every change, so that a view can tell whether anything changed between its render
// and the moment it began to listen.
let version = 0;

function changed() {
  version++;
  for (const l of [...listeners]) l();
}

function subscribeLists(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const listsVersion = () => version;

/** The catalogue becomes the base members merged with the implementation's; cached lists are dropped. */
export function installCatalogue(implementation: Partial<Catalogue>): void {
  current = { ...base, ...implementation };
  lists.clear();
  changed();
}

export function currentCatalogue(): Catalogue {
  return current;
}

/** Starts the loader on the first use of a key; its list (empty on failure) stays until reloaded. */
export function loadCatalogueList<T>(key: string, loader: () => Promise<T[]>): ListEntry {
  const present = lists.get(key);
  if (present) return present;
  const entry: ListEntry = { data: [], loading: true, promise: Promise.resolve([]) };
  entry.promise = loader().then(
    (data) => data,
    () => [] as T[],
  );
  lists.set(key, entry);
  void entry.promise.then((data) => {
    if (lists.get(key) !== entry) return; // reloaded meanwhile
    entry.data = data;
    entry.loading = false;
    changed();
  });
  return entry;
}

/** Drops the key, or every key with the prefix when the key ends in "*". */
export function reloadCatalogueList(key: string): void {
  if (key.endsWith("*")) {
    const prefix = key.slice(0, -1);
    for (const k of [...lists.keys()]) if (k.startsWith(prefix)) lists.delete(k);
  } else {
    lists.delete(key);
  }
  changed();
}

export function useCatalogueList<T>(
  key: string,
  loader: () => Promise<T[]>,
): {
  data: T[];
  loading: boolean;
  reload: () => void;
} {
  // A list that finishes loading after this render but before the view listens is still drawn:
  // the store compares the version it rendered with the one it finds once subscribed.
  useSyncExternalStore(subscribeLists, listsVersion);
  const entry = loadCatalogueList(key, loader);
  const reload = useCallback(() => reloadCatalogueList(key), [key]);
  return { data: entry.data as T[], loading: entry.loading, reload };
}

// --- small shared helpers -----------------------------------------------------

const PALETTE = ["#38bdf8", "#0284c7", "#14b8a6", "#22c55e", "#ffc233", "#f5a30a", "#64748b", "#0ea5e9", "#84cc16", "#eab308"];

/** A gradient that stands for a picture until one arrives, the same for the same text. */
export function placeholderArt(text: string, dark = false): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  const a = PALETTE[h % 10];
  const b = PALETTE[(h >>> 4) % 10];
  const angle = (h >>> 8) % 360;
  return dark ? `linear-gradient(${angle}deg, ${a}, ${b}, #0a0b0d)` : `linear-gradient(${angle}deg, ${a}, ${b})`;
}

export interface StickerLike {
  name: string;
  keywords?: string[];
  category?: string;
}

/** True when every word of the query occurs in the sticker's name, keywords and category. */
export function stickerMatches(sticker: StickerLike, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const haystack = [sticker.name, ...(sticker.keywords ?? []), sticker.category ?? ""].join(" ").toLowerCase();
  return words.every((w) => haystack.includes(w));
}
