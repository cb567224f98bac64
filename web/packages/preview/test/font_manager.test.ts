import { describe, expect, it } from "vitest";
import type { ImportedFont } from "@fennlow/engine";
import { FontManager, type FontBackend } from "../src/fonts/font_manager";

interface Faked {
  calls: { command: string; args?: Record<string, unknown> }[];
  faces: { family: string; weight: string; style: string; bytes: string }[];
  kv: Map<string, string>;
}

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;

/** A native side of our own: answers by command, records every call and every face added. */
function setup(answers: Record<string, (args?: Record<string, unknown>) => unknown>, opts: { broken?: string[] } = {}) {
  const f: Faked = { calls: [], faces: [], kv: new Map() };
  const be: FontBackend = {
    async call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      f.calls.push({ command, args });
      if (command === "kv_read") return (f.kv.get(args!.name as string) ?? null) as T;
      if (command === "kv_write") {
        f.kv.set(args!.name as string, args!.text as string);
        return null as T;
      }
      const answer = answers[command];
      if (!answer) throw { code: "io", message: "no " + command };
      return (await answer(args)) as T;
    },
    async readFile(path: string) {
      if (opts.broken?.includes(path)) throw new Error("unreadable");
      return new TextEncoder().encode("file:" + path).buffer as ArrayBuffer;
    },
  };
  const manager = new FontManager({
    be,
    now: () => NOW,
    assetUrl: (name) => "./fonts/" + name,
    fetchBundled: async (url) => new TextEncoder().encode("asset:" + url).buffer as ArrayBuffer,
    cataloguePrefix: "http://127.0.0.1:9/fontsource/",
    faces: {
      async add(family, bytes, d) {
        f.faces.push({ family, weight: d.weight, style: d.style, bytes: new TextDecoder().decode(bytes) });
      },
    },
  });
  return { f, manager };
}

const entry = (id: string, family: string, weight = 400, italic = false): ImportedFont => ({
  id,
  family,
  file: "/d/fonts/imported/" + id + ".ttf",
  format: "ttf",
  weight,
  italic,
  originalName: family + ".ttf",
});

const catalogueList = [
  {
    id: "roboto",
    family: "Roboto",
    weights: [400, 600],
    styles: ["normal", "italic"],
    subsets: ["latin", "greek", "cyrillic"],
    defSubset: "latin",
    category: "sans-serif",
  },
  { id: "poppins", family: "Poppins", weights: [100, 900], subsets: ["latin"] },
  { id: "my-brand", family: "My Brand", weights: [400], subsets: ["latin"] },
];

const standard = () =>
  setup({
    fonts_imported: () => [entry("font-1", "MY BRAND"), entry("font-2", "MY BRAND", 700, true)],
    fonts_system: () => ["DejaVu Sans"],
    http_get_json: () => ({ status: 200, body: catalogueList }),
    fontsource_fetch: (a) => "/d/fonts/fontsource/" + String(a!.url).split("/fonts/")[1],
  });

