// The canonical project text: keys sorted by UTF-16 code units at every level,
// two spaces of indentation, members whose value is undefined left out, one final "\n".
//
// The layout, number and string forms of the project text are exactly those of the
// platform's JSON.stringify with an indentation of 2 (shortest round-trip numbers, -0 as 0,
// the JSON escapes, "{}" and "[]" for empty containers, undefined members left out). So the
// value is first put into canonical form, an object whose keys are not in order being
// copied with its keys sorted, and the platform writes the text. Subtrees that are already
// in order are used as they are. Sorted key lists are kept per key list, since a document
// has few distinct ones.
import type { Project } from "../project/types";

interface Order {
  keys: string[];
  sorted: string[];
  inOrder: boolean;
}

// Objects with array-index keys ("0", "10") enumerate those keys first in numeric order,
// whatever order they were added in, so the platform cannot write them in code-unit order;
// a document holding one is written by `write` below instead.
const INDEX_KEY = /^(?:0|[1-9][0-9]{0,9})$/;
class IndexKeys extends Error {}

function has_index_key(keys: string[]): boolean {
  for (const k of keys) {
    const c = k.charCodeAt(0);
    if (c >= 48 && c <= 57 && INDEX_KEY.test(k) && Number(k) < 4294967295) return true;
  }
  return false;
}

const ORDERS = new Map<string, Order[]>();
let orderCount = 0;

function order_of(keys: string[]): Order {
  const n = keys.length;
  const head = keys[0];
  const known = ORDERS.get(head);
  if (known !== undefined) {
    for (let j = 0; j < known.length; j++) {
      const o = known[j];
      const k = o.keys;
      if (k.length !== n) continue;
      let i = 1;
      while (i < n && k[i] === keys[i]) i++;
      if (i === n) return o;
    }
  }
  if (has_index_key(keys)) throw new IndexKeys();
  const sorted = keys.slice().sort();
  let inOrder = true;
  for (let i = 0; i < n; i++) {
    if (sorted[i] !== keys[i]) {
      inOrder = false;
      break;
    }
  }
  const o: Order = { keys, sorted, inOrder };
  if (orderCount < 4096) {
    orderCount++;
    if (known !== undefined) known.push(o);
    else ORDERS.set(head, [o]);
  }
  return o;
}

function absent(v: unknown): boolean {
  return v === undefined || typeof v === "function" || typeof v === "symbol";
}

// The canonical form of a value: the value itself when nothing inside it needs to change.
function canonical(value: unknown): unknown {
  if (typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) {
    let out: unknown[] | undefined;
    const n = value.length;
    for (let i = 0; i < n; i++) {
      const v = value[i];
      const c = typeof v === "object" && v !== null ? canonical(v) : v;
      if (c !== v && out === undefined) out = value.slice(0, i);
      if (out !== undefined) out.push(c);
    }
    return out ?? value;
  }
  const obj = value as { [key: string]: unknown };
  const keys = Object.keys(obj);
  if (keys.length === 0) return value;
  const order = order_of(keys);
  if (order.inOrder) {
    // Keep the object unless a member changes (members left out by JSON.stringify may stay).
    let changed = -1;
    let first: unknown;
    for (let i = 0; i < keys.length; i++) {
      const v = obj[keys[i]];
      const c = typeof v === "object" && v !== null ? canonical(v) : v;
      if (c !== v) {
        changed = i;
        first = c;
        break;
      }
    }
    if (changed < 0) return value;
    const out: { [key: string]: unknown } = {};
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i];
      const v = obj[k];
      if (absent(v)) continue;
      put(out, k, i < changed ? v : i === changed ? first : canonical(v));
    }
    return out;
  }
  const out: { [key: string]: unknown } = {};
  const sorted = order.sorted;
  for (let i = 0; i < sorted.length; i++) {
    const k = sorted[i];
    const v = obj[k];
    if (absent(v)) continue;
    put(out, k, typeof v === "object" && v !== null ? canonical(v) : v);
  }
  return out;
}

function put(target: { [key: string]: unknown }, key: string, value: unknown): void {
  if (key === "__proto__") {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

const INDENTS: string[] = [""];
function indent(depth: number): string {
  while (INDENTS.length <= depth) INDENTS.push(INDENTS[INDENTS.length - 1] + "  ");
  return INDENTS[depth];
}

// The same text, written member by member: used only for documents with array-index keys.
function write(value: unknown, depth: number, out: string[]): void {
  switch (typeof value) {
    case "string":
      out.push(JSON.stringify(value));
      return;
    case "number":
      out.push(Number.isFinite(value) ? (value === 0 ? "0" : String(value)) : "null");
      return;
    case "boolean":
      out.push(value ? "true" : "false");
      return;
    case "object": {
      if (value === null) {
        out.push("null");
        return;
      }
      if (Array.isArray(value)) {
        if (value.length === 0) {
          out.push("[]");
          return;
        }
        const inner = indent(depth + 1);
        for (let i = 0; i < value.length; i++) {
          out.push(i === 0 ? "[\n" + inner : ",\n" + inner);
          const v = value[i];
          if (absent(v)) out.push("null");
          else write(v, depth + 1, out);
        }
        out.push("\n" + indent(depth) + "]");
        return;
      }
      const obj = value as { [key: string]: unknown };
      const keys = Object.keys(obj).sort();
      const inner = indent(depth + 1);
      let any = false;
      for (const k of keys) {
        const v = obj[k];
        if (absent(v)) continue;
        out.push((any ? ",\n" : "{\n") + inner + JSON.stringify(k) + ": ");
        any = true;
        write(v, depth + 1, out);
      }
      out.push(any ? "\n" + indent(depth) + "}" : "{}");
      return;
    }
    default:
      out.push("null");
  }
}

/** The canonical text of any JSON value (without the final line feed). */
export function canonical_text(value: unknown): string {
  let form: unknown;
  try {
    form = canonical(value);
  } catch (e) {
    if (!(e instanceof IndexKeys)) throw e;
    const out: string[] = [];
    write(value, 0, out);
    return out.join("");
  }
  const text = JSON.stringify(form, null, 2);
  return text === undefined ? "null" : text;
}

/** The canonical text of a project: the project file's content. */
export function serialize_project(project: Project): string {
  return canonical_text(project) + "\n";
}
