import { describe, expect, it } from "vitest";
import {
  type ExprNode,
  H,
  T,
  V,
  W,
  X,
  Y,
  add,
  atan2,
  clip,
  cos,
  expr_key,
  ff_number,
  fract,
  glsl_number,
  hash1,
  hypot,
  if_gt,
  if_lt,
  mix,
  mod,
  mul,
  neg,
  num,
  param,
  params_of,
  repeated_subtrees,
  sample,
  saturate,
  sin,
  smoothstep,
  sqrt,
  step,
  sub,
  to_ffmpeg,
  to_glsl,
  uses_time,
} from "../src/index";
import { evaluate } from "./expr_eval";

describe("ff_number", () => {
  it.each([
    [-0.0000001, "0"],
    [1 / 3, "0.333333"],
    [Number.NaN, "0"],
    [Number.POSITIVE_INFINITY, "0"],
    [-0, "0"],
    [2, "2"],
    [-2.5, "-2.5"],
    [0.000001, "0.000001"],
    [0.1 + 0.2, "0.3"],
    [1234567.1234567, "1234567.123457"],
    [-1 / 3, "-0.333333"],
  ])("writes %s as %s", (x, text) => {
    expect(ff_number(x)).toBe(text);
  });
});

describe("glsl_number", () => {
  it.each([
    [2, "2.0"],
    [-0.5, "(-0.5)"],
    [1 / 3, "0.3333333"],
    [Number.NaN, "0.0"],
    [-0, "0.0"],
    [-3, "(-3.0)"],
    [0.00000001, "0.0"],
  ])("writes %s as %s", (x, text) => {
    expect(glsl_number(x)).toBe(text);
  });
});

describe("expression keys", () => {
  it("are equal for trees of the same structure and differ otherwise", () => {
    const a = add(mul(X, 2), sin(param("p")));
    const b = add(mul(X, 2), sin(param("p")));
    expect(expr_key(a)).toBe(expr_key(b));
    const different = [
      add(mul(X, 3), sin(param("p"))),
      add(mul(Y, 2), sin(param("p"))),
      add(mul(X, 2), cos(param("p"))),
      add(mul(X, 2), sin(param("q"))),
      sub(mul(X, 2), sin(param("p"))),
      add(sin(param("p")), mul(X, 2)),
      if_gt(X, 2, 0, 1),
      sample("g", X, Y),
    ];
    const keys = new Set([expr_key(a), ...different.map(expr_key)]);
    expect(keys.size).toBe(different.length + 1);
    expect(expr_key(if_lt(X, 2, 0, 1))).not.toBe(expr_key(if_gt(X, 2, 0, 1)));
    expect(expr_key(sample("r", X, Y))).not.toBe(expr_key(sample("g", X, Y)));
  });
});

describe("builders", () => {
  it("fold n-ary sums and products from the left", () => {
    expect(to_ffmpeg(add(X, Y, 1))).toBe("((X+Y)+1)");
    expect(to_ffmpeg(mul(X, Y, 2))).toBe("((X*Y)*2)");
  });

  it.each<[string, ExprNode, number]>([
    ["neg", neg(3), -3],
    ["fract of −1.25", fract(-1.25), 0.75],
    ["mod of −1 by 3", mod(-1, 3), 2],
    ["mod of 7 by 3", mod(7, 3), 1],
    ["mix", mix(2, 6, 0.25), 3],
    ["saturate above", saturate(1.5), 1],
    ["saturate below", saturate(-0.5), 0],
    ["step below the edge", step(0.5, 0.4), 0],
    ["step at the edge", step(0.5, 0.5), 1],
    ["smoothstep middle", smoothstep(0, 2, 1), 0.5],
    ["smoothstep quarter", smoothstep(0, 1, 0.25), 0.15625],
    ["smoothstep past the end", smoothstep(0, 1, 2), 1],
    ["atan2 takes y first", atan2(1, 0), Math.PI / 2],
    ["hypot", hypot(3, 4), 5],
    ["clip", clip(5, 0, 2), 2],
  ])("%s", (_name, node, value) => {
    expect(evaluate(node)).toBeCloseTo(value, 12);
  });

  it("makes hash1 a number in 0..1 that changes with its input", () => {
    const values = [0, 1, 2, 3, 17.3, 101.5].map((p) => evaluate(hash1(p)));
    for (const v of values) {
      expect(v).toBeGreaterThanOrEqual(0);
      expect(v).toBeLessThan(1);
    }
    expect(new Set(values).size).toBe(values.length);
    const t = 7.2 * 0.1031 - Math.floor(7.2 * 0.1031);
    const n = t * (t + 33.33);
    expect(evaluate(hash1(7.2))).toBeCloseTo(n * (n + n) - Math.floor(n * (n + n)), 9);
  });
});

