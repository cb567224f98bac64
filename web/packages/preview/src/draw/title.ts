// Titles and captions drawn with Canvas 2D into a canvas the size of the render frame, with
// their entrance and exit animations.
import { cssFontFamilies, type CaptionTrack, type Caption, type Clip, type TextContent, type TextStyle } from "@fennlow/engine";
import { colourText, makeCanvas, prepare, type Ctx2D, type DrawCanvas } from "./canvas";

const easeOut = (x: number) => 1 - (1 - x) ** 3;
const easeBack = (x: number) => 1 + 2.2 * (x - 1) ** 3 + 1.2 * (x - 1) ** 2;
const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);

export interface AnimState {
  alpha: number;
  dx: number;
  dy: number;
  scale: number;
  blur: number;
  /** Characters shown; all when undefined. */
  shown?: number;
}

/** The look of an animation at progress x, for n characters at font size s (render pixels). */
export function animState(name: string, x: number, n: number, s: number): AnimState {
  x = clamp01(x);
  const a = easeOut(x);
  const st: AnimState = { alpha: 1, dx: 0, dy: 0, scale: 1, blur: 0 };
  switch (name) {
    case "fade":
      st.alpha = a;
      break;
    case "rise":
      st.alpha = a;
      st.dy = (1 - a) * s * 0.6;
      break;
    case "pop":
      st.alpha = Math.min(1, 3 * x);
      st.scale = 0.6 + 0.4 * easeBack(x);
      break;
    case "typewriter":
      st.shown = Math.floor(n * x);
      break;
    case "slide-left":
      st.alpha = a;
      st.dx = (1 - a) * s * 2;
      break;
    case "slide-right":
      st.alpha = a;
      st.dx = -(1 - a) * s * 2;
      break;
    case "blur-in":
      st.alpha = a;
      st.blur = (1 - a) * s * 0.25;
      break;
  }
  return st;
}

/** The canvas font text of a style at size s. */
export function fontText(style: Pick<TextStyle, "font" | "weight" | "italic">, s: number): string {
  const family = cssFontFamilies(style.font);
  return (style.italic ? "italic " : "") + style.weight + " " + s + "px " + family + ', -apple-system, "Segoe UI", system-ui, sans-serif';
}

/** The animation state of a title at a local time. */
export function titleState(title: TextContent, localTime: number, clipDuration: number, n: number, s: number): AnimState {
  const hasIn = title.animIn !== "none" && title.animInDuration > 0;
  const hasOut = title.animOut !== "none" && title.animOutDuration > 0;
  const pin = hasIn ? localTime / title.animInDuration : 1;
  const pout = hasOut ? (clipDuration - localTime) / title.animOutDuration : 1;
  if (pin < 1) return animState(title.animIn, pin, n, s);
  if (pout < 1) return animState(title.animOut, pout, n, s);
  return animState("none", 1, n, s);
}

/** Greedy wrapping at white space to the width; an empty line stays empty. */
export function wrapLines(lines: string[], width: number, measure: (t: string) => number): string[] {
  const out: string[] = [];
  for (const line of lines) {
    const words = line.split(/\s+/).filter((w) => w !== "");
    if (words.length === 0) {
      out.push("");
      continue;
    }
    let cur = words[0];
    for (const w of words.slice(1)) {
      const next = cur + " " + w;
      if (measure(next) <= width) cur = next;
      else {
        out.push(cur);
        cur = w;
      }
    }
    out.push(cur);
  }
  return out;
}

