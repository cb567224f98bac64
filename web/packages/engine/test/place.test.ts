import { describe, expect, it } from "vitest";
import {
  EditError,
  add_adjustment,
  add_assets,
  add_colour,
  add_shape,
  add_sticker,
  add_text,
  append_clip,
  connect_clip,
  insert_clip,
  overwrite_clip,
  update_asset,
  type Project,
} from "../src/index";
import { asset, clip, colour, invariant_faults, layout, media, project } from "./fixtures/timeline";

const ids = (xs: string[]) => xs.map((s) => s.replace(/^clip_[0-9a-f]{12}/, "new"));

function library(fps = { num: 30, den: 1 }): Project {
  return project({
    fps,
    assets: [
      asset("v10", "video", 10.02),
      asset("v1001", "video", 10.01),
      asset("short", "video", 0.03),
      asset("mute", "video", 8, { hasAudio: false }),
      asset("song", "audio", 30),
      asset("pic", "image", 0),
      asset("loudpic", "image", 0, { hasAudio: true }),
    ],
  });
}

describe("add_assets", () => {
  it("adds copies of new assets only, told apart by id and by a non-empty hash", () => {
    const p = project({ assets: [asset("a", "video", 1, { hash: "h1" })] });
    const given = [
      asset("b", "video", 1, { hash: "h1" }),
      asset("c", "video", 1, { hash: "h2" }),
      asset("d", "video", 1, { hash: "h2" }),
      asset("e", "video", 1),
      asset("f", "video", 1),
      asset("a", "video", 1, { hash: "h3" }),
    ];
    const r = add_assets(p, given);
    expect(r.assets.map((a) => a.id)).toEqual(["a", "c", "e", "f"]);
    expect(r.assets[1]).not.toBe(given[1]);
    expect(r.tracks).toBe(p.tracks);
  });

  it("answers the given project when nothing is new", () => {
    const p = project({ assets: [asset("a", "video", 1, { hash: "h1" })] });
    expect(add_assets(p, [asset("z", "video", 1, { hash: "h1" })])).toBe(p);
  });
});

describe("update_asset", () => {
  const p = project({ assets: [asset("a", "audio", 10)] });

  it("sets and removes keys, keeps beats sorted and downbeats on beats", () => {
    const r = update_asset(p, "a", {
      codec: "aac",
      note: undefined,
      beats: { bpm: 120, beats: [1, 0.5, 0], downbeats: [1, 0.25, 0], confidence: 0.9 },
    });
    expect(r.assets[0].codec).toBe("aac");
    expect(r.assets[0].beats).toEqual({ bpm: 120, beats: [0, 0.5, 1], downbeats: [0, 1], confidence: 0.9 });
    const cleared = update_asset(r, "a", { codec: undefined, name: "Song" });
    expect("codec" in cleared.assets[0]).toBe(false);
    expect(cleared.assets[0].name).toBe("Song");
  });

  it.each([
    ["an unknown asset", "zz", { name: "x" }, "That media is not in the project."],
    ["a blank name", "a", { name: "  " }, "Media needs a name."],
    ["a loudness that is not finite", "a", { loudness: Number.NaN }, "That loudness is not a number."],
    ["beats without tempo", "a", { beats: { bpm: 0, beats: [1], downbeats: [], confidence: 1 } }, "Those beats are not usable."],
    ["a negative beat", "a", { beats: { bpm: 90, beats: [-1], downbeats: [], confidence: 1 } }, "Those beats are not usable."],
  ])("refuses %s", (_, id, patch, message) => {
    expect(() => update_asset(p, id, patch as never)).toThrow(new EditError(message));
  });
});

