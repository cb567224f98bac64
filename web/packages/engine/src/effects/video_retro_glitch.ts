// Video effects: retro, glitch, stylise.
import {
  type ExprNode,
  H,
  T,
  V,
  W,
  X,
  Y,
  add,
  div,
  exp,
  floor,
  hash1,
  hypot,
  min,
  mix,
  mod,
  mul,
  param,
  saturate,
  sin,
  smoothstep,
  sqrt,
  step,
  sub,
} from "../expr/node";
import { bool_param, colour_param, num_param } from "./params";
import { CX, CY, IDENTITY, Lm, S, SEPIA, fx, mix_matrix, num, px, rad, rgb_params, saturation_matrix, sq } from "./programs";
import type { EffectDef, Step } from "./steps";

/** Rows in the second half of each period darkened: 1 − dark·step(period/2, Y mod period). */
const STRIPE = sub(1, mul(param("dark"), step(div(param("period"), 2), mod(Y, param("period")))));

function scanlines(dark: number, period: number): Step {
  return { op: "strip", axis: "y", value: STRIPE, params: { dark, period } };
}

export const retro_effects: EffectDef[] = [
  fx(
    "film-grain",
    "Film grain",
    "retro",
    "grain",
    [num_param("amount", "Amount", 0.35, 0, 1), bool_param("colour", "Colour grain")],
    (p) => (num(p, "amount") === 0 ? [] : [{ op: "grain", strength: Math.round(num(p, "amount") * 60), colour: p.colour as boolean }]),
  ),
  fx("vhs", "VHS", "retro", "vhs", [num_param("amount", "Amount", 0.6, 0, 1)], (p, ctx) => {
    const n = num(p, "amount");
    if (n === 0) return [];
    return [
      { op: "chromashift", shift: Math.max(1, Math.round(px(4 * n, ctx))) },
      { op: "blur", sigma: Math.max(0.1, px(1.6 * n, ctx)), sigmaV: 0.01 },
      { op: "matrix", m: saturation_matrix(1 + 0.3 * n) },
      { op: "grain", strength: Math.round(n * 24), colour: false },
      scanlines(0.28 * n, Math.max(2, Math.round(px(4, ctx)))),
    ];
  }),
  fx("old-film", "Old film", "retro", "old-film", [num_param("amount", "Amount", 0.7, 0, 1)], (p) => {
    const t = num(p, "amount");
    if (t === 0) return [];
    const tick = floor(mul(T, 12));
    const flicker = sub(1, add(mul(param("fl"), add(0.5, mul(0.5, sin(mul(T, 31.4))))), mul(param("fl2"), hash1(tick))));
    const scratch = (k: number): ExprNode => {
      const q = k === 0 ? tick : add(tick, 17.3 * k);
      const position = mul(W, hash1(q));
      const present = step(0.45, hash1(add(q, 5.1)));
      return mul(present, exp(mul(-1, sq(div(sub(X, position), 1.2)))));
    };
    const value = mul(flicker, sub(1, min(0.9, mul(param("sc"), add(scratch(0), scratch(1))))));
    return [
      { op: "matrix", m: mix_matrix(IDENTITY, SEPIA, 0.65 * t) },
      { op: "strip", axis: "x", value, params: { fl: 0.1 * t, fl2: 0.06 * t, sc: 0.55 * t } },
      { op: "grain", strength: Math.round(t * 30), colour: false },
      { op: "vignette", angle: 0.35 + 0.6 * t },
    ];
  }),
  fx(
    "crt",
    "CRT screen",
    "retro",
    "crt",
    [num_param("amount", "Amount", 0.6, 0, 1), num_param("line", "Line size", 3, 2, 10, { unit: "px", step: 1 })],
    (p, ctx) => {
      const n = num(p, "amount");
      if (n === 0) return [];
      return [
        { op: "matrix", m: saturation_matrix(1 + 0.15 * n) },
        scanlines(0.4 * n, Math.max(2, Math.round(px(num(p, "line"), ctx)))),
        { op: "vignette", angle: 0.3 + 0.5 * n },
      ];
    },
  ),
];

