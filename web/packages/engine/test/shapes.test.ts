import { describe, expect, it } from "vitest";
import {
  default_shape,
  shape_kinds,
  shape_path,
  shape_svg_path,
  sticker_animations,
  sticker_is_animated,
  sticker_motion,
  sticker_sets,
  sticker_url,
  type PathCommand,
  type Shape,
} from "../src/index";

const corners = (path: PathCommand[]) => path.filter((c) => c.c === "M" || c.c === "L").length;

describe("shape catalogue", () => {
  it("lists eleven kinds in browser order; only the line is not filled", () => {
    expect(shape_kinds.map((k) => k.kind)).toEqual([
      "rect",
      "roundRect",
      "ellipse",
      "star",
      "polygon",
      "arrow",
      "line",
      "heart",
      "burst",
      "speech",
      "blob",
    ]);
    expect(shape_kinds.filter((k) => !k.filled).map((k) => k.kind)).toEqual(["line"]);
    expect(shape_kinds[9]).toEqual({ kind: "speech", name: "Speech bubble", filled: true, thumbnail: "shape-speech" });
  });

  it.each([
    ["rect", { width: 640, height: 360, fill: { type: "solid", colour: "#38BDF8" } }],
    ["line", { width: 640, height: 0, stroke: { colour: "#FFFFFF", width: 12 } }],
    ["burst", { points: 16, innerRadius: 0.72, fill: { type: "solid", colour: "#FFD60A" } }],
    ["speech", { width: 640, height: 400, cornerRadius: 60, tail: { x: 0.25, y: 1.25 }, stroke: { colour: "#1D1D1F", width: 6 } }],
    ["blob", { points: 7, seed: 3, width: 480 }],
  ])("the default %s", (kind, expected) => {
    expect(default_shape(kind as Shape["kind"])).toMatchObject(expected);
  });

  it("the default line has no fill", () => {
    expect("fill" in default_shape("line")).toBe(false);
  });
});

describe("shape paths", () => {
  it("writes the default rectangle as SVG path text", () => {
    expect(shape_svg_path(default_shape("rect"))).toBe("M-320 -180 L320 -180 L320 180 L-320 180 Z");
  });

  it("draws a five-point star with ten corners, the first at the top; two points draw three", () => {
    const star = shape_path({ ...default_shape("star"), points: 5 });
    expect(corners(star)).toBe(10);
    const first = star[0] as { x: number; y: number };
    expect(first.x).toBeCloseTo(0, 9);
    expect(first.y).toBeCloseTo(-240, 9);
    expect(corners(shape_path({ ...default_shape("star"), points: 2 }))).toBe(6);
    expect(corners(shape_path({ ...default_shape("polygon"), points: 2 }))).toBe(3);
  });

  it("rounds a rounded rectangle by 1.6 × the radius, at most half the shorter edge", () => {
    expect(shape_svg_path(default_shape("roundRect")).split(" Q")[0]).toBe("M-320 -103.2");
    const tight = shape_path({ ...default_shape("roundRect"), cornerRadius: 500 });
    expect(tight[0]).toEqual({ c: "M", x: -320, y: 0 });
    expect(tight[1]).toEqual({ c: "Q", x1: -320, y1: -180, x: -140, y: -180 });
  });

  it("hangs a speech tail below the box, or from the left edge when it is inside the box's height", () => {
    const below = shape_path(default_shape("speech"));
    const tip = (p: PathCommand[]) => p.find((c) => c.c === "L" && c.y > 200) as { x: number; y: number } | undefined;
    expect(tip(below)).toEqual({ c: "L", x: -160, y: 300 });
    const left = shape_path({ ...default_shape("speech"), tail: { x: -0.2, y: 0.5 } });
    expect(tip(left)).toBeUndefined();
    expect(left.some((c) => c.c === "L" && c.x === -448 && c.y === 0)).toBe(true);
  });

  it("draws the same blob for the same seed; seed 0 starts its generator at 1", () => {
    const blob = default_shape("blob");
    expect(shape_svg_path(blob)).toBe(shape_svg_path({ ...blob }));
    expect(shape_path(blob).filter((c) => c.c === "C")).toHaveLength(7);
    expect(shape_svg_path({ ...blob, seed: 0 })).not.toBe(shape_svg_path(blob));
    expect(shape_svg_path({ ...blob, seed: 0 })).toBe(shape_svg_path({ ...blob, seed: 0.00001 }));
  });

  it.each(shape_kinds.map((k) => k.kind))("draws a closed outline for %s (the line stays open)", (kind) => {
    const path = shape_path(default_shape(kind));
    expect(path[0].c).toBe("M");
    expect(path[path.length - 1].c === "Z").toBe(kind !== "line");
  });

  it("draws a line from corner to corner", () => {
    expect(shape_svg_path(default_shape("line"))).toBe("M-320 0 L320 0");
  });
});

describe("stickers", () => {
  it("lists the two sets and six animations", () => {
    expect(sticker_sets.map((s) => [s.set, s.name, s.licence])).toEqual([
      ["twemoji", "Twemoji", "CC BY 4.0"],
      ["fluent", "Fluent Emoji", "MIT"],
    ]);
    expect(sticker_animations.map((a) => `${a.id}:${a.name}`)).toEqual([
      "none:Still",
      "bounce:Bounce",
      "wiggle:Wiggle",
      "pulse:Pulse",
      "spin:Spin",
      "float:Float",
    ]);
  });

  it("addresses a sticker's picture among the page's assets", () => {
    expect(sticker_url({ set: "twemoji", id: "1f600" })).toBe("/stickers/twemoji/1f600.svg");
    expect(sticker_url({ set: "a b", id: "x/y" })).toBe("/stickers/a%20b/x%2Fy.svg");
  });

  it.each([
    [{ set: "fluent", id: "1f600", size: 320, animated: true as const, animation: "none" as const }, false],
    [{ set: "fluent", id: "1f600", size: 320, animated: true as const, animation: "spin" as const }, true],
    [{ set: "fluent", id: "1f600", size: 320, animation: "spin" as const }, false],
  ])("sticker_is_animated(%o) is %s", (sticker, animated) => {
    expect(sticker_is_animated(sticker)).toBe(animated);
  });

  it.each([
    ["bounce", 0, { dx: 0, dy: -0.12, scale: 1, rotation: 0 }],
    ["wiggle", 0.125, { dx: 0, dy: 0, scale: 1, rotation: 10 }],
    ["pulse", 0.25, { dx: 0, dy: 0, scale: 1.08, rotation: 0 }],
    ["spin", 0.5, { dx: 0, dy: 0, scale: 1, rotation: 180 }],
    ["float", 0.25, { dx: 0.03, dy: 0.05 * Math.sin(Math.PI / 2 + Math.PI / 3), scale: 1, rotation: 3 }],
    ["none", 0.3, { dx: 0, dy: 0, scale: 1, rotation: 0 }],
  ])("sticker_motion of %s at phase %d", (animation, phase, expected) => {
    const m = sticker_motion(animation, phase);
    for (const key of ["dx", "dy", "scale", "rotation"] as const) expect(m[key]).toBeCloseTo(expected[key], 9);
  });
});