function roundRect(ctx: Ctx2D, x: number, y: number, w: number, h: number, r: number): void {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/** A part of the frame: left and top edges, width and height, in pixels of the frame. */
export interface FrameBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The lines of a title as they are set: the context's font and spacing, and their sizes. */
interface TitleLayout {
  lines: string[];
  widths: number[];
  blockW: number;
  blockH: number;
  lineHeight: number;
  /** Font size and the frame's scale against the project (render pixels per project pixel). */
  s: number;
  d: number;
}

function layoutTitle(ctx: Ctx2D, title: TextContent, width: number, projectWidth: number, wrap: number | undefined): TitleLayout {
  const st = title.style;
  const d = width / projectWidth;
  const s = st.size * d;
  ctx.font = fontText(st, s);
  const spacing = (st.letterSpacing ?? 0) * d;
  const native = "letterSpacing" in ctx;
  if (native) (ctx as CanvasRenderingContext2D).letterSpacing = spacing + "px";
  const measure = (t: string) => ctx.measureText(t).width + (native ? 0 : Math.max(0, Array.from(t).length - 1) * spacing);
  let lines = title.text.split("\n");
  if (wrap !== undefined) lines = wrapLines(lines, width * wrap, measure);
  const lineHeight = s * st.lineHeight;
  const widths = lines.map(measure);
  return { lines, widths, blockW: Math.max(1, ...widths), blockH: lineHeight * lines.length, lineHeight, s, d };
}

/** Where a line starts, across and down from the block's centre. */
function lineOrigin(style: TextStyle, l: TitleLayout, i: number): [number, number] {
  const lw = l.widths[i];
  const x = style.align === "left" ? -l.blockW / 2 : style.align === "right" ? l.blockW / 2 - lw : -lw / 2;
  return [x, -l.blockH / 2 + l.lineHeight * (i + 0.5)];
}

export function drawTitle(
  title: TextContent,
  localTime: number,
  clipDuration: number,
  width: number,
  height: number,
  projectWidth: number,
  yOffset = 0,
  canvas?: DrawCanvas,
  wrapFraction?: number,
  box?: FrameBox,
): DrawCanvas {
  // With a box, the canvas holds only that part of the frame, drawn exactly as in the whole one.
  const [c, ctx] = box ? prepare(canvas, box.w, box.h) : prepare(canvas, width, height);
  if (box) ctx.translate(-box.x, -box.y);
  const st = title.style;
  const chars = Array.from(title.text);
  const anim = titleState(title, localTime, clipDuration, chars.length, st.size * (width / projectWidth));
  const layout = layoutTitle(ctx, title, width, projectWidth, anim.shown === undefined ? wrapFraction : undefined);
  const { lines, blockW, blockH, d } = layout;
  ctx.translate(width / 2 + anim.dx, height / 2 + yOffset * d + anim.dy);
  ctx.scale(anim.scale, anim.scale);
  ctx.globalAlpha = anim.alpha;
  if (anim.blur > 0.3) ctx.filter = "blur(" + anim.blur + "px)";
  const bg = st.background;
  if (bg && bg.opacity > 0) {
    const p = bg.padding * d;
    ctx.fillStyle = colourText(bg.colour, bg.opacity);
    roundRect(ctx, -blockW / 2 - p, -blockH / 2 - 0.6 * p, blockW + 2 * p, blockH + 1.2 * p, bg.radius * d);
    ctx.fill();
  }
  if (st.shadow) {
    ctx.shadowColor = /^#[0-9a-fA-F]{6}$/.test(st.shadow.colour) ? colourText(st.shadow.colour, 0.6) : st.shadow.colour;
    ctx.shadowBlur = st.shadow.blur * d;
    ctx.shadowOffsetX = st.shadow.x * d;
    ctx.shadowOffsetY = st.shadow.y * d;
  }
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  // Characters shown count across lines, so a typewriter title fills its final layout.
  let left = anim.shown ?? Infinity;
  lines.forEach((line, i) => {
    const cps = Array.from(line);
    const text = left >= cps.length ? line : cps.slice(0, Math.max(0, left)).join("");
    left -= cps.length + 1;
    if (text === "") return;
    const [x, y] = lineOrigin(st, layout, i);
    if (st.stroke && st.stroke.width > 0) {
      ctx.lineJoin = "round";
      ctx.lineWidth = st.stroke.width * 2 * d;
      ctx.strokeStyle = colourText(st.stroke.colour);
      ctx.strokeText(text, x, y);
      ctx.shadowColor = "transparent";
    }
    ctx.fillStyle = colourText(st.colour);
    ctx.fillText(text, x, y);
  });
  return c;
}

/**
 * The part of the frame that a title's pictures at these times can touch: its lines' glyphs,
 * background, outline, blur and shadow, moved and scaled as each time's animation has them,
 * with a margin for edge smoothing. Edges are even and inside the frame (whose size is rounded
 * as the canvas rounds it). It comes from the layout the drawing itself uses.
 */
export function titleBox(
  title: TextContent,
  times: number[],
  clipDuration: number,
  width: number,
  height: number,
  projectWidth: number,
  yOffset = 0,
  wrapFraction?: number,
): FrameBox {
  const ctx = makeCanvas(1, 1).getContext("2d") as Ctx2D;
  const st = title.style;
  const n = Array.from(title.text).length;
  const layouts = new Map<boolean, { layout: TitleLayout; local: [number, number, number, number] }>();
  // The block's own extent around its centre, before any animation.
  const extent = (wrapped: boolean) => {
    const known = layouts.get(wrapped);
    if (known) return known;
    const layout = layoutTitle(ctx, title, width, projectWidth, wrapped ? wrapFraction : undefined);
    const { s, d, blockW, blockH } = layout;
    let [l, t, r, b] = [-blockW / 2, -blockH / 2, blockW / 2, blockH / 2];
    ctx.textBaseline = "middle";
    ctx.textAlign = "left";
    layout.lines.forEach((line, i) => {
      if (line === "") return;
      const [x, y] = lineOrigin(st, layout, i);
      const m = ctx.measureText(line);
      // Glyphs may reach past their advance and the line's height; without these measures a
      // whole size either way covers them.
      l = Math.min(l, x - (Number.isFinite(m.actualBoundingBoxLeft) ? m.actualBoundingBoxLeft : s));
      r = Math.max(r, x + (Number.isFinite(m.actualBoundingBoxRight) ? m.actualBoundingBoxRight : layout.widths[i] + s));
      t = Math.min(t, y - (Number.isFinite(m.actualBoundingBoxAscent) ? m.actualBoundingBoxAscent : s));
      b = Math.max(b, y + (Number.isFinite(m.actualBoundingBoxDescent) ? m.actualBoundingBoxDescent : s));
    });
    // Half the outline, and smoothing of glyph edges.
    const grow = (st.stroke && st.stroke.width > 0 ? st.stroke.width * d : 0) + 0.05 * s + 2;
    [l, t, r, b] = [l - grow, t - grow, r + grow, b + grow];
    const bg = st.background;
    if (bg && bg.opacity > 0) {
      const p = bg.padding * d;
      [l, t, r, b] = [
        Math.min(l, -blockW / 2 - p - 1),
        Math.min(t, -blockH / 2 - 0.6 * p - 1),
        Math.max(r, blockW / 2 + p + 1),
        Math.max(b, blockH / 2 + 0.6 * p + 1),
      ];
    }
    const out = { layout, local: [l, t, r, b] as [number, number, number, number] };
    layouts.set(wrapped, out);
    return out;
  };
  let [L, T, R, B] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const time of times) {
    const anim = titleState(title, time, clipDuration, n, st.size * (width / projectWidth));
    const { layout, local } = extent(anim.shown === undefined && wrapFraction !== undefined);
    const cx = width / 2 + anim.dx;
    const cy = height / 2 + yOffset * layout.d + anim.dy;
    const k = anim.scale;
    // Blur spreads about three of its radii; a shadow moves the picture and spreads 1.5 of its
    // blur. Neither follows the drawing's scale, but both are taken at least at it.
    const blur = anim.blur > 0.3 ? 3 * anim.blur * Math.max(1, k) + 2 : 0;
    let [l, t, r, b] = [cx + k * local[0] - blur, cy + k * local[1] - blur, cx + k * local[2] + blur, cy + k * local[3] + blur];
    const sh = st.shadow;
    if (sh) {
      const spread = 1.5 * sh.blur * layout.d + 2;
      const [ox, oy] = [sh.x * layout.d, sh.y * layout.d];
      [l, t, r, b] = [
        Math.min(l, l + ox - spread),
        Math.min(t, t + oy - spread),
        Math.max(r, r + ox + spread),
        Math.max(b, b + oy + spread),
      ];
    }
    [L, T, R, B] = [Math.min(L, l), Math.min(T, t), Math.max(R, r), Math.max(B, b)];
  }
  const fw = Math.max(1, Math.round(width));
  const fh = Math.max(1, Math.round(height));
  if (!(L < R && T < B)) return { x: 0, y: 0, w: Math.min(2, fw), h: Math.min(2, fh) };
  const down = (v: number, max: number) => Math.min(max, Math.max(0, Math.floor(v / 2) * 2));
  const up = (v: number, max: number) => Math.min(max, Math.max(0, Math.ceil(v / 2) * 2));
  const x = down(L, fw);
  const y = down(T, fh);
  const w = Math.max(Math.min(2, fw - x), up(R, fw) - x);
  const h = Math.max(Math.min(2, fh - y), up(B, fh) - y);
  return { x: Math.min(x, fw - w), y: Math.min(y, fh - h), w, h };
}

