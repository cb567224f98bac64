import { describe, expect, it } from "vitest";
import {
  add_assets,
  add_marker,
  make_clip,
  new_project,
  snap_points,
  type Asset,
  type Clip,
  type Project,
  type Track,
} from "@fennlow/engine";
import {
  canMoveTo,
  clampScroll,
  clipNear,
  contentHeight,
  dragBegins,
  dragMode,
  edgeAt,
  laneAt,
  laneItems,
  layoutLanes,
  moveDelta,
  neighbourAt,
  renderWindow,
  rulerLabel,
  rulerSpacing,
  sameClipProps,
  shortDuration,
  sliderFromZoom,
  timeAt,
  visibleClips,
  zoomAbout,
  zoomFromSlider,
  type ClipKind,
} from "../src/editor/timeline/geometry";

const video: Asset = {
  id: "asset_v",
  kind: "video",
  name: "beach.mp4",
  path: "/m/beach.mp4",
  hash: "h1",
  size: 1,
  duration: 600,
  hasAudio: true,
  width: 1920,
  height: 1080,
};

function clip(start: number, duration: number): Clip {
  return make_clip({ start, duration, in: 0, out: duration, assetId: video.id, name: video.name });
}

/** The new project's tracks with a title track and a second sound track, in a mixed order. */
function fixture(): Project {
  const p = add_assets(new_project({ name: "Fixture" }), [video]);
  const main = p.tracks.find((t) => t.main)!;
  main.clips = [clip(0, 10), clip(10, 5), clip(20, 5)];
  const sound = p.tracks.find((t) => t.kind === "audio")!;
  const text: Track = { ...main, id: "track_text", kind: "text", main: false, name: "Titles", clips: [] };
  const sound2: Track = { ...sound, id: "track_a2", name: "Music", clips: [] };
  p.tracks = [sound2, ...p.tracks.filter((t) => t !== sound), text, sound];
  return p;
}

describe("lanes", () => {
  it("puts pictures and text first, then sound, with the workspace's heights and gaps", () => {
    const p = fixture();
    const full = layoutLanes(p, "dadurid");
    const nonSound = p.tracks.filter((t) => t.kind !== "audio").map((t) => t.id);
    expect(full.map((l) => l.track.id)).toEqual(
      [...nonSound, "track_a2", p.tracks[p.tracks.length - 1].id].filter((id, i, all) => all.indexOf(id) === i),
    );
    expect(full.slice(-2).every((l) => l.track.kind === "audio")).toBe(true);
    // Full: first lane at 6, main 64 then a gap of 8, others 3.
    let top = 6;
    for (const l of full) {
      expect(l.top).toBe(top);
      expect(l.height).toBe(l.track.main ? 64 : l.track.kind === "text" ? 34 : 50);
      top += l.height + (l.track.main ? 8 : 3);
    }
    expect(contentHeight(full)).toBe(top - (full[full.length - 1].track.main ? 8 : 3) + 24);
    const easy = layoutLanes(p, "darazav");
    expect(easy[0].top).toBe(10);
    expect(easy.map((l) => l.height)).toEqual(easy.map((l) => (l.track.main ? 86 : l.track.kind === "audio" ? 34 : 30)));
    expect(contentHeight([])).toBe(200);
  });

  it("grows the track of the one selected clip by its keyframe rows", () => {
    const p = fixture();
    const main = p.tracks.find((t) => t.main)!;
    const lane = layoutLanes(p, "dadurid", { trackId: main.id, rows: 2 }).find((l) => l.track.main)!;
    expect(lane.height).toBe(64 + 2 * 18 + 2);
  });

  it.each([
    [3, null],
    [4, 0],
    [6 + 64 + 2, 0],
    [6 + 64 + 3, null],
    [6 + 64 + 8 - 2, 1],
    [-3, null],
  ])("finds the lane at y %d", (y, index) => {
    const lanes = layoutLanes(new_project({ name: "x" }), "dadurid");
    const found = laneAt(lanes, y);
    expect(found === null ? null : lanes.indexOf(found)).toBe(index);
  });
});

