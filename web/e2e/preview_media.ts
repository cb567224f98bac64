// Media for the preview's page tests, made with Debian's ffmpeg at test time.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

export const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";

const BT709 = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"];

/** A 64 × 32 PNG: red and green above, blue and white below. */
export function makePicture(dir: string): string {
  const out = join(dir, "quadrants.png");
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "color=c=0xFF0000:s=32x16",
    "-f",
    "lavfi",
    "-i",
    "color=c=0x00FF00:s=32x16",
    "-f",
    "lavfi",
    "-i",
    "color=c=0x0000FF:s=32x16",
    "-f",
    "lavfi",
    "-i",
    "color=c=0xFFFFFF:s=32x16",
    "-filter_complex",
    "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack,format=rgb24",
    "-frames:v",
    "1",
    out,
  ]);
  return out;
}

/** An H.264 MP4 with B-frames whose frame n is red 6n, green 128, blue 255 − 6n. */
export function makeCountingVideo(dir: string, size = "320x180", seconds = 2): string {
  const out = join(dir, "counting.mp4");
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `color=c=black:s=${size}:r=25:d=${seconds}`,
    "-vf",
    "format=rgb24,geq=r='min(255,6*N)':g=128:b='max(0,255-6*N)',scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
    "-c:v",
    "libx264",
    "-g",
    "25",
    "-bf",
    "2",
    "-crf",
    "12",
    ...BT709,
    out,
  ]);
  return out;
}
