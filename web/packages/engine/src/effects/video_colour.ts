// Video effects: colour.
import { ff_number } from "../expr/ffmpeg";
import { type ExprNode, V, X, Y, add, div, if_lt, mix, mul, param, saturate, sqrt, step, sub } from "../expr/node";
import { choice_param, colour_param, hex_to_rgb, num_param } from "./params";
import { GREY, IDENTITY, S, SEPIA, fx, mix_matrix, num, rgb_params, sq } from "./programs";
import type { EffectDef, Step } from "./steps";

/** (V − 0.5)·(1 + k) + 0.5, limited to 0..1: contrast about the middle grey. */
const CONTRAST = saturate(add(mul(sub(V, 0.5), add(1, param("k"))), 0.5));

/** The thermal colour ramp: position, then red, green, blue. */
const THERMAL_STOPS: readonly (readonly [number, number, number, number])[] = [
  [0, 0.02, 0.02, 0.12],
  [0.25, 0, 0.25, 1],
  [0.45, 0, 0.85, 0.55],
  [0.65, 1, 0.92, 0],
  [0.85, 1, 0.32, 0],
  [1, 1, 1, 1],
];

/** Channel c of the ramp at V: linear between stops, the end colours beyond them. */
function ramp(c: 1 | 2 | 3): ExprNode {
  const s = THERMAL_STOPS;
  let out: ExprNode | number = s[s.length - 1][c];
  for (let i = s.length - 1; i >= 1; i--) {
    const [p0, p1] = [s[i - 1][0], s[i][0]];
    out = if_lt(V, p1, mix(s[i - 1][c], s[i][c], div(sub(V, p0), p1 - p0)), out);
  }
  return if_lt(V, s[0][0], s[0][c], out);
}

const MONO_WEIGHTS: Record<string, [number, number, number]> = {
  neutral: [0.2126, 0.7152, 0.0722],
  red: [0.7, 0.25, 0.05],
  orange: [0.5, 0.42, 0.08],
  yellow: [0.38, 0.55, 0.07],
  green: [0.18, 0.74, 0.08],
  blue: [0.1, 0.3, 0.6],
};

export const colour_effects: EffectDef[] = [
  fx(
    "duotone",
    "Duotone",
    "colour",
    "duotone",
    [
      colour_param("shadows", "Shadows", "#1B2A49"),
      colour_param("highlights", "Highlights", "#FFB36B"),
      num_param("contrast", "Contrast", 0, -1, 1),
    ],
    (p) => [
      { op: "matrix", m: GREY },
      {
        op: "curve",
        r: mix(param("sr"), param("hr"), CONTRAST),
        g: mix(param("sg"), param("hg"), CONTRAST),
        b: mix(param("sb"), param("hb"), CONTRAST),
        params: { k: num(p, "contrast"), ...rgb_params(p.shadows as string, "s"), ...rgb_params(p.highlights as string, "h") },
      },
    ],
  ),
  fx("thermal", "Thermal", "colour", "thermal", [], () => [
    { op: "matrix", m: GREY },
    { op: "curve", r: ramp(1), g: ramp(2), b: ramp(3), params: {} },
  ]),
  fx(
    "night-vision",
    "Night vision",
    "colour",
    "night-vision",
    [num_param("gain", "Gain", 1, 0.2, 2), num_param("noise", "Noise", 0.5, 0, 1)],
    (p) => {
      const t = saturate(add(mul(V, 1.5, param("gain")), 0.04));
      const steps: Step[] = [
        { op: "matrix", m: GREY },
        { op: "curve", r: mul(0.18, t), g: t, b: mul(0.12, t), params: { gain: num(p, "gain") } },
      ];
      if (num(p, "noise") > 0) steps.push({ op: "grain", strength: Math.round(num(p, "noise") * 40), colour: false });
      steps.push({ op: "vignette", angle: 1.1 });
      return steps;
    },
  ),
  fx("sepia", "Sepia", "colour", "sepia", [num_param("amount", "Amount", 1, 0, 1)], (p) =>
    num(p, "amount") === 0 ? [] : [{ op: "matrix", m: mix_matrix(IDENTITY, SEPIA, num(p, "amount")) }],
  ),
  fx(
    "black-and-white",
    "Black and white",
    "colour",
    "mono",
    [
      choice_param("filter", "Filter", "neutral", [
        ["neutral", "None"],
        ["red", "Red"],
        ["orange", "Orange"],
        ["yellow", "Yellow"],
        ["green", "Green"],
        ["blue", "Blue"],
      ]),
      num_param("contrast", "Contrast", 0.1, -1, 1),
    ],
    (p) => {
      const w = MONO_WEIGHTS[p.filter as string] ?? MONO_WEIGHTS.neutral;
      const steps: Step[] = [{ op: "matrix", m: [...w, ...w, ...w] }];
      if (num(p, "contrast") !== 0) {
        steps.push({ op: "curve", r: CONTRAST, g: CONTRAST, b: CONTRAST, params: { k: num(p, "contrast") } });
      }
      return steps;
    },
  ),
  fx("invert", "Invert", "colour", "invert", [num_param("amount", "Amount", 1, 0, 1)], (p) => {
    if (num(p, "amount") === 0) return [];
    const c = add(V, mul(param("a"), sub(1, mul(2, V))));
    return [{ op: "curve", r: c, g: c, b: c, params: { a: num(p, "amount") } }];
  }),
  fx(
    "colour-pop",
    "Colour pop",
    "colour",
    "colour-pop",
    [
      colour_param("colour", "Keep colour", "#E03C31"),
      num_param("range", "Range", 0.3, 0.01, 1),
      num_param("softness", "Softness", 0.15, 0, 1),
    ],
    (p) => {
      const colour = p.colour as string;
      const [kr, kg, kb] = hex_to_rgb(colour);
      const r = S("r", X, Y);
      const g = S("g", X, Y);
      const b = S("b", X, Y);
      const dist = sqrt(div(add(sq(sub(r, param("kr"))), sq(sub(g, param("kg"))), sq(sub(b, param("kb")))), 3));
      const c = num(p, "softness") > 0.0001 ? saturate(div(sub(dist, param("sim")), param("blend"))) : step(param("sim"), dist);
      const l = div(add(r, g, b), 3);
      return [
        {
          op: "native",
          ff:
            "format=gbrap,colorhold=color=0x" +
            colour.slice(1) +
            ":similarity=" +
            ff_number(num(p, "range")) +
            ":blend=" +
            ff_number(num(p, "softness")),
          preview: { r: mix(r, l, c), g: mix(g, l, c), b: mix(b, l, c), a: S("a", X, Y) },
          params: { kr, kg, kb, sim: num(p, "range"), blend: Math.max(0.0001, num(p, "softness")) },
        },
      ];
    },
  ),
];
