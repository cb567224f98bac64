// Video effects: distort and motion. Most are warp programs: where each output pixel samples the input.
import {
  type ExprNode,
  H,
  T,
  W,
  X,
  Y,
  add,
  atan2,
  cos,
  div,
  floor,
  hypot,
  if_gt,
  if_lt,
  max,
  mod,
  mul,
  param,
  saturate,
  sin,
  sub,
} from "../expr/node";
import { ff_number } from "../expr/ffmpeg";
import { type ParamValues, choice_param, num_param } from "./params";
import { CX, CY, S, even, fx, num, px, rad, sq } from "./programs";
import type { EffectDef, PixelProgram, StepContext } from "./steps";

const TAU = 2 * Math.PI;

function mirror_program(mode: string): PixelProgram {
  const mx = sub(sub(W, 1), X);
  const my = sub(sub(H, 1), Y);
  const left = if_lt(X, div(W, 2), X, mx);
  const top = if_lt(Y, div(H, 2), Y, my);
  switch (mode) {
    case "right":
      return { sx: if_lt(X, div(W, 2), mx, X), sy: Y };
    case "top":
      return { sx: X, sy: top };
    case "bottom":
      return { sx: X, sy: if_lt(Y, div(H, 2), my, Y) };
    case "quad":
      return { sx: left, sy: top };
    default:
      return { sx: left, sy: Y };
  }
}

/** Inside 0…W−1, 0…H−1 (pixel edges at ±0.5): 1, else 0. */
function inside_frame(sx: ExprNode, sy: ExprNode): ExprNode {
  return if_lt(sx, -0.5, 0, if_gt(sx, sub(W, 0.5), 0, if_lt(sy, -0.5, 0, if_gt(sy, sub(H, 0.5), 0, 1))));
}

function wave_params(p: ParamValues, ctx: StepContext): Record<string, number> {
  return {
    amp: px(num(p, "amplitude"), ctx),
    len: Math.max(1, px(num(p, "wavelength"), ctx)),
    speed: num(p, "speed"),
  };
}

export const distort_effects: EffectDef[] = [
  fx(
    "mirror",
    "Mirror",
    "distort",
    "mirror",
    [
      choice_param("mode", "Mirror", "left", [
        ["left", "Left onto right"],
        ["right", "Right onto left"],
        ["top", "Top onto bottom"],
        ["bottom", "Bottom onto top"],
        ["quad", "Four ways"],
      ]),
    ],
    (p) => [{ op: "pixel", program: mirror_program(p.mode as string), params: {} }],
  ),
  fx(
    "kaleidoscope",
    "Kaleidoscope",
    "distort",
    "kaleidoscope",
    [num_param("segments", "Segments", 6, 2, 16, { step: 1 }), num_param("rotation", "Rotation", 0, 0, 360, { unit: "deg", step: 1 })],
    (p) => {
      const dx = sub(X, CX);
      const dy = sub(Y, CY);
      const r = hypot(dx, dy);
      const seg = param("seg");
      const i = mod(sub(atan2(dy, dx), param("rot")), seg);
      // Every segment folds onto the first half-wedge.
      const a = add(if_gt(i, div(seg, 2), sub(seg, i), i), param("rot"));
      return [
        {
          op: "pixel",
          program: { sx: add(CX, mul(r, cos(a))), sy: add(CY, mul(r, sin(a))) },
          params: { seg: TAU / Math.round(num(p, "segments")), rot: rad(num(p, "rotation")) },
        },
      ];
    },
  ),
  fx("fisheye", "Fisheye", "distort", "fisheye", [num_param("strength", "Strength", 0.5, -1, 1)], (p) => {
    const s = num(p, "strength");
    if (s === 0) return [];
    const k1 = 0.5 * s;
    const k2 = 0.15 * s;
    const dx = sub(X, div(W, 2));
    const dy = sub(Y, div(H, 2));
    const q = div(add(sq(dx), sq(dy)), div(add(sq(W), sq(H)), 4));
    const f = add(1, mul(param("k1"), q), mul(param("k2"), sq(q)));
    const sx = add(div(W, 2), mul(dx, f));
    const sy = add(div(H, 2), mul(dy, f));
    const inside = inside_frame(sx, sy);
    return [
      {
        op: "native",
        ff: "format=gbrap,lenscorrection=k1=" + ff_number(k1) + ":k2=" + ff_number(k2) + ":i=bilinear:fc=black",
        // Outside the source is opaque black, as the export's fill.
        preview: {
          r: mul(inside, S("r", sx, sy)),
          g: mul(inside, S("g", sx, sy)),
          b: mul(inside, S("b", sx, sy)),
          a: max(S("a", X, Y), sub(1, inside)),
        },
        params: { k1, k2 },
      },
    ];
  }),
  fx(
    "swirl",
    "Swirl",
    "distort",
    "swirl",
    [num_param("angle", "Twist", 180, -720, 720, { unit: "deg", step: 1 }), num_param("radius", "Size", 0.5, 0.05, 1)],
    (p) => {
      if (num(p, "angle") === 0) return [];
      const dx = sub(X, CX);
      const dy = sub(Y, CY);
      const R = mul(param("radius"), 0.5, hypot(W, H));
      const i = saturate(sub(1, div(hypot(dx, dy), R)));
      const a = mul(param("angle"), sq(i));
      return [
        {
          op: "pixel",
          program: {
            sx: sub(add(CX, mul(dx, cos(a))), mul(dy, sin(a))),
            sy: add(CY, mul(dx, sin(a)), mul(dy, cos(a))),
          },
          params: { angle: rad(num(p, "angle")), radius: num(p, "radius") },
        },
      ];
    },
  ),
  fx(
    "wave",
    "Wave",
    "distort",
    "wave",
    [
      num_param("amplitude", "Height", 20, 0, 200, { unit: "px", step: 1 }),
      num_param("wavelength", "Length", 160, 10, 1000, { unit: "px", step: 1 }),
      num_param("speed", "Speed", 1, 0, 10, { unit: "Hz", step: 0.1 }),
      choice_param("direction", "Direction", "horizontal", [
        ["horizontal", "Side to side"],
        ["vertical", "Up and down"],
      ]),
    ],
    (p, ctx) => {
      if (num(p, "amplitude") === 0) return [];
      const phase = (e: ExprNode): ExprNode => mul(TAU, sub(div(e, param("len")), mul(param("speed"), T)));
      const program: PixelProgram =
        p.direction === "vertical"
          ? { sx: X, sy: add(Y, mul(param("amp"), sin(phase(X)))) }
          : { sx: add(X, mul(param("amp"), sin(phase(Y)))), sy: Y };
      return [{ op: "pixel", program, params: wave_params(p, ctx) }];
    },
  ),
  fx(
    "ripple",
    "Ripple",
    "distort",
    "ripple",
    [
      num_param("amplitude", "Height", 12, 0, 100, { unit: "px", step: 1 }),
      num_param("wavelength", "Length", 80, 10, 600, { unit: "px", step: 1 }),
      num_param("speed", "Speed", 1, 0, 10, { unit: "Hz", step: 0.1 }),
    ],
    (p, ctx) => {
      if (num(p, "amplitude") === 0) return [];
      const dx = sub(X, CX);
      const dy = sub(Y, CY);
      const d = max(hypot(dx, dy), 1);
      const a = mul(param("amp"), sin(mul(TAU, sub(div(d, param("len")), mul(param("speed"), T)))));
      return [
        {
          op: "pixel",
          program: { sx: add(X, div(mul(dx, a), d)), sy: add(Y, div(mul(dy, a), d)) },
          params: wave_params(p, ctx),
        },
      ];
    },
  ),
];

