import { describe, expect, it, vi } from "vitest";
import { builtinFonts, type FontInfo, type ImportOutcome } from "@fennlow/engine";
import { fontCatalogue, type FontSource } from "../src/catalogue/fonts";
import { shippedFontUrl } from "../src/fonts/fonts";

describe("the fonts the page ships", () => {
  it("gives every built-in file its own face, variable files included", () => {
    const files = builtinFonts(shippedFontUrl).flatMap((f) => (f.files ?? []).map((file) => ({ family: f.family, ...file })));
    for (const file of files) expect(file.url, file.family).toMatch(/^\.\/fonts\/[a-z-]+-latin-(wght|\d+)-normal\.woff2$/);
    const variable = files.filter((f) => Array.isArray(f.weight)).map((f) => f.family);
    expect(variable).toEqual(["Inter", "Montserrat", "Oswald", "Playfair Display", "Dancing Script", "Caveat"]);
    for (const f of files.filter((f) => Array.isArray(f.weight))) expect(f.url).toContain("-wght-");
  });

  it("has no address for a file it does not ship", () => {
    expect(shippedFontUrl("montserrat-latin-700-normal.woff2")).toBe("");
  });
});

const info = (family: string, origin: FontInfo["origin"], category: FontInfo["category"], weights: number[]): FontInfo => ({
  id: family.toLowerCase().replace(/ /g, "-"),
  family,
  category,
  origin,
  weights,
  styles: ["normal"],
  subsets: ["latin"],
  defSubset: "latin",
  variable: false,
});

function manager(outcomes: ImportOutcome[] = []): FontSource & { load: ReturnType<typeof vi.fn> } {
  return {
    init: vi.fn(async () => {}),
    all: () => [
      info("Inter", "bundled", "sans-serif", [100, 400, 700, 900]),
      info("Roboto Mono", "fontsource", "monospace", [400, 700]),
      info("Great Vibes", "fontsource", "handwriting", []),
      info("Mine", "imported", "other", [500]),
      info("DejaVu Serif", "system", "serif", [400, 700]),
    ],
    load: vi.fn(async (family: string) => family !== "Great Vibes"),
    importFonts: vi.fn(async () => outcomes),
    importFolder: vi.fn(async () => [...outcomes, ...outcomes]),
  };
}

describe("fonts in the catalogue", () => {
  it("lists every family with a short category and source; catalogue families are installed once loaded", async () => {
    const fm = manager();
    const cat = fontCatalogue(() => fm);
    const before = await cat.fonts();
    expect(before.map((f) => [f.family, f.category, f.source, f.weights, f.installed])).toEqual([
      ["Inter", "sans", "bundled", [100, 400, 700, 900], true],
      ["Roboto Mono", "mono", "library", [400, 700], false],
      ["Great Vibes", "script", "library", [400], false],
      ["Mine", "other", "local", [500], true],
      ["DejaVu Serif", "serif", "system", [400, 700], true],
    ]);
    expect(await cat.loadFont("roboto mono", 700)).toBe(true);
    expect(fm.load).toHaveBeenCalledWith("roboto mono", 700);
    expect(await cat.loadFont("Great Vibes")).toBe(false);
    const after = await cat.fonts();
    expect(after.filter((f) => f.source === "library").map((f) => [f.family, f.installed])).toEqual([
      ["Roboto Mono", true],
      ["Great Vibes", false],
    ]);
  });

  it("answers how many imported files carry a font", async () => {
    const font = {
      id: "a",
      family: "Mine",
      weight: 500,
      italic: false,
      file: "/f/a.ttf",
      name: "a.ttf",
    } as unknown as ImportOutcome extends { font: infer F } ? F : never;
    const fm = manager([{ font }, { name: "bad.ttf", error: { code: "invalid", message: "Not a font." } }]);
    const cat = fontCatalogue(() => fm);
    expect(await cat.importFonts(false)).toBe(1);
    expect(await cat.importFonts(true)).toBe(2);
    expect(fm.importFonts).toHaveBeenCalledOnce();
    expect(fm.importFolder).toHaveBeenCalledOnce();
  });
});
