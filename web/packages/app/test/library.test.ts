import { describe, expect, it, vi } from "vitest";
import {
  add_assets,
  add_text,
  add_track,
  append_clip,
  connect_clip,
  new_project,
  transitions,
  video_effects,
  type Asset,
} from "@fennlow/engine";
import {
  audioEffectEntries,
  effectEntries,
  PROJECT_TEMPLATES,
  shapeEntries,
  stickerLoader,
  transitionEntries,
} from "../src/catalogue/entries";
import { middleFrame, sampleAsset, storable, ThumbStore, thumbsStoreName } from "../src/editor/library/thumbs";
import { cardSize, matchingFormat, RAIL_FORMATS } from "../src/editor/easy/formats";
import { positionChoice, RAIL_TOOLS, signedPercent, volumeText } from "../src/editor/easy/tools";

describe("catalogue entries of the built-in tables", () => {
  it("lists every effect that filters the picture, with its category's name and icon", () => {
    const entries = effectEntries();
    const helpers = video_effects.filter((e) => e.preview === "helper").map((e) => e.kind);
    expect(entries.length).toBe(video_effects.length - helpers.length);
    for (const kind of helpers) expect(entries.some((e) => e.id === kind)).toBe(false);
    const blur = entries.find((e) => e.category === "blur")!;
    expect(blur.categoryName).toBe("Blur and sharpen");
    expect(blur.icon).toBe("blur");
    for (const e of entries) for (const p of e.params) if (p.kind === "slider") expect(p.min).toBeLessThanOrEqual(p.max);
  });

  it("gives each transition its category's length and keeps only number and switch controls", () => {
    const entries = transitionEntries();
    expect(entries.length).toBe(transitions.length);
    const table: [string, number][] = [
      ["dissolve", 1],
      ["slide", 0.6],
      ["wipe", 0.7],
      ["zoom", 0.6],
      ["blur", 0.6],
      ["glitch", 0.5],
      ["shape", 0.8],
    ];
    for (const [category, seconds] of table) {
      const e = entries.find((t) => t.category === category);
      if (e) expect(e.defaultDuration, category).toBe(seconds);
    }
    for (const e of entries) {
      expect(e.engineKind).toBe(e.id);
      for (const p of e.params) expect(["slider", "toggle"]).toContain(p.kind);
    }
    expect(entries.some((e) => e.drawn && e.author)).toBe(true);
  });

  it("names sound effects with their icons", () => {
    const entries = audioEffectEntries();
    expect(entries.length).toBeGreaterThan(0);
    expect(entries.find((e) => e.category === "voice")?.icon).toBe("mic");
  });

  it("sizes shapes for their pictures: lines flat, wide kinds shorter", () => {
    const byKind = new Map(shapeEntries().map((s) => [s.kind, s]));
    expect(byKind.get("line")!.shape.height).toBe(0);
    expect(byKind.get("rect")!.shape.height).toBe(130);
    expect(byKind.get("ellipse")!.shape.height).toBe(200);
    for (const s of byKind.values()) {
      expect(s.shape.width).toBe(200);
      expect(decodeURIComponent(s.picture)).toContain('viewBox="-120 -120 240 240"');
    }
    expect(decodeURIComponent(byKind.get("line")!.picture)).toContain('fill="none"');
  });

  it("reads a sticker set once, and again after a failed read", async () => {
    const fetcher = vi
      .fn()
      .mockResolvedValueOnce({ ok: false, json: async () => ({}) })
      .mockResolvedValueOnce({
        ok: true,
        json: async () => ({ stickers: [{ id: "1f600", name: "Grin", keywords: ["happy"] }, { name: "no id" }] }),
      });
    const stickers = stickerLoader(fetcher);
    await expect(stickers("twemoji")).rejects.toThrow();
    const list = await stickers("twemoji");
    expect(list).toEqual([
      { id: "1f600", set: "twemoji", name: "Grin", category: "Other", keywords: ["happy"], src: "/stickers/twemoji/1f600.svg" },
    ]);
    await stickers("twemoji");
    expect(fetcher).toHaveBeenCalledTimes(2);
  });

  it("keeps the project templates in order with their shapes", () => {
    expect(PROJECT_TEMPLATES.map((t) => t.id)).toEqual([
      "tiktok-hook",
      "reels-beat",
      "shorts-howto",
      "youtube-intro",
      "insta-post",
      "podcast-clip",
      "linkedin",
      "travel",
    ]);
    expect(PROJECT_TEMPLATES[7]).toMatchObject({ width: 2560, height: 1080, workspace: "dadurid", firstTool: "music" });
  });
});

