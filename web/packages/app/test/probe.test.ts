import { describe, expect, it } from "vitest";
import { mediaFileName, percentile } from "../src/diagnostics/probe";

describe("diagnostics probe", () => {
  it.each([
    [95, 10, 10],
    [99, 100, 99],
    [1, 10, 1],
    [100, 10, 10],
    [0, 10, 1],
  ])("takes the %dth percentile of %d sorted times at ceil(p·n/100) − 1", (p, n, expected) => {
    const sorted = Array.from({ length: n }, (_, i) => i + 1);
    expect(percentile(sorted, p)).toBe(expected);
  });

  it.each([
    ["a shell file URL", "/file/abc?token=x", "abc"],
    ["a media server URL", "http://127.0.0.1:4100/t0k3n/L2hvbWUvYW5hL1ZpZMOpb3MvY2xpcC5tcDQ", "clip.mp4"],
    ["a media server URL that is not base64url", "http://127.0.0.1:4100/t0k3n/clip.mp4", "clip.mp4"],
    ["an address elsewhere", "https://example.com/L2EubXA0", "L2EubXA0"],
  ])("names the file of %s", (_what, src, name) => {
    expect(mediaFileName(src)).toBe(name);
  });
});
