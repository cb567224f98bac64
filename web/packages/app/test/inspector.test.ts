import { beforeEach, describe, expect, it } from "vitest";
import {
  add_effect,
  add_text,
  effect_definition,
  find_clip,
  make_clip,
  update_effect,
  new_project,
  set_keyframe,
  wheel_from_pick,
  type Asset,
  type CurvePoint,
  type Project,
} from "@fennlow/engine";
import { closeProject, openProject, undo, useEditor } from "../src/editor/store";
import { finishLive, showLive } from "../src/editor/inspector/state";
import {
  addCurvePoint,
  clampToDisc,
  isIdentityCurve,
  keyframeAt,
  localTime,
  moveCurvePoint,
  neighbourKeyframe,
  nudgePoint,
  paramText,
  pointFromWheel,
  propChange,
  readOpenSections,
  readPresets,
  removeCurvePoint,
  reorderTarget,
  sectionOpen,
  sectionsFor,
  shownValue,
  signedPercent,
  volumeText,
  wheelFromPoint,
  withoutPreset,
  withPreset,
  presetSettings,
} from "../src/editor/inspector/values";
import { num_param } from "@fennlow/engine";
import { useToasts } from "../src/kit/toast";

const asset = (id: string, kind: Asset["kind"], hasAudio: boolean): Asset => ({
  id,
  kind,
  name: id,
  path: `/m/${id}`,
  hash: "h" + id,
  size: 1,
  duration: 10,
  hasAudio,
});

/** A project with two main clips, a song, a colour, a title, a picture and a detached-sound clip. */
function fixture(): Project {
  const p = new_project({ name: "Inspect", fps: { num: 25, den: 1 } });
  p.assets = [asset("vid", "video", true), asset("song", "audio", true), asset("pic", "image", false)];
  const [main, audio] = p.tracks;
  main.clips = [
    make_clip({ id: "first", start: 0, duration: 4, assetId: "vid" }),
    make_clip({ id: "second", start: 4, duration: 4, assetId: "vid" }),
    make_clip({ id: "silent", start: 8, duration: 2, assetId: "vid", audioDetached: true }),
  ];
  audio.clips = [make_clip({ id: "song", start: 0, duration: 6, assetId: "song" })];
  p.tracks.push({
    id: "over",
    kind: "video",
    name: "Over",
    main: false,
    muted: false,
    locked: false,
    hidden: false,
    gainDb: 0,
    clips: [
      make_clip({ id: "plain", start: 0, duration: 2, colour: "#FF0000" }),
      make_clip({
        id: "title",
        start: 2,
        duration: 2,
        text: {
          text: "Hi",
          style: {
            font: "system-ui",
            weight: 400,
            italic: false,
            size: 96,
            colour: "#FFFFFF",
            align: "centre",
            lineHeight: 1.15,
            letterSpacing: 0,
          },
          animIn: "none",
          animOut: "none",
          animInDuration: 0,
          animOutDuration: 0,
        },
      }),
      make_clip({ id: "photo", start: 4, duration: 2, assetId: "pic" }),
    ],
  });
  return p;
}

const at = (p: Project, id: string) => find_clip(p, id)!;

describe("inspector sections", () => {
  const p = fixture();
  it.each([
    ["first", ["transform", "crop", "effects", "colour", "audio", "speed"]],
    ["second", ["transform", "crop", "effects", "colour", "audio", "speed", "transition"]],
    ["silent", ["transform", "crop", "effects", "colour", "speed", "transition"]],
    ["song", ["audio", "speed"]],
    ["plain", ["transform", "effects", "colour"]],
    ["title", ["text", "transform", "effects"]],
    ["photo", ["transform", "crop", "effects", "colour", "speed"]],
  ])("shows %s the sections %j", (id, sections) => {
    const { track, clip } = at(p, id);
    expect(sectionsFor(p, track, clip)).toEqual(sections);
  });

  it("opens every section but Crop until told otherwise, and forgets damaged storage", () => {
    expect(sectionOpen({}, "transform")).toBe(true);
    expect(sectionOpen({}, "crop")).toBe(false);
    expect(sectionOpen({ crop: true, transform: false }, "crop")).toBe(true);
    expect(sectionOpen({ crop: true, transform: false }, "transform")).toBe(false);
    expect(readOpenSections('{"crop":true,"text":"yes","audio":false}')).toEqual({ crop: true, audio: false });
    for (const bad of [null, "", "{", "[true]", "7", "null"]) expect(readOpenSections(bad)).toEqual({});
  });
});

