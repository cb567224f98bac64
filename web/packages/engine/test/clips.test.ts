import { describe, expect, it } from "vitest";
import {
  EditError,
  check_clip_patch,
  close_gaps,
  delete_clips,
  detach_audio,
  duplicate_clips,
  move_clips,
  set_reverse,
  set_speed,
  update_clip,
  type Project,
} from "../src/index";
import { asset, clip, colour, gap, invariant_faults, layout, media, project, title } from "./fixtures/timeline";

const ids = (xs: string[]) => xs.map((s) => s.replace(/^clip_[0-9a-f]{12}/, "new"));

/** Main track a (0–2), b (2–6), c (6–8); titles over a and c; a detached sound of b. */
function story(): Project {
  return project({
    assets: [asset("v", "video", 20), asset("song", "audio", 60)],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("ta", 0.5, 1), title("tc", 6.5, 1)] },
      { name: "Video 1", clips: [colour("o1", 2, 2), colour("o2", 6, 1), colour("o3", 9, 1)] },
      { kind: "text", name: "Locked", locked: true, clips: [title("tl", 6.5, 1)] },
      { name: "Main", main: true, clips: [media("a", 0, 2, "v"), media("b", 2, 4, "v", { audioDetached: true }), media("c", 6, 2, "v")] },
      { kind: "audio", name: "Audio 1", clips: [media("s", 2, 4, "v", { linkedTo: "b" })] },
    ],
  });
}

