import { describe, expect, it } from "vitest";
import {
  lumaCurvePath,
  lumaFacts,
  lumaHistogram,
  paradeEdges,
  pictureFacts,
  plotScope,
  plotWeight,
  rgbHistogram,
  scopeCounts,
  scopePictureSize,
  SCOPE_BACKGROUND,
  ScopeRefresh,
  vectorPoint,
  vectorSquare,
} from "../src/index";

type Rgb = [number, number, number];

/** A picture of vertical bands, one colour each, left to right. */
function bands(colours: Rgb[], bandWidth: number, height: number): { rgba: Uint8Array; w: number; h: number } {
  const w = colours.length * bandWidth;
  const rgba = new Uint8Array(w * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < w; x++) {
      const [r, g, b] = colours[Math.floor(x / bandWidth)];
      rgba.set([r, g, b, 255], (y * w + x) * 4);
    }
  }
  return { rgba, w, h: height };
}

/** Half black (left), half white (right). */
const halfAndHalf = () =>
  bands(
    [
      [0, 0, 0],
      [255, 255, 255],
    ],
    48,
    54,
  );

/** The rows of one canvas column that received points. */
function litRows(counts: Uint32Array, cw: number, ch: number, x: number): number[] {
  const rows: number[] = [];
  for (let y = 0; y < ch; y++) if (counts[y * cw + x] > 0) rows.push(y);
  return rows;
}

describe("histograms", () => {
  it("of a half black, half white picture have exactly two peaks, at the ends", () => {
    const { rgba } = halfAndHalf();
    const h = rgbHistogram(rgba);
    for (const bins of [h.r, h.g, h.b, h.luma]) {
      expect(bins[0]).toBeCloseTo(1);
      expect(bins[127]).toBeCloseTo(1);
      expect(Array.from(bins.slice(1, 127)).every((v) => v === 0)).toBe(true);
    }
    const viewer = lumaHistogram(rgba);
    expect(viewer[0]).toBe(1);
    expect(viewer[63]).toBe(1);
    expect(viewer.slice(1, 63).every((v) => v === 0)).toBe(true);
  });

  it("place a grey level in its bin and scale every channel by the largest colour bin", () => {
    // Three quarters grey 128, one quarter pure red.
    const { rgba } = bands(
      [
        [128, 128, 128],
        [128, 128, 128],
        [128, 128, 128],
        [255, 0, 0],
      ],
      4,
      4,
    );
    const h = rgbHistogram(rgba);
    // Grey fills bin 64 of every channel (12 pixels); red adds 4 at the top of red, the bottom of green and blue.
    expect([h.r[64], h.g[64], h.b[64]]).toEqual([1, 1, 1]);
    expect(h.r[127]).toBeCloseTo(1 / 3);
    expect(h.g[0]).toBeCloseTo(1 / 3);
    // Red's luma is 0.2126 × 255 = 54.2, in bin 27 of 128.
    expect(h.luma[27]).toBeCloseTo(1 / 3);
    expect(h.luma[64]).toBe(1);
    // Luma goes over the largest colour bin, not its own: a pure red picture has luma 1 in bin 27.
    expect(rgbHistogram(bands([[255, 0, 0]], 2, 2).rgba).luma[27]).toBe(1);
  });

  it("state the crushed and clipped shares", () => {
    const { rgba } = halfAndHalf();
    expect(pictureFacts(rgba)).toEqual({ crushed: 50, clipped: 50 });
    expect(lumaFacts(lumaHistogram(rgba))).toEqual({ crushedBlacks: 50, clippedWhites: 50 });
    // Levels 4 and 251 still count; 5 and 250 do not.
    const edge = bands(
      [
        [4, 4, 4],
        [5, 5, 5],
        [250, 250, 250],
        [251, 251, 251],
      ],
      1,
      1,
    );
    expect(pictureFacts(edge.rgba)).toEqual({ crushed: 25, clipped: 25 });
    expect(pictureFacts(new Uint8Array(0))).toEqual({ crushed: 0, clipped: 0 });
    expect(lumaFacts(new Array(64).fill(0))).toEqual({ crushedBlacks: 0, clippedWhites: 0 });
  });

  it("draws the viewer's luma histogram as a closed curve in a 200 × 100 box", () => {
    const bins = new Array(64).fill(0);
    bins[0] = 1;
    bins[63] = 0.5;
    const path = lumaCurvePath(bins);
    expect(path.startsWith("M0 100 L0.00 4.00 L3.17 100.00")).toBe(true);
    expect(path.endsWith("L200.00 52.00 L200 100Z")).toBe(true);
  });
});

