import { beforeEach, describe, expect, it, vi } from "vitest";
import { new_project, type Asset } from "@fennlow/engine";

const native = vi.hoisted(() => ({
  pick: null as string | null,
  probe: null as unknown,
}));
vi.mock("../src/backend/backend", () => ({
  backend: {
    pickRelink: vi.fn(async () => native.pick),
    probeMedia: vi.fn(async (paths: string[]) => [native.probe ?? { path: paths[0], error: { code: "io", message: "x" } }]),
  },
}));

const { findMissingFile } = await import("../src/editor/missing");
const { openProject, undo, useEditor } = await import("../src/editor/store");
const { mediaCache } = await import("../src/project/media_cache");

const asset: Asset = {
  id: "asset_1",
  kind: "video",
  name: "beach.mp4",
  path: "/old/beach.mp4",
  hash: "aa",
  size: 10,
  duration: 4,
  hasAudio: true,
  startTime: 1.4,
  audioStart: -0.5,
  audioEnd: 4,
  proxyPath: "/cache/proxies/aa.mp4",
};

beforeEach(() => {
  const project = new_project({ name: "Trip" });
  project.assets = [asset];
  openProject(project, "/p.fennlow");
  useEditor.setState({ missing: ["asset_1"] });
  native.pick = "/new/beach.mp4";
});

interface Timing {
  startTime?: number;
  audioStart?: number;
  audioEnd?: number;
}
const probed = (kind: string, hash: string, timing: Timing = {}) => ({
  ok: { path: "/new/beach.mp4", kind, hash, size: 20, ...timing },
});

describe("finding a missing file", () => {
  it.each([
    // The new file's start time and its sound's place, or none where the probe knows none.
    [
      "another video",
      probed("video", "bb", { startTime: 3.946, audioStart: -0.021, audioEnd: 3.98 }),
      { startTime: 3.946, audioStart: -0.021, audioEnd: 3.98 },
    ],
    ["the same content as another kind", probed("audio", "aa"), {}],
  ])("accepts %s as one undo step", async (_what, probe, timing: Timing) => {
    native.probe = probe;
    mediaCache.store.set((s) => ({ ...s, thumbs: { asset_1: ["old-frame.jpg"] }, peaks: { asset_1: [0.5] } }));
    expect(await findMissingFile("asset_1")).toBe(true);
    // The old file's filmstrip and peaks are forgotten.
    expect([mediaCache.state.thumbs, mediaCache.state.peaks]).toEqual([{}, {}]);
    const state = useEditor.getState();
    expect(state.missing).toEqual([]);
    expect(state.undoLabel).toBe("Find file");
    const relinked = state.project!.assets[0];
    expect(relinked).toMatchObject({ path: "/new/beach.mp4", size: 20 });
    expect([relinked.startTime, relinked.audioStart, relinked.audioEnd]).toEqual([timing.startTime, timing.audioStart, timing.audioEnd]);
    expect(relinked).not.toHaveProperty("proxyPath");
    undo();
    expect(useEditor.getState().project!.assets[0].path).toBe("/old/beach.mp4");
  });

  it("refuses a sound file for a video", async () => {
    native.probe = probed("audio", "cc");
    await expect(findMissingFile("asset_1")).rejects.toThrow("That is a sound file, not a video.");
    expect(useEditor.getState()).toMatchObject({ missing: ["asset_1"], rev: 0 });
  });

  it("keeps no other project's filmstrips and peaks once a project opens", () => {
    mediaCache.store.set((s) => ({ ...s, thumbs: { asset_1: ["a.jpg"], gone: ["g.jpg"] }, peaks: { gone: [1] } }));
    const other = new_project({ name: "Other" });
    other.assets = [asset];
    openProject(other, null);
    expect([mediaCache.state.thumbs, mediaCache.state.peaks]).toEqual([{ asset_1: ["a.jpg"] }, {}]);
  });

  it("ends quietly when nothing is picked", async () => {
    native.pick = null;
    expect(await findMissingFile("asset_1")).toBe(false);
    expect(useEditor.getState().rev).toBe(0);
  });
});
