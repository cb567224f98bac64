// Home's view of the format presets: what each is for, and how its shape is drawn.
import type { FormatPreset } from "@fennlow/engine";

/** What each format is for, as Home says it. */
export const FORMAT_HINTS: Record<string, string> = {
  "16:9": "YouTube, screens",
  "9:16": "TikTok, Reels, Shorts",
  "1:1": "Square posts",
  "4:5": "Instagram feed",
  "21:9": "Cinema",
  "4:3": "Classic",
  custom: "Any size",
};

export const FIRST_FORMAT = "9:16";

/** The format's shape drawn with its longer side `long` pixels. */
export function shapeSize(format: Pick<FormatPreset, "width" | "height">, long = 46): { width: number; height: number } {
  const scale = long / Math.max(format.width, format.height);
  return { width: Math.round(format.width * scale), height: Math.round(format.height * scale) };
}

export const MIN_SIZE = 16;
export const MAX_SIZE = 8192;

/** A custom frame side: an even number of pixels from 16 to 8192. */
export function evenSize(value: number): number {
  const even = Math.round(value / 2) * 2;
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, even));
}