describe("the font manager", () => {
  it("merges the four sources, the earlier source winning", async () => {
    const { manager } = standard();
    await manager.init();
    const all = manager.all();
    expect(all.filter((f) => f.family.toLowerCase() === "poppins").map((f) => f.origin)).toEqual(["bundled"]);
    expect(all.filter((f) => f.family.toLowerCase() === "my brand").map((f) => f.origin)).toEqual(["imported"]);
    expect(manager.find("roboto")?.origin).toBe("fontsource");
    expect(manager.find("dejavu sans")?.id).toBe("system:DejaVu Sans");
    expect(manager.yours()).toEqual([expect.objectContaining({ family: "MY BRAND", weights: [400, 700], styles: ["normal", "italic"] })]);
    expect(manager.search("brand").map((f) => f.family)).toEqual(["MY BRAND"]);
  });

  it("loads built-in files from the page, a nearby weight from the catalogue and imported files once", async () => {
    const { f, manager } = standard();
    expect(await manager.load("poppins", 500)).toBe(true);
    expect(f.faces.map((x) => [x.family, x.weight, x.bytes])).toEqual([
      ["Poppins", "400", "asset:./fonts/poppins-latin-400-normal.woff2"],
      ["Poppins", "700", "asset:./fonts/poppins-latin-700-normal.woff2"],
    ]);
    expect(f.calls.some((c) => c.command === "fontsource_fetch")).toBe(false);
    expect(await manager.load("Inter", 300)).toBe(true);
    expect(f.faces.at(-1)).toMatchObject({ family: "Inter", weight: "100 900", style: "normal" });

    f.faces.length = 0;
    expect(await manager.load("Roboto", 500, true, "Hello Καλημέρα")).toBe(true);
    expect(f.calls.filter((c) => c.command === "fontsource_fetch").map((c) => c.args!.url)).toEqual([
      "http://127.0.0.1:9/fontsource/fonts/roboto@latest/latin-600-italic.woff2",
      "http://127.0.0.1:9/fontsource/fonts/roboto@latest/greek-600-italic.woff2",
    ]);
    expect(f.faces.map((x) => [x.family, x.weight, x.style])).toEqual([
      ["Roboto", "600", "italic"],
      ["Roboto", "600", "italic"],
    ]);

    f.faces.length = 0;
    expect(await manager.load("my brand", 400)).toBe(true);
    expect(await manager.load("My Brand", 700, true, "other text")).toBe(true);
    expect(f.faces.map((x) => [x.family, x.weight, x.style, x.bytes])).toEqual([
      ["MY BRAND", "400", "normal", "file:/d/fonts/imported/font-1.ttf"],
      ["MY BRAND", "700", "italic", "file:/d/fonts/imported/font-2.ttf"],
    ]);

    // A system family is drawn by name and never fetched; an unknown one cannot be drawn.
    expect(await manager.load("DejaVu Sans")).toBe(true);
    expect(await manager.load("Nowhere Sans")).toBe(false);
    expect(f.calls.filter((c) => c.command === "fontsource_fetch")).toHaveLength(2);
  });

  it("shares one pending load per key and retries a failed one", async () => {
    let fetches = 0;
    let fail = true;
    const { f, manager } = setup({
      fonts_imported: () => [],
      fonts_system: () => [],
      http_get_json: () => ({ status: 200, body: catalogueList }),
      fontsource_fetch: () => {
        fetches++;
        if (fail) throw { code: "network", message: "offline" };
        return "/x.woff2";
      },
    });
    const [a, b] = await Promise.all([manager.load("Roboto"), manager.load("roboto")]);
    expect([a, b, fetches]).toEqual([false, false, 1]);
    fail = false;
    expect(await manager.load("Roboto")).toBe(true);
    expect(fetches).toBe(2);
    expect(f.faces).toHaveLength(1);
  });

  it("reports an imported file that cannot be read, and does not read it again", async () => {
    const { f, manager } = setup(
      { fonts_imported: () => [entry("font-9", "Broken")], fonts_system: () => [], http_get_json: () => ({ status: 500, body: null }) },
      { broken: ["/d/fonts/imported/font-9.ttf"] },
    );
    const project = {
      tracks: [
        {
          clips: [
            { text: { text: "A", style: { font: "Broken", weight: 400, italic: false } } },
            { text: { text: "B", style: { font: "Ghost", weight: 400, italic: false } } },
          ],
        },
      ],
      captions: [{ style: { font: "Inter", weight: 400, italic: false }, captions: [{ text: "x" }] }],
    } as never;
    expect(await manager.ensureForProject(project)).toEqual(["Broken", "Ghost"]);
    expect(await manager.load("Broken", 400, false, "again")).toBe(false);
    expect(f.faces.map((x) => x.family)).toEqual(["Inter"]);
  });

  it("keeps the catalogue for seven days and falls back when fetching fails", async () => {
    const cached = (at: number) => JSON.stringify({ at, fonts: [{ id: "old", family: "Old Face", weights: [400] }, { id: "BAD" }] });
    let status = 200;
    const s = setup({ http_get_json: () => ({ status, body: catalogueList }) });

    s.f.kv.set("fonts-catalogue", cached(NOW - DAY));
    expect(await s.manager.loadCatalogue()).toEqual({
      fonts: [expect.objectContaining({ id: "old" })],
      fetchedAt: NOW - DAY,
      stale: false,
    });
    expect(s.f.calls.some((c) => c.command === "http_get_json")).toBe(false);

    s.f.kv.set("fonts-catalogue", cached(NOW - 8 * DAY));
    const fresh = await s.manager.loadCatalogue();
    expect(fresh.fonts.map((x) => x.id)).toEqual(["roboto", "poppins", "my-brand"]);
    expect(fresh).toMatchObject({ fetchedAt: NOW, stale: false });
    expect(JSON.parse(s.f.kv.get("fonts-catalogue")!).at).toBe(NOW);

    s.f.kv.set("fonts-catalogue", cached(NOW - 8 * DAY));
    status = 503;
    expect(await s.manager.loadCatalogue()).toEqual({
      fonts: [expect.objectContaining({ id: "old" })],
      fetchedAt: NOW - 8 * DAY,
      stale: true,
    });

    // No cache and no usable answer (entries without weights): the built-in families.
    const empty = setup({ http_get_json: () => ({ status: 200, body: [{ id: "a", family: "A" }] }) });
    const fallback = await empty.manager.loadCatalogue();
    expect(fallback).toMatchObject({ fetchedAt: null, stale: true });
    expect(fallback.fonts[0]).toMatchObject({ id: "inter", origin: "bundled" });
    expect(fallback.fonts[0]).not.toHaveProperty("files");
  });

  it("shares one read of the local fonts between a page's read and its own start, and reads again when asked", async () => {
    let system = ["DejaVu Sans"];
    const { f, manager } = setup({
      fonts_imported: () => [entry("font-1", "Mine")],
      fonts_system: () => system,
      http_get_json: () => ({ status: 200, body: catalogueList }),
    });
    const count = (command: string) => f.calls.filter((c) => c.command === command).length;
    await Promise.all([manager.loadLocal({ refresh: true }), manager.init()]);
    expect([count("fonts_imported"), count("fonts_system")]).toEqual([1, 1]);
    expect(manager.all().some((x) => x.family === "DejaVu Sans")).toBe(true);

    // A font installed since: the started manager has it once the local fonts are read again.
    system = ["DejaVu Sans", "Noto Serif"];
    await manager.init();
    expect(count("fonts_system")).toBe(1);
    await manager.loadLocal({ refresh: true });
    expect(count("fonts_system")).toBe(2);
    expect(manager.systemInfo().map((x) => x.family)).toEqual(["DejaVu Sans", "Noto Serif"]);
    expect(manager.yours().map((x) => x.family)).toEqual(["Mine"]);
  });

  it("adopts the registry after an import and after a removal", async () => {
    let registry = [entry("font-1", "Mine")];
    const { f, manager } = setup({
      fonts_import: () => [
        { font: entry("font-2", "Theirs") },
        { name: "x.ttf", error: { code: "invalid", message: "That isn't a font file." } },
      ],
      fonts_imported: () => (registry = [...registry, entry("font-2", "Theirs")]),
      fonts_remove: (a) => (registry = registry.filter((r) => r.id !== a!.id)),
    });
    const outcomes = await manager.importFonts();
    expect(outcomes).toHaveLength(2);
    expect(manager.yours().map((x) => x.family)).toEqual(["Mine", "Theirs"]);
    // Counts as initialised: no catalogue or system fetch follows.
    await manager.init();
    expect(f.calls.some((c) => c.command === "fonts_system" || c.command === "http_get_json")).toBe(false);
    await manager.remove("font-1");
    expect(manager.yours().map((x) => x.family)).toEqual(["Theirs"]);
  });
});
