import { describe, expect, it } from "vitest";
import { make_clip, new_project, type Asset, type Clip } from "@fennlow/engine";
import {
  clipBarPlace,
  clipInView,
  fadeGain,
  filmstripTiles,
  keyframeRows,
  keyframeTarget,
  markerRoom,
  markerTitle,
  showsWaveform,
  sourceAt,
  stickerTiles,
  tileWidth,
  transitionTitle,
  visibleSpan,
  waveBars,
} from "../src/editor/timeline/drawing";

const clip = (fields: Partial<Clip>): Clip => make_clip({ start: 0, duration: 10, in: 0, out: 10, ...fields });
const video: Pick<Asset, "kind" | "duration" | "width" | "height"> = { kind: "video", duration: 20, width: 1920, height: 1080 };

describe("source time and the part in view", () => {
  it.each([
    ["plain", { in: 2, out: 12 }, 3, 5],
    ["double speed", { in: 2, out: 22, speed: 2 }, 3, 8],
    ["reversed", { in: 2, out: 12, reverse: true }, 3, 9],
    ["frozen", { in: 4, out: 14, freeze: true }, 7, 4],
  ] as const)("%s", (_, fields, local, expected) => {
    expect(sourceAt(clip(fields as Partial<Clip>), local)).toBeCloseTo(expected, 9);
  });

  it("answers only the pixels of a clip inside the window, relative to the clip", () => {
    expect(visibleSpan(100, 400, 0, 1000)).toEqual({ from: 0, to: 400 });
    expect(visibleSpan(100, 400, 300, 1000)).toEqual({ from: 200, to: 400 });
    expect(visibleSpan(100, 400, 0, 250)).toEqual({ from: 0, to: 150 });
    expect(visibleSpan(100, 400, 600, 900)).toBeNull();
  });
});

describe("filmstrip tiles", () => {
  it("are the strip's height at the asset's shape, at least 24, 16/9 when unknown", () => {
    expect(tileWidth(54, { width: 1920, height: 1080 })).toBeCloseTo(96, 9);
    expect(tileWidth(36, { width: 1080, height: 1920 })).toBe(24);
    expect(tileWidth(36, undefined)).toBe(64);
  });

  it("pick the frame at each tile's middle and cover only the part in view", () => {
    // 10 s at 20 px/s: 200 px; tiles of 96 px; the asset is 20 s with 10 frames.
    const c = clip({ in: 5, out: 15 });
    const all = filmstripTiles(c, video, 20, 54, { from: 0, to: 200 }, 10);
    expect(all.map((t) => [Math.round(t.left), Math.round(t.width)])).toEqual([
      [0, 96],
      [96, 96],
      [192, 8],
    ]);
    // Middles at 2.4 s, 7.2 s, 9.8 s of the clip: sources 7.4, 12.2, 14.8 of 20 s.
    expect(all.map((t) => t.frame)).toEqual([3, 6, 7]);
    const part = filmstripTiles(c, video, 20, 54, { from: 150, to: 200 }, 10);
    expect(part.map((t) => Math.round(t.left))).toEqual([96, 192]);
  });

  it("show frame 0 for a picture and never run past the last frame", () => {
    const picture = filmstripTiles(clip({}), { kind: "image", duration: 0, width: 100, height: 100 }, 10, 40, { from: 0, to: 100 }, 1);
    expect(picture.every((t) => t.frame === 0)).toBe(true);
    const end = filmstripTiles(clip({ in: 10, out: 20 }), video, 10, 40, { from: 0, to: 100 }, 60);
    expect(Math.max(...end.map((t) => t.frame))).toBeLessThanOrEqual(59);
  });

  it("stays bounded for a very long clip at the closest zoom", () => {
    const long = filmstripTiles(clip({ duration: 3600, out: 3600 }), { ...video, duration: 3600 }, 800, 40, { from: 0, to: 2000 }, 60);
    expect(long.length).toBeLessThanOrEqual(Math.ceil(2000 / tileWidth(40, video)));
  });
});

describe("sticker pictures", () => {
  it("repeat as square tiles as tall as the body over the part in view, the last cut at the clip's end", () => {
    // 3 s at 40 px/s is 120 px; 50 px tiles from pixel 60 on: tiles at 50 and 100 (20 wide).
    expect(stickerTiles({ duration: 3 }, 40, 50, { from: 60, to: 400 }).map((t) => [t.left, t.width])).toEqual([
      [50, 50],
      [100, 20],
    ]);
    // A low body still gets tiles 24 wide.
    expect(stickerTiles({ duration: 1 }, 100, 12, { from: 0, to: 100 }).map((t) => t.width)).toEqual([24, 24, 24, 24, 4]);
  });
});

