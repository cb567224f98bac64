import { describe, expect, it } from "vitest";
import {
  EditError,
  asset_or_throw,
  check_unlocked,
  clear_range,
  clip_or_throw,
  delete_clips,
  edit_document,
  edit_timeline,
  extract_range,
  insert_new_track,
  main_index_at,
  main_track_or_throw,
  move_clips,
  pick_free_track,
  split_at,
  split_clips,
  track_or_throw,
  trim_end,
  update_clip,
  type Project,
} from "../src/index";
import { FIXED_TIME, asset, clip, colour, gap, invariant_faults, layout, media, project, title } from "./fixtures/timeline";

const F = 1 / 30;

function story(): Project {
  return project({
    assets: [asset("v", "video", 100)],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("t1", 2, 1), title("t2", 6, 1)] },
      { kind: "text", name: "Text 2", locked: true, clips: [title("t3", 6, 1)] },
      { name: "Main", main: true, clips: [media("a", 0, 5, "v"), media("b", 5, 5, "v"), media("c", 10, 5, "v")] },
      { kind: "audio", name: "Audio 1", clips: [media("s", 0, 5, "v", { linkedTo: "a" })] },
    ],
  });
}

describe("finishing a timeline edit", () => {
  it("lays the main track out from 0 without holes and drops a gap at its end", () => {
    const p = project({
      assets: [asset("v", "video", 100)],
      main: [media("a", 3, 2, "v"), gap("g1", 9, 1), media("b", 20, 2, "v"), gap("g2", 30, 4)],
    });
    const r = edit_timeline(p, () => {});
    expect(layout(r).Main).toEqual(["a@0+2", "g1@2+1", "b@3+2"]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("moves titles anchored to later main clips, but not those on locked tracks", () => {
    const r = delete_clips(story(), ["a"]);
    expect(layout(r)["Text 1"]).toEqual(["t2@1+1"]);
    expect(layout(r)["Text 2"]).toEqual(["t3@6+1"]);
    expect(layout(r).Main).toEqual(["b@0+5", "c@5+5"]);
  });

  it("answers the given project when nothing changed", () => {
    const p = story();
    expect(edit_timeline(p, () => {})).toBe(p);
    expect(edit_timeline(p, (e) => void (clip(e.p, "b").volume = 1))).toBe(p);
  });

  it("keeps every unchanged track and clip as the old object", () => {
    const p = story();
    const r = update_clip(p, "b", { volume: 2 });
    expect(r).not.toBe(p);
    expect(r.modified).not.toBe(FIXED_TIME);
    expect(r.tracks.map((t, i) => t === p.tracks[i])).toEqual([true, true, false, true]);
    const main = r.tracks[2];
    expect(main.clips[0]).toBe(p.tracks[2].clips[0]);
    expect(main.clips[1]).not.toBe(p.tracks[2].clips[1]);
    expect(main.clips[2]).toBe(p.tracks[2].clips[2]);
    expect(p.tracks[2].clips[1].volume).toBe(1);
    expect(r.assets).toBe(p.assets);
  });

  it.each([
    ["a split of one title", (p: Project) => split_clips(p, 4.5), ["t2"]],
    ["a move of an overlay clip", (p: Project) => move_clips(p, ["o2"], { deltaTime: 1 }), ["o2"]],
    ["a trim of a title", (p: Project) => trim_end(p, "t1", 1), ["t1"]],
  ])("after %s, leaves every other clip as the old object where its times are frames but for rounding", (_what, edit, changed) => {
    // 0.1 + 0.2 is frame 9 a hair late, as times summed on a timeline are.
    const off = 0.1 + 0.2;
    const p = project({
      assets: [asset("v", "video", 100)],
      tracks: [
        { kind: "text", name: "Text 1", clips: [title("t1", off, 1), title("t2", 4 + off, 1)] },
        { name: "Video 1", clips: [colour("o1", off, 1), colour("o2", 5 + off, 1)] },
        { name: "Main", main: true, clips: [media("a", 0, 2 + off, "v"), media("b", 2 + off, 1 + off, "v")] },
        { kind: "audio", name: "Audio 1", clips: [media("m", off, 1 + off, "v")] },
      ],
    });
    const r = edit(p);
    const old = new Map(p.tracks.flatMap((t) => t.clips.map((c) => [c.id, c])));
    const changes = r.tracks.flatMap((t) => t.clips.filter((c) => c !== old.get(c.id)).map((c) => (old.has(c.id) ? c.id : "new")));
    expect(changes).toEqual([...changed, ...(changed[0] === "t2" ? ["new"] : [])]);
  });

  it("removes an overlay clip that is shorter than a frame once snapped", () => {
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("x", 1, 0.01), colour("y", 2, 0.02)] },
        { name: "Main", main: true },
      ],
    });
    expect(layout(edit_timeline(p, () => {}))["Video 1"]).toEqual(["y@2+0.033"]);
  });

  it("keeps fades within the clip and drops links to clips that are gone", () => {
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("x", 0, 1, { fadeIn: 3, fadeOut: 3, linkedTo: "nobody" })] },
        { name: "Main", main: true },
      ],
    });
    const x = clip(
      edit_timeline(p, () => {}),
      "x",
    );
    expect([x.fadeIn, x.fadeOut, x.linkedTo]).toEqual([1, 0, undefined]);
  });

  it.each([
    ["two clips of 2 frames", 2, 2, F],
    ["a clip of 1 frame", 1, 10, undefined],
    ["clips of 3 s and 1 s", 90, 30, 0.5],
  ])("limits a transition between %s", (_, framesA, framesB, expected) => {
    const p = project({
      main: [colour("a", 0, framesA * F), colour("b", framesA * F, framesB * F, { transitionIn: { kind: "fade", duration: 2 } })],
    });
    const r = edit_timeline(p, () => {});
    const d = clip(r, "b").transitionIn?.duration;
    if (expected === undefined) expect(d).toBeUndefined();
    else expect(d).toBeCloseTo(expected, 9);
  });

  it("removes a transition next to a gap or off the main track", () => {
    const t = { kind: "fade", duration: 0.5 };
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("o", 0, 2, { transitionIn: t })] },
        {
          name: "Main",
          main: true,
          clips: [gap("g", 0, 2), colour("a", 2, 2, { transitionIn: t }), colour("b", 4, 2, { transitionIn: t })],
        },
      ],
    });
    const r = edit_timeline(p, () => {});
    expect([clip(r, "o"), clip(r, "a"), clip(r, "b")].map((c) => c.transitionIn?.duration)).toEqual([undefined, undefined, 0.5]);
  });

  it("lets a change replace a clip's nested values but not change them in place", () => {
    const p = story();
    const r = edit_timeline(p, (e) => {
      const a = clip(e.p, "a");
      a.transform = { ...a.transform, x: 10 };
    });
    expect(clip(r, "a").transform.x).toBe(10);
    expect(() => edit_timeline(p, (e) => void (clip(e.p, "b").transform.x = 10))).toThrow(TypeError);
    expect(clip(p, "a").transform.x).toBe(0);
    expect(clip(p, "b").transform.x).toBe(0);
  });

  it("passes a refusal of the change to the caller and leaves the project as it was", () => {
    const p = story();
    const before = JSON.stringify(p);
    expect(() =>
      edit_timeline(p, (e) => {
        clip(e.p, "a").duration = 1;
        throw new EditError("No.");
      }),
    ).toThrow("No.");
    expect(JSON.stringify(p)).toBe(before);
  });
});

