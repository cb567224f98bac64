import { describe, expect, it } from "vitest";
import {
  GRADE_TABLE_SIZE,
  LutError,
  apply_hsl,
  build_lattice,
  curve_active,
  default_grade,
  grade_key,
  grade_lattice,
  grade_needs_lattice,
  grade_needs_table,
  grade_table,
  hsl_active,
  hsl_to_rgb,
  hue_band_weights,
  hue_bands,
  look_lattice,
  luma,
  parse_cube_lut,
  primary_transfer,
  rgb_to_hsl,
  sample_lut,
  sanitize_grade,
  tone_curve,
  wheel_from_pick,
  type Grade,
  type LutTable,
  type Rgb,
} from "../src/index";

function grade(over: Partial<Grade> = {}): Grade {
  return { ...default_grade(), ...over };
}

const zero = { r: 0, g: 0, b: 0, y: 0 };

/** Entry i of channel c of a 1D table. */
function at(lut: LutTable, i: number, c = 0): number {
  return lut.data[i * 3 + c];
}

function cube(size: number, f: (rgb: Rgb) => Rgb = (c) => c): LutTable {
  return build_lattice(size, f);
}

describe("the record and its needs", () => {
  it("the default grade gives neither table", () => {
    const g = default_grade();
    expect(g).toEqual({ lift: zero, gamma: zero, gain: zero, hsl: {}, curves: {} });
    expect(grade_needs_table(g)).toBe(false);
    expect(grade_needs_lattice(g)).toBe(false);
    expect(grade_table(g)).toBeUndefined();
    expect(grade_lattice(g, new Map())).toBeUndefined();
  });

  it("a grade whose only member is a LUT of strength 0 gives neither table", () => {
    const g = grade({ lut: { kind: "look", id: "noir", strength: 0 } });
    expect(grade_table(g)).toBeUndefined();
    expect(grade_lattice(g, {})).toBeUndefined();
  });

  it("a curve from (0, 0) to (1, 1) is not active; a single point is", () => {
    expect(
      curve_active([
        [0, 0],
        [1, 1],
      ]),
    ).toBe(false);
    expect(curve_active([[0.2, 0.3]])).toBe(true);
    expect(curve_active([])).toBe(false);
    expect(
      grade_needs_table(
        grade({
          curves: {
            master: [
              [0, 0],
              [1, 1],
            ],
          },
        }),
      ),
    ).toBe(false);
    expect(grade_needs_table(grade({ curves: { g: [[0.5, 0.6]] } }))).toBe(true);
  });

  it("needs a table for an offset, lift, gamma or gain that is not zero", () => {
    expect(grade_needs_table(grade({ offset: zero }))).toBe(false);
    expect(grade_needs_table(grade({ offset: { ...zero, b: 0.1 } }))).toBe(true);
    expect(grade_needs_table(grade({ gamma: { ...zero, y: -0.2 } }))).toBe(true);
  });

  it("hsl_active needs a band entry that is not all zero", () => {
    expect(hsl_active(grade({ hsl: { red: { hue: 0, saturation: 0, lightness: 0 } } }))).toBe(false);
    expect(hsl_active(grade({ hsl: { red: { hue: 0, saturation: 0, lightness: 0.1 } } }))).toBe(true);
  });
});

