/// <reference types="node" />
// Exports checked by what they show: sources whose every frame holds its number and whose
// sound names its time, read back frame by frame and window by window.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";
import {
  expected_frames,
  make_coded_source,
  read_frame_code,
  read_frames,
  read_text,
  sound_place,
  sound_samples,
  start_time,
} from "./frame_coded";

let dir = "";

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-content-"));
});

afterAll(() => {
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
});

describe.concurrent("frame-coded sources", () => {
  // Each container the export reads pieces of, with a start time of its own or not.
  const SOURCES: [string, string[], number][] = [
    ["mp4", [], 0],
    ["mkv", ["-output_ts_offset", "3"], 3],
    ["webm", [], 0],
    ["ts", [], 1.4],
  ];
  it.for(SOURCES)("a %s file says each frame's number and its sound's time", async ([ext, extra, start], { expect }) => {
    const path = join(dir, "self." + ext);
    const rate = { num: 25, den: 1 };
    await make_coded_source(path, { width: 160, height: 90, rate, seconds: 3, id: 2, extra });
    expect(await start_time(path)).toBeCloseTo(start, 0);
    const read = (await read_frames(path, 160, 90)).map(read_text);
    expect(read).toEqual(Array.from({ length: 75 }, (_, k) => "2:" + k));
    const samples = await sound_samples(path);
    // Within a codec's own delay (Opus keeps its first 7 ms out of its start time).
    for (const at of [0.3, 1.5, 2.7]) expect(Math.abs(sound_place(samples, at)! - at), "at " + at).toBeLessThan(0.01);
  });

  it("a black frame and a blend of two frames read as neither", ({ expect }) => {
    expect(read_frame_code(Buffer.alloc(64 * 36, 16), 64, 36)).toBe("black");
    expect(read_frame_code(Buffer.alloc(64 * 36, 128), 64, 36)).toBe("unreadable");
  });

  it("the frame expected at an instant is the last one begun by then", ({ expect }) => {
    const CASES: [number, number, number, number[]][] = [
      [0, 25, 1, [0]],
      [0.038, 25, 1, [0]],
      [0.04, 25, 1, [0, 1]],
      [0.0405, 25, 1, [0, 1]],
      [0.042, 25, 1, [1]],
      [1 / 30, 30000, 1001, [0, 1]],
      [0.55, 30000, 1001, [16]],
    ];
    for (const [s, num, den, frames] of CASES) expect(expected_frames(s, { num, den }), `${s} s at ${num}/${den}`).toEqual(frames);
  });
});
