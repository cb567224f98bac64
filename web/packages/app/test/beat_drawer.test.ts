import { describe, expect, it } from "vitest";
import { add_assets, add_marker, connect_clip, new_project, type Asset, type Project } from "@fennlow/engine";
import { musicClip, withBeatMarkers } from "../src/editor/easy/BeatDrawer";

const song = (id: string, downbeats: number[]): Asset => ({
  id,
  kind: "audio",
  name: `${id}.mp3`,
  path: `/music/${id}.mp3`,
  hash: id.padEnd(64, "0"),
  size: 1000,
  duration: 8,
  hasAudio: true,
  beats: { bpm: 120, beats: [0, 0.5, 1, 1.5, 2, 2.5, 3], downbeats, confidence: 0.9 },
});

/** Two songs one after the other on the audio track. */
function twoSongs(): { project: Project; first: string; second: string } {
  let p = new_project({ name: "Beat" });
  p = add_assets(p, [song("one", [0, 2]), song("two", [1, 3])]);
  p = connect_clip(p, { assetId: "one", at: 0, kind: "audio", id: "clip_one" });
  p = connect_clip(p, { assetId: "two", at: 10, kind: "audio", id: "clip_two" });
  return { project: p, first: "clip_one", second: "clip_two" };
}

describe("beat sync", () => {
  it("works on the selected sound clip, else the first one", () => {
    const { project, first, second } = twoSongs();
    expect(musicClip(project, [second])?.clip.id).toBe(second);
    expect(musicClip(project, [])?.clip.id).toBe(first);
    expect(musicClip(project, ["gone"])?.clip.id).toBe(first);
    expect(musicClip(new_project({ name: "Empty" }), [])).toBeUndefined();
  });

  it("keeps one set of gold beat markers however often they are added, and other markers stay", () => {
    const { project, second } = twoSongs();
    const withOwn = add_marker(project, 5, "Mine");
    const once = withBeatMarkers(withOwn, second);
    const twice = withBeatMarkers(once, second);
    expect(twice.markers).toEqual(once.markers);
    const beats = twice.markers.filter((m) => m.name === "Beat");
    expect(beats.map((m) => [m.id, m.t, m.colour])).toEqual([
      ["beat-0-11000", 11, "gold"],
      ["beat-1-13000", 13, "gold"],
    ]);
    expect(twice.markers.some((m) => m.name === "Mine")).toBe(true);
  });
});

describe("the beat strip", () => {
  it("draws one bar every floor(peaks / 120) peaks, from 12% up", async () => {
    const { stripBars } = await import("../src/editor/easy/BeatDrawer");
    expect(stripBars([0, 1, 0.25])).toEqual([0.12, 1, 0.12 + 0.5 * 0.88]);
    const long = stripBars(Array.from({ length: 1000 }, () => 0.04));
    expect(long).toHaveLength(125);
    expect(long[0]).toBeCloseTo(0.12 + 0.2 * 0.88);
    expect(stripBars([])).toEqual([]);
  });

  it("puts a tick per beat at its place in the sound, downbeats marked", async () => {
    const { beatTicks } = await import("../src/editor/easy/BeatDrawer");
    expect(beatTicks({ beats: [0, 1, 2, 9], downbeats: [0, 2] }, 4)).toEqual([
      { at: 0, down: true },
      { at: 0.25, down: false },
      { at: 0.5, down: true },
    ]);
    expect(beatTicks({ beats: [1], downbeats: [] }, 0)).toEqual([]);
  });
});
