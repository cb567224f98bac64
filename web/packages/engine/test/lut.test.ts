import { describe, expect, it } from "vitest";
import { LutError, build_lattice, parse_cube_lut, sample_lut, write_cube_lut, type LutTable, type Rgb } from "../src/index";

/** The data lines of an identity 3D LUT of n points a side. */
function identity_lines(n: number): string[] {
  const lines: string[] = [];
  for (let b = 0; b < n; b++)
    for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) lines.push(`${r / (n - 1)} ${g / (n - 1)} ${b / (n - 1)}`);
  return lines;
}

function fails(text: string, message: string): void {
  let error: unknown;
  try {
    parse_cube_lut(text);
  } catch (e) {
    error = e;
  }
  expect(error).toBeInstanceOf(LutError);
  expect((error as Error).name).toBe("LutError");
  expect((error as Error).message).toBe(message);
}

describe("parse_cube_lut", () => {
  it("reads a 2-point 3D LUT with eight data lines", () => {
    const lut = parse_cube_lut(["LUT_3D_SIZE 2", ...identity_lines(2)].join("\n"));
    expect(lut.kind).toBe("3d");
    expect(lut.size).toBe(2);
    expect(lut.domainMin).toEqual([0, 0, 0]);
    expect(lut.domainMax).toEqual([1, 1, 1]);
    expect("title" in lut).toBe(false);
    expect(lut.data).toBeInstanceOf(Float32Array);
    expect(Array.from(lut.data)).toEqual([0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1]);
  });

  it("fails with the entries message for seven data lines", () => {
    fails(["LUT_3D_SIZE 2", ...identity_lines(2).slice(0, 7)].join("\n"), "This LUT should have 8 entries but has 7.");
  });

  it("reads a 1D LUT", () => {
    const lut = parse_cube_lut("LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n");
    expect([lut.kind, lut.size, lut.data.length]).toEqual(["1d", 3, 9]);
  });

  it.each([
    ["LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n", "This LUT says its size twice."],
    ["LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n", "This LUT says its size twice."],
    ["0 0 0\n1 1 1\n", "This file is not a .cube LUT."],
    ["", "This file is not a .cube LUT."],
    ['TITLE "x"\n', "This file is not a .cube LUT."],
    ["LUT_3D_SIZE 130\n", "3D LUTs can be 2 to 129 points a side."],
    ["LUT_3D_SIZE 2.5\n", "3D LUTs can be 2 to 129 points a side."],
    ["LUT_3D_SIZE 1\n", "3D LUTs can be 2 to 129 points a side."],
    ["LUT_3D_SIZE\n", "3D LUTs can be 2 to 129 points a side."],
    ["LUT_3D_SIZE big\n", "3D LUTs can be 2 to 129 points a side."],
    ["LUT_1D_SIZE 1\n", "1D LUTs can be 2 to 65536 points long."],
    ["LUT_1D_SIZE 65537\n", "1D LUTs can be 2 to 65536 points long."],
    ["LUT_1D_SIZE 2\n0 0 0 0\n1 1 1\n", "This LUT has a line that is not three numbers."],
    ["LUT_1D_SIZE 2\n0 0\n1 1 1\n", "This LUT has a line that is not three numbers."],
    ["LUT_1D_SIZE 2\n0 0 x\n1 1 1\n", "This LUT has a line that is not three numbers."],
    ["LUT_1D_SIZE 2\n0 0 1e999\n1 1 1\n", "This LUT has a line that is not three numbers."],
    ["LUT_1D_SIZE 2\n- 0 0\n1 1 1\n", "This LUT has a line that is not three numbers."],
    ["LUT_1D_SIZE 2\n0 0 0\n1 1 1\nDOMAIN_MAX 1 1 0\n", "This LUT has a broken domain."],
    ["LUT_1D_SIZE 2\nDOMAIN_MIN 0 0\n0 0 0\n1 1 1\n", "This LUT has a broken domain."],
    ["LUT_1D_SIZE 2\nDOMAIN_MIN 0 0 0 0\n0 0 0\n1 1 1\n", "This LUT has a broken domain."],
    ["LUT_1D_SIZE 2\nDOMAIN_MAX 1 1 inf\n0 0 0\n1 1 1\n", "This LUT has a broken domain."],
    ["LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0\n0 0 0\n1 1 1\n", "This LUT has a broken input range."],
    ["LUT_1D_SIZE 2\nLUT_3D_INPUT_RANGE a 1\n0 0 0\n1 1 1\n", "This LUT has a broken input range."],
    ["LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 1 1\n0 0 0\n1 1 1\n", "This LUT has a broken domain."],
  ])("%j fails with %j", (text, message) => {
    fails(text, message);
  });

  it("checks the size before the entries, and the entries before the domain", () => {
    fails("LUT_3D_SIZE 200\n0 0 0\n", "3D LUTs can be 2 to 129 points a side.");
    fails("LUT_1D_SIZE 3\nDOMAIN_MAX 1 1 0\n0 0 0\n", "This LUT should have 3 entries but has 1.");
  });

  it("skips comments, indented comments, empty lines and unknown keywords, in any order", () => {
    const text = [
      "\uFEFF# a comment",
      "   # an indented comment",
      "",
      "0 0 0\r",
      "LUT_IN_VIDEO_RANGE",
      "  1 1 1  ",
      "FLAGS anything 1 2",
      "LUT_1D_SIZE 2\r",
      "",
    ].join("\n");
    const lut = parse_cube_lut(text);
    expect([lut.kind, lut.size, Array.from(lut.data)]).toEqual(["1d", 2, [0, 0, 0, 1, 1, 1]]);
  });

  it("reads data lines that start with a sign or a point, and exponents", () => {
    const lut = parse_cube_lut("LUT_1D_SIZE 2\n-0.5 +0.25 .5\n1e-3 2E1 1.\n");
    expect(Array.from(lut.data)).toEqual([-0.5, 0.25, 0.5, 0.001, 20, 1].map(Math.fround));
  });

  it("reads numbers exactly as Number() does, also in the long forms", () => {
    const values = ["0.1234567890123456789", "123456789012345678", "0.000000000000000000000000123", "7", "0.333333"];
    const lut = parse_cube_lut(`LUT_1D_SIZE 2\n${values.slice(0, 3).join(" ")}\n${values.slice(2).join(" ")}\n`);
    expect(Array.from(lut.data)).toEqual([...values.slice(0, 3), ...values.slice(2)].map((v) => Math.fround(Number(v))));
  });

  it.each([
    ['TITLE "Night"', "Night"],
    ["TITLE Night", "Night"],
    ['TITLE  "Night time"  ', "Night time"],
    ['TITLE "A "quoted" word"', 'A "quoted" word'],
  ])("reads the title of %j as %j", (line, title) => {
    expect(parse_cube_lut(`${line}\nLUT_1D_SIZE 2\n0 0 0\n1 1 1`).title).toBe(title);
  });

  it.each([["TITLE"], ['TITLE ""'], ["TITLE   "]])("gives no title for %j", (line) => {
    expect("title" in parse_cube_lut(`${line}\nLUT_1D_SIZE 2\n0 0 0\n1 1 1`)).toBe(false);
  });

  it("reads domains and input ranges", () => {
    const a = parse_cube_lut("LUT_1D_SIZE 2\nDOMAIN_MIN -1 0 0.5\nDOMAIN_MAX 2 1 4\n0 0 0\n1 1 1\n");
    expect([a.domainMin, a.domainMax]).toEqual([
      [-1, 0, 0.5],
      [2, 1, 4],
    ]);
    const b = parse_cube_lut("LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0 4 extra\n0 0 0\n1 1 1\n");
    expect([b.domainMin, b.domainMax]).toEqual([
      [0, 0, 0],
      [4, 4, 4],
    ]);
  });
});

