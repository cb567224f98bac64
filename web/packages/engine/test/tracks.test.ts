import { describe, expect, it } from "vitest";
import {
  EditError,
  add_marker,
  add_track,
  cut_to_beat,
  is_audible,
  new_project,
  pan_gains,
  remove_marker,
  remove_track,
  set_track_props,
  snap_points,
  snap_time,
  timeline_beats,
  update_marker,
  type Project,
} from "../src/index";
import { asset, clip, colour, invariant_faults, layout, media, project, title } from "./fixtures/timeline";

describe("tracks", () => {
  it("adds video and audio tracks by the naming and placing rules", () => {
    const p = new_project({ name: "T" });
    const one = add_track(p, "video");
    const two = add_track(one, "video", { above: false });
    const three = add_track(two, "audio");
    expect(three.tracks.map((t) => t.name)).toEqual(["Video 1", "Video 2", "Main", "Audio 2", "Audio 1"]);
    expect(three.tracks[2]).toBe(p.tracks[0]);
  });

  it("refuses a kind of track that does not exist", () => {
    expect(() => add_track(new_project({ name: "T" }), "subtitle" as never)).toThrow(new EditError("A track is video, audio or text."));
  });

  it("removes a track with its clips; links to them are dropped", () => {
    const p = project({
      assets: [asset("v", "video", 10)],
      tracks: [
        { name: "Video 1", clips: [media("x", 0, 2, "v")] },
        { name: "Main", main: true },
        { kind: "audio", name: "Audio 1", clips: [media("s", 0, 2, "v", { linkedTo: "x" })] },
      ],
    });
    const r = remove_track(p, "Video 1");
    expect(r.tracks.map((t) => t.id)).toEqual(["Main", "Audio 1"]);
    expect(clip(r, "s").linkedTo).toBeUndefined();
  });

  it.each([
    ["the main track", "Main", "The main track cannot be removed."],
    ["a locked track", "Locked", "Locked is locked."],
    ["a missing track", "zz", "That track is not there any more."],
  ])("refuses to remove %s", (_, id, message) => {
    const p = project({
      tracks: [
        { name: "Main", main: true },
        { name: "Locked", locked: true },
      ],
    });
    expect(() => remove_track(p, id)).toThrow(new EditError(message));
  });

  it("sets track settings, also on a locked track, storing pan 0 and solo false as absent", () => {
    const p = project({
      tracks: [
        { name: "Main", main: true },
        { kind: "audio", name: "A", locked: true },
      ],
    });
    const r = set_track_props(p, "A", { locked: false, gainDb: -6, pan: 0.5, solo: true, name: "Voice" });
    expect(r.tracks[1]).toMatchObject({ locked: false, gainDb: -6, pan: 0.5, solo: true, name: "Voice" });
    expect(r.tracks[0]).toBe(p.tracks[0]);
    const back = set_track_props(r, "A", { pan: 0, solo: false });
    expect("pan" in back.tracks[1] || "solo" in back.tracks[1]).toBe(false);
    expect(set_track_props(p, "A", { locked: true })).toBe(p);
  });

  it.each([
    [{ gainDb: 30 }, "Gain goes from -60 to 24 dB."],
    [{ gainDb: Number.NaN }, "Gain goes from -60 to 24 dB."],
    [{ pan: -2 }, "Pan goes from left (-1) to right (1)."],
  ])("refuses the settings %o", (patch, message) => {
    expect(() => set_track_props(project(), "Main", patch)).toThrow(new EditError(message));
  });
});

