// Evaluates expression trees in tests, to check what a formula computes.
import type { ExprNode } from "../src/index";

export interface EvalEnv {
  vars?: Partial<Record<"X" | "Y" | "W" | "H" | "T" | "V", number>>;
  params?: Record<string, number>;
  /** The picture's channel at a pixel, 0..1; records the sampled positions when not given. */
  sample?: (ch: string, x: number, y: number) => number;
}

export function evaluate(node: ExprNode, env: EvalEnv = {}): number {
  const ev = (n: ExprNode): number => {
    switch (n.k) {
      case "num":
        return n.v;
      case "var":
        return env.vars?.[n.name] ?? 0;
      case "param":
        return env.params?.[n.name] ?? 0;
      case "bin": {
        const a = ev(n.a);
        const b = ev(n.b);
        return n.op === "+" ? a + b : n.op === "-" ? a - b : n.op === "*" ? a * b : a / b;
      }
      case "call": {
        const a = n.args.map(ev);
        switch (n.fn) {
          case "atan2":
            return Math.atan2(a[0], a[1]);
          case "clip":
            return Math.min(Math.max(a[0], a[1]), a[2]);
          default:
            return (Math[n.fn] as (...x: number[]) => number)(...a);
        }
      }
      case "if":
        return (n.op === "lt" ? ev(n.a) < ev(n.b) : ev(n.a) > ev(n.b)) ? ev(n.then) : ev(n.else);
      case "sample":
        return env.sample ? env.sample(n.ch, ev(n.x), ev(n.y)) : 0;
    }
  };
  return ev(node);
}
