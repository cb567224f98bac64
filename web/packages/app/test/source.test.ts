import { beforeEach, describe, expect, it } from "vitest";
import { new_project, type Asset } from "@fennlow/engine";
import { runAction } from "../src/editor/actions/registry";
import { useSource } from "../src/editor/source";
import { closeProject, openProject, useEditor } from "../src/editor/store";
import { reset_prefs } from "../src/prefs/prefs";

const video: Asset = {
  id: "asset_v",
  kind: "video",
  name: "beach.mp4",
  path: "/m/beach.mp4",
  hash: "h1",
  size: 1,
  duration: 10,
  hasAudio: false,
  width: 1920,
  height: 1080,
};
const settle = () => new Promise((r) => setTimeout(r, 0));

function openWithVideo(monitor: "source" | "program") {
  const project = new_project({ name: "Source" });
  project.assets.push(video);
  openProject(project, null);
  useEditor.setState({ workspace: "dadurid", monitor, browserAsset: video.id, playhead: 0 });
}

async function run(id: string) {
  expect(runAction(id)).toBe(true);
  await settle();
}

const mainClips = () => useEditor.getState().project!.tracks.find((t) => t.main)!.clips;

beforeEach(() => {
  reset_prefs();
  closeProject();
});

describe("the source monitor's keys", () => {
  it("mark the source range and add that range, leaving the program's range alone", async () => {
    openWithVideo("source");
    useSource.setState({ time: 2 });
    await run("mark.in");
    useSource.setState({ time: 5 });
    await run("mark.out");
    expect(useSource.getState()).toMatchObject({ inPoint: 2, outPoint: 5 });
    expect(useEditor.getState()).toMatchObject({ inPoint: null, outPoint: null });
    await run("tl.append");
    expect(mainClips()).toEqual([expect.objectContaining({ assetId: video.id, in: 2, duration: 3 })]);
    expect(useEditor.getState().undoLabel).toBe("Add to the end");
    await run("tl.insert");
    expect(mainClips().map((c) => [c.in, c.duration])).toEqual([
      [2, 3],
      [2, 3],
    ]);
  });

  it("clear a mark on the wrong side, and start again with another asset", async () => {
    openWithVideo("source");
    useSource.setState({ time: 6 });
    await run("mark.in");
    useSource.setState({ time: 4 });
    await run("mark.out");
    expect(useSource.getState()).toMatchObject({ inPoint: null, outPoint: 4 });
    useEditor.setState({ browserAsset: null });
    expect(useSource.getState()).toEqual({ time: 0, inPoint: null, outPoint: null });
  });

  it("act on the program while the program monitor shows", async () => {
    openWithVideo("program");
    useEditor.setState({ playhead: 1 });
    await run("mark.in");
    expect(useEditor.getState().inPoint).toBe(1);
    expect(useSource.getState().inPoint).toBeNull();
    await run("tl.append");
    expect(mainClips()).toEqual([expect.objectContaining({ in: 0, duration: 10 })]);
  });
});
