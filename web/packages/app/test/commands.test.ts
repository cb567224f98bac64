import { beforeEach, describe, expect, it } from "vitest";
import { add_assets, default_text_style, find_clip, make_clip, new_project, type Asset, type Clip, type Project } from "@fennlow/engine";
import {
  attributePatch,
  clipboardEntries,
  copyClips,
  duckingKeyframes,
  duckMusic,
  duckMusicUnderSpeech,
  pasteAttributes,
  pasteClips,
  pasteInto,
  SOUND_PRESETS,
  applySoundPreset,
  speechRegions,
  useClipboard,
} from "../src/editor/commands";
import { actionForKey } from "../src/editor/actions/registry";
import { closeProject, openProject, useEditor } from "../src/editor/store";
import { useToasts } from "../src/kit/toast";
import { reset_prefs } from "../src/prefs/prefs";

const video: Asset = {
  id: "asset_v",
  kind: "video",
  name: "beach.mp4",
  path: "/m/beach.mp4",
  hash: "h1",
  size: 1,
  duration: 60,
  hasAudio: true,
  width: 1920,
  height: 1080,
};
const song: Asset = {
  id: "asset_a",
  kind: "audio",
  name: "song.mp3",
  path: "/m/song.mp3",
  hash: "h2",
  size: 1,
  duration: 120,
  hasAudio: true,
};

function media(start: number, duration: number, asset = video, extra: Partial<Clip> = {}): Clip {
  return make_clip({ start, duration, in: 0, out: duration, assetId: asset.id, name: asset.name, ...extra });
}

/** A project with clips on a connected video track at 10 s, 12 s and 15 s and a song below. */
function fixture(): Project {
  const p = add_assets(new_project({ name: "Fixture" }), [video, song]);
  p.tracks[0].clips = [media(0, 20)];
  p.tracks.unshift({ ...p.tracks[0], id: "track_over", main: false, name: "Over", clips: [media(10, 1), media(12, 1), media(15, 2)] });
  p.tracks[2].clips = [make_clip({ start: 0, duration: 30, in: 0, out: 30, assetId: song.id, name: "song" })];
  return p;
}

const toasts = () => useToasts.getState().list.map((t) => t.text);

beforeEach(() => {
  reset_prefs();
  closeProject();
  useClipboard.setState({ clips: [] });
  useToasts.setState({ list: [] });
});