export const motion_effects: EffectDef[] = [
  fx(
    "shake",
    "Camera shake",
    "motion",
    "shake",
    [num_param("amount", "Amount", 16, 0, 80, { unit: "px", step: 1 }), num_param("speed", "Speed", 6, 0.5, 20, { unit: "Hz", step: 0.5 })],
    (p, ctx) => {
      const n = px(num(p, "amount"), ctx);
      if (n === 0) return [];
      const w2 = even(ctx.w + 4 * n);
      const h2 = even(ctx.h + 4 * n);
      const wobble = (f1: number, p1: number, f2: number, p2: number): ExprNode =>
        mul(
          param("amp"),
          add(mul(0.6, sin(add(mul(TAU * f1, param("speed"), T), p1))), mul(0.4, sin(add(mul(TAU * f2, param("speed"), T), p2)))),
        );
      return [
        {
          op: "shift",
          width: w2,
          height: h2,
          x: floor(add((w2 - ctx.w) / 2, wobble(1, 0, 2.17, 1.3))),
          y: floor(add((h2 - ctx.h) / 2, wobble(1.13, 2.1, 2.71, 0.4))),
          params: { amp: n, speed: num(p, "speed") },
        },
      ];
    },
  ),
  fx(
    "zoom-punch",
    "Zoom punch",
    "motion",
    "zoom-punch",
    [
      num_param("amount", "Zoom", 0.25, 0, 1),
      num_param("at", "Starts at", 0, 0, 60, { unit: "s", step: 0.01 }),
      num_param("duration", "Length", 0.5, 0.1, 3, { unit: "s", step: 0.01 }),
    ],
    (p) => {
      if (num(p, "amount") === 0) return [];
      const t = div(sub(T, param("at")), param("dur"));
      // A quick rise over the first 15 % and a slow fall.
      const envelope = if_lt(t, 0, 0, if_gt(t, 1, 0, if_lt(t, 0.15, div(t, 0.15), sq(sub(1, div(sub(t, 0.15), 0.85))))));
      const z = add(1, mul(param("amount"), envelope));
      return [
        {
          op: "pixel",
          program: { sx: add(CX, div(sub(X, CX), z)), sy: add(CY, div(sub(Y, CY), z)) },
          params: { amount: num(p, "amount"), at: num(p, "at"), dur: num(p, "duration") },
        },
      ];
    },
  ),
];
