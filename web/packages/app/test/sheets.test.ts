import { describe, expect, it } from "vitest";
import {
  add_assets,
  add_caption_track,
  add_shape,
  add_sticker,
  add_text,
  append_clip,
  new_project,
  update_clip,
  type Asset,
  type Project,
} from "@fennlow/engine";
import {
  REFRAME_TARGETS,
  applySequence,
  aspectText,
  defaultReframe,
  filterRows,
  formatOfSize,
  mediaRows,
  readSize,
  reframeProject,
  sameAspect,
  sizeProblem,
  templateTime,
  toOptimise,
} from "../src/editor/sheets/logic";
import { chooseShareTarget, clearShareStore, firstTarget, shareStore, shareTargets, targetSummary } from "../src/export/share";

const target = (id: string) => REFRAME_TARGETS.find((t) => t.id === id)!;

describe("sequence settings", () => {
  it.each([
    ["", "1080", "Type a width and a height."],
    ["1920", "abc", "Type a width and a height."],
    ["8", "1080", "The smallest size is 16 by 16."],
    ["1920", "9000", "The largest size is 8192 on either side."],
    ["1081", "1920", "Use even numbers, so every video format can encode it."],
    ["10", "9001", "The smallest size is 16 by 16."],
    ["16", "8192", null],
  ])("width %j and height %j: %j", (w, h, problem) => {
    expect(sizeProblem(readSize(w), readSize(h))).toBe(problem);
  });

  it.each([
    [1920, 1080, "16:9"],
    [1080, 1350, "4:5"],
    [2560, 1080, "64:27"],
    [2048, 858, "2.39"],
    [1080, 1080, "1:1"],
  ])("writes the shape of %d×%d as %s", (w, h, text) => {
    expect(aspectText(w, h)).toBe(text);
  });

  it("names the format of a size, else custom", () => {
    expect(formatOfSize(1080, 1920)).toBe("9:16");
    expect(formatOfSize(1000, 1000)).toBe("custom");
  });

  function withTitle(): Project {
    let p = new_project({ name: "P" });
    p = add_text(p, { at: 1.01, duration: 2, text: "Hi", id: "t" });
    return p;
  }

  it("changes size, rate, sound and background at once, moving clips to the new frames", () => {
    const p = withTitle();
    const next = applySequence(p, { width: 1000, height: 1000, rate: { num: 25, den: 1 }, sampleRate: 44100, background: "#12ab9f" });
    expect(next.settings).toMatchObject({
      width: 1000,
      height: 1000,
      fps: { num: 25, den: 1 },
      sampleRate: 44100,
      background: "#12AB9F",
      presetId: "custom",
    });
    const clip = next.tracks.flatMap((t) => t.clips).find((c) => c.id === "t")!;
    expect(clip.start * 25).toBeCloseTo(Math.round(clip.start * 25), 9);
    // The project given is left as it was.
    expect(p.settings.width).toBe(1920);
  });

  it("keeps the project's preset when the size stays, and takes the format's for a known size", () => {
    const p = withTitle();
    expect(
      applySequence(p, { width: 1920, height: 1080, rate: p.settings.fps, sampleRate: 44100, background: "#000000" }).settings.presetId,
    ).toBe("youtube-1080");
    expect(
      applySequence(p, { width: 1080, height: 1920, rate: p.settings.fps, sampleRate: 48000, background: "#000000" }).settings.presetId,
    ).toBe("9:16");
  });

  it("answers the same project when nothing changes, and refuses a bad size", () => {
    const p = withTitle();
    expect(applySequence(p, { width: 1920, height: 1080, rate: { num: 30, den: 1 }, sampleRate: 48000, background: "#000000" })).toBe(p);
    expect(() => applySequence(p, { width: 1081, height: 1080, rate: p.settings.fps, sampleRate: 48000, background: "#000000" })).toThrow(
      "Use even numbers",
    );
  });
});