describe("waveform bars", () => {
  it("are every 2 pixels, √peak × half × 0.95 × volume (at most 1.6), at least 0.5", () => {
    const peaks = new Array(1000).fill(0.25);
    const bars = waveBars(clip({ volume: 1 }), peaks, 50, 10, { from: 0, to: 10 });
    expect(bars.map((b) => b.x)).toEqual([0, 2, 4, 6, 8]);
    expect(bars[1].h).toBeCloseTo(0.5 * 10 * 0.95, 9);
    expect(waveBars(clip({ volume: 3 }), peaks, 50, 10, { from: 0, to: 4 })[1].h).toBeCloseTo(0.5 * 10 * 0.95 * 1.6, 9);
    expect(waveBars(clip({ volume: 0 }), peaks, 50, 10, { from: 0, to: 4 })[1].h).toBe(0.5);
  });

  it("read the peak at the source time and shrink under the fades", () => {
    // Peaks rise with time: peak i = i / 1000. At 50 px/s pixel 100 is 2 s; in 1 s → source 3 s → peak 150.
    const peaks = Array.from({ length: 1000 }, (_, i) => i / 1000);
    const [bar] = waveBars(clip({ in: 1, out: 11 }), peaks, 50, 10, { from: 100, to: 101 });
    expect(bar.h).toBeCloseTo(Math.sqrt(0.15) * 10 * 0.95, 9);
    expect(fadeGain(clip({ fadeIn: 2, fadeOut: 4 }), 1)).toBeCloseTo(0.5, 9);
    expect(fadeGain(clip({ fadeIn: 2, fadeOut: 4 }), 9)).toBeCloseTo(0.25, 9);
    expect(fadeGain(clip({ fadeIn: 2, fadeOut: 4 }), 5)).toBe(1);
  });

  it("keep bars on even clip pixels when the span starts on an odd one", () => {
    const bars = waveBars(clip({}), [1], 50, 10, { from: 3, to: 9 });
    expect(bars.map((b) => b.x + 3)).toEqual([4, 6, 8]);
  });

  it("show on sound tracks, and on the full workspace's main track while the sound is attached", () => {
    const p = new_project({ name: "w" });
    const main = p.tracks.find((t) => t.main)!;
    const sound = p.tracks.find((t) => t.kind === "audio")!;
    const a = { id: "a", kind: "video", hasAudio: true, hash: "h" } as Asset;
    const c = clip({});
    expect(showsWaveform(sound, c, a, false, "darazav")).toBe(true);
    expect(showsWaveform(main, c, a, false, "dadurid")).toBe(true);
    expect(showsWaveform(main, c, a, false, "darazav")).toBe(false);
    expect(showsWaveform(main, clip({ audioDetached: true }), a, false, "dadurid")).toBe(false);
    expect(showsWaveform(sound, c, a, true, "dadurid")).toBe(false);
    expect(showsWaveform(sound, c, { ...a, hasAudio: false }, false, "dadurid")).toBe(false);
    expect(showsWaveform(sound, c, { ...a, hash: "" }, false, "dadurid")).toBe(false);
  });
});

describe("keyframe rows", () => {
  it("list keyframed properties in the panel's order with their names, other names as they are", () => {
    const c = clip({
      keyframes: {
        opacity: [{ t: 1, v: 0, ease: "linear" }],
        x: [
          { t: 0, v: 0, ease: "linear" },
          { t: 2, v: 1, ease: "linear" },
        ],
        wobble: [{ t: 0, v: 0, ease: "linear" }],
        blur: [],
      },
    });
    expect(keyframeRows(c).map((r) => [r.label, r.times])).toEqual([
      ["Position X", [0, 2]],
      ["Opacity", [1]],
      ["wobble", [0]],
    ]);
  });

  it("show only in the full workspace, switched on, for exactly one selected clip with keyframes", () => {
    const p = new_project({ name: "k" });
    const main = p.tracks.find((t) => t.main)!;
    const a = clip({ keyframes: { scale: [{ t: 0, v: 1, ease: "linear" }] } });
    const b = clip({ start: 10 });
    main.clips.push(a, b);
    expect(keyframeTarget(p, [a.id], true, "dadurid")).toMatchObject({ trackId: main.id, rows: 1 });
    expect(keyframeTarget(p, [a.id], false, "dadurid")).toBeNull();
    expect(keyframeTarget(p, [a.id], true, "darazav")).toBeNull();
    expect(keyframeTarget(p, [a.id, b.id], true, "dadurid")).toBeNull();
    expect(keyframeTarget(p, [b.id], true, "dadurid")).toBeNull();
  });
});

describe("markers, transitions and the easy clip bar", () => {
  it('title markers by name or "Marker", with the note', () => {
    expect(markerTitle({ name: "", note: undefined })).toBe("Marker");
    expect(markerTitle({ name: "Drop", note: "louder" })).toBe("Drop: louder");
    expect(markerTitle({ name: "  ", note: "x" })).toBe("Marker: x");
  });

  it("give a marker's name min(160, distance to the next − 16) pixels", () => {
    const ms = [{ t: 0 }, { t: 1 }, { t: 1.5 }];
    expect(markerRoom(ms, 0, 40)).toBe(24);
    expect(markerRoom(ms, 1, 200)).toBe(84);
    expect(markerRoom(ms, 2, 40)).toBe(160);
  });

  it("name a transition by its kind with hyphens as spaces", () => {
    expect(transitionTitle("wipe-left")).toBe("Transition: wipe left");
  });

  it("centres the clip bar over the clip within the view's margins, below a lane near the top", () => {
    expect(clipBarPlace(500, 100, 0, 1000, 100, 60)).toEqual({ x: 550, y: 94, below: false });
    expect(clipBarPlace(0, 100, 0, 1000, 100, 60).x).toBe(170);
    expect(clipBarPlace(2000, 100, 0, 1000, 100, 60).x).toBe(830);
    expect(clipBarPlace(500, 100, 0, 1000, 10, 86)).toEqual({ x: 550, y: 102, below: true });
  });

  it("shows the clip bar only while some of its clip is in view", () => {
    // [clip left, clip width, scroll, visible width, shown]
    const cases: [number, number, number, number, boolean][] = [
      [500, 100, 0, 1000, true],
      [2000, 100, 0, 1000, false],
      [0, 100, 100, 1000, false],
      [0, 101, 100, 1000, true],
      [1100, 50, 100, 1000, false],
      [1099, 50, 100, 1000, true],
      [0, 5000, 2000, 1000, true],
    ];
    for (const [left, width, scroll, visible, shown] of cases)
      expect(clipInView(left, width, scroll, visible), `${left} ${width} ${scroll}`).toBe(shown);
  });
});
