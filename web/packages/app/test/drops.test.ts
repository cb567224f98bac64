import { beforeEach, describe, expect, it, vi } from "vitest";
import { make_track, type Track } from "@fennlow/engine";

vi.mock("../src/backend/backend", () => ({ backend: {} }));

const { dropHint, dropSpot } = await import("../src/editor/timeline/drops");
const { addDropTarget, startMediaDrag, useMediaDrag, DRAG_THRESHOLD } = await import("../src/editor/media/drag");

const video = make_track("video", "V2");
const main: Track = { ...make_track("video", "Main", true), clips: [{ id: "c1", start: 2, duration: 3 } as Track["clips"][number]] };
const audio = make_track("audio", "A1");
// Lanes as the timeline lays them out, at 10 pixels per second and no scroll.
const view = {
  lanes: [
    { track: video, top: 6, height: 50 },
    { track: main, top: 59, height: 64 },
    { track: audio, top: 131, height: 50 },
  ],
  scroll: 0,
  zoom: 10,
};
const box = { left: 100, top: 200, width: 800, height: 300 };
const spot = (x: number, y: number, points: number[] = [], snapping = false) => dropSpot(x, y, box, 0, view, points, snapping);

describe("drop spots", () => {
  it.each([
    ["left of the lanes", 99, 250],
    ["above the ruler", 300, 171],
    ["below the lanes box", 300, 500],
  ])("%s give none", (_what, x, y) => {
    expect(spot(x, y)).toBeNull();
  });

  it.each([
    ["the ruler band", 150, 180, { time: 5, lane: null }, "Connect above"],
    ["a clip of the main track", 130, 280, { time: 3, lane: "Main", clip: "c1" }, "Insert"],
    ["another video track", 150, 230, { time: 5, lane: "V2", clip: null }, "Place on this track"],
    ["a sound track", 200, 360, { time: 10, lane: "A1" }, "Place on this track"],
    ["the space below the lanes", 150, 450, { time: null, lane: null }, "Add to the end"],
  ])("%s", (_what, x, y, expected, hint) => {
    const s = spot(x, y)!;
    expect({ time: s.time, lane: s.lane?.track.name ?? null, ...("clip" in expected ? { clip: s.clip?.id ?? null } : {}) }).toEqual(
      expected,
    );
    expect(dropHint(s)).toBe(hint);
  });

  it("snaps the time to a point within 8 pixels", () => {
    expect(spot(157, 230, [6.4], true)!.time).toBe(6.4);
    expect(spot(157, 230, [6.9], true)!.time).toBe(5.7);
  });
});

describe("the media drag", () => {
  const listeners = new Map<string, (e: unknown) => void>();
  const classes = new Set<string>();
  beforeEach(() => {
    listeners.clear();
    classes.clear();
    vi.stubGlobal("window", {
      addEventListener: (type: string, fn: (e: unknown) => void) => listeners.set(type, fn),
      removeEventListener: (type: string) => listeners.delete(type),
    });
    vi.stubGlobal("document", { body: { classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) } } });
  });
  const move = (x: number, y: number) => listeners.get("pointermove")!({ clientX: x, clientY: y });
  const up = (x: number, y: number) => listeners.get("pointerup")!({ clientX: x, clientY: y });

  it("a press that moves less than five pixels is a click", () => {
    const clicked = vi.fn();
    const target = vi.fn(() => true);
    const off = addDropTarget(target);
    startMediaDrag({ button: 0, clientX: 10, clientY: 10 }, { kind: "assets", assetIds: ["a"] }, { label: "a" }, clicked);
    move(14, 10);
    expect(useMediaDrag.getState().drag).toBeNull();
    up(14, 10);
    expect(clicked).toHaveBeenCalledOnce();
    expect(target).not.toHaveBeenCalled();
    expect(listeners.size).toBe(0);
    off();
  });

  it("a longer move drags, and the first target that takes the drop ends the search", () => {
    const clicked = vi.fn();
    const refuses = vi.fn(() => false);
    const takes = vi.fn(() => true);
    const after = vi.fn(() => true);
    const offs = [addDropTarget(refuses), addDropTarget(takes), addDropTarget(after)];
    startMediaDrag({ button: 0, clientX: 10, clientY: 10 }, { kind: "assets", assetIds: ["a", "b"] }, { label: "2 clips" }, clicked);
    move(10, 10 + DRAG_THRESHOLD);
    expect(classes.has("is-dragging-media")).toBe(true);
    expect(useMediaDrag.getState().drag).toMatchObject({ label: "2 clips", x: 10, y: 15, hint: "" });
    up(40, 50);
    expect(clicked).not.toHaveBeenCalled();
    expect(takes).toHaveBeenCalledWith(expect.objectContaining({ x: 40, y: 50, payload: { kind: "assets", assetIds: ["a", "b"] } }));
    expect(after).not.toHaveBeenCalled();
    expect(useMediaDrag.getState().drag).toBeNull();
    expect(classes.size).toBe(0);
    offs.forEach((off) => off());
  });

  it("only the primary button starts anything", () => {
    startMediaDrag({ button: 2, clientX: 0, clientY: 0 }, { kind: "assets", assetIds: ["a"] }, { label: "a" });
    expect(listeners.size).toBe(0);
  });
});
