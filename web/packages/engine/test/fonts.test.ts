import { describe, expect, it } from "vitest";
import {
  builtinFonts,
  catalogueFileUrl,
  fontCategories,
  fontLoadKey,
  distinctChars,
  fontsOfProject,
  importedFontInfo,
  mergeFonts,
  nearestWeight,
  sanitizeCatalogueEntry,
  searchFonts,
  subsetsForText,
  systemFontInfo,
  type FontInfo,
  type ImportedFont,
} from "../src/index";

const catalogue = (id: string, family: string, extra: Record<string, unknown> = {}): FontInfo =>
  sanitizeCatalogueEntry({ id, family, weights: [400], subsets: ["latin"], ...extra })!;

const imported = (id: string, family: string, weight = 400, italic = false): ImportedFont => ({
  id,
  family,
  file: "/data/fonts/imported/" + id + ".ttf",
  format: "ttf",
  weight,
  italic,
  originalName: family + ".ttf",
});

describe("the built-in families", () => {
  it("derive their weights from their files and know their assets", () => {
    const list = builtinFonts((name) => (name.startsWith("poppins") ? "./fonts/" + name : ""));
    expect(list.map((f) => f.id)).toEqual([
      "inter",
      "montserrat",
      "poppins",
      "oswald",
      "bebas-neue",
      "anton",
      "archivo-black",
      "abril-fatface",
      "lobster",
      "playfair-display",
      "dm-serif-display",
      "pacifico",
      "dancing-script",
      "caveat",
    ]);
    const byId = Object.fromEntries(list.map((f) => [f.id, f]));
    expect(byId.inter.weights).toEqual([100, 400, 700, 900]);
    expect(byId.inter.variable).toBe(true);
    expect(byId.oswald.weights).toEqual([200, 400, 700]);
    expect(byId["playfair-display"].weights).toEqual([400, 700, 900]);
    expect(byId.poppins).toMatchObject({ weights: [400, 700], variable: false, origin: "bundled", license: "OFL-1.1" });
    expect(byId.poppins.files).toEqual([
      { weight: 400, url: "./fonts/poppins-latin-400-normal.woff2" },
      { weight: 700, url: "./fonts/poppins-latin-700-normal.woff2" },
    ]);
    expect(byId.anton.files).toEqual([{ weight: 400, url: "" }]);
  });
});

describe("catalogue entries", () => {
  it("are cleaned or refused", () => {
    const cases: [unknown, Partial<FontInfo> | undefined][] = [
      [
        {
          id: "roboto",
          family: "Roboto",
          weights: [100, 400, 0, 1001, "700"],
          styles: ["normal", "oblique", "italic"],
          subsets: ["latin", "Latin", "greek"],
          category: "sans-serif",
          defSubset: "greek",
          variable: true,
          license: "OFL-1.1",
        },
        {
          id: "roboto",
          weights: [100, 400],
          styles: ["normal", "italic"],
          subsets: ["latin", "greek"],
          category: "sans-serif",
          defSubset: "greek",
          variable: true,
          license: "OFL-1.1",
          origin: "fontsource",
        },
      ],
      [
        { id: "a", family: "A", weights: [400], category: "weird", defSubset: "cyrillic", variable: "yes" },
        { styles: ["normal"], subsets: [], category: "other", defSubset: "latin", variable: false },
      ],
      [{ id: "a", family: "A", weights: [400], subsets: ["latin-ext"] }, { defSubset: "latin-ext" }],
      [{ id: "a", family: "A".repeat(100), weights: [400] }, { family: "A".repeat(80) }],
      [{ id: "A", family: "A", weights: [400] }, undefined],
      [{ id: "a".repeat(81), family: "A", weights: [400] }, undefined],
      [{ id: "a", family: 5, weights: [400] }, undefined],
      [{ id: "a", family: "A" }, undefined],
      [{ id: "a", family: "A", weights: [400], styles: ["oblique"] }, undefined],
      [["a"], undefined],
      [{ id: "__proto__", family: "A", weights: [400] }, undefined],
    ];
    for (const [entry, want] of cases) {
      const got = sanitizeCatalogueEntry(entry);
      if (want === undefined) expect(got).toBeUndefined();
      else expect(got).toMatchObject(want);
    }
    expect(sanitizeCatalogueEntry({ id: "a", family: "A", weights: [400] })).not.toHaveProperty("license");
  });
});

describe("merging and searching", () => {
  const bundled = builtinFonts();
  const all = mergeFonts(
    bundled,
    importedFontInfo([imported("font-1", "ROBOTO"), imported("font-2", "ROBOTO", 700, true), imported("font-3", "Mine")]),
    [catalogue("poppins", "Poppins"), catalogue("roboto", "Roboto"), catalogue("open-sans", "Open Sans", { category: "sans-serif" })],
    systemFontInfo(["DejaVu Sans", "open sans"]),
  );

  it("lists each family once, the earlier source winning", () => {
    const poppins = all.filter((f) => f.family.toLowerCase() === "poppins");
    expect(poppins).toHaveLength(1);
    expect(poppins[0].origin).toBe("bundled");
    const roboto = all.filter((f) => f.family.toLowerCase() === "roboto");
    expect(roboto).toEqual([
      expect.objectContaining({ origin: "imported", id: "font-1", weights: [400, 700], styles: ["normal", "italic"] }),
    ]);
    expect(all.filter((f) => f.family.toLowerCase() === "open sans").map((f) => f.origin)).toEqual(["fontsource"]);
    expect(all.at(-1)).toMatchObject({ id: "system:DejaVu Sans", origin: "system", weights: [400, 700], styles: ["normal", "italic"] });
    expect(fontCategories(all)).toEqual(["sans-serif", "serif", "display", "handwriting", "other"]);
  });

  it("ranks the whole phrase and keeps list order on ties", () => {
    const list = [
      catalogue("a", "Sans Display"),
      catalogue("b", "Open Sans"),
      catalogue("c", "Sans"),
      catalogue("d", "Sansita"),
      catalogue("e", "Nsans X"),
    ];
    expect(searchFonts(list, "sans").map((f) => f.family)).toEqual(["Sans", "Sans Display", "Sansita", "Open Sans", "Nsans X"]);
    expect(searchFonts(list, "  ").map((f) => f.id)).toEqual(["a", "b", "c", "d", "e"]);
    expect(searchFonts(list, "display SANS").map((f) => f.id)).toEqual(["a"]);
    expect(searchFonts(all, "", "display").every((f) => f.category === "display")).toBe(true);
    expect(searchFonts(all, "", undefined, "system").map((f) => f.family)).toEqual(["DejaVu Sans"]);
  });
});

