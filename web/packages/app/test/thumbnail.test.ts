import { afterEach, describe, expect, it, vi } from "vitest";
import { captureThumbnail, setThumbnailSource, thumbHeight } from "../src/project/thumbnail";

const readBack = vi.hoisted(() => ({ answer: null as { jpeg: Uint8Array; blank: boolean } | null | Error }));
vi.mock("@fennlow/preview", () => ({
  captureViewerThumbnail: vi.fn(async () => {
    if (readBack.answer instanceof Error) throw readBack.answer;
    return readBack.answer;
  }),
}));

afterEach(() => setThumbnailSource(null));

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

  // The viewer's canvas: copying it onto a 2D canvas is never the way to its picture.
  const viewerCanvas = () => {
    const drawImage = vi.fn();
    const canvas = { width: 370, height: 658, getContext: vi.fn(() => ({ drawImage })) } as unknown as HTMLCanvasElement;
    return { canvas, drawImage };
  };

  it.each([
    ["gives it", { jpeg: new Uint8Array([0xff, 0xd8, 1]), blank: false }, [0xff, 0xd8, 1]],
    ["gives nothing", null, null],
    ["fails", new Error("lost context"), null],
  ])("answers the viewer's read-back when it %s, and never a copy of its canvas", async (_what, answer, want) => {
    readBack.answer = answer;
    const made = vi.fn();
    vi.stubGlobal("document", { createElement: made });
    const { canvas, drawImage } = viewerCanvas();
    setThumbnailSource(canvas);
    const bytes = await captureThumbnail();
    expect(bytes === null ? null : [...bytes.jpeg]).toEqual(want);
    expect(made).not.toHaveBeenCalled();
    expect(drawImage).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
