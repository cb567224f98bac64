// The canonical project text (Part 2.102): keys sorted by UTF-16 code units at every level,
// two spaces of indentation, members whose value is undefined left out, one final "\n".
import type { Project } from "../project/types";

const INDENTS: string[] = [""];
function indent(depth: number): string {
  let s = INDENTS[depth];
  if (s === undefined) {
    for (let d = INDENTS.length; d <= depth; d++) INDENTS[d] = INDENTS[d - 1] + "  ";
    s = INDENTS[depth];
  }
  return s;
}

// Quoted keys followed by ": ", kept because documents use few distinct keys.
const KEY_TEXT = new Map<string, string>();
function key_text(key: string): string {
  let t = KEY_TEXT.get(key);
  if (t === undefined) {
    t = JSON.stringify(key) + ": ";
    if (KEY_TEXT.size < 4096) KEY_TEXT.set(key, t);
  }
  return t;
}

function absent(v: unknown): boolean {
  return v === undefined || typeof v === "function" || typeof v === "symbol";
}

function write(value: unknown, depth: number): string {
  switch (typeof value) {
    case "string":
      // JSON escapes: quotation mark, backslash, \b \t \n \f \r, other controls as \u00xx.
      return JSON.stringify(value);
    case "number":
      // Shortest round-trip form; -0 reads as 0. Documents hold only finite numbers.
      return Number.isFinite(value) ? (value === 0 ? "0" : String(value)) : "null";
    case "boolean":
      return value ? "true" : "false";
    case "object": {
      if (value === null) return "null";
      if (Array.isArray(value)) {
        const n = value.length;
        if (n === 0) return "[]";
        const inner = indent(depth + 1);
        let s = "[\n" + inner;
        for (let i = 0; i < n; i++) {
          if (i > 0) s += ",\n" + inner;
          const v = value[i];
          s += absent(v) ? "null" : write(v, depth + 1);
        }
        return s + "\n" + indent(depth) + "]";
      }
      const obj = value as { [key: string]: unknown };
      const keys = Object.keys(obj);
      let sorted = true;
      for (let i = 1; i < keys.length; i++) {
        if (keys[i - 1] > keys[i]) {
          sorted = false;
          break;
        }
      }
      if (!sorted) keys.sort();
      const inner = indent(depth + 1);
      let s = "";
      for (let i = 0; i < keys.length; i++) {
        const k = keys[i];
        const v = obj[k];
        if (absent(v)) continue;
        s += (s === "" ? "{\n" : ",\n") + inner + key_text(k) + write(v, depth + 1);
      }
      return s === "" ? "{}" : s + "\n" + indent(depth) + "}";
    }
    default:
      return "null";
  }
}

/** The canonical text of any JSON value (without the final line feed). */
export function canonical_text(value: unknown): string {
  return write(value, 0);
}

/** The canonical text of a project: the project file's content. */
export function serialize_project(project: Project): string {
  return write(project, 0) + "\n";
}
