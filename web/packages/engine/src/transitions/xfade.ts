// The "xfade" filter text of the built-in transitions.
//
// ffmpeg 5.1 (Debian's) lacks twelve of the transitions that later versions of "xfade"
// offer: cover and reveal in four directions and the four winds. Those are written as
// "xfade=transition=custom" expressions that draw the same pictures: the expression sees
// the progress P (1 at the start, 0 at the end), the pixel X, Y of a W × H frame, the
// current plane's values A (outgoing) and B (incoming), and a0…a3, b0…b3 to read either
// picture's plane at another pixel. The expressions use no registers (st, ld): xfade
// evaluates one expression from several threads at once, which would share them.
import { ff_number } from "../expr/ffmpeg";

/** The outgoing ("a") or incoming ("b") picture's current plane at (x, y). */
function plane_at(picture: "a" | "b", x: string, y: string): string {
  const at = (p: number): string => picture + p + "(" + x + "," + y + ")";
  return "if(eq(PLANE,0)," + at(0) + ",if(eq(PLANE,1)," + at(1) + ",if(eq(PLANE,2)," + at(2) + "," + at(3) + ")))";
}

/**
 * The incoming picture slides over the outgoing one (cover) or the outgoing one slides off
 * the incoming one (reveal), moving towards `to` by whole pixels as ffmpeg moves them.
 */
function slide_expr(kind: "cover" | "reveal", to: "left" | "right" | "up" | "down"): string {
  const across = to === "left" || to === "right";
  const pos = across ? "X" : "Y";
  const size = across ? "W" : "H";
  const back = to === "left" || to === "up";
  // Where the pixel reads the moving picture: shifted by the part already travelled.
  const shifted = "(" + pos + (back ? "-" : "+") + "floor(P*" + size + "))";
  const onIncoming = back ? "gte(" + shifted + ",0)" : "lt(" + shifted + "," + size + ")";
  const at = (picture: "a" | "b", p: string): string => (across ? plane_at(picture, p, "Y") : plane_at(picture, "X", p));
  if (kind === "cover") return "if(" + onIncoming + "," + at("b", shifted) + ",A)";
  // Reveal: the outgoing picture's pixels come round from the other side of the frame.
  return "if(" + onIncoming + ",B," + at("a", shifted + (back ? "+" : "-") + size) + ")";
}

/**
 * Wind: rows (or columns) of the incoming picture blow in with a random lead each, with a
 * soft edge 0.2 of the frame wide. `from` is the side the incoming picture enters from.
 */
function wind_expr(from: "right" | "left" | "bottom" | "top"): string {
  const noise = "(sin(" + (from === "right" || from === "left" ? "Y*78.233" : "X*12.9898") + ")*43758.545)";
  const r = "(" + noise + "-floor(" + noise + "))";
  const f = { right: "(1-X/W)", left: "(X/W)", bottom: "(1-Y/H)", top: "(Y/H)" }[from];
  const t = "clip(-5*(" + f + "*0.8+0.2*" + r + "-(1-P)*1.2),0,1)";
  const k = "(" + t + "*" + t + "*(3-2*" + t + "))";
  return "B*" + k + "+A*(1-" + k + ")";
}

const CUSTOM: ReadonlyMap<string, string> = new Map([
  ["coverleft", slide_expr("cover", "left")],
  ["coverright", slide_expr("cover", "right")],
  ["coverup", slide_expr("cover", "up")],
  ["coverdown", slide_expr("cover", "down")],
  ["revealleft", slide_expr("reveal", "left")],
  ["revealright", slide_expr("reveal", "right")],
  ["revealup", slide_expr("reveal", "up")],
  ["revealdown", slide_expr("reveal", "down")],
  ["hlwind", wind_expr("right")],
  ["hrwind", wind_expr("left")],
  ["vuwind", wind_expr("bottom")],
  ["vdwind", wind_expr("top")],
]);

/** The "xfade" filter of an ffmpeg transition name with its duration and offset in seconds. */
export function xfade_text(name: string, duration: number, offset: number): string {
  const custom = CUSTOM.get(name);
  const transition = custom === undefined ? name : "custom:expr='" + custom + "'";
  return "xfade=transition=" + transition + ":duration=" + ff_number(duration) + ":offset=" + ff_number(offset);
}

/**
 * What a custom transition shows at one pixel: the pixel of one picture at another place, or
 * a mix of both pictures' pixels at the same place (B × mix + A × (1 − mix)).
 */
export type CustomTransitionPixel = { picture: "a" | "b"; x: number; y: number } | { mix: number };

/** The names of the transitions written as "xfade=transition=custom" expressions. */
export const custom_xfade_names: readonly string[] = Object.freeze([...CUSTOM.keys()]);

/**
 * The same pictures as the expressions above, pixel by pixel, for drawers that run them
 * elsewhere (a shader or a canvas): progress P runs from 1 at the start to 0 at the end as
 * xfade's does; X, Y are whole pixels of a W × H frame. Undefined for other names.
 */
export function custom_xfade_pixel(name: string, P: number, X: number, Y: number, W: number, H: number): CustomTransitionPixel | undefined {
  const slide = /^(cover|reveal)(left|right|up|down)$/.exec(name);
  if (slide) {
    const to = slide[2];
    const across = to === "left" || to === "right";
    const pos = across ? X : Y;
    const size = across ? W : H;
    const back = to === "left" || to === "up";
    const shifted = pos + (back ? -1 : 1) * Math.floor(P * size);
    const onIncoming = back ? shifted >= 0 : shifted < size;
    const at = (picture: "a" | "b", p: number): CustomTransitionPixel => (across ? { picture, x: p, y: Y } : { picture, x: X, y: p });
    if (slide[1] === "cover") return onIncoming ? at("b", shifted) : { picture: "a", x: X, y: Y };
    return onIncoming ? { picture: "b", x: X, y: Y } : at("a", shifted + (back ? size : -size));
  }
  const from = ({ hlwind: "right", hrwind: "left", vuwind: "bottom", vdwind: "top" } as const)[name as "hlwind"];
  if (from === undefined) return undefined;
  const noise = Math.sin(from === "right" || from === "left" ? Y * 78.233 : X * 12.9898) * 43758.545;
  const r = noise - Math.floor(noise);
  const f = { right: 1 - X / W, left: X / W, bottom: 1 - Y / H, top: Y / H }[from];
  const t = Math.min(1, Math.max(0, -5 * (f * 0.8 + 0.2 * r - (1 - P) * 1.2)));
  return { mix: t * t * (3 - 2 * t) };
}
