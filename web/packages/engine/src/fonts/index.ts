// The font families that titles and captions can use, from four sources (shipped with the
// page, imported by the user, the public catalogue and the computer's own), and the pure
// rules of the page's font manager: merging, search, cleaning catalogue entries, choosing
// weights and subsets, and what a project needs loaded.
import type { Project } from "../project/types";

export type FontCategory = "sans-serif" | "serif" | "display" | "handwriting" | "monospace" | "other";
export type FontOrigin = "bundled" | "imported" | "fontsource" | "system";
export type FontStyleName = "normal" | "italic";

/**
 * A family as CSS and the canvas name it: always a quoted string, escaped, so that a family that
 * is not an identifier ("04b03", one holding a quotation mark) stays one family. Unquoted, such a
 * name makes the whole font text invalid, and the canvas then keeps its 10px default.
 */
export function cssFontFamily(family: string): string {
  const escaped = family.replace(/["\\]/g, "\\$&").replace(/[\u0000-\u001f\u007f]/g, (c) => "\\" + c.charCodeAt(0).toString(16) + " ");
  return '"' + escaped + '"';
}

/** A style's font (one family, or a list of families separated by commas) as CSS names it. */
export function cssFontFamilies(font: string): string {
  if (!font.includes(",")) return cssFontFamily(font);
  return font
    .split(",")
    .map((f) => f.trim().replace(/^(["'])(.*)\1$/, "$2"))
    .filter((f) => f !== "")
    .map(cssFontFamily)
    .join(", ");
}

/** The category order. */
export const FONT_CATEGORIES: readonly FontCategory[] = ["sans-serif", "serif", "display", "handwriting", "monospace", "other"];

export interface FontFile {
  /** A weight, or the [lowest, highest] range of a variable file. */
  weight: number | [number, number];
  url: string;
}

export interface FontInfo {
  id: string;
  family: string;
  category: FontCategory;
  origin: FontOrigin;
  weights: number[];
  styles: FontStyleName[];
  subsets: string[];
  defSubset: string;
  variable: boolean;
  license?: string;
  /** Built-in families only. */
  files?: FontFile[];
}

/** One entry of the native registry of imported fonts. */
export interface ImportedFont {
  id: string;
  family: string;
  file: string;
  format: "ttf" | "otf" | "woff" | "woff2";
  weight: number;
  italic: boolean;
  originalName: string;
}

/** One answer item of an import: a registered font or a refused file. */
export type ImportOutcome = { font: ImportedFont } | { name: string; error: { code: string; message: string } };

interface BuiltinRow {
  id: string;
  family: string;
  category: FontCategory;
  files: { name: string; weight: number | [number, number] }[];
}

const BUILTIN_ROWS: BuiltinRow[] = [
  { id: "inter", family: "Inter", category: "sans-serif", files: [{ name: "inter-latin-wght-normal.woff2", weight: [100, 900] }] },
  {
    id: "montserrat",
    family: "Montserrat",
    category: "sans-serif",
    files: [{ name: "montserrat-latin-wght-normal.woff2", weight: [100, 900] }],
  },
  {
    id: "poppins",
    family: "Poppins",
    category: "sans-serif",
    files: [
      { name: "poppins-latin-400-normal.woff2", weight: 400 },
      { name: "poppins-latin-700-normal.woff2", weight: 700 },
    ],
  },
  { id: "oswald", family: "Oswald", category: "sans-serif", files: [{ name: "oswald-latin-wght-normal.woff2", weight: [200, 700] }] },
  { id: "bebas-neue", family: "Bebas Neue", category: "display", files: [{ name: "bebas-neue-latin-400-normal.woff2", weight: 400 }] },
  { id: "anton", family: "Anton", category: "display", files: [{ name: "anton-latin-400-normal.woff2", weight: 400 }] },
  {
    id: "archivo-black",
    family: "Archivo Black",
    category: "display",
    files: [{ name: "archivo-black-latin-400-normal.woff2", weight: 400 }],
  },
  {
    id: "abril-fatface",
    family: "Abril Fatface",
    category: "display",
    files: [{ name: "abril-fatface-latin-400-normal.woff2", weight: 400 }],
  },
  { id: "lobster", family: "Lobster", category: "display", files: [{ name: "lobster-latin-400-normal.woff2", weight: 400 }] },
  {
    id: "playfair-display",
    family: "Playfair Display",
    category: "serif",
    files: [{ name: "playfair-display-latin-wght-normal.woff2", weight: [400, 900] }],
  },
  {
    id: "dm-serif-display",
    family: "DM Serif Display",
    category: "serif",
    files: [{ name: "dm-serif-display-latin-400-normal.woff2", weight: 400 }],
  },
  { id: "pacifico", family: "Pacifico", category: "handwriting", files: [{ name: "pacifico-latin-400-normal.woff2", weight: 400 }] },
  {
    id: "dancing-script",
    family: "Dancing Script",
    category: "handwriting",
    files: [{ name: "dancing-script-latin-wght-normal.woff2", weight: [400, 700] }],
  },
  { id: "caveat", family: "Caveat", category: "handwriting", files: [{ name: "caveat-latin-wght-normal.woff2", weight: [400, 700] }] },
];

/** The weights a file offers: itself, or a range's lowest, 400, 700 and highest inside it. */
function offeredWeights(weight: number | [number, number]): number[] {
  if (typeof weight === "number") return [weight];
  const [lo, hi] = weight;
  return [lo, 400, 700, hi].filter((w) => w >= lo && w <= hi);
}

/**
 * The built-in families, in their fixed order. `assetUrl` gives the page's address of a file by
 * its source name, or "" when the page has no such asset.
 */
export function builtinFonts(assetUrl: (name: string) => string = () => ""): FontInfo[] {
  return BUILTIN_ROWS.map((row) => {
    const weights = [...new Set(row.files.flatMap((f) => offeredWeights(f.weight)))].sort((a, b) => a - b);
    return {
      id: row.id,
      family: row.family,
      category: row.category,
      origin: "bundled",
      weights,
      styles: ["normal"],
      subsets: ["latin"],
      defSubset: "latin",
      variable: row.files.some((f) => typeof f.weight !== "number"),
      license: "OFL-1.1",
      files: row.files.map((f) => ({ weight: f.weight, url: assetUrl(f.name) })),
    };
  });
}

/** The built-in source names, for the page's asset table. */
export const BUILTIN_FONT_FILES: readonly string[] = BUILTIN_ROWS.flatMap((r) => r.files.map((f) => f.name));

const CATALOGUE_ID = /^[a-z0-9-]{1,80}$/;
const SUBSET_NAME = /^[a-z0-9-]{1,40}$/;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** One entry of the catalogue's font list, cleaned; undefined when it is not usable. */
export function sanitizeCatalogueEntry(entry: unknown): FontInfo | undefined {
  if (!isRecord(entry)) return undefined;
  const id = entry.id;
  const family = entry.family;
  if (typeof id !== "string" || !CATALOGUE_ID.test(id) || typeof family !== "string") return undefined;
  const weights = Array.isArray(entry.weights)
    ? entry.weights.filter((w): w is number => typeof w === "number" && w >= 1 && w <= 1000)
    : [];
  const styles: FontStyleName[] = (Array.isArray(entry.styles) ? entry.styles : ["normal"]).filter(
    (s): s is FontStyleName => s === "normal" || s === "italic",
  );
  const subsets = Array.isArray(entry.subsets)
    ? entry.subsets.filter((s): s is string => typeof s === "string" && SUBSET_NAME.test(s))
    : [];
  const category = FONT_CATEGORIES.includes(entry.category as FontCategory) ? (entry.category as FontCategory) : "other";
  const defSubset = typeof entry.defSubset === "string" && subsets.includes(entry.defSubset) ? entry.defSubset : (subsets[0] ?? "latin");
  if (weights.length === 0 || styles.length === 0) return undefined;
  const out: FontInfo = {
    id,
    family: Array.from(family).slice(0, 80).join(""),
    category,
    origin: "fontsource",
    weights,
    styles,
    subsets,
    defSubset,
    variable: entry.variable === true,
  };
  if (typeof entry.license === "string") out.license = entry.license;
  return out;
}

/** One entry per distinct imported family, gaining each registry entry's weight and style. */
export function importedFontInfo(registry: readonly ImportedFont[]): FontInfo[] {
  const byFamily = new Map<string, FontInfo>();
  for (const f of registry) {
    let info = byFamily.get(f.family);
    if (!info) {
      info = {
        id: f.id,
        family: f.family,
        category: "other",
        origin: "imported",
        weights: [],
        styles: [],
        subsets: ["latin"],
        defSubset: "latin",
        variable: false,
      };
      byFamily.set(f.family, info);
    }
    if (!info.weights.includes(f.weight)) info.weights.push(f.weight);
    const style: FontStyleName = f.italic ? "italic" : "normal";
    if (!info.styles.includes(style)) info.styles.push(style);
  }
  return [...byFamily.values()];
}

export function systemFontInfo(families: readonly string[]): FontInfo[] {
  return families.map((f) => ({
    id: "system:" + f,
    family: f,
    category: "other",
    origin: "system",
    weights: [400, 700],
    styles: ["normal", "italic"],
    subsets: ["latin"],
    defSubset: "latin",
    variable: false,
  }));
}

/** Every family once, the earlier list winning a name that differs only in letter case. */
export function mergeFonts(...lists: readonly (readonly FontInfo[])[]): FontInfo[] {
  const seen = new Set<string>();
  const out: FontInfo[] = [];
  for (const list of lists) {
    for (const f of list) {
      const key = f.family.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(f);
    }
  }
  return out;
}

/** The categories present, in the category order. */
export function fontCategories(list: readonly FontInfo[]): FontCategory[] {
  return FONT_CATEGORIES.filter((c) => list.some((f) => f.category === c));
}

/** Families containing every word of the query, best matches of the whole phrase first. */
export function searchFonts(list: readonly FontInfo[], query: string, category?: FontCategory, origin?: FontOrigin): FontInfo[] {
  const lower = query.toLowerCase();
  const words = lower.split(/\s+/).filter((w) => w !== "");
  const phrase = query.trim().toLowerCase();
  const kept = list.filter((f) => {
    if (category && f.category !== category) return false;
    if (origin && f.origin !== origin) return false;
    const family = f.family.toLowerCase();
    return words.every((w) => family.includes(w));
  });
  if (phrase === "") return kept;
  const rank = (f: FontInfo) => {
    const family = f.family.toLowerCase();
    if (family === phrase) return 0;
    if (family.startsWith(phrase)) return 1;
    if (family.split(/\s+/).some((w) => w.startsWith(phrase))) return 2;
    return 3;
  };
  return kept
    .map((f, i) => ({ f, i, r: rank(f) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.f);
}

/** The offered weight closest to the wanted one, the heavier on a tie; the wanted one when none. */
export function nearestWeight(weights: readonly number[], wanted: number): number {
  let best: number | undefined;
  for (const w of weights) {
    if (best === undefined) best = w;
    else {
      const d = Math.abs(w - wanted);
      const bd = Math.abs(best - wanted);
      if (d < bd || (d === bd && w > best)) best = w;
    }
  }
  return best ?? wanted;
}

const SUBSET_RANGES: [number, number, string][] = [
  [256, 591, "latin-ext"],
  [1024, 1279, "cyrillic"],
  [1280, 1327, "cyrillic-ext"],
  [880, 1023, "greek"],
  [7840, 7929, "vietnamese"],
];

/** The subsets a text needs that the family offers, its default subset first. */
export function subsetsForText(text: string, entry: Pick<FontInfo, "defSubset" | "subsets">): string[] {
  const wanted = [entry.defSubset];
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    for (const [lo, hi, name] of SUBSET_RANGES) {
      if (cp >= lo && cp <= hi && !wanted.includes(name)) wanted.push(name);
    }
  }
  return wanted.filter((s) => entry.subsets.includes(s));
}

/** The default origin of the catalogue's font files. */
export const CATALOGUE_PREFIX = "https://cdn.jsdelivr.net/fontsource/";

/** The address of one static catalogue file. */
export function catalogueFileUrl(
  entry: Pick<FontInfo, "id">,
  subset: string,
  weight: number,
  style: FontStyleName,
  prefix: string = CATALOGUE_PREFIX,
): string {
  return prefix + "fonts/" + entry.id + "@latest/" + subset + "-" + weight + "-" + style + ".woff2";
}

/** The key under which one load is remembered. */
export function fontLoadKey(family: string, weight: number, italic: boolean, text: string): string {
  const chars = [...new Set(Array.from(text))].sort().join("").slice(0, 64);
  return [family.toLowerCase(), String(weight), italic ? "italic" : "normal", chars].join("|");
}

export interface FontNeed {
  font: string;
  weight: number;
  italic: boolean;
  /** Every character its texts use, once each, in the order they first appear. */
  text: string;
}

/** Code units seen in the present pass of `distinctChars`: the pass number, per code unit. */
const seenIn = new Uint32Array(0x10000);
let pass = 0;

/**
 * The characters of a text, once each, in the order they first appear (a pair of surrogates
 * counts as one character). Titles of thousands of characters use a few dozen: the loads and
 * keys of their fonts look at those, not at every character again.
 */
export function distinctChars(text: string): string {
  if (++pass === 0xffffffff) {
    seenIn.fill(0);
    pass = 1;
  }
  let out = "";
  let astral: Set<number> | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        const cp = (c << 16) | d;
        astral ??= new Set();
        if (!astral.has(cp)) {
          astral.add(cp);
          out += text[i] + text[i + 1];
        }
        i++;
        continue;
      }
    }
    if (seenIn[c] !== pass) {
      seenIn[c] = pass;
      out += text[i];
    }
  }
  return out;
}

/** The characters of each title or caption, read once per record: edits keep the records they leave alone. */
const charsOf = new WeakMap<object, string>();
function charsOfRecord(record: object, text: string): string {
  let chars = charsOf.get(record);
  if (chars === undefined) {
    chars = distinctChars(text);
    charsOf.set(record, chars);
  }
  return chars;
}

/** Every font, weight and style that a project's titles and captions use, with their characters. */
export function fontsOfProject(project: Pick<Project, "tracks" | "captions">): FontNeed[] {
  const needs = new Map<string, FontNeed>();
  const add = (style: { font: string; weight: number; italic: boolean }, chars: string) => {
    const key = JSON.stringify([style.font, style.weight, style.italic]);
    const need = needs.get(key);
    if (need) need.text += chars;
    else needs.set(key, { font: style.font, weight: style.weight, italic: style.italic, text: chars });
  };
  for (const track of project.tracks ?? []) {
    for (const clip of track.clips ?? []) {
      if (clip.text) add(clip.text.style, charsOfRecord(clip.text, clip.text.text));
    }
  }
  for (const track of project.captions ?? []) add(track.style, track.captions.map((c) => charsOfRecord(c, c.text)).join(" "));
  for (const need of needs.values()) need.text = distinctChars(need.text);
  return [...needs.values()];
}

/** How long a fetched catalogue list stays fresh. */
export const CATALOGUE_MAX_AGE_MS = 604_800_000;