describe("grade_table", () => {
  it("is a 1D table of 1024 points titled 'Fennlow grade'", () => {
    const t = grade_table(grade({ gain: { ...zero, y: 0.5 } }))!;
    expect([t.kind, t.size, t.title, t.domainMin, t.domainMax, t.data.length]).toEqual([
      "1d",
      GRADE_TABLE_SIZE,
      "Fennlow grade",
      [0, 0, 0],
      [1, 1, 1],
      3072,
    ]);
  });

  it("a single curve point [0.2, 0.3] lifts every value by 0.1", () => {
    const t = grade_table(grade({ curves: { master: [[0.2, 0.3]] } }))!;
    for (const i of [0, 100, 512, 900]) expect(at(t, i)).toBeCloseTo(Math.min(1, i / 1023 + 0.1), 6);
    expect(at(t, 1023)).toBe(1);
  });

  it("gain +1 on y doubles every channel before clamping", () => {
    const t = grade_table(grade({ gain: { ...zero, y: 1 } }))!;
    for (let c = 0; c < 3; c++) {
      expect(at(t, 256, c)).toBeCloseTo((2 * 256) / 1023, 6);
      expect(at(t, 800, c)).toBe(1);
    }
  });

  it("gamma +1 raises values to the power 0.5", () => {
    const t = grade_table(grade({ gamma: { ...zero, y: 1 } }))!;
    expect(at(t, 256)).toBeCloseTo(Math.sqrt(256 / 1023), 6);
  });

  it("a channel's own member adds to y", () => {
    const t = grade_table(grade({ gain: { r: 1, g: 0, b: -1, y: 0 } }))!;
    expect(at(t, 300, 0)).toBeCloseTo((2 * 300) / 1023, 6);
    expect(at(t, 300, 1)).toBeCloseTo(300 / 1023, 6);
    expect(at(t, 300, 2)).toBeCloseTo(300 / 1023 / 2, 6);
  });

  it("applies the master curve before the channel's own curve", () => {
    const t = grade_table(
      grade({
        curves: {
          master: [[0, 0.5]],
          r: [
            [0.5, 0.6],
            [1, 1],
          ],
        },
      }),
    )!;
    // master shifts 0 to 0.5, then r maps 0.5 to 0.6
    expect(at(t, 0, 0)).toBeCloseTo(0.6, 6);
    expect(at(t, 0, 1)).toBeCloseTo(0.5, 6);
  });
});

describe("primary_transfer", () => {
  it.each([
    [0.5, 0, 0, 0, 0, 0.5],
    [0, 1, 0, 0, 0, 0.25],
    [0.25, 0, 0, 1, 0, 0.5],
    [0.25, 0, 1, 0, 0, 0.5],
    [0.25, 0, -1, 0, 0, 0.0625],
    [0.5, 0, 0, 0, 1, 0.7],
    [0.9, 0, 0, 0, 1, 1],
    [0.1, 0, 0, 0, -1, 0],
  ])("x %s, lift %s, gamma %s, gain %s, offset %s gives %s", (x, l, g, k, o, want) => {
    expect(primary_transfer(x, l, g, k, o)).toBeCloseTo(want, 12);
  });
});

describe("tone_curve", () => {
  it("is the identity without points, and ignores unusable points", () => {
    const f = tone_curve([]);
    expect(f(0.3)).toBe(0.3);
    expect(tone_curve([[NaN, 0.5], [0.5] as unknown as [number, number]])(0.3)).toBe(0.3);
  });

  it("holds the end values outside the points and passes through every point", () => {
    const pts: [number, number][] = [
      [0.2, 0.1],
      [0.5, 0.7],
      [0.8, 0.9],
    ];
    const f = tone_curve(pts);
    expect(f(0)).toBe(0.1);
    expect(f(1)).toBe(0.9);
    for (const [x, y] of pts) expect(f(x)).toBeCloseTo(y, 12);
  });

  it("is monotone between monotone points (no overshoot)", () => {
    const f = tone_curve([
      [0, 0],
      [0.1, 0.8],
      [0.2, 0.85],
      [1, 1],
    ]);
    let last = -1;
    for (let i = 0; i <= 1000; i++) {
      const v = f(i / 1000);
      expect(v).toBeGreaterThanOrEqual(last - 1e-12);
      expect(v).toBeLessThanOrEqual(1);
      last = v;
    }
  });

  it("sorts points, clamps them, and drops a point too close to the previous one", () => {
    const a = tone_curve([
      [1, 1],
      [0, 0],
      [0.5, 0.25],
    ]);
    const b = tone_curve([
      [0, 0],
      [0.5, 0.25],
      [0.5000005, 0.9],
      [1.5, 2],
    ]);
    for (const x of [0.1, 0.3, 0.7, 0.9]) expect(b(x)).toBeCloseTo(a(x), 12);
  });

  it("is flat on a flat segment", () => {
    const f = tone_curve([
      [0, 0.2],
      [0.4, 0.5],
      [0.6, 0.5],
      [1, 0.9],
    ]);
    expect(f(0.45)).toBeCloseTo(0.5, 12);
    expect(f(0.55)).toBeCloseTo(0.5, 12);
  });
});