describe("waveform and parade", () => {
  it("puts each colour's Rec. 709 luma at its height, in its own columns", () => {
    const colours: [Rgb, number][] = [
      [[255, 255, 255], 255],
      [[0, 0, 0], 0],
      [[255, 0, 0], 54.213],
      [[0, 255, 0], 182.376],
      [[0, 0, 255], 18.411],
      [[128, 128, 128], 128],
    ];
    const { rgba, w, h } = bands(
      colours.map(([c]) => c),
      10,
      6,
    );
    const cw = 120;
    const ch = 101;
    const counts = scopeCounts("waveform", rgba, w, h, cw, ch);
    colours.forEach(([, luma], i) => {
      const row = Math.round((1 - luma / 255) * (ch - 1));
      for (let x = i * 20; x < (i + 1) * 20; x++) expect(litRows(counts, cw, ch, x), `band ${i} column ${x}`).toEqual([row]);
    });
    // Every picture pixel lands once per canvas column it covers (two here).
    expect(counts.reduce((a, b) => a + b, 0)).toBe(w * h * 2);
  });

  it("splits the parade into red, green and blue thirds, each at its channel's level", () => {
    const { rgba, w, h } = bands([[255, 0, 128]], 8, 8);
    const cw = 90;
    const ch = 51;
    const counts = scopeCounts("parade", rgba, w, h, cw, ch);
    const [r, g, b, end] = paradeEdges(cw);
    expect([r, g, b, end]).toEqual([0, 30, 60, 90]);
    const expected = [0, ch - 1, Math.round((1 - 128 / 255) * (ch - 1))];
    [r, g, b].forEach((from, c) => {
      for (let x = from; x < from + 30; x++) expect(litRows(counts, cw, ch, x)).toEqual([expected[c]]);
    });
  });

  it("plots points over the #07080a background with a brightness that grows with the count", () => {
    const { rgba, w, h } = bands([[255, 255, 255]], 4, 8);
    const image = plotScope("waveform", rgba, w, h, 8, 8);
    // The top row is lit (white pixels) with the waveform's colour; the rest is background.
    expect(Array.from(image.slice(0, 4))).toEqual([150 + 7, 235 + 8, 190 + 10, 255]);
    expect(Array.from(image.slice(8 * 4, 8 * 4 + 4))).toEqual([...SCOPE_BACKGROUND, 255]);
    expect(plotWeight(0, 2)).toBe(0);
    expect(plotWeight(1, 2)).toBeGreaterThan(0);
    expect(plotWeight(3, 2)).toBeGreaterThan(plotWeight(1, 2));
    expect(plotWeight(6, 2)).toBe(1);
    expect(plotWeight(600, 2)).toBe(1);
  });

  it("refuses a picture smaller than its stated size", () => {
    expect(() => plotScope("waveform", new Uint8Array(10), 4, 4, 8, 8)).toThrow(RangeError);
  });
});

