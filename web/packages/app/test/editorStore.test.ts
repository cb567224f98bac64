import { beforeEach, describe, expect, it } from "vitest";
import { add_marker, make_clip, new_project, type Project } from "@fennlow/engine";
import {
  applyEdit,
  closeProject,
  currentProject,
  fitZoom,
  isDirty,
  markSaved,
  openProject,
  redo,
  undo,
  useEditor,
} from "../src/editor/store";
import { useToasts } from "../src/kit/toast";
import { reset_prefs, set_pref } from "../src/prefs/prefs";

function lasting(seconds: number): Project {
  const project = new_project({ name: "Trip" });
  if (seconds > 0) project.tracks[0].clips = [make_clip({ start: 0, duration: seconds })];
  return project;
}

beforeEach(() => {
  reset_prefs();
  closeProject();
  useToasts.setState({ list: [] });
});

describe("editor store", () => {
  it.each([
    [60, 17],
    // Projects shorter than 5 s fit as if they lasted 5 s.
    [2, 204],
    [0, 204],
  ])("fits a %d-second project at %d pixels per second", (seconds, zoom) => {
    expect(fitZoom(lasting(seconds))).toBe(zoom);
    openProject(lasting(seconds), null);
    expect(useEditor.getState().zoom).toBe(zoom);
  });

  it("counts edits, undo and saves; an edit that changes nothing is no step", () => {
    openProject(lasting(10), "/p.fennlow");
    useEditor.setState({ selection: ["x"], playhead: 4 });
    expect(applyEdit((p) => p, "Nothing")).toBe(false);
    expect(useEditor.getState().rev).toBe(0);
    expect(applyEdit((p) => add_marker(p, 1), "Add marker")).toBe(true);
    expect(useEditor.getState()).toMatchObject({ rev: 1, canUndo: true, undoLabel: "Add marker", selection: [] });
    expect(isDirty()).toBe(true);
    markSaved();
    expect(useEditor.getState()).toMatchObject({ savedRev: 1, path: "/p.fennlow" });
    undo();
    expect(isDirty()).toBe(true);
    expect(useEditor.getState().project!.markers).toEqual([]);
  });

  it.each([
    ["its message", new Error("Clips cannot overlap here."), "Clips cannot overlap here."],
    ["a generic sentence when it has none", new Error(""), "That edit is not possible."],
  ])("shows a refused edit's reason as %s and changes nothing", (_what, error, text) => {
    openProject(lasting(10), null);
    const before = useEditor.getState().project;
    expect(
      applyEdit(() => {
        throw error;
      }, "Bad"),
    ).toBe(false);
    expect(useEditor.getState()).toMatchObject({ project: before, rev: 0 });
    expect(useToasts.getState().list.map((t) => [t.tone, t.text])).toEqual([["error", text]]);
  });

  it("opens clean with a fresh session and closes to nothing", () => {
    openProject(lasting(10), "/a.fennlow");
    applyEdit((p) => add_marker(p, 1), "Add marker");
    useEditor.setState({ missing: ["asset_1"], playing: true, playhead: 3 });
    openProject(lasting(5), "/b.fennlow");
    expect(useEditor.getState()).toMatchObject({
      path: "/b.fennlow",
      rev: 0,
      savedRev: 0,
      missing: [],
      playing: false,
      playhead: 0,
      canUndo: false,
    });
    closeProject();
    expect(useEditor.getState()).toMatchObject({ project: null, path: null, rev: 0 });
    expect(applyEdit((p) => add_marker(p, 1), "Add marker")).toBe(false);
  });

  it("openProject takes the preview quality and switch defaults from the preferences, kept for another copy of the same project", () => {
    set_pref("previewQuality", "half");
    set_pref("snapDefault", false);
    const first = lasting(10);
    openProject(first, "/a.fennlow");
    expect(useEditor.getState()).toMatchObject({ quality: "half", snapping: false, linking: true, keyframeLanes: true });
    useEditor.setState({ snapping: true, linking: false, quality: "quarter" });
    openProject(structuredClone(first), "/a.fennlow");
    expect(useEditor.getState()).toMatchObject({ quality: "half", snapping: true, linking: false });
    openProject(lasting(5), "/b.fennlow");
    expect(useEditor.getState()).toMatchObject({ quality: "half", snapping: false, linking: true });
  });

  it("keeps its history in the store: every update that subscribers see shows the history's present", () => {
    const seen: [boolean, boolean, boolean][] = [];
    const stop = useEditor.subscribe((s) => {
      seen.push([s.history === null, s.project === (s.history?.present ?? null), s.canRedo]);
    });
    openProject(lasting(10), "/a.fennlow");
    applyEdit((p) => add_marker(p, 1), "Add marker");
    undo();
    redo();
    closeProject();
    stop();
    expect(seen).toEqual([
      [false, true, false],
      [false, true, false],
      [false, true, true],
      [false, true, false],
      [true, true, false],
    ]);
    expect(currentProject()).toBeNull();
    undo();
    redo();
    expect(useEditor.getState()).toMatchObject({ rev: 0, canUndo: false, canRedo: false });
  });
});
