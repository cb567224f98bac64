import { describe, expect, it, vi } from "vitest";
import type { Asset } from "@fennlow/engine";
import {
  installCatalogue,
  currentCatalogue,
  loadCatalogueList,
  placeholderArt,
  reloadCatalogueList,
  stickerMatches,
  type StockItem,
} from "../src/catalogue/catalogue";
import { libraryCatalogue, ThumbBatcher } from "../src/catalogue/library";
import { importLut, lookEntries, readLuts, LUTS_KEY } from "../src/catalogue/luts";
import type { CatalogueBackend, ProbeRecord } from "../src/catalogue/ports";
import { chooseStockFile, stockExtension, stockSearch, type RawStockItem } from "../src/catalogue/stock";
import type { KeyValueStorage } from "../src/prefs/storage";

const probeOf = (path: string): ProbeRecord => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  kind: "video",
  hash: "h",
  size: 1,
  duration: 2,
  hasAudio: false,
});
const toAsset = (p: ProbeRecord) => ({ id: `asset_${p.path}`, kind: p.kind, name: p.name, path: p.path }) as unknown as Asset;

type StockAnswer = { status: number; body: unknown };

/** A native side in memory, answering the stock service from a route table. */
function fakeBackend(routes: (path: string, params: URLSearchParams) => StockAnswer, extra: Partial<CatalogueBackend> = {}) {
  const asked: string[] = [];
  const transferHandlers: Array<(p: { id: string; done: number; total: number }) => void> = [];
  const backend: CatalogueBackend = {
    siteUrl: async () => "https://site.example",
    httpGetJson: vi.fn(async (url: string) => {
      const u = new URL(url);
      expect(u.pathname.startsWith("/api/stock")).toBe(true);
      const path = u.pathname.slice("/api/stock".length);
      asked.push(path + u.search);
      return routes(path, u.searchParams);
    }),
    stockPreview: vi.fn(async (url: string) => `/cache/stock-previews/${encodeURIComponent(url)}`),
    stockDownload: vi.fn(async (transferId: string, file: Record<string, string>) => {
      for (const h of transferHandlers) h({ id: transferId, done: 50, total: 100 });
      return `/data/media/stock/${file.provider}/${file.itemId}-${file.quality}.${file.ext}`;
    }),
    onTransfer: async (h) => {
      transferHandlers.push(h);
      return () => transferHandlers.splice(transferHandlers.indexOf(h), 1);
    },
    probeMedia: vi.fn(async (paths: string[]) => paths.map((p) => ({ ok: probeOf(p) }))),
    fileSrc: (p: string) => `media://${p}`,
    librarySources: async () => [],
    libraryAddFolder: async () => null,
    libraryRemoveFolder: async () => null,
    libraryQuery: async () => ({ items: [], total: 0, complete: true }),
    libraryThumbnails: async () => [],
    libraryUse: async () => [],
    onLibraryUseProgress: async () => () => {},
    photosAccess: async () => "unsupported",
    photosRequest: async () => "unsupported",
    photosAlbums: async () => [],
    pickLut: async () => null,
    readLut: async () => "",
    pickAudio: async () => [],
    musicMetadata: async () => [],
    ...extra,
  };
  return { backend, asked, transferHandlers };
}

const providers = (list: Array<{ id: string; kinds?: string[]; available?: boolean }>): StockAnswer => ({
  status: 200,
  body: { providers: list.map((p) => ({ id: p.id, available: p.available ?? true, kinds: p.kinds ?? ["video", "photo", "audio"] })) },
});
const raw = (provider: string, id: string, extra: Partial<RawStockItem> = {}): RawStockItem => ({
  id,
  provider,
  kind: "video",
  title: `${provider} ${id}`,
  ...extra,
});

