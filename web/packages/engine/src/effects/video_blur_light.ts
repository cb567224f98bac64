// Video effects: blur and sharpen, light.
import { type ExprNode, T, abs, add, div, exp, fract, hypot, if_lt, mul, param, saturate, sin, smoothstep, sub } from "../expr/node";
import { colour_param, num_param } from "./params";
import { U, VV, fx, num, px, rad, rgb_params, sq } from "./programs";
import type { EffectDef, Step } from "./steps";

const centre = [num_param("x", "Centre across", 0.5, 0, 1), num_param("y", "Centre down", 0.5, 0, 1)];

export const blur_effects: EffectDef[] = [
  fx("gaussian-blur", "Blur", "blur", "blur", [num_param("radius", "Amount", 12, 0, 100, { unit: "px", step: 0.5 })], (p, ctx) =>
    num(p, "radius") === 0 ? [] : [{ op: "blur", sigma: Math.max(0.1, px(num(p, "radius"), ctx)) }],
  ),
  fx(
    "directional-blur",
    "Motion blur",
    "blur",
    "blur-directional",
    [num_param("angle", "Angle", 0, 0, 360, { unit: "deg", step: 1 }), num_param("length", "Length", 30, 0, 200, { unit: "px", step: 1 })],
    (p, ctx) => (num(p, "length") === 0 ? [] : [{ op: "dblur", angle: num(p, "angle"), radius: Math.max(0.5, px(num(p, "length"), ctx)) }]),
  ),
  fx(
    "radial-blur",
    "Spin blur",
    "blur",
    "blur-spin",
    [num_param("amount", "Amount", 8, 0, 30, { unit: "deg", step: 0.5 }), ...centre],
    (p) => {
      const a = num(p, "amount");
      if (a === 0) return [];
      const taps = Array.from({ length: 9 }, (_, k) => ({ angle: rad(a) * (k / 8 - 0.5), zoom: 1 }));
      return [{ op: "average", taps, cx: num(p, "x"), cy: num(p, "y") }];
    },
  ),
  fx("zoom-blur", "Zoom blur", "blur", "blur-zoom", [num_param("amount", "Amount", 0.3, 0, 1), ...centre], (p) => {
    const a = num(p, "amount");
    if (a === 0) return [];
    const taps = Array.from({ length: 9 }, (_, k) => ({ angle: 0, zoom: 1 - (a * 0.3 * k) / 8 }));
    return [{ op: "average", taps, cx: num(p, "x"), cy: num(p, "y") }];
  }),
  fx("sharpen", "Sharpen", "blur", "sharpen", [num_param("amount", "Amount", 1, 0, 3)], (p) =>
    num(p, "amount") === 0 ? [] : [{ op: "unsharp", amount: num(p, "amount") }],
  ),
  fx(
    "tilt-shift",
    "Tilt shift",
    "blur",
    "tilt-shift",
    [
      num_param("focus", "Focus line", 0.55, 0, 1),
      num_param("band", "Sharp band", 0.25, 0, 1),
      num_param("blur", "Blur", 18, 0, 60, { unit: "px" }),
    ],
    (p, ctx) => {
      if (num(p, "blur") === 0) return [];
      const half = div(param("band"), 2);
      const mask = smoothstep(half, add(half, 0.2), abs(sub(VV, param("focus"))));
      return [
        {
          op: "maskblur",
          sigma: Math.max(0.1, px(num(p, "blur"), ctx)),
          mask,
          params: { focus: num(p, "focus"), band: num(p, "band") },
        },
      ];
    },
  ),
];

/** A flat colour of the parameters cr, cg, cb laid over with an alpha program. */
function flat_over(alpha: ExprNode, params: Record<string, number>): Step[] {
  return [{ op: "generate", r: param("cr"), g: param("cg"), b: param("cb"), alpha, blend: "over", scale: 0, params }];
}