const video: Asset = {
  id: "asset_v",
  kind: "video",
  name: "beach.mp4",
  path: "/m/beach.mp4",
  hash: "h1",
  size: 10,
  duration: 4,
  hasAudio: true,
  width: 1920,
  height: 1080,
  codec: "h264",
};
const photo: Asset = {
  id: "asset_p",
  kind: "image",
  name: "sun.png",
  path: "/m/sun.png",
  hash: "h2",
  size: 10,
  duration: 0,
  hasAudio: false,
  width: 800,
  height: 600,
  codec: "png",
};
const song: Asset = {
  id: "asset_s",
  kind: "audio",
  name: "song.wav",
  path: "/m/song.wav",
  hash: "h3",
  size: 10,
  duration: 65,
  hasAudio: true,
};

describe("auto reframe", () => {
  function wide(): Project {
    let p = new_project({ name: "Wide" });
    p = add_assets(p, [video]);
    p = append_clip(p, video.id);
    const first = p.tracks.flatMap((t) => t.clips)[0];
    p = update_clip(p, first.id, { transform: { ...first.transform, x: 300, y: -40, fit: "fit" } });
    p = add_text(p, { at: 0, duration: 2, text: "Title", id: "title", style: { size: 96 } });
    p = update_clip(p, "title", {
      transform: { ...p.tracks.flatMap((t) => t.clips).find((c) => c.id === "title")!.transform, x: 480, y: 270 },
    });
    p = add_shape(p, { at: 0, duration: 2, id: "box", shape: { kind: "rect", width: 400, height: 100 } });
    p = add_sticker(p, { at: 0, set: "twemoji", stickerId: "1f600", id: "smile", size: 200 });
    p = add_caption_track(p, { name: "Words", captions: [] });
    return p;
  }
  const clip = (p: Project, id: string) => p.tracks.flatMap((t) => t.clips).find((c) => c.id === id)!;

  it("turns a wide project vertical: media fills from the middle, graphics keep their place", () => {
    const p = wide();
    const captionSize = p.captions[0].style.size;
    const next = reframeProject(p, target("9:16"), "fill");
    expect(next.settings).toMatchObject({ width: 1080, height: 1920, presetId: "tiktok" });
    const media = next.tracks.flatMap((t) => t.clips).find((c) => c.assetId === video.id)!;
    expect(media.transform).toMatchObject({ fit: "fill", x: 0, y: 0 });
    // c = min(1080, 1920) / min(1920, 1080) = 1: sizes stay, places scale with each side.
    expect(clip(next, "title").text!.style.size).toBe(96);
    expect(clip(next, "title").transform).toMatchObject({ x: Math.round((480 * 1080) / 1920), y: Math.round((270 * 1920) / 1080) });
    expect(clip(next, "box").shape).toMatchObject({ width: 400, height: 100 });
    expect(clip(next, "smile").sticker!.size).toBe(200);
    expect(next.captions[0].style.size).toBe(captionSize);
  });

  it("scales graphics and captions by the shorter side, never below 8 for text", () => {
    let p = wide();
    p = update_clip(p, "title", { text: { ...clip(p, "title").text!, style: { ...clip(p, "title").text!.style, size: 9 } } });
    const small = { id: "1:1" as const, name: "Small", width: 540, height: 540, presetId: "ig-square" };
    const next = reframeProject(p, small, "fit");
    expect(next.tracks.flatMap((t) => t.clips).find((c) => c.assetId === video.id)!.transform.fit).toBe("fit");
    expect(clip(next, "title").text!.style.size).toBe(8);
    expect(clip(next, "box").shape).toMatchObject({ width: 200, height: 50 });
    expect(clip(next, "smile").sticker!.size).toBe(100);
    expect(next.captions[0].style.size).toBe(Math.max(8, p.captions[0].style.size / 2));
  });

  it("leaves a project already of the target's size alone", () => {
    const p = wide();
    expect(reframeProject(p, target("16:9"), "fill")).toBe(p);
  });

  it("offers every shape but the project's own, starting on the other one", () => {
    expect(REFRAME_TARGETS.filter((t) => sameAspect(t, 1920, 1080)).map((t) => t.id)).toEqual(["16:9"]);
    expect(REFRAME_TARGETS.filter((t) => sameAspect(t, 720, 1280)).map((t) => t.id)).toEqual(["9:16"]);
    expect(defaultReframe(720, 1280)).toBe("16:9");
    expect(defaultReframe(1920, 1080)).toBe("9:16");
    expect(defaultReframe(1080, 1080)).toBe("9:16");
  });
});