describe("vectorscope", () => {
  const side = 101;
  const c = (side - 1) / 2;
  const reach = c * 0.92;
  const at = (rgb: Rgb) => vectorPoint(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, side);
  const angle = (p: { x: number; y: number }) => (Math.atan2(c - p.y, p.x - c) * 180) / Math.PI;
  const radius = (p: { x: number; y: number }) => Math.hypot(p.x - c, p.y - c);

  it.each<[string, Rgb, number, number]>([
    // name, colour, angle in degrees (counter-clockwise from the blue axis), distance from the centre
    ["red", [255, 0, 0], 102.9, 1.026],
    ["green", [0, 255, 0], -130.3, 1.191],
    ["blue", [0, 0, 255], -5.2, 1.004],
    ["yellow", [255, 255, 0], 174.8, 1.004],
    ["cyan", [0, 255, 255], -77.1, 1.026],
    ["magenta", [255, 0, 255], 49.7, 1.191],
  ])("puts %s at its hue angle and saturation", (_name, rgb, degrees, share) => {
    const p = at(rgb);
    expect(angle(p)).toBeCloseTo(degrees, 0);
    expect(radius(p) / reach).toBeCloseTo(share, 2);
  });

  it("puts every grey at the centre", () => {
    for (const v of [0, 64, 128, 255]) {
      const p = at([v, v, v]);
      expect(p.x).toBeCloseTo(c);
      expect(p.y).toBeCloseTo(c);
    }
  });

  it("counts points in the centred square and colours them by their angle", () => {
    const { rgba, w, h } = bands(
      [
        [255, 0, 0],
        [128, 128, 128],
      ],
      4,
      4,
    );
    const cw = 161;
    const ch = 101;
    const sq = vectorSquare(cw, ch);
    expect(sq).toEqual({ left: 30, top: 0, side: 101 });
    const counts = scopeCounts("vector", rgba, w, h, cw, ch);
    const red = at([255, 0, 0]);
    const redPixel = Math.round(red.y) * cw + sq.left + Math.round(red.x);
    const centrePixel = c * cw + sq.left + c;
    expect(counts[redPixel]).toBe(16);
    expect(counts[centrePixel]).toBe(16);
    expect(counts.reduce((a, b) => a + b, 0)).toBe(32);
    const image = plotScope("vector", rgba, w, h, cw, ch);
    const [r, g, b] = image.slice(redPixel * 4, redPixel * 4 + 3);
    // The red point is drawn in a red hue.
    expect(r).toBeGreaterThan(g);
    expect(r).toBeGreaterThan(b);
  });
});

describe("the scopes' picture and refresh", () => {
  it.each([
    [1920, 1080, 135],
    [1080, 1920, 427],
    [1000, 1000, 240],
    [10000, 10, 2],
    [0, 0, 135],
  ])("reads a %i × %i project back at 240 × %i", (w, h, height) => {
    expect(scopePictureSize(w, h)).toEqual({ width: 240, height });
  });

  it("takes a picture on change, or while playing, never too often and one at a time", () => {
    const r = new ScopeRefresh();
    expect(r.due(0, "a", false)).toBe(true);
    // One at a time: nothing until the last one is done.
    expect(r.due(500, "b", false)).toBe(false);
    r.done();
    // Paused and unchanged: nothing, however long it waits.
    expect(r.due(1000, "a", false)).toBe(false);
    // A change while paused: at most every 90 ms.
    expect(r.due(1050, "b", true)).toBe(true);
    r.done();
    expect(r.due(1100, "c", false)).toBe(false);
    expect(r.due(1140, "c", false)).toBe(true);
    r.done();
    // Playing: every 200 ms even when nothing else changed.
    expect(r.due(1300, "c", true)).toBe(false);
    expect(r.due(1340, "c", true)).toBe(true);
    r.done();
    expect(r.due(1540, "c", true)).toBe(true);
    r.done();
    // A failed read asks again on the next check.
    r.invalidate();
    expect(r.due(1640, "c", false)).toBe(true);
  });

  it("lets its caller rest only when nothing shown can be plotted anew", () => {
    const r = new ScopeRefresh();
    expect(r.resting("a", false)).toBe(false); // never plotted
    expect(r.due(0, "a", false)).toBe(true);
    expect(r.resting("a", false)).toBe(false); // a picture being taken
    r.done();
    expect(r.resting("a", false)).toBe(true);
    expect(r.resting("b", false)).toBe(false); // a change not plotted yet
    expect(r.resting("a", true)).toBe(false); // playing
    // An unreadable picture is not asked for again until the key changes (a new viewer picture).
    expect(r.due(100, "b", false)).toBe(true);
    r.invalidate();
    r.done();
    expect(r.resting("b", false)).toBe(true);
    expect(r.resting("c", false)).toBe(false);
  });
});
