import { describe, expect, it } from "vitest";
import { add_marker, new_project, remove_marker } from "@fennlow/engine";
import { EMPTY_HISTORY, followHistory, goToEntry, type HistoryList } from "../src/editor/history";
import { applyEdit, closeProject, openProject, presentStep, redo, rewriteHistory, undo, useEditor } from "../src/editor/store";
import { fpsText } from "../src/editor/screen/StatusBar";
import { usableName } from "../src/editor/screen/TitleBar";
import { timecodeTarget } from "../src/viewer/rules";

describe("history list", () => {
  const at = (step: number, projectId = "p") => ({ projectId, step });

  it("starts with the opened project, adds edits, and only moves on undo and redo", () => {
    let list = followHistory(EMPTY_HISTORY, at(0), 0, "", 0);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project"]);
    list = followHistory(list, at(1), 1, "Add marker", 1000);
    list = followHistory(list, at(2), 2, "Add marker", 5000);
    expect(list.entries).toHaveLength(3);
    list = followHistory(list, at(1), 3, "Add marker", 6000);
    expect([list.entries.length, list.index]).toEqual([3, 1]);
    // A new edit after an undo drops what followed.
    list = followHistory(list, at(3), 4, "", 9000);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project", "Add marker", "Edit"]);
  });

  it("folds two quick changes with the same label into one row, and restarts for another project", () => {
    let list = followHistory(EMPTY_HISTORY, at(0), 0, "", 0);
    list = followHistory(list, at(1), 1, "Volume", 1000);
    list = followHistory(list, at(2), 2, "Volume", 1500);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project", "Volume"]);
    expect(followHistory(list, at(0, "other"), 3, "", 2000).entries).toHaveLength(1);
    expect(followHistory(list, at(2), 1, "", 2000).entries).toHaveLength(1);
  });

  it("steps until the chosen step is the present, and stops when no step is left", () => {
    const steps = [0, 1, 2, 3];
    let i = 3;
    const api = {
      present: () => steps[i],
      canUndo: () => i > 0,
      canRedo: () => i < steps.length - 1,
      undo: () => void (i -= 1),
      redo: () => void (i += 1),
    };
    goToEntry(0, api, true);
    expect(i).toBe(0);
    goToEntry(2, api, false);
    expect(i).toBe(2);
    goToEntry(99, api, true);
    expect(i).toBe(0);
  });
});

describe("history list over the editor store", () => {
  const follow = (list: HistoryList) => {
    const s = useEditor.getState();
    return followHistory(list, presentStep(), s.rev, s.undoLabel, 0);
  };

  it("keeps its rows and its place when an import rewrites every step, and a click goes to the right step", () => {
    closeProject();
    openProject(new_project({ name: "H" }), null);
    let list = follow(EMPTY_HISTORY);
    applyEdit((p) => add_marker(p, 1), "Add 2 files");
    list = follow(list);
    applyEdit((p) => add_marker(p, 2), "Add clips");
    list = follow(list);
    applyEdit((p) => remove_marker(p, p.markers[1].id), "Delete marker");
    list = follow(list);
    // A probe result replaces its placeholder in every step.
    rewriteHistory((p) => ({ ...p, name: p.name + "'" }));
    list = follow(list);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project", "Add 2 files", "Add clips", "Delete marker"]);
    expect(list.index).toBe(3);
    // Back to "Add 2 files": exactly two undos, not one (the same project) nor three.
    goToEntry(
      list.entries[1].step,
      {
        present: () => presentStep()?.step ?? null,
        canUndo: () => useEditor.getState().canUndo,
        canRedo: () => useEditor.getState().canRedo,
        undo,
        redo,
      },
      true,
    );
    expect(useEditor.getState().history!.index).toBe(1);
    list = follow(list);
    expect([list.entries.length, list.index]).toEqual([4, 1]);
  });
});

describe("screen texts", () => {
  it.each([
    ["  ", "Trip", null],
    ["Trip", "Trip", null],
    ["  Holiday ", "Trip", "Holiday"],
    ["x".repeat(130), "Trip", "x".repeat(120)],
  ])("renames %j over %s to %j", (text, old, expected) => {
    expect(usableName(text, old)).toBe(expected);
  });

  it.each([
    [{ num: 30000, den: 1001 }, "29.97"],
    [{ num: 25, den: 1 }, "25"],
  ])("writes the rate %j as %s", (rate, text) => {
    expect(fpsText(rate)).toBe(text);
  });

  it.each([
    ["+10", 1, 1 + 10 / 30],
    ["-3", 1, 0.9],
    ["00:00:02:15", 0, 2.5],
    ["nonsense", 1, null],
  ])("reads the timecode field's %s at %d s", (text, playhead, expected) => {
    const t = timecodeTarget(text, playhead, { num: 30, den: 1 });
    if (expected === null) expect(t).toBeNull();
    else expect(t).toBeCloseTo(expected, 6);
  });
});
