// Video effects: frame and shadow, keying and masks, time (clip helpers).
import {
  type ExprNode,
  H,
  W,
  X,
  Y,
  abs,
  add,
  div,
  hypot,
  if_gt,
  if_lt,
  max,
  min,
  mix,
  mul,
  param,
  smoothstep,
  step,
  sub,
} from "../expr/node";
import { bool_param, choice_param, colour_param, hex_to_rgb, num_param } from "./params";
import { Lm, S, fx, num, px, rgb_params } from "./programs";
import type { EffectDef, PixelProgram } from "./steps";

/** Colour channels from the picture, its alpha multiplied by `keep`. */
function keep_alpha(keep: ExprNode): PixelProgram {
  return { r: S("r", X, Y), g: S("g", X, Y), b: S("b", X, Y), a: mul(S("a", X, Y), keep) };
}

/** The control's colour as drawbox text: "0x" and its six digits. */
function box_colour(text: string): string {
  return "0x" + text.slice(1);
}

export const frame_effects: EffectDef[] = [
  fx(
    "letterbox",
    "Letterbox",
    "frame",
    "letterbox",
    [num_param("ratio", "Shape", 2.39, 1, 3, { step: 0.01 }), colour_param("colour", "Colour", "#000000")],
    (p, ctx) => {
      const bar = Math.max(0, Math.round((ctx.h - ctx.w / num(p, "ratio")) / 2));
      if (bar === 0) return [];
      const c = box_colour(p.colour as string);
      const o = add(if_lt(Y, param("bar"), 1, 0), if_gt(Y, sub(sub(H, param("bar")), 0.5), 1, 0));
      return [
        {
          op: "native",
          ff:
            "drawbox=x=0:y=0:w=" +
            ctx.w +
            ":h=" +
            bar +
            ":c=" +
            c +
            ":t=fill,drawbox=x=0:y=" +
            (ctx.h - bar) +
            ":w=" +
            ctx.w +
            ":h=" +
            bar +
            ":c=" +
            c +
            ":t=fill",
          preview: {
            r: mix(S("r", X, Y), param("cr"), o),
            g: mix(S("g", X, Y), param("cg"), o),
            b: mix(S("b", X, Y), param("cb"), o),
            a: max(S("a", X, Y), o),
          },
          params: { bar, ...rgb_params(p.colour as string) },
        },
      ];
    },
  ),
  fx(
    "border",
    "Picture frame",
    "frame",
    "border",
    [num_param("width", "Width", 24, 0, 200, { unit: "px", step: 1 }), colour_param("colour", "Colour", "#FFFFFF")],
    (p, ctx) => {
      const n = Math.round(px(num(p, "width"), ctx));
      if (n === 0) return [];
      const bw = param("bw");
      const inside = mul(step(bw, X), step(bw, Y), step(X, sub(sub(W, bw), 1)), step(Y, sub(sub(H, bw), 1)));
      return [
        {
          op: "native",
          ff: "drawbox=x=0:y=0:w=" + ctx.w + ":h=" + ctx.h + ":t=" + n + ":c=" + box_colour(p.colour as string),
          preview: {
            r: mix(param("cr"), S("r", X, Y), inside),
            g: mix(param("cg"), S("g", X, Y), inside),
            b: mix(param("cb"), S("b", X, Y), inside),
            a: max(S("a", X, Y), sub(1, inside)),
          },
          params: { bw: n, ...rgb_params(p.colour as string) },
        },
      ];
    },
  ),
  fx(
    "drop-shadow",
    "Drop shadow",
    "frame",
    "shadow",
    [
      num_param("x", "Across", 12, -100, 100, { unit: "px", step: 1 }),
      num_param("y", "Down", 12, -100, 100, { unit: "px", step: 1 }),
      num_param("blur", "Softness", 16, 0, 100, { unit: "px", step: 1 }),
      colour_param("colour", "Colour", "#000000"),
      num_param("opacity", "Opacity", 0.6, 0, 1),
    ],
    (p, ctx) => {
      const dx = Math.round(px(num(p, "x"), ctx));
      const dy = Math.round(px(num(p, "y"), ctx));
      const sigma = Math.max(0.1, px(num(p, "blur"), ctx));
      // Room for the shadow's offset and its blurred edge.
      const pad = Math.ceil(Math.max(Math.abs(dx), Math.abs(dy)) + 3 * sigma + 2);
      return [
        { op: "pad", px: pad },
        { op: "shadow", dx, dy, sigma, colour: hex_to_rgb(p.colour as string), opacity: num(p, "opacity") },
      ];
    },
    true,
  ),
  fx(
    "outline",
    "Outline",
    "frame",
    "outline",
    [num_param("width", "Width", 6, 1, 40, { unit: "px", step: 0.5 }), colour_param("colour", "Colour", "#FFFFFF")],
    (p, ctx) => {
      const n = Math.max(0.5, px(num(p, "width"), ctx));
      return [
        { op: "pad", px: Math.ceil(2 * n + 2) },
        { op: "outline", sigma: 0.6 * n, threshold: 0.08, colour: hex_to_rgb(p.colour as string) },
      ];
    },
    true,
  ),
];