describe("clips from assets", () => {
  it.each([
    ["10.02 s at 30/1", "v10", { num: 30, den: 1 }, 10, 10],
    ["10.01 s at 30/1", "v1001", { num: 30, den: 1 }, 10, 10],
  ])("appends a video of %s with a whole-frame length inside the media", (_, id, fps, duration, out) => {
    const r = append_clip(library(fps), id);
    const c = r.tracks[0].clips[0];
    expect([c.duration, c.out, c.in, c.name]).toEqual([duration, out, 0, `${id}.file`]);
  });

  it("refuses media shorter than a frame", () => {
    expect(() => append_clip(library({ num: 25, den: 1 }), "short")).toThrow("This media has no length. Try adding it again.");
  });

  it.each([
    [{ still: 0 }, 5],
    [{ still: 2.01 }, 2],
    [{}, 5],
  ])("appends a picture with %o lasting %d s", (options, duration) => {
    const c = append_clip(library(), "pic", options).tracks[0].clips[0];
    expect([c.duration, c.in, c.out]).toEqual([duration, 0, duration]);
  });

  it.each([[{ in: -1 }], [{ out: 11 }], [{ in: 5, out: 5.01 }], [{ in: Number.NaN }]])("refuses the range %o", (range) => {
    expect(() => append_clip(library(), "v10", range)).toThrow("Pick a range inside the media.");
  });

  it("appends at the end of the main track, and refuses sound", () => {
    const r = append_clip(append_clip(library(), "mute", { id: "a" }), "v10", { id: "b", in: 2, out: 4 });
    expect(layout(r).Main).toEqual(["a@0+8", "b@8+2"]);
    expect([clip(r, "b").in, clip(r, "b").out]).toEqual([2, 4]);
    expect(() => append_clip(library(), "song")).toThrow("Sound goes on an audio track.");
  });

  it("inserts into the main track, cutting the clip under the time", () => {
    const p = { ...library(), tracks: project({ main: [media("a", 0, 5, "mute")] }).tracks };
    const r = insert_clip(p, { assetId: "v10", at: 2.5, in: 0, out: 1, id: "n" });
    expect(ids(layout(r).Main)).toEqual(["a@0+2.5", "n@2.5+1", "new@3.5+2.5"]);
  });

  it("inserts past the end of the main track after a gap", () => {
    const p = { ...library(), tracks: project({ main: [media("a", 0, 5, "mute")] }).tracks };
    const r = insert_clip(p, { assetId: "v10", at: 20, out: 1, id: "n" });
    expect(ids(layout(r).Main)).toEqual(["a@0+5", "new@5+15", "n@20+1"]);
    expect(r.tracks[0].clips[1].name).toBe("Gap");
  });

  it("writes over the main track without changing its length", () => {
    const p = { ...library(), tracks: project({ main: [media("a", 0, 5, "mute")] }).tracks };
    const r = overwrite_clip(p, { assetId: "v10", at: 1, in: 0, out: 2, trackId: "Main", id: "n" });
    expect(ids(layout(r).Main)).toEqual(["a@0+1", "n@1+2", "new@3+2"]);
  });

  it("writes over an audio track, cutting away what lies in the range", () => {
    const p = { ...library(), tracks: project({ audio: [media("s", 0, 4, "song"), media("t", 4, 4, "song")] }).tracks };
    const r = insert_clip(p, { assetId: "song", at: 2, in: 0, out: 4, trackId: "Audio 1", id: "n" });
    expect(ids(layout(r)["Audio 1"])).toEqual(["s@0+2", "n@2+4", "new@6+2"]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it.each([
    ["a sound on the main track", { assetId: "song", at: 0 }, "That clip cannot go on Main."],
    ["a video on an audio track", { assetId: "v10", at: 0, trackId: "Audio 1" }, "That clip cannot go on Audio 1."],
    ["an unknown asset", { assetId: "zz", at: 0 }, "That media is not in the project."],
    ["an unknown track", { assetId: "v10", at: 0, trackId: "zz" }, "That track is not there any more."],
  ])("insert_clip refuses %s", (_, options, message) => {
    expect(() => insert_clip(library(), options)).toThrow(new EditError(message));
  });

  it("connects a sound on a new track when Audio 1 is taken over the range", () => {
    const p = { ...library(), tracks: project({ audio: [media("s", 0, 10, "song")] }).tracks };
    const r = connect_clip(p, { assetId: "song", at: 2, out: 3, id: "n" });
    expect(r.tracks.map((t) => t.name)).toEqual(["Main", "Audio 2", "Audio 1"]);
    expect(ids(layout(r)[r.tracks[1].id])).toEqual(["n@2+3"]);
  });

  it.each([
    ["a sound as video", { assetId: "song", at: 0, kind: "video" as const }, "Sound goes on an audio track."],
    ["a silent video as audio", { assetId: "mute", at: 0, kind: "audio" as const }, "This clip has no sound."],
    ["a picture marked as sounding, as audio", { assetId: "loudpic", at: 0, kind: "audio" as const }, "A picture has no sound."],
  ])("connect_clip refuses %s", (_, options, message) => {
    expect(() => connect_clip(library(), options)).toThrow(new EditError(message));
  });

  it("connects a video above the main track by default", () => {
    const r = connect_clip(library(), { assetId: "v10", at: 1.01, id: "n" });
    expect(r.tracks[0].name).toBe("Video 1");
    expect(layout(r)[r.tracks[0].id]).toEqual(["n@1+10"]);
  });
});

describe("clips with their own content", () => {
  const base = () =>
    project({
      tracks: [
        { kind: "text", name: "Text 1" },
        { name: "Video 1" },
        { name: "Main", main: true, clips: [colour("a", 0, 4)] },
        { kind: "audio", name: "Audio 1" },
        { kind: "text", name: "Locked", locked: true },
      ],
    });

  it("adds a title with the default style overlaid by the given one", () => {
    const r = add_text(base(), { at: 1.01, text: "Hi", style: { size: 40 }, id: "t" });
    const t = clip(r, "t");
    expect([t.name, t.start, t.duration]).toEqual(["Text", 1, 3]);
    expect(t.text?.text).toBe("Hi");
    expect(t.text?.style.size).toBe(40);
    expect(t.text?.style.font).toBe("Inter");
    expect([t.text?.animIn, t.text?.animOut, t.text?.animInDuration, t.text?.animOutDuration]).toEqual(["fade", "fade", 0.3, 0.3]);
    expect(layout(r)["Text 1"]).toEqual(["t@1+3"]);
    expect(clip(add_text(base(), { at: 0, id: "u" }), "u").text?.text).toBe("Your text");
  });

  it.each([
    ["add_text on the main track", () => add_text(base(), { at: 0, trackId: "Main" }), "That clip cannot go on Main."],
    ["add_text on a locked track", () => add_text(base(), { at: 0, trackId: "Locked" }), "Locked is locked."],
    ["add_colour with a short colour", () => add_colour(base(), { at: 0, duration: 1, colour: "#fff" }), "Colours look like #38BDF8."],
    [
      "add_colour on a text track",
      () => add_colour(base(), { at: 0, duration: 1, colour: "#38BDF8", trackId: "Text 1" }),
      "That clip cannot go on Text 1.",
    ],
    ["add_shape without a size", () => add_shape(base(), { at: 0, shape: { width: -1 } }), "A shape needs a size."],
    [
      "add_shape of an unknown kind",
      () => add_shape(base(), { at: 0, kind: "cloud" as never }),
      "That shape is not in this version of Fennlow.",
    ],
    ["add_sticker with an odd id", () => add_sticker(base(), { at: 0, set: "twemoji", stickerId: "1f6/00" }), "That sticker is not there."],
    ["a graphic on the main track", () => add_shape(base(), { at: 0, trackId: "Main" }), "Graphics go on a track above the main track."],
    ["a graphic on an audio track", () => add_adjustment(base(), { at: 0, trackId: "Audio 1" }), "Graphics go on a video track."],
    [
      "a time that is not a number",
      () => add_adjustment(base(), { at: Number.NaN }),
      "The time must be a number of seconds from 0 to 1,000,000.",
    ],
  ])("refuses %s", (_, run, message) => {
    expect(run).toThrow(new EditError(message));
  });

  it("adds a colour into the main track at the time", () => {
    const r = add_colour(base(), { at: 2, duration: 1, colour: "#38BDF8", trackId: "Main", id: "c" });
    expect(ids(layout(r).Main)).toEqual(["a@0+2", "c@2+1", "new@3+2"]);
  });

  it("adds a colour on the first free video track otherwise", () => {
    const r = add_colour(base(), { at: 0, duration: 0.001, colour: "#38BDF8", id: "c" });
    expect(layout(r)["Video 1"]).toEqual(["c@0+0.033"]);
  });

  it("adds a shape from the kind's defaults", () => {
    const r = add_shape(base(), { at: 0, shape: { kind: "star", width: 100 }, id: "s" });
    const s = clip(r, "s");
    expect(s.shape).toMatchObject({ kind: "star", width: 100, height: 480, points: 5 });
    expect([s.name, s.duration]).toEqual(["Shape", 3]);
    expect(layout(r)["Video 1"]).toEqual(["s@0+3"]);
  });

  it("puts a graphic on a given text track as text", () => {
    const r = add_sticker(base(), { at: 0, set: "twemoji", stickerId: "1f600", trackId: "Text 1", id: "s" });
    expect(layout(r)["Text 1"]).toEqual(["s@0+3"]);
  });

  it.each([
    ["none", undefined, undefined],
    ["bounce", true, "bounce"],
  ])("a sticker with the animation %s", (animation, animated, stored) => {
    const r = add_sticker(base(), { at: 0, set: "fluent", stickerId: "1f600", animation: animation as never, size: 2, id: "s" });
    const s = clip(r, "s");
    expect(s.sticker).toEqual({ set: "fluent", id: "1f600", size: 8, ...(animated ? { animated, animation: stored } : {}) });
    expect(s.name).toBe("Sticker");
  });

  it("adds an adjustment clip of 5 s", () => {
    const r = add_adjustment(base(), { at: 1, id: "j" });
    expect([clip(r, "j").adjustment, clip(r, "j").duration, clip(r, "j").name]).toEqual([true, 5, "Adjustment"]);
  });
});
