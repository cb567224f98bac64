import { describe, expect, it } from "vitest";
import {
  EditError,
  detach_audio,
  freeze_frame,
  roll_edit,
  slide_clip,
  slip_clip,
  split_clips,
  trim_at,
  trim_end,
  trim_start,
  type Project,
} from "../src/index";
import { asset, clip, colour, invariant_faults, layout, media, project, title } from "./fixtures/timeline";

const F = 1 / 30;
const ids = (xs: string[]) => xs.map((s) => s.replace(/^clip_[0-9a-f]{12}/, "new"));

/** Main track a (0–5), b (5–10), c (10–15); a title over b; an overlay track; a locked track. */
function story(): Project {
  return project({
    assets: [asset("v", "video", 20), asset("song", "audio", 60), asset("pic", "image", 0)],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("t", 6, 2)] },
      { name: "Video 1", clips: [colour("o1", 0, 2), colour("o2", 3, 5), colour("o3", 9, 2)] },
      { name: "Locked", locked: true, clips: [colour("l", 0, 20)] },
      { name: "Hidden", hidden: true, clips: [colour("h", 0, 20)] },
      { name: "Main", main: true, clips: [media("a", 0, 5, "v"), media("b", 5, 5, "v", { in: 0.5, out: 5.5 }), media("c", 10, 5, "v")] },
      { kind: "audio", name: "Audio 1", clips: [media("m", 0, 15, "song")] },
    ],
  });
}