describe("clip clipboard", () => {
  it("copies three clips and pastes them at the playhead with their spacing", () => {
    const project = fixture();
    openProject(project, null);
    const over = project.tracks[0].clips.map((c) => c.id);
    useEditor.setState({ selection: over });
    expect(copyClips()).toBe(true);
    expect(toasts()).toContain("3 clips copied.");
    useEditor.setState({ playhead: 40 });
    pasteClips();
    const s = useEditor.getState();
    expect(s.selection).toHaveLength(3);
    const starts = s.selection.map((id) => find_clip(s.project!, id)!.clip.start);
    expect(starts).toEqual([40, 42, 45]);
    expect(s.undoLabel).toBe("Paste clips");
  });

  it("pastes thousands of clips onto their tracks, cutting the main-track clip at the playhead", () => {
    // A third on the main track, a third overlays over them, a third sound below. How the time
    // grows with the clips' number is the edit benchmark's (bench/edits.mjs).
    const n = 2400;
    const k = n / 3;
    const p = add_assets(new_project({ name: "Many" }), [video, song]);
    p.tracks[0].clips = Array.from({ length: k }, (_, i) => media(i * 2, 2));
    p.tracks.unshift({
      ...p.tracks[0],
      id: "track_over",
      main: false,
      name: "Over",
      clips: Array.from({ length: k }, (_, i) => media(i * 2, 1)),
    });
    p.tracks[2].clips = Array.from({ length: k }, (_, i) => media(i * 2, 2, song));
    const entries = clipboardEntries(p.tracks.flatMap((t) => t.clips.map((clip) => ({ clip, main: t.main, kind: t.kind }))));
    // In the middle of the main-track clip from 800 to 802 s, so that it is cut as well.
    const { project: pasted, ids } = pasteInto(p, entries, k + 1);
    expect(ids).toHaveLength(n);
    expect(pasted.tracks.reduce((count, t) => count + t.clips.length, 0)).toBe(2 * n + 1);
  });

  it("skips a clip whose media left the project and pastes the others", () => {
    const project = fixture();
    const text = make_clip({
      start: 5,
      duration: 2,
      name: "Hello",
      text: { text: "Hi", style: default_text_style(), animIn: "fade", animOut: "fade", animInDuration: 0.3, animOutDuration: 0.3 },
    });
    const entries = clipboardEntries([
      { clip: project.tracks[0].clips[0], main: false, kind: "video" },
      { clip: { ...text }, main: false, kind: "text" },
    ]);
    const without = { ...project, assets: [] };
    const { project: pasted, ids } = pasteInto(without, entries, 50);
    expect(ids).toHaveLength(1);
    expect(find_clip(pasted, ids[0])!.clip.text?.text).toBe("Hi");
  });

  it("says what to do with an empty clipboard or nothing selected", () => {
    openProject(fixture(), null);
    pasteClips();
    pasteAttributes();
    expect(toasts()).toEqual(["Copy a clip first.", "Copy a clip first, then select the clips to change."]);
    useEditor.setState({ selection: [useEditor.getState().project!.tracks[0].clips[0].id] });
    copyClips();
    useEditor.setState({ selection: [] });
    pasteAttributes();
    expect(toasts()).toContain("Select the clips to paste onto.");
  });

  it.each([
    [["opacity"], 1, "Pasted opacity onto the clip."],
    [["motion", "opacity", "colour", "effects", "audio"], 3, "Pasted attributes onto 3 clips."],
  ] as const)("pastes %j onto %d clips", (groups, count, message) => {
    const project = fixture();
    const source = project.tracks[1].clips[0];
    source.transform.opacity = 0.5;
    openProject(project, null);
    useEditor.setState({ selection: [source.id] });
    copyClips();
    useEditor.setState({ selection: project.tracks[0].clips.slice(0, count).map((c) => c.id) });
    pasteAttributes([...groups]);
    expect(toasts()).toContain(message);
    const after = useEditor.getState().project!;
    expect(find_clip(after, project.tracks[0].clips[0].id)!.clip.transform.opacity).toBe(0.5);
  });

  it.each([
    [["opacity"], "Pasted opacity onto the clip."],
    [["motion", "opacity", "colour", "effects", "audio"], "Pasted attributes onto the clip."],
  ] as const)("says it pasted %j when the values were already equal, with no undo step", (groups, message) => {
    const project = fixture();
    const source = project.tracks[1].clips[0];
    openProject(project, null);
    useEditor.setState({ selection: [source.id] });
    copyClips();
    // Pasted once, the target holds the source's values; the second paste changes nothing.
    useEditor.setState({ selection: [project.tracks[0].clips[0].id] });
    pasteAttributes([...groups]);
    const step = useEditor.getState().history!.presentId;
    useToasts.setState({ list: [] });
    pasteAttributes([...groups]);
    expect(toasts()).toEqual([message]);
    expect(useEditor.getState().history!.presentId).toBe(step);
  });

  it("keeps the target's opacity for motion and cuts fades to half the target", () => {
    const source = media(0, 10, video, { fadeIn: 3, fadeOut: 4 });
    source.transform = { ...source.transform, x: 100, scale: 2, opacity: 0.3 };
    source.keyframes = { x: [{ t: 0, v: 1, ease: "linear" }] };
    const target = media(0, 1);
    target.transform.opacity = 0.9;
    target.keyframes = { x: [{ t: 0, v: 5, ease: "linear" }], opacity: [{ t: 0, v: 1, ease: "linear" }] };
    const motion = attributePatch(source, target, ["motion"]);
    expect(motion.transform).toMatchObject({ x: 100, scale: 2, opacity: 0.9 });
    expect(motion.keyframes).toEqual({ x: [{ t: 0, v: 1, ease: "linear" }], opacity: target.keyframes.opacity });
    const sound = attributePatch(source, target, ["audio"]);
    expect([sound.fadeIn, sound.fadeOut]).toEqual([0.5, 0.5]);
    // A source without a lane removes the target's.
    expect(attributePatch(media(0, 1), target, ["motion"]).keyframes).toEqual({ opacity: target.keyframes.opacity });
  });
});