describe("move_clips", () => {
  it.each([
    [3, ["a@0+2", "b@2+4", "c@6+2"]],
    [3.5, ["b@0+4", "a@4+2", "c@6+2"]],
  ])("moves a main-track clip by %d s to where its middle lands", (delta, expected) => {
    const p = project({ assets: [asset("v", "video", 20)], main: [media("a", 0, 2, "v"), media("b", 2, 4, "v"), media("c", 6, 2, "v")] });
    expect(layout(move_clips(p, ["a"], { deltaTime: delta })).Main).toEqual(expected);
  });

  it("never moves clips before 0", () => {
    const r = move_clips(story(), ["o2", "o3"], { deltaTime: -10 });
    expect([clip(r, "o2").start, clip(r, "o3").start]).toEqual([0, 3]);
  });

  it("moves titles anchored to a main clip and its detached sound with it", () => {
    const r = move_clips(story(), ["c"], { deltaTime: -8 });
    expect(layout(r).Main).toEqual(["c@0+2", "a@2+2", "b@4+4"]);
    expect(layout(r)["Text 1"]).toEqual(["tc@0.5+1", "ta@2.5+1"]);
    expect(layout(r)["Audio 1"]).toEqual(["s@4+4"]);
    expect(layout(r).Locked).toEqual(["tl@6.5+1"]);
  });

  it("moves a clip named with its detached sound once", () => {
    const r = move_clips(story(), ["o1", "s"], { deltaTime: 1 });
    expect(layout(r)["Audio 1"]).toEqual(["s@3+4"]);
    const both = move_clips(story(), ["b", "s"], { deltaTime: 5 });
    expect(layout(both).Main).toEqual(["a@0+2", "c@2+2", "b@4+4"]);
    expect(layout(both)["Audio 1"]).toEqual(["s@4+4"]);
  });

  // The story with unlinked music on a track of its own and no locked track (all of it selectable).
  const scored = () => {
    const p = story();
    p.tracks = p.tracks.filter((t) => !t.locked);
    p.tracks.push({ ...p.tracks[p.tracks.length - 1], id: "Music", name: "Music", clips: [media("m", 0, 8, "song")] });
    return p;
  };
  const everything = (p: Project) => p.tracks.flatMap((t) => t.clips.map((c) => c.id));

  it.each([
    ["every clip, dragged by an overlay", everything, 2.5],
    ["a main clip short of its neighbour's middle, with the music", () => ["a", "m"], 1],
  ])("moves nothing when the main-track part stays: %s", (_, named, delta) => {
    const p = scored();
    expect(move_clips(p, named(p), { deltaTime: delta })).toBe(p);
  });

  it("moves the rest with the main-track part when that part moves", () => {
    const r = move_clips(scored(), ["a", "m"], { deltaTime: 4.5 });
    expect(layout(r).Main).toEqual(["b@0+4", "a@4+2", "c@6+2"]);
    expect(layout(r).Music).toEqual(["m@4.5+8"]);
  });

  it("puts an overlay clip on another free track when the destination is taken", () => {
    const r = move_clips(story(), ["o1"], { deltaTime: 4 });
    expect(layout(r)["Video 1"]).toEqual(["o2@6+1", "o3@9+1"]);
    expect(r.tracks[0].name).toBe("Video 2");
    expect(layout(r)[r.tracks[0].id]).toEqual(["o1@6+2"]);
  });

  it("moves an overlay clip onto the main track", () => {
    const r = move_clips(story(), ["o2"], { deltaTime: -4.5, toTrackId: "Main" });
    expect(layout(r).Main).toEqual(["a@0+2", "o2@2+1", "b@3+4", "c@7+2"]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("drops the transition of a clip that leaves the main track", () => {
    const p = project({
      assets: [asset("v", "video", 20)],
      tracks: [
        { name: "Video 1" },
        {
          name: "Main",
          main: true,
          clips: [media("a", 0, 2, "v"), media("b", 2, 4, "v", { transitionIn: { kind: "fade", duration: 0.5 } })],
        },
      ],
    });
    const r = move_clips(p, ["b"], { deltaTime: 0, toTrackId: "Video 1" });
    expect(clip(r, "b").transitionIn).toBeUndefined();
    expect(invariant_faults(r)).toEqual([]);
  });

  it.each([
    ["a title onto an audio track", ["ta"], "Audio 1", "That clip cannot go on Audio 1."],
    ["a locked clip", ["tl"], undefined, "Locked is locked."],
    ["onto a locked track", ["o1"], "Locked", "Locked is locked."],
    ["a missing clip", ["zz"], undefined, "That clip is not on the timeline any more."],
  ])("refuses %s", (_, list, to, message) => {
    expect(() => move_clips(story(), list, { deltaTime: 1, toTrackId: to })).toThrow(new EditError(message));
  });
});

describe("delete_clips", () => {
  it("deletes a main-track clip with its titles and detached sound; the track closes up", () => {
    const r = delete_clips(story(), ["b"]);
    expect(layout(r).Main).toEqual(["a@0+2", "c@2+2"]);
    expect(layout(r)["Audio 1"]).toEqual([]);
    expect(layout(r)["Text 1"]).toEqual(["ta@0.5+1", "tc@2.5+1"]);
    expect(layout(r)["Video 1"]).toEqual(["o2@2+1", "o3@9+1"]);
    expect(layout(r).Locked).toEqual(["tl@6.5+1"]);
  });

  it("with ripple closes up the overlay track after each named clip", () => {
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("x", 2, 2), colour("y", 6, 1), colour("z", 9, 1)] },
        { name: "Main", main: true },
      ],
    });
    expect(layout(delete_clips(p, ["x", "y"], { ripple: true }))["Video 1"]).toEqual(["z@6+1"]);
    expect(layout(delete_clips(p, ["x", "y"]))["Video 1"]).toEqual(["z@9+1"]);
  });
});

