// The picture shapes a new project can take.
// Local copy of the engine's format presets, until the engine package exports `format_presets`;
// same ids, names and sizes, so switching over is a change of import.

export interface FormatPreset {
  id: string;
  name: string;
  width: number;
  height: number;
}

export const LOCAL_FORMAT_PRESETS: readonly FormatPreset[] = [
  { id: "16:9", name: "Landscape 16:9", width: 1920, height: 1080 },
  { id: "9:16", name: "Portrait 9:16", width: 1080, height: 1920 },
  { id: "1:1", name: "Square 1:1", width: 1080, height: 1080 },
  { id: "4:5", name: "Portrait 4:5", width: 1080, height: 1350 },
  { id: "21:9", name: "Cinema 21:9", width: 2560, height: 1080 },
  { id: "4:3", name: "Classic 4:3", width: 1440, height: 1080 },
  { id: "custom", name: "Custom", width: 1920, height: 1080 },
];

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
export function shapeSize(format: FormatPreset, long = 46): { width: number; height: number } {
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
