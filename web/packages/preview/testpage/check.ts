// A test page of the compositor: draws known layers into a small frame and reads pixels back
// at chosen points. Bundled into one script that the page tests run inside the real page,
// in Chromium and in the desktop program's web view.
import { default_grade, grade_table, new_effect, default_shape, type Clip, type TextContent } from "@fennlow/engine";
import { Compositor } from "../src/gl/compositor";
import { prepareGrade } from "../src/gl/grade";
import { GlShaders } from "../src/gl/gl_shaders";
import { plainLayer, type Layer, type Scene } from "../src/gl/scene";
import { drawShape } from "../src/draw/shape";
import { StickerPictures, drawSticker } from "../src/draw/sticker";
import { drawTitle } from "../src/draw/title";
import { makeCanvas, type Ctx2D } from "../src/draw/canvas";
import type { FrameCache } from "../src/mp4/frame_cache";

export interface CheckInput {
  /** A 64 × 32 picture: red, green / blue, white quadrants. */
  pictureUrl: string;
  /** An H.264 MP4 whose frame n has red 6n, green 128, blue 255 − 6n. */
  videoUrl: string;
  /** Whether to decode with WebCodecs (the frame cache) as well as a video element. */
  frames?: boolean;
}

export interface Sample {
  name: string;
  x: number;
  y: number;
  got: number[];
  want: number[];
  tolerance: number;
}

const W = 320;
const H = 180;
const BG: [number, number, number] = [32 / 255, 32 / 255, 32 / 255];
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

const solid = (r: number, g: number, b: number, over: Partial<Layer> = {}): Layer =>
  plainLayer({ solid: [r / 255, g / 255, b / 255, 1], fit: "stretch", srcW: W, srcH: H, ...over });

/** Fails after `ms` with the name of what did not happen. */
function within<T>(what: string, ms: number, p: Promise<T>): Promise<T> {
  return Promise.race([p, new Promise<T>((_, fail) => setTimeout(() => fail(new Error(what + " took longer than " + ms + " ms")), ms))]);
}

function load<T extends HTMLImageElement | HTMLVideoElement>(el: T, url: string, ready: string): Promise<T> {
  return within(
    "loading " + url,
    30_000,
    new Promise((ok, fail) => {
      el.crossOrigin = "anonymous";
      el.addEventListener(ready, () => ok(el), { once: true });
      el.addEventListener("error", () => fail(new Error("could not load " + url)), { once: true });
      el.src = url;
    }),
  );
}

async function seek(video: HTMLVideoElement, t: number): Promise<void> {
  // A web view may fire "seeked" before the sought frame can be drawn from the element (the
  // desktop window now and then drew a blank one): where the element tells when it presents a
  // frame, wait for the sought one too, asked for before the seek so that it cannot be missed.
  let presented: Promise<unknown> = Promise.resolve();
  if ("requestVideoFrameCallback" in video) {
    presented = new Promise<void>((ok) => {
      const ask = () => video.requestVideoFrameCallback((_now, frame) => (Math.abs(frame.mediaTime - t) < 0.05 ? ok() : ask()));
      ask();
    });
  }
  await within(
    "seeking",
    30_000,
    new Promise<void>((ok) => {
      video.addEventListener("seeked", () => ok(), { once: true });
      video.currentTime = t;
    }),
  );
  // Bounded: an engine that presents nothing new for a stopped element leaves the check as it was.
  await Promise.race([presented, new Promise((ok) => setTimeout(ok, 5_000))]);
}

/** Makes a decoded-frame cache; absent where the page checks the compositor alone. */
export type MakeFrames = (onChange: () => void) => FrameCache | undefined;