describe("stock search", () => {
  it("searches nature for an empty video query and interleaves providers round-robin", async () => {
    const { backend, asked } = fakeBackend((path) => {
      if (path === "") return providers([{ id: "pexels" }, { id: "pixabay" }, { id: "jamendo", kinds: ["audio"] }]);
      if (path.startsWith("/pexels/"))
        return {
          status: 200,
          body: { available: true, hasMore: false, items: [raw("pexels", "1"), raw("pexels", "2"), raw("pexels", "3")] },
        };
      return { status: 200, body: { available: true, hasMore: false, items: [raw("pixabay", "1")] } };
    });
    const pager = stockSearch(backend, toAsset).pager("video", "   ");
    await pager.more();
    expect(pager.items.map((i) => i.id)).toEqual(["pexels:1", "pixabay:1", "pexels:2", "pexels:3"]);
    expect(pager.done).toBe(true);
    const searches = asked.filter((a) => a.includes("/search"));
    expect(searches).toHaveLength(2); // jamendo offers no video
    const params = new URLSearchParams(searches[0].split("?")[1]);
    expect(Object.fromEntries(params)).toEqual({ q: "nature", kind: "video", page: "1", perPage: "24" });
    expect(pager.items[0]).toMatchObject({ provider: "Pexels", kind: "video", title: "pexels 1", licence: "free" });
  });

  it("stops asking a provider that answered 400 and asks one that answered 500 again", async () => {
    let round = 0;
    const { backend, asked } = fakeBackend((path, params) => {
      if (path === "") return providers([{ id: "openverse" }, { id: "freesound" }, { id: "jamendo" }]);
      if (path.startsWith("/openverse/")) return { status: 400, body: { error: "Bad words." } };
      if (path.startsWith("/freesound/")) return { status: 500, body: null };
      round = Number(params.get("page"));
      return {
        status: 200,
        body: {
          available: true,
          hasMore: round < 2,
          items: [raw("jamendo", `j${round}`, { kind: "audio", tags: ["calm piano", "sleep"] })],
        },
      };
    });
    const pager = stockSearch(backend, toAsset).pager("audio", "rain");
    await pager.more();
    await pager.more();
    const byProvider = (p: string) => asked.filter((a) => a.startsWith(`/${p}/`)).length;
    expect(byProvider("openverse")).toBe(1);
    expect(byProvider("freesound")).toBe(2);
    expect(pager.items.map((i) => i.id)).toEqual(["jamendo:j1", "jamendo:j2"]);
    expect(pager.items[0].mood).toBe("Calm piano, Sleep");
  });

  it("gives the first provider message when a page brings nothing, and the service's own texts", async () => {
    const { backend } = fakeBackend((path) => (path === "" ? providers([{ id: "pexels" }]) : { status: 429, body: {} }));
    const pager = stockSearch(backend, toAsset).pager("image", "");
    await pager.more();
    expect(pager.items).toEqual([]);
    expect(pager.error).toBe("Too many searches for a moment. Try again shortly.");

    const down = fakeBackend(() => ({ status: 503, body: null }));
    const failed = stockSearch(down.backend, toAsset).pager("image", "cats");
    await failed.more();
    expect(failed.error).toBe("That library didn’t answer. Try again shortly.");
    expect(failed.done).toBe(true);
  });

  it("reuses the provider list for ten minutes", async () => {
    let clock = 0;
    const { backend, asked } = fakeBackend((path) =>
      path === "" ? providers([{ id: "pexels" }]) : { status: 200, body: { available: true, hasMore: false, items: [] } },
    );
    const search = stockSearch(backend, toAsset, () => clock);
    await search.pager("video", "a").more();
    clock = 599_999;
    await search.pager("video", "b").more();
    clock = 600_000;
    await search.pager("video", "c").more();
    expect(asked.filter((a) => a === "")).toHaveLength(2);
  });

  it("downloads the chosen file with progress and a credit, and refuses items it cannot fetch", async () => {
    const item = raw("pexels", "77", {
      author: "Ann",
      sourceUrl: "https://pexels.example/77",
      attribution: "Video by Ann",
      attributionRequired: true,
      downloads: [
        { url: "https://cdn.example/77-640.mp4", quality: "small", width: 640 },
        { url: "https://cdn.example/77-3840.mp4", quality: "uhd", width: 3840 },
        { url: "https://cdn.example/77-1920", quality: "hd", width: 1920, format: "video/mp4" },
        { url: "http://cdn.example/77-1280.mp4", quality: "medium", width: 1280 },
      ],
    });
    const noFile = raw("pexels", "78", { downloads: [{ url: "http://cdn.example/78.mp4", quality: "hd", width: 1920 }] });
    const { backend } = fakeBackend((path) =>
      path === "" ? providers([{ id: "pexels" }]) : { status: 200, body: { available: true, hasMore: false, items: [item, noFile] } },
    );
    const search = stockSearch(backend, toAsset);
    const pager = search.pager("video", "sea");
    await pager.more();
    const progress: number[] = [];
    const asset = await search.download(pager.items[0], (f) => progress.push(f));
    expect(backend.stockDownload).toHaveBeenCalledWith("stock-pexels-77", {
      url: "https://cdn.example/77-1920",
      provider: "pexels",
      itemId: "77",
      quality: "hd",
      ext: "mp4",
    });
    expect(progress).toEqual([0.5, 1]);
    expect(asset.name).toBe("pexels 77");
    expect((asset as unknown as { credit: unknown }).credit).toEqual({
      provider: "pexels",
      providerName: "Pexels",
      itemId: "77",
      licence: "",
      attribution: "Video by Ann",
      attributionRequired: true,
      commercial: false,
      title: "pexels 77",
      author: "Ann",
      sourceUrl: "https://pexels.example/77",
    });
    await expect(search.download(pager.items[1])).rejects.toEqual({ code: "unavailable", message: "That item has no file to download." });
    const stranger: StockItem = { ...pager.items[0], id: "pexels:999" };
    await expect(search.download(stranger)).rejects.toEqual({ code: "unavailable", message: "Search again to use that item." });
  });

  it("fails a download that does not probe as media", async () => {
    const item = raw("pixabay", "5", { kind: "photo", downloads: [{ url: "https://cdn.example/5.jpg", quality: "large" }] });
    const { backend } = fakeBackend(
      (path) => (path === "" ? providers([{ id: "pixabay" }]) : { status: 200, body: { available: true, hasMore: false, items: [item] } }),
      { probeMedia: async (paths) => paths.map((path) => ({ path, error: { code: "not_media", message: "no" } })) },
    );
    const search = stockSearch(backend, toAsset);
    const pager = search.pager("image", "x");
    await pager.more();
    await expect(search.download(pager.items[0])).rejects.toEqual({
      code: "failed",
      message: "That download isn’t media Fennlow can use.",
    });
  });

  it("fetches each thumbnail once and sound previews through the preview cache", async () => {
    const song = raw("jamendo", "9", {
      kind: "audio",
      previewUrl: "https://cdn.example/9.jpg",
      downloads: [{ url: "https://cdn.example/9.mp3", quality: "original" }],
    });
    const { backend } = fakeBackend((path) =>
      path === "" ? providers([{ id: "jamendo" }]) : { status: 200, body: { available: true, hasMore: false, items: [song] } },
    );
    const search = stockSearch(backend, toAsset);
    const pager = search.pager("audio", "");
    await pager.more();
    const first = await pager.thumb(pager.items[0]);
    expect(await pager.thumb(pager.items[0])).toBe(first);
    expect(first).toBe(`media:///cache/stock-previews/${encodeURIComponent("https://cdn.example/9.jpg")}`);
    expect(await search.preview(pager.items[0])).toBe(`media:///cache/stock-previews/${encodeURIComponent("https://cdn.example/9.mp3")}`);
    expect(backend.stockPreview).toHaveBeenCalledTimes(2);
  });
});