describe("choosing files", () => {
  it("takes the nearest weight, the heavier on a tie", () => {
    const cases: [number[], number, number][] = [
      [[400, 600], 500, 600],
      [[400, 700], 500, 400],
      [[100, 900], 500, 900],
      [[300], 900, 300],
      [[], 500, 500],
    ];
    for (const [weights, wanted, got] of cases) expect(nearestWeight(weights, wanted)).toBe(got);
  });

  it("asks for the subsets that the text needs and the family offers", () => {
    const entry = { defSubset: "latin", subsets: ["latin", "greek", "cyrillic", "latin-ext"] };
    expect(subsetsForText("Hello", entry)).toEqual(["latin"]);
    expect(subsetsForText("Καλημέρα and hello", entry)).toEqual(["latin", "greek"]);
    expect(subsetsForText("Łódź Привет Tiếng", entry)).toEqual(["latin", "latin-ext", "cyrillic"]);
    expect(subsetsForText("x", { defSubset: "latin", subsets: ["greek"] })).toEqual([]);
  });

  it("builds the catalogue address and the load key", () => {
    expect(catalogueFileUrl({ id: "roboto" }, "latin", 400, "italic")).toBe(
      "https://cdn.jsdelivr.net/fontsource/fonts/roboto@latest/latin-400-italic.woff2",
    );
    expect(catalogueFileUrl({ id: "a" }, "greek", 700, "normal", "http://127.0.0.1:9/fontsource/")).toBe(
      "http://127.0.0.1:9/fontsource/fonts/a@latest/greek-700-normal.woff2",
    );
    expect(fontLoadKey("Inter", 700, true, "banana")).toBe("inter|700|italic|abn");
    expect(
      fontLoadKey("Inter", 400, false, "x".repeat(10) + String.fromCodePoint(...Array.from({ length: 100 }, (_, i) => 0x4e00 + i))).split(
        "|",
      )[3],
    ).toHaveLength(64);
  });
});

describe("what a project needs", () => {
  it("collects titles and captions by font, weight and style", () => {
    const style = (font: string, weight = 400, italic = false) => ({
      font,
      weight,
      italic,
      size: 60,
      colour: "#fff",
      align: "centre",
      lineHeight: 1.2,
      letterSpacing: 0,
    });
    const project = {
      tracks: [
        { clips: [{ text: { text: "Hi", style: style("Inter") } }, {}, { text: { text: "There", style: style("Inter") } }] },
        { clips: [{ text: { text: "Bold", style: style("Inter", 700) } }] },
      ],
      captions: [{ style: style("Caveat", 400, true), captions: [{ text: "one" }, { text: "two" }] }],
    } as unknown as Parameters<typeof fontsOfProject>[0];
    // Each need holds the characters its texts use, once each.
    expect(fontsOfProject(project)).toEqual([
      { font: "Inter", weight: 400, italic: false, text: "HiTher" },
      { font: "Inter", weight: 700, italic: false, text: "Bold" },
      { font: "Caveat", weight: 400, italic: true, text: "one tw" },
    ]);
  });

  it("keeps a project of many long titles to the characters they use", () => {
    const style = { font: "Inter", weight: 400, italic: false };
    const long = (i: number) => `Title ${i % 10}: ${"the quick brown fox ".repeat(500)}\n`;
    const clips = Array.from({ length: 200 }, (_, i) => ({ text: { text: long(i), style } }));
    const project = { tracks: [{ clips }], captions: [] } as unknown as Parameters<typeof fontsOfProject>[0];
    const [need] = fontsOfProject(project);
    expect([...need.text].sort().join("")).toBe([...new Set("Title 0123456789:thequickbrownfox\n")].sort().join(""));
    // The load key and the subsets are made from the few characters, as from the whole text.
    const sample = Array.from({ length: 10 }, (_, i) => long(i)).join("");
    expect(fontLoadKey("Inter", 400, false, need.text)).toBe(fontLoadKey("Inter", 400, false, sample));
  });

  it("reads each character once, surrogate pairs whole", () => {
    const cases: [string, string][] = [
      ["", ""],
      ["banana", "ban"],
      ["a😀b😀a", "a😀b"],
      ["😀😃😀", "😀😃"],
      // A lone surrogate is a character of its own.
      ["x\ud800x\ud800", "x\ud800"],
      ["Łódź Łódź", "Łódź "],
    ];
    for (const [text, chars] of cases) expect(distinctChars(text)).toBe(chars);
  });
});