describe("values as the controls show them", () => {
  it.each([
    [0, "Off"],
    [0.0001, "Off"],
    [1, "0.0 dB"],
    [2, "6.0 dB"],
    [0.5, "-6.0 dB"],
    [4, "12.0 dB"],
  ])("volume %d reads %s", (v, text) => expect(volumeText(v)).toBe(text));

  it("signs percentages and places units", () => {
    expect([signedPercent(0.25), signedPercent(-0.5), signedPercent(0)]).toEqual(["+25%", "-50%", "0%"]);
    expect(paramText(num_param("a", "A", 0, 0, 100, { unit: "%" }), 42)).toBe("42%");
    expect(paramText(num_param("a", "A", 0, -180, 180, { unit: "deg" }), 12.5)).toBe("13°");
    expect(paramText(num_param("a", "A", 0, 0, 2, { unit: "s", step: 0.1 }), 1.25)).toBe("1.3 s");
    expect(paramText(num_param("a", "A", 0, 0, 1), 0.333)).toBe("0.33");
    expect(paramText(num_param("a", "A", 0, 20, 20000, { unit: "Hz", step: 10 }), 440)).toBe("440 Hz");
  });
});

describe("keyframes at the playhead", () => {
  const rate = { num: 25, den: 1 };
  const frame = 1 / 25;

  it("snaps the playhead to frames within the clip", () => {
    const clip = make_clip({ start: 2, duration: 4 });
    expect(localTime(clip, 3.013, rate)).toBeCloseTo(1.0, 9);
    expect(localTime(clip, 1, rate)).toBe(0);
    expect(localTime(clip, 9, rate)).toBe(4);
  });

  it("sets the plain value without keyframes and a keyframe at the playhead with them", () => {
    const p = fixture();
    const plain = propChange("first", "opacity", false, 1, 0.4);
    const changed = plain.change(p);
    expect(at(changed, "first").clip.transform.opacity).toBe(0.4);
    expect(at(changed, "first").clip.keyframes).toEqual({});
    expect(plain.key).toBe("prop:opacity");

    const keyed = set_keyframe(set_keyframe(p, "first", "opacity", 0, 1), "first", "opacity", 2, 0);
    const step = propChange("first", "opacity", true, 1, 0.25);
    const next = step.change(keyed);
    const clip = at(next, "first").clip;
    expect(clip.transform.opacity).toBe(1);
    expect(clip.keyframes.opacity.map((k) => [k.t, k.v])).toEqual([
      [0, 1],
      [1, 0.25],
      [2, 0],
    ]);
    expect(step.key).toBe("kf:first:opacity");
    expect(shownValue(clip, "opacity", 1)).toBeCloseTo(0.25, 9);
    // Moving the same keyframe again replaces it rather than adding one.
    expect(at(step.change(next), "first").clip.keyframes.opacity).toHaveLength(3);
  });

  it("finds a keyframe within half a frame and the neighbours beyond it", () => {
    const lane = [0, 1, 2].map((t) => ({ t, v: t, ease: "linear" as const }));
    expect(keyframeAt(lane, 1 + frame * 0.4, frame)).toBe(true);
    expect(keyframeAt(lane, 1 + frame * 0.6, frame)).toBe(false);
    expect(neighbourKeyframe(lane, 1 + frame * 0.4, frame, -1)).toBe(0);
    expect(neighbourKeyframe(lane, 1 + frame * 0.4, frame, 1)).toBe(2);
    expect(neighbourKeyframe(lane, 1.5, frame, -1)).toBe(1);
    expect(neighbourKeyframe(lane, 2, frame, 1)).toBeNull();
    expect(neighbourKeyframe(lane, 0, frame, -1)).toBeNull();
  });
});