export const key_effects: EffectDef[] = [
  fx(
    "chroma-key",
    "Green screen",
    "key",
    "chroma-key",
    [
      colour_param("colour", "Key colour", "#00B140"),
      num_param("similarity", "Range", 0.12, 0.01, 0.5, { step: 0.005 }),
      num_param("softness", "Softness", 0.08, 0, 0.5, { step: 0.005 }),
      num_param("spill", "Remove spill", 0.5, 0, 1),
    ],
    (p) => {
      const key = hex_to_rgb(p.colour as string);
      return [
        {
          op: "chromakey",
          key,
          similarity: num(p, "similarity"),
          blend: num(p, "softness"),
          spill: num(p, "spill"),
          spillType: key[2] > key[1] ? "blue" : "green",
        },
      ];
    },
    true,
  ),
  fx(
    "luma-key",
    "Luma key",
    "key",
    "luma-key",
    [
      num_param("threshold", "Brightness", 0, 0, 1),
      num_param("tolerance", "Range", 0.1, 0, 1),
      num_param("softness", "Softness", 0.1, 0, 1),
      bool_param("invert", "Keep only that brightness"),
    ],
    (p) => {
      // Pixels whose brightness lies within the tolerance of the threshold become transparent.
      const tol = param("tol");
      const keep = smoothstep(tol, add(tol, param("soft")), abs(sub(Lm(X, Y), param("thr"))));
      return [
        {
          op: "pixel",
          program: keep_alpha(p.invert === true ? sub(1, keep) : keep),
          params: { thr: num(p, "threshold"), tol: num(p, "tolerance"), soft: Math.max(0.001, num(p, "softness")) },
        },
      ];
    },
    true,
  ),
  fx(
    "mask",
    "Mask",
    "key",
    "mask",
    [
      choice_param("shape", "Shape", "ellipse", [
        ["ellipse", "Ellipse"],
        ["rect", "Rectangle"],
      ]),
      num_param("x", "Across", 0.5, 0, 1),
      num_param("y", "Down", 0.5, 0, 1),
      num_param("width", "Width", 0.6, 0.01, 1.5),
      num_param("height", "Height", 0.6, 0.01, 1.5),
      num_param("feather", "Feather", 20, 0, 300, { unit: "px", step: 1 }),
      bool_param("invert", "Invert"),
    ],
    (p, ctx) => {
      const ex = sub(X, mul(param("mx"), W));
      const ey = sub(Y, mul(param("my"), H));
      const hx = mul(param("mw"), W, 0.5);
      const hy = mul(param("mh"), H, 0.5);
      // Signed distance to the shape's edge, negative inside.
      const q = p.shape === "rect" ? max(sub(abs(ex), hx), sub(abs(ey), hy)) : mul(sub(hypot(div(ex, hx), div(ey, hy)), 1), min(hx, hy));
      const f = param("f");
      const keep = sub(1, smoothstep(mul(-1, f), f, q));
      return [
        {
          op: "pixel",
          program: keep_alpha(p.invert === true ? sub(1, keep) : keep),
          params: {
            mx: num(p, "x"),
            my: num(p, "y"),
            mw: num(p, "width"),
            mh: num(p, "height"),
            f: Math.max(0.5, px(num(p, "feather"), ctx)) / 2,
          },
        },
      ];
    },
    true,
  ),
];

export const time_effects: EffectDef[] = [
  {
    kind: "speed-ramp",
    name: "Speed ramp",
    category: "time",
    thumbnail: "speed-ramp",
    preview: "helper",
    export: "helper",
    helper: "speedRamp",
    makesAlpha: false,
    params: [
      choice_param("preset", "Curve", "montage", [
        ["montage", "Montage"],
        ["hero", "Hero"],
        ["bullet", "Bullet"],
        ["flash-in", "Flash in"],
        ["flash-out", "Flash out"],
        ["jump", "Jump cut"],
      ]),
      num_param("segments", "Steps", 8, 3, 24, { step: 1 }),
    ],
    steps: () => [],
  },
  {
    kind: "freeze-stylised",
    name: "Freeze with style",
    category: "time",
    thumbnail: "freeze",
    preview: "helper",
    export: "helper",
    helper: "freezeStylised",
    makesAlpha: false,
    params: [
      choice_param("style", "Style", "comic", [
        ["comic", "Comic"],
        ["noir", "Noir"],
        ["pop", "Pop"],
        ["flash", "Flash"],
      ]),
      num_param("duration", "Length", 1.5, 0.2, 10, { unit: "s", step: 0.1 }),
    ],
    steps: () => [],
  },
];
