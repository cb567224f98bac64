// The settings pages' pure rules: labels, sizes, folder hints, searches. No DOM, no stores.
import type { CacheSizes } from "../backend/backend";

/** "2 s", "0.8 s": whole numbers without decimals, others with one. */
export function secondsLabel(seconds: number): string {
  return `${Number.isInteger(seconds) ? String(seconds) : seconds.toFixed(1)} s`;
}

/** A cache size: 0.10 GB from 100,000,000 bytes up, else whole megabytes. */
export function sizeText(bytes: number): string {
  if (bytes >= 100_000_000) return `${(bytes / 1_000_000_000).toFixed(2)} GB`;
  return `${Math.round(bytes / 1_000_000)} MB`;
}

/** A segment's width in per cent of the cache bar, which is `limitGb` long. */
export function barPercent(bytes: number, limitGb: number): number {
  if (!(limitGb > 0) || !(bytes > 0)) return 0;
  return Math.min(100, (bytes / (limitGb * 1_000_000_000)) * 100);
}

/** The cache bar's segments: each cache category of the native side under its own name. */
export const CACHE_SEGMENTS: readonly { name: string; bytes: (s: CacheSizes) => number }[] = [
  { name: "Thumbnails", bytes: (s) => s.thumbnails },
  { name: "Waveforms", bytes: (s) => s.waveforms },
  { name: "Optimised copies", bytes: (s) => s.proxies },
  { name: "Stock previews", bytes: (s) => s.previews },
  { name: "Export scratch", bytes: (s) => s.exports },
];

/** "1 file", "3 files". */
export function files(n: number): string {
  return `${n} file${n === 1 ? "" : "s"}`;
}

/** "1 font", "3 fonts". */
export function fonts(n: number): string {
  return `${n} font${n === 1 ? "" : "s"}`;
}

/**
 * A folder as people read it: the home folder written "~" (so "~/Videos/Fennlow"), any other
 * folder as it is. Only a whole first part counts: "/home/annabel" is not under "/home/anna".
 */
export function folderHint(shown: string, home: string): string {
  const folder = shown.length > 1 ? shown.replace(/\/+$/, "") : shown;
  const base = home.replace(/\/+$/, "");
  if (base === "" || !folder.startsWith(base)) return folder;
  if (folder.length === base.length) return "~";
  return folder[base.length] === "/" ? "~" + folder.slice(base.length) : folder;
}

/**
 * The home folder, worked out from the folders the native side reports: the data folder is
 * "~/.local/share/<id>" and the cache folder "~/.cache/<id>" unless XDG_DATA_HOME and
 * XDG_CACHE_HOME moved them, in which case there is no telling ("").
 */
export function homeOf(dataDir: string, cacheDir: string): string {
  const data = /^(\/.*)\/\.local\/share\/[^/]+\/?$/.exec(dataDir);
  if (data) return data[1];
  const cache = /^(\/.*)\/\.cache\/[^/]+\/?$/.exec(cacheDir);
  return cache ? cache[1] : "";
}

/** The export folder's hint: "Videos" until an absolute folder is chosen. */
export function exportFolderHint(folder: string, home: string): string {
  return folder.startsWith("/") ? folderHint(folder, home) : "Videos";
}

/** What a shortcut search needs of an action. */
export interface SearchableAction {
  label: string;
}

/**
 * The actions a shortcut search keeps: the label contains the text, or the display text of one
 * of the action's current keys does (lower-cased and trimmed; an empty search keeps them all).
 */
export function searchActions<A extends SearchableAction>(
  actions: readonly A[],
  query: string,
  keyTexts: (action: A) => readonly string[],
): A[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...actions];
  return actions.filter((a) => a.label.toLowerCase().includes(q) || keyTexts(a).some((t) => t.toLowerCase().includes(q)));
}

/** Groups in order of their first action, each with its actions in order. */
export function groupsOf<A extends { group: string }>(actions: readonly A[]): { group: string; actions: A[] }[] {
  const groups = new Map<string, A[]>();
  for (const a of actions) {
    const list = groups.get(a.group);
    if (list) list.push(a);
    else groups.set(a.group, [a]);
  }
  return [...groups].map(([group, list]) => ({ group, actions: list }));
}

