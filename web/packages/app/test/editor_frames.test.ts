import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { requestEditorFrame } from "../src/viewer/frames";
import { mediaCache } from "../src/editor/media/caches";
import { onMeterFrame } from "../src/editor/mixer/sources";
import { useEditor } from "../src/editor/store";

// Frames asked of the page, run by hand.
let asked: { id: number; run: (now: number) => void }[] = [];
let nextId = 1;

beforeEach(() => {
  asked = [];
  vi.stubGlobal("requestAnimationFrame", (run: (now: number) => void) => {
    const id = nextId++;
    asked.push({ id, run });
    return id;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => {
    asked = asked.filter((f) => f.id !== id);
  });
  useEditor.setState({ exportOpen: false, playing: false });
});

afterEach(() => {
  vi.unstubAllGlobals();
  useEditor.setState({ exportOpen: false, playing: false });
});

const runFrames = () => {
  const now = asked;
  asked = [];
  for (const f of now) f.run(16);
};

describe("the editor's per-frame work under the export sheet", () => {
  it.each([
    ["an uncovered editor", false, false, 1],
    ["an editor under the export sheet", true, false, 0],
    ["an editor playing under the export sheet", true, true, 1],
  ])("%s asks for frames as it should", (_name, exportOpen, playing, frames) => {
    useEditor.setState({ exportOpen, playing });
    const cancel = requestEditorFrame(() => {});
    expect(asked).toHaveLength(frames);
    cancel();
    expect(asked).toHaveLength(0);
  });

  it("the meters stop while the sheet is up and go on once it closes", () => {
    const seen: number[] = [];
    const stop = onMeterFrame((now) => (seen.push(now), true));
    runFrames();
    expect(seen).toHaveLength(1);
    useEditor.setState({ exportOpen: true });
    runFrames(); // the frame asked before the sheet opened
    expect(seen).toHaveLength(2);
    runFrames();
    runFrames();
    expect(seen).toHaveLength(2);
    expect(asked).toHaveLength(0);
    useEditor.setState({ exportOpen: false });
    expect(asked).toHaveLength(1);
    runFrames();
    expect(seen).toHaveLength(3);
    stop();
    expect(asked).toHaveLength(0);
  });

  it("a frame waiting for the sheet to close is cancelled with its listener", () => {
    useEditor.setState({ exportOpen: true });
    const ran: number[] = [];
    const cancel = requestEditorFrame((now) => ran.push(now));
    cancel();
    useEditor.setState({ exportOpen: false });
    expect(asked).toHaveLength(0);
    expect(ran).toEqual([]);
  });
});

describe("the meters' shared loop at rest", () => {
  it.each([
    ["a playhead move", () => useEditor.setState({ playhead: 1.5 })],
    ["playing", () => useEditor.setState({ playing: true })],
    ["peaks arriving", () => mediaCache.store.set((st) => ({ ...st, peaks: { ...st.peaks, a1: [0.5] } }))],
  ])("asks for no frames once every meter is settled, and wakes on %s", (_name, change) => {
    let moving = 2;
    let seen = 0;
    // Two frames of a meter still falling, then a settled one.
    const stop = onMeterFrame(() => (seen++, moving-- > 0));
    const other = onMeterFrame(() => false);
    for (let i = 0; i < 5; i++) runFrames();
    expect(seen).toBe(3);
    expect(asked).toHaveLength(0);
    change();
    expect(asked).toHaveLength(1);
    runFrames();
    expect(seen).toBe(4);
    // Playing keeps it going although every meter answers settled.
    expect(asked).toHaveLength(useEditor.getState().playing ? 1 : 0);
    stop();
    other();
    expect(asked).toHaveLength(0);
  });
});
