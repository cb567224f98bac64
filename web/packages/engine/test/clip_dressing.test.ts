import { describe, expect, it } from "vitest";
import {
  EditError,
  type Project,
  add_effect,
  add_sound_effect,
  clip_sound_steps,
  default_grade,
  move_effect,
  move_sound_effect,
  remove_effect,
  remove_sound_effect,
  set_grade,
  set_transition,
  update_effect,
  update_sound_effect,
} from "../src/index";
import { asset, clip, colour, gap, invariant_faults, media, project, title } from "./fixtures/timeline";

/** Main: a 3 s video, a 1 s video, a gap and a 2 s video; a title above; a song below. */
function sample(options: { locked?: boolean } = {}): Project {
  return project({
    assets: [
      asset("v", "video", 20),
      asset("mute", "video", 20, { hasAudio: false }),
      asset("song", "audio", 60, { loudness: -20 }),
      asset("pic", "image", 0),
    ],
    tracks: [
      { name: "Titles", kind: "text", clips: [title("t", 0, 2)] },
      {
        name: "Main",
        main: true,
        locked: options.locked,
        clips: [media("a", 0, 3, "v"), media("b", 3, 1, "v"), gap("g", 4, 1), media("c", 5, 2, "mute"), media("d", 7, 1 / 30, "v")],
      },
      { name: "Audio 1", kind: "audio", clips: [media("s", 0, 10, "song")] },
    ],
  });
}

function refusal(f: () => unknown): string {
  try {
    f();
  } catch (e) {
    expect(e).toBeInstanceOf(EditError);
    return (e as Error).message;
  }
  throw new Error("no refusal");
}

describe("set_transition", () => {
  it("keeps a transition within half of the shorter clip", () => {
    const p = set_transition(sample(), "b", { kind: "cross-dissolve", duration: 2 });
    expect(clip(p, "b").transitionIn).toEqual({ kind: "cross-dissolve", duration: 0.5 });
    expect(invariant_faults(p)).toEqual([]);
  });

  it("stores a copy of the transition with its parameters", () => {
    const given = { kind: "gl-bounce", duration: 0.3, params: { bounces: 5 } };
    const p = set_transition(sample(), "b", given);
    expect(clip(p, "b").transitionIn).toEqual(given);
    expect(clip(p, "b").transitionIn).not.toBe(given);
  });

  it("removes a transition, and taking none from the first clip changes nothing", () => {
    const p = set_transition(sample(), "b", { kind: "wipe-left", duration: 0.2 });
    expect(clip(set_transition(p, "b", undefined), "b").transitionIn).toBeUndefined();
    const s = sample();
    expect(set_transition(s, "a", null)).toBe(s);
  });

  it.each<[string, string, unknown, string]>([
    ["a clip off the main track", "t", { kind: "cross-dissolve", duration: 1 }, "Transitions go between clips on the main track."],
    ["the first clip", "a", { kind: "cross-dissolve", duration: 1 }, "A transition needs a clip on each side."],
    ["a clip after a gap", "c", { kind: "cross-dissolve", duration: 1 }, "A transition needs a clip on each side."],
    ["a gap", "g", { kind: "cross-dissolve", duration: 1 }, "A transition needs a clip on each side."],
    ["no length", "b", { kind: "cross-dissolve", duration: 0 }, "A transition needs some length."],
    ["less than half a frame", "b", { kind: "cross-dissolve", duration: 0.01 }, "A transition needs some length."],
    ["an unknown kind", "b", { kind: "spin-x", duration: 1 }, "That transition is not in this version of Fennlow."],
    ["a clip one frame long", "d", { kind: "cross-dissolve", duration: 1 }, "These clips are too short for a transition."],
    ["a missing clip", "zz", { kind: "cross-dissolve", duration: 1 }, "That clip is not on the timeline any more."],
    ["a length that is not a number", "b", { kind: "cross-dissolve", duration: "1" }, "That value is not a number."],
  ])("refuses %s", (_name, id, transition, message) => {
    const p = sample();
    const before = JSON.stringify(p);
    expect(refusal(() => set_transition(p, id, transition as never))).toBe(message);
    expect(JSON.stringify(p)).toBe(before);
  });

  it("refuses a locked main track", () => {
    expect(refusal(() => set_transition(sample({ locked: true }), "b", { kind: "cross-dissolve", duration: 1 }))).toBe("Main is locked.");
    expect(refusal(() => set_transition(sample({ locked: true }), "b"))).toBe("Main is locked.");
  });
});

