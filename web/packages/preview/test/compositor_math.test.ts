import { describe, expect, it } from "vitest";
import { curveTable, prepareGrade, temperatureGains, white } from "../src/gl/grade";
import { toHalf } from "../src/gl/half";
import { place, storedCoord, uprightSize } from "../src/gl/placement";
import { plainLayer } from "../src/gl/scene";

const zero = {
  exposure: 0,
  brightness: 0,
  contrast: 0,
  saturation: 0,
  temperature: 0,
  tint: 0,
  highlights: 0,
  shadows: 0,
  vignette: 0,
  sharpen: 0,
  blur: 0,
};

describe("prepared grade", () => {
  it("is null when nothing changes the picture", () => {
    expect(prepareGrade(zero)).toBeNull();
  });

  it("shadows alone give a curve and no other change", () => {
    const g = prepareGrade({ ...zero, shadows: 1 })!;
    expect(g).toMatchObject({
      exposure: 0,
      brightness: 0,
      contrast: 1,
      saturation: 1,
      temperature: [1, 1, 1],
      tint: 0,
      vignette: 0,
      sharpen: 0,
    });
    expect(g.curve!.rgba.length).toBe(1024);
    // 0.25 lifts to 0.37; the ends stay.
    expect(g.curve!.rgba[Math.round(0.25 * 255) * 4]).toBeCloseTo(0.37 * 255, -0.5);
    expect([g.curve!.rgba[0], g.curve!.rgba[255 * 4], g.curve!.rgba[255 * 4 + 3]]).toEqual([0, 255, 255]);
  });

  it.each([
    ["exposure", 0.5, "exposure", 1],
    ["brightness", -1, "brightness", -0.3],
    ["contrast", 1, "contrast", 1.6],
    ["saturation", -1, "saturation", 0],
    ["tint", 1, "tint", -0.125],
    ["vignette", 1, "vignette", (3 * Math.PI) / 8],
    ["sharpen", 1, "sharpen", 1.5],
  ] as const)("%s %d is prepared as %s %d", (control, value, key, expected) => {
    expect(prepareGrade({ ...zero, [control]: value })![key]).toBeCloseTo(expected, 9);
  });

  it("warms with the black-body colours of 3500 K against 6500 K", () => {
    expect(white(6500).map((c) => Math.round(c * 255))).toEqual([255, 254, 250]);
    const [r, g, b] = temperatureGains(1);
    expect(r).toBeCloseTo(1, 2);
    expect(g).toBeLessThan(0.85);
    expect(b).toBeLessThan(g);
    expect(temperatureGains(0)).toEqual([1, 1, 1]);
  });

  it("a look applies its controls and its channel curves", () => {
    const g = prepareGrade({ ...zero, look: { id: "film", amount: 1 } })!;
    expect(g.contrast).toBeCloseTo(1 + 0.12 * 0.6, 9);
    // Film lifts red blacks to 0.02.
    expect(g.curve!.rgba[0]).toBe(Math.round(0.02 * 255));
  });

  it("curves are monotone Hermite through their knots and flat where the knots turn", () => {
    const t = curveTable([0, 0.25, 0.5, 0.75, 1]);
    for (let i = 0; i < 256; i++) expect(t[i]).toBeCloseTo(i / 255, 9);
    const bump = curveTable([0, 1, 0]);
    expect(bump[127]).toBeLessThanOrEqual(1);
    expect(Math.max(...bump)).toBeCloseTo(1, 2);
  });
});

describe("half floats", () => {
  it.each([
    [1, 0x3c00],
    [0.5, 0x3800],
    [-2, 0xc000],
    [65504, 0x7bff],
    [1e6, 0x7c00],
    [1e-8, 0],
    [1 + 2 ** -11, 0x3c00],
    [1 + 3 * 2 ** -11, 0x3c02],
  ])("%d becomes %i", (x, bits) => {
    expect(toHalf(x)).toBe(bits);
  });
});

describe("placement", () => {
  it("fit letterboxes and fill covers a frame of another shape", () => {
    const l = plainLayer({ srcW: 100, srcH: 100 });
    expect(place(l, 160, 90)).toMatchObject({ cx: 80, cy: 45, w: 90, h: 90 });
    expect(place({ ...l, fit: "fill" }, 160, 90)).toMatchObject({ w: 160, h: 160 });
    expect(place({ ...l, fit: "stretch", x: 10, y: -5, scale: 0.5, flipH: true }, 160, 90)).toMatchObject({
      cx: 90,
      cy: 40,
      w: -80,
      h: 45,
    });
  });

  it("a turned medium is placed upright and cropped in upright terms; crops of a half each still draw", () => {
    expect(uprightSize({ srcW: 200, srcH: 100, rotation: 90, crop: { top: 0.25, right: 0, bottom: 0.25, left: 0 } })).toEqual([100, 100]);
    expect(uprightSize({ srcW: 200, srcH: 100, rotation: 0, crop: { top: 0, right: 0.5, bottom: 0, left: 0.5 } })).toEqual([0.2, 100]);
    expect(storedCoord(0.25, 0, 90)).toEqual([0, 0.75]);
    expect(storedCoord(0.25, 0, 180)).toEqual([0.75, 1]);
    expect(storedCoord(0.25, 0, 270)).toEqual([1, 0.25]);
  });
});
