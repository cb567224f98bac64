/// <reference types="node" />
// The transitions that this ffmpeg lacks are drawn by "xfade" expressions; their frames
// must be the pictures that the named transitions of later ffmpeg versions draw.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { custom_xfade_names, custom_xfade_pixel, xfade_filter } from "../src/index";
import { FFMPEG } from "./ffmpeg_tool";

const W = 64;
const H = 36;
const FRAMES = 10;

// Two pictures whose every pixel tells where it came from.
const A = (x: number, y: number): number[] => [x * 3, y * 5, 100];
const B = (x: number, y: number): number[] => [255 - x * 3, 200, y * 5 + 30];
const source = (r: string, g: string, b: string): string =>
  `color=black:s=${W}x${H}:r=${FRAMES}:d=2,format=gbrp,geq=r='${r}':g='${g}':b='${b}'`;

/** One transition's graph, its output labelled `out`. */
const transition_graph = (filter: string, n: number | string): string =>
  `${source("X*3", "Y*5", "100")}[a${n}];${source("255-X*3", "200", "Y*5+30")}[b${n}];[a${n}][b${n}]${filter},format=rgb24[out${n}]`;

/** The RGB frames of a transition over one second that starts at once: frame k is at progress 1 − k/10. */
function render(filter: string): Promise<Buffer> {
  return run_ffmpeg(["-filter_complex", transition_graph(filter, ""), "-map", "[out]", "-frames:v", "8", "-f", "rawvideo", "pipe:1"]);
}

let everyOne: Promise<Map<string, Buffer>> | undefined;

/**
 * The frames of `id`, drawn with every other transition of the file by one ffmpeg: its start
 * costs far more than these tiny pictures. When that run fails, `id` is drawn alone, so that
 * only a broken transition's own case fails.
 */
async function frames_of(id: string): Promise<Buffer> {
  everyOne ??= (async () => {
    const ids = Object.values(IDS);
    const dir = await mkdtemp(join(tmpdir(), "fennlow-xfade-"));
    try {
      const graph = ids.map((each, k) => transition_graph(xfade_filter(each, 1, 0)!, k)).join(";");
      const outputs = ids.flatMap((_, k) => ["-map", `[out${k}]`, "-frames:v", "8", "-f", "rawvideo", join(dir, `${k}.rgb`)]);
      await run_ffmpeg(["-filter_complex", graph, ...outputs]);
      return new Map(await Promise.all(ids.map(async (each, k) => [each, await readFile(join(dir, `${k}.rgb`))] as const)));
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  })();
  const all = await everyOne.catch(() => undefined);
  return all?.get(id) ?? render(xfade_filter(id, 1, 0)!);
}

/** ffmpeg's standard output, or its error output as the error. */
function run_ffmpeg(args: string[]): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const child = spawn(FFMPEG, ["-hide_banner", "-nostdin", "-v", "error", ...args]);
    const chunks: Buffer[] = [];
    let stderr = "";
    child.stdout.on("data", (d: Buffer) => chunks.push(d));
    child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
    child.on("close", (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(stderr))));
  });
}

type Model = (x: number, y: number, p: number) => number[];

/**
 * Where a pixel that left one side of the frame comes back on the other. (ffmpeg's own
 * reads one pixel past the row at the edge of the very first frame; this is the pixel
 * that belongs there.)
 */
const wrap = (a: number, n: number): number => ((a % n) + n) % n;

/** What later ffmpeg versions draw at progress p (1 → 0): the outgoing picture A, the incoming B. */
const MODELS: Record<string, Model> = {
  coverleft: (x, y, p) => {
    const zx = x + Math.trunc(-p * W);
    return zx >= 0 && zx < W ? B(zx, y) : A(x, y);
  },
  coverright: (x, y, p) => {
    const zx = x + Math.trunc(p * W);
    return zx >= 0 && zx < W ? B(zx, y) : A(x, y);
  },
  coverup: (x, y, p) => {
    const zy = y + Math.trunc(-p * H);
    return zy >= 0 && zy < H ? B(x, zy) : A(x, y);
  },
  coverdown: (x, y, p) => {
    const zy = y + Math.trunc(p * H);
    return zy >= 0 && zy < H ? B(x, zy) : A(x, y);
  },
  revealleft: (x, y, p) => {
    const zx = x + Math.trunc(-p * W);
    return zx >= 0 && zx < W ? B(x, y) : A(wrap(zx, W), y);
  },
  revealright: (x, y, p) => {
    const zx = x + Math.trunc(p * W);
    return zx >= 0 && zx < W ? B(x, y) : A(wrap(zx, W), y);
  },
  revealup: (x, y, p) => {
    const zy = y + Math.trunc(-p * H);
    return zy >= 0 && zy < H ? B(x, y) : A(x, wrap(zy, H));
  },
  revealdown: (x, y, p) => {
    const zy = y + Math.trunc(p * H);
    return zy >= 0 && zy < H ? B(x, y) : A(x, wrap(zy, H));
  },
};