export async function previewCheck(
  input: CheckInput,
  makeFrames?: MakeFrames,
): Promise<{ samples: Sample[]; renderer: string; ms: Record<string, number> }> {
  const canvas = document.createElement("canvas");
  const shaders = new GlShaders();
  await shaders.load("wipeLeft");
  const comp = new Compositor(canvas, true, shaders.get);
  comp.resize(W, H);
  const samples: Sample[] = [];
  const ms: Record<string, number> = {};
  const check = (name: string, scene: Scene, points: [number, number, number[], number?][]) => {
    comp.render(scene);
    const px = comp.readPixels();
    for (const [x, y, want, tolerance] of points) {
      const i = (y * W + x) * 4;
      samples.push({ name, x, y, got: Array.from(px.subarray(i, i + 3)), want, tolerance: tolerance ?? 3 });
    }
    return px;
  };
  const scene = (...layers: Layer[]): Scene => ({ background: BG, items: layers.map((layer) => ({ layer })) });
  const bg = [32, 32, 32];
  const [R, G, B, Wh] = [
    [255, 0, 0],
    [0, 255, 0],
    [0, 0, 255],
    [255, 255, 255],
  ];

  const picture = await load(new Image(), input.pictureUrl, "load");
  const pic = (over: Partial<Layer> = {}) => plainLayer({ source: picture, srcW: 64, srcH: 32, cacheKey: "img:test", ...over });

  check("background only", scene(), [[160, 90, bg]]);
  check("solid", scene(solid(255, 0, 0)), [
    [160, 90, R],
    [0, 0, R],
  ]);
  check("opacity", scene(solid(255, 255, 255, { opacity: 0.5 })), [[160, 90, [144, 144, 144], 2]]);
  check("blend of two layers", scene(solid(0, 0, 255), solid(255, 0, 0, { opacity: 0.5 })), [[160, 90, [128, 0, 128], 2]]);
  check("picture, fit (letterboxed)", scene(pic()), [
    [80, 50, R],
    [240, 50, G],
    [80, 130, B],
    [240, 130, Wh],
    [160, 5, bg],
    [160, 175, bg],
  ]);
  check("picture, fill", scene(pic({ fit: "fill" })), [
    [10, 10, R],
    [310, 170, Wh],
  ]);
  check("crop of the left half", scene(pic({ crop: { top: 0, right: 0, bottom: 0, left: 0.5 } })), [
    [160, 45, G],
    [160, 135, Wh],
    [40, 90, bg],
  ]);
  check("flip across", scene(pic({ flipH: true })), [
    [80, 50, G],
    [240, 130, B],
  ]);
  check("flip down", scene(pic({ flipV: true })), [
    [80, 50, B],
    [240, 130, G],
  ]);
  check("stored turned 90", scene(pic({ rotation: 90 })), [
    [137, 45, B],
    [182, 45, R],
    [137, 135, Wh],
    [182, 135, G],
    [60, 90, bg],
  ]);
  check("stored turned 180", scene(pic({ rotation: 180 })), [
    [80, 50, Wh],
    [240, 130, R],
  ]);
  check("stored turned 270", scene(pic({ rotation: 270 })), [
    [137, 45, G],
    [182, 45, Wh],
    [137, 135, R],
    [182, 135, B],
  ]);
  check("clip turned 90", scene(pic({ rotationDeg: 90 })), [
    [200, 50, R],
    [120, 130, Wh],
    [20, 90, bg],
  ]);
  check("placed, scaled", scene(pic({ scale: 0.25, x: -100, y: -50 })), [
    [50, 35, R],
    [70, 45, Wh],
    [160, 90, bg],
  ]);

  check("grade: exposure one stop", scene(solid(64, 64, 64, { grade: prepareGrade({ ...zero, exposure: 0.5 }) })), [
    [160, 90, [128, 128, 128], 2],
  ]);
  check("grade: no saturation", scene(solid(255, 0, 0, { grade: prepareGrade({ ...zero, saturation: -1 }) })), [
    [160, 90, [54, 54, 54], 2],
  ]);
  check("grade: contrast", scene(solid(191, 64, 128, { grade: prepareGrade({ ...zero, contrast: 1 }) })), [[160, 90, [229, 26, 128], 3]]);
  const inverse = Array.from({ length: 1024 * 3 }, (_, i) => 1 - Math.floor(i / 3) / 1023);
  const swap = { size: 2, data: Array.from({ length: 8 }, (_, i) => [(i >> 2) & 1, (i >> 1) & 1, i & 1]).flat() };
  check("grade table", scene(solid(51, 102, 153, { gradeTables: { key: "inverse", table: inverse } })), [[160, 90, [204, 153, 102], 2]]);
  check("grade lattice", scene(solid(51, 102, 153, { gradeTables: { key: "swap", lattice: swap } })), [[160, 90, [153, 102, 51], 2]]);
  check("table then lattice", scene(solid(51, 102, 153, { gradeTables: { key: "both", table: inverse, lattice: swap } })), [
    [160, 90, [102, 153, 204], 2],
  ]);
  const lifted = grade_table({ ...default_grade(), gain: { r: 0, g: 0, b: 0, y: 1 } })!;
  check("engine grade table: gain one stop", scene(solid(64, 64, 64, { gradeTables: { key: "gain", table: lifted.data } })), [
    [160, 90, [128, 128, 128], 2],
  ]);

  // Drawn layers: shape, sticker, title (a project 640 wide shown at 320).
  const shapeClip = {
    shape: { ...default_shape("rect"), width: 200, height: 100, fill: { type: "solid", colour: "#0000FF" } },
  } as unknown as Clip;
  const shapeCanvas = drawShape(shapeClip, W, H, 640);
  check("shape", scene(plainLayer({ source: shapeCanvas, srcW: W, srcH: H, fit: "canvas" })), [
    [160, 90, B],
    [160, 70, B],
    [100, 90, bg],
    [160, 60, bg],
  ]);
  const pictures = new StickerPictures();
  const heart = { set: "twemoji", id: "1f9e1", size: 160 };
  const stickerPicture = await pictures.ready(heart);
  const stickerCanvas = drawSticker({ sticker: heart } as unknown as Clip, 0, W, H, 640, stickerPicture);
  check("sticker", scene(plainLayer({ source: stickerCanvas, srcW: W, srcH: H, fit: "canvas" })), [
    [160, 95, [244, 144, 12], 6],
    [20, 20, bg],
  ]);
  const title: TextContent = {
    text: "Hello",
    style: {
      font: "Inter",
      weight: 700,
      italic: false,
      size: 60,
      colour: "#FFFFFF",
      align: "centre",
      lineHeight: 1.2,
      letterSpacing: 0,
      background: { colour: "#00FF00", opacity: 1, radius: 0, padding: 40 },
    },
    animIn: "none",
    animOut: "none",
    animInDuration: 0,
    animOutDuration: 0,
  };
  const titleCanvas = drawTitle(title, 0, 4, W, H, 640);
  const titlePx = check("title", scene(plainLayer({ source: titleCanvas, srcW: W, srcH: H, fit: "canvas" })), [
    [160, 90 - 18 - 5, G],
    [160, 90 + 18 + 5, G],
    [5, 90, bg],
  ]);
  // The box is centred: as much green left of the centre as right of it.
  const row = (y: number) => Array.from({ length: W }, (_, x) => titlePx.subarray((y * W + x) * 4, (y * W + x) * 4 + 3));
  const greens = row(90 - 18 - 5)
    .map((p, x) => (p[1] > 200 && p[0] < 60 ? x : -1))
    .filter((x) => x >= 0);
  samples.push({ name: "title box centred", x: 0, y: 0, got: [greens[0] + greens[greens.length - 1]], want: [W - 1], tolerance: 2 });
  const whites = row(90).filter((p) => p[0] > 200 && p[1] > 200 && p[2] > 200).length;
  samples.push({ name: "title has white letters", x: 0, y: 90, got: [Math.min(whites, 1)], want: [1], tolerance: 0 });
  // Drawn in memory, as the viewer and the export draw titles: as a layer, and as the PNG the
  // export stores, decoded again.
  const memory = drawTitle(title, 0, 4, W, H, 640, 0, makeCanvas(W, H, true));
  check("title drawn in memory", scene(plainLayer({ source: memory as TexImageSource, srcW: W, srcH: H, fit: "canvas" })), [
    [160, 90 - 18 - 5, G],
    [160, 90 + 18 + 5, G],
    [5, 90, bg],
  ]);
  const png =
    "convertToBlob" in memory
      ? await memory.convertToBlob({ type: "image/png" })
      : await new Promise<Blob>((ok, fail) => memory.toBlob((b) => (b ? ok(b) : fail(new Error("no PNG"))), "image/png"));
  const decoded = await createImageBitmap(png);
  const readBack = makeCanvas(W, H, true);
  const rc = readBack.getContext("2d") as Ctx2D;
  rc.drawImage(decoded, 0, 0);
  for (const [x, y, want] of [
    [160, 90 - 18 - 5, G],
    [5, 5, [0, 0, 0, 0]],
  ] as [number, number, number[]][]) {
    const px = rc.getImageData(x, y, 1, 1).data;
    samples.push({ name: "title PNG drawn in memory", x, y, got: Array.from(px.subarray(0, want.length)), want, tolerance: 2 });
  }

  // Transitions.
  const tr = (transition: string, p: number, params?: Record<string, number>): Scene => ({
    background: BG,
    items: [{ transition: { transition, p, a: solid(255, 0, 0), b: solid(0, 0, 255), params } }],
  });
  check("wipe left at half", tr("wipe-left", 0.5), [
    [100, 90, R],
    [220, 90, B],
  ]);
  check("cover from the right at a quarter", tr("cover-left", 0.25), [
    [200, 90, R],
    [300, 90, B],
  ]);
  check("reveal to the left at a quarter", tr("reveal-left", 0.25), [
    [40, 90, R],
    [300, 90, B],
  ]);
  check("cross dissolve at a quarter", tr("cross-dissolve", 0.25), [[160, 90, [191, 0, 64], 2]]);
  check("unknown transition fades", tr("no-such-transition", 0.25), [[160, 90, [191, 0, 64], 2]]);
  check("collection shader missing: linear mix", tr("gl-bow-tie-horizontal", 0.5), [[160, 90, [128, 0, 128], 2]]);
  check("collection shader", tr("gl-wipe-left", 0.5), [
    [100, 90, R],
    [220, 90, B],
  ]);
  check("wind to the left at the end", tr("wind-left", 1), [
    [10, 90, B],
    [300, 90, B],
  ]);
  check("wind to the left at the start", tr("wind-left", 0), [
    [10, 90, R],
    [300, 90, R],
  ]);

  // Effects and adjustment passes.
  check("invert effect", scene(solid(255, 0, 0, { effects: [new_effect("invert")] })), [[160, 90, [0, 255, 255]]]);
  check(
    "adjustment greys everything below",
    {
      background: BG,
      items: [{ layer: solid(255, 0, 0) }, { adjust: { grade: prepareGrade({ ...zero, saturation: -1 }), opacity: 1, time: 0 } }],
    },
    [[160, 90, [54, 54, 54], 2]],
  );
  check("blur keeps a flat colour", scene(solid(0, 255, 0, { blurPx: 4 })), [[160, 90, G]]);
  comp.render(scene(solid(255, 0, 0, { fit: "stretch" }), solid(0, 0, 255, { srcW: 160, srcH: 180, fit: "fit", x: 80 })));
  const small = comp.readSmall(32, 18);
  samples.push({
    name: "read small",
    x: 4,
    y: 9,
    got: Array.from(small.subarray((9 * 32 + 4) * 4, (9 * 32 + 4) * 4 + 3)),
    want: R,
    tolerance: 2,
  });
  samples.push({
    name: "read small",
    x: 28,
    y: 9,
    got: Array.from(small.subarray((9 * 32 + 28) * 4, (9 * 32 + 28) * 4 + 3)),
    want: B,
    tolerance: 2,
  });

  // Video: frame 25 (1 s at 25 fps) through a video element, and frames through WebCodecs.
  const frameColour = (n: number) => [6 * n, 128, 255 - 6 * n];
  const video = await load(document.createElement("video"), input.videoUrl, "loadeddata");
  video.muted = true;
  await seek(video, 1.0);
  const videoLayer = plainLayer({ source: video, srcW: video.videoWidth, srcH: video.videoHeight, frameKey: "v:1" });
  check("video element frame", scene(videoLayer), [[160, 90, frameColour(25), 8]]);
  let wake = () => {};
  const cache = input.frames === false ? undefined : makeFrames?.(() => wake());
  if (cache) {
    const wait = async (t: number) => {
      const start = performance.now();
      for (;;) {
        const f = cache.frame(input.videoUrl, t);
        if (f) return [f, performance.now() - start] as const;
        if (cache.state(input.videoUrl) === "off") throw new Error("the frame cache could not open the video");
        if (performance.now() - start > 30_000) throw new Error("the frame at " + t + " s was not decoded");
        await new Promise<void>((ok) => {
          wake = ok;
          setTimeout(ok, 200);
        });
      }
    };
    for (const [t, n] of [
      [1.0, 25],
      [0.5, 12],
      [1.51, 37],
    ] as const) {
      const [f, took] = await wait(t);
      ms["frame " + t] = took;
      check(
        "decoded frame at " + t + " s",
        scene(plainLayer({ source: f.bitmap, srcW: f.width, srcH: f.height, frameKey: "wc:" + f.index })),
        [[160, 90, frameColour(n), 8]],
      );
    }
    cache.dispose();
  }

  // A project frame: video under a picture, a shape, a sticker and a title, graded by an adjustment.
  const warm = prepareGrade({ ...zero, exposure: 0.25 });
  const frame: Scene = {
    background: BG,
    items: [
      { layer: { ...videoLayer, frameKey: "v:2" } },
      { layer: pic({ scale: 0.25, x: -100, y: -50 }) },
      { layer: plainLayer({ source: shapeCanvas, srcW: W, srcH: H, fit: "canvas", x: 100, y: 50, scale: 0.5 }) },
      { layer: plainLayer({ source: stickerCanvas, srcW: W, srcH: H, fit: "canvas", x: 100, y: -50, scale: 0.5 }) },
      { adjust: { grade: warm, opacity: 1, time: 0 } },
    ],
  };
  const lift = (c: number[]) => c.map((v) => Math.min(255, Math.round(v * Math.SQRT2)));
  check("project frame", frame, [
    [160, 90, lift(frameColour(25)), 10],
    [50, 35, lift(R), 3],
    [260, 140, lift(B), 3],
    [260, 42, lift([244, 144, 12]), 8],
  ]);
  const info = comp.gl.getExtension("WEBGL_debug_renderer_info");
  const renderer = String(info ? comp.gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : comp.gl.getParameter(comp.gl.RENDERER));
  comp.dispose();
  return { samples, renderer, ms };
}
