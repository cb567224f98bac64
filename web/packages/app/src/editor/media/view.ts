// The media browser's rules without the DOM: its saved view, which assets and bins it lists in
// which order, the texts of a tile, and the window of tiles worth building in a long list.
import { create } from "zustand";
import { bin_with_descendants, project_bins, type Asset, type AssetLabel, type Bin, type Project } from "@fennlow/engine";

// --- Saved view ---------------------------------------------------------------------------------

export const SORTS = [
  { id: "added", label: "Date added" },
  { id: "name", label: "Name" },
  { id: "duration", label: "Length" },
  { id: "size", label: "Frame size" },
  { id: "kind", label: "Kind" },
  { id: "label", label: "Label" },
] as const;
export type SortId = (typeof SORTS)[number]["id"];

export interface MediaView {
  view: "grid" | "list";
  sort: SortId;
  descending: boolean;
}

export const MEDIA_VIEW_KEY = "fennlow.mediaView";
const DEFAULT_VIEW: MediaView = { view: "grid", sort: "added", descending: false };

interface Storage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The saved view: a stored view other than "list" is the grid, an unknown sort "added". */
export function readMediaView(storage: Storage | null = pageStorage()): MediaView {
  try {
    const raw = storage?.getItem(MEDIA_VIEW_KEY);
    if (!raw) return { ...DEFAULT_VIEW };
    const v = JSON.parse(raw) as Partial<Record<keyof MediaView, unknown>> | null;
    if (typeof v !== "object" || v === null) return { ...DEFAULT_VIEW };
    return {
      view: v.view === "list" ? "list" : "grid",
      sort: SORTS.some((s) => s.id === v.sort) ? (v.sort as SortId) : "added",
      descending: v.descending === true,
    };
  } catch {
    return { ...DEFAULT_VIEW };
  }
}

export const useMediaView = create<MediaView>(() => readMediaView());

/** Merges a change into the view and writes it whole; storage errors are ignored. */
export function setMediaView(change: Partial<MediaView>, storage: Storage | null = pageStorage()): void {
  useMediaView.setState(change);
  try {
    storage?.setItem(MEDIA_VIEW_KEY, JSON.stringify(useMediaView.getState()));
  } catch {
    // The view still applies for this session.
  }
}

// --- Filters and order --------------------------------------------------------------------------

export type FilterId = "all" | "video" | "image" | "audio" | "unused" | "missing";

const LABEL_ORDER: readonly (AssetLabel | "none")[] = ["ember", "gold", "green", "teal", "blue", "grey", "none"];

const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

/** Natural order: numbers within names compare as numbers ("clip 2" before "clip 10"). */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

const pixels = (a: Asset) => (a.width ?? 0) * (a.height ?? 0);

const COMPARE: Record<SortId, ((a: Asset, b: Asset) => number) | null> = {
  added: null,
  name: (a, b) => naturalCompare(a.name, b.name),
  duration: (a, b) => b.duration - a.duration,
  size: (a, b) => pixels(b) - pixels(a),
  kind: (a, b) => a.kind.localeCompare(b.kind),
  label: (a, b) => LABEL_ORDER.indexOf(a.label ?? "none") - LABEL_ORDER.indexOf(b.label ?? "none"),
};

export function sortAssets(assets: readonly Asset[], sort: SortId, descending: boolean): Asset[] {
  const compare = COMPARE[sort];
  // Array.prototype.sort is stable, so equal assets keep the project's order.
  const out = compare ? [...assets].sort(compare) : [...assets];
  return descending ? out.reverse() : out;
}

export interface FilterOptions {
  bin: string | null;
  allBins: boolean;
  query: string;
  filter: FilterId;
  label: "any" | AssetLabel | "none";
  sort: SortId;
  descending: boolean;
  showAudio: boolean;
}

/** Every asset id that a clip uses. */
export function usedAssets(project: Project): Set<string> {
  const used = new Set<string>();
  for (const t of project.tracks) for (const c of t.clips) if (c.assetId) used.add(c.assetId);
  return used;
}