describe("colour wheels", () => {
  it("stores the centre as no colour with the brightness kept", () => {
    expect(wheelFromPoint({ x: 0, y: 0, luma: 0.3 })).toEqual({ r: 0, g: 0, b: 0, y: 0.3 });
    expect(wheelFromPoint({ x: 0.0000004, y: 0, luma: -1 })).toEqual({ r: 0, g: 0, b: 0, y: -1 });
  });

  it.each([
    [0.5, 0],
    [0, 0.7],
    [-0.3, -0.4],
    [0.6, -0.6],
  ])("reads back the point (%d, %d) it stored", (x, y) => {
    const w = wheelFromPoint({ x, y, luma: 0.1 });
    expect(w).toEqual(wheel_from_pick((Math.atan2(y, x) * 180) / Math.PI, Math.min(1, Math.hypot(x, y)), 0.1));
    expect(pointFromWheel(w)).toEqual({ x, y, luma: 0.1 });
  });

  it("keeps dragged points on the disc and arrow moves within -1..1", () => {
    expect(clampToDisc(3, 4)).toEqual({ x: 0.6, y: 0.8 });
    expect(clampToDisc(0.12345, -0.5)).toEqual({ x: 0.123, y: -0.5 });
    expect(nudgePoint({ x: 0, y: 0 }, "ArrowRight", false)).toEqual({ x: 0.02, y: 0 });
    expect(nudgePoint({ x: 0, y: 0.95 }, "ArrowUp", true)).toEqual({ x: 0, y: 1 });
    expect(nudgePoint({ x: 0, y: 0 }, "ArrowDown", true)).toEqual({ x: 0, y: -0.1 });
    expect(nudgePoint({ x: 0, y: 0 }, "Enter", false)).toBeNull();
  });
});

describe("curves", () => {
  const identity: CurvePoint[] = [
    [0, 0],
    [1, 1],
  ];

  it("keeps the end points on the edges and never removes them", () => {
    expect(moveCurvePoint(identity, 0, 0.4, 0.2)).toEqual([
      [0, 0.2],
      [1, 1],
    ]);
    expect(moveCurvePoint(identity, 1, 0.3, 1.4)).toEqual([
      [0, 0],
      [1, 1],
    ]);
    expect(removeCurvePoint(identity, 0)).toEqual(identity);
    expect(removeCurvePoint(identity, 1)).toEqual(identity);
  });

  it("adds a point in order, keeps it between its neighbours and removes it again", () => {
    const added = addCurvePoint(identity, 0.5, 0.7);
    expect(added).toEqual({
      points: [
        [0, 0],
        [0.5, 0.7],
        [1, 1],
      ],
      index: 1,
    });
    const moved = moveCurvePoint(added.points, 1, 1.2, -1);
    expect(moved[1]).toEqual([0.99, 0]);
    expect(removeCurvePoint(moved, 1)).toEqual(identity);
    expect(isIdentityCurve(identity)).toBe(true);
    expect(
      isIdentityCurve([
        [0, 0.0000001],
        [1, 1],
      ]),
    ).toBe(true);
    expect(isIdentityCurve(added.points)).toBe(false);
    expect(
      isIdentityCurve([
        [0, 0.1],
        [1, 1],
      ]),
    ).toBe(false);
  });
});

describe("reordering effects", () => {
  // Three rows of 30 pixels, 4 apart: middles at 15, 49 and 83.
  it.each([
    [0, 0, 0],
    [0, 20, 0],
    [0, 40, 1],
    [0, 80, 2],
    [2, -40, 1],
    [2, -70, 0],
    [1, 0, 1],
  ])("row %d moved %d pixels lands at %d", (from, dy, to) => {
    expect(reorderTarget([30, 30, 30], from, dy)).toBe(to);
  });
});