export const glitch_effects: EffectDef[] = [
  fx(
    "rgb-split",
    "RGB split",
    "glitch",
    "rgb-split",
    [num_param("amount", "Amount", 8, 0, 60, { unit: "px", step: 1 }), num_param("angle", "Angle", 0, 0, 360, { unit: "deg", step: 1 })],
    (p, ctx) => {
      const d = px(num(p, "amount"), ctx);
      const dx = Math.round(d * Math.cos(rad(num(p, "angle"))));
      const dy = Math.round(d * Math.sin(rad(num(p, "angle"))));
      if (dx === 0 && dy === 0) return [];
      const ddx = param("dx");
      const ddy = param("dy");
      return [
        {
          op: "native",
          ff: "format=gbrap,rgbashift=rh=" + dx + ":rv=" + dy + ":bh=" + -dx + ":bv=" + -dy + ":edge=smear",
          preview: {
            r: S("r", sub(X, ddx), sub(Y, ddy)),
            g: S("g", X, Y),
            b: S("b", add(X, ddx), add(Y, ddy)),
            a: S("a", X, Y),
          },
          params: { dx, dy },
        },
      ];
    },
  ),
  fx(
    "glitch-blocks",
    "Glitch blocks",
    "glitch",
    "glitch",
    [
      num_param("amount", "Amount", 0.5, 0, 1),
      num_param("speed", "Speed", 10, 1, 30, { unit: "Hz", step: 0.5 }),
      num_param("block", "Band height", 32, 4, 160, { unit: "px", step: 1 }),
    ],
    (p, ctx) => {
      if (num(p, "amount") === 0) return [];
      const band = floor(div(Y, param("bh")));
      const tick = floor(mul(T, param("speed")));
      const on = step(sub(1, mul(0.5, param("amount"))), hash1(add(mul(1.37, band), mul(7.77, tick))));
      const shift = mul(on, sub(hash1(add(mul(3.1, band), mul(1.3, tick))), 0.5), W, 0.25, param("amount"));
      const split = mul(on, param("sp"));
      const x1 = add(X, shift);
      return [
        {
          op: "pixel",
          program: { r: S("r", add(x1, split), Y), g: S("g", x1, Y), b: S("b", sub(x1, split), Y), a: S("a", x1, Y) },
          params: {
            bh: Math.max(2, Math.round(px(num(p, "block"), ctx))),
            speed: num(p, "speed"),
            amount: num(p, "amount"),
            sp: Math.round(px(8, ctx)),
          },
        },
      ];
    },
  ),
  fx("chromatic-aberration", "Chromatic aberration", "glitch", "aberration", [num_param("amount", "Amount", 0.3, 0, 1)], (p) => {
    if (num(p, "amount") === 0) return [];
    // Red and green magnified about the centre by 1 + 2s and 1 + s.
    const zx = (e: ExprNode): ExprNode => add(CX, div(sub(X, CX), e));
    const zy = (e: ExprNode): ExprNode => add(CY, div(sub(Y, CY), e));
    const er = add(1, mul(2, param("s")));
    const eg = add(1, param("s"));
    return [
      {
        op: "pixel",
        program: { r: S("r", zx(er), zy(er)), g: S("g", zx(eg), zy(eg)), b: S("b", X, Y), a: S("a", X, Y) },
        params: { s: num(p, "amount") * 0.02 },
      },
    ];
  }),
];

/** The centre of the block of size `cell` that holds e, within 0 … lim − 1. */
function block_centre(e: ExprNode, lim: ExprNode): ExprNode {
  return min(sub(lim, 1), add(mul(floor(div(e, param("cell"))), param("cell")), param("half")));
}

