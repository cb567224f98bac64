// The scene builder outside a page: colour clips, adjustment clips, transitions and tracks
// that contribute nothing, with a pool that has no media loaded.
import { add_track, make_clip, new_project, type Project } from "@fennlow/engine";
import { describe, expect, it, vi } from "vitest";
import type { FrameCache } from "../src/mp4/frame_cache";
import { SceneBuilder, backgroundOf, type PicturePool } from "../src/scene/builder";

const nothing: PicturePool = {
  element: () => ({ readyState: 0, currentTime: 0, duration: NaN, videoWidth: 0, videoHeight: 0 }) as unknown as HTMLVideoElement,
  peek: () => undefined,
  stale: () => undefined,
  image: () => undefined,
  frameKey: () => "0",
  isSeeking: () => false,
};

function builder(missing: string[] = []) {
  return new SceneBuilder({ pool: nothing, missingLut: (p) => missing.push(p), stickerLoaded: () => {}, luts: new Map() });
}

function twoColours(): Project {
  const p = new_project({ name: "s", width: 640, height: 360, fps: { num: 25, den: 1 } });
  p.settings.background = "#336699";
  p.tracks[0].clips.push(
    make_clip({ id: "red", name: "r", start: 0, duration: 2, colour: "#ff0000" }),
    make_clip({ id: "blue", name: "b", start: 2, duration: 2, colour: "#0000ff", transitionIn: { kind: "fade", duration: 1 } }),
  );
  return p;
}

/** The project with a 10 s 640x360 video asset "asset_v" of that codec. */
function withVideo(p: Project, codec: string): Project {
  p.assets.push({
    id: "asset_v",
    kind: "video",
    name: "v.mp4",
    path: "/m/v.mp4",
    hash: "h",
    size: 1,
    duration: 10,
    hasAudio: false,
    width: 640,
    height: 360,
    codec,
  });
  return p;
}

const solidOf = (item: unknown) => (item as { layer: { solid: number[] } }).layer.solid.slice(0, 3);