describe("duplicate_clips", () => {
  it("puts the copy of a main-track clip right after it, with copies of its title and sound", () => {
    const r = duplicate_clips(story(), ["c"]);
    expect(ids(layout(r).Main)).toEqual(["a@0+2", "b@2+4", "c@6+2", "new@8+2"]);
    expect(ids(layout(r)["Text 1"])).toEqual(["ta@0.5+1", "tc@6.5+1", "new@8.5+1"]);
    const r2 = duplicate_clips(story(), ["b"]);
    const copy = r2.tracks.find((t) => t.id === "Main")!.clips[2];
    expect(ids(layout(r2).Main)).toEqual(["a@0+2", "b@2+4", "new@6+4", "c@10+2"]);
    const sounds = r2.tracks.find((t) => t.id === "Audio 1")!.clips;
    expect(ids(layout(r2)["Audio 1"])).toEqual(["s@2+4", "new@6+4"]);
    // The overlay anchored to b is copied too; o2 still sat at 6 s when the copy was placed.
    expect(layout(r2)["Video 1"]).toEqual(["o1@2+2", "o3@9+1", "o2@10+1"]);
    expect(ids(layout(r2)[r2.tracks[0].id])).toEqual(["new@6+2"]);
    expect(sounds[1].linkedTo).toBe(copy.id);
    expect(invariant_faults(r2)).toEqual([]);
  });

  it("puts copies of overlay clips later by their span, on the same track when free", () => {
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("x", 2, 2), colour("y", 5, 1)] },
        { name: "Main", main: true },
      ],
    });
    expect(ids(layout(duplicate_clips(p, ["x", "y"]))["Video 1"])).toEqual(["x@2+2", "y@5+1", "new@6+2", "new@9+1"]);
  });
});

describe("close_gaps", () => {
  it("removes gaps from the main track and lays other tracks end to end", () => {
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("x", 2, 2), colour("y", 6, 1)] },
        { name: "Main", main: true, clips: [colour("a", 0, 1), gap("g", 1, 3), colour("b", 4, 1)] },
      ],
    });
    expect(layout(close_gaps(p, "Main")).Main).toEqual(["a@0+1", "b@1+1"]);
    expect(layout(close_gaps(p, "Video 1"))["Video 1"]).toEqual(["x@2+2", "y@4+1"]);
  });
});