describe("stock file choice", () => {
  const files = (widths: number[]) =>
    widths.map((w) => ({ url: `https://cdn.example/${w}.mp4`, quality: w >= 3840 ? "uhd" : w >= 1920 ? "hd" : "medium", width: w }));
  it.each([
    [[640, 1280, 1920, 3840], "hd", 1920],
    [[3840, 7680], "hd", 3840],
    [[640, 1280, 1920, 3840], "best", 3840],
  ])("of widths %j for %s takes %d", (widths, wish, chosen) => {
    expect(chooseStockFile(files(widths), wish)?.width).toBe(chosen);
  });

  it.each([
    [{ url: "https://c.example/a", quality: "hd", format: "image/jpeg" }, "image", "jpg"],
    [{ url: "https://c.example/a", quality: "hd", format: "audio/mpeg" }, "audio", "mp3"],
    [{ url: "https://c.example/a.JPEG", quality: "hd" }, "image", "jpg"],
    [{ url: "https://c.example/a.webm", quality: "hd", format: "weird" }, "video", "webm"],
    [{ url: "https://c.example/a", quality: "hd" }, "video", "mp4"],
    [{ url: "https://c.example/a.html", quality: "hd" }, "audio", "mp3"],
  ] as const)("extension of %j (%s) is %s", (file, kind, ext) => {
    expect(stockExtension(file, kind)).toBe(ext);
  });
});

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const CUBE = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