describe("split_clips", () => {
  it("cuts every clip under the time on unlocked tracks, hidden ones too", () => {
    const r = split_clips(story(), 1);
    const l = layout(r);
    expect(ids(l.Main)).toEqual(["a@0+1", "new@1+4", "b@5+5", "c@10+5"]);
    expect(ids(l["Video 1"])).toEqual(["o1@0+1", "new@1+1", "o2@3+5", "o3@9+2"]);
    expect(ids(l.Hidden)).toEqual(["h@0+1", "new@1+19"]);
    expect(l.Locked).toEqual(["l@0+20"]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("cuts a clip one frame after its start, but not at its start", () => {
    expect(ids(layout(split_clips(story(), 5 + F, ["b"])).Main)).toEqual(["a@0+5", "b@5+0.033", "new@5.033+4.967", "c@10+5"]);
    expect(() => split_clips(story(), 5, ["b"])).toThrow(new EditError("Move the playhead onto the clip to cut it."));
  });

  it("cuts a detached sound once, through its picture", () => {
    const p = detach_audio(story(), "b");
    const sound = p.tracks.find((t) => t.name === "Audio 2")!.clips[0];
    const r = split_clips(p, 7, ["b", sound.id]);
    const parts = r.tracks.find((t) => t.name === "Audio 2")!.clips;
    expect(parts.map((c) => [c.start, c.duration])).toEqual([
      [5, 2],
      [7, 3],
    ]);
    const right = r.tracks[4].clips[2];
    expect(parts[1].linkedTo).toBe(right.id);
    expect(parts[0].linkedTo).toBe("b");
  });

  it.each([
    ["a locked clip", 1, ["l"], "Locked is locked."],
    ["a missing clip", 1, ["zz"], "That clip is not on the timeline any more."],
    ["nothing under the time", 25, undefined, "There is nothing to cut here."],
  ])("refuses %s", (_, t, list, message) => {
    expect(() => split_clips(story(), t, list)).toThrow(new EditError(message));
  });
});

describe("trim_start", () => {
  it("on the main track keeps the clip's place and closes up the clips after it, moving their titles", () => {
    const r = trim_start(story(), "a", 1);
    expect(layout(r).Main).toEqual(["a@0+4", "b@4+5", "c@9+5"]);
    expect(clip(r, "a").in).toBe(1);
    expect(layout(r)["Text 1"]).toEqual(["t@5+2"]);
  });

  it("on an overlay track without ripple moves the start only", () => {
    expect(layout(trim_start(story(), "o2", 4))["Video 1"]).toEqual(["o1@0+2", "o2@4+4", "o3@9+2"]);
  });

  it("on an overlay track with ripple keeps the start and closes up the track", () => {
    expect(layout(trim_start(story(), "o2", 4, { ripple: true }))["Video 1"]).toEqual(["o1@0+2", "o2@3+4", "o3@8+2"]);
  });

  it("cannot reach before the source media, in whole frames", () => {
    const r = trim_start(story(), "b", 3);
    expect(layout(r).Main).toEqual(["a@0+5", "b@5+5.5", "c@10.5+5"]);
    expect(clip(r, "b").in).toBeCloseTo(0, 9);
  });

  it("lets a title reach back to the previous clip of its track and not before 0", () => {
    const p = project({
      tracks: [
        { kind: "text", name: "Text 1", clips: [title("x", 1, 1), title("y", 4, 1)] },
        { name: "Main", main: true },
      ],
    });
    expect(layout(trim_start(p, "y", 0))["Text 1"]).toEqual(["x@1+1", "y@2+3"]);
    expect(layout(trim_start(p, "x", -5))["Text 1"]).toEqual(["x@0+2", "y@4+1"]);
  });

  it("never leaves less than a frame", () => {
    expect(layout(trim_start(story(), "o1", 9))["Video 1"][0]).toBe("o1@1.967+0.033");
  });
});

describe("trim_end", () => {
  it("never leaves less than a frame", () => {
    expect(layout(trim_end(story(), "a", -3)).Main[0]).toBe("a@0+0.033");
  });

  it("grows a picture far, a video only to the end of its source", () => {
    const p = project({
      assets: [asset("v", "video", 20), asset("pic", "image", 0)],
      main: [media("v1", 0, 5, "v"), media("p1", 5, 5, "pic")],
    });
    expect(layout(trim_end(p, "v1", 100)).Main).toEqual(["v1@0+20", "p1@20+5"]);
    expect(layout(trim_end(p, "p1", 500)).Main).toEqual(["v1@0+5", "p1@5+495"]);
  });

  it("stops at the next clip off the main track without ripple, and pushes it with ripple", () => {
    expect(layout(trim_end(story(), "o2", 12))["Video 1"]).toEqual(["o1@0+2", "o2@3+6", "o3@9+2"]);
    expect(layout(trim_end(story(), "o2", 12, { ripple: true }))["Video 1"]).toEqual(["o1@0+2", "o2@3+9", "o3@13+2"]);
  });

  it("on the main track moves the later clips", () => {
    expect(layout(trim_end(story(), "a", 4)).Main).toEqual(["a@0+4", "b@4+5", "c@9+5"]);
  });
});

describe("trim_at", () => {
  it("trims the first picture clip under the time, skipping locked and hidden tracks", () => {
    const r = trim_at(story(), 1, "end");
    expect(layout(r)["Video 1"][0]).toBe("o1@0+1");
  });

  it("trims a named clip's start", () => {
    expect(layout(trim_at(story(), 4, "start", "o2"))["Video 1"][1]).toBe("o2@4+4");
  });

  it("refuses when nothing is under the time", () => {
    expect(() => trim_at(story(), 40, "start")).toThrow(new EditError("There is nothing to trim here."));
  });
});

describe("roll_edit", () => {
  it("moves the cut between two touching clips within their media", () => {
    const r = roll_edit(story(), "a", "b", 6);
    expect(layout(r).Main).toEqual(["a@0+6", "b@6+4", "c@10+5"]);
    expect([clip(r, "b").in, clip(r, "b").out]).toEqual([1.5, 5.5]);
    const back = roll_edit(story(), "a", "b", 3);
    expect(layout(back).Main).toEqual(["a@0+4.5", "b@4.5+5.5", "c@10+5"]);
  });

  it("refuses clips that do not touch", () => {
    expect(() => roll_edit(story(), "a", "c", 6)).toThrow(new EditError("Those clips are not side by side."));
    expect(() => roll_edit(story(), "o1", "o2", 1)).toThrow(new EditError("Those clips are not side by side."));
  });
});

describe("slip_clip", () => {
  const p = project({ assets: [asset("v", "video", 10)], main: [media("a", 0, 3, "v", { in: 1, out: 4 })] });
  it.each([
    [7, 7, 10],
    [-3, 0, 3],
    [1, 2, 5],
  ])("by %d s gives in %d and out %d", (delta, i, o) => {
    const a = slip_clip(p, "a", delta).tracks[0].clips[0];
    expect([a.in, a.out, a.start, a.duration]).toEqual([i, o, 0, 3]);
  });

  it("refuses clips that are not timed media", () => {
    expect(() => slip_clip(story(), "o1", 1)).toThrow(new EditError("Only video and audio clips can slip."));
  });
});

describe("slide_clip", () => {
  it("moves a clip between its neighbours, which give and take the time", () => {
    const r = slide_clip(story(), "b", 1);
    expect(layout(r).Main).toEqual(["a@0+6", "b@6+5", "c@11+4"]);
    expect([clip(r, "c").in, clip(r, "c").out]).toEqual([1, 5]);
    expect(layout(r)["Text 1"]).toEqual(["t@7+2"]);
  });

  it("refuses a clip without a touching clip on each side", () => {
    expect(() => slide_clip(story(), "a", 1)).toThrow(new EditError("Slide needs a clip touching each side."));
  });
});

describe("freeze_frame", () => {
  it("at a clip's first frame goes before it and takes its transition", () => {
    const p = project({
      assets: [asset("v", "video", 20)],
      main: [media("a", 0, 5, "v"), media("b", 5, 5, "v", { transitionIn: { kind: "fade", duration: 1 } })],
    });
    const r = freeze_frame(p, "b", 5);
    expect(ids(layout(r).Main)).toEqual(["a@0+5", "new@5+2", "b@7+5"]);
    const f = r.tracks[0].clips[1];
    expect([f.freeze, f.in, f.out, f.name, f.transitionIn?.duration]).toEqual([true, 0, 0, "Freeze frame", 1]);
    expect(clip(r, "b").transitionIn).toBeUndefined();
  });

  it("at a clip's end goes after it without cutting it", () => {
    const r = freeze_frame(story(), "b", 10, 1);
    expect(ids(layout(r).Main)).toEqual(["a@0+5", "b@5+5", "new@10+1", "c@11+5"]);
    expect(r.tracks[4].clips[2].in).toBeCloseTo(5.5, 9);
  });

  it("in the middle cuts the clip and sits between the parts; the main track grows", () => {
    const r = freeze_frame(story(), "b", 7);
    expect(ids(layout(r).Main)).toEqual(["a@0+5", "b@5+2", "new@7+2", "new@9+3", "c@12+5"]);
    expect(r.tracks[4].clips[2].in).toBeCloseTo(2.5, 9);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("in a reversed clip shows the source frame played at that time", () => {
    const p = project({ assets: [asset("v", "video", 20)], main: [media("a", 0, 10, "v", { reverse: true, in: 0, out: 10 })] });
    const f = freeze_frame(p, "a", 4).tracks[0].clips[1];
    expect([f.in, f.out]).toEqual([6, 6]);
  });

  it("off the main track moves the later clips of that track", () => {
    const p = project({
      assets: [asset("v", "video", 20)],
      tracks: [
        { name: "Video 1", clips: [media("x", 0, 4, "v"), colour("y", 5, 1)] },
        { name: "Main", main: true },
      ],
    });
    expect(ids(layout(freeze_frame(p, "x", 2))["Video 1"])).toEqual(["x@0+2", "new@2+2", "new@4+2", "y@7+1"]);
  });

  it.each([
    ["a picture", "o1", 1, "A freeze frame needs a video clip."],
    ["a sound", "m", 1, "A freeze frame needs a video clip."],
    ["a time outside the clip", "b", 12, "Put the playhead on the clip first."],
  ])("refuses %s", (_, id, t, message) => {
    expect(() => freeze_frame(story(), id, t)).toThrow(new EditError(message));
  });

  it("refuses a freeze frame of a freeze frame", () => {
    const r = freeze_frame(story(), "b", 7);
    expect(() => freeze_frame(r, r.tracks[4].clips[2].id, 7.5)).toThrow("A freeze frame needs a video clip.");
  });
});
