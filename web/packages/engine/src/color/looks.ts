// Looks: named colour recipes turned into 33-point 3D LUTs on first use.
import { clamp } from "../util/json";
import { type CurvePoint, type HslAdjust, type HslBands, type HueBandId, apply_hsl, luma, tone_curve } from "./colour";
import { type LutTable, type Rgb, build_lattice } from "./lut";

/** Categories of the looks browser. */
export type LookCategory = "cinematic" | "film" | "mono" | "stylised" | "mood" | "season";

/** A look's colour recipe; every member is optional and colour triples are red, green, blue. */
export interface LookRecipe {
  /** Turns the picture grey first, optionally tinted. */
  mono?: { weights: Rgb; tone?: Rgb };
  /** Stops. */
  exposure?: number;
  /** Warm (positive) or cool (negative), about −1 to 1. */
  temperature?: number;
  /** Magenta (positive) or green (negative). */
  tint?: number;
  /** Colours added in the shadows and highlights. */
  split?: { shadows: Rgb; highlights: Rgb };
  /** 0 to 1, strength of a bleach-bypass blend. */
  bleach?: number;
  /** Negative flattens, positive steepens. */
  contrast?: number;
  /** −1 (grey) upwards. */
  saturation?: number;
  hues?: { [band in HueBandId]?: Partial<HslAdjust> };
  /** Lifts black towards grey. */
  fade?: number;
  curves?: { r?: CurvePoint[]; g?: CurvePoint[]; b?: CurvePoint[] };
}

/** A ready-made colour treatment. */
export interface Look {
  /** Kebab-case id. */
  id: string;
  name: string;
  category: LookCategory;
  recipe: LookRecipe;
}

function look(id: string, name: string, category: LookCategory, recipe: LookRecipe): Look {
  return { id, name, category, recipe };
}

function deep_freeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const v of Object.values(value)) deep_freeze(v);
    Object.freeze(value);
  }
  return value;
}