describe("LUT files", () => {
  it("keeps one entry per file, the latest first", async () => {
    const storage = memoryStorage();
    let picked = "/luts/Warm.CUBE";
    const backend = { pickLut: async () => picked, readLut: async () => CUBE };
    expect(await importLut(backend, storage)).toMatchObject({
      id: "file:/luts/Warm.CUBE",
      name: "Warm",
      category: "yours",
      imported: true,
    });
    picked = "/luts/cold.cube";
    await importLut(backend, storage);
    picked = "/luts/Warm.CUBE";
    await importLut(backend, storage);
    expect(readLuts(storage)).toEqual([
      { path: "/luts/Warm.CUBE", name: "Warm" },
      { path: "/luts/cold.cube", name: "cold" },
    ]);
    const looks = lookEntries(storage);
    expect(looks[0].id.startsWith("look:")).toBe(true);
    expect(looks.slice(-2).map((l) => l.id)).toEqual(["file:/luts/Warm.CUBE", "file:/luts/cold.cube"]);
  });

  it("refuses a file that does not parse and forgets nothing", async () => {
    const storage = memoryStorage({ [LUTS_KEY]: JSON.stringify([{ path: "/a.cube", name: "a" }]) });
    await expect(importLut({ pickLut: async () => "/bad.cube", readLut: async () => "nonsense" }, storage)).rejects.toThrow();
    expect(await importLut({ pickLut: async () => null, readLut: async () => CUBE }, storage)).toBeNull();
    expect(readLuts(storage)).toEqual([{ path: "/a.cube", name: "a" }]);
  });

  it("drops stored entries that are not path and name texts", () => {
    const storage = memoryStorage({
      [LUTS_KEY]: JSON.stringify([{ path: "/a.cube", name: "a" }, { path: 1, name: "b" }, "c", null, { path: "/d.cube" }]),
    });
    expect(readLuts(storage)).toEqual([{ path: "/a.cube", name: "a" }]);
    expect(readLuts(memoryStorage({ [LUTS_KEY]: "{not json" }))).toEqual([]);
  });
});

