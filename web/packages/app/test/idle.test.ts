import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterDrawnWhenIdle } from "../src/kit/idle";

// Frames drawn by hand; idle callbacks, where the web view has them, fired by hand too.
let frames: Map<number, () => void>;
let idles: Map<number, { run: () => void; timeout?: number }>;
let nextId: number;

function drawFrame() {
  const due = [...frames.values()];
  frames.clear();
  for (const f of due) f();
}

beforeEach(() => {
  vi.useFakeTimers();
  frames = new Map();
  idles = new Map();
  nextId = 1;
  vi.stubGlobal("requestAnimationFrame", (f: () => void) => (frames.set(nextId, f), nextId++));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function withIdleCallbacks() {
  vi.stubGlobal(
    "requestIdleCallback",
    (run: () => void, o?: { timeout?: number }) => (idles.set(nextId, { run, timeout: o?.timeout }), nextId++),
  );
  vi.stubGlobal("cancelIdleCallback", (id: number) => idles.delete(id));
}

describe("afterDrawnWhenIdle", () => {
  it("without idle callbacks, waits for the next frame's turn after the first, then runs once", () => {
    vi.stubGlobal("requestIdleCallback", undefined);
    const run = vi.fn();
    afterDrawnWhenIdle(run);
    drawFrame();
    vi.runAllTimers();
    // Work queued from the first frame's turn would land before that frame is shown.
    expect(run).not.toHaveBeenCalled();
    drawFrame();
    expect(run).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(run).toHaveBeenCalledTimes(1);
    drawFrame();
    vi.runAllTimers();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("with idle callbacks, asks for one after the first frame, bounded by the timeout", () => {
    withIdleCallbacks();
    const run = vi.fn();
    afterDrawnWhenIdle(run, 150);
    vi.runAllTimers();
    expect(idles.size).toBe(0);
    drawFrame();
    expect([...idles.values()].map((i) => i.timeout)).toEqual([150]);
    expect(run).not.toHaveBeenCalled();
    [...idles.values()][0].run();
    expect(run).toHaveBeenCalledTimes(1);
  });

  // Cancelled at each step on the way: it never runs and leaves nothing asked for.
  it.each([
    ["before the first frame", false, 0],
    ["between the frames", false, 1],
    ["after the second frame, before its task", false, 2],
    ["while waiting for idle time", true, 1],
  ])("cancelled %s, never runs", (_name, idle, drawn) => {
    if (idle) withIdleCallbacks();
    else vi.stubGlobal("requestIdleCallback", undefined);
    const run = vi.fn();
    const cancel = afterDrawnWhenIdle(run);
    for (let i = 0; i < drawn; i++) drawFrame();
    cancel();
    for (let i = 0; i < 3; i++) drawFrame();
    vi.runAllTimers();
    for (const i of idles.values()) i.run();
    expect(run).not.toHaveBeenCalled();
    expect(frames.size + idles.size).toBe(0);
  });
});