describe("to_ffmpeg", () => {
  it("writes variables, numbers, parameters, calls, conditions and samples", () => {
    expect(to_ffmpeg(add(X, 1))).toBe("(X+1)");
    expect(to_ffmpeg(mul(-2, V))).toBe("((-2)*(val/255))");
    expect(to_ffmpeg(add(param("a"), param("b")), { params: { a: -2, b: 0.5 } })).toBe("((-2)+0.5)");
    expect(to_ffmpeg(clip(sqrt(W), 0, H))).toBe("clip(sqrt(W),0,H)");
    expect(to_ffmpeg(if_lt(X, 1, 2, 3))).toBe("if(lt(X,1),2,3)");
    expect(to_ffmpeg(if_gt(T, 1, 2, 3))).toBe("if(gt(T,1),2,3)");
    expect(to_ffmpeg(sample("r", X, Y))).toBe("(r(X,Y)/255)");
    expect(to_ffmpeg(sample("a", X, Y))).toBe("(alpha(X,Y)/255)");
    expect(to_ffmpeg(sample("lum", X, Y))).toBe("lum(X,Y)");
    expect(to_ffmpeg(atan2(Y, X))).toBe("atan2(Y,X)");
  });

  it("takes variable texts and sample names from its options", () => {
    const text = to_ffmpeg(add(mul(T, W), sample("g", X, Y)), { vars: { T: "(T-2)", W: "64" }, sampleFns: { g: "gg" } });
    expect(text).toBe("(((T-2)*64)+(gg(X,Y)/255))");
  });

  it("fails for a parameter without a number", () => {
    expect(() => to_ffmpeg(mul(param("b"), 2), { params: { a: 1 } })).toThrow("No value for b");
  });

  it("gives no register to a subtree that saves 3 nodes", () => {
    const s3 = add(X, Y);
    expect(to_ffmpeg(add(s3, s3))).toBe("((X+Y)+(X+Y))");
  });

  it("stores a subtree that saves 5 nodes in register 0", () => {
    const s5 = add(mul(X, 2), Y);
    expect(to_ffmpeg(sub(s5, s5))).toBe("(st(0,((X*2)+Y));(ld(0)-ld(0)))");
  });

  it("lets a definition use a lower register", () => {
    const inner = add(mul(X, X), mul(Y, Y));
    const outer = sin(inner);
    expect(to_ffmpeg(add(outer, outer, cos(inner)))).toBe("(st(0,((X*X)+(Y*Y)));st(1,sin(ld(0)));((ld(1)+ld(1))+cos(ld(0))))");
  });

  it("gives the ten registers to the ten largest savings, numbered in walk order", () => {
    // Eleven subtrees, each twice; the first one walked saves least.
    const subtrees: ExprNode[] = [];
    for (let k = 0; k < 11; k++) {
      let s: ExprNode = add(X, num(k + 1));
      for (let j = 0; j < k + 2; j++) s = sin(s);
      subtrees.push(s);
    }
    const root = subtrees.map((s) => add(s, s)).reduce((a, b) => add(a, b));
    const text = to_ffmpeg(root);
    expect(text.match(/st\(/g)).toHaveLength(10);
    // The least saving subtree stays written out twice.
    expect(text.split(to_ffmpeg(subtrees[0])).length - 1).toBe(2);
    expect(text.startsWith("(st(0,sin(sin(sin((X+2)))));st(1,")).toBe(true);
    expect(text).toContain("st(9,");
    expect(text).not.toContain("st(10,");
  });
});

describe("repeated_subtrees", () => {
  it("lists repeated subtrees children first, counting a repeat's parts once", () => {
    const inner = add(X, Y);
    const outer = sin(inner);
    const found = repeated_subtrees([add(outer, outer), mul(outer, 2)]);
    expect(found.map((r) => [to_ffmpeg(r.node), r.occurrences, r.size, r.saving])).toEqual([["sin((X+Y))", 3, 4, 8]]);
  });

  it("leaves out numbers, variables and parameters", () => {
    expect(repeated_subtrees([add(add(X, 1), add(param("p"), param("p")))]).map((r) => to_ffmpeg(r.node, { params: { p: 1 } }))).toEqual(
      [],
    );
  });
});

describe("to_glsl", () => {
  it("writes the preview's variables, functions, conditions and samples", () => {
    const { decls, exprs } = to_glsl([
      hypot(X, Y),
      atan2(Y, X),
      clip(T, 0, W),
      if_lt(V, H, 1, 2),
      if_gt(V, 0.5, 1, 2),
      sample("g", X, 3),
      sample("lum", 1, 2),
      mul(param("gain"), -0.5),
    ]);
    expect(decls).toBe("");
    expect(exprs).toEqual([
      "length(vec2(floor(vUv.x * uSize.x), floor((1.0 - vUv.y) * uSize.y)))",
      "atan(floor((1.0 - vUv.y) * uSize.y), floor(vUv.x * uSize.x))",
      "clamp(uTime, 0.0, uSize.x)",
      "((v < uSize.y) ? 1.0 : 2.0)",
      "((v > 0.5) ? 1.0 : 2.0)",
      "fxSample(floor(vUv.x * uSize.x), 3.0).g",
      "fxLum(1.0, 2.0)",
      "(u_gain * (-0.5))",
    ]);
  });

  it("declares every repeated subtree across the trees once", () => {
    const d = sub(X, param("c"));
    const r = hypot(d, 2);
    const { decls, exprs } = to_glsl([mul(r, r), add(d, 1)], { vars: { X: "px" } }, "s");
    expect(decls).toBe("  float s0 = (px - u_c);\n  float s1 = length(vec2(s0, 2.0));");
    expect(exprs).toEqual(["(s1 * s1)", "(s0 + 1.0)"]);
  });
});

describe("params_of and uses_time", () => {
  it("lists the parameter names sorted and once", () => {
    expect(params_of(add(param("b"), param("a")), mul(param("b"), param("a")))).toEqual(["a", "b"]);
    expect(params_of(X)).toEqual([]);
  });

  it("finds T anywhere in the tree", () => {
    expect(uses_time(add(X, sin(mul(T, 2))))).toBe(true);
    expect(uses_time(add(X, sin(mul(Y, 2))))).toBe(false);
  });
});
