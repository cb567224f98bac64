import { describe, expect, it } from "vitest";
import {
  type EffectInstance,
  type FilterContext,
  type ParamSpec,
  type Step,
  X,
  Y,
  add,
  effect_definition,
  effect_steps,
  effects_filter,
  effects_make_alpha,
  hex_to_rgb,
  mul,
  new_effect,
  normalize_params,
  num,
  param,
  scaled_px,
  step_filter,
  sub,
  T,
  V,
  video_effect_categories,
  video_effects,
} from "../src/index";
import { evaluate } from "./expr_eval";

const ctx1080 = { w: 1920, h: 1080, frameHeight: 1080, fps: 30 };

function labels(): () => string {
  let n = 0;
  return () => "L" + ++n;
}

function fctx(over: Partial<FilterContext> = {}): FilterContext {
  return { w: 64, h: 36, fps: "30", head: 0, length: 5, label: labels(), ...over };
}

function steps_of(kind: string, params: Record<string, number | string | boolean> = {}, ctx = ctx1080): Step[] {
  return effect_steps([new_effect(kind, params)], ctx)[0]?.steps ?? [];
}

describe("normalize_params", () => {
  const specs: ParamSpec[] = [
    { key: "n", name: "N", type: "number", default: 10, min: 0, max: 100, step: 1 },
    { key: "free", name: "Free", type: "number", default: 1, step: 1 },
    { key: "on", name: "On", type: "boolean", default: false },
    { key: "c", name: "C", type: "colour", default: "#000000" },
    {
      key: "mode",
      name: "Mode",
      type: "choice",
      default: "a",
      choices: [
        { value: "a", name: "A" },
        { value: "b", name: "B" },
      ],
    },
  ];

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["fills defaults", {}, { n: 10, free: 1, on: false, c: "#000000", mode: "a" }],
    ["limits a number to its range", { n: 250 }, { n: 100 }],
    ["raises a number to its minimum", { n: -3 }, { n: 0 }],
    ["takes the default for a number text", { n: "5" }, { n: 10 }],
    ["takes the default for a number that is not finite", { n: Number.NaN, free: Number.POSITIVE_INFINITY }, { n: 10, free: 1 }],
    ["does not limit a number without bounds", { free: -1e9 }, { free: -1e9 }],
    ["keeps a boolean", { on: true }, { on: true }],
    ["takes the default for a boolean of another type", { on: 1 }, { on: false }],
    ["keeps a colour text of either case", { c: "#aBcDeF" }, { c: "#aBcDeF" }],
    ["takes the default for a colour without its #", { c: "abcdef" }, { c: "#000000" }],
    ["takes the default for a short colour", { c: "#fff" }, { c: "#000000" }],
    ["keeps a choice of the list", { mode: "b" }, { mode: "b" }],
    ["takes the default for a choice outside the list", { mode: "c" }, { mode: "a" }],
  ])("%s", (_name, values, expected) => {
    expect(normalize_params(specs, values)).toMatchObject(expected);
  });

  it("drops keys without a spec, even __proto__", () => {
    const values = JSON.parse('{"n": 5, "x": 1, "__proto__": {"polluted": true}}');
    const out = normalize_params(specs, values);
    expect(Object.keys(out).sort()).toEqual(["c", "free", "mode", "n", "on"]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("hex_to_rgb", () => {
  it.each<[string, number[]]>([
    ["#FF8000", [1, 128 / 255, 0]],
    ["ff8000", [1, 128 / 255, 0]],
    ["#00b140", [0, 177 / 255, 64 / 255]],
    ["#fff", [0, 0, 0]],
    ["", [0, 0, 0]],
    ["#GG0000", [0, 0, 0]],
  ])("reads %s", (text, rgb) => {
    expect(hex_to_rgb(text)).toEqual(rgb);
  });
});

describe("pixel sizes authored for 1080 lines", () => {
  it.each([
    [12, 1080, 12],
    [12, 2160, 24],
    [12, 720, 8],
    [4, 1920, 4 * (1920 / 1080)],
    [30, 0, 0],
  ])("%s px at %s lines is %s", (px, height, out) => {
    expect(scaled_px(px, height)).toBeCloseTo(out, 12);
  });

  it.each<[string, Record<string, number>, number, Step]>([
    ["gaussian-blur", { radius: 12 }, 2160, { op: "blur", sigma: 24 }],
    ["gaussian-blur", { radius: 12 }, 720, { op: "blur", sigma: 8 }],
    ["gaussian-blur", { radius: 0.01 }, 720, { op: "blur", sigma: 0.1 }],
    ["directional-blur", { length: 30, angle: 45 }, 2160, { op: "dblur", angle: 45, radius: 60 }],
    ["film-grain", { amount: 0.35 }, 2160, { op: "grain", strength: 21, colour: false }],
  ])("%s %j at %s lines", (kind, params, height, step) => {
    expect(steps_of(kind, params, { w: 1000, h: height, frameHeight: height, fps: 30 })).toEqual([step]);
  });

  it("rounds block sizes at the frame height", () => {
    const at = (h: number): number =>
      (steps_of("pixelate", { size: 24 }, { w: h, h, frameHeight: h, fps: 30 })[0] as Extract<Step, { op: "pixel" }>).params.cell;
    expect([at(1080), at(2160), at(720), at(36)]).toEqual([24, 48, 16, 2]);
  });
});

describe("video effects catalogue", () => {
  it("holds 47 entries in category order, the two helpers last", () => {
    expect(video_effects).toHaveLength(47);
    expect(new Set(video_effects.map((d) => d.kind)).size).toBe(47);
    const order = video_effect_categories.map((c) => c.id);
    const positions = video_effects.map((d) => order.indexOf(d.category));
    expect(positions).toEqual([...positions].sort((a, b) => a - b));
    expect(video_effects.slice(45).map((d) => [d.kind, d.preview, d.export, d.helper])).toEqual([
      ["speed-ramp", "helper", "helper", "speedRamp"],
      ["freeze-stylised", "helper", "helper", "freezeStylised"],
    ]);
    expect(video_effects.filter((d) => d.makesAlpha).map((d) => d.kind)).toEqual([
      "drop-shadow",
      "outline",
      "chroma-key",
      "luma-key",
      "mask",
    ]);
  });

  it("gives a number control a hundredth of its range as its step unless one is listed", () => {
    const spec = (kind: string, key: string) => effect_definition(kind)!.params.find((p) => p.key === key)!;
    expect(spec("tilt-shift", "blur")).toMatchObject({ min: 0, max: 60, step: 0.6, unit: "px" });
    expect(spec("gaussian-blur", "radius")).toMatchObject({ step: 0.5 });
    expect(spec("sharpen", "amount")).toMatchObject({ step: 0.03 });
    expect(spec("sharpen", "amount")).not.toHaveProperty("unit");
  });

  it("makes instances with fx ids and normalised parameters", () => {
    const e = new_effect("gaussian-blur", { radius: 500, other: 1 });
    expect(e.id).toMatch(/^fx_[0-9a-f]{12}$/);
    expect(e).toMatchObject({ kind: "gaussian-blur", params: { radius: 100 }, enabled: true });
    expect(new_effect("vignette", {}, "fx_given").id).toBe("fx_given");
    expect(() => new_effect("nope")).toThrow("Unknown effect nope");
  });

  it("gives the edge cases their steps", () => {
    expect(steps_of("rgb-split", { amount: 8, angle: 90 })).toMatchObject([
      { op: "native", ff: "format=gbrap,rgbashift=rh=0:rv=8:bh=0:bv=-8:edge=smear", params: { dx: 0, dy: 8 } },
    ]);
    expect(steps_of("rgb-split", { amount: 0 })).toEqual([]);
    expect(steps_of("letterbox", { ratio: 2.39 })).toMatchObject([
      {
        op: "native",
        ff: "drawbox=x=0:y=0:w=1920:h=138:c=0x000000:t=fill,drawbox=x=0:y=942:w=1920:h=138:c=0x000000:t=fill",
        params: { bar: 138 },
      },
    ]);
    expect(steps_of("letterbox", { ratio: 2.39 }, { w: 2600, h: 1000, frameHeight: 1080, fps: 30 })).toEqual([]);
    expect(steps_of("black-and-white", { contrast: 0 }).map((s) => s.op)).toEqual(["matrix"]);
    expect(steps_of("black-and-white", { contrast: 0.1, filter: "red" })[0]).toEqual({
      op: "matrix",
      m: [0.7, 0.25, 0.05, 0.7, 0.25, 0.05, 0.7, 0.25, 0.05],
    });
    expect(steps_of("border", { width: 24, colour: "#FF0000" })).toMatchObject([
      { op: "native", ff: "drawbox=x=0:y=0:w=1920:h=1080:t=24:c=0xFF0000" },
    ]);
    expect(steps_of("colour-pop")).toMatchObject([{ op: "native", ff: "format=gbrap,colorhold=color=0xE03C31:similarity=0.3:blend=0.15" }]);
    expect(steps_of("fisheye", { strength: -1 })).toMatchObject([
      { op: "native", ff: "format=gbrap,lenscorrection=k1=-0.5:k2=-0.15:i=bilinear:fc=black" },
    ]);
    expect(steps_of("chroma-key", { colour: "#2040F0" })).toMatchObject([{ op: "chromakey", spillType: "blue" }]);
    expect(steps_of("chroma-key")).toMatchObject([{ op: "chromakey", spillType: "green", similarity: 0.12, blend: 0.08 }]);
  });

  it("pads a drop shadow's picture by its offset and blur", () => {
    expect(steps_of("drop-shadow")).toEqual([
      { op: "pad", px: 62 },
      { op: "shadow", dx: 12, dy: 12, sigma: 16, colour: [0, 0, 0], opacity: 0.6 },
    ]);
    const { w, h } = effects_filter([new_effect("drop-shadow")], { ...ctx1080, fpsText: "30", head: 0, length: 1, label: labels() });
    expect([w, h]).toEqual([1920 + 124, 1080 + 124]);
  });

  it("gives the effects after a pad the grown picture", () => {
    const effects = [new_effect("drop-shadow", { x: 0, y: 0, blur: 6 }), new_effect("border", { width: 10 })];
    const groups = effect_steps(effects, ctx1080);
    expect(groups[0].steps[0]).toEqual({ op: "pad", px: 20 });
    expect((groups[1].steps[0] as { ff: string }).ff).toBe("drawbox=x=0:y=0:w=1960:h=1120:t=10:c=0xFFFFFF");
    const { filter, w, h } = effects_filter(effects, { ...ctx1080, fpsText: "30", head: 0, length: 1, label: labels() });
    expect([w, h]).toEqual([1960, 1120]);
    expect(filter).toContain("pad=1960:1120:20:20:color=black@0");
    expect(filter.endsWith(",drawbox=x=0:y=0:w=1960:h=1120:t=10:c=0xFFFFFF")).toBe(true);
  });

  it("skips disabled, unknown and helper effects and effects that do nothing", () => {
    const disabled: EffectInstance = { ...new_effect("sepia"), enabled: false };
    const unknown: EffectInstance = { id: "fx_000000000000", kind: "nope", params: {}, enabled: true };
    const helpers = [new_effect("speed-ramp"), new_effect("freeze-stylised")];
    const nothing = new_effect("sepia", { amount: 0 });
    expect(effect_steps([disabled, unknown, ...helpers, nothing], ctx1080)).toEqual([]);
    expect(effects_filter([disabled, nothing], { ...ctx1080, fpsText: "30", head: 0, length: 1, label: labels() })).toEqual({
      filter: "",
      w: 1920,
      h: 1080,
    });
  });

  it("uses stored values normalised without rewriting them", () => {
    const stored: EffectInstance = { id: "fx_000000000001", kind: "gaussian-blur", params: { radius: 900 }, enabled: true };
    expect(effect_steps([stored], ctx1080)[0].steps).toEqual([{ op: "blur", sigma: 100 }]);
    expect(stored.params.radius).toBe(900);
  });

  it("tells when an enabled effect makes transparency", () => {
    expect(effects_make_alpha([new_effect("drop-shadow")])).toBe(true);
    expect(effects_make_alpha([{ ...new_effect("drop-shadow"), enabled: false }, new_effect("sepia")])).toBe(false);
    expect(effects_make_alpha([{ id: "fx_x", kind: "nope", params: {}, enabled: true }])).toBe(false);
  });
});

describe("programs of the distortions", () => {
  const warp = (kind: string, params: Record<string, string | number> = {}) => {
    const s = steps_of(kind, params)[0] as Extract<Step, { op: "pixel" }>;
    return (x: number, y: number, w = 100, h = 50): [number, number] => {
      const p = s.program as { sx: Parameters<typeof evaluate>[0]; sy: Parameters<typeof evaluate>[0] };
      const env = { vars: { X: x, Y: y, W: w, H: h }, params: s.params };
      return [evaluate(p.sx, env), evaluate(p.sy, env)];
    };
  };

  it("mirrors both halves in four ways", () => {
    const quad = warp("mirror", { mode: "quad" });
    expect(quad(10, 5)).toEqual([10, 5]);
    expect(quad(89, 44)).toEqual([10, 5]);
    expect(quad(99, 49)).toEqual([0, 0]);
    const left = warp("mirror");
    expect(left(99, 49)).toEqual([0, 49]);
    const bottom = warp("mirror", { mode: "bottom" });
    expect(bottom(3, 0)).toEqual([3, 49]);
    expect(bottom(3, 40)).toEqual([3, 40]);
  });

  it("samples only the first wedge in a kaleidoscope of six", () => {
    const k = warp("kaleidoscope", { segments: 6, rotation: 0 });
    const [cx, cy] = [49.5, 24.5];
    for (let y = 0; y < 50; y += 3) {
      for (let x = 0; x < 100; x += 3) {
        const [sx, sy] = k(x, y);
        if (Math.hypot(x - cx, y - cy) < 1) continue;
        const a = Math.atan2(sy - cy, sx - cx);
        expect(a).toBeGreaterThanOrEqual(-1e-9);
        expect(a).toBeLessThanOrEqual(Math.PI / 6 + 1e-9);
      }
    }
  });

  it("keeps the centre of a swirl and a zoom punch still", () => {
    expect(warp("swirl")(49.5, 24.5)).toEqual([49.5, 24.5]);
    const s = steps_of("zoom-punch", { amount: 0.5, at: 0, duration: 1 })[0] as Extract<Step, { op: "pixel" }>;
    const p = s.program as { sx: Parameters<typeof evaluate>[0]; sy: Parameters<typeof evaluate>[0] };
    // At 0.15 of the punch the zoom is full: 1.5, about the centre.
    const env = { vars: { X: 99, Y: 24.5, W: 100, H: 50, T: 0.15 }, params: s.params };
    expect(evaluate(p.sx, env)).toBeCloseTo(49.5 + 49.5 / 1.5, 9);
  });
});

describe("step filter texts", () => {
  const curve = add(V, mul(param("a"), sub(1, mul(2, V))));
  it.each<[string, Step, string]>([
    [
      "matrix",
      { op: "matrix", m: [1, 0, 0, 0, 1, 0, 0, 0, 1 / 3] },
      "colorchannelmixer=rr=1:rg=0:rb=0:gr=0:gg=1:gb=0:br=0:bg=0:bb=0.333333",
    ],
    [
      "curve",
      { op: "curve", r: curve, g: V, b: V, params: { a: 1 } },
      "format=gbrap,lutrgb=r='clip(255*((val/255)+(1*(1-(2*(val/255))))),0,255)':g='clip(255*(val/255),0,255)':b='clip(255*(val/255),0,255)'",
    ],
    ["blur without sigmaV", { op: "blur", sigma: 2.5 }, "format=gbrap,gblur=sigma=2.5:steps=3"],
    ["blur with sigmaV", { op: "blur", sigma: 2.5, sigmaV: 0.01 }, "format=gbrap,gblur=sigma=2.5:sigmaV=0.01:steps=3"],
    ["dblur", { op: "dblur", angle: 45, radius: 30 }, "format=gbrap,dblur=angle=45:radius=30"],
    ["unsharp", { op: "unsharp", amount: 1 }, "unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=1:chroma_amount=0"],
    ["grain", { op: "grain", strength: 21, colour: false }, "format=yuva444p,noise=c0s=21:c0f=t+u"],
    ["colour grain", { op: "grain", strength: 6, colour: true }, "format=yuva444p,noise=c0s=6:c1s=6:c2s=6:c0f=t+u:c1f=t+u:c2f=t+u"],
    ["vignette", { op: "vignette", angle: Math.PI / 4 }, "format=gbrap,vignette=angle=0.785398"],
    ["pad", { op: "pad", px: 10 }, "format=gbrap,pad=84:56:10:10:color=black@0"],
    [
      "chromashift",
      { op: "chromashift", shift: 3 },
      "format=yuva444p,split[L1][L2];[L1]format=yuv444p,chromashift=cbh=3:crh=-3:edge=smear[L3];[L2]alphaextract[L2a];[L3][L2a]alphamerge",
    ],
    [
      "glow",
      { op: "glow", threshold: 0.6, gain: 1, sigma: 20 },
      "format=gbrap,split[L1][L2];[L2]lutrgb=r='clip(255*clip((val/255-0.6)/0.4,0,1)*1,0,255)':g='clip(255*clip((val/255-0.6)/0.4,0,1)*1,0,255)':b='clip(255*clip((val/255-0.6)/0.4,0,1)*1,0,255)',gblur=sigma=20:steps=3,format=gbrap[L3];[L1][L3]blend=all_mode=screen:c3_mode=normal",
    ],
    [
      "shadow",
      { op: "shadow", dx: -4, dy: 6, sigma: 3, colour: [1, 0.5, 0], opacity: 0.6 },
      "format=gbrap,split=3[L1][L2][L4];[L2]lutrgb=r=255:g=128:b=0:a='val*0.6',gblur=sigma=3:steps=3[L3];[L4]lutrgb=a=0[L4x];[L4x][L3]overlay=x=-4:y=6:format=auto[L4s];[L4s][L1]overlay=x=0:y=0:format=auto",
    ],
    [
      "outline",
      { op: "outline", sigma: 3.6, threshold: 0.08, colour: [1, 1, 1] },
      "format=gbrap,split[L1][L2];[L2]lutrgb=r=255:g=255:b=255,gblur=sigma=3.6:steps=3,lutrgb=a='if(gt(val,20),255,0)'[L2o];[L2o][L1]overlay=x=0:y=0:format=auto",
    ],
    [
      "chroma key without spill",
      { op: "chromakey", key: [0, 177 / 255, 64 / 255], similarity: 0.12, blend: 0.08, spill: 0, spillType: "green" },
      "format=yuva444p,chromakey=color=0x00b140:similarity=0.12:blend=0.08",
    ],
    [
      "chroma key with green spill",
      { op: "chromakey", key: [0, 1, 0], similarity: 0.1, blend: 0, spill: 0.5, spillType: "green" },
      "format=yuva444p,chromakey=color=0x00ff00:similarity=0.1:blend=0,format=rgba,despill=type=green:mix=0.5:expand=0:red=0:green=-0.5:blue=0:brightness=0:alpha=0",
    ],
    [
      "chroma key with blue spill",
      { op: "chromakey", key: [0, 0, 1], similarity: 0.1, blend: 0, spill: 1, spillType: "blue" },
      "format=yuva444p,chromakey=color=0x0000ff:similarity=0.1:blend=0,format=rgba,despill=type=blue:mix=0.5:expand=0:red=0:green=0:blue=-1:brightness=0:alpha=0",
    ],
    ["native", { op: "native", ff: "drawbox=x=0", preview: { sx: X, sy: Y }, params: {} }, "drawbox=x=0"],
    [
      "shift",
      { op: "shift", width: 100, height: 60, x: add(18, mul(param("amp"), T)), y: param("amp"), params: { amp: 2 } },
      "format=gbrap,scale=100:60,crop=64:36:x='(18+(2*(t-1.5)))':y='2':exact=1",
    ],
  ])("writes %s", (_name, step, text) => {
    expect(step_filter(step, fctx({ head: _name === "shift" ? 1.5 : 0 }))).toBe(text);
  });

  it("writes a still warp as remap maps and a moving one with geq", () => {
    const still = step_filter({ op: "pixel", program: { sx: sub(63, X), sy: Y }, params: {} }, fctx({ length: 2 }));
    expect(still).toBe(
      "format=gbrap[L1];color=c=black:s=64x36:r=30,trim=end_frame=1,format=gray16le,geq=lum='clip(round((63-X)),0,63)',tpad=stop_mode=clone:stop_duration=3[L2];" +
        "color=c=black:s=64x36:r=30,trim=end_frame=1,format=gray16le,geq=lum='clip(round(Y),0,35)',tpad=stop_mode=clone:stop_duration=3[L3];[L1][L2][L3]remap=format=color",
    );
    const moving = step_filter({ op: "pixel", program: { sx: add(X, T), sy: Y }, params: {} }, fctx({ head: 2 }));
    expect(moving).toBe("format=gbrap,geq=r='r((X+(T-2)),Y)':g='g((X+(T-2)),Y)':b='b((X+(T-2)),Y)':a='alpha((X+(T-2)),Y)'");
  });

  it("writes a colour program with time from the clip's start", () => {
    const text = step_filter(
      { op: "pixel", program: { r: T, g: param("k"), b: num(0), a: num(1) }, params: { k: 0.5 } },
      fctx({ head: 0 }),
    );
    expect(text).toBe("format=gbrap,geq=r='clip(255*T,0,255)':g='clip(255*0.5,0,255)':b='clip(255*0,0,255)':a='clip(255*1,0,255)'");
  });

  it("writes strips and generated pictures on small rasters with the picture's W and H", () => {
    expect(step_filter({ op: "strip", axis: "y", value: sub(1, mul(Y, param("d"))), params: { d: 0.5 } }, fctx())).toBe(
      "format=gbrap[L1];color=c=white:s=1x36:r=30,format=gbrap,geq=r='clip(255*(1-(Y*0.5)),0,255)':g='clip(255*(1-(Y*0.5)),0,255)':b='clip(255*(1-(Y*0.5)),0,255)':a=255,scale=64:36:flags=neighbor,format=gbrap[L2];[L1][L2]blend=all_mode=multiply:c3_mode=normal:shortest=1",
    );
    expect(step_filter({ op: "strip", axis: "x", value: mul(X, 1), params: {} }, fctx())).toContain("color=c=white:s=64x1:r=30");
    const flat = step_filter(
      { op: "generate", r: param("cr"), g: num(0), b: num(0), alpha: T, blend: "over", scale: 0, params: { cr: 1 } },
      fctx({ head: 1 }),
    );
    expect(flat).toBe(
      "format=gbrap[L1];color=c=black:s=2x2:r=30,format=gbrap,geq=r='clip(255*1,0,255)':g='clip(255*0,0,255)':b='clip(255*0,0,255)':a='clip(255*(T-1),0,255)',scale=64:36:flags=neighbor,format=gbrap[L2];[L1][L2]overlay=x=0:y=0:format=auto:shortest=1",
    );
    const glow = step_filter({ op: "generate", r: X, g: X, b: X, blend: "screen", scale: 1 / 8, params: {} }, fctx());
    expect(glow).toBe(
      "format=gbrap[L1];color=c=black:s=8x5:r=30,format=gbrap,geq=r='clip(255*X,0,255)':g='clip(255*X,0,255)':b='clip(255*X,0,255)':a=255,scale=64:36:flags=bicubic,format=gbrap[L2];[L1][L2]blend=all_mode=screen:c3_mode=normal:shortest=1",
    );
  });

  it("writes an average of turned and magnified copies about the effect's centre", () => {
    const text = step_filter(
      {
        op: "average",
        taps: [
          { angle: -0.1, zoom: 1 },
          { angle: 0, zoom: 1 },
          { angle: 0, zoom: 0.5 },
        ],
        cx: 0.5,
        cy: 0.5,
      },
      fctx(),
    );
    // reach = 0.1·√(64² + 36²) + 4 = 11.343; A = ceil(32 + reach) = 44, B = ceil(18 + reach) = 30.
    expect(text).toBe(
      "format=gbrap,pad=88:60:12:12:color=black@0,fillborders=left=12:right=12:top=12:bottom=12:mode=smear,split=3[L1][L2][L3];" +
        "[L1]null,rotate=a=-0.1:ow=iw:oh=ih:bilinear=1[L4];[L2]null[L5];[L3]null,scale=176:120,crop=88:60[L6];" +
        "[L4][L5][L6]mix=inputs=3:duration=first,crop=64:36:12:12",
    );
  });

  it("writes a mask blur whose mask comes from the picture itself", () => {
    const text = step_filter({ op: "maskblur", sigma: 4, mask: mul(Y, param("k")), params: { k: 0.5 } }, fctx());
    const m = "'clip(255*(Y*0.5),0,255)'";
    expect(text).toBe(
      `format=gbrap,split=3[L1][L2][L3];[L2]gblur=sigma=4:steps=3,format=gbrap[L2b];[L3]crop=1:36:0:0,geq=r=${m}:g=${m}:b=${m}:a=${m},scale=64:36:flags=neighbor,format=gbrap[L3m];[L1][L2b][L3m]maskedmerge`,
    );
  });
});