describe("picture effects", () => {
  it("adds effects at the end or at an index, with fx ids and limited parameters", () => {
    let p = add_effect(sample(), "a", "gaussian-blur", { params: { radius: 500 } });
    p = add_effect(p, "a", "sepia", { index: 0, id: "fx_000000000001" });
    const effects = clip(p, "a").effects!;
    expect(effects.map((e) => e.kind)).toEqual(["sepia", "gaussian-blur"]);
    expect(effects[0].id).toBe("fx_000000000001");
    expect(effects[1].id).toMatch(/^fx_[0-9a-f]{12}$/);
    expect(effects[1].params).toEqual({ radius: 100 });
  });

  it("updates parameters merged and limited, and switches an effect off", () => {
    let p = add_effect(sample(), "t", "glow", { id: "fx_1" });
    p = update_effect(p, "t", "fx_1", { params: { intensity: 9 } });
    expect(clip(p, "t").effects![0].params).toEqual({ threshold: 0.6, intensity: 2, radius: 20 });
    p = update_effect(p, "t", "fx_1", { enabled: false });
    expect(clip(p, "t").effects![0]).toMatchObject({ enabled: false, params: { intensity: 2 } });
  });

  it("moves effects within the list's limits", () => {
    let p = sample();
    for (const id of ["fx_1", "fx_2", "fx_3"]) p = add_effect(p, "a", "vignette", { id });
    p = move_effect(p, "a", "fx_1", 99);
    expect(clip(p, "a").effects!.map((e) => e.id)).toEqual(["fx_2", "fx_3", "fx_1"]);
    p = move_effect(p, "a", "fx_1", -5);
    expect(clip(p, "a").effects!.map((e) => e.id)).toEqual(["fx_1", "fx_2", "fx_3"]);
  });

  it("removes the list with its last effect, and an id that is gone changes nothing", () => {
    const one = add_effect(sample(), "a", "vignette", { id: "fx_1" });
    expect(remove_effect(one, "a", "nope")).toBe(one);
    const none = remove_effect(one, "a", "fx_1");
    expect(clip(none, "a")).not.toHaveProperty("effects");
  });

  it.each<[string, () => unknown, string]>([
    ["an unknown kind", () => add_effect(sample(), "a", "nope"), "That effect is not in this version of Fennlow."],
    ["a speed ramp", () => add_effect(sample(), "a", "speed-ramp"), "Speed ramp changes the clip itself. Use it from the clip menu."],
    ["a clip without a picture", () => add_effect(sample(), "s", "sepia"), "Effects go on clips you can see."],
    ["a gap", () => add_effect(sample(), "g", "sepia"), "Effects go on clips you can see."],
    ["a locked track", () => add_effect(sample({ locked: true }), "a", "sepia"), "Main is locked."],
    ["an index that is not a number", () => add_effect(sample(), "a", "sepia", { index: Number.NaN }), "That value is not a number."],
    [
      "updating an effect that is gone",
      () => update_effect(sample(), "a", "fx_9", { enabled: false }),
      "That effect is not on this clip any more.",
    ],
    ["moving an effect that is gone", () => move_effect(sample(), "a", "fx_9", 0), "That effect is not on this clip any more."],
    ["a missing clip", () => add_effect(sample(), "zz", "sepia"), "That clip is not on the timeline any more."],
    [
      "a setting the effect does not have",
      () => add_effect(sample(), "t", "glow", { params: { extra: 1 } }),
      'That effect has no setting called "extra".',
    ],
    [
      "a setting of another type",
      () => update_effect(add_effect(sample(), "t", "glow", { id: "fx_1" }), "t", "fx_1", { params: { intensity: "strong" as never } }),
      'The setting "intensity" must be a number.',
    ],
  ])("refuses %s", (_name, f, message) => {
    expect(refusal(f)).toBe(message);
  });
});

describe("sound effects", () => {
  it("adds, updates, moves and removes sound effects on clips with sound", () => {
    let p = add_sound_effect(sample(), "s", "gain", { params: { db: 99 }, id: "afx_1" });
    p = add_sound_effect(p, "s", "mono", { id: "afx_2" });
    expect(clip(p, "s").audioEffects!.map((e) => [e.id, e.params])).toEqual([
      ["afx_1", { db: 30 }],
      ["afx_2", {}],
    ]);
    p = update_sound_effect(p, "s", "afx_1", { params: { db: -3 } });
    p = move_sound_effect(p, "s", "afx_1", 1);
    expect(clip(p, "s").audioEffects!.map((e) => e.id)).toEqual(["afx_2", "afx_1"]);
    p = remove_sound_effect(remove_sound_effect(p, "s", "afx_1"), "s", "afx_2");
    expect(clip(p, "s")).not.toHaveProperty("audioEffects");
    expect(add_sound_effect(sample(), "a", "reverb").tracks[1].clips[0].audioEffects![0].id).toMatch(/^afx_[0-9a-f]{12}$/);
  });

  it.each<[string, () => unknown, string]>([
    ["an unknown kind", () => add_sound_effect(sample(), "s", "nope"), "That sound effect is not in this version of Fennlow."],
    ["a title", () => add_sound_effect(sample(), "t", "gain"), "This clip has no sound."],
    ["a video without sound", () => add_sound_effect(sample(), "c", "gain"), "This clip has no sound."],
    ["an effect that is gone", () => update_sound_effect(sample(), "s", "afx_9", {}), "That sound effect is not on this clip any more."],
    [
      "moving an effect that is gone",
      () => move_sound_effect(sample(), "s", "afx_9", 0),
      "That sound effect is not on this clip any more.",
    ],
  ])("refuses %s", (_name, f, message) => {
    expect(refusal(f)).toBe(message);
  });

  it("gives the preview the steps of a clip's sound effects", () => {
    let p = add_sound_effect(sample(), "s", "normalise", { params: { target: -14 } });
    p = add_sound_effect(p, "s", "fade", { params: { fadeIn: 20, fadeOut: 20 } });
    expect(clip_sound_steps(p, clip(p, "s"))).toEqual([
      { op: "normalise", target: -14, gainDb: 6 },
      { op: "fade", fadeIn: 10, fadeOut: 0, curve: "qsin" },
    ]);
  });
});

describe("set_grade", () => {
  it("completes a grade with the defaults and removes it", () => {
    const lift = { r: 0.1, g: 0, b: 0, y: 0 };
    const p = set_grade(sample(), "a", { lift });
    expect(clip(p, "a").grade).toEqual({ ...default_grade(), lift });
    expect(clip(set_grade(p, "a", null), "a")).not.toHaveProperty("grade");
    expect(refusal(() => set_grade(sample({ locked: true }), "a", {}))).toBe("Main is locked.");
  });

  it("grades any clip, a colour card too", () => {
    const p = project({ main: [colour("k", 0, 2)] });
    expect(clip(set_grade(p, "k", {}), "k").grade).toEqual(default_grade());
  });
});