describe("colour conversions", () => {
  it("rgb_to_hsl and hsl_to_rgb are the classic conversions", () => {
    expect(rgb_to_hsl([1, 0, 0])).toEqual([0, 1, 0.5]);
    expect(rgb_to_hsl([0, 1, 0])).toEqual([120, 1, 0.5]);
    expect(rgb_to_hsl([0, 0, 1])).toEqual([240, 1, 0.5]);
    expect(rgb_to_hsl([0.4, 0.4, 0.4])).toEqual([0, 0, 0.4]);
    expect(hsl_to_rgb([120, 1, 0.5])).toEqual([0, 1, 0]);
    expect(hsl_to_rgb([77, 0, 0.3])).toEqual([0.3, 0.3, 0.3]);
    hsl_to_rgb([-60, 1, 0.5]).forEach((v, i) => expect(v).toBeCloseTo([1, 0, 1][i], 12));
    hsl_to_rgb([420, 1, 0.5]).forEach((v, i) => expect(v).toBeCloseTo([1, 1, 0][i], 12));
    for (const c of [
      [0.2, 0.5, 0.9],
      [0.9, 0.1, 0.3],
      [0.5, 0.5, 0.2],
    ] as Rgb[]) {
      hsl_to_rgb(rgb_to_hsl(c)).forEach((v, i) => expect(v).toBeCloseTo(c[i], 12));
    }
  });

  it("luma uses the Rec. 709 weights", () => {
    expect(luma([1, 0, 0])).toBe(0.2126);
    expect(luma([1, 1, 1])).toBeCloseTo(1, 12);
  });
});

describe("hue bands", () => {
  it("lists the eight bands in order", () => {
    expect(hue_bands.map((b) => [b.id, b.name, b.centre])).toEqual([
      ["red", "Red", 0],
      ["orange", "Orange", 30],
      ["yellow", "Yellow", 60],
      ["green", "Green", 120],
      ["aqua", "Aqua", 180],
      ["blue", "Blue", 240],
      ["purple", "Purple", 270],
      ["magenta", "Magenta", 310],
    ]);
  });

  it("a hue of exactly 120 gives weight 1 to green and 0 elsewhere", () => {
    expect(hue_band_weights(120)).toEqual([0, 0, 0, 1, 0, 0, 0, 0]);
  });

  it("a hue of 90 gives yellow and green 0.5 each", () => {
    const w = hue_band_weights(90);
    expect(w[2]).toBeCloseTo(0.5, 12);
    expect(w[3]).toBeCloseTo(0.5, 12);
    expect(w[2] + w[3]).toBeCloseTo(1, 12);
  });

  it("wraps from magenta back to red, and the weights always sum to 1", () => {
    const w = hue_band_weights(335);
    expect(w[7]).toBeCloseTo(0.5, 12);
    expect(w[0]).toBeCloseTo(0.5, 12);
    for (let h = 0; h < 360; h += 7.5) {
      const sum = hue_band_weights(h).reduce((a, b) => a + b, 0);
      expect(sum).toBeCloseTo(1, 12);
    }
    expect(hue_band_weights(-240)).toEqual(hue_band_weights(120));
  });

  it("a grey pixel keeps its colour under any band setting", () => {
    const bands = Object.fromEntries(hue_bands.map((b) => [b.id, { hue: 60, saturation: 1, lightness: 1 }]));
    expect(apply_hsl([0.3, 0.3, 0.3], bands)).toEqual([0.3, 0.3, 0.3]);
  });

  it("a pixel at saturation 0.075 receives half of the band adjustment", () => {
    const c = hsl_to_rgb([120, 0.075, 0.5]);
    const out = rgb_to_hsl(apply_hsl(c, { green: { hue: 20, saturation: 1, lightness: 0 } }));
    expect(out[0]).toBeCloseTo(130, 9);
    expect(out[1]).toBeCloseTo(0.075 * 1.5, 9);
    const full = rgb_to_hsl(apply_hsl(hsl_to_rgb([120, 0.5, 0.5]), { green: { hue: 20, saturation: 0, lightness: 0.5 } }));
    expect(full[0]).toBeCloseTo(140, 9);
    expect(full[2]).toBeCloseTo(0.5 + 0.5 * 0.5 * 0.5, 9);
  });

  it("darkens in proportion to the lightness", () => {
    const out = rgb_to_hsl(apply_hsl(hsl_to_rgb([240, 1, 0.4]), { blue: { hue: 0, saturation: 0, lightness: -1 } }));
    expect(out[2]).toBeCloseTo(0.4 - 0.5 * 0.4, 9);
  });
});

