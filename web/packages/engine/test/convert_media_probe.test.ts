// The media record read from real ffprobe documents of small generated files.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { keyframe_window, media_info_with_probe, mergeKeyframes, parseMediaInfo } from "../src/index";
import { FFMPEG } from "./ffmpeg_tool";

const FFPROBE = process.env.FENNLOW_TEST_FFPROBE ?? "/usr/bin/ffprobe";
const dir = mkdtempSync(join(tmpdir(), "fennlow-info-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function ffmpeg(...args: string[]): void {
  execFileSync(FFMPEG, ["-v", "error", "-y", ...args]);
}

function probe(path: string): unknown {
  return JSON.parse(
    execFileSync(FFPROBE, ["-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters", path], {
      encoding: "utf8",
    }),
  );
}

describe("parseMediaInfo", () => {
  it("reads a turned 29.97 fps clip with sound and its tags", () => {
    const plain = join(dir, "plain.mp4");
    const turned = join(dir, "turned.mp4");
    ffmpeg(
      "-f",
      "lavfi",
      "-i",
      "testsrc=s=320x240:r=30000/1001:d=1",
      "-f",
      "lavfi",
      "-i",
      "sine=d=1",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "10",
      "-c:a",
      "aac",
      "-shortest",
      plain,
    );
    ffmpeg("-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", "-metadata", "title=Beach", "-metadata", "__proto__=odd", turned);
    const info = parseMediaInfo(probe(turned), turned, 1234, [0, 0.334, 0.667]);
    expect(info).toMatchObject({ name: "turned.mp4", kind: "video", size: 1234, keyframeInterval: 0.334, keyframes: [0, 0.334, 0.667] });
    expect(info.video).toMatchObject({
      width: 320,
      height: 240,
      displayWidth: 240,
      displayHeight: 320,
      fps: { num: 30000, den: 1001 },
      flipped: false,
      pixFmt: "yuv420p",
      chroma: "4:2:0",
      bitDepth: 8,
      fieldOrder: "progressive",
    });
    expect([90, 270]).toContain(info.video?.rotation);
    expect(info.audio).toMatchObject({ codec: "aac", channels: 1, layout: "mono", sampleRate: 44100 });
    expect(info.tags.title).toBe("Beach");
    expect(Object.getPrototypeOf(info.tags)).toBe(Object.prototype);
    expect(info.duration).toBeGreaterThan(0.9);
  });

  it("knows a still picture and gives it no length", () => {
    const png = join(dir, "still.png");
    ffmpeg("-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", png);
    const info = parseMediaInfo(probe(png), png, 10, []);
    expect(info).toMatchObject({ kind: "image", duration: 0 });
    expect(info.keyframes).toBeUndefined();
    expect(info.keyframeInterval).toBeUndefined();
  });

  it("merges keyframes once each, in order, keeping the interval", () => {
    const info = parseMediaInfo({ format: {}, streams: [] }, "/x.mp4", 0, [2, 0, 4]);
    const merged = mergeKeyframes(info, [4, 3, 10]);
    expect(merged.keyframes).toEqual([0, 2, 3, 4, 10]);
    expect(merged.keyframeInterval).toBe(2);
    expect(info.keyframes).toEqual([0, 2, 4]);
  });
});

describe("media time", () => {
  // A Matroska file whose timestamps start at 3 s, as its report and key frame list give it.
  const report = {
    format: { format_name: "matroska,webm", duration: "9.000000", start_time: "3.000000" },
    streams: [{ codec_type: "video", codec_name: "h264", width: 64, height: 48, start_time: "3.000000" }],
  };

  it("counts key frames from the first picture, those merged later too", () => {
    const info = parseMediaInfo(report, "/v/late.mkv", 10, [3, 4, 5]);
    expect(info).toMatchObject({ startTime: 3, videoStart: 3, keyframes: [0, 1, 2], keyframeInterval: 1 });
    expect(mergeKeyframes(info, [6, 7]).keyframes).toEqual([0, 1, 2, 3, 4]);
    expect(keyframe_window(info, { start: 40, end: 50 })).toEqual({ from: 13, to: 83 });
  });

  it("counts the keyframes of open GOPs from the first picture, those merged later and those the probe moves too", () => {
    const info = parseMediaInfo(report, "/v/late.mkv", 10, [3, 4, 5], [4, 5]);
    expect(info.openKeyframes).toEqual([1, 2]);
    expect(mergeKeyframes(info, [6, 7], [7, 6]).openKeyframes).toEqual([1, 2, 3, 4]);
    expect(mergeKeyframes(parseMediaInfo(report, "/v/late.mkv", 10, [3]), [6]).openKeyframes).toBeUndefined();
    // The first picture found 0.5 s later than the report says.
    expect(media_info_with_probe(info, { videoStart: 3.5 })).toMatchObject({ keyframes: [-0.5, 0.5, 1.5], openKeyframes: [0.5, 1.5] });
  });

  it("takes the probe's length, and moves key frames when the probe's first picture differs", () => {
    const info = media_info_with_probe(parseMediaInfo(report, "/v/late.mkv", 10, [3, 4]), { duration: 6, startTime: 3, videoStart: 3.04 });
    expect(info).toMatchObject({ duration: 6, startTime: 3, videoStart: 3.04, keyframes: [-0.04, 0.96] });
    // A probe that knows nothing leaves the report's figures.
    expect(media_info_with_probe(info, { duration: null })).toEqual(info);
  });
});
