import { describe, expect, it } from "vitest";
import { look_function, look_lattice, looks, type Rgb } from "../src/index";

const COLOURS: Rgb[] = [
  [0, 0, 0],
  [1, 1, 1],
  [0.5, 0.5, 0.5],
  [0.9, 0.2, 0.1],
  [0.1, 0.6, 0.3],
  [0.2, 0.3, 0.8],
  [0.75, 0.55, 0.4],
];

describe("the looks catalogue", () => {
  it("holds 35 looks in order with unique ids and known categories", () => {
    expect(looks.map((l) => l.id)).toEqual([
      "teal-and-orange",
      "bleach-bypass",
      "warm-film",
      "cool-film",
      "noir",
      "cross-process",
      "day-for-night",
      "vintage",
      "electric-blue",
      "golden-hour",
      "faded-film",
      "matte",
      "summer",
      "autumn",
      "winter",
      "desert",
      "forest",
      "moody-blue",
      "sunset-pink",
      "seventies",
      "instant-photo",
      "sepia-tone",
      "silver",
      "high-contrast-mono",
      "soft-mono",
      "green-code",
      "bronze",
      "arctic",
      "tropical",
      "pastel",
      "punchy",
      "clean",
      "blockbuster",
      "rose",
      "cold-steel",
    ]);
    const categories = new Set(["cinematic", "film", "mono", "stylised", "mood", "season"]);
    for (const l of looks) {
      expect(categories.has(l.category)).toBe(true);
      expect(l.id).toMatch(/^[a-z]+(-[a-z]+)*$/);
    }
    expect(looks.find((l) => l.id === "teal-and-orange")).toEqual({
      id: "teal-and-orange",
      name: "Teal and orange",
      category: "cinematic",
      recipe: {
        split: { shadows: [-0.06, 0.02, 0.08], highlights: [0.07, 0.02, -0.06] },
        contrast: 0.25,
        saturation: 0.15,
        hues: { orange: { saturation: 0.2 }, blue: { hue: -15 }, aqua: { hue: 15 } },
      },
    });
    expect(looks.filter((l) => l.category === "mono").map((l) => l.name)).toEqual([
      "Noir",
      "Sepia tone",
      "Silver",
      "High contrast mono",
      "Soft mono",
    ]);
  });
});

describe("look_function", () => {
  it("contrast 0 and saturation 0 are skipped, so the colour is unchanged", () => {
    const f = look_function({ contrast: 0, saturation: 0 });
    for (const c of COLOURS) expect(f(c)).toEqual(c);
  });

  it("fade 0.1 maps black to 0.1 and white to 1", () => {
    const f = look_function({ fade: 0.1 });
    f([0, 0, 0]).forEach((v) => expect(v).toBeCloseTo(0.1, 12));
    expect(f([1, 1, 1])).toEqual([1, 1, 1]);
  });

  it("exposure is stops", () => {
    expect(look_function({ exposure: 1 })([0.25, 0.1, 0.6])).toEqual([0.5, 0.2, 1]);
  });

  it("temperature warms red and cools blue; tint scales green", () => {
    const [r, g, b] = look_function({ temperature: 1, tint: 1 })([0.5, 0.5, 0.5]);
    expect(r).toBeCloseTo(0.59, 12);
    expect(g).toBeCloseTo(0.5 * 1.02 * 0.88, 12);
    expect(b).toBeCloseTo(0.4, 12);
  });

  it("mono turns the picture grey, tinted by the tone in the mid-tones", () => {
    const f = look_function({ mono: { weights: [1, 1, 1], tone: [0.1, 0, -0.1] } });
    const [r, g, b] = f([0.8, 0.5, 0.2]);
    expect(g).toBeCloseTo(0.5, 12);
    expect(r).toBeCloseTo(0.6, 12);
    expect(b).toBeCloseTo(0.4, 12);
  });

  it("contrast steepens around the middle", () => {
    const f = look_function({ contrast: 1 });
    expect(f([0.5, 0.5, 0.5])).toEqual([0.5, 0.5, 0.5]);
    expect(f([0.25, 0.25, 0.25])[0]).toBeLessThan(0.25);
    const g = look_function({ contrast: -1 });
    expect(g([0.25, 0.25, 0.25])[0]).toBeGreaterThan(0.25);
  });

  it("saturation -1 gives grey at the luma", () => {
    const [r, g, b] = look_function({ saturation: -1 })([0.9, 0.2, 0.1]);
    expect(r).toBeCloseTo(g, 12);
    expect(g).toBeCloseTo(b, 12);
  });

  it("keeps every output within 0..1", () => {
    for (const l of looks) {
      const f = look_function(l.recipe);
      for (const c of COLOURS) for (const v of f(c)) expect(v >= 0 && v <= 1).toBe(true);
    }
  });
});

describe("look_lattice", () => {
  it("noir maps every colour to a grey", () => {
    const lut = look_lattice("noir")!;
    for (let i = 0; i < lut.data.length; i += 3) {
      expect(lut.data[i]).toBe(lut.data[i + 1]);
      expect(lut.data[i + 1]).toBe(lut.data[i + 2]);
    }
  });

  it("builds 33 points a side titled with the look's name, once", () => {
    const a = look_lattice("golden-hour")!;
    expect([a.kind, a.size, a.title, a.data.length]).toEqual(["3d", 33, "Golden hour", 33 ** 3 * 3]);
    expect(look_lattice("golden-hour")).toBe(a);
  });

  it("gives nothing for an id outside the catalogue", () => {
    expect(look_lattice("not-a-look")).toBeUndefined();
    expect(look_lattice("toString")).toBeUndefined();
    expect(look_lattice("not-a-look")).toBeUndefined();
  });

  it("builds every look of the catalogue", () => {
    for (const l of looks) {
      const lut = look_lattice(l.id)!;
      expect(lut.size).toBe(33);
      expect(lut.title).toBe(l.name);
    }
  });
});