describe("write_cube_lut", () => {
  it("writes no DOMAIN lines for the default domain, six decimals, and reads back the same record", () => {
    const lut = parse_cube_lut(['TITLE "Night"', "LUT_3D_SIZE 2", ...identity_lines(2)].join("\n"));
    const text = write_cube_lut(lut);
    expect(text.split("\n").slice(0, 4)).toEqual([
      'TITLE "Night"',
      "LUT_3D_SIZE 2",
      "0.000000 0.000000 0.000000",
      "1.000000 0.000000 0.000000",
    ]);
    expect(text).not.toContain("DOMAIN");
    expect(text.endsWith("1.000000 1.000000 1.000000\n")).toBe(true);
    expect(parse_cube_lut(text)).toEqual(lut);
  });

  it("writes the product's name without a title, and DOMAIN lines for another domain", () => {
    const lut: LutTable = {
      kind: "1d",
      size: 2,
      domainMin: [0, -0.5, 0],
      domainMax: [1, 1, 2.25],
      data: new Float32Array([0.1234567, 0, 0, 1, 1, 1]),
    };
    expect(write_cube_lut(lut)).toBe(
      'TITLE "Fennlow"\nLUT_1D_SIZE 2\nDOMAIN_MIN 0 -0.5 0\nDOMAIN_MAX 1 1 2.25\n0.123457 0.000000 0.000000\n1.000000 1.000000 1.000000\n',
    );
    const back = parse_cube_lut(write_cube_lut(lut));
    expect([back.domainMin, back.domainMax, back.title]).toEqual([lut.domainMin, lut.domainMax, "Fennlow"]);
  });

  it("round-trips data to six decimals", () => {
    const lut = build_lattice(5, ([r, g, b]) => [Math.sqrt(r), g * g, 1 - b], "Curve");
    const back = parse_cube_lut(write_cube_lut(lut));
    expect(back.title).toBe("Curve");
    for (let i = 0; i < lut.data.length; i++) expect(back.data[i]).toBeCloseTo(lut.data[i], 6);
  });
});