describe("media management", () => {
  function project(): Project {
    let p = new_project({ name: "Media" });
    p = add_assets(p, [
      video,
      photo,
      song,
      { ...video, id: "asset_c", hash: "h4", name: "copy.mp4", path: "/m/copy.mp4", proxyPath: "/c/h4.mp4" },
    ]);
    return append_clip(p, video.id);
  }

  it("describes each file and its state", () => {
    const rows = mediaRows(project(), ["asset_c"], {});
    expect(rows.map((r) => [r.asset.id, r.details, r.state])).toEqual([
      ["asset_v", "4.0s · 1920×1080 · H264 · In use", "optimise"],
      ["asset_p", "Photo · 800×600 · PNG · Not used", "original"],
      ["asset_s", "1:05 · Not used", "original"],
      ["asset_c", "4.0s · 1920×1080 · H264 · Not used", "missing"],
    ]);
  });

  it("shows a running copy's progress and a finished copy", () => {
    const p = project();
    const rows = mediaRows(p, [], { asset_v: 0.25 });
    expect(rows[0]).toMatchObject({ state: "optimising", fraction: 0.25 });
    expect(rows[3].state).toBe("optimised");
    expect(toOptimise(rows)).toEqual([]);
    expect(toOptimise(mediaRows(p, [], {})).map((a) => a.id)).toEqual(["asset_v"]);
  });

  it("offers a copy again where the asset names one made by an older count, which never plays", () => {
    const older = "/cache/proxies/" + "b".repeat(64) + ".mp4";
    const current = "/cache/proxies/" + "b".repeat(64) + "-v2.mp4";
    const states = [older, current].map((proxyPath) => {
      const p = add_assets(new_project({ name: "Media" }), [{ ...video, proxyPath }]);
      return mediaRows(p, [], {})[0].state;
    });
    expect(states).toEqual(["optimise", "optimised"]);
  });

  it.each([
    ["all", ["asset_v", "asset_p", "asset_s", "asset_c"]],
    ["video", ["asset_v", "asset_c"]],
    ["missing", ["asset_c"]],
    ["unused", ["asset_p", "asset_s", "asset_c"]],
  ] as const)("filters %s", (filter, ids) => {
    expect(filterRows(mediaRows(project(), ["asset_c"], {}), filter).map((r) => r.asset.id)).toEqual(ids);
  });

  it("finds nothing missing when every file is there", () => {
    expect(filterRows(mediaRows(project(), [], {}), "missing")).toEqual([]);
  });
});

describe("share targets", () => {
  it.each([
    [1080, 1920, "tiktok"],
    [1920, 1080, "youtube"],
    [1080, 1080, "youtube"],
  ])("a %d×%d project starts on %s", (w, h, id) => {
    expect(firstTarget(w, h).id).toBe(id);
  });

  it("exports every target with a preset that exists, and says its size and codec", () => {
    for (const t of shareTargets) expect(targetSummary(t), t.id).toMatch(/^\d+×\d+, [A-Z0-9]+$/);
    expect(targetSummary(shareTargets.find((t) => t.id === "whatsapp")!)).toBe("720×1280, H264");
  });

  it("carries the chosen target to the export sheet until it is cleared", () => {
    chooseShareTarget(shareTargets[2]);
    expect(shareStore.getState()).toMatchObject({ presetId: "youtube-1080", share: { id: "youtube" } });
    clearShareStore();
    expect(shareStore.getState()).toEqual({ presetId: null, share: null, publishFile: null, publishTo: [] });
  });
});

describe("template placement", () => {
  it.each([
    ["social", 0],
    ["intro", 0],
    ["text", 12.5],
    ["outro", 12.5],
  ] as const)("puts a %s template at %d with the playhead at 12.5", (category, at) => {
    expect(templateTime({ category }, 12.5)).toBe(at);
  });
});
