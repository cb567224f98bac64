import { beforeEach, describe, expect, it } from "vitest";
import {
  addTask,
  cancelTask,
  clearFinished,
  feedTransfers,
  finishTask,
  endProxyTask,
  proxyFeeder,
  taskSummary,
  updateTask,
  useTasks,
} from "../src/kit/tasks";

const tasks = () => useTasks.getState().tasks;

beforeEach(() => useTasks.setState({ tasks: [] }));

describe("background tasks", () => {
  it("replaces a task of the same id and moves it to the end; keeps the latest 40", () => {
    addTask({ id: "a", kind: "import", label: "A" });
    addTask({ id: "b", kind: "import", label: "B" });
    addTask({ id: "a", kind: "import", label: "A again" });
    expect(tasks().map((t) => t.label)).toEqual(["B", "A again"]);
    for (let i = 0; i < 45; i++) addTask({ kind: "other", label: `t${i}` });
    expect(tasks()).toHaveLength(40);
    expect(tasks()[39].label).toBe("t44");
  });

  it("changes only running tasks; finishing sets the end state", () => {
    const id = addTask({ kind: "export", label: "Exporting a.mp4", fraction: 0, cancel: () => undefined });
    updateTask(id, { fraction: 0.5 });
    finishTask(id, "done");
    updateTask(id, { fraction: 0.1 });
    expect(tasks()[0]).toMatchObject({ state: "done", fraction: 1 });
    expect(tasks()[0].cancel).toBeUndefined();
  });

  it("cancels through the producer's cancel, even when it throws", async () => {
    const id = addTask({
      kind: "export",
      label: "x",
      cancel: () => {
        throw new Error("gone");
      },
    });
    await cancelTask(id);
    expect(tasks()[0].state).toBe("cancelled");
    clearFinished();
    expect(tasks()).toEqual([]);
  });

  it.each([
    [[0.2, 0.6], { running: 2, fraction: 0.4, label: "2 tasks" }],
    [[0.2, null], { running: 2, fraction: null, label: "2 tasks" }],
    [[0.5], { running: 1, fraction: 0.5, label: "only" }],
  ])("summarises running fractions %j", (fractions, expected) => {
    fractions.forEach((f) => addTask({ kind: "other", label: "only", fraction: f }));
    expect(taskSummary(tasks())).toMatchObject(expected);
  });

  it("reads 1 failed after everything ended with one failure, else All done", () => {
    const a = addTask({ kind: "other", label: "a" });
    const b = addTask({ kind: "other", label: "b" });
    finishTask(a, "done");
    expect(taskSummary(tasks()).label).toBe("b");
    finishTask(b, "failed", { error: "No" });
    expect(taskSummary(tasks())).toMatchObject({ running: 0, failed: 1, label: "1 failed" });
    clearFinished();
    expect(taskSummary(tasks()).label).toBe("All done");
  });

  it("follows optimised copies: done with a copy, failed without", () => {
    const feed = proxyFeeder();
    const assets = [
      { id: "v1", name: "beach.mp4" },
      { id: "v2", name: "" },
    ];
    feed({ proxying: { v1: 0.1, v2: 0 }, assets });
    feed({ proxying: { v1: 0.5, v2: 0.2 }, assets });
    expect(tasks().map((t) => [t.label, t.fraction])).toEqual([
      ["Optimising \u2068beach.mp4\u2069", 0.5],
      ["Optimising media", 0.2],
    ]);
    feed({ proxying: {}, assets: [{ id: "v1", name: "beach.mp4", proxyPath: "/c/p.mp4" }, assets[1]] });
    expect(tasks().map((t) => t.state)).toEqual(["done", "failed"]);
    expect(tasks()[1].error).toBe("The optimised copy could not be made.");
  });

  it("keeps a copy running when its project is left, and ends it as its job ends", () => {
    const feed = proxyFeeder();
    feed({
      proxying: { v1: 0.3, v2: 0.1 },
      assets: [
        { id: "v1", name: "beach.mp4" },
        { id: "v2", name: "dune.mp4" },
      ],
    });
    // Leaving the project empties the map while both jobs still run.
    feed({ proxying: {}, assets: [] });
    expect(tasks().map((t) => t.state)).toEqual(["running", "running"]);
    endProxyTask("v1", "done");
    endProxyTask("v2", "failed");
    expect(tasks().map((t) => [t.state, t.error])).toEqual([
      ["done", undefined],
      ["failed", "The optimised copy could not be made."],
    ]);
    // A job that ends before its asset leaves the map decides, not the asset.
    feed({ proxying: { v3: 0.5 }, assets: [{ id: "v3", name: "sea.mp4" }] });
    endProxyTask("v3", "cancelled");
    feed({ proxying: {}, assets: [{ id: "v3", name: "sea.mp4" }] });
    expect(tasks().at(-1)!.state).toBe("cancelled");
  });

  it("follows Drive transfers", () => {
    feedTransfers([{ id: "t", label: "Trip", done: 5, total: 10, state: "running" }]);
    expect(tasks()[0]).toMatchObject({ id: "cloud:t", kind: "upload", fraction: 0.5 });
    feedTransfers([{ id: "t", label: "Trip", done: 0, total: 0, state: "local" }]);
    expect(tasks()[0]).toMatchObject({ state: "done", detail: "Too big for Drive, kept on this computer" });
    feedTransfers([{ id: "t", label: "Trip", done: 0, total: 0, state: "failed" }]);
    expect(tasks()[0].state).toBe("done");
  });
});
