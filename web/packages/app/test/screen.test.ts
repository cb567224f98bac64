import { describe, expect, it } from "vitest";
import { add_marker, new_project, type Project } from "@fennlow/engine";
import { EMPTY_HISTORY, followHistory, goToEntry } from "../src/editor/history";
import { fpsText } from "../src/editor/screen/StatusBar";
import { usableName } from "../src/editor/screen/TitleBar";
import { timecodeTarget } from "../src/viewer/rules";

describe("history list", () => {
  const base = new_project({ name: "H" });

  it("starts with the opened project, adds edits, and only moves on undo and redo", () => {
    let list = followHistory(EMPTY_HISTORY, base, 0, "", 0);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project"]);
    const p1 = add_marker(base, 1);
    const p2 = add_marker(p1, 2);
    list = followHistory(list, p1, 1, "Add marker", 1000);
    list = followHistory(list, p2, 2, "Add marker", 5000);
    expect(list.entries).toHaveLength(3);
    list = followHistory(list, p1, 3, "Add marker", 6000);
    expect([list.entries.length, list.index]).toEqual([3, 1]);
    // A new edit after an undo drops what followed.
    const p3 = add_marker(p1, 3);
    list = followHistory(list, p3, 4, "", 9000);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project", "Add marker", "Edit"]);
  });

  it("folds two quick changes with the same label into one row, and restarts for another project", () => {
    let list = followHistory(EMPTY_HISTORY, base, 0, "", 0);
    const a = add_marker(base, 1);
    const b = add_marker(a, 1);
    list = followHistory(list, a, 1, "Volume", 1000);
    list = followHistory(list, b, 2, "Volume", 1500);
    expect(list.entries.map((e) => e.label)).toEqual(["Open project", "Volume"]);
    const other = new_project({ name: "Other" });
    expect(followHistory(list, other, 3, "", 2000).entries).toHaveLength(1);
    expect(followHistory(list, b, 1, "", 2000).entries).toHaveLength(1);
  });

  it("steps until the chosen project shows, and stops when no step is left", () => {
    const steps: Project[] = [base, add_marker(base, 1), add_marker(base, 2), add_marker(base, 3)];
    let at = 3;
    const api = {
      present: () => steps[at],
      canUndo: () => at > 0,
      canRedo: () => at < steps.length - 1,
      undo: () => void (at -= 1),
      redo: () => void (at += 1),
    };
    goToEntry(steps[0], api, true);
    expect(at).toBe(0);
    goToEntry(steps[2], api, false);
    expect(at).toBe(2);
    goToEntry(new_project({ name: "gone" }), api, true);
    expect(at).toBe(0);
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
