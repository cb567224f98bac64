import { beforeEach, describe, expect, it, vi } from "vitest";
import { add_assets, new_project, type Asset } from "@fennlow/engine";

const native = vi.hoisted(() => ({
  answer: null as null | (() => Promise<string>),
  progress: null as null | ((e: { assetId: string; fraction: number }) => void),
  unlistened: 0,
}));
vi.mock("../src/backend/backend", () => ({
  backend: {
    makeProxy: vi.fn(() => native.answer!()),
    onProxyProgress: vi.fn(async (handler: (e: { assetId: string; fraction: number }) => void) => {
      native.progress = handler;
      return () => void (native.unlistened += 1);
    }),
  },
}));

const { makeOptimisedCopy, removeOptimisedCopy } = await import("../src/project/optimise");
const { openProject, undo, useEditor, currentProject } = await import("../src/editor/store");
const { useToasts } = await import("../src/kit/toast");
const { proxyFeeder, useTasks } = await import("../src/kit/tasks");

const video: Asset = {
  id: "asset_v",
  kind: "video",
  name: "beach.mp4",
  path: "/m/beach.mp4",
  hash: "aa",
  size: 10,
  duration: 4,
  hasAudio: true,
};

beforeEach(() => {
  openProject(add_assets(new_project({ name: "P" }), [video]), "/p.fennlow");
  useToasts.setState({ list: [] });
  native.unlistened = 0;
});

const texts = () => useToasts.getState().list.map((t) => t.text);

describe("making an optimised copy", () => {
  it("shows progress while it runs and records the copy as one undo step", async () => {
    let finish!: (path: string) => void;
    native.answer = () => new Promise((ok) => (finish = ok));
    const done = makeOptimisedCopy(video);
    await vi.waitFor(() => expect(native.progress).not.toBeNull());
    expect(useEditor.getState().proxying).toEqual({ asset_v: 0 });
    native.progress!({ assetId: "other", fraction: 0.9 });
    native.progress!({ assetId: "asset_v", fraction: 0.4 });
    expect(useEditor.getState().proxying).toEqual({ asset_v: 0.4 });
    // A second request while one runs starts nothing.
    expect(await makeOptimisedCopy(video)).toBe(false);
    finish("/cache/proxies/aa.mp4");
    expect(await done).toBe(true);
    expect(currentProject()!.assets[0].proxyPath).toBe("/cache/proxies/aa.mp4");
    expect(useEditor.getState()).toMatchObject({ proxying: {}, undoLabel: "Optimised copy" });
    expect(native.unlistened).toBe(1);

    expect(removeOptimisedCopy("asset_v")).toBe(true);
    expect(currentProject()!.assets[0].proxyPath).toBeUndefined();
    undo();
    expect(currentProject()!.assets[0].proxyPath).toBe("/cache/proxies/aa.mp4");
  });

  it.each([
    [
      "a failure shows its sentence",
      { code: "ffmpeg", message: "The video engine stopped: bad data" },
      ["The video engine stopped: bad data"],
    ],
    ["a cancellation shows nothing", { code: "cancelled", message: "Cancelled." }, []],
  ])("%s and changes nothing", async (_name, error, shown) => {
    native.answer = () => Promise.reject(error);
    expect(await makeOptimisedCopy(video)).toBe(false);
    expect(texts()).toEqual(shown);
    expect(currentProject()!.assets[0].proxyPath).toBeUndefined();
    expect(useEditor.getState()).toMatchObject({ proxying: {}, canUndo: false });
    expect(native.unlistened).toBe(1);
  });

  it("records nothing when the asset left the project meanwhile", async () => {
    let finish!: (path: string) => void;
    native.answer = () => new Promise((ok) => (finish = ok));
    const done = makeOptimisedCopy(video);
    await vi.waitFor(() => expect(useEditor.getState().proxying).toEqual({ asset_v: 0 }));
    openProject(new_project({ name: "Other" }), null);
    finish("/cache/proxies/aa.mp4");
    expect(await done).toBe(false);
    expect(currentProject()!.assets).toEqual([]);
  });

  it.each([
    ["made", () => Promise.resolve("/cache/proxies/aa.mp4"), "done", undefined],
    [
      "failed",
      () => Promise.reject({ code: "ffmpeg", message: "The video engine stopped." }),
      "failed",
      "The optimised copy could not be made.",
    ],
    ["stopped", () => Promise.reject({ code: "cancelled", message: "Cancelled." }), "cancelled", undefined],
  ])("a copy %s ends its task that way", async (_name, answer, state, error) => {
    useTasks.setState({ tasks: [] });
    const feed = proxyFeeder();
    const stop = useEditor.subscribe((s, prev) => {
      if (s.proxying !== prev.proxying) feed({ proxying: s.proxying, assets: s.project?.assets ?? [] });
    });
    native.answer = answer;
    await makeOptimisedCopy(video);
    stop();
    expect(useTasks.getState().tasks.map((t) => [t.id, t.state, t.error])).toEqual([["proxy:asset_v", state, error]]);
  });

  it("ends its task as done when the asset left the project meanwhile", async () => {
    useTasks.setState({ tasks: [] });
    const feed = proxyFeeder();
    const stop = useEditor.subscribe((s, prev) => {
      if (s.proxying !== prev.proxying) feed({ proxying: s.proxying, assets: s.project?.assets ?? [] });
    });
    let finish!: (path: string) => void;
    native.answer = () => new Promise((ok) => (finish = ok));
    const done = makeOptimisedCopy(video);
    await vi.waitFor(() => expect(useTasks.getState().tasks.map((t) => t.state)).toEqual(["running"]));
    openProject(new_project({ name: "Other" }), null);
    finish("/cache/proxies/aa.mp4");
    await done;
    stop();
    expect(useTasks.getState().tasks.map((t) => t.state)).toEqual(["done"]);
  });
});
