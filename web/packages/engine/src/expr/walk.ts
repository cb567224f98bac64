// Walks over expression trees: shared subtrees, parameter names, time use.
import { type ExprNode, expr_children, expr_key } from "./node";

/** A subtree that occurs more than once, with what naming it once saves. */
export interface RepeatedSubtree {
  key: string;
  node: ExprNode;
  /** 1 + the sizes of the children. */
  size: number;
  occurrences: number;
  /** (occurrences − 1)·size. */
  saving: number;
}

/**
 * The subtrees that occur more than once in the given trees (numbers, variables and
 * parameters aside), in the order their first visits complete: children before parents.
 * A repeated subtree is descended only at its first visit, so its own parts are counted once.
 */
export function repeated_subtrees(nodes: readonly ExprNode[]): RepeatedSubtree[] {
  const seen = new Map<string, { node: ExprNode; size: number; count: number }>();
  const order: string[] = [];
  const visit = (n: ExprNode): number => {
    const key = expr_key(n);
    const known = seen.get(key);
    if (known) {
      known.count += 1;
      return known.size;
    }
    let size = 1;
    for (const c of expr_children(n)) size += visit(c);
    seen.set(key, { node: n, size, count: 1 });
    order.push(key);
    return size;
  };
  for (const n of nodes) visit(n);
  const out: RepeatedSubtree[] = [];
  for (const key of order) {
    const s = seen.get(key)!;
    if (s.count < 2 || s.node.k === "num" || s.node.k === "var" || s.node.k === "param") continue;
    out.push({ key, node: s.node, size: s.size, occurrences: s.count, saving: (s.count - 1) * s.size });
  }
  return out;
}

/** The sorted, distinct parameter names that the trees use. */
export function params_of(...nodes: ExprNode[]): string[] {
  const names = new Set<string>();
  const done = new Set<string>();
  const visit = (n: ExprNode): void => {
    const key = expr_key(n);
    if (done.has(key)) return;
    done.add(key);
    if (n.k === "param") names.add(n.name);
    for (const c of expr_children(n)) visit(c);
  };
  for (const n of nodes) visit(n);
  return [...names].sort();
}

/** Whether the tree contains the time variable T. */
export function uses_time(node: ExprNode): boolean {
  const done = new Set<string>();
  const visit = (n: ExprNode): boolean => {
    if (n.k === "var") return n.name === "T";
    const key = expr_key(n);
    if (done.has(key)) return false;
    done.add(key);
    return expr_children(n).some(visit);
  };
  return visit(node);
}