describe("edit_document", () => {
  it("stamps modified and shares what did not change", () => {
    const p = story();
    const r = edit_document(p, (c) => {
      c.markers.push({ id: "m", t: 1, name: "", colour: "ember" });
    });
    expect(r.markers).toHaveLength(1);
    expect(r.modified).not.toBe(FIXED_TIME);
    expect(r.tracks).toBe(p.tracks);
    expect(r.assets).toBe(p.assets);
    expect(p.markers).toHaveLength(0);
  });

  it("answers the given project when nothing changed", () => {
    const p = story();
    expect(edit_document(p, () => {})).toBe(p);
  });
});

describe("lookups", () => {
  const p = story();
  it.each([
    ["clip_or_throw", () => clip_or_throw(p, "zz"), "That clip is not on the timeline any more."],
    ["track_or_throw", () => track_or_throw(p, "zz"), "That track is not there any more."],
    ["check_unlocked", () => check_unlocked({ ...p.tracks[3], name: "Audio 1", locked: true }), "Audio 1 is locked."],
    ["main_track_or_throw", () => main_track_or_throw({ ...p, tracks: [] }), "The project has no main track."],
    ["asset_or_throw", () => asset_or_throw(p, "zz"), "That media is not in the project."],
  ])("%s refuses with an EditError", (_, run, message) => {
    expect(run).toThrow(new EditError(message));
    try {
      run();
    } catch (e) {
      expect((e as Error).name).toBe("EditError");
    }
  });

  it("finds a clip with its track and index", () => {
    const found = clip_or_throw(p, "b");
    expect([found.track.id, found.index]).toEqual(["Main", 1]);
  });
});