/** The assets the browser lists for the options, in their order. */
export function filterAssets(project: Project, o: FilterOptions, missing: readonly string[]): Asset[] {
  const query = o.query.trim().toLowerCase();
  const used = o.filter === "unused" ? usedAssets(project) : null;
  const subtree = o.bin !== null ? bin_with_descendants(project, o.bin) : null;
  const gone = new Set(missing);
  const kept = project.assets.filter((a) => {
    if (a.kind === "audio" && !o.showAudio) return false;
    if (query !== "") {
      if (subtree && (a.binId === undefined || !subtree.has(a.binId))) return false;
      const text = [a.name, a.note ?? "", a.codec ?? ""].join("\n").toLowerCase();
      if (!text.includes(query)) return false;
    } else if (!o.allBins && (a.binId ?? null) !== o.bin) {
      return false;
    }
    if (used && used.has(a.id)) return false;
    if (o.filter === "missing" && !gone.has(a.id)) return false;
    if ((o.filter === "video" || o.filter === "image" || o.filter === "audio") && a.kind !== o.filter) return false;
    if (o.label !== "any" && (a.label ?? "none") !== o.label) return false;
    return true;
  });
  return sortAssets(kept, o.sort, o.descending);
}

/** The bins shown inside the open bin (the top when none), by name; none while searching. */
export function visibleBins(project: Project, bin: string | null, query: string): Bin[] {
  if (query.trim() !== "") return [];
  return project_bins(project)
    .filter((b) => (b.parentId ?? null) === bin)
    .sort((a, b) => naturalCompare(a.name, b.name));
}

/** Assets anywhere in the bin's subtree. */
export function binItemCount(project: Project, bin: string): number {
  const subtree = bin_with_descendants(project, bin);
  return project.assets.filter((a) => a.binId !== undefined && subtree.has(a.binId)).length;
}

// --- Texts ---------------------------------------------------------------------------------------

/** "Stereo", "1920×1080 · 29.97 fps" and the like; unknown parts are left out. */
export function formatText(asset: Asset): string {
  if (asset.kind === "audio") {
    const n = asset.audioChannels;
    if (n === 1) return "Mono";
    if (n === 2) return "Stereo";
    return typeof n === "number" && n > 0 ? `${n} channels` : "Sound";
  }
  const parts: string[] = [];
  if (asset.width && asset.height) parts.push(`${asset.width}×${asset.height}`);
  if (asset.fps && asset.fps.den > 0 && asset.fps.num > 0) {
    const rate = asset.fps.num / asset.fps.den;
    parts.push(`${Number.isInteger(rate) ? String(rate) : rate.toFixed(2)} fps`);
  }
  return parts.join(" · ");
}

/** Under a minute tenths ("4.0s"), else m:ss, or h:mm:ss from an hour. */
export function durationText(seconds: number): string {
  const tenths = Math.round(Math.max(0, seconds) * 10) / 10;
  if (tenths < 60) return `${tenths.toFixed(1)}s`;
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

/** A name without its extension. */
export function stem(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function itemsText(n: number): string {
  return n === 1 ? "1 item" : `${n} items`;
}

// --- Virtual window ----------------------------------------------------------------------------

export interface WindowInput {
  count: number;
  columns: number;
  rowHeight: number;
  lead: number;
  scrollTop: number;
  viewHeight: number;
}

export interface TileWindow {
  from: number;
  to: number;
  padTop: number;
  padBottom: number;
}

/** The first window, before anything was measured. */
export function firstWindow(count: number): TileWindow {
  return { from: 0, to: Math.min(count, 80), padTop: 0, padBottom: 0 };
}

/** The assets worth building for a scroll position: the rows in view and three either side. */
export function tileWindow(i: WindowInput): TileWindow {
  const columns = Math.max(1, i.columns);
  if (!(i.rowHeight > 0)) return firstWindow(i.count);
  const rows = Math.ceil((i.lead + i.count) / columns);
  const first = Math.max(0, Math.floor(i.scrollTop / i.rowHeight) - 3);
  const last = Math.min(rows - 1, Math.ceil((i.scrollTop + i.viewHeight) / i.rowHeight) + 3);
  const from = Math.max(0, first * columns - i.lead);
  const to = Math.min(i.count, (last + 1) * columns - i.lead);
  return {
    from,
    to: Math.max(from, to),
    padTop: (from === 0 ? 0 : first) * i.rowHeight,
    padBottom: Math.max(0, (rows - 1 - last) * i.rowHeight),
  };
}
