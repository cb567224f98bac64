// The title box's test page: titles drawn whole and drawn as their box in the real canvas,
// compared pixel for pixel.
import type { TextContent } from "@fennlow/engine";
import { makeCanvas } from "../src/draw/canvas";
import { drawTitle, titleBox } from "../src/draw/title";

export interface TitleBoxCase {
  title: TextContent;
  duration: number;
  times: number[];
  width: number;
  height: number;
  projectWidth: number;
  yOffset?: number;
  wrap?: number;
}

export interface TitleBoxResult {
  box: { x: number; y: number; w: number; h: number };
  /** Drawn pixels (any alpha) of the whole frame outside the box, over all times. */
  outside: number;
  /** Bytes of the boxed pictures that differ from the same part of the whole frame. */
  differing: number;
  /** Drawn pixels of the whole frame, over all times: the title is really there. */
  drawn: number;
}

function check(c: TitleBoxCase): TitleBoxResult {
  const box = titleBox(c.title, c.times, c.duration, c.width, c.height, c.projectWidth, c.yOffset ?? 0, c.wrap);
  const whole = makeCanvas(c.width, c.height, true);
  const part = makeCanvas(box.w, box.h, true);
  let outside = 0;
  let differing = 0;
  let drawn = 0;
  for (const t of c.times) {
    drawTitle(c.title, t, c.duration, c.width, c.height, c.projectWidth, c.yOffset ?? 0, whole, c.wrap);
    drawTitle(c.title, t, c.duration, c.width, c.height, c.projectWidth, c.yOffset ?? 0, part, c.wrap, box);
    const a = (whole.getContext("2d") as OffscreenCanvasRenderingContext2D).getImageData(0, 0, c.width, c.height).data;
    const b = (part.getContext("2d") as OffscreenCanvasRenderingContext2D).getImageData(0, 0, box.w, box.h).data;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        const i = (y * c.width + x) * 4;
        if (a[i + 3] === 0) continue;
        drawn++;
        if (x < box.x || y < box.y || x >= box.x + box.w || y >= box.y + box.h) outside++;
      }
    }
    for (let y = 0; y < box.h; y++) {
      for (let x = 0; x < box.w; x++) {
        const i = ((y + box.y) * c.width + x + box.x) * 4;
        const j = (y * box.w + x) * 4;
        for (let k = 0; k < 4; k++) if (a[i + k] !== b[j + k]) differing++;
      }
    }
  }
  return { box, outside, differing, drawn };
}

(globalThis as Record<string, unknown>).__fennlowTitleBoxCheck = (cases: TitleBoxCase[]) => cases.map(check);