describe("update_clip", () => {
  const p = project({
    assets: [asset("v", "video", 20)],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("t", 0, 3), title("u", 5, 1)] },
      {
        name: "Main",
        main: true,
        clips: [
          media("a", 0, 4, "v", {
            in: 2,
            out: 6,
            keyframes: {
              x: [
                { t: 0, v: 0, ease: "linear" },
                { t: 4, v: 1, ease: "linear" },
              ],
            },
          }),
          colour("k", 4, 3),
          media("b", 7, 2, "v"),
        ],
      },
    ],
  });

  // a lasts 4 s with x going 0 → 1 over it; a patch that shortens it cuts the keys it no longer
  // covers (keeping the value at its new end) as it cuts its fades; one that lengthens it keeps them.
  it.each([
    [
      { out: 4, fadeOut: 3 },
      2,
      2,
      [
        [0, 0],
        [2, 0.5],
      ],
    ],
    [
      { in: 3, fadeOut: 3 },
      3,
      3,
      [
        [0, 0],
        [3, 0.75],
      ],
    ],
    [
      { duration: 3, fadeOut: 3 },
      3,
      3,
      [
        [0, 0],
        [3, 0.75],
      ],
    ],
    [
      { duration: 1.5, fadeOut: 3 },
      1.5,
      1.5,
      [
        [0, 0],
        [1.5, 0.375],
      ],
    ],
    [
      { duration: 6, fadeOut: 3 },
      6,
      3,
      [
        [0, 0],
        [4, 1],
      ],
    ],
  ])("keeps the keys within the clip after %j", (patch, duration, fadeOut, keys) => {
    const r = update_clip(p, "a", patch);
    const a = clip(r, "a");
    expect([a.duration, a.fadeOut]).toEqual([duration, fadeOut]);
    expect(a.keyframes.x.map((k) => [k.t, k.v])).toEqual(keys);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("keeps the keys within a still clip given a shorter length", () => {
    const opacity = [
      { t: 0, v: 1, ease: "linear" as const },
      { t: 3, v: 0, ease: "linear" as const },
    ];
    const k = clip(update_clip(update_clip(p, "k", { keyframes: { opacity } }), "k", { duration: 1.5 }), "k");
    expect(k.keyframes.opacity.map((x) => [x.t, x.v])).toEqual([
      [0, 1],
      [1.5, 0.5],
    ]);
  });

  it("refits the length to a new speed and scales keyframe times", () => {
    const a = clip(update_clip(p, "a", { speed: 2 }), "a");
    expect([a.duration, a.in, a.out]).toEqual([2, 2, 6]);
    expect(a.keyframes.x.map((k) => k.t)).toEqual([0, 2]);
  });

  it("refits to a new source range and sets a new length inside the media", () => {
    expect(clip(update_clip(p, "a", { in: 1, out: 3 }), "a").duration).toBe(2);
    const b = clip(update_clip(p, "a", { duration: 10 }), "a");
    expect([b.duration, b.out]).toEqual([10, 12]);
  });

  it("grows a colour clip of the main track and moves the later clips", () => {
    expect(layout(update_clip(p, "k", { duration: 10 })).Main).toEqual(["a@0+4", "k@4+10", "b@14+2"]);
  });

  it("keeps a still clip at least one frame long", () => {
    expect(layout(update_clip(p, "k", { duration: 0.001 })).Main).toEqual(["a@0+4", "k@4+0.033", "b@4.033+2"]);
  });

  it("moves the clip when the patch gives a start", () => {
    expect(layout(update_clip(p, "u", { start: 8, name: "moved" }))["Text 1"]).toEqual(["t@0+3", "u@8+1"]);
  });

  it("sets nested values whole and removes optional keys given as undefined", () => {
    const r = update_clip(p, "t", { label: "x", transform: { ...p.tracks[0].clips[0].transform, x: 5 } });
    expect(clip(r, "t").transform.x).toBe(5);
    expect(clip(update_clip(r, "t", { label: undefined, name: undefined }), "t")).toMatchObject({ name: "t" });
    expect("label" in clip(update_clip(r, "t", { label: undefined }), "t")).toBe(false);
  });

  it("answers the given project when the patch changes nothing", () => {
    expect(update_clip(p, "a", { volume: 1, transform: { ...p.tracks[1].clips[0].transform } })).toBe(p);
  });

  it.each([
    ["a speed that is not a number", "a", { speed: Number.NaN }, "That value is not a number."],
    ["a start given as undefined", "a", { start: undefined }, "That value is not a number."],
    ["a speed of 20", "a", { speed: 20 }, "Speed goes from 0.1x to 16x."],
    ["a volume of 5", "a", { volume: 5 }, "Volume goes from 0 to 4."],
    ["a pan of 2", "a", { pan: 2 }, "Pan goes from left (-1) to right (1)."],
    ["a negative fade", "a", { fadeOut: -1 }, "A fade cannot be negative."],
    ["a length of 0", "a", { duration: 0 }, "A clip needs some length."],
    ["a negative in", "a", { in: -1 }, "A clip cannot start before its media does."],
    ["a new id", "a", { id: "x" }, "A clip keeps its id."],
    ["a new asset", "a", { assetId: "w" }, "Use replace media to change what a clip plays."],
    ["in after out", "a", { in: 5, out: 3 }, "That is outside the media."],
    ["out past the media", "a", { out: 21 }, "That is outside the media."],
    ["a title grown into the next one", "t", { duration: 10 }, "There is not enough room. Move or trim the next clip first."],
    ["a missing clip", "zz", { volume: 1 }, "That clip is not on the timeline any more."],
  ])("refuses %s", (_, id, patch, message) => {
    expect(() => update_clip(p, id, patch as never)).toThrow(new EditError(message));
  });

  it("check_clip_patch accepts a sound patch", () => {
    expect(() => check_clip_patch({ speed: 0.1, volume: 4, pan: -1, fadeIn: 0, duration: 1, in: 0 })).not.toThrow();
  });
});

