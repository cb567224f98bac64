import { describe, expect, it, vi } from "vitest";
import { captureThumbnail, thumbHeight } from "../src/project/thumbnail";

describe("project thumbnails", () => {
  it.each([
    [1920, 1080, 270],
    [1080, 1920, 853],
    [64, 1, 8], // 7.5 rounds up
    [1000, 1001, 480],
  ])("a %d × %d picture becomes 480 × %d", (w, h, height) => {
    expect(thumbHeight(w, h)).toBe(height);
  });

  it("gives nothing when no viewer appears within a second", async () => {
    vi.useFakeTimers();
    const capture = captureThumbnail();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await capture).toBeNull();
    vi.useRealTimers();
  });
});
