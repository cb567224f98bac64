import { describe, expect, it, vi } from "vitest";

vi.mock("../src/backend/backend", () => ({ backend: {} }));
const { megabytes, progressText } = await import("../src/editor/media/ImportSheets");

describe("a link download's progress line", () => {
  it.each([
    [null, "Starting"],
    [{ done: 2_450_000, total: 0 }, "2.5 MB"],
    [{ done: 1_000_000, total: 9_990_000 }, "1.0 MB of 10.0 MB"],
    [{ done: 12_600_000, total: 250_000_000 }, "13 MB of 250 MB"],
  ])("%o reads %s", (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  it("writes whole megabytes from ten million bytes", () => {
    expect(megabytes(9_999_999)).toBe("10.0 MB");
    expect(megabytes(10_000_000)).toBe("10 MB");
  });
});