describe("markers", () => {
  it("adds markers on the frame grid, at least at 0, in time order, stable for equal times", () => {
    let p = add_marker(project(), 5, "b");
    p = add_marker(p, -2, "a");
    p = add_marker(p, 5.01, "c");
    expect(p.markers.map((m) => [m.t, m.name, m.colour])).toEqual([
      [0, "a", "ember"],
      [5, "b", "ember"],
      [5, "c", "ember"],
    ]);
  });

  it("updates and removes markers", () => {
    const p = add_marker(add_marker(project(), 1, "a"), 2, "b");
    const [a, b] = p.markers;
    const r = update_marker(p, a.id, { t: 3.001, colour: "gold", todo: true, note: "x" });
    expect(r.markers.map((m) => m.id)).toEqual([b.id, a.id]);
    expect(r.markers[1]).toMatchObject({ t: 3, colour: "gold", todo: true, note: "x" });
    const cleared = update_marker(r, a.id, { todo: false, note: "" });
    expect("todo" in cleared.markers[1] || "note" in cleared.markers[1]).toBe(false);
    expect(remove_marker(p, a.id).markers.map((m) => m.id)).toEqual([b.id]);
    expect(() => remove_marker(p, "zz")).toThrow(new EditError("That marker is not there any more."));
    expect(() => update_marker(p, "zz", { name: "q" })).toThrow(new EditError("That marker is not there any more."));
  });
});

function music(): Project {
  const beats = Array.from({ length: 40 }, (_, i) => i * 0.5);
  return project({
    assets: [
      asset("song", "audio", 20, { beats: { bpm: 120, beats, downbeats: beats.filter((_, i) => i % 4 === 0), confidence: 1 } }),
      asset("v", "video", 30),
      asset("short", "video", 0.6),
      asset("pic", "image", 0),
    ],
    main: [media("a", 0, 10, "v"), media("b", 10, 10, "v"), media("c", 20, 10, "v")],
    audio: [media("m", 0, 20, "song")],
  });
}