describe("sample_lut", () => {
  const ramp = parse_cube_lut("LUT_1D_SIZE 3\n0 0 0\n0.25 0.5 1\n1 1 1\n");

  it("interpolates a 1D LUT per channel", () => {
    expect(sample_lut(ramp, [0.5, 0.5, 0.5])).toEqual([0.25, 0.5, 1]);
    expect(sample_lut(ramp, [0.25, 0.75, 1])).toEqual([0.125, 0.75, 1]);
  });

  it("uses the nearest edge outside the domain and interpolates within the last interval at the top", () => {
    expect(sample_lut(ramp, [-3, 9, 1])).toEqual([0, 1, 1]);
  });

  it("interpolates a 3D LUT trilinearly", () => {
    const lut = build_lattice(3, ([r, g, b]) => [r * g, b, (r + g + b) / 3]);
    const [x, y, z] = sample_lut(lut, [0.25, 0.75, 0.4]);
    // r·g is bilinear on each cell, so the sample of the product is exact on the grid corners only
    expect(y).toBeCloseTo(0.4, 6);
    expect(z).toBeCloseTo((0.25 + 0.75 + 0.4) / 3, 6);
    expect(x).toBeCloseTo(0.25 * 0.75, 6);
    const id = parse_cube_lut(["LUT_3D_SIZE 2", ...identity_lines(2)].join("\n"));
    const p: Rgb = [0.1, 0.6, 0.9];
    sample_lut(id, p).forEach((v, i) => expect(v).toBeCloseTo(p[i], 6));
    expect(sample_lut(id, [2, -1, 0.5])).toEqual([1, 0, 0.5]);
  });

  it("maps through the domain", () => {
    const lut = parse_cube_lut("LUT_1D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n0 0 0\n1 1 1\n");
    expect(sample_lut(lut, [1, 2, 0.5])).toEqual([0.5, 1, 0.25]);
  });

  it("does not clamp the result", () => {
    const lut = parse_cube_lut("LUT_1D_SIZE 2\n-1 0 0\n2 3 4\n");
    expect(sample_lut(lut, [0, 1, 1])).toEqual([-1, 3, 4]);
  });
});

describe("build_lattice", () => {
  it("samples red fastest, clamps each output, and titles the record", () => {
    const seen: Rgb[] = [];
    const lut = build_lattice(
      2,
      (c) => {
        seen.push(c);
        return [c[0] * 2 - 0.5, c[1], -c[2]];
      },
      "T",
    );
    expect(seen).toEqual([
      [0, 0, 0],
      [1, 0, 0],
      [0, 1, 0],
      [1, 1, 0],
      [0, 0, 1],
      [1, 0, 1],
      [0, 1, 1],
      [1, 1, 1],
    ]);
    expect(Array.from(lut.data.slice(0, 6))).toEqual([0, 0, 0, 1, 0, 0]);
    expect([lut.kind, lut.size, lut.title, lut.domainMin, lut.domainMax]).toEqual(["3d", 2, "T", [0, 0, 0], [1, 1, 1]]);
    expect("title" in build_lattice(2, (c) => c)).toBe(false);
  });
});

describe("a 129-point LUT", () => {
  it("holds 2,146,689 entries", () => {
    const n = 129;
    const parts: string[] = ['TITLE "Big"', "LUT_3D_SIZE 129"];
    const v = Array.from({ length: n }, (_, i) => (i / 128).toFixed(6));
    for (let b = 0; b < n; b++) for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) parts.push(v[r] + " " + v[g] + " " + v[b]);
    // How long it takes is the project text benchmark's (bench/project_text.mjs: under 1 s).
    const lut = parse_cube_lut(parts.join("\n") + "\n");
    expect(lut.data.length).toBe(6440067);
    expect(lut.data[6440066]).toBe(1);
  }, 120_000);
});
