import { beforeEach, describe, expect, it } from "vitest";
import { new_project, set_track_props, type Project } from "@fennlow/engine";
import { EditGesture } from "../src/editor/mixer/gesture";
import { applyEdit, applyHeldEdit, closeProject, openProject, undo, useEditor } from "../src/editor/store";

let now = 0;
const gain = () => useEditor.getState().project!.tracks[1].gainDb;
const setGain = (db: number) => (p: Project) => set_track_props(p, p.tracks[1].id, { gainDb: db });
const steps = () => useEditor.getState().history!.index;

beforeEach(() => {
  closeProject();
  openProject(new_project({ name: "Mix" }), null);
  now = 1_000;
  useEditor.getState().history!.now = () => now;
});

describe("held edits", () => {
  it("keep one gesture one undo step however slowly it moves, and start a new one per key", () => {
    applyHeldEdit(setGain(-3), "Track volume", "gain#1");
    now += 5_000;
    applyHeldEdit(setGain(-6), "Track volume", "gain#1");
    now += 5_000;
    applyHeldEdit(setGain(4), "Track volume", "gain#1");
    expect([steps(), gain()]).toEqual([1, 4]);
    expect(useEditor.getState().undoLabel).toBe("Track volume");
    applyHeldEdit(setGain(6), "Track volume", "gain#2");
    expect(steps()).toBe(2);
    undo();
    expect(gain()).toBe(4);
    undo();
    expect([steps(), gain()]).toEqual([0, 0]);
  });

  it("leave ordinary coalescing alone: the same key after 600 ms is a new step", () => {
    applyEdit(setGain(-3), "Track volume", "gain");
    now += 700;
    applyEdit(setGain(-6), "Track volume", "gain");
    expect(steps()).toBe(2);
    // A held edit under a key that is not the present step's makes a new step too.
    applyHeldEdit(setGain(-9), "Track volume", "gain#9");
    expect(steps()).toBe(3);
  });

  it("refuse a bad value with nothing changed", () => {
    applyHeldEdit(setGain(99), "Track volume", "gain#1");
    expect([steps(), gain()]).toEqual([0, 0]);
  });
});

describe("a control's gesture", () => {
  it("makes each press one step, and quick key presses one step under the control's key", () => {
    const g = new EditGesture("gain:t", "Track volume");
    g.begin(0);
    g.change(setGain(-1));
    now += 2_000;
    g.change(setGain(-2));
    // Held: shown at once, recorded on release.
    expect([steps(), gain()]).toEqual([0, -2]);
    g.end();
    expect([steps(), gain()]).toEqual([1, -2]);
    // The second press of a double click, and the double click itself, belong to the same step.
    g.begin(300);
    g.end();
    now += 2_000;
    g.change(setGain(0));
    expect([steps(), gain()]).toEqual([1, 0]);
    g.begin(3_000);
    g.change(setGain(3));
    g.end();
    expect(steps()).toBe(2);
    now += 2_000;
    g.single(setGain(3.5));
    now += 100;
    g.single(setGain(4));
    expect([steps(), gain()]).toEqual([3, 4]);
  });

  it("records its change onto the project as it is at release: an undo pressed mid-drag stays undone", () => {
    applyEdit(setGain(-6), "Track volume", "other");
    applyEdit((p) => set_track_props(p, p.tracks[1].id, { muted: true }), "Mute track");
    const g = new EditGesture("pan:t", "Track pan");
    g.begin(10_000);
    g.change((p) => set_track_props(p, p.tracks[1].id, { pan: 0.5 }));
    undo();
    // The drag still shows over the undone project.
    expect(useEditor.getState().project!.tracks[1]).toMatchObject({ muted: false, pan: 0.5 });
    g.change((p) => set_track_props(p, p.tracks[1].id, { pan: 0.25 }));
    g.end();
    const track = useEditor.getState().history!.present.tracks[1];
    expect([track.muted, track.pan, track.gainDb]).toEqual([false, 0.25, -6]);
    expect(useEditor.getState().undoLabel).toBe("Track pan");
  });
});
