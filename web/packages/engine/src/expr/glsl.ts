// Expression trees as GLSL for the preview's fragment shaders.
import type { ExprNode, ExprVar } from "./node";
import { expr_key } from "./node";
import { repeated_subtrees } from "./walk";

/**
 * A number as a GLSL float literal: rounded to 7 decimals in the shortest form, ".0"
 * appended to whole numbers, negative numbers in parentheses; "0.0" when not finite.
 */
export function glsl_number(x: number): string {
  if (!Number.isFinite(x)) return "0.0";
  const r = Math.round(x * 1e7) / 1e7;
  if (r === 0) return "0.0";
  let text = String(r);
  if (!text.includes(".") && !text.includes("e")) text += ".0";
  return r < 0 ? "(" + text + ")" : text;
}

/** Options of `to_glsl`. */
export interface GlslExprOptions {
  /** Texts of variables in place of the defaults. */
  vars?: Partial<Record<ExprVar, string>>;
}

/** Declarations of the shared subexpressions and one expression per tree. */
export interface GlslExprs {
  decls: string;
  exprs: string[];
}

const VARS: Record<ExprVar, string> = {
  X: "floor(vUv.x * uSize.x)",
  Y: "floor((1.0 - vUv.y) * uSize.y)",
  W: "uSize.x",
  H: "uSize.y",
  T: "uTime",
  V: "v",
};

const GLSL_FN: Record<string, string> = { atan2: "atan", clip: "clamp" };

/**
 * The trees as GLSL expressions. Every subtree that repeats across the trees is declared
 * once as a float named prefix + n, and later text uses the name.
 */
export function to_glsl(nodes: readonly ExprNode[], options: GlslExprOptions = {}, prefix = "e"): GlslExprs {
  const vars = { ...VARS, ...options.vars };
  const names = new Map<string, string>();

  const emit = (n: ExprNode): string => {
    const name = names.get(expr_key(n));
    if (name !== undefined) return name;
    switch (n.k) {
      case "num":
        return glsl_number(n.v);
      case "var":
        return vars[n.name];
      case "param":
        return "u_" + n.name;
      case "bin":
        return "(" + emit(n.a) + " " + n.op + " " + emit(n.b) + ")";
      case "call":
        if (n.fn === "hypot") return "length(vec2(" + emit(n.args[0]) + ", " + emit(n.args[1]) + "))";
        return (GLSL_FN[n.fn] ?? n.fn) + "(" + n.args.map(emit).join(", ") + ")";
      case "if":
        return "((" + emit(n.a) + (n.op === "lt" ? " < " : " > ") + emit(n.b) + ") ? " + emit(n.then) + " : " + emit(n.else) + ")";
      case "sample":
        if (n.ch === "lum") return "fxLum(" + emit(n.x) + ", " + emit(n.y) + ")";
        return "fxSample(" + emit(n.x) + ", " + emit(n.y) + ")." + n.ch;
    }
  };

  const decls: string[] = [];
  for (const r of repeated_subtrees(nodes)) {
    const text = emit(r.node);
    const name = prefix + decls.length;
    decls.push("  float " + name + " = " + text + ";");
    names.set(r.key, name);
  }
  return { decls: decls.join("\n"), exprs: nodes.map(emit) };
}
