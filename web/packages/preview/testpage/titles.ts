// The title box's test page: titles drawn whole and drawn as their box in the real canvas,
// compared pixel for pixel.
import type { Caption, CaptionTrack, TextContent } from "@fennlow/engine";
import { makeCanvas, type DrawCanvas } from "../src/draw/canvas";
import { captionBox, drawCaption, drawTitle, titleBox, type FrameBox } from "../src/draw/title";

export interface TitleBoxCase {
  title: TextContent;
  duration: number;
  times: number[];
  width: number;
  height: number;
  projectWidth: number;
  yOffset?: number;
  wrap?: number;
  /** Drawn as a caption of this track instead (the title's text and style, at its position). */
  captionPosition?: number;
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
  let box: FrameBox;
  let draw: (t: number, canvas: DrawCanvas, box?: FrameBox) => void;
  if (c.captionPosition !== undefined) {
    const track = {
      id: "t",
      name: "Captions",
      language: "en",
      burnIn: true,
      style: c.title.style,
      position: c.captionPosition,
      captions: [],
    } as CaptionTrack;
    const caption: Caption = { id: "c", start: 0, end: 1, text: c.title.text };
    box = captionBox(track, caption, c.width, c.height, c.projectWidth);
    draw = (_t, canvas, b) => drawCaption(track, caption, c.width, c.height, c.projectWidth, canvas, b);
  } else {
    box = titleBox(c.title, c.times, c.duration, c.width, c.height, c.projectWidth, c.yOffset ?? 0, c.wrap);
    draw = (t, canvas, b) => drawTitle(c.title, t, c.duration, c.width, c.height, c.projectWidth, c.yOffset ?? 0, canvas, c.wrap, b);
  }
  const whole = makeCanvas(c.width, c.height, true);
  const part = makeCanvas(box.w, box.h, true);
  let outside = 0;
  let differing = 0;
  let drawn = 0;
  for (const t of c.times) {
    draw(t, whole);
    draw(t, part, box);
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