// Far finer than any drawing shows, and coarse enough that an exit's frame and the entrance's
// frame it mirrors (times counted from the other end differ in their last bits) get one key.
const keyNumber = (v: number) => Math.round(v * 1e9) / 1e9;

/**
 * What of a title's picture changes with time: two times with the same key draw the same
 * picture, so an export draws and encodes it once and writes the same bytes again.
 */
export function titleFrameKey(clip: Clip, localTime: number, width: number, projectWidth: number): string {
  const t = clip.text;
  if (!t) return "";
  const s = t.style.size * (width / projectWidth);
  const a = titleState(t, localTime, clip.duration, Array.from(t.text).length, s);
  return [a.alpha, a.dx, a.dy, a.scale, a.blur > 0.3 ? a.blur : 0, a.shown ?? -1].map(keyNumber).join(" ");
}

export function titleIsAnimated(clip: Clip): boolean {
  const t = clip.text;
  return !!t && ((t.animIn !== "none" && t.animInDuration > 0) || (t.animOut !== "none" && t.animOutDuration > 0));
}

export function drawTitleClip(
  clip: Clip,
  localTime: number,
  width: number,
  height: number,
  projectWidth: number,
  canvas?: DrawCanvas,
  box?: FrameBox,
): DrawCanvas {
  if (!clip.text) return box ? prepare(canvas, box.w, box.h)[0] : prepare(canvas, width, height)[0];
  return drawTitle(clip.text, localTime, clip.duration, width, height, projectWidth, 0, canvas, undefined, box);
}

