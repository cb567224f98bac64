// The shapes the easy workspace's rail offers, taken from the project format presets.
import { format_presets, type FormatPreset } from "@fennlow/engine";

const HINTS: Record<string, string> = {
  "9:16": "TikTok, Reels, Shorts",
  "16:9": "YouTube, screens",
  "1:1": "Square posts",
  "4:5": "Instagram posts",
  "21:9": "Cinema",
};

export interface RailFormat extends FormatPreset {
  hint: string;
}

/** The rail's formats in the preset list's order. */
export const RAIL_FORMATS: readonly RailFormat[] = format_presets.filter((p) => p.id in HINTS).map((p) => ({ ...p, hint: HINTS[p.id] }));

/** A format's card: its shape scaled so that the longer side is `side` pixels. */
export function cardSize(format: { width: number; height: number }, side = 26): { w: number; h: number } {
  const k = side / Math.max(format.width, format.height);
  return { w: Math.round(format.width * k), h: Math.round(format.height * k) };
}

/** The format the project has exactly, or undefined (a 1000 × 1000 project has none). */
export function matchingFormat(size: { width: number; height: number }): RailFormat | undefined {
  return RAIL_FORMATS.find((f) => f.width === size.width && f.height === size.height);
}