describe("split_at", () => {
  it("splits a reversed clip: the left part plays the later source", () => {
    const p = project({ assets: [asset("v", "video", 20)], main: [media("a", 0, 10, "v", { reverse: true })] });
    const r = edit_timeline(p, (e) => {
      const { track, clip: c } = clip_or_throw(e.p, "a");
      split_at(e, track, c, 4);
    });
    const [left, right] = r.tracks[0].clips;
    expect([left.in, left.out, left.duration]).toEqual([6, 10, 4]);
    expect([right.in, right.out, right.duration]).toEqual([0, 6, 6]);
  });

  it("cuts the keyframes, fades and transition at the cut", () => {
    const p = project({
      assets: [asset("v", "video", 20)],
      main: [
        colour("z", 0, 2),
        media("a", 2, 10, "v", {
          fadeIn: 1,
          fadeOut: 1,
          transitionIn: { kind: "fade", duration: 0.5 },
          keyframes: {
            opacity: [
              { t: 0, v: 0, ease: "linear" },
              { t: 10, v: 1, ease: "linear" },
            ],
          },
        }),
      ],
    });
    const r = edit_timeline(p, (e) => {
      const { track, clip: c } = clip_or_throw(e.p, "a");
      split_at(e, track, c, 4);
    });
    const [, left, right] = r.tracks[0].clips;
    expect([left.fadeIn, left.fadeOut, right.fadeIn, right.fadeOut]).toEqual([1, 0, 0, 1]);
    expect(left.transitionIn).toBeDefined();
    expect(right.transitionIn).toBeUndefined();
    expect(left.keyframes.opacity.map((k) => [k.t, k.v])).toEqual([
      [0, 0],
      [4, 0.4],
    ]);
    expect(right.keyframes.opacity.map((k) => [k.t, k.v])).toEqual([
      [0, 0.4],
      [6, 1],
    ]);
  });

  it("splits a linked sound that spans the cut and links its right part to the clip's right part", () => {
    const r = edit_timeline(story(), (e) => {
      const { track, clip: c } = clip_or_throw(e.p, "a");
      split_at(e, track, c, 3);
    });
    const [left, right] = r.tracks[2].clips;
    const [s1, s2] = r.tracks[3].clips;
    expect(layout(r)["Audio 1"]).toEqual([`s@0+3`, `${s2.id}@3+2`]);
    expect(s1.linkedTo).toBe(left.id);
    expect(s2.linkedTo).toBe(right.id);
    expect([s2.in, s2.out]).toEqual([3, 5]);
  });
});