export const stylise_effects: EffectDef[] = [
  fx("pixelate", "Pixelate", "stylise", "pixelate", [num_param("size", "Block size", 24, 2, 200, { unit: "px", step: 1 })], (p, ctx) => {
    const n = Math.max(2, Math.round(px(num(p, "size"), ctx)));
    return [{ op: "pixel", program: { sx: block_centre(X, W), sy: block_centre(Y, H) }, params: { cell: n, half: (n - 1) / 2 } }];
  }),
  fx(
    "mosaic",
    "Mosaic tiles",
    "stylise",
    "mosaic",
    [
      num_param("size", "Tile size", 28, 4, 200, { unit: "px", step: 1 }),
      num_param("grout", "Gap", 2, 0, 12, { unit: "px", step: 0.5 }),
      colour_param("groutColour", "Gap colour", "#1A1A1A"),
    ],
    (p, ctx) => {
      const n = Math.max(4, Math.round(px(num(p, "size"), ctx)));
      const sx = block_centre(X, W);
      const sy = block_centre(Y, H);
      const inside = mul(step(param("grout"), mod(X, param("cell"))), step(param("grout"), mod(Y, param("cell"))));
      return [
        {
          op: "pixel",
          program: {
            r: mix(param("gr"), S("r", sx, sy), inside),
            g: mix(param("gg"), S("g", sx, sy), inside),
            b: mix(param("gb"), S("b", sx, sy), inside),
            a: S("a", sx, sy),
          },
          params: { cell: n, half: (n - 1) / 2, grout: px(num(p, "grout"), ctx), ...rgb_params(p.groutColour as string, "g") },
        },
      ];
    },
  ),
  fx("posterise", "Posterise", "stylise", "posterise", [num_param("levels", "Levels", 6, 2, 32, { step: 1 })], (p) => {
    const levels = param("levels");
    const c = div(min(floor(mul(V, levels)), sub(levels, 1)), sub(levels, 1));
    return [{ op: "curve", r: c, g: c, b: c, params: { levels: Math.round(num(p, "levels")) } }];
  }),
  fx(
    "halftone",
    "Halftone",
    "stylise",
    "halftone",
    [
      num_param("size", "Dot size", 12, 4, 80, { unit: "px", step: 1 }),
      num_param("angle", "Angle", 45, 0, 90, { unit: "deg", step: 1 }),
      colour_param("ink", "Ink", "#141414"),
      colour_param("paper", "Paper", "#F7F3EA"),
    ],
    (p, ctx) => {
      const cell = param("cell");
      const ca = param("ca");
      const sa = param("sa");
      // Screen coordinates turned by the angle; each cell holds one dot.
      const a = add(mul(X, ca), mul(Y, sa));
      const o = sub(mul(Y, ca), mul(X, sa));
      const sc = mul(add(floor(div(a, cell)), 0.5), cell);
      const oc = mul(add(floor(div(o, cell)), 0.5), cell);
      const l = saturate(Lm(sub(mul(sc, ca), mul(oc, sa)), add(mul(sc, sa), mul(oc, ca))));
      const rd = mul(cell, 0.72, sqrt(sub(1, l)));
      const d = smoothstep(sub(rd, 0.8), add(rd, 0.8), hypot(sub(a, sc), sub(o, oc)));
      const angle = rad(num(p, "angle"));
      return [
        {
          op: "pixel",
          program: {
            r: mix(param("ir"), param("pr"), d),
            g: mix(param("ig"), param("pg"), d),
            b: mix(param("ib"), param("pb"), d),
            a: S("a", X, Y),
          },
          params: {
            cell: Math.max(3, px(num(p, "size"), ctx)),
            ca: Math.cos(angle),
            sa: Math.sin(angle),
            ...rgb_params(p.ink as string, "i"),
            ...rgb_params(p.paper as string, "p"),
          },
        },
      ];
    },
  ),
];
