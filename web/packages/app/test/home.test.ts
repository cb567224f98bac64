import { describe, expect, it } from "vitest";
import { format_presets } from "@fennlow/engine";
import { evenSize, shapeSize } from "../src/home/formats";
import { relativeTime } from "../src/kit/relativeTime";

describe("relativeTime", () => {
  const now = new Date(2024, 5, 14, 12, 0, 0); // Friday 14 June 2024, 12:00 local time
  const ago = (minutes: number) => new Date(now.getTime() - minutes * 60_000).toISOString();

  it.each([
    ["an unreadable time", "yesterday-ish", ""],
    ["an empty time", "", ""],
    ["30 seconds ago", ago(0.5), "Just now"],
    ["a time in the future", ago(-5), "Just now"],
    ["59 minutes ago", ago(59), "59 min ago"],
    ["59.4 minutes ago", ago(59.4), "59 min ago"],
    ["90 minutes ago", ago(90), "2 h ago"],
    ["23 hours ago", ago(23 * 60), "23 h ago"],
    ["3 days ago", ago(3 * 1440), "Tuesday"],
    ["8 days ago", ago(8 * 1440), "6 Jun"],
    ["a date last year", new Date(2023, 2, 3, 9, 0).toISOString(), "3 Mar 2023"],
  ])("of %s", (_what, time, text) => {
    expect(relativeTime(time, now)).toBe(text);
  });
});

describe("custom sizes", () => {
  it.each([
    [1921, 1922],
    [1081, 1082],
    [1920, 1920],
    [15, 16],
    [1, 16],
    [-40, 16],
    [9000, 8192],
    [8191, 8192],
    [101.4, 102],
  ])("%d becomes %d", (typed, size) => {
    expect(evenSize(typed)).toBe(size);
  });
});

describe("format shapes", () => {
  it("draws the longer side 46 pixels long, in the format's proportions", () => {
    const sizes = format_presets.map((f) => [f.id, shapeSize(f)]);
    expect(Object.fromEntries(sizes)).toMatchObject({
      "16:9": { width: 46, height: 26 },
      "9:16": { width: 26, height: 46 },
      "1:1": { width: 46, height: 46 },
      "4:5": { width: 37, height: 46 },
      "21:9": { width: 46, height: 19 },
    });
  });
});