describe("set_speed and set_reverse", () => {
  const p = project({
    assets: [asset("v", "video", 20), asset("pic", "image", 0)],
    main: [media("a", 0, 4, "v"), media("i", 4, 3, "pic")],
  });

  it("changes a video's speed and pitch setting", () => {
    const a = clip(set_speed(p, "a", 2, { keepPitch: false }), "a");
    expect([a.speed, a.duration, a.keepPitch]).toEqual([2, 2, false]);
  });

  it("refuses a speed of 20 before looking for the clip, and a picture", () => {
    expect(() => set_speed(p, "zz", 20)).toThrow(new EditError("Speed goes from 0.1x to 16x."));
    expect(() => set_speed(p, "i", 2)).toThrow(new EditError("Speed only applies to video and audio clips."));
  });

  it("reverses a clip", () => {
    expect(clip(set_reverse(p, "a", true), "a").reverse).toBe(true);
  });
});

describe("detach_audio", () => {
  it("puts the clip's sound on a free audio track with its timing, range and volume lane", () => {
    const p = project({
      assets: [asset("v", "video", 20), asset("mute", "video", 20, { hasAudio: false }), asset("pic", "image", 0)],
      main: [
        media("a", 0, 4, "v", {
          name: "Beach",
          in: 1,
          out: 5,
          volume: 0.5,
          keyframes: { volume: [{ t: 0, v: 1, ease: "linear" }], x: [{ t: 0, v: 3, ease: "linear" }] },
        }),
        media("m", 4, 2, "mute"),
        media("i", 6, 2, "pic"),
      ],
    });
    const r = detach_audio(p, "a");
    const [sound] = r.tracks[1].clips;
    expect(r.tracks[1].name).toBe("Audio 1");
    expect([sound.name, sound.start, sound.duration, sound.in, sound.out, sound.volume, sound.linkedTo]).toEqual([
      "Beach sound",
      0,
      4,
      1,
      5,
      0.5,
      "a",
    ]);
    expect(Object.keys(sound.keyframes)).toEqual(["volume"]);
    expect(Object.keys(clip(r, "a").keyframes)).toEqual(["x"]);
    expect(clip(r, "a").audioDetached).toBe(true);
    expect(() => detach_audio(r, "a")).toThrow(new EditError("The sound is already detached."));
    expect(() => detach_audio(p, "m")).toThrow(new EditError("This clip has no sound."));
    expect(() => detach_audio(p, "i")).toThrow(new EditError("Only a video clip has sound to detach."));
  });

  it("refuses the sound of a video that already sits on an audio track, and changes nothing", () => {
    const p = detach_audio(story(), "a");
    const sound = p.tracks.find((t) => t.kind === "audio")!.clips.find((c) => c.linkedTo === "a")!;
    for (const id of [sound.id, "s"]) {
      const before = JSON.stringify(p);
      expect(() => detach_audio(p, id)).toThrow(new EditError("Only a video clip has sound to detach."));
      expect(JSON.stringify(p)).toBe(before);
    }
  });

  // A document holding a sound linked to a detached sound (as an older version could make): the
  // second sound's track comes first in the list, so its entry is met before the first sound's.
  it.each([
    ["moved", (p: Project) => move_clips(p, ["b"], { deltaTime: 4 }), 4],
    ["after a deleted clip", (p: Project) => delete_clips(p, ["a"]), 0],
  ])("keeps a chain of linked sounds in time with the video %s", (_, edit, at) => {
    const p = story();
    p.tracks.splice(4, 0, { ...p.tracks[4], id: "Audio 2", name: "Audio 2", clips: [media("s2", 2, 4, "v", { linkedTo: "s" })] });
    const r = edit(p);
    expect(clip(r, "b").start).toBe(at);
    expect([clip(r, "s").start, clip(r, "s2").start]).toEqual([at, at]);
  });
});
