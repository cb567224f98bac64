import { beforeEach, describe, expect, it, vi } from "vitest";
import { add_assets, append_clip, find_clip, new_project, type Asset, type Clip, type Project } from "@fennlow/engine";

vi.mock("../src/backend/backend", () => ({
  backend: { fileSrc: (p: string) => p, filmstrip: vi.fn(), waveform: vi.fn(), posterFrame: vi.fn() },
}));

const { dropLibraryItem, takesTransition } = await import("../src/editor/library/drag");
const { dropHint } = await import("../src/editor/timeline/drops");
const { clipMenu } = await import("../src/editor/timeline/menus");
const { setSelectionTransition } = await import("../src/editor/commands");
const { currentProject, openProject, useEditor } = await import("../src/editor/store");
const { useTasks } = await import("../src/kit/tasks");
const { useToasts } = await import("../src/kit/toast");

const toasts = () => useToasts.getState().list.map((t) => t.text);

const video = (id: string): Asset => ({
  id,
  kind: "video",
  name: `${id}.mp4`,
  path: `/media/${id}.mp4`,
  hash: id.padEnd(64, "0"),
  size: 1000,
  duration: 3,
  hasAudio: false,
  width: 320,
  height: 180,
});

/** Two clips on the main track, named after their files. */
function twoClips(): { project: Project; first: Clip; second: Clip } {
  let p = new_project({ name: "Drops" });
  p = add_assets(p, [video("sea"), video("sand")]);
  p = append_clip(p, "sea");
  p = append_clip(p, "sand");
  const main = p.tracks.find((t) => t.main)!;
  return { project: p, first: main.clips[0], second: main.clips[1] };
}

beforeEach(() => {
  useToasts.setState({ list: [] });
  useTasks.setState({ tasks: [] });
});

describe("hints while dragging library items", () => {
  const { project, first, second } = twoClips();
  const lane = { track: project.tracks.find((t) => t.main)!, top: 0, height: 60 };
  it.each([
    ["an effect over a clip", "effect", { time: 1, lane, clip: first }, null, "Add to \u2068sea\u2069"],
    ["an effect off the clips, one selected", "effect", { time: 9, lane: null, clip: null }, second, "Add to \u2068sand\u2069"],
    ["an effect off the clips, none selected", "effect", { time: 9, lane: null, clip: null }, null, "Drop on a clip"],
    ["a transition over the second clip", "transition", { time: 4, lane, clip: second }, null, "Into \u2068sand\u2069"],
    ["a transition over the first clip", "transition", { time: 1, lane, clip: first }, null, "Drop on a cut in the main track"],
    ["a title", "text", { time: 1, lane, clip: first }, null, "Add above the clips"],
    ["a sticker", "sticker", { time: null, lane: null, clip: null }, null, "Add above the clips"],
    ["a shape", "shape", { time: 1, lane, clip: first }, null, "Add above the clips"],
    ["a stock item over the main track", "external", { time: 1, lane, clip: first }, null, "Insert"],
    ["a stock item below the lanes", "external", { time: null, lane: null, clip: null }, null, "Add to the end"],
  ] as const)("%s", (_what, kind, spot, fallback, hint) => {
    expect(dropHint(spot as never, kind, project, fallback)).toBe(hint);
  });
});