describe("library catalogue", () => {
  const folder = { id: "src_1", kind: "videos", name: "Videos", path: "/home/u/Videos", removable: false };

  it("uses the items it can resolve, named after their own items", async () => {
    const { backend } = fakeBackend(() => ({ status: 500, body: null }), {
      librarySources: async () => [folder],
      libraryUse: async (_source, ids) =>
        ids.map((id) =>
          id === "b"
            ? { id, error: { code: "path_not_allowed", message: "Fennlow can't open that file." } }
            : { id, path: `/home/u/Videos/${id}.mov` },
        ),
    });
    const library = libraryCatalogue(backend, toAsset);
    const item = (id: string, name: string) => ({
      id,
      source: "folder" as const,
      albumId: "src_1",
      name,
      kind: "video" as const,
      created: "",
      inCloud: false,
      favourite: false,
    });
    const progress: number[] = [];
    const assets = await library.useItems([item("a", "Beach.mov"), item("b", "Gone.mov"), item("c", "Hills.final.mov")], (f) =>
      progress.push(f),
    );
    expect(assets.map((a) => a.name)).toEqual(["Beach", "Hills.final"]);
    expect(progress.at(-1)).toBe(1);

    const failing = fakeBackend(() => ({ status: 500, body: null }), {
      librarySources: async () => [folder],
      libraryUse: async (_s, ids) => ids.map((id) => ({ id, error: { code: "not_found", message: "That file is missing." } })),
    });
    await expect(libraryCatalogue(failing.backend, toAsset).useItems([item("x", "x.mov")])).rejects.toEqual({
      code: "failed",
      message: "That file is missing.",
    });
  });

  it("finds a folder added after its list was first read, and says so when the folder is gone", async () => {
    let sources: unknown[] = [];
    const { backend } = fakeBackend(() => ({ status: 500, body: null }), {
      librarySources: async () => sources,
      libraryUse: async (_source, ids) => ids.map((id) => ({ id, path: `/home/u/Videos/${id}.mov` })),
    });
    const library = libraryCatalogue(backend, toAsset);
    expect(await library.albums("folder")).toEqual([]);
    sources = [folder];
    const take = {
      id: "t",
      source: "folder" as const,
      albumId: "src_1",
      name: "take.mov",
      kind: "video" as const,
      created: "",
      inCloud: false,
      favourite: false,
    };
    expect((await library.useItems([take])).map((a) => a.name)).toEqual(["take"]);
    await expect(library.useItems([{ ...take, albumId: "src_gone" }])).rejects.toEqual({
      code: "failed",
      message: "That folder is no longer in your library.",
    });
  });

  it("has no Photos here: its notice says so and it lists no albums", async () => {
    const { backend } = fakeBackend(() => ({ status: 500, body: null }));
    const library = libraryCatalogue(backend, toAsset);
    expect(await library.sourceNotice("photos")).toBe("Photos is only on a Mac. Your folders are under Files.");
    expect(await library.albums("photos")).toEqual([]);
    const pager = library.sourcePager("folder", "", "");
    await pager.more();
    expect(pager.error).toBe("Add a folder to see its files here.");
    expect(pager.done).toBe(true);
  });

  it("pages a folder without repeats, keeps sound as sound and asks thumbnails in batches", async () => {
    const queries: unknown[] = [];
    const pages = [
      {
        items: [
          { id: "1", name: "a.mp4", kind: "video", modified: 0 },
          { id: "2", name: "b.jpg", kind: "photo", thumbnail: "/t/2.jpg" },
        ],
        nextCursor: "2",
        total: 3,
        complete: true,
      },
      {
        items: [
          { id: "2", name: "b.jpg", kind: "photo" },
          { id: "3", name: "c.mp3", kind: "audio", cloudOnly: true },
        ],
        total: 3,
        complete: true,
      },
    ];
    const thumbAsks: string[][] = [];
    const { backend } = fakeBackend(() => ({ status: 500, body: null }), {
      librarySources: async () => [folder],
      libraryQuery: async (_s, q) => {
        queries.push(q);
        return pages[queries.length - 1];
      },
      libraryThumbnails: async (_s, ids) => {
        thumbAsks.push(ids);
        return ids.map((id) => `/t/${id}.jpg`);
      },
    });
    const pager = libraryCatalogue(backend, toAsset).sourcePager("folder", "src_1", " beach ");
    await pager.more();
    await pager.more();
    expect(pager.items.map((i) => [i.id, i.kind])).toEqual([
      ["1", "video"],
      ["2", "image"],
      ["3", "audio"],
    ]);
    expect(pager.done).toBe(true);
    expect(pager.items[0].created).toBe("1970-01-01T00:00:00.000Z");
    expect(queries[0]).toMatchObject({ search: " beach ", sort: "newest", limit: 120, cursor: null });
    expect(queries[1]).toMatchObject({ cursor: "2" });
    expect(await pager.thumb(pager.items[1])).toBe("media:///t/2.jpg"); // seeded by the query
    expect(await pager.thumb(pager.items[2])).toBeNull(); // only in the cloud
    expect(await pager.thumb(pager.items[0])).toBe("media:///t/1.jpg");
    expect(thumbAsks).toEqual([["1"]]);
  });

  it("asks again while the folder is still being read, until it is read", async () => {
    vi.useFakeTimers();
    const answers = [
      { items: [], total: 0, complete: false },
      { items: [], total: 0, complete: false },
      { items: [{ id: "1", name: "take.mp4", kind: "video" }], total: 1, complete: true },
    ];
    let asked = 0;
    const { backend } = fakeBackend(() => ({ status: 500, body: null }), {
      librarySources: async () => [folder],
      libraryQuery: async () => answers[Math.min(asked++, answers.length - 1)],
    });
    const pager = libraryCatalogue(backend, toAsset).sourcePager("folder", "src_1", "");
    await pager.more();
    expect(pager.done).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    vi.useRealTimers();
    expect(pager.items.map((i) => i.name)).toEqual(["take.mp4"]);
    expect(pager.done).toBe(true);
    expect(asked).toBe(3);
  });

  it("hands out each thumbnail as it comes, while a slow one of the same batch still runs", async () => {
    type Piece = { batch: string; index: number; thumbnail: string | null };
    let handler: ((p: Piece) => void) | null = null;
    let release = () => {};
    const batches: (string | undefined)[] = [];
    const { backend } = fakeBackend(() => ({ status: 500, body: null }), {
      librarySources: async () => [folder],
      libraryQuery: async () => ({
        items: ["slow", "quick", "none"].map((id) => ({ id, name: `${id}.mp4`, kind: "video" })),
        total: 3,
        complete: true,
      }),
      onLibraryThumbnail: async (h: (p: Piece) => void) => {
        handler = h;
        return () => {
          handler = null;
        };
      },
      libraryThumbnails: async (_s: string, ids: string[], _h: number, batch?: string) => {
        batches.push(batch);
        handler?.({ batch: "another", index: ids.indexOf("quick"), thumbnail: "/t/wrong.jpg" });
        ids.forEach((id, index) => {
          if (id !== "slow") handler?.({ batch: batch ?? "", index, thumbnail: id === "none" ? null : `/t/${id}.jpg` });
        });
        await new Promise<void>((r) => (release = r));
        return ids.map((id) => (id === "none" ? null : `/t/${id}.jpg`));
      },
    });
    const pager = libraryCatalogue(backend, toAsset).sourcePager("folder", "src_1", "");
    await pager.more();
    const [slow, quick, none] = pager.items.map((item) => pager.thumb(item));
    let slowCame = false;
    void slow.then(() => (slowCame = true));
    expect(await quick).toBe("media:///t/quick.jpg");
    expect(await none).toBeNull();
    expect(slowCame).toBe(false);
    release();
    expect(await slow).toBe("media:///t/slow.jpg");
    expect(batches).toHaveLength(1);
    expect(batches[0]).toMatch(/^thumbs_/);
    expect(handler).toBeNull(); // no longer listening once the batch is answered
  });

  it("asks the newest 24 thumbnails first", async () => {
    vi.useFakeTimers();
    const asks: string[][] = [];
    const batcher = new ThumbBatcher(async (ids) => {
      asks.push(ids);
      return ids.map(() => null);
    });
    const ids = Array.from({ length: 30 }, (_, i) => `i${i}`);
    const all = Promise.all(ids.map((id) => batcher.get(id)));
    await vi.runAllTimersAsync();
    expect(await all).toEqual(ids.map(() => null));
    vi.useRealTimers();
    expect(asks[0]).toEqual(ids.slice(6).reverse());
    expect(asks[1]).toEqual(ids.slice(0, 6).reverse());
  });
});

