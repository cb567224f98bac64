// The page's font manager: the one place that knows which families exist (shipped with the
// page, imported, the public catalogue, the computer's own) and that makes a family usable by
// the web view before titles are drawn or exported. Families are loaded on demand, as font
// faces added to the document, only at the weights, styles and subsets a text needs.
import {
  builtinFonts,
  CATALOGUE_MAX_AGE_MS,
  CATALOGUE_PREFIX,
  catalogueFileUrl,
  fontCategories,
  fontLoadKey,
  fontsOfProject,
  importedFontInfo,
  mergeFonts,
  nearestWeight,
  sanitizeCatalogueEntry,
  searchFonts,
  subsetsForText,
  systemFontInfo,
  type FontCategory,
  type FontInfo,
  type FontOrigin,
  type FontStyleName,
  type ImportedFont,
  type ImportOutcome,
  type Project,
} from "@fennlow/engine";

/** The native commands the manager uses, and the client's file reader. */
export interface FontBackend {
  call<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** The bytes of a local file, read through the media server. */
  readFile(path: string): Promise<ArrayBuffer>;
}

/** Adds a face to the document's font set once it has loaded. */
export interface FaceAdder {
  add(family: string, bytes: ArrayBuffer, descriptors: { weight: string; style: FontStyleName }): Promise<void>;
  /** Settles when the document's fonts are ready; absent without a document. */
  ready?(): Promise<unknown>;
}

export interface FontManagerOptions {
  be: FontBackend;
  faces?: FaceAdder;
  /** Reads a page asset into bytes. */
  fetchBundled?: (url: string) => Promise<ArrayBuffer>;
  /** The page's address of a built-in file by its source name; "" when there is none. */
  assetUrl?: (name: string) => string;
  /** The catalogue's files: origin + "/fontsource/"; it must match the native side's. */
  cataloguePrefix?: string;
  /** The catalogue's font list. */
  catalogueListUrl?: string;
  now?: () => number;
}

export interface CatalogueAnswer {
  fonts: FontInfo[];
  fetchedAt: number | null;
  stale: boolean;
}

export const CATALOGUE_LIST_URL = "https://api.fontsource.org/v1/fonts";
const CATALOGUE_KV = "fonts-catalogue";

/** The document's own font set, where there is one. */
export function documentFaces(): FaceAdder | undefined {
  if (typeof document === "undefined" || typeof FontFace === "undefined") return undefined;
  return {
    async add(family, bytes, descriptors) {
      const face = new FontFace(family, bytes, descriptors);
      await face.load();
      document.fonts.add(face);
    },
    ready: () => document.fonts.ready,
  };
}