describe("snapping and beats", () => {
  it("snap_time picks the nearest point within the tolerance, the earlier one on a tie", () => {
    expect(snap_time(5, [4.5, 5.5], 0.5)).toEqual({ t: 4.5, snapped: true });
    expect(snap_time(5, [4.5, 5.5], 0.25)).toEqual({ t: 5, snapped: false });
    expect(snap_time(5, [4.9, 5.05], 0.5)).toEqual({ t: 5.05, snapped: true });
  });

  it("snap_points lists 0, clip edges, markers, beats and the playhead once each", () => {
    const p = add_marker(
      project({
        assets: [asset("s", "audio", 2, { beats: { bpm: 60, beats: [0.5, 1.5], downbeats: [], confidence: 1 } })],
        main: [colour("a", 0, 2)],
        audio: [media("m", 1, 1, "s")],
      }),
      0.8,
    );
    expect(snap_points(p, { playhead: 1 / 3 })).toEqual([0, 0.333333, 0.8, 1, 1.5, 2]);
    expect(snap_points(p, { exclude: ["a", "m"] })).toEqual([0, 0.8, 1.5]);
  });

  it("places beats through each clip's range, speed and direction", () => {
    const p = project({
      assets: [asset("s", "audio", 10, { beats: { bpm: 60, beats: [0, 1, 2, 3, 4], downbeats: [2], confidence: 1 } })],
      audio: [media("m", 10, 2, "s", { in: 1, out: 3 }), media("r", 20, 1, "s", { in: 1, out: 3, speed: 2, reverse: true })],
    });
    expect(timeline_beats(p).map((b) => [b.t, b.downbeat, b.clipId])).toEqual([
      [10, false, "m"],
      [11, true, "m"],
      [12, false, "m"],
      [20, false, "r"],
      [20.5, true, "r"],
      [21, false, "r"],
    ]);
  });

  it.each([
    [1, ["a@0+0.5", "b@0.5+0.5", "c@1+0.5"]],
    [2, ["a@0+1", "b@1+1", "c@2+1"]],
  ])("cut_to_beat on every %d beat cuts the main track's videos", (every, expected) => {
    const r = cut_to_beat(music(), { musicClipId: "m", every });
    expect(layout(r).Main).toEqual(expected);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("cut_to_beat on downbeats only", () => {
    expect(layout(cut_to_beat(music(), { musicClipId: "m", onlyDownbeats: true })).Main).toEqual(["a@0+2", "b@2+2", "c@4+2"]);
  });

  it("a picture is cut like a video and keeps its range at its length", () => {
    const p = music();
    p.tracks[0].clips = [media("i", 0, 5, "pic"), media("a", 5, 10, "v")];
    const r = cut_to_beat(p, { musicClipId: "m" });
    expect(layout(r).Main).toEqual(["i@0+0.5", "a@0.5+0.5"]);
    expect([clip(r, "i").in, clip(r, "i").out]).toEqual([0, 0.5]);
  });

  it.each([
    ["stops at an earlier beat it can fill", [0, 0.2, 1, 2, 3, 4], ["s@0+0.2", "a@0.2+0.8"]],
    ["else lasts as long as its source", [0, 1, 2, 3], ["s@0+0.6", "a@0.6+1.4"]],
  ])("a clip whose source is shorter than its beat %s", (_, beats, expected) => {
    const p = music();
    p.assets[0].beats = { bpm: 100, beats, downbeats: [], confidence: 1 };
    p.tracks[0].clips = [media("s", 0, 0.6, "short"), media("a", 0.6, 10, "v")];
    const r = cut_to_beat(p, { musicClipId: "m" });
    expect(layout(r).Main).toEqual(expected);
    expect(clip(r, "s").out).toBeCloseTo(Number(expected[0].split("+")[1]), 9);
  });

  it("cuts only the named clips, put at the head of the main track", () => {
    const p = music();
    p.tracks.unshift({ ...p.tracks[0], id: "Text 1", name: "Text 1", kind: "text", main: false, clips: [title("t", 0, 3)] });
    const r = cut_to_beat(p, { musicClipId: "m", clipIds: ["c", "t", "m"] });
    expect(layout(r).Main).toEqual(["c@0+0.5", "t@0.5+0.5", "a@1+10", "b@11+10"]);
    expect(layout(r)["Text 1"]).toEqual([]);
  });

  it.each([
    [
      "music without beats",
      (p: Project) => ((p.assets[0].beats!.beats = [1]), cut_to_beat(p, { musicClipId: "m" })),
      "Find the beats in this music first.",
    ],
    [
      "a clip you cannot see",
      (p: Project) => cut_to_beat(p, { musicClipId: "m", clipIds: ["m2"] }),
      "Only clips you can see can be cut to the beat.",
    ],
    [
      "music playing no beat after 0",
      (p: Project) => ((p.tracks[1].clips[0] = media("m", 0, 0.2, "song")), cut_to_beat(p, { musicClipId: "m" })),
      "There are no beats where the music plays.",
    ],
  ])("refuses %s", (_, run, message) => {
    const p = music();
    p.tracks[1].clips.push(media("m2", 30, 1, "song"));
    expect(() => run(p)).toThrow(new EditError(message));
  });
});

describe("mixing rules", () => {
  it("is_audible: muted tracks are silent; with any solo, only solo tracks are heard", () => {
    const p = project();
    expect(is_audible(p, p.tracks[1])).toBe(true);
    expect(is_audible(p, { ...p.tracks[1], muted: true })).toBe(false);
    const solo = { ...p, tracks: [p.tracks[0], { ...p.tracks[1], solo: true as const }] };
    expect(is_audible(solo, solo.tracks[0])).toBe(false);
    expect(is_audible(solo, solo.tracks[1])).toBe(true);
  });

  it.each([
    [0, 0, 1, 1],
    [-1, 0, 1, 0],
    [0.5, 0, 0.5, 1],
    [0.5, -0.5, 0.5, 0.5],
  ])("pan_gains(%d, %d) gives %d left and %d right", (p, q, left, right) => {
    expect(pan_gains(p, q)).toEqual({ left, right });
  });
});
