// The engine's names the export tests use, and assets for the corpus's generated media.
import type { Asset, FrameRate } from "../src/index";

export * from "../src/index";

const SIZES: Record<string, [number, number, number, boolean]> = {
  red: [160, 90, 4, true],
  blue: [160, 90, 4, true],
  ramp: [160, 90, 4, true],
  ramp264: [160, 90, 4, true],
  steep264: [160, 90, 3, false],
  pieces264: [160, 90, 6, true],
  portrait25: [90, 160, 3, true],
  wide60: [320, 180, 3, false],
  tone: [0, 0, 4, true],
  noise: [0, 0, 8, true],
  duet: [0, 0, 4, true],
  picture: [120, 80, 0, false],
  title: [160, 90, 0, false],
  caption: [160, 90, 0, false],
};

/** An asset whose id is its name, for a file made by the tests. */
export function make_asset_for_test(name: string, path: string): Asset {
  const [width, height, duration, hasAudio] = SIZES[name] ?? [0, 0, 0, false];
  const kind = width === 0 ? "audio" : duration === 0 ? "image" : "video";
  const asset: Asset = { id: name, kind, name, path, hash: "", size: 0, duration, hasAudio };
  // The generated files start at 0, as the probe would record.
  if (kind !== "image") asset.startTime = 0;
  if (width > 0) Object.assign(asset, { width, height });
  if (name.endsWith("264")) asset.codec = "h264";
  return asset;
}

/** The common frame rates, by the names people give them. */
export const RATES: [string, FrameRate][] = [
  ["23.976", { num: 24000, den: 1001 }],
  ["24", { num: 24, den: 1 }],
  ["25", { num: 25, den: 1 }],
  ["29.97", { num: 30000, den: 1001 }],
  ["30", { num: 30, den: 1 }],
  ["50", { num: 50, den: 1 }],
  ["60", { num: 60, den: 1 }],
];