describe("dropping library items", () => {
  it("an effect dropped off the clips goes to the first selected clip and selects it", async () => {
    const { project, second } = twoClips();
    openProject(project, null);
    useEditor.setState({ selection: ["missing-clip", second.id] });
    expect(await dropLibraryItem({ kind: "effect", effectId: "gaussian-blur", audio: false }, { time: 9, trackId: null })).toBe(true);
    expect(find_clip(currentProject()!, second.id)!.clip.effects?.map((e) => e.kind)).toEqual(["gaussian-blur"]);
    expect(useEditor.getState().selection).toEqual([second.id]);
    expect(toasts().at(-1)).toMatch(/ added\.$/);
  });

  it("an effect with no clip under it and nothing selected changes nothing", async () => {
    const { project } = twoClips();
    openProject(project, null);
    useEditor.setState({ selection: [] });
    expect(await dropLibraryItem({ kind: "effect", effectId: "gaussian-blur", audio: false }, { time: 9, trackId: null })).toBe(false);
    expect(currentProject()).toBe(useEditor.getState().project);
    expect(currentProject()!.tracks.every((t) => t.clips.every((c) => (c.effects ?? []).length === 0))).toBe(true);
    expect(toasts()).toEqual(["Drop an effect on a clip."]);
  });

  it("a transition goes only into a main-track clip that is not the first", async () => {
    const { project, first, second } = twoClips();
    openProject(project, null);
    expect(takesTransition(project, first.id)).toBe(false);
    expect(takesTransition(project, second.id)).toBe(true);
    expect(
      await dropLibraryItem({ kind: "transition", transitionId: "cross-dissolve" }, { clipId: first.id, time: 1, trackId: null }),
    ).toBe(false);
    expect(toasts()).toEqual(["Drop a transition on a cut in the main track."]);
    expect(
      await dropLibraryItem({ kind: "transition", transitionId: "cross-dissolve" }, { clipId: second.id, time: 4, trackId: null }),
    ).toBe(true);
    expect(find_clip(currentProject()!, second.id)!.clip.transitionIn?.kind).toBe("cross-dissolve");
  });

  it("a cross dissolve is offered and made only where there is a cut to cross", () => {
    const { project, first, second } = twoClips();
    openProject(project, null);
    const main = project.tracks.find((t) => t.main)!;
    const labels = (clip: Clip) => clipMenu(project, main, clip, false).flatMap((item) => (item === "gap" ? [] : [item.label]));
    expect(labels(first)).not.toContain("Add cross dissolve");
    expect(labels(second)).toContain("Add cross dissolve");

    // The key on the first clip says where a transition goes and changes nothing.
    useEditor.setState({ selection: [first.id] });
    setSelectionTransition("cross-dissolve");
    expect(currentProject()).toBe(project);
    expect(toasts()).toEqual(["Drop a transition on a cut in the main track."]);

    // With both selected, only the second gets one.
    useEditor.setState({ selection: [first.id, second.id] });
    setSelectionTransition("cross-dissolve");
    const after = currentProject()!.tracks.find((t) => t.main)!.clips;
    expect(after.map((c) => c.transitionIn?.kind)).toEqual([undefined, "cross-dissolve"]);
    expect(labels(find_clip(currentProject()!, second.id)!.clip)).toContain("Remove transition");
  });

  it("an outside item shows its Getting task, then lands where it was dropped", async () => {
    const { project } = twoClips();
    openProject(project, null);
    let finish: (a: Asset[]) => void = () => {};
    const dropped = dropLibraryItem(
      { kind: "external", mediaKind: "video", label: "Waves", resolve: () => new Promise<Asset[]>((ok) => (finish = ok)) },
      { time: null, trackId: null },
    );
    expect(toasts()).toEqual(["Getting Waves…"]);
    expect(useTasks.getState().tasks.map((t) => [t.label, t.state])).toEqual([["Getting Waves", "running"]]);
    finish([video("waves")]);
    expect(await dropped).toBe(true);
    expect(useTasks.getState().tasks.map((t) => t.state)).toEqual(["done"]);
    const main = currentProject()!.tracks.find((t) => t.main)!;
    expect(main.clips.map((c) => c.assetId)).toEqual(["sea", "sand", "waves"]);
  });

  it("an outside file the project already holds under another path is placed as that asset", async () => {
    // A folder's copy of sea.mp4: another id and path, the same content.
    const { project } = twoClips();
    openProject(project, null);
    const copy: Asset = { ...video("sea"), id: "asset_take", name: "take", path: "/watched/take.mp4" };
    const ok = await dropLibraryItem(
      { kind: "external", mediaKind: "video", label: "take", resolve: async () => [copy] },
      { time: null, trackId: null },
    );
    expect(ok).toBe(true);
    expect(useTasks.getState().tasks.map((t) => t.state)).toEqual(["done"]);
    expect(currentProject()!.assets.map((a) => a.id)).toEqual(["sea", "sand"]);
    expect(
      currentProject()!
        .tracks.find((t) => t.main)!
        .clips.map((c) => c.assetId),
    ).toEqual(["sea", "sand", "sea"]);
  });

  it("an outside item that cannot be fetched fails its task with the message and changes nothing", async () => {
    const { project } = twoClips();
    openProject(project, null);
    const before = currentProject();
    const ok = await dropLibraryItem(
      {
        kind: "external",
        mediaKind: "video",
        label: "Waves",
        resolve: async () => Promise.reject({ code: "failed", message: "That library didn’t answer. Try again shortly." }),
      },
      { time: 1, trackId: null },
    );
    expect(ok).toBe(false);
    expect(currentProject()).toBe(before);
    expect(useTasks.getState().tasks.map((t) => [t.state, t.error])).toEqual([
      ["failed", "That library didn’t answer. Try again shortly."],
    ]);
    expect(toasts()).toEqual(["Getting Waves…", "That library didn’t answer. Try again shortly."]);
  });
});
