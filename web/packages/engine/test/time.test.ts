import { describe, expect, it } from "vitest";
import {
  drop_frame_count,
  format_short_duration,
  format_timecode,
  fps_value,
  frame_duration,
  frames_to_seconds,
  parse_timecode,
  seconds_to_frames,
  snap_to_frame,
  timecode_base,
} from "../src/index";

const R25 = { num: 25, den: 1 };
const R30 = { num: 30, den: 1 };
const NTSC30 = { num: 30000, den: 1001 };
const NTSC60 = { num: 60000, den: 1001 };
const NTSC24 = { num: 24000, den: 1001 };

describe("frame grid", () => {
  it("gives the rate and the frame length", () => {
    expect(fps_value(R25)).toBe(25);
    expect(frame_duration(R25)).toBe(0.04);
    expect(fps_value(NTSC30)).toBeCloseTo(29.97, 2);
  });

  it.each([
    [1.02, R25, 1.04],
    [0.01, R25, 0],
    [0.02, R25, 0.04], // half a frame rounds up
    [-0.02, R25, 0], // halves towards positive infinity
    [2, R30, 2],
  ])("snap_to_frame(%s) at %o gives %s", (t, rate, want) => {
    expect(snap_to_frame(t, rate)).toBeCloseTo(want, 12);
  });

  it("never answers a negative zero", () => {
    expect(Object.is(seconds_to_frames(-0.001, R25), 0)).toBe(true);
    expect(Object.is(frames_to_seconds(-0, R25), 0)).toBe(true);
    expect(Object.is(snap_to_frame(-0.01, R25), 0)).toBe(true);
  });

  it("rounds halves towards positive infinity", () => {
    expect(seconds_to_frames(0.5, { num: 1, den: 1 })).toBe(1);
    expect(seconds_to_frames(-0.5, { num: 1, den: 1 })).toBe(0);
    expect(seconds_to_frames(-1.5, { num: 1, den: 1 })).toBe(-1);
  });

  it("knows the drop counts and timecode bases", () => {
    expect(drop_frame_count(NTSC30)).toBe(2);
    expect(drop_frame_count(NTSC60)).toBe(4);
    expect(drop_frame_count(NTSC24)).toBe(0);
    expect(drop_frame_count(R30)).toBe(0);
    expect(timecode_base(NTSC30)).toBe(30);
    expect(timecode_base(NTSC60)).toBe(60);
    expect(timecode_base(NTSC24)).toBe(24);
    expect(timecode_base(R25)).toBe(25);
  });
});

describe("format_timecode", () => {
  it.each([
    [3600, R30, {}, "01:00:00:00"],
    [-1.5, R30, {}, "-00:00:01:15"],
    [1.5, R30, { withFrames: false }, "00:00:01"],
    [0, R30, {}, "00:00:00:00"],
    [100 * 3600, R30, {}, "100:00:00:00"], // hours are not wrapped
    [frames_to_seconds(1800, NTSC30), NTSC30, { dropFrame: true }, "00:01:00;02"],
    [frames_to_seconds(17982, NTSC30), NTSC30, { dropFrame: true }, "00:10:00;00"],
    [frames_to_seconds(1799, NTSC30), NTSC30, { dropFrame: true }, "00:00:59;29"],
    [frames_to_seconds(1800, NTSC30), NTSC30, {}, "00:01:00:00"],
    [frames_to_seconds(3600, NTSC60), NTSC60, { dropFrame: true }, "00:01:00;04"],
    [frames_to_seconds(1800, R30), R30, { dropFrame: true }, "00:01:00:00"], // no drop count
  ])("%s s at %o with %o gives %s", (t, rate, options, want) => {
    expect(format_timecode(t, rate, options)).toBe(want);
  });

  it("reads back what it writes, with and without drop-frame", () => {
    for (const f of [0, 1, 29, 30, 1799, 1800, 1801, 17981, 17982, 17983, 107892, 500000]) {
      const t = frames_to_seconds(f, NTSC30);
      for (const dropFrame of [false, true]) {
        const text = format_timecode(t, NTSC30, { dropFrame });
        expect(seconds_to_frames(parse_timecode(text, NTSC30)!, NTSC30)).toBe(f);
      }
    }
  });
});

describe("parse_timecode", () => {
  it.each([
    ["00:01:00;00", NTSC30, undefined],
    ["00:01:00;01", NTSC30, undefined],
    ["00:10:00;00", NTSC30, frames_to_seconds(17982, NTSC30)],
    ["00:01:00;02", NTSC30, frames_to_seconds(1800, NTSC30)],
    ["00:01:00:00", NTSC30, frames_to_seconds(1800, NTSC30)], // ":" numbers without dropping
    ["90:00", R30, 5400],
    ["1:75", R30, undefined],
    ["1:00:75", R30, undefined],
    ["1:75:00", R30, undefined],
    ["1.5", R30, 1.5],
    ["1.5:00", R30, undefined],
    ["00:00:01:30", R30, undefined],
    ["00:00:01:29", R30, 1 + 29 / 30],
    [" 12 ", R30, 12],
    ["1:02:03", R30, 3723],
    ["", R30, undefined],
    ["abc", R30, undefined],
    ["-1", R30, undefined],
    ["1:2:3:4:5", R30, undefined],
    ["1.02", R25, 1.04],
  ])("%j at %o gives %s", (text, rate, want) => {
    const got = parse_timecode(text, rate);
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(want, 9);
  });

  it("gives 599.9994 s for 00:10:00;00 at 30000/1001", () => {
    expect(parse_timecode("00:10:00;00", NTSC30)).toBeCloseTo(599.9994, 9);
    expect(parse_timecode("00:01:00;02", NTSC30)).toBeCloseTo(60.06, 9);
  });
});

describe("format_short_duration", () => {
  it.each([
    [0, "0.0s"],
    [12.5, "12.5s"],
    [12.54, "12.5s"],
    [59.94, "59.9s"],
    [59.96, "1:00"],
    [65, "1:05"],
    [3725, "1:02:05"],
    [-3, "0.0s"],
  ])("%s gives %s", (t, want) => {
    expect(format_short_duration(t)).toBe(want);
  });
});