describe("scene builder", () => {
  it("reads the background colour, black when unreadable", () => {
    expect(backgroundOf("#336699")).toEqual([0x33 / 255, 0x66 / 255, 0x99 / 255]);
    expect(backgroundOf("blue")).toEqual([0, 0, 0]);
  });

  it.each([
    [0.5, "red"],
    [1.49, "red"],
    [1.5, "transition 0"],
    [2, "transition 0.5"],
    [2.49, "transition 0.99"],
    [2.5, "blue"],
    [3.99, "blue"],
    [4, "nothing"],
  ])("at %d s the main track shows %s", (t, what) => {
    const scene = builder().build(twoColours(), t, 640, 360, false, true);
    if (what === "nothing") return expect(scene.items).toEqual([]);
    expect(scene.items).toHaveLength(1);
    const item = scene.items[0];
    if (what.startsWith("transition")) {
      const tr = (item as { transition: { p: number; a: unknown; b: unknown; transition: string } }).transition;
      expect(tr.transition).toBe("fade");
      expect(tr.p).toBeCloseTo(Number(what.split(" ")[1]), 2);
      expect(solidOf({ layer: tr.a })).toEqual([1, 0, 0]);
      expect(solidOf({ layer: tr.b })).toEqual([0, 0, 1]);
    } else {
      expect(solidOf(item)).toEqual(what === "red" ? [1, 0, 0] : [0, 0, 1]);
    }
  });

  it("puts the first track on top, skips hidden and sound tracks, and lets an adjustment clip act on what is below", () => {
    let p = twoColours();
    p = add_track(p, "video");
    const upper = p.tracks.find((t) => t.kind === "video" && !t.main)!;
    upper.clips.push(make_clip({ id: "adj", name: "a", start: 0, duration: 4, adjustment: true }));
    upper.clips[0].colourAdjust = { ...upper.clips[0].colourAdjust, brightness: 0.5 };
    // The adjustment track comes first in the list: it is drawn last, over the colours.
    p.tracks = [upper, ...p.tracks.filter((t) => t !== upper)];
    const scene = builder().build(p, 0.5, 640, 360, false, true);
    expect(scene.items.map((i) => Object.keys(i)[0])).toEqual(["layer", "adjust"]);
    expect((scene.items[1] as { adjust: { grade: unknown } }).adjust.grade).not.toBeNull();
    upper.hidden = true;
    expect(
      builder()
        .build(p, 0.5, 640, 360, false, true)
        .items.map((i) => Object.keys(i)[0]),
    ).toEqual(["layer"]);
  });

  it("counts a video whose element is still loading as waiting and inexact when paused", () => {
    const p = withVideo(twoColours(), "h264");
    p.tracks[0].clips = [make_clip({ id: "v", name: "v", start: 0, duration: 4, assetId: "asset_v" })];
    const b = builder();
    const scene = b.build(p, 1, 640, 360, false, true);
    expect(scene.items).toEqual([]);
    expect([b.waiting, b.inexact]).toEqual([1, 1]);
  });

  it.each([
    ["drops below current data while it seeks", { readyState: 1, seeking: true }, true],
    ["keeps current data but has no picture while it seeks", { readyState: 4, seeking: true }, true],
  ])("keeps an element's last picture, stopped, while it %s, as inexact", (_what, later, still) => {
    const p = withVideo(twoColours(), "prores");
    p.tracks[0].clips = [make_clip({ id: "v", name: "v", start: 0, duration: 8, assetId: "asset_v" })];
    const el = {
      readyState: 4,
      currentTime: 1,
      duration: 10,
      videoWidth: 640,
      videoHeight: 360,
      paused: true,
    } as unknown as HTMLVideoElement & { readyState: number };
    let seeking = false;
    let key = "shown-at-1";
    const pool: PicturePool = { ...nothing, element: () => el, frameKey: () => key, isSeeking: () => seeking };
    const b = new SceneBuilder({ pool, missingLut: () => {}, stickerLoaded: () => {}, luts: new Map() });
    const first = b.build(p, 1, 640, 360, false, still).items[0] as { layer: { frameKey: string; source: unknown } };
    expect(first.layer.frameKey).toBe("shown-at-1");
    // The seek to 4 s: the element has no picture of its own to give.
    Object.assign(el, { readyState: later.readyState, currentTime: 1 });
    seeking = later.seeking;
    key = "seeking";
    const during = b.build(p, 4, 640, 360, false, still).items[0] as { layer: { frameKey: string; source: unknown; srcW: number } };
    expect(during.layer).toMatchObject({ frameKey: "shown-at-1", source: el, srcW: 640 });
    expect([b.waiting, b.inexact]).toEqual([0, 1]);
    // Once it has sought, its new picture is read.
    Object.assign(el, { readyState: 4, currentTime: 4 });
    seeking = false;
    key = "shown-at-4";
    expect((b.build(p, 4, 640, 360, false, still).items[0] as { layer: { frameKey: string } }).layer.frameKey).toBe("shown-at-4");
    expect([b.waiting, b.inexact]).toEqual([0, 0]);
  });

  // The first picture comes from an element or from a decoded frame (as an export's drawn
  // transition reads it); at the new time neither has one yet.
  it.each([
    { what: "a new element has no data yet", decoded: false, readyState: 0, seeking: false },
    { what: "a new element seeks with data but no picture of its own", decoded: false, readyState: 4, seeking: true },
    { what: "the frame at the new time is not decoded yet", decoded: true, readyState: 0, seeking: false },
  ])("keeps the clip's last picture, stopped, while $what, and waits for the new one", ({ decoded, readyState, seeking }) => {
    if (decoded) {
      vi.stubGlobal("VideoDecoder", class {});
      vi.stubGlobal("createImageBitmap", () => undefined);
    }
    try {
      const p = withVideo(twoColours(), decoded ? "h264" : "prores");
      p.tracks[0].clips = [make_clip({ id: "v", name: "v", start: 0, duration: 8, assetId: "asset_v" })];
      const shape = { duration: 10, videoWidth: 640, videoHeight: 360, paused: true };
      const first = { ...shape, readyState: decoded ? 0 : 4, currentTime: decoded ? 0 : 1 } as unknown as HTMLVideoElement;
      const second = { ...shape, readyState, currentTime: 0 } as unknown as HTMLVideoElement;
      let el = first;
      const pool: PicturePool = {
        ...nothing,
        element: () => el,
        frameKey: () => "first-at-1",
        isSeeking: (e) => e === second && seeking,
      };
      const b = new SceneBuilder({ pool, missingLut: () => {}, stickerLoaded: () => {}, luts: new Map() });
      const bitmap = { decodedAt: 1 };
      if (decoded)
        b.frames = {
          frame: (_url: string, t: number) => (t < 2 ? { bitmap, width: 640, height: 360, index: 25 } : undefined),
        } as unknown as FrameCache;
      b.build(p, 1, 640, 360, false, true);
      expect([b.waiting, b.inexact]).toEqual([0, 0]);
      // The clip's element was remade (or the picture came from elsewhere): nothing to show yet.
      if (!decoded) el = second;
      const during = b.build(p, 4, 640, 360, false, true).items[0] as { layer: { frameKey: string; source: unknown } };
      expect(during.layer).toMatchObject(
        decoded ? { frameKey: "wc:/m/v.mp4:25", source: bitmap } : { frameKey: "first-at-1", source: first },
      );
      expect([b.waiting, b.inexact]).toEqual([1, 1]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [25, 9.5, 10],
    [60, 9.99, 10],
    [60, 12, 10],
    // As an older probe gave a file whose timestamps start at 2 s: its container's last one.
    [60, 12, 12],
    // Sound going on past the last picture: that picture is held, whatever the element's length.
    [25, 9.5, 10, 9],
    [30, 9.99, 10, 8.5],
    [60, 12, 12, 9.75],
    // A still beside a song: its one picture.
    [25, 9.5, 10, 0.04],
    // A picture that lasts past the time asked for changes nothing.
    [25, 9.5, 10, 9.8],
  ])(
    "past the end of a %d fps file asks for its last frame (clip to %d s, asset of %d s, picture to %s s)",
    (fps, out, length, pictureEnd?: number) => {
      vi.stubGlobal("VideoDecoder", class {});
      vi.stubGlobal("createImageBitmap", () => undefined);
      try {
        const p = withVideo(twoColours(), "h264");
        p.assets[0].fps = { num: fps, den: 1 };
        // A clip reaching past the file's last picture, as a document of an older probe holds it.
        p.tracks[0].clips = [make_clip({ id: "v", name: "v", start: 0, duration: out - 8, in: 8, out, assetId: "asset_v" })];
        p.assets[0].duration = length;
        if (pictureEnd !== undefined) p.assets[0].pictureEnd = pictureEnd;
        const asked: number[] = [];
        const pool: PicturePool = {
          ...nothing,
          element: () => ({ ...nothing.element(undefined as never, undefined as never), duration: 10 }) as never,
        };
        const b = new SceneBuilder({ pool, missingLut: () => {}, stickerLoaded: () => {}, luts: new Map() });
        b.frames = {
          frame: (_url: string, t: number) => (asked.push(t), { bitmap: {}, width: 640, height: 360, index: 0 }),
        } as unknown as FrameCache;
        b.build(p, out - 8 - 0.001, 640, 360, false, true);
        const at = asked[asked.length - 1];
        const frame = 1 / fps;
        const wanted = Math.min(out, Math.min(10, pictureEnd ?? 10) - frame / 2);
        expect(Math.floor(at / frame + 1e-9)).toBe(Math.floor(wanted / frame + 1e-9));
      } finally {
        vi.unstubAllGlobals();
      }
    },
  );

  it("reads a playing element as it is while it seeks", () => {
    const p = withVideo(twoColours(), "prores");
    p.tracks[0].clips = [make_clip({ id: "v", name: "v", start: 0, duration: 8, assetId: "asset_v" })];
    const el = {
      readyState: 4,
      currentTime: 1,
      duration: 10,
      videoWidth: 640,
      videoHeight: 360,
      paused: false,
    } as unknown as HTMLVideoElement;
    let seeking = false;
    let key = "at-1";
    const pool: PicturePool = { ...nothing, element: () => el, frameKey: () => key, isSeeking: () => seeking };
    const b = new SceneBuilder({ pool, missingLut: () => {}, stickerLoaded: () => {}, luts: new Map() });
    b.build(p, 1, 640, 360, false, false);
    seeking = true;
    key = "resync";
    expect((b.build(p, 1.04, 640, 360, false, false).items[0] as { layer: { frameKey: string } }).layer.frameKey).toBe("resync");
  });

  it("counts a picture read from an element that has just sought as settling, and one that has settled as not", () => {
    const p = withVideo(twoColours(), "prores");
    p.tracks[0].clips = [make_clip({ id: "v", name: "v", start: 0, duration: 4, assetId: "asset_v" })];
    let settling = true;
    const ready = {
      readyState: 4,
      currentTime: 1,
      duration: 10,
      videoWidth: 640,
      videoHeight: 360,
      paused: true,
    } as unknown as HTMLVideoElement;
    const pool: PicturePool = { ...nothing, element: () => ready, settling: () => settling };
    const b = new SceneBuilder({ pool, missingLut: () => {}, stickerLoaded: () => {}, luts: new Map() });
    expect(b.build(p, 1, 640, 360, false, true).items).toHaveLength(1);
    expect([b.waiting, b.inexact, b.settling]).toEqual([0, 0, 1]);
    settling = false;
    b.build(p, 1, 640, 360, false, true);
    expect(b.settling).toBe(0);
  });

  it("asks for a file LUT that is not loaded and draws without grade tables meanwhile", () => {
    const p = twoColours();
    const asked: string[] = [];
    p.tracks[0].clips[0].grade = { lut: { kind: "file", path: "/luts/warm.cube", name: "warm", strength: 1 } } as never;
    const scene = builder(asked).build(p, 0.5, 640, 360, false, true);
    expect(asked).toEqual(["/luts/warm.cube"]);
    expect((scene.items[0] as { layer: { gradeTables?: unknown } }).layer.gradeTables).toBeUndefined();
  });
});