describe("effect presets", () => {
  it("replaces a name that exists in another case and keeps the list sorted", () => {
    let list = withPreset([], "Warm", { amount: 1 });
    list = withPreset(list, "  bright ", { amount: 2 });
    list = withPreset(list, "warm", { amount: 3 });
    expect(list).toEqual([
      { name: "bright", params: { amount: 2 } },
      { name: "warm", params: { amount: 3 } },
    ]);
    expect(withPreset(list, "x".repeat(80), {})[2].name).toHaveLength(60);
    expect(withPreset(list, "   ", {})).toEqual(list);
    expect(withoutPreset(list, "WARM")).toEqual([{ name: "bright", params: { amount: 2 } }]);
  });

  it("applies of a stored preset only what the effect's controls take", () => {
    // Saved by another version: a setting glow no longer has, and one of another type.
    const stored = { intensity: 9, threshold: "high", spread: 3 };
    const specs = effect_definition("glow")!.params;
    expect(presetSettings(specs, stored)).toEqual({ intensity: 9 });
    const p = add_effect(add_text(new_project({ name: "P" }), { at: 0, id: "t" }), "t", "glow", { id: "fx" });
    expect(() => update_effect(p, "t", "fx", { params: stored })).toThrow();
    const applied = update_effect(p, "t", "fx", { params: presetSettings(specs, stored) });
    expect(find_clip(applied, "t")!.clip.effects![0].params).toEqual({ threshold: 0.6, intensity: 2, radius: 20 });
  });

  it("reads back what it stored and drops what does not fit", () => {
    const stored = JSON.stringify({
      blur: [
        { name: "Soft", params: { radius: 4, on: true, tint: "#FFAA00", junk: { a: 1 } } },
        { name: "", params: {} },
        { name: "No params" },
      ],
      "bad kind!": [{ name: "x", params: {} }],
      glow: "not a list",
    });
    expect(readPresets(stored)).toEqual({ blur: [{ name: "Soft", params: { radius: 4, on: true, tint: "#FFAA00" } }] });
    for (const bad of [null, "", "[]", "{", "3"]) expect(readPresets(bad)).toEqual({});
  });
});

describe("live drags", () => {
  beforeEach(() => {
    closeProject();
    useToasts.setState({ list: [] });
  });

  const opacity = (p: Project | null) => (p ? at(p, "first").clip.transform.opacity : NaN);
  const set = (v: number) => propChange("first", "opacity", false, 0, v).change;

  it("shows each value at once and records one step on release", () => {
    openProject(fixture(), null);
    for (const v of [0.9, 0.6, 0.3]) {
      showLive(set(v));
      expect(opacity(useEditor.getState().project)).toBe(v);
      expect(useEditor.getState().canUndo).toBe(false);
    }
    finishLive("Opacity", "prop:opacity");
    const s = useEditor.getState();
    expect(opacity(s.project)).toBe(0.3);
    expect(opacity(s.history!.present)).toBe(0.3);
    expect(s.history!.steps).toHaveLength(2);
    expect(s.undoLabel).toBe("Opacity");
    undo();
    expect(opacity(useEditor.getState().project)).toBe(1);
  });

  it("records nothing when the drag ends where it began", () => {
    openProject(fixture(), null);
    showLive(set(0.5));
    showLive(set(1));
    finishLive("Opacity", "prop:opacity");
    expect(useEditor.getState().canUndo).toBe(false);
    expect(useEditor.getState().project).toBe(useEditor.getState().history!.present);
  });

  it("puts the present back and says why when the engine refuses the value", () => {
    openProject(fixture(), null);
    const before = useEditor.getState().project;
    showLive(set(0.5));
    // A volume beyond 4 is refused by the engine.
    showLive(propChange("first", "volume", false, 0, 9).change);
    finishLive("Volume", "prop:volume");
    expect(useEditor.getState().canUndo).toBe(false);
    expect(useEditor.getState().project).toBe(before);
    expect(useToasts.getState().list.at(-1)).toMatchObject({ text: "Volume goes from 0 to 4.", tone: "error" });
  });
});
