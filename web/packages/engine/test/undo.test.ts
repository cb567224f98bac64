import { describe, expect, it } from "vitest";
import { EditHistory, type Project } from "../src/index";
import { project } from "./fixtures/timeline";

function docs(n: number): Project[] {
  return Array.from({ length: n }, (_, i) => ({ ...project(), name: `P${i}` }));
}

function clocked(start: Project) {
  const clock = { t: 0 };
  return { clock, history: new EditHistory(start, { now: () => clock.t }) };
}

describe("EditHistory", () => {
  it("undoes and redoes one push with its label", () => {
    const [base, next] = docs(2);
    const h = new EditHistory(base);
    expect([h.canUndo, h.canRedo, h.undoLabel, h.redoLabel, h.limit]).toEqual([false, false, undefined, undefined, 200]);
    h.push(next, "Cut");
    expect([h.canUndo, h.undoLabel, h.present === next]).toEqual([true, "Cut", true]);
    expect(h.undo()).toBe(base);
    expect([h.canRedo, h.redoLabel, h.present === base]).toEqual([true, "Cut", true]);
    expect(h.redo()).toBe(next);
  });

  it("drops what could have been redone when pushing after an undo", () => {
    const [a, b, c] = docs(3);
    const h = new EditHistory(a);
    h.push(b, "One");
    h.undo();
    h.push(c, "Two");
    expect(h.steps.map((s) => s.label)).toEqual(["", "Two"]);
    expect(h.canRedo).toBe(false);
  });

  it.each([
    ["a run within 600 ms of each push", [1000, 1500, 2000], 2],
    ["a push 700 ms after the last", [1000, 1500, 2000, 2700], 3],
    ["pushes 600 ms apart", [1000, 1600, 2200], 2],
    ["pushes 601 ms apart", [1000, 1601], 3],
  ])("coalesces %s", (_, times, steps) => {
    const list = docs(times.length + 1);
    const { clock, history } = clocked(list[0]);
    times.forEach((t, i) => {
      clock.t = t;
      history.push(list[i + 1], `Drag ${i}`, "clip:x");
    });
    expect(history.steps).toHaveLength(steps);
    expect(history.steps[1].label).toBe("Drag 0");
    expect(history.present).toBe(list[times.length]);
  });

  it("never coalesces into the base step, nor across keys or without a key", () => {
    const [a, b, c, d] = docs(4);
    const { clock, history } = clocked(a);
    history.push(b, "One", "k");
    clock.t = 10;
    history.push(c, "Two", "other");
    clock.t = 20;
    history.push(d, "Three");
    expect(history.steps.map((s) => [s.label, s.coalesceKey])).toEqual([
      ["", undefined],
      ["One", "k"],
      ["Two", "other"],
      ["Three", undefined],
    ]);
    expect("coalesceKey" in history.steps[3]).toBe(false);
  });

  it("keeps 200 steps after the base; the oldest remaining becomes the base", () => {
    const list = docs(202);
    const h = new EditHistory(list[0]);
    for (let i = 1; i <= 201; i++) h.push(list[i], `Edit ${i}`);
    expect(h.steps).toHaveLength(201);
    expect(h.steps[0].project).toBe(list[1]);
    expect(h.index).toBe(200);
    expect(h.present).toBe(list[201]);
  });

  it("rewrites each distinct project once; steps that shared it share the result", () => {
    const [a, b] = docs(2);
    const h = new EditHistory(a);
    h.push(b, "One");
    h.push(a, "Back");
    const seen: Project[] = [];
    h.rewrite((p) => {
      seen.push(p);
      return p === a ? { ...p, name: "A2" } : p;
    });
    expect(seen).toEqual([a, b]);
    expect(h.steps[0].project).toBe(h.steps[2].project);
    expect(h.steps[0].project.name).toBe("A2");
    expect(h.steps[1].project).toBe(b);
  });

  it("names each step by an id of its own that rewrites and coalescing keep", () => {
    const [a, b, c] = docs(3);
    const { clock, history: h } = clocked(a);
    h.push(b, "One", "k");
    clock.t = 100;
    h.push(c, "One", "k");
    h.push(a, "Back");
    const ids = h.steps.map((s) => s.id);
    // The same project twice in the history is still two steps.
    expect(new Set(ids).size).toBe(3);
    h.rewrite((p) => ({ ...p, name: p.name + "!" }));
    expect(h.steps.map((s) => s.id)).toEqual(ids);
    expect(h.presentId).toBe(ids[2]);
    h.undo();
    expect(h.presentId).toBe(ids[1]);
  });

  it("drops the steps a rewrite leaves with nothing of their own, wherever the present is", () => {
    // A file added (step "Add"), then placed (step "Place"), then something else; the rewrite
    // takes the file out of every step again, as a failed import does.
    const base = { ...project(), name: "P" };
    const withFile = (p: Project): Project => ({
      ...p,
      assets: [...p.assets, { id: "gone" } as Project["assets"][number]],
      modified: "later",
    });
    const without = (p: Project): Project =>
      p.assets.some((a) => a.id === "gone") ? { ...p, assets: p.assets.filter((a) => a.id !== "gone"), modified: "later still" } : p;
    const cases: { present: number; labels: string[]; index: number; presentName: string }[] = [
      { present: 3, labels: ["", "Rename"], index: 1, presentName: "Q" },
      { present: 2, labels: ["", "Rename"], index: 0, presentName: "P" },
      { present: 1, labels: ["", "Rename"], index: 0, presentName: "P" },
      { present: 0, labels: ["", "Rename"], index: 0, presentName: "P" },
    ];
    for (const c of cases) {
      const h = new EditHistory(base);
      const added = withFile(base);
      h.push(added, "Add");
      h.push({ ...added, markers: [] }, "Place");
      h.push({ ...added, name: "Q" }, "Rename");
      while (h.index > c.present) h.undo();
      h.rewrite(without);
      expect(h.steps.map((s) => s.label)).toEqual(c.labels);
      expect([h.index, h.present.name]).toEqual([c.index, c.presentName]);
      expect(h.steps[0].project).toBe(base);
    }
  });

  it("undo with nothing to undo answers the present and changes nothing", () => {
    const [a] = docs(1);
    const h = new EditHistory(a);
    expect(h.undo()).toBe(a);
    expect(h.redo()).toBe(a);
    expect(h.index).toBe(0);
  });
});