describe("catalogue object", () => {
  it("merges an implementation over the base members and drops cached lists", async () => {
    let loads = 0;
    const entry = loadCatalogueList("fonts:all", async () => [++loads]);
    await entry.promise;
    expect(loadCatalogueList("fonts:all", async () => [++loads])).toBe(entry);
    reloadCatalogueList("fonts:*");
    await loadCatalogueList("fonts:all", async () => [++loads]).promise;
    expect(loads).toBe(2);
    const failing = loadCatalogueList("broken", async () => {
      throw new Error("no");
    });
    expect(await failing.promise).toEqual([]);

    installCatalogue({ previewStock: async () => "x" });
    expect(await currentCatalogue().previewStock({} as StockItem)).toBe("x");
    expect(await currentCatalogue().looks()).toEqual([]);
    expect(loadCatalogueList("fonts:all", async () => [++loads])).not.toBe(entry);
  });

  it("draws the same placeholder for the same text", () => {
    expect(placeholderArt("Sea")).toBe(placeholderArt("Sea"));
    expect(placeholderArt("Sea")).toMatch(/^linear-gradient\(\d+deg, #[0-9a-f]{6}, #[0-9a-f]{6}\)$/);
    expect(placeholderArt("Sea", true).endsWith(", #0a0b0d)")).toBe(true);
    // h for "ab" = 97 × 31 + 98 = 3105: palette[5], palette[194 % 10 = 4], 12 degrees.
    expect(placeholderArt("ab")).toBe("linear-gradient(12deg, #f5a30a, #ffc233)");
  });

  it("matches stickers on every word", () => {
    const cat = { name: "Grinning cat", keywords: ["happy"], category: "Animals" };
    expect(stickerMatches(cat, "")).toBe(true);
    expect(stickerMatches(cat, "CAT happy")).toBe(true);
    expect(stickerMatches(cat, "cat dog")).toBe(false);
    expect(stickerMatches(cat, "animals")).toBe(true);
  });
});