/** The catalogue of 35 looks, in the looks browser's order. */
export const looks: readonly Look[] = deep_freeze([
  look("teal-and-orange", "Teal and orange", "cinematic", {
    split: { shadows: [-0.06, 0.02, 0.08], highlights: [0.07, 0.02, -0.06] },
    contrast: 0.25,
    saturation: 0.15,
    hues: { orange: { saturation: 0.2 }, blue: { hue: -15 }, aqua: { hue: 15 } },
  }),
  look("bleach-bypass", "Bleach bypass", "film", { bleach: 0.6, contrast: 0.3, saturation: -0.45 }),
  look("warm-film", "Warm film stock", "film", {
    temperature: 0.25,
    split: { shadows: [0.02, 0, -0.02], highlights: [0.05, 0.03, -0.02] },
    contrast: 0.15,
    hues: { green: { hue: -10, saturation: -0.15 }, red: { saturation: 0.1 } },
    fade: 0.03,
  }),
  look("cool-film", "Cool film stock", "film", {
    temperature: -0.15,
    tint: -0.05,
    split: { shadows: [-0.02, 0.02, 0.04], highlights: [0.01, 0.02, 0] },
    contrast: 0.12,
    hues: { green: { hue: 12, saturation: 0.1 } },
    fade: 0.02,
  }),
  look("noir", "Noir", "mono", { mono: { weights: [0.35, 0.55, 0.1] }, exposure: -0.1, contrast: 0.55 }),
  look("cross-process", "Cross process", "stylised", {
    contrast: 0.2,
    saturation: 0.15,
    curves: {
      r: [
        [0, 0.04],
        [0.25, 0.2],
        [0.75, 0.85],
        [1, 1],
      ],
      g: [
        [0, 0],
        [0.3, 0.32],
        [0.7, 0.82],
        [1, 0.98],
      ],
      b: [
        [0, 0.15],
        [0.5, 0.45],
        [1, 0.75],
      ],
    },
  }),
  look("day-for-night", "Day for night", "stylised", {
    exposure: -0.9,
    temperature: -0.7,
    split: { shadows: [-0.02, 0, 0.05], highlights: [-0.04, 0, 0.06] },
    contrast: 0.15,
    saturation: -0.45,
  }),
  look("vintage", "Vintage", "film", {
    temperature: 0.2,
    split: { shadows: [0.03, 0.02, -0.01], highlights: [0.04, 0.02, -0.05] },
    contrast: -0.05,
    saturation: -0.25,
    fade: 0.08,
    curves: {
      b: [
        [0, 0.06],
        [1, 0.88],
      ],
    },
  }),
  look("electric-blue", "Electric blue", "stylised", {
    split: { shadows: [-0.04, 0, 0.1], highlights: [0.06, -0.02, 0.04] },
    contrast: 0.25,
    saturation: 0.3,
    hues: { blue: { hue: -12, saturation: 0.35 }, aqua: { hue: 30, saturation: 0.3 }, magenta: { saturation: 0.3 } },
  }),
  look("golden-hour", "Golden hour", "mood", {
    exposure: 0.05,
    temperature: 0.45,
    split: { shadows: [0.03, 0.01, -0.03], highlights: [0.08, 0.04, -0.06] },
    saturation: 0.15,
    hues: { yellow: { hue: -8, saturation: 0.15 } },
  }),
  look("faded-film", "Faded film", "film", {
    contrast: -0.15,
    saturation: -0.2,
    fade: 0.12,
    curves: {
      r: [
        [0, 0.05],
        [1, 0.97],
      ],
      b: [
        [0, 0.08],
        [1, 0.92],
      ],
    },
  }),
  look("matte", "Matte", "film", { contrast: -0.08, saturation: -0.08, fade: 0.07 }),
  look("summer", "Summer", "season", {
    exposure: 0.1,
    temperature: 0.18,
    contrast: 0.1,
    saturation: 0.25,
    hues: { aqua: { saturation: 0.25 }, blue: { saturation: 0.2 } },
  }),
  look("autumn", "Autumn", "season", {
    temperature: 0.25,
    saturation: 0.1,
    hues: { green: { hue: -25, saturation: -0.2 }, yellow: { hue: -10, saturation: 0.2 }, orange: { saturation: 0.25 } },
  }),
  look("winter", "Winter", "season", {
    exposure: 0.05,
    temperature: -0.35,
    split: { shadows: [-0.02, 0, 0.04], highlights: [0, 0.01, 0.03] },
    saturation: -0.25,
    fade: 0.03,
  }),
  look("desert", "Desert", "mood", {
    temperature: 0.35,
    tint: 0.04,
    contrast: 0.12,
    saturation: -0.05,
    hues: { blue: { saturation: -0.3 }, orange: { saturation: 0.2 } },
  }),
  look("forest", "Forest", "mood", {
    temperature: -0.05,
    split: { shadows: [-0.02, 0.02, 0], highlights: [0.02, 0.02, -0.02] },
    contrast: 0.12,
    hues: { green: { hue: 10, saturation: 0.25, lightness: -0.15 }, yellow: { hue: 20 } },
  }),
  look("moody-blue", "Moody blue", "mood", {
    exposure: -0.15,
    split: { shadows: [-0.03, 0, 0.06], highlights: [0, 0.01, 0.02] },
    contrast: 0.25,
    saturation: -0.3,
  }),
  look("sunset-pink", "Sunset pink", "mood", {
    temperature: 0.2,
    tint: 0.15,
    split: { shadows: [0.02, -0.02, 0.03], highlights: [0.07, 0.02, 0] },
    saturation: 0.1,
  }),
  look("seventies", "Seventies", "film", {
    temperature: 0.3,
    contrast: 0.05,
    saturation: -0.1,
    hues: { green: { hue: -20, saturation: -0.2 }, orange: { saturation: 0.25 }, blue: { saturation: -0.3 } },
    fade: 0.06,
  }),
  look("instant-photo", "Instant photo", "film", {
    temperature: 0.1,
    contrast: 0.08,
    fade: 0.06,
    curves: {
      r: [
        [0, 0.03],
        [0.5, 0.55],
        [1, 0.98],
      ],
      g: [
        [0, 0.02],
        [1, 0.96],
      ],
      b: [
        [0, 0.1],
        [0.5, 0.47],
        [1, 0.86],
      ],
    },
  }),
  look("sepia-tone", "Sepia tone", "mono", {
    mono: { weights: [0.2126, 0.7152, 0.0722], tone: [0.12, 0.04, -0.08] },
    contrast: 0.05,
  }),
  look("silver", "Silver", "mono", {
    mono: { weights: [0.25, 0.65, 0.1], tone: [-0.01, 0, 0.02] },
    contrast: 0.2,
    fade: 0.02,
  }),
  look("high-contrast-mono", "High contrast mono", "mono", { mono: { weights: [0.5, 0.4, 0.1] }, contrast: 0.8 }),
  look("soft-mono", "Soft mono", "mono", { mono: { weights: [0.2126, 0.7152, 0.0722] }, contrast: -0.2, fade: 0.08 }),
  look("green-code", "Green code", "stylised", {
    tint: -0.3,
    split: { shadows: [-0.02, 0.04, -0.02], highlights: [0, 0.05, 0] },
    contrast: 0.2,
    saturation: -0.3,
  }),
  look("bronze", "Bronze", "stylised", { mono: { weights: [0.3, 0.6, 0.1], tone: [0.15, 0.07, -0.06] }, contrast: 0.25 }),
  look("arctic", "Arctic", "season", { exposure: 0.12, temperature: -0.55, saturation: -0.2, fade: 0.04 }),
  look("tropical", "Tropical", "season", {
    contrast: 0.12,
    saturation: 0.35,
    hues: { aqua: { hue: -8, saturation: 0.4 }, green: { saturation: 0.25 }, yellow: { saturation: 0.2 } },
  }),
  look("pastel", "Pastel", "stylised", {
    exposure: 0.12,
    split: { shadows: [0.02, 0.01, 0.03], highlights: [0.02, 0.02, 0.03] },
    contrast: -0.25,
    saturation: -0.25,
    fade: 0.1,
  }),
  look("punchy", "Punchy", "cinematic", { contrast: 0.35, saturation: 0.3 }),
  look("clean", "Clean", "cinematic", { exposure: 0.03, contrast: 0.08, saturation: 0.05 }),
  look("blockbuster", "Blockbuster", "cinematic", {
    split: { shadows: [-0.05, 0.01, 0.06], highlights: [0.06, 0.03, -0.04] },
    contrast: 0.35,
    saturation: -0.05,
    hues: { orange: { saturation: 0.15 } },
  }),
  look("rose", "Rose", "mood", {
    temperature: 0.08,
    tint: 0.1,
    hues: { red: { hue: -8, saturation: 0.1 }, magenta: { saturation: 0.1 } },
    fade: 0.04,
  }),
  look("cold-steel", "Cold steel", "cinematic", {
    temperature: -0.25,
    split: { shadows: [-0.02, 0.01, 0.04], highlights: [0, 0, 0.01] },
    contrast: 0.3,
    saturation: -0.35,
  }),
]);