/** The part of the frame a title clip's pictures at these times can touch (see titleBox). */
export function titleClipBox(clip: Clip, times: number[], width: number, height: number, projectWidth: number): FrameBox | undefined {
  return clip.text ? titleBox(clip.text, times, clip.duration, width, height, projectWidth) : undefined;
}

/** A caption as a still title, and how far below the centre it sits (project pixels). */
function captionTitle(track: CaptionTrack, caption: Caption, width: number, height: number, projectWidth: number): [TextContent, number] {
  const title: TextContent = {
    text: caption.text,
    style: track.style,
    animIn: "none",
    animOut: "none",
    animInDuration: 0,
    animOutDuration: 0,
  };
  return [title, ((track.position - 0.5) * projectWidth * height) / width];
}

/** Captions wrap to this share of the frame's width. */
const CAPTION_WRAP = 0.86;

export function drawCaption(
  track: CaptionTrack,
  caption: Caption,
  width: number,
  height: number,
  projectWidth: number,
  canvas?: DrawCanvas,
  box?: FrameBox,
): DrawCanvas {
  const [title, yOffset] = captionTitle(track, caption, width, height, projectWidth);
  return drawTitle(title, 0, 1, width, height, projectWidth, yOffset, canvas, CAPTION_WRAP, box);
}

/** The part of the frame a caption's picture can touch (see titleBox). */
export function captionBox(track: CaptionTrack, caption: Caption, width: number, height: number, projectWidth: number): FrameBox {
  const [title, yOffset] = captionTitle(track, caption, width, height, projectWidth);
  return titleBox(title, [0], 1, width, height, projectWidth, yOffset, CAPTION_WRAP);
}