describe("pointer geometry", () => {
  it("reads the time under a pointer and never before 0", () => {
    expect(timeAt(100, 300, 80)).toBe(5);
    expect(timeAt(-500, 0, 80)).toBe(0);
  });

  it("keeps the scroll within the content", () => {
    // 60 s at 10 px/s: content (60 + 30) × 10 = 900, view 500 → at most 440.
    expect(clampScroll(1000, 60, 10, 500)).toBe(440);
    expect(clampScroll(-20, 60, 10, 500)).toBe(0);
    expect(clampScroll(Number.NaN, 60, 10, 500)).toBe(0);
  });

  it("draws only the clips in a window that moves in quarter-view steps", () => {
    const track = { clips: Array.from({ length: 2000 }, (_, i) => clip(i * 2, 2)) } as Track;
    const w = renderWindow(1234, 800, 100);
    expect(w.step).toBe(200);
    expect(w.start).toBe(1200);
    // Scrolling within the step keeps the same window.
    expect(renderWindow(1399, 800, 100)).toEqual(w);
    const shown = visibleClips(track, w);
    expect(shown[0].start).toBe(8); // from 12 − 2 s; a clip ending there touches it
    expect(shown[shown.length - 1].start).toBe(26); // to (1200 + 800 + 400) / 100 + 2 = 26 s
    expect(renderWindow(0, 100, 10).step).toBe(40);
  });

  it("merges runs of narrow clips of one kind into spans, so the boxes built stay within the pixels", () => {
    // 2,000 clips of 1 to 4 s with gaps of 2 frames, at 2 pixels a second: 2 to 8 pixels each.
    let t = 0;
    const clips = Array.from({ length: 2000 }, (_, i) => {
      const c = clip(t, 1 + (i % 4));
      t += c.duration + 2 / 30;
      return c;
    });
    const kinds = (c: Clip): ClipKind => (c.start < t / 2 ? "video" : "audio");
    const { clips: own, spans } = laneItems(clips, 2, kinds, () => false);
    // The clips 3 s and longer (6 pixels and wider) are drawn alone, the others in spans between them.
    expect(own.map((c) => c.duration)).toEqual(clips.filter((c) => c.duration >= 3).map((c) => c.duration));
    expect(spans.length).toBeLessThanOrEqual(own.length + 1);
    // A span never crosses a clip drawn alone nor a change of kind, and covers its clips.
    const two = clips.slice(0, 2);
    expect(laneItems(two, 2, kinds, () => false).spans).toEqual([{ left: 0, width: (two[1].start + 2) * 2, kind: "video" }]);
    const apart = [clip(0, 1), clip(1.6, 1)];
    expect(laneItems(apart, 2, kinds, () => false).spans).toHaveLength(2);
    // A clip that must be drawn alone (selected, lifted, just dropped) stays out of spans.
    const kept = laneItems(two, 2, kinds, (c) => c === two[1]);
    expect(kept.clips).toEqual([two[1]]);
    expect(kept.spans).toEqual([{ left: 0, width: 2, kind: "video" }]);
    // At a near zoom nothing merges.
    expect(laneItems(clips.slice(0, 50), 40, kinds, () => false).spans).toEqual([]);
  });

  it.each([
    [5, 0.5, "b"],
    [7.9, 0.5, "b"],
    [8.2, 0.5, "b"],
    [8.8, 0.5, "c"],
    [20, 0.5, undefined],
    [-0.4, 0.5, "a"],
  ])("finds the clip at or nearest %s s within %s s", (t, slack, id) => {
    const track = {
      clips: [
        { ...clip(0, 4), id: "a" },
        { ...clip(4, 4), id: "b" },
        { ...clip(9, 2), id: "c" },
      ],
    } as Track;
    expect(clipNear(track, t, slack)?.id).toBe(id);
  });

  it.each([
    // x, width → edge: the zone is min(8, width / 4)
    [0, 200, "start"],
    [8, 200, "start"],
    [9, 200, null],
    [191, 200, null],
    [192, 200, "end"],
    [12, 20, null],
    [15, 20, "end"], // the last 5 pixels of a 20-pixel clip
    [13, 20, null],
  ])("a press at %d of a %d-pixel clip is on edge %s", (x, width, edge) => {
    expect(edgeAt(x, width)).toBe(edge);
  });

  it("finds the touching neighbour within a millisecond only", () => {
    const main = fixture().tracks.find((t) => t.main)!;
    const [a, b, c] = main.clips;
    expect(neighbourAt(main, a, "end")?.id).toBe(b.id);
    expect(neighbourAt(main, b, "start")?.id).toBe(a.id);
    expect(neighbourAt(main, b, "end")).toBeNull(); // a gap after it
    expect(neighbourAt(main, c, "start")).toBeNull();
  });

  it.each([
    ["select", "end", true, false, "trim-end"],
    ["ripple", "start", true, false, "trim-start"],
    ["roll", "end", true, false, "roll"],
    ["roll", "end", false, false, "trim-end"],
    ["slip", null, false, false, "slip"],
    ["slip", null, false, true, "slide"],
    ["slide", null, false, false, "slide"],
    ["slide", null, false, true, "slip"],
    ["select", null, false, true, "move"],
    ["track-select", null, false, false, "move"],
  ] as const)("tool %s on edge %s (neighbour %s, Alt %s) gives %s", (tool, edge, neighbour, alt, mode) => {
    expect(dragMode(tool, edge, neighbour, alt)).toBe(mode);
  });

  it("begins a move after 4 pixels either way, other drags after 3 across", () => {
    expect(dragBegins("move", 3, 3)).toBe(false);
    expect(dragBegins("move", 0, -4)).toBe(true);
    expect(dragBegins("trim-end", 2, 30)).toBe(false);
    expect(dragBegins("trim-end", -3, 0)).toBe(true);
  });
});