function set(v: number | undefined): v is number {
  return v !== undefined && v !== 0;
}

function unit(x: number): number {
  return clamp(x, 0, 1);
}

/** The recipe as a colour function on rgb in 0..1, its steps in their fixed order. */
export function look_function(recipe: LookRecipe): (rgb: Rgb) => Rgb {
  const mono = recipe.mono;
  const exposure = set(recipe.exposure) ? Math.pow(2, recipe.exposure) : undefined;
  const warm = set(recipe.temperature) || set(recipe.tint);
  const T = recipe.temperature ?? 0;
  const tint = recipe.tint ?? 0;
  const split = recipe.split;
  const bleach = set(recipe.bleach) ? recipe.bleach : undefined;
  const contrast = set(recipe.contrast) ? recipe.contrast : undefined;
  const saturation = set(recipe.saturation) ? recipe.saturation : undefined;
  let hues: HslBands | undefined;
  if (recipe.hues) {
    const map: HslBands = {};
    let any = false;
    for (const id of Object.keys(recipe.hues) as HueBandId[]) {
      const e = recipe.hues[id];
      if (!e) continue;
      map[id] = { hue: e.hue ?? 0, saturation: e.saturation ?? 0, lightness: e.lightness ?? 0 };
      any = true;
    }
    if (any) hues = map;
  }
  const fade = set(recipe.fade) ? recipe.fade : undefined;
  const curves = recipe.curves
    ? [recipe.curves.r, recipe.curves.g, recipe.curves.b].map((c) => (c ? tone_curve(c) : undefined))
    : undefined;

  return (rgb: Rgb): Rgb => {
    let c: Rgb = [rgb[0], rgb[1], rgb[2]];
    if (mono) {
      const w = mono.weights;
      const a = (w[0] * c[0] + w[1] * c[1] + w[2] * c[2]) / (w[0] + w[1] + w[2]);
      const s = 4 * a * (1 - a);
      const tone = mono.tone ?? [0, 0, 0];
      c = [a + tone[0] * s, a + tone[1] * s, a + tone[2] * s];
    }
    if (exposure !== undefined) c = [c[0] * exposure, c[1] * exposure, c[2] * exposure];
    if (warm) {
      c = [c[0] * (1 + 0.18 * T), c[1] * (1 + 0.02 * T) * (1 - 0.12 * tint), c[2] * (1 - 0.2 * T)];
    }
    if (split) {
      const l = unit(luma(c));
      const sh = (1 - l) * (1 - l);
      const hi = l * l;
      c = [
        c[0] + split.shadows[0] * sh + split.highlights[0] * hi,
        c[1] + split.shadows[1] * sh + split.highlights[1] * hi,
        c[2] + split.shadows[2] * sh + split.highlights[2] * hi,
      ];
    }
    if (bleach !== undefined) {
      const l = unit(luma(c));
      for (let i = 0; i < 3; i++) {
        const o = l < 0.5 ? 2 * c[i] * l : 1 - 2 * (1 - c[i]) * (1 - l);
        c[i] = c[i] + (o - c[i]) * bleach;
      }
    }
    if (contrast !== undefined) {
      for (let i = 0; i < 3; i++) {
        const x = unit(c[i]);
        const s = x * x * (3 - 2 * x);
        c[i] = unit(contrast >= 0 ? x + (s - x) * contrast * 1.5 : x + (x - s) * -contrast * 1.5);
      }
    }
    if (saturation !== undefined) {
      const l = luma(c);
      c = [l + (c[0] - l) * (1 + saturation), l + (c[1] - l) * (1 + saturation), l + (c[2] - l) * (1 + saturation)];
    }
    if (hues) c = apply_hsl([unit(c[0]), unit(c[1]), unit(c[2])], hues);
    if (fade !== undefined) c = [fade + c[0] * (1 - fade), fade + c[1] * (1 - fade), fade + c[2] * (1 - fade)];
    if (curves) {
      for (let i = 0; i < 3; i++) {
        const f = curves[i];
        if (f) c[i] = f(unit(c[i]));
      }
    }
    return [unit(c[0]), unit(c[1]), unit(c[2])];
  };
}

const lattices = new Map<string, LutTable>();

/** The look's 33-point 3D LUT, built on first use and kept; undefined for an unknown id. */
export function look_lattice(id: string): LutTable | undefined {
  const kept = lattices.get(id);
  if (kept) return kept;
  const entry = looks.find((l) => l.id === id);
  if (!entry) return undefined;
  const lut = build_lattice(33, look_function(entry.recipe), entry.name);
  lattices.set(id, lut);
  return lut;
}
