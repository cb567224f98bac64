import { describe, expect, it } from "vitest";
import { type ColourAdjust, apply_look, default_colour_adjust, look_curves, quick_looks, resolve_look } from "../src/index";

function controls(over: Partial<ColourAdjust> = {}): ColourAdjust {
  return { ...default_colour_adjust(), ...over };
}

describe("quick looks", () => {
  it("holds sixteen looks", () => {
    expect(quick_looks.map((l) => l.id)).toEqual([
      "natural",
      "warm",
      "cool",
      "film",
      "fade",
      "mono",
      "noir",
      "golden-hour",
      "teal-orange",
      "vivid",
      "muted",
      "matte",
      "retro",
      "dream",
      "night",
      "crisp",
    ]);
  });

  it("resolves a known look with its amount limited to 0 … 1", () => {
    expect(resolve_look(controls({ look: { id: "noir", amount: 3 } }))).toMatchObject({ look: { id: "noir" }, amount: 1 });
    expect(resolve_look(controls({ look: { id: "noir", amount: -1 } }))?.amount).toBe(0);
    expect(resolve_look(controls({ look: { id: "nope", amount: 1 } }))).toBeUndefined();
    expect(resolve_look(controls({ look: { id: "constructor", amount: 1 } }))).toBeUndefined();
    expect(resolve_look(controls())).toBeUndefined();
  });

  it.each<[string, Partial<ColourAdjust>, Partial<ColourAdjust>]>([
    ["limits contrast at full strength", { contrast: 0.9, look: { id: "noir", amount: 1 } }, { contrast: 1 }],
    ["limits contrast at half strength", { contrast: 0.9, look: { id: "noir", amount: 0.5 } }, { contrast: 1 }],
    ["moves saturation by half the look", { saturation: 0, look: { id: "noir", amount: 0.5 } }, { saturation: -0.5 }],
    ["keeps vignette within 0 … 1", { vignette: 0.9, look: { id: "noir", amount: 1 } }, { vignette: 1 }],
    ["adds exposure", { look: { id: "noir", amount: 1 } }, { exposure: -0.1, brightness: 0 }],
    ["counts an unknown look as none", { contrast: 0.3, look: { id: "nope", amount: 1 } }, { contrast: 0.3, saturation: 0 }],
  ])("%s", (_name, given, expected) => {
    const out = apply_look(controls(given));
    expect(out).toMatchObject(expected);
    expect(out).not.toHaveProperty("look");
  });

  it("leaves the given controls unchanged", () => {
    const given = controls({ contrast: 0.2, look: { id: "vivid", amount: 1 } });
    apply_look(given);
    expect(given.contrast).toBe(0.2);
    expect(given.look).toEqual({ id: "vivid", amount: 1 });
  });

  it("blends the look's curves by the amount", () => {
    const curves = look_curves(controls({ look: { id: "film", amount: 0.5 } }))!;
    expect(curves.r.map((v) => +v.toFixed(6))).toEqual([0.01, 0.255, 0.51, 0.76, 0.99]);
    expect(curves.g).toEqual([0, 0.25, 0.5, 0.75, 1]);
    expect(curves.b.map((v) => +v.toFixed(6))).toEqual([0.02, 0.245, 0.49, 0.735, 0.97]);
  });

  it("has no curves without a look, a curve or an amount", () => {
    expect(look_curves(controls())).toBeUndefined();
    expect(look_curves(controls({ look: { id: "noir", amount: 1 } }))).toBeUndefined();
    expect(look_curves(controls({ look: { id: "film", amount: 0 } }))).toBeUndefined();
  });
});
