// Expression trees as ffmpeg expressions, and the number text of every filter text.
import type { ExprNode, ExprVar, SampleChannel } from "./node";
import { expr_key } from "./node";
import { repeated_subtrees } from "./walk";

/**
 * A number as filter text: rounded to 6 decimals in the shortest decimal form; "0" for a
 * number that is not finite and for a negative zero.
 */
export function ff_number(x: number): string {
  if (!Number.isFinite(x)) return "0";
  const r = Math.round(x * 1e6) / 1e6;
  return r === 0 ? "0" : String(r);
}

/** Options of `to_ffmpeg`. */
export interface FfmpegExprOptions {
  /** Texts of variables in place of the defaults (X "X" … V "(val/255)"). */
  vars?: Partial<Record<ExprVar, string>>;
  /** Sample function names in place of the defaults (r "r", g "g", b "b", a "alpha", lum "lum"). */
  sampleFns?: Partial<Record<SampleChannel, string>>;
  /** Number by parameter name. */
  params?: Readonly<Record<string, number>>;
}

const VARS: Record<ExprVar, string> = { X: "X", Y: "Y", W: "W", H: "H", T: "T", V: "(val/255)" };
const SAMPLE_FNS: Record<SampleChannel, string> = { r: "r", g: "g", b: "b", a: "alpha", lum: "lum" };

/** Subtrees must save more than this many nodes to get a register. */
const REGISTER_MIN_SAVING = 4;
/** ffmpeg's expression evaluator has ten registers, st(0…9) and ld(0…9). */
const REGISTER_COUNT = 10;

function signed(text: string): string {
  return text.startsWith("-") ? "(" + text + ")" : text;
}

/**
 * The tree as an ffmpeg expression. Subtrees that repeat enough get one of the ten
 * registers: stored once with st(n, …) and read back with ld(n).
 */
export function to_ffmpeg(root: ExprNode, options: FfmpegExprOptions = {}): string {
  const vars = { ...VARS, ...options.vars };
  const fns = { ...SAMPLE_FNS, ...options.sampleFns };
  const params = options.params ?? {};

  const candidates = repeated_subtrees([root]).filter((r) => r.saving > REGISTER_MIN_SAVING);
  const kept = candidates
    .map((r, walk) => ({ r, walk }))
    .sort((p, q) => q.r.saving - p.r.saving || p.walk - q.walk)
    .slice(0, REGISTER_COUNT)
    .sort((p, q) => p.walk - q.walk);
  const registers = new Map<string, number>();
  kept.forEach((k, n) => registers.set(k.r.key, n));

  const emit = (n: ExprNode, own?: string): string => {
    if (registers.size > 0) {
      const key = expr_key(n);
      const reg = registers.get(key);
      if (reg !== undefined && key !== own) return "ld(" + reg + ")";
    }
    switch (n.k) {
      case "num":
        return signed(ff_number(n.v));
      case "var":
        return vars[n.name];
      case "param": {
        const v = params[n.name];
        if (typeof v !== "number") throw new Error("No value for " + n.name);
        return signed(ff_number(v));
      }
      case "bin":
        return "(" + emit(n.a) + n.op + emit(n.b) + ")";
      case "call":
        return n.fn + "(" + n.args.map((a) => emit(a)).join(",") + ")";
      case "if":
        return "if(" + n.op + "(" + emit(n.a) + "," + emit(n.b) + ")," + emit(n.then) + "," + emit(n.else) + ")";
      case "sample":
        if (n.ch === "lum") return fns.lum + "(" + emit(n.x) + "," + emit(n.y) + ")";
        return "(" + fns[n.ch] + "(" + emit(n.x) + "," + emit(n.y) + ")/255)";
    }
  };

  const body = emit(root);
  if (registers.size === 0) return body;
  const defs = kept.map((k, n) => "st(" + n + "," + emit(k.r.node, k.r.key) + ")");
  return "(" + defs.join(";") + ";" + body + ")";
}