describe("grade_lattice", () => {
  it("sizes the lattice from the source: 17 gives 33, 129 gives 65, 40 gives 40, 1D gives 33", () => {
    const g = (path: string) => grade({ lut: { kind: "file", path, name: "L", strength: 1 } });
    const luts = new Map<string, LutTable>([
      ["/17.cube", cube(17)],
      ["/40.cube", cube(40)],
      ["/1d.cube", parse_cube_lut("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n")],
    ]);
    expect(grade_lattice(g("/17.cube"), luts)!.size).toBe(33);
    expect(grade_lattice(g("/40.cube"), luts)!.size).toBe(40);
    expect(grade_lattice(g("/1d.cube"), luts)!.size).toBe(33);
    const big: LutTable = { kind: "3d", size: 129, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data: new Float32Array(129 ** 3 * 3) };
    expect(grade_lattice(g("/big.cube"), { "/big.cube": big })!.size).toBe(65);
    expect(grade_lattice(grade({ hsl: { red: { hue: 10, saturation: 0, lightness: 0 } } }), {})!.size).toBe(33);
  });

  it("fails for a look that no longer exists and a LUT file that was not read", () => {
    expect(() => grade_lattice(grade({ lut: { kind: "look", id: "gone", strength: 1 } }), {})).toThrow(LutError);
    expect(() => grade_lattice(grade({ lut: { kind: "look", id: "gone", strength: 1 } }), {})).toThrow(
      "That look is not in this version of Fennlow.",
    );
    expect(() => grade_lattice(grade({ lut: { kind: "file", path: "/x.cube", name: "Night", strength: 0.5 } }), new Map())).toThrow(
      "The LUT Night could not be read.",
    );
    expect(() => grade_lattice(grade({ lut: { kind: "file", path: "toString", name: "T", strength: 1 } }), {})).toThrow(
      "The LUT T could not be read.",
    );
  });

  it("mixes the LUT in at its strength", () => {
    const invert = cube(17, ([r, g, b]) => [1 - r, 1 - g, 1 - b]);
    const l = grade_lattice(grade({ lut: { kind: "file", path: "/i.cube", name: "I", strength: 0.5 } }), { "/i.cube": invert })!;
    expect([l.kind, l.size, l.title]).toEqual(["3d", 33, "Fennlow grade"]);
    for (let i = 0; i < l.data.length; i += 997) expect(l.data[i]).toBeCloseTo(0.5, 5);
    const full = grade_lattice(grade({ lut: { kind: "file", path: "/i.cube", name: "I", strength: 1 } }), { "/i.cube": invert })!;
    const p: Rgb = [0.2, 0.7, 0.4];
    sample_lut(full, p).forEach((v, i) => expect(v).toBeCloseTo(1 - p[i], 5));
  });

  it("applies the hue bands before the LUT", () => {
    const keepRed = cube(33, ([r]) => [r, 0, 0]);
    const g = grade({ hsl: { red: { hue: 0, saturation: -1, lightness: 0 } }, lut: { kind: "file", path: "/k", name: "K", strength: 1 } });
    const l = grade_lattice(g, { "/k": keepRed })!;
    // pure red loses its saturation first (grey 0.5), and the LUT then keeps the red channel of that grey
    expect(sample_lut(l, [1, 0, 0])).toEqual([expect.closeTo(0.5, 5), 0, 0]);
  });

  it("uses a look's lattice", () => {
    const l = grade_lattice(grade({ lut: { kind: "look", id: "noir", strength: 1 } }), {})!;
    const look = look_lattice("noir")!;
    expect(l.size).toBe(33);
    for (let i = 0; i < l.data.length; i += 101) expect(l.data[i]).toBeCloseTo(look.data[i], 5);
  });

  it("is deterministic", () => {
    const g = grade({ hsl: { aqua: { hue: 30, saturation: 0.4, lightness: -0.2 } } });
    expect(grade_lattice(g, {})!.data).toEqual(grade_lattice(g, {})!.data);
  });
});