// The winds: each row (column) gets a random lead and a soft edge. ffmpeg's own noise is
// computed in single precision, the expression's in double, so rows start at other points
// of the same kind of noise; the model follows the expression's noise.
function wind(f: (x: number, y: number) => number, seed: (x: number, y: number) => number): Model {
  return (x, y, p) => {
    const s = Math.sin(seed(x, y)) * 43758.545;
    const r = s - Math.floor(s);
    const t = Math.min(1, Math.max(0, -5 * (f(x, y) * 0.8 + 0.2 * r - (1 - p) * 1.2)));
    const k = t * t * (3 - 2 * t);
    const a = A(x, y);
    const b = B(x, y);
    return a.map((v, i) => b[i] * k + v * (1 - k));
  };
}

const WINDS: Record<string, Model> = {
  hlwind: wind(
    (x) => 1 - x / W,
    (_x, y) => y * 78.233,
  ),
  hrwind: wind(
    (x) => x / W,
    (_x, y) => y * 78.233,
  ),
  vuwind: wind(
    (_x, y) => 1 - y / H,
    (x) => x * 12.9898,
  ),
  vdwind: wind(
    (_x, y) => y / H,
    (x) => x * 12.9898,
  ),
};

const IDS: Record<string, string> = {
  coverleft: "cover-left",
  coverright: "cover-right",
  coverup: "cover-up",
  coverdown: "cover-down",
  revealleft: "reveal-left",
  revealright: "reveal-right",
  revealup: "reveal-up",
  revealdown: "reveal-down",
  hlwind: "wind-left",
  hrwind: "wind-right",
  vuwind: "wind-up",
  vdwind: "wind-down",
};

/** The largest difference of any channel of any pixel between frame k and the model. */
async function worst(id: string, model: Model, frames: number[]): Promise<number> {
  const video = await frames_of(id);
  let most = 0;
  for (const k of frames) {
    // xfade's progress is single precision.
    const p = Math.fround(1 - Math.fround(k / FRAMES));
    const base = k * W * H * 3;
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const want = model(x, y, p);
        for (let c = 0; c < 3; c++) {
          most = Math.max(most, Math.abs(video[base + (y * W + x) * 3 + c] - Math.trunc(want[c])));
        }
      }
    }
  }
  return most;
}

describe("transitions drawn by xfade expressions", () => {
  it.each(Object.keys(MODELS))(
    "%s moves whole pixels as ffmpeg's own does",
    async (name) => {
      expect(await worst(IDS[name], MODELS[name], [0, 3, 5, 7])).toBe(0);
    },
    60_000,
  );

  it.each(Object.keys(WINDS))(
    "%s blows in with a soft edge",
    async (name) => {
      expect(await worst(IDS[name], WINDS[name], [0, 3, 5, 7])).toBeLessThanOrEqual(1);
    },
    60_000,
  );

  it("gives drawers elsewhere the same pixels as the expressions", () => {
    expect([...custom_xfade_names].sort()).toEqual(Object.keys(IDS).sort());
    const all = { ...MODELS, ...WINDS };
    let most = 0;
    for (const name of custom_xfade_names) {
      for (const p of [1, 0.7, 0.5, 0.3, 0.05]) {
        for (let y = 0; y < H; y++) {
          for (let x = 0; x < W; x++) {
            const px = custom_xfade_pixel(name, p, x, y, W, H)!;
            const got =
              "mix" in px ? A(x, y).map((v, i) => B(x, y)[i] * px.mix + v * (1 - px.mix)) : (px.picture === "a" ? A : B)(px.x, px.y);
            const want = all[name](x, y, p);
            for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(got[c] - want[c]));
          }
        }
      }
    }
    expect(most).toBeLessThan(1e-9);
    expect(custom_xfade_pixel("fade", 0.5, 0, 0, W, H)).toBeUndefined();
  });
});
