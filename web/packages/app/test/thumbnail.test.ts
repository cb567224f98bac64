import { afterEach, describe, expect, it, vi } from "vitest";
import { make_clip, new_project, type Asset, type Project } from "@fennlow/engine";
import { captureThumbnail, projectThumbnail, setThumbnailSource, thumbHeight } from "../src/project/thumbnail";

const readBack = vi.hoisted(() => ({ answer: null as { jpeg: Uint8Array; blank: boolean } | null | Error }));
vi.mock("@fennlow/preview", () => ({
  captureViewerThumbnail: vi.fn(async () => {
    if (readBack.answer instanceof Error) throw readBack.answer;
    return readBack.answer;
  }),
}));

const posters = vi.hoisted(() => ({ asked: [] as unknown[][] }));
vi.mock("../src/backend/backend", () => ({
  backend: {
    posterFrame: vi.fn(async (...args: unknown[]) => {
      posters.asked.push(args);
      return "/cache/posters/first-720.jpg";
    }),
    fileSrc: (path: string) => "media:" + path,
  },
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

  describe("the card of a project", () => {
    /** A 9:16 project with a three-second clip of a file from 0 s, or an empty one. */
    const project = (withClip: boolean): Project => {
      const p = new_project({ name: "First", width: 1080, height: 1920 });
      if (!withClip) return p;
      p.assets.push({
        id: "asset_first",
        kind: "video",
        name: "first.mp4",
        path: "/v/first.mp4",
        duration: 3,
        width: 360,
        height: 640,
      } as Asset);
      p.tracks
        .find((t) => t.main)!
        .clips.push(make_clip({ id: "clip_first", name: "first", start: 0, duration: 3, in: 0, out: 3, assetId: "asset_first" }));
      return p;
    };
    const VIEWER = [0xff, 0xd8, 1];
    const POSTER = [0xff, 0xd8, 2];

    it.each([
      ["the playhead on the clip", true, 1, false, VIEWER, true],
      ["the playhead at the timeline's end", true, 3, false, POSTER, true],
      ["the viewer still black on the clip", true, 1, true, POSTER, true],
      ["an empty timeline", false, 0, true, VIEWER, false],
    ])("with %s is the right picture", async (_what, withClip, playhead, blank, want, pictured) => {
      posters.asked = [];
      readBack.answer = { jpeg: new Uint8Array(VIEWER), blank };
      // A poster that loads at once, drawn on a canvas that encodes to the poster's bytes.
      vi.stubGlobal(
        "Image",
        class {
          naturalWidth = 405;
          naturalHeight = 720;
          onload: (() => void) | null = null;
          set src(_url: string) {
            queueMicrotask(() => this.onload?.());
          }
        },
      );
      const ctx = { fillRect: vi.fn(), drawImage: vi.fn(), fillStyle: "", imageSmoothingQuality: "" };
      const drawn = {
        width: 0,
        height: 0,
        getContext: () => ctx,
        toBlob: (done: (b: Blob) => void) => done(new Blob([new Uint8Array(POSTER)])),
      };
      vi.stubGlobal("document", { createElement: () => drawn });
      setThumbnailSource({ width: 270, height: 480 } as HTMLCanvasElement);
      const card = await projectThumbnail(project(withClip), playhead);
      expect({ jpeg: [...card!.jpeg], pictured: card!.pictured }).toEqual({ jpeg: want, pictured });
      if (want === POSTER) {
        expect(posters.asked).toEqual([["/v/first.mp4", "video", 720]]);
        expect([drawn.width, drawn.height]).toEqual([480, 853]);
      }
      vi.unstubAllGlobals();
    });
  });
});
