// Titles and captions drawn with Canvas 2D into a canvas the size of the render frame, with
// their entrance and exit animations.
import type { CaptionTrack, Caption, Clip, TextContent, TextStyle } from "@fennlow/engine";
import { colourText, prepare, type Ctx2D, type DrawCanvas } from "./canvas";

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
  const family = /\s/.test(style.font) && !style.font.includes(",") ? '"' + style.font + '"' : style.font;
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
): DrawCanvas {
  const [c, ctx] = prepare(canvas, width, height);
  const st = title.style;
  const d = width / projectWidth;
  const s = st.size * d;
  const chars = Array.from(title.text);
  const anim = titleState(title, localTime, clipDuration, chars.length, s);
  ctx.font = fontText(st, s);
  const spacing = (st.letterSpacing ?? 0) * d;
  const native = "letterSpacing" in ctx;
  if (native) (ctx as CanvasRenderingContext2D).letterSpacing = spacing + "px";
  const measure = (t: string) => ctx.measureText(t).width + (native ? 0 : Math.max(0, Array.from(t).length - 1) * spacing);
  let lines = title.text.split("\n");
  if (wrapFraction !== undefined && anim.shown === undefined) lines = wrapLines(lines, width * wrapFraction, measure);
  const lineHeight = s * st.lineHeight;
  const widths = lines.map(measure);
  const blockW = Math.max(1, ...widths);
  const blockH = lineHeight * lines.length;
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
    const lw = widths[i];
    const x = st.align === "left" ? -blockW / 2 : st.align === "right" ? blockW / 2 - lw : -lw / 2;
    const y = -blockH / 2 + lineHeight * (i + 0.5);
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

export function drawTitleClip(clip: Clip, localTime: number, width: number, height: number, projectWidth: number, canvas?: DrawCanvas): DrawCanvas {
  if (!clip.text) return prepare(canvas, width, height)[0];
  return drawTitle(clip.text, localTime, clip.duration, width, height, projectWidth, 0, canvas);
}

export function drawCaption(track: CaptionTrack, caption: Caption, width: number, height: number, projectWidth: number, canvas?: DrawCanvas): DrawCanvas {
  const title: TextContent = { text: caption.text, style: track.style, animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0 };
  const yOffset = ((track.position - 0.5) * projectWidth * height) / width;
  return drawTitle(title, 0, 1, width, height, projectWidth, yOffset, canvas, 0.86);
}