describe("kept pictures", () => {
  it("names the store after the version, lower case, at most 40 characters", () => {
    expect(thumbsStoreName("1.4.0")).toBe("thumbs-1-4-0");
    expect(thumbsStoreName("2.0.0-Beta+Build.7")).toBe("thumbs-2-0-0-beta-build-7");
    expect(thumbsStoreName("x".repeat(60)).length).toBe(40);
  });

  it("keeps transitions and pictures made without a project frame only", () => {
    expect(storable("tr|cross-dissolve|0.5")).toBe(true);
    expect(storable("fx|glow|")).toBe(true);
    expect(storable("look|abc|")).toBe(true);
    expect(storable("fx|glow|http://127.0.0.1/frame.jpg")).toBe(false);
  });

  it("reads kept pictures once and drops what is not a kept picture", async () => {
    const kvRead = vi.fn(async () =>
      JSON.stringify({
        "tr|fade|0.5": "data:image/jpeg;base64,AAA",
        "fx|glow|http://x/f.jpg": "data:image/jpeg;base64,BBB",
        "fx|blur|": "javascript:alert(1)",
      }),
    );
    const store = new ThumbStore({ kvRead, kvWrite: async () => null }, "thumbs-test", () => null);
    await Promise.all([store.load(), store.load()]);
    expect(kvRead).toHaveBeenCalledTimes(1);
    expect(kvRead).toHaveBeenCalledWith("thumbs-test");
    expect(store.get("tr|fade|0.5")).toBe("data:image/jpeg;base64,AAA");
    expect(store.get("fx|glow|http://x/f.jpg")).toBeUndefined();
    expect(store.get("fx|blur|")).toBeUndefined();
  });

  it("starts empty when the kept text is unreadable", async () => {
    const store = new ThumbStore({ kvRead: async () => "{not json", kvWrite: async () => null }, "thumbs-test", () => null);
    await store.load();
    expect(store.get("tr|fade|0.5")).toBeUndefined();
  });
});

describe("the picture effect and look previews are drawn on", () => {
  const asset = (id: string, kind: Asset["kind"]): Asset => ({
    id,
    kind,
    name: `${id}.x`,
    path: `/m/${id}`,
    hash: id.padEnd(64, "0"),
    size: 1,
    duration: 4,
    hasAudio: kind !== "image",
    width: 320,
    height: 180,
  });
  // Main track: sea then sand; a song under them; a photo connected above; a title.
  let p = add_assets(new_project({ name: "Sample" }), [
    asset("sea", "video"),
    asset("sand", "video"),
    asset("song", "audio"),
    asset("photo", "image"),
  ]);
  p = append_clip(p, "sea");
  p = append_clip(p, "sand");
  p = connect_clip(p, { assetId: "song", at: 0 });
  p = connect_clip(p, { assetId: "photo", at: 1 });
  p = add_text(p, { at: 0, duration: 2, id: "title", text: "Hi" });
  const clipOf = (assetId: string) => p.tracks.flatMap((t) => t.clips).find((c) => c.assetId === assetId)!.id;

  it.each([
    ["nothing selected: the first video clip", [], "sea"],
    ["the selected clip", ["sand"], "sand"],
    ["a selected photo", ["photo"], "photo"],
    ["a selected sound is passed over", ["song", "sand"], "sand"],
    ["only a sound and a title selected: the first video clip", ["song", "title"], "sea"],
  ] as const)("%s", (_what, selected, expected) => {
    const ids = selected.map((a) => (a === "title" ? "title" : clipOf(a)));
    expect(sampleAsset(p, ids)?.id).toBe(expected);
  });

  it("is nothing in a project without video, and the middle frame of a filmstrip", () => {
    expect(sampleAsset(add_track(new_project({ name: "Empty" }), "video"), [])).toBeUndefined();
    expect(middleFrame(["a", "b", "c", "d"])).toBe("c");
    expect(middleFrame(["a"])).toBe("a");
    for (const none of [undefined, "loading", "failed", []]) expect(middleFrame(none)).toBe("");
  });
});

describe("easy workspace", () => {
  it("lists ten tools in tray order", () => {
    expect(RAIL_TOOLS.map((t) => t.id)).toEqual([
      "media",
      "text",
      "stickers",
      "effects",
      "transitions",
      "music",
      "filters",
      "beat",
      "captions",
      "adjust",
    ]);
  });

  it("offers five formats in the preset list's order and marks only an exact size", () => {
    expect(RAIL_FORMATS.map((f) => f.id)).toEqual(["16:9", "9:16", "1:1", "4:5", "21:9"]);
    expect(matchingFormat({ width: 1080, height: 1920 })?.id).toBe("9:16");
    expect(matchingFormat({ width: 1000, height: 1000 })).toBeUndefined();
    expect(matchingFormat({ width: 1920, height: 1081 })).toBeUndefined();
  });

  it("draws a card with its longer side 26 pixels", () => {
    expect(cardSize({ width: 1080, height: 1920 })).toEqual({ w: 15, h: 26 });
    expect(cardSize({ width: 2560, height: 1080 })).toEqual({ w: 26, h: 11 });
  });

  it.each([
    [0.12, "top"],
    [0.33, "top"],
    [0.34, "middle"],
    [0.5, "middle"],
    [0.67, "bottom"],
    [0.86, "bottom"],
  ] as const)("shows caption position %s as %s", (position, choice) => {
    expect(positionChoice(position)).toBe(choice);
  });

  it.each([
    [0, "Off"],
    [0.0001, "Off"],
    [1, "0.0 dB"],
    [2, "6.0 dB"],
    [0.5, "-6.0 dB"],
  ])("writes volume %s as %s", (v, text) => {
    expect(volumeText(v)).toBe(text);
  });

  it("writes a colour setting as a signed percentage", () => {
    expect(signedPercent(0.25)).toBe("+25%");
    expect(signedPercent(-0.5)).toBe("-50%");
    expect(signedPercent(0)).toBe("0%");
  });
});