export const light_effects: EffectDef[] = [
  fx(
    "glow",
    "Glow",
    "light",
    "glow",
    [
      num_param("threshold", "Threshold", 0.6, 0, 0.98),
      num_param("intensity", "Intensity", 1, 0, 2),
      num_param("radius", "Spread", 20, 1, 100, { unit: "px" }),
    ],
    (p, ctx) => [
      {
        op: "glow",
        threshold: num(p, "threshold"),
        gain: num(p, "intensity"),
        sigma: Math.max(0.5, px(num(p, "radius"), ctx)),
      },
    ],
  ),
  fx("vignette", "Vignette", "light", "vignette", [num_param("amount", "Amount", 0.5, 0, 1)], (p) =>
    num(p, "amount") === 0 ? [] : [{ op: "vignette", angle: (num(p, "amount") * Math.PI) / 2 }],
  ),
  fx(
    "light-leak",
    "Light leak",
    "light",
    "light-leak",
    [
      colour_param("colour", "Colour", "#FF8A3D"),
      num_param("intensity", "Intensity", 0.6, 0, 1),
      num_param("speed", "Speed", 0.5, 0, 2, { unit: "x" }),
    ],
    (p) => {
      if (num(p, "intensity") === 0) return [];
      const o = (f: number, phase: number): ExprNode => add(0.5, mul(0.5, sin(add(mul(T, param("speed"), f), phase))));
      const blob = (x0: ExprNode, y0: ExprNode, r: number): ExprNode => exp(div(mul(-1, add(sq(sub(U, x0)), sq(sub(VV, y0)))), 2 * r * r));
      const c = mul(
        param("intensity"),
        add(
          blob(add(0.1, mul(0.5, o(0.9, 0))), add(0.2, mul(0.4, o(0.6, 1.3))), 0.32),
          mul(0.7, blob(sub(0.95, mul(0.4, o(0.7, 2.1))), sub(0.85, mul(0.3, o(0.5, 0.4))), 0.25)),
        ),
      );
      return [
        {
          op: "generate",
          r: saturate(mul(param("cr"), c)),
          g: saturate(mul(param("cg"), c)),
          b: saturate(mul(param("cb"), c)),
          blend: "screen",
          scale: 1 / 8,
          params: { ...rgb_params(p.colour as string), intensity: num(p, "intensity"), speed: num(p, "speed") },
        },
      ];
    },
  ),
  fx(
    "lens-flare",
    "Lens flare",
    "light",
    "lens-flare",
    [
      num_param("x", "Across", 0.3, 0, 1),
      num_param("y", "Down", 0.25, 0, 1),
      num_param("intensity", "Intensity", 0.8, 0, 1.5),
      colour_param("colour", "Colour", "#FFD9A0"),
    ],
    (p, ctx) => {
      const aspect = ctx.w / ctx.h;
      const fx0 = param("fx");
      const fy0 = param("fy");
      const dist = (x0: ExprNode | number, y0: ExprNode | number): ExprNode => hypot(mul(sub(U, x0), aspect), sub(VV, y0));
      const g = (d: ExprNode, r: number): ExprNode => exp(div(mul(-1, sq(d)), 2 * r * r));
      // Ghosts sit on the line through the centre, mirrored.
      const ghost = (k: number, r: number, m: number): ExprNode =>
        mul(m, g(dist(add(0.5, mul(sub(0.5, fx0), k)), add(0.5, mul(sub(0.5, fy0), k))), r));
      const f = dist(fx0, fy0);
      const total = mul(
        param("intensity"),
        add(
          g(f, 0.035),
          mul(0.3, g(sub(f, 0.2), 0.012)),
          mul(0.5, g(sub(VV, fy0), 0.006), exp(mul(-3, abs(sub(U, fx0))))),
          ghost(0.6, 0.05, 0.25),
          ghost(1.2, 0.03, 0.2),
          ghost(1.8, 0.07, 0.12),
        ),
      );
      return [
        {
          op: "generate",
          r: saturate(mul(param("cr"), total)),
          g: saturate(mul(param("cg"), total)),
          b: saturate(mul(param("cb"), total)),
          blend: "screen",
          scale: 1 / 4,
          params: { fx: num(p, "x"), fy: num(p, "y"), intensity: num(p, "intensity"), ...rgb_params(p.colour as string) },
        },
      ];
    },
  ),
  fx(
    "flash",
    "Flash",
    "light",
    "flash",
    [
      num_param("at", "Starts at", 0, 0, 60, { unit: "s", step: 0.01 }),
      num_param("duration", "Length", 0.4, 0.04, 3, { unit: "s", step: 0.01 }),
      num_param("intensity", "Intensity", 1, 0, 1),
      colour_param("colour", "Colour", "#FFFFFF"),
    ],
    (p) => {
      // A triangle that peaks in the middle of the flash.
      const half = div(param("dur"), 2);
      const alpha = mul(param("peak"), saturate(sub(1, div(abs(sub(T, add(param("at"), half))), half))));
      return flat_over(alpha, {
        ...rgb_params(p.colour as string),
        at: num(p, "at"),
        dur: num(p, "duration"),
        peak: num(p, "intensity"),
      });
    },
  ),
  fx(
    "strobe",
    "Strobe",
    "light",
    "strobe",
    [
      num_param("rate", "Rate", 8, 1, 20, { unit: "Hz", step: 0.5 }),
      num_param("duty", "On time", 0.3, 0.05, 0.95),
      num_param("intensity", "Intensity", 0.85, 0, 1),
      colour_param("colour", "Colour", "#FFFFFF"),
    ],
    (p) =>
      flat_over(if_lt(fract(mul(T, param("rate"))), param("duty"), param("peak"), 0), {
        ...rgb_params(p.colour as string),
        rate: num(p, "rate"),
        duty: num(p, "duty"),
        peak: num(p, "intensity"),
      }),
  ),
];