describe("detaching sound with the key", () => {
  const press = () => actionForKey("mod+shift+d")!.run();
  const names = () => useEditor.getState().project!.tracks.flatMap((t) => t.clips.map((c) => c.name));

  it("detaches a video clip's sound once; the key leaves that sound as the clip menu does", () => {
    const project = fixture();
    openProject(project, null);
    const video = project.tracks[1].clips[0];
    useEditor.setState({ selection: [video.id] });
    press();
    const sound = useEditor
      .getState()
      .project!.tracks.flatMap((t) => t.clips)
      .find((c) => c.linkedTo === video.id)!;
    expect(sound.name).toBe("beach.mp4 sound");
    // Linked selection off: only the sound is selected.
    useEditor.setState({ selection: [sound.id] });
    const before = useEditor.getState().project;
    press();
    expect(useEditor.getState().project).toBe(before);
    expect(names().filter((n) => n.endsWith("sound sound"))).toEqual([]);
    expect(toasts()).toContain("Only a video clip has sound to detach.");
  });

  it("detaches the clips that have sound to detach among those selected", () => {
    const project = fixture();
    openProject(project, null);
    const song = project.tracks[2].clips[0];
    const over = project.tracks[0].clips[0];
    useEditor.setState({ selection: [song.id, over.id] });
    press();
    expect(names().filter((n) => n.endsWith(" sound"))).toEqual(["beach.mp4 sound"]);
  });
});

describe("sound presets and ducking", () => {
  it("replaces a clip's sound effects with a preset's chain", () => {
    const project = fixture();
    const id = project.tracks[2].clips[0].id;
    const bed = SOUND_PRESETS.find((p) => p.id === "music-bed")!;
    const once = applySoundPreset(project, [id], SOUND_PRESETS[0]);
    const twice = applySoundPreset(once, [id], bed);
    expect(find_clip(twice, id)!.clip.audioEffects!.map((e) => e.kind)).toEqual(["eq-3", "normalise"]);
    expect(find_clip(twice, id)!.clip.audioEffects![0].params).toMatchObject({ mid: -4, midFreq: 1500 });
  });

  it("dips music under speech from 5 s to 8 s with ramps on frames", () => {
    const points = duckingKeyframes({ start: 0, duration: 30, volume: 1 }, [[5, 8]], -12, 0.35, { num: 30, den: 1 });
    const low = 10 ** (-12 / 20);
    // 4.65 s and 8.35 s land on the nearest frames at 30 fps.
    expect(points.map((p) => p.t)).toEqual([140 / 30, 5, 8, 251 / 30]);
    expect(points.map((p) => p.v)).toEqual([1, low, low, 1]);
    expect(points.every((p) => p.ease === "easeInOut")).toBe(true);
  });

  it.each([
    [0.2, 1],
    [0.3, 2],
  ])("merges speech clips %s s apart into %d regions", (gap, regions) => {
    const p = fixture();
    p.tracks[1].clips = [media(0, 2), media(2 + gap, 2)];
    expect(speechRegions(p, [p.tracks[1].id])).toHaveLength(regions);
  });

  it("ducks only music that speech overlaps, and says when there is no music", () => {
    const p = fixture();
    const music = p.tracks[2].clips[0].id;
    const ducked = duckMusic(p, [music], [p.tracks[1].id]);
    expect(find_clip(ducked, music)!.clip.keyframes.volume!.length).toBeGreaterThan(0);
    const empty = new_project({ name: "Empty" });
    openProject(empty, null);
    duckMusicUnderSpeech();
    expect(toasts()).toEqual(["Add music on an audio track first."]);
  });
});