/** The groups cut to their first `limit` actions in all; a group cut short keeps its first ones. */
export function firstOfGroups<A>(groups: readonly { group: string; actions: A[] }[], limit: number): { group: string; actions: A[] }[] {
  const out: { group: string; actions: A[] }[] = [];
  let left = limit;
  for (const g of groups) {
    if (left <= 0) break;
    out.push(g.actions.length <= left ? g : { group: g.group, actions: g.actions.slice(0, left) });
    left -= g.actions.length;
  }
  return out;
}

/** Fonts as the Fonts page sees them. */
export interface FontRow {
  family: string;
  /** "bundled", "system", "local" (imported) or "library" (the public catalogue). */
  source: "bundled" | "system" | "local" | "library";
  installed: boolean;
}

export const FONT_ROW_LIMIT = 400;

/**
 * `next` with each row that reads as before kept as the same object, so rows already drawn are
 * not built again; `previous` itself when nothing changed.
 */
export function keptFontRows(previous: readonly FontRow[] | null, next: FontRow[]): FontRow[] {
  if (!previous) return next;
  const before = new Map(previous.map((r) => [r.family, r]));
  const rows = next.map((r) => {
    const old = before.get(r.family);
    return old && old.source === r.source && old.installed === r.installed ? old : r;
  });
  return rows.length === previous.length && rows.every((r, i) => r === previous[i]) ? (previous as FontRow[]) : rows;
}

/** "12 ready, 1,500 free to download", over the whole list. */
export function fontStatus(list: readonly FontRow[]): string {
  const ready = list.filter((f) => f.installed).length;
  return `${ready} ready, ${list.length - ready} free to download`;
}

/** The rows shown: not the catalogue's, matching the search inside the family name, at most 400. */
export function fontRows(list: readonly FontRow[], query: string): FontRow[] {
  const q = query.trim().toLowerCase();
  const rows: FontRow[] = [];
  for (const f of list) {
    if (f.source === "library") continue;
    if (q !== "" && !f.family.toLowerCase().includes(q)) continue;
    rows.push(f);
    if (rows.length === FONT_ROW_LIMIT) break;
  }
  return rows;
}

export const FONT_SOURCE_LABEL: Record<FontRow["source"], string> = {
  bundled: "Built in",
  system: "On this computer",
  local: "Yours",
  library: "Free to download",
};

/** The hidden-fonts list after the switch of `family` is turned on or off. */
export function withFontShown(hidden: readonly string[], family: string, shown: boolean): string[] {
  const rest = hidden.filter((f) => f !== family);
  return shown ? rest : [...rest, family];
}

/** The Memory page's hint. */
export function memoryHint(n: number): string {
  return `Strips and waveforms for ${files(n)} are in memory`;
}

/** The toast after "Free now". */
export function freedText(released: number): string {
  return released === 0 ? "Everything in memory is in use." : `Let go of ${files(released)} not used in the open project.`;
}

/** The distinct asset ids held in either of the media memory's two maps. */
export function heldAssets(state: { thumbs: object; peaks: object }): Set<string> {
  return new Set([...Object.keys(state.thumbs), ...Object.keys(state.peaks)]);
}

/** The asset ids the clips of a project use; none without a project. */
export function usedAssets(project: { tracks: readonly { clips: readonly { assetId?: string }[] }[] } | null): Set<string> {
  const used = new Set<string>();
  for (const track of project?.tracks ?? []) for (const clip of track.clips) if (clip.assetId) used.add(clip.assetId);
  return used;
}

/** Whether two flat records hold the same values under the same keys. */
export function sameFields<T extends object>(a: T | null, b: T): boolean {
  if (a === null) return false;
  const keys = Object.keys(b) as (keyof T)[];
  return Object.keys(a).length === keys.length && keys.every((k) => a[k] === b[k]);
}
