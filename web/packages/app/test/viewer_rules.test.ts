import { describe, expect, it } from "vitest";
import { frameRect, timecodeTarget, timecodeText } from "../src/viewer/rules";

const fps = { num: 25, den: 1 };

describe("viewer panel rules", () => {
  it.each([
    [1000, 600, 1920, 1080, 976, 549],
    [400, 900, 1920, 1080, 376, 211],
    [1000, 600, 1080, 1920, 324, 576],
    [10, 10, 1920, 1080, 0, 0],
  ])("a %d × %d stage holds a %d × %d frame at %d × %d", (sw, sh, pw, ph, w, h) => {
    expect(frameRect(sw, sh, pw, ph)).toEqual({ width: w, height: h });
  });

  it.each([
    ["+10", 2, 2.4],
    ["-5", 2, 1.8],
    ["+10", 2.01, 2.4],
    ["00:00:03:05", 0, 3.2],
    ["1:30", 0, 90],
    ["soon", 0, null],
  ])("%s from %d goes to %s", (text, playhead, want) => {
    const got = timecodeTarget(text, playhead, fps);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });

  it.each([
    [3600, { num: 30000, den: 1001 }, true, "01:00:00;00"],
    [(1800 * 1001) / 30000, { num: 30000, den: 1001 }, true, "00:01:00;02"],
    [3.2, fps, true, "00:00:03:05"],
    [3725.5, fps, false, "01:02:05"],
    [1.5, { num: 60000, den: 1001 }, true, "00:00:01;30"],
  ])("writes %d s at %j as the transport does", (t, rate, frames, text) => {
    expect(timecodeText(t, rate, frames)).toBe(text);
  });
});
