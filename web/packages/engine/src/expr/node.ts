// Per-pixel formulas as small immutable expression trees. One tree is written once and
// translated twice: into an ffmpeg expression for the export and into GLSL for the preview.

/** Variables: pixel column and row, frame size, time in seconds, and the channel value of a curve. */
export type ExprVar = "X" | "Y" | "W" | "H" | "T" | "V";

/** Functions of `call` nodes. */
export type ExprFn = "sin" | "cos" | "atan2" | "hypot" | "sqrt" | "exp" | "floor" | "abs" | "min" | "max" | "clip";

/** Picture channels that a `sample` node reads. */
export type SampleChannel = "r" | "g" | "b" | "a" | "lum";

/** A node of an expression tree (member `k` gives the kind). */
export type ExprNode =
  | { readonly k: "num"; readonly v: number }
  | { readonly k: "var"; readonly name: ExprVar }
  | { readonly k: "param"; readonly name: string }
  | { readonly k: "bin"; readonly op: "+" | "-" | "*" | "/"; readonly a: ExprNode; readonly b: ExprNode }
  | { readonly k: "call"; readonly fn: ExprFn; readonly args: readonly ExprNode[] }
  | {
      readonly k: "if";
      readonly op: "lt" | "gt";
      readonly a: ExprNode;
      readonly b: ExprNode;
      readonly then: ExprNode;
      readonly else: ExprNode;
    }
  | { readonly k: "sample"; readonly ch: SampleChannel; readonly x: ExprNode; readonly y: ExprNode };

/** A node, or a plain number that stands for a `num` node. */
export type Ex = ExprNode | number;

/** The children of a node, in emission order. */
export function expr_children(node: ExprNode): readonly ExprNode[] {
  switch (node.k) {
    case "bin":
      return [node.a, node.b];
    case "call":
      return node.args;
    case "if":
      return [node.a, node.b, node.then, node.else];
    case "sample":
      return [node.x, node.y];
    default:
      return [];
  }
}

// Canonical keys. A node's key names its kind, its own values and its children's key
// numbers; equal structures get equal texts and so the same number. Keys are remembered
// per node because the subtree walks ask for them many times.
const keyOfNode = new WeakMap<ExprNode, string>();
const keyNumbers = new Map<string, number>();

/** The canonical key of a node: equal for trees of the same structure, different otherwise. */
export function expr_key(node: ExprNode): string {
  const known = keyOfNode.get(node);
  if (known !== undefined) return known;
  let own: string;
  switch (node.k) {
    case "num":
      own = "n" + String(node.v);
      break;
    case "var":
      own = "v" + node.name;
      break;
    case "param":
      own = "p" + node.name;
      break;
    case "bin":
      own = "b" + node.op;
      break;
    case "call":
      own = "c" + node.fn;
      break;
    case "if":
      own = "i" + node.op;
      break;
    case "sample":
      own = "s" + node.ch;
      break;
  }
  const children = expr_children(node);
  if (children.length > 0) own += "(" + children.map(expr_key).join(",") + ")";
  let n = keyNumbers.get(own);
  if (n === undefined) {
    n = keyNumbers.size;
    keyNumbers.set(own, n);
  }
  const key = "#" + n;
  keyOfNode.set(node, key);
  return key;
}

function node(e: Ex): ExprNode {
  return typeof e === "number" ? { k: "num", v: e } : e;
}

export const X: ExprNode = { k: "var", name: "X" };
export const Y: ExprNode = { k: "var", name: "Y" };
export const W: ExprNode = { k: "var", name: "W" };
export const H: ExprNode = { k: "var", name: "H" };
export const T: ExprNode = { k: "var", name: "T" };
export const V: ExprNode = { k: "var", name: "V" };

export function num(v: number): ExprNode {
  return { k: "num", v };
}

export function param(name: string): ExprNode {
  return { k: "param", name };
}

function bin(op: "+" | "-" | "*" | "/", a: Ex, b: Ex): ExprNode {
  return { k: "bin", op, a: node(a), b: node(b) };
}

/** a + b + … folded from the left. */
export function add(a: Ex, b: Ex, ...more: Ex[]): ExprNode {
  let out = bin("+", a, b);
  for (const m of more) out = bin("+", out, m);
  return out;
}

/** a · b · … folded from the left. */
export function mul(a: Ex, b: Ex, ...more: Ex[]): ExprNode {
  let out = bin("*", a, b);
  for (const m of more) out = bin("*", out, m);
  return out;
}

export function sub(a: Ex, b: Ex): ExprNode {
  return bin("-", a, b);
}

export function div(a: Ex, b: Ex): ExprNode {
  return bin("/", a, b);
}

function call(fn: ExprFn, ...args: Ex[]): ExprNode {
  return { k: "call", fn, args: args.map(node) };
}

export const sin = (e: Ex): ExprNode => call("sin", e);
export const cos = (e: Ex): ExprNode => call("cos", e);
export const atan2 = (y: Ex, x: Ex): ExprNode => call("atan2", y, x);
export const hypot = (a: Ex, b: Ex): ExprNode => call("hypot", a, b);
export const sqrt = (e: Ex): ExprNode => call("sqrt", e);
export const exp = (e: Ex): ExprNode => call("exp", e);
export const floor = (e: Ex): ExprNode => call("floor", e);
export const abs = (e: Ex): ExprNode => call("abs", e);
export const min = (a: Ex, b: Ex): ExprNode => call("min", a, b);
export const max = (a: Ex, b: Ex): ExprNode => call("max", a, b);
export const clip = (e: Ex, lo: Ex, hi: Ex): ExprNode => call("clip", e, lo, hi);

/** `then` when a < b, else `otherwise`. */
export function if_lt(a: Ex, b: Ex, then: Ex, otherwise: Ex): ExprNode {
  return { k: "if", op: "lt", a: node(a), b: node(b), then: node(then), else: node(otherwise) };
}

/** `then` when a > b, else `otherwise`. */
export function if_gt(a: Ex, b: Ex, then: Ex, otherwise: Ex): ExprNode {
  return { k: "if", op: "gt", a: node(a), b: node(b), then: node(then), else: node(otherwise) };
}

/** The input picture's channel at pixel (x, y), 0..1 (lum: the target's luma). */
export function sample(ch: SampleChannel, x: Ex, y: Ex): ExprNode {
  return { k: "sample", ch, x: node(x), y: node(y) };
}

// Derived forms.

export function neg(e: Ex): ExprNode {
  return mul(-1, e);
}

export function fract(e: Ex): ExprNode {
  const n = node(e);
  return sub(n, floor(n));
}

export function mod(a: Ex, b: Ex): ExprNode {
  const bn = node(b);
  return sub(a, mul(bn, floor(div(a, bn))));
}

/** a + (b − a)·t. */
export function mix(a: Ex, b: Ex, t: Ex): ExprNode {
  const an = node(a);
  return add(an, mul(sub(b, an), t));
}

export function saturate(e: Ex): ExprNode {
  return clip(e, 0, 1);
}

/** 0 when x < edge, else 1. */
export function step(edge: Ex, x: Ex): ExprNode {
  return if_lt(x, edge, 0, 1);
}

export function smoothstep(e0: Ex, e1: Ex, x: Ex): ExprNode {
  const a = node(e0);
  const t = saturate(div(sub(x, a), sub(e1, a)));
  return mul(t, t, sub(3, mul(2, t)));
}

/** A cheap pseudo-random number in 0..1 from p. */
export function hash1(p: Ex): ExprNode {
  const t = fract(mul(p, 0.1031));
  const n = mul(t, add(t, 33.33));
  return fract(mul(n, add(n, n)));
}
