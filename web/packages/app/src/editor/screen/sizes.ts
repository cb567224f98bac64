// Remembered sizes of the editing screen's resizable areas ("fennlow.panels"): read once, clamped
// to their limits on every read, rounded on write.
import { pageStorage, readKey, writeKey } from "../../prefs/storage";

export const PANELS_KEY = "fennlow.panels";

export const SIZE_LIMITS = {
  "darazav.drawer": { initial: 372, min: 300, max: 560 },
  "darazav.timeline": { initial: 262, min: 150, max: 560 },
} as const;
export type SizeName = keyof typeof SIZE_LIMITS;

function readAll(): Record<string, number> {
  try {
    const value: unknown = JSON.parse(readKey(pageStorage(), PANELS_KEY) ?? "{}");
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter(([, v]) => typeof v === "number" && Number.isFinite(v)));
  } catch {
    return {};
  }
}

const stored = readAll();

export function readSize(name: SizeName): number {
  const { initial, min, max } = SIZE_LIMITS[name];
  const v = Object.hasOwn(stored, name) ? stored[name] : initial;
  return Math.min(max, Math.max(min, v));
}

/** Keeps a size; null forgets it, so the area is back to its first size. */
export function writeSize(name: SizeName, value: number | null): void {
  if (value === null) delete stored[name];
  else stored[name] = Math.round(value);
  writeKey(pageStorage(), PANELS_KEY, JSON.stringify(stored));
}
