// The viewer redraws on a store change only when the picture's inputs changed: edits through the
// engine near the playhead, the transport and the quality count; markers, edits far from the
// playhead and the timeline's own fields do not.
import {
  add_effect,
  add_marker,
  add_track,
  make_clip,
  move_clips,
  new_project,
  set_track_props,
  set_transition,
  trim_end,
  update_clip,
  type Project,
} from "@fennlow/engine";
import { describe, expect, it } from "vitest";
import { NEAR_SECONDS, onlyStarted, pictureInputs, samePictureInputs, type PictureInputs } from "../src/viewer/picture_inputs";

/** 20 colour clips of 3 s on the main track, one 5 s clip at 80 s on a video track above. */
function project(): Project {
  let p = new_project({ name: "p", width: 640, height: 360, fps: { num: 25, den: 1 } });
  p.tracks[0].clips.push(
    ...Array.from({ length: 20 }, (_, i) => make_clip({ id: `m${i}`, name: `m${i}`, start: i * 3, duration: 3, colour: "#ff0000" })),
  );
  p = add_track(p, "video");
  const overlay = p.tracks.find((t) => t.kind === "video" && !t.main)!;
  overlay.clips.push(make_clip({ id: "o", name: "o", start: 80, duration: 5, colour: "#00ff00" }));
  return p;
}

const base = project();
const overlayId = base.tracks.find((t) => t.kind === "video" && !t.main)!.id;
const mainId = base.tracks.find((t) => t.main)!.id;
/** The playhead in the middle of m3 (9..12 s); m19 (57..60 s) lies well over NEAR_SECONDS away. */
const T = 10;
const inputs = (over: Partial<PictureInputs> = {}): PictureInputs => ({
  project: base,
  playhead: T,
  playing: false,
  rate: 1,
  quality: "full",
  ...over,
});

describe("samePictureInputs", () => {
  it("takes a snapshot that later writes of the playhead in place do not change", () => {
    const state = inputs();
    const snap = pictureInputs(state);
    state.playhead = 20;
    expect(samePictureInputs(snap, pictureInputs(state))).toBe(false);
  });

  it.each<[string, (p: Project) => Project]>([
    ["a marker added", (p) => add_marker(p, T)],
    ["the last main clip trimmed, far from the playhead", (p) => trim_end(p, "m19", 58)],
    ["the overlay clip moved, far from the playhead", (p) => move_clips(p, ["o"], { deltaTime: 10 })],
    ["an effect on a clip far from the playhead", (p) => add_effect(p, "m19", "gaussian-blur")],
    ["the project renamed", (p) => ({ ...p, name: "other" })],
  ])("keeps the picture after %s", (_what, edit) => {
    const after = edit(base);
    expect(after).not.toBe(base);
    expect(samePictureInputs(inputs(), inputs({ project: after }))).toBe(true);
  });

  it.each<[string, (p: Project) => Project]>([
    ["the clip under the playhead recoloured", (p) => update_clip(p, "m3", { colour: "#0000ff" })],
    ["an effect on the clip under the playhead", (p) => add_effect(p, "m3", "gaussian-blur")],
    ["a clip before the playhead trimmed (the main track closes up)", (p) => trim_end(p, "m1", 5)],
    ["the overlay clip moved under the playhead", (p) => move_clips(p, ["o"], { deltaTime: -75 })],
    ["a transition into the clip after the one shown", (p) => set_transition(p, "m4", { kind: "cross-dissolve", duration: 1 })],
    ["the main track hidden", (p) => set_track_props(p, mainId, { hidden: true })],
    ["the overlay track muted, though it shows nothing here", (p) => set_track_props(p, overlayId, { muted: true })],
    ["the background colour", (p) => ({ ...p, settings: { ...p.settings, background: "#123456" } })],
    [
      "a caption track",
      (p) => ({
        ...p,
        captions: [...p.captions, { id: "c", name: "c", captions: [], style: {} } as unknown as Project["captions"][number]],
      }),
    ],
    ["the assets", (p) => ({ ...p, assets: [...p.assets] })],
  ])("draws again after %s", (_what, edit) => {
    const after = edit(base);
    expect(samePictureInputs(inputs(), inputs({ project: after }))).toBe(false);
  });

  it("draws again when a clip moves into or out of reach of the playhead", () => {
    const far = T + NEAR_SECONDS + 6;
    const away = move_clips(base, ["o"], { deltaTime: far - 80 });
    const closer = move_clips(away, ["o"], { deltaTime: -2 });
    expect(samePictureInputs(inputs({ project: away }), inputs({ project: closer }))).toBe(true);
    const within = move_clips(away, ["o"], { deltaTime: -7 });
    expect(samePictureInputs(inputs({ project: away }), inputs({ project: within }))).toBe(false);
  });

  it.each<[string, Partial<PictureInputs>]>([
    ["the playhead", { playhead: T + 1 / 25 }],
    ["playing", { playing: true }],
    ["the rate", { rate: 2 }],
    ["the quality", { quality: "half" }],
    ["the project closed", { project: null }],
  ])("draws again after a change of %s", (_what, over) => {
    expect(samePictureInputs(inputs(), inputs(over))).toBe(false);
  });
});

describe("onlyStarted", () => {
  it.each<[string, Partial<PictureInputs>, Partial<PictureInputs>, boolean]>([
    ["Play where the picture stands", {}, { playing: true }, true],
    ["Play at another speed", {}, { playing: true, rate: 2 }, true],
    ["Play from the range start (the playhead moves)", {}, { playing: true, playhead: 0 }, false],
    ["Play with another quality", {}, { playing: true, quality: "half" }, false],
    ["Play after an edit under the playhead", {}, { playing: true, project: update_clip(base, "m3", { colour: "#0000ff" }) }, false],
    ["Pause", { playing: true }, {}, false],
    ["a playing speed change", { playing: true }, { playing: true, rate: 2 }, false],
    ["nothing", {}, {}, false],
  ])("%s", (_what, from, to, started) => {
    expect(onlyStarted(inputs(from), inputs(to))).toBe(started);
  });
});
