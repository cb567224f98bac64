import { describe, expect, it } from "vitest";
import {
  EditError,
  apply_ease,
  colour_adjust_at,
  insert_keyframe,
  interpolate_lane,
  keyframed_value,
  make_clip,
  remove_keyframe,
  scale_keyframes,
  set_keyframe,
  slice_keyframes,
  transform_at,
  type Ease,
  type Keyframe,
} from "../src/index";
import { clip, colour, project } from "./fixtures/timeline";

const k = (t: number, v: number, ease: Ease = "linear"): Keyframe => ({ t, v, ease });

describe("apply_ease", () => {
  it.each([
    ["linear", 0.25, 0.25],
    ["easeIn", 0.5, 0.125],
    ["easeOut", 0.5, 0.875],
    ["easeInOut", 0.25, 0.0625],
    ["easeInOut", 0.75, 0.9375],
    ["hold", 0.99, 0],
    ["linear", -1, 0],
    ["easeIn", 2, 1],
  ] as const)("%s at %d gives %d", (ease, x, y) => {
    expect(apply_ease(ease, x)).toBeCloseTo(y, 12);
  });
});

describe("interpolate_lane", () => {
  it.each([
    ["linear", 0.5, 5],
    ["easeIn", 0.5, 1.25],
    ["easeInOut", 0.5, 5],
    ["hold", 0.999, 0],
    ["hold", 1, 10],
    ["linear", -3, 0],
    ["linear", 2, 10],
  ] as const)("with %s on the first keyframe, at %d s gives %d", (ease, t, v) => {
    expect(interpolate_lane([k(0, 0, ease), k(1, 10)], t, 99)).toBeCloseTo(v, 12);
  });

  it("gives the fallback for an empty lane and a keyframe's own value at its time", () => {
    expect(interpolate_lane([], 1, 7)).toBe(7);
    expect(interpolate_lane([k(0, 0), k(1, 4, "easeIn"), k(2, 8)], 1, 0)).toBe(4);
  });
});

describe("values at a time", () => {
  const c = make_clip({
    start: 0,
    duration: 4,
    volume: 0.5,
    keyframes: { x: [k(0, 0), k(2, 100)], volume: [k(0, 1)], blur: [k(0, 0.2)], contrast: [k(0, -1), k(4, 1)] },
  });

  it("transform_at takes animated lanes over the stored values", () => {
    expect(transform_at(c, 1)).toMatchObject({ x: 50, y: 0, scale: 1, opacity: 1, volume: 1, blur: 0.2 });
    expect(transform_at(make_clip({ start: 0, duration: 1, volume: 0.5 }), 0).volume).toBe(0.5);
  });

  it("colour_adjust_at takes animated lanes over the stored controls", () => {
    expect(colour_adjust_at(c, 2)).toMatchObject({ contrast: 0, brightness: 0, blur: 0.2 });
  });

  it("keyframed_value reads only the clip's own lanes", () => {
    expect(keyframed_value(c, "x", 2, 9)).toBe(100);
    expect(keyframed_value(c, "constructor", 1, 9)).toBe(9);
  });
});

describe("lane changes", () => {
  it("insert_keyframe replaces a keyframe within the tolerance and keeps the lane sorted", () => {
    expect(insert_keyframe([k(0, 1), k(1, 2)], k(0.5, 3))).toEqual([k(0, 1), k(0.5, 3), k(1, 2)]);
    expect(insert_keyframe([k(0, 1), k(1, 2)], k(1.01, 3), 0.02)).toEqual([k(0, 1), k(1.01, 3)]);
  });

  it("slice_keyframes cuts a lane to the window with edge keyframes", () => {
    const lanes = { x: [k(0, 0), k(2, 10), k(4, 20)] };
    expect(slice_keyframes(lanes, 1, 3)).toEqual({ x: [k(0, 5), k(1, 10), k(2, 15)] });
  });

  it("slice_keyframes keeps a lane's value when all its keyframes lie outside the window", () => {
    expect(slice_keyframes({ x: [k(5, 7)] }, 0, 2)).toEqual({ x: [k(2, 7)] });
    expect(slice_keyframes({ x: [k(0, 1, "hold"), k(1, 7)] }, 3, 5)).toEqual({ x: [k(0, 7)] });
  });

  it("slice_keyframes gives the leading edge the ease of the keyframe before it", () => {
    expect(slice_keyframes({ x: [k(0, 0, "easeIn"), k(2, 8)] }, 1, 2)).toEqual({ x: [k(0, 1, "easeIn"), k(1, 8)] });
  });

  it("scale_keyframes multiplies every time", () => {
    expect(scale_keyframes({ x: [k(1, 1), k(3, 2)] }, 0.5)).toEqual({ x: [k(0.5, 1), k(1.5, 2)] });
  });
});

describe("set_keyframe and remove_keyframe", () => {
  const p = project({ main: [colour("a", 0, 2)] });

  it("snaps the time; a second keyframe within half a frame replaces the first", () => {
    const once = set_keyframe(set_keyframe(p, "a", "x", 0.5, 1), "a", "x", 0.51, 2, "hold");
    expect(clip(once, "a").keyframes.x).toEqual([k(0.5, 2, "hold")]);
    const twice = set_keyframe(set_keyframe(p, "a", "x", 0.5, 1), "a", "x", 0.6, 2);
    expect(clip(twice, "a").keyframes.x.map((x) => [x.t, x.v, x.ease])).toEqual([
      [0.5, 1, "easeInOut"],
      [0.6, 2, "easeInOut"],
    ]);
  });

  it("keyframes a lane of any name as an own key", () => {
    const r = set_keyframe(p, "a", "__proto__", 0, 1);
    expect(Object.keys(clip(r, "a").keyframes)).toEqual(["__proto__"]);
    expect(Object.getPrototypeOf(clip(r, "a").keyframes)).toBe(Object.prototype);
  });

  it("removes keyframes near the time and drops an emptied lane", () => {
    const r = set_keyframe(set_keyframe(p, "a", "x", 0.5, 1), "a", "y", 1, 1);
    const gone = remove_keyframe(r, "a", "x", 0.51);
    expect(Object.keys(clip(gone, "a").keyframes)).toEqual(["y"]);
  });

  it.each([
    ["a value that is not a number", () => set_keyframe(p, "a", "x", 0, Number.NaN), "That value is not a number."],
    ["a time past the clip's end", () => set_keyframe(p, "a", "x", 3, 1), "That time is outside the clip."],
    ["a time before the clip", () => set_keyframe(p, "a", "x", -1, 1), "That time is outside the clip."],
    ["no keyframe near the time", () => remove_keyframe(p, "a", "x", 1), "There is no keyframe there."],
  ])("refuses %s", (_, run, message) => {
    expect(run).toThrow(new EditError(message));
  });
});