describe("grade_key", () => {
  it("is empty for no grade and equal for equal grades", () => {
    expect(grade_key(undefined)).toBe("");
    expect(grade_key(null)).toBe("");
    const a = grade({ hsl: { red: { hue: 1, saturation: 0, lightness: 0 }, blue: { hue: 2, saturation: 0, lightness: 0 } } });
    const b = grade({ hsl: { blue: { lightness: 0, saturation: 0, hue: 2 }, red: { hue: 1, saturation: 0, lightness: 0 } } });
    expect(grade_key(a)).toBe(grade_key(b));
    expect(grade_key(a)).not.toBe(grade_key(grade()));
    expect(grade_key(grade())).toBe('[{"b":0,"g":0,"r":0,"y":0},{"b":0,"g":0,"r":0,"y":0},{"b":0,"g":0,"r":0,"y":0},{},{},null,null]');
    expect(grade_key(grade({ offset: zero }))).not.toBe(grade_key(grade()));
  });
});

describe("wheel_from_pick", () => {
  it("turns an angle and a distance into a wheel", () => {
    const w = wheel_from_pick(0, 1);
    expect(w.r).toBeCloseTo(1, 12);
    expect(w.g).toBeCloseTo(-0.5, 12);
    expect(w.b).toBeCloseTo(-0.5, 12);
    expect(w.y).toBe(0);
    const v = wheel_from_pick(120, 5, 0.3);
    expect(v.g).toBeCloseTo(1, 12);
    expect(v.y).toBe(0.3);
    expect(Object.values(wheel_from_pick(45, -1)).every((v) => v === 0)).toBe(true);
  });
});

describe("sanitize_grade", () => {
  it("gives nothing for a value that is not an object", () => {
    for (const v of [null, undefined, 5, "g", [1, 2]]) expect(sanitize_grade(v)).toBeUndefined();
  });

  it("fills a missing wheel and clamps members", () => {
    expect(sanitize_grade({ lift: { r: 2, g: "x", b: -3 }, gamma: 5 })).toEqual({
      lift: { r: 1, g: 0, b: -1, y: 0 },
      gamma: zero,
      gain: zero,
      hsl: {},
      curves: {},
    });
  });

  it("keeps an offset only when stored as an object", () => {
    expect(sanitize_grade({ offset: {} })!.offset).toEqual(zero);
    expect("offset" in sanitize_grade({ offset: 1 })!).toBe(false);
  });

  it("keeps curve points of exactly two finite numbers, clamped, and drops empty curves", () => {
    expect(
      sanitize_grade({ curves: { master: [[0, 2], [0.5], [0.1, 0.2, 0.3], ["a", 1], [-1, 0.5]], r: [], g: "x", q: [[0, 0]] } })!.curves,
    ).toEqual({
      master: [
        [0, 1],
        [0, 0.5],
      ],
    });
  });

  it("reads band hues of 90 as 60 and fills band members", () => {
    expect(sanitize_grade({ hsl: { green: { hue: 90, saturation: -3 }, red: 5, pink: { hue: 1 } } })!.hsl).toEqual({
      green: { hue: 60, saturation: -1, lightness: 0 },
    });
  });

  it("gives a file LUT without a name or strength the name 'LUT' and strength 1", () => {
    expect(sanitize_grade({ lut: { kind: "file", path: "/a.cube" } })!.lut).toEqual({
      kind: "file",
      path: "/a.cube",
      name: "LUT",
      strength: 1,
    });
    expect(sanitize_grade({ lut: { kind: "look", id: "noir", strength: 7, extra: 1 } })!.lut).toEqual({
      kind: "look",
      id: "noir",
      strength: 1,
    });
    expect(sanitize_grade({ lut: { kind: "look", id: "noir", strength: -1 } })!.lut!.strength).toBe(0);
    expect("lut" in sanitize_grade({ lut: { kind: "file" } })!).toBe(false);
    expect("lut" in sanitize_grade({ lut: { kind: "web", id: "x" } })!).toBe(false);
  });

  it("keeps the member order lift, gamma, gain, hsl, curves, offset, lut", () => {
    const g = sanitize_grade({ lut: { kind: "look", id: "x" }, offset: {}, curves: {}, hsl: {}, gain: {}, gamma: {}, lift: {} })!;
    expect(Object.keys(g)).toEqual(["lift", "gamma", "gain", "hsl", "curves", "offset", "lut"]);
  });
});
