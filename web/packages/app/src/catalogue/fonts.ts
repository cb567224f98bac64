// Fonts as the drawers show them: the font manager's families with a short category and
// source, whether each can be drawn now, and the imports of the user's own files.
import type { FontInfo, ImportOutcome } from "@fennlow/engine";

export type FontEntryCategory = "sans" | "serif" | "display" | "script" | "mono" | "other";
export type FontEntrySource = "bundled" | "library" | "local" | "system";

export interface FontEntry {
  id: string;
  family: string;
  category: FontEntryCategory;
  source: FontEntrySource;
  weights: number[];
  installed: boolean;
}

/** What the catalogue needs of the page's font manager. */
export interface FontSource {
  init(): Promise<void>;
  all(): FontInfo[];
  load(family: string, weight?: number): Promise<boolean>;
  importFonts(): Promise<ImportOutcome[]>;
  importFolder(): Promise<ImportOutcome[]>;
}

const CATEGORY: Record<string, FontEntryCategory> = {
  "sans-serif": "sans",
  serif: "serif",
  display: "display",
  handwriting: "script",
  monospace: "mono",
};

const SOURCE: Record<string, FontEntrySource> = { bundled: "bundled", fontsource: "library", imported: "local", system: "system" };

/** One family of the font manager as the drawers show it. */
export function fontEntryOf(f: FontInfo, installed: boolean): FontEntry {
  return {
    id: f.id,
    family: f.family,
    category: CATEGORY[f.category] ?? "other",
    source: SOURCE[f.origin] ?? "system",
    weights: f.weights.length > 0 ? [...f.weights] : [400],
    installed,
  };
}

/** The font members of the catalogue over one font manager. */
export function fontCatalogue(manager: () => FontSource): {
  fonts(): Promise<FontEntry[]>;
  loadFont(family: string, weight?: number): Promise<boolean>;
  importFonts(folder: boolean): Promise<number>;
} {
  // Catalogue families loaded since the page started, in lower case.
  const loaded = new Set<string>();
  return {
    async fonts() {
      const fm = manager();
      await fm.init();
      return fm.all().map((f) => fontEntryOf(f, f.origin !== "fontsource" || loaded.has(f.family.toLowerCase())));
    },
    async loadFont(family, weight = 400) {
      const ok = await manager().load(family, weight);
      if (ok) loaded.add(family.toLowerCase());
      return ok;
    },
    async importFonts(folder) {
      const fm = manager();
      const outcomes = folder ? await fm.importFolder() : await fm.importFonts();
      return outcomes.filter((o) => "font" in o).length;
    },
  };
}