describe("placing blocks", () => {
  it("main_index_at cuts the clip under the time and fills with a gap past the end", () => {
    const p = project({ assets: [asset("v", "video", 100)], main: [media("a", 0, 5, "v")] });
    const r = edit_timeline(p, (e) => {
      expect(main_index_at(e, 2)).toBe(1);
      expect(main_index_at(e, 5)).toBe(2);
      expect(main_index_at(e, 8)).toBe(3);
      e.p.tracks[0].clips.push(colour("x", 0, 1));
    });
    expect(layout(r).Main.map((s) => s.replace(/^clip_\w+/, "R"))).toEqual(["a@0+2", "R@2+3", "R@5+3", "x@8+1"]);
    expect(r.tracks[0].clips[2].name).toBe("Gap");
  });

  it("clear_range cuts at both edges and removes what lies between", () => {
    const p = project({
      tracks: [
        { name: "Video 1", clips: [colour("x", 0, 4), colour("y", 4, 4)] },
        { name: "Main", main: true },
      ],
    });
    const r = edit_timeline(p, (e) => {
      const t = track_or_throw(e.p, "Video 1");
      expect(clear_range(e, t, 2, 6)).toBe(1);
    });
    expect(layout(r)["Video 1"].map((s) => s.replace(/^clip_\w+/, "R"))).toEqual(["x@0+2", "R@6+2"]);
  });

  it("pick_free_track prefers the given track, then the first free one, then a new one", () => {
    const p = project({
      tracks: [
        { name: "Video 2", clips: [colour("x", 0, 4)] },
        { name: "Video 1", clips: [] },
        { name: "Main", main: true },
        { kind: "audio", name: "Audio 1" },
      ],
    });
    edit_timeline(p, (e) => {
      expect(pick_free_track(e, "video", 0, 2, e.p.tracks[0]).id).toBe("Video 1");
      expect(pick_free_track(e, "video", 5, 6, e.p.tracks[0]).id).toBe("Video 2");
      const made = pick_free_track(e, "audio", 0, 1, undefined);
      expect(made.id).toBe("Audio 1");
      e.p.tracks[3].clips.push(colour("y", 0, 4));
      const fresh = pick_free_track(e, "audio", 0, 1);
      expect(fresh.name).toBe("Audio 2");
      expect(e.p.tracks.map((t) => t.name)).toEqual(["Video 2", "Video 1", "Main", "Audio 2", "Audio 1"]);
    });
  });

  it("insert_new_track names by kind and count and places by kind", () => {
    const p = project();
    const names = () => p.tracks.map((t) => t.name);
    insert_new_track(p, "video", true);
    insert_new_track(p, "video", false);
    insert_new_track(p, "audio", true);
    insert_new_track(p, "audio", false);
    insert_new_track(p, "text", true);
    expect(names()).toEqual(["Text 1", "Video 1", "Video 2", "Main", "Audio 2", "Audio 1", "Audio 3"]);
  });
});

describe("extract_range", () => {
  it("keeps what lies in the range, cut at the edges and moved to 0", () => {
    const p = project({
      assets: [asset("v", "video", 100)],
      main: [media("a", 0, 10, "v", { in: 1, out: 21, speed: 2 })],
      audio: [media("s", 6, 2, "v")],
    });
    p.captions = [
      {
        id: "c",
        name: "Captions",
        language: "en",
        burnIn: false,
        style: p.tracks[0].clips[0].text?.style as never,
        position: 0.85,
        captions: [
          { id: "k1", start: 1, end: 3, text: "one" },
          { id: "k2", start: 4, end: 9, text: "two" },
        ],
      },
    ];
    const r = extract_range(p, 2, 5);
    const a = clip(r, "a");
    expect([a.start, a.duration, a.in, a.out]).toEqual([0, 3, 5, 11]);
    expect(layout(r)["Audio 1"]).toEqual([]);
    expect(r.captions[0].captions.map((c) => [c.start, c.end])).toEqual([
      [0, 1],
      [2, 3],
    ]);
    expect(r.modified).toBe(p.modified);
  });
});