describe("snapping a moved clip", () => {
  // At 10 px/s the snap distance is 0.8 s. A 10 s clip at 0 moved towards a marker at 30 s.
  const p = add_marker(fixture(), 33);
  const moving = p.tracks.find((t) => t.main)!.clips[0];
  const points = snap_points(p, { exclude: [moving.id] });

  it.each([
    ["its end 5 pixels short of a marker snaps to it", 22.5, 23, 33],
    ["its end 9 pixels short does not", 22.1, 22.1, null],
    ["its start near another clip's end snaps", 14.7, 15, 15],
    ["left past 0 stops at 0", -50, 0, null],
  ])("%s", (_, dt, delta, line) => {
    const r = moveDelta(moving, dt, points, 10, true);
    expect(r.delta).toBeCloseTo(delta, 9);
    expect(r.snapAt).toBe(line);
  });

  it("does nothing with snapping off", () => {
    expect(moveDelta(moving, 19.5, points, 10, false)).toEqual({ delta: 19.5, snapAt: null });
  });
});

describe("tracks a clip may move to", () => {
  it("refuses sound onto pictures and locked tracks, but lets a title go onto a video track", () => {
    const p = fixture();
    const main = p.tracks.find((t) => t.main)!;
    const text = p.tracks.find((t) => t.kind === "text")!;
    const sound = p.tracks.find((t) => t.kind === "audio")!;
    expect(canMoveTo(sound, main)).toBe(false);
    expect(canMoveTo(text, main)).toBe(true);
    expect(canMoveTo(main, sound)).toBe(false);
    expect(canMoveTo(main, { ...text, locked: true })).toBe(false);
  });
});

describe("zoom and ruler", () => {
  it.each([
    [0, 2],
    [0.5, 40],
    [1, 800],
    [-1, 2],
  ])("the slider at %d gives %d pixels per second", (value, zoom) => {
    expect(zoomFromSlider(value)).toBeCloseTo(zoom, 9);
    if (value >= 0) expect(sliderFromZoom(zoom)).toBeCloseTo(value, 9);
  });

  it("keeps the time under the pointer while zooming, within 2..800", () => {
    const r = zoomAbout(80, 400, 2, 200);
    expect(r.zoom).toBe(160);
    expect((200 + r.scroll) / r.zoom).toBeCloseTo((200 + 400) / 80, 9);
    expect(zoomAbout(700, 0, 2, 0).zoom).toBe(800);
    expect(zoomAbout(3, 10, 0.1, 100)).toEqual({ zoom: 2, scroll: 0 });
  });

  it.each([
    [800, 0.25, 0.1],
    [100, 1, 0.5],
    [10, 10, 5],
    [0.02, 3600, 1800],
    [0.001, 3600, 3600],
  ])("at %d px/s the ruler's major spacing is %d s and minor %d s", (zoom, major, minor) => {
    expect(rulerSpacing(zoom)).toEqual({ major, minor });
  });

  it.each([
    [65.5, 0.5, "1:05.5"],
    [5.0333, 1 / 30, "0:05.03"],
    [125, 5, "2:05"],
    [3725, 60, "1:02:05"],
  ])("labels %d s with major spacing %d as %s", (t, major, label) => {
    expect(rulerLabel(t, major)).toBe(label);
  });

  it("rounds the easy bar's duration to the nearest second", () => {
    expect(shortDuration(119.6)).toBe("2:00");
    expect(shortDuration(0)).toBe("0:00");
  });
});

describe("sameClipProps", () => {
  const track = { kind: "video", main: false, id: "t1" } as const;
  const base = { track, clip: { id: "c1" }, zoom: 40, selected: false };
  it.each([
    ["the same props", {}, true],
    ["a new object of the same track", { track: { ...track, id: "t1", name: "renamed" } }, true],
    ["another kind of track", { track: { ...track, kind: "audio" } }, false],
    ["the main track", { track: { ...track, main: true } }, false],
    ["another clip object", { clip: { id: "c1" } }, false],
    ["another zoom", { zoom: 41 }, false],
    ["another selection", { selected: true }, false],
  ] as const)("%s: %s", (_, change, same) => {
    expect(sameClipProps(base as never, { ...base, ...change } as never)).toBe(same);
  });
});