async function fetchBytes(url: string): Promise<ArrayBuffer> {
  const r = await fetch(url);
  if (!r.ok) throw new Error("fetch " + r.status);
  return r.arrayBuffer();
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export class FontManager {
  private readonly be: FontBackend;
  private readonly faces: FaceAdder | undefined;
  private readonly fetchBundled: (url: string) => Promise<ArrayBuffer>;
  private readonly assetUrl: (name: string) => string;
  private readonly prefix: string;
  private readonly listUrl: string;
  private readonly now: () => number;
  private readonly loaded = new Map<string, Promise<boolean>>();
  private catalogue: FontInfo[] = [];
  private imported: ImportedFont[] = [];
  private system: string[] = [];
  private ready: Promise<void> | undefined;
  private local: Promise<void> | undefined;

  constructor(options: FontManagerOptions) {
    this.be = options.be;
    this.faces = options.faces ?? documentFaces();
    this.fetchBundled = options.fetchBundled ?? fetchBytes;
    this.assetUrl = options.assetUrl ?? (() => "");
    this.prefix = options.cataloguePrefix ?? CATALOGUE_PREFIX;
    this.listUrl = options.catalogueListUrl ?? CATALOGUE_LIST_URL;
    this.now = options.now ?? Date.now;
  }

  init(options: { refresh?: boolean } = {}): Promise<void> {
    if (this.ready && !options.refresh) return this.ready;
    this.ready = (async () => {
      const [catalogue] = await Promise.all([this.loadCatalogue(options.refresh === true), this.loadLocal(options)]);
      this.catalogue = catalogue.fonts;
    })();
    return this.ready;
  }

  /**
   * Reads the user's imported fonts and the computer's families, without the catalogue, which may
   * be slow to reach. A read already made or under way is shared unless `refresh` asks again:
   * with thousands of installed families each read is a long answer.
   */
  loadLocal(options: { refresh?: boolean } = {}): Promise<void> {
    if (this.local && !options.refresh) return this.local;
    this.local = Promise.all([
      this.be.call<ImportedFont[]>("fonts_imported").catch(() => []),
      this.be.call<string[]>("fonts_system").catch(() => []),
    ]).then(([imported, system]) => {
      this.imported = Array.isArray(imported) ? imported : [];
      this.system = Array.isArray(system) ? system.filter((s) => typeof s === "string") : [];
    });
    return this.local;
  }

  /** The catalogue's list: the cache while it is fresh, else fetched; the cache or the built-ins when that fails. */
  async loadCatalogue(refresh = false): Promise<CatalogueAnswer> {
    let cached: { at: number; fonts: FontInfo[] } | undefined;
    try {
      const text = await this.be.call<string | null>("kv_read", { name: CATALOGUE_KV });
      const parsed: unknown = typeof text === "string" ? JSON.parse(text) : undefined;
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        const { at, fonts } = parsed as { at?: unknown; fonts?: unknown };
        if (typeof at === "number" && Array.isArray(fonts)) {
          cached = { at, fonts: fonts.map(sanitizeCatalogueEntry).filter((f): f is FontInfo => f !== undefined) };
        }
      }
    } catch {
      cached = undefined;
    }
    const now = this.now();
    if (cached && cached.fonts.length > 0 && !refresh && now - cached.at < CATALOGUE_MAX_AGE_MS) {
      return { fonts: cached.fonts, fetchedAt: cached.at, stale: false };
    }
    try {
      const answer = await this.be.call<{ status: number; body: unknown }>("http_get_json", { url: this.listUrl });
      if (answer.status !== 200 || !Array.isArray(answer.body)) throw new Error("no list");
      const fonts = answer.body.map(sanitizeCatalogueEntry).filter((f): f is FontInfo => f !== undefined);
      if (fonts.length === 0) throw new Error("empty list");
      await this.be.call("kv_write", { name: CATALOGUE_KV, text: JSON.stringify({ at: now, fonts }) }).catch(() => undefined);
      return { fonts, fetchedAt: now, stale: false };
    } catch {
      if (cached && cached.fonts.length > 0) return { fonts: cached.fonts, fetchedAt: cached.at, stale: true };
      const fallback = builtinFonts().map(({ files: _files, ...f }) => f);
      return { fonts: fallback, fetchedAt: null, stale: true };
    }
  }

  bundled(): FontInfo[] {
    return builtinFonts(this.assetUrl);
  }

  all(): FontInfo[] {
    return mergeFonts(this.bundled(), this.importedInfo(), this.catalogue, this.systemInfo());
  }

  search(query: string, category?: FontCategory, origin?: FontOrigin): FontInfo[] {
    return searchFonts(this.all(), query, category, origin);
  }

  categories(): FontCategory[] {
    return fontCategories(this.all());
  }

  yours(): FontInfo[] {
    return this.importedInfo();
  }

  importedInfo(): FontInfo[] {
    return importedFontInfo(this.imported);
  }

  systemInfo(): FontInfo[] {
    return systemFontInfo(this.system);
  }

  /** The registry of imported fonts as last read. */
  importedFonts(): ImportedFont[] {
    return [...this.imported];
  }

  find(family: string): FontInfo | undefined {
    return this.all().find((f) => sameName(f.family, family));
  }

  /** Whether the family can be drawn at that weight and style for that text; never fails. */
  load(family: string, weight = 400, italic = false, text = ""): Promise<boolean> {
    const key = fontLoadKey(family, weight, italic, text);
    const known = this.loaded.get(key);
    if (known) return known;
    const pending = this.loadNow(family, weight, italic ? "italic" : "normal", text).catch(() => false);
    this.loaded.set(key, pending);
    void pending.then((ok) => {
      // A failed load may be retried by a later call.
      if (!ok && this.loaded.get(key) === pending) this.loaded.delete(key);
    });
    return pending;
  }

  /** One face per file and page: a file whose reading or adding failed stays failed. */
  private addOnce(key: string, make: () => Promise<void>): Promise<boolean> {
    const known = this.loaded.get(key);
    if (known) return known;
    const pending = make().then(
      () => true,
      () => false,
    );
    this.loaded.set(key, pending);
    return pending;
  }

  private async addFace(family: string, bytes: ArrayBuffer, weight: string, style: FontStyleName): Promise<void> {
    if (!this.faces) throw new Error("no document fonts");
    await this.faces.add(family, bytes, { weight, style });
  }

  private async loadNow(family: string, weight: number, style: FontStyleName, text: string): Promise<boolean> {
    const builtin = this.bundled().find((f) => sameName(f.family, family));
    if (builtin) {
      const results = await Promise.all(
        (builtin.files ?? []).map((file) =>
          this.addOnce("bundled|" + file.url, async () => {
            if (file.url === "") throw new Error("no asset");
            const w = typeof file.weight === "number" ? String(file.weight) : file.weight[0] + " " + file.weight[1];
            await this.addFace(builtin.family, await this.fetchBundled(file.url), w, "normal");
          }),
        ),
      );
      return results.length > 0 && results.every(Boolean);
    }
    await this.init();
    const imported = this.imported.filter((f) => sameName(f.family, family));
    if (imported.length > 0) {
      const results = await Promise.all(
        imported.map((entry) =>
          this.addOnce("imported|" + entry.id, async () => {
            const bytes = await this.be.readFile(entry.file);
            await this.addFace(entry.family, bytes, String(entry.weight), entry.italic ? "italic" : "normal");
          }),
        ),
      );
      return results.every(Boolean);
    }
    const entry = this.catalogue.find((f) => sameName(f.family, family));
    if (entry) {
      const w = nearestWeight(entry.weights, weight);
      const s: FontStyleName = entry.styles.includes(style) ? style : "normal";
      for (const subset of subsetsForText(text, entry)) {
        const path = await this.be.call<string>("fontsource_fetch", { url: catalogueFileUrl(entry, subset, w, s, this.prefix) });
        await this.addFace(entry.family, await this.be.readFile(path), String(w), s);
      }
      return true;
    }
    return this.system.some((f) => sameName(f, family));
  }

  private async adopt(command: "fonts_import" | "fonts_import_folder"): Promise<ImportOutcome[]> {
    const outcomes = await this.be.call<ImportOutcome[]>(command);
    this.imported = await this.be.call<ImportedFont[]>("fonts_imported");
    this.ready ??= Promise.resolve();
    return outcomes;
  }

  importFonts(): Promise<ImportOutcome[]> {
    return this.adopt("fonts_import");
  }

  importFolder(): Promise<ImportOutcome[]> {
    return this.adopt("fonts_import_folder");
  }

  async remove(id: string): Promise<void> {
    this.imported = await this.be.call<ImportedFont[]>("fonts_remove", { id });
  }

  /** Loads what the project's titles and captions use; answers the families that failed. */
  async ensureForProject(project: Pick<Project, "tracks" | "captions">): Promise<string[]> {
    const needs = fontsOfProject(project);
    const results = await Promise.all(needs.map((n) => this.load(n.font, n.weight, n.italic, n.text)));
    if (this.faces?.ready) await this.faces.ready();
    const failed: string[] = [];
    needs.forEach((n, i) => {
      if (!results[i] && !failed.includes(n.font)) failed.push(n.font);
    });
    return failed;
  }
}

let shared: FontManager | undefined;
let sharedOptions: FontManagerOptions | undefined;

/** Gives the page's manager its native client; called once by the page at start. */
export function configureFontManager(options: FontManagerOptions): void {
  sharedOptions = options;
  shared = undefined;
}

/** The page's one font manager, created on first use. */
export function fontManager(): FontManager {
  if (!shared) {
    if (!sharedOptions) throw new Error("The font manager has no native client yet.");
    shared = new FontManager(sharedOptions);
  }
  return shared;
}
