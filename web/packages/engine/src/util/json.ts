// Small helpers for the plain JSON records of the engine.
//
// Documents read from files may carry keys such as "__proto__". Assigning such a key
// with `obj[key] = v` would change the object's prototype, letting a crafted file reach
// every object of the page, so every record built from stored keys goes through
// `set_own`, which always makes an own data property.

/** A JSON object as read from a file: any keys, unknown values. */
export type JsonObject = { [key: string]: unknown };

/** True for a plain object value (not null, not an array). */
export function is_object(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** True for a finite number (a JSON number). */
export function is_number(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Sets an own data property, even for the key "__proto__". */
export function set_own(target: JsonObject, key: string, value: unknown): void {
  if (key === "__proto__") {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

/** Limits a number to lo … hi. */
export function clamp(value: number, lo: number, hi: number): number {
  return value < lo ? lo : value > hi ? hi : value;
}

/**
 * A deep copy of a JSON value: objects and arrays are new, every other value is kept.
 * Members whose value is undefined are left out; "__proto__" keys stay own keys.
 */
export function deep_copy<T>(value: T): T {
  if (typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) {
    const n = value.length;
    const out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = deep_copy(value[i]);
    return out as T;
  }
  const out: JsonObject = {};
  const src = value as JsonObject;
  for (const key of Object.keys(src)) {
    const v = src[key];
    if (v !== undefined) set_own(out, key, deep_copy(v));
  }
  return out as T;
}

/**
 * Deep equality of JSON values: the same plain value, or two arrays of equal
 * length with deep-equal elements, or two objects (not arrays) with the same number of keys
 * whose values are deep-equal key by key.
 */
export function deep_equal(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const aa = Array.isArray(a);
  if (aa !== Array.isArray(b)) return false;
  if (aa) {
    const x = a as unknown[];
    const y = b as unknown[];
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!deep_equal(x[i], y[i])) return false;
    return true;
  }
  // Plain JSON objects have only own keys, so for…in counts them without making key lists,
  // which keeps the edits' sharing pass cheap.
  const x = a as JsonObject;
  const y = b as JsonObject;
  let keys = 0;
  for (const k in x) {
    keys++;
    const v = x[k];
    const w = y[k];
    if (v === w) {
      if (v === undefined && !Object.prototype.hasOwnProperty.call(y, k)) return false;
    } else if (!deep_equal(v, w)) {
      return false;
    }
  }
  for (const k in y) keys--;
  return keys === 0;
}

/**
 * Cuts a text to at most `max` UTF-16 code units without leaving a lone
 * surrogate: a pair that the cut would split is dropped whole, since half a pair is
 * not a character and shows as a replacement mark or breaks the JSON that carries it.
 */
export function cut_text(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  if (end > 0) {
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  }
  return text.slice(0, end);
}
