// The preview's benchmark page: cold exact-frame requests, the compositor's frame time, and
// single layers drawn for comparison with ffmpeg.
import { default_shape, type Clip, type EffectInstance, type TextContent } from "@fennlow/engine";
import { Compositor } from "../src/gl/compositor";
import { prepareGrade } from "../src/gl/grade";
import { plainLayer, type GradeTables, type Layer, type Scene } from "../src/gl/scene";
import { drawShape } from "../src/draw/shape";
import { drawTitle } from "../src/draw/title";
import { FrameCache } from "../src/mp4/frame_cache";

function image(url: string): Promise<HTMLImageElement> {
  return new Promise((ok, fail) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => ok(img);
    img.onerror = () => fail(new Error("could not load " + url));
    img.src = url;
  });
}

/** Milliseconds from the request of the frame at each time to its bitmap, each with a cold cache. */
async function exactFrames(url: string, times: number[]): Promise<number[]> {
  const out: number[] = [];
  for (const t of times) {
    let wake = () => {};
    const cache = new FrameCache(() => wake());
    const start = performance.now();
    for (;;) {
      if (cache.frame(url, t)) break;
      if (cache.state(url) === "off") throw new Error("the frame cache could not open the video");
      await new Promise<void>((ok) => {
        wake = ok;
        setTimeout(ok, 100);
      });
    }
    out.push(performance.now() - start);
    cache.dispose();
  }
  return out;
}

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

/** Mean milliseconds per frame at 1920 × 1080 with four layers and a grade, the GPU waited for. */
async function frameTime(pictureUrl: string, videoUrl: string, frames: number): Promise<{ ms: number; first: number }> {
  const canvas = document.createElement("canvas");
  const comp = new Compositor(canvas);
  comp.resize(1920, 1080);
  let wake = () => {};
  const cache = new FrameCache(() => wake());
  let f;
  while (!(f = cache.frame(videoUrl, 1))) await new Promise<void>((ok) => ((wake = ok), setTimeout(ok, 100)));
  const pic = await image(pictureUrl);
  const title: TextContent = {
    text: "Fennlow",
    style: { font: "Inter", weight: 700, italic: false, size: 140, colour: "#FFFFFF", align: "centre", lineHeight: 1.2, letterSpacing: 0 },
    animIn: "none",
    animOut: "none",
    animInDuration: 0,
    animOutDuration: 0,
  };
  const titleCanvas = drawTitle(title, 0, 4, 1920, 1080, 1920);
  const shapeCanvas = drawShape(
    { shape: { ...default_shape("star"), width: 400, height: 400, fill: { type: "solid", colour: "#FFB000" } } } as unknown as Clip,
    1920,
    1080,
    1920,
  );
  const grade = prepareGrade({ ...zero, exposure: 0.2, contrast: 0.2, saturation: 0.3, temperature: 0.3, shadows: 0.2 });
  const scene = (i: number): Scene => ({
    background: [0, 0, 0],
    items: [
      { layer: plainLayer({ source: f!.bitmap, srcW: f!.width, srcH: f!.height, frameKey: "wc:" + i, grade }) },
      {
        layer: plainLayer({
          source: pic,
          srcW: pic.naturalWidth,
          srcH: pic.naturalHeight,
          cacheKey: "pic",
          scale: 0.4,
          x: -500,
          y: -250,
          grade,
        }),
      },
      { layer: plainLayer({ source: titleCanvas, srcW: 1920, srcH: 1080, fit: "canvas", frameKey: "title" }) },
      { layer: plainLayer({ source: shapeCanvas, srcW: 1920, srcH: 1080, fit: "canvas", frameKey: "shape", x: 500, y: 250 }) },
    ],
  });
  const px = new Uint8Array(4);
  const sync = () => comp.gl.readPixels(0, 0, 1, 1, comp.gl.RGBA, comp.gl.UNSIGNED_BYTE, px);
  let start = performance.now();
  comp.render(scene(0));
  sync();
  const first = performance.now() - start;
  start = performance.now();
  // Each frame uploads the video frame again, as playback does.
  for (let i = 1; i <= frames; i++) {
    comp.render(scene(i));
    sync();
  }
  const ms = (performance.now() - start) / frames;
  cache.dispose();
  comp.dispose();
  return { ms, first };
}

export interface DrawCase {
  name: string;
  effects?: EffectInstance[];
  tables?: GradeTables;
  layer?: Partial<Layer>;
  /** A solid layer under the picture. */
  under?: [number, number, number];
  /** A transition from the picture to solid blue at progress p. */
  transition?: { kind: string; p: number };
}

/** Each case's picture as RGBA bytes, base64, at the picture's own size over black. */
async function draw(pictureUrl: string, cases: DrawCase[]): Promise<Record<string, string>> {
  const pic = await image(pictureUrl);
  const w = pic.naturalWidth;
  const h = pic.naturalHeight;
  const canvas = document.createElement("canvas");
  const comp = new Compositor(canvas);
  comp.resize(w, h);
  const out: Record<string, string> = {};
  for (const c of cases) {
    const items: Scene["items"] = [];
    if (c.under)
      items.push({
        layer: plainLayer({ solid: [c.under[0] / 255, c.under[1] / 255, c.under[2] / 255, 1], fit: "stretch", srcW: w, srcH: h }),
      });
    const layer = plainLayer({
      source: pic,
      srcW: w,
      srcH: h,
      fit: "stretch",
      cacheKey: "pic",
      effects: c.effects,
      gradeTables: c.tables,
      ...c.layer,
    });
    if (c.transition) {
      const blue = plainLayer({ solid: [0, 0, 1, 1], fit: "stretch", srcW: w, srcH: h });
      items.push({ transition: { transition: c.transition.kind, p: c.transition.p, a: layer, b: blue } });
    } else {
      items.push({ layer });
    }
    comp.render({ background: [0, 0, 0], items });
    const px = comp.readPixels();
    let s = "";
    for (let i = 0; i < px.length; i += 0x8000) s += String.fromCharCode(...px.subarray(i, i + 0x8000));
    out[c.name] = btoa(s);
  }
  comp.dispose();
  return out;
}

(globalThis as Record<string, unknown>).__fennlowBench = { exactFrames, frameTime, draw };
