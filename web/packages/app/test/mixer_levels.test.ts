import { describe, expect, it } from "vitest";
import { make_clip, new_project, set_track_props, type Asset, type Project } from "@fennlow/engine";
import {
  estimateLevels,
  faderDb,
  faderPosition,
  formatGain,
  HOLD_MS,
  levelDb,
  MeterState,
  meterPosition,
  mixerTracks,
  nudgeGain,
  panTooltip,
  snapPan,
} from "../src/editor/mixer/levels";

describe("meter and fader scales", () => {
  it.each([
    [1, 0, 1],
    [0.5012, -6, 0.9],
    [0.001, -60, 0],
    [0, -80, 0],
    [2, 6.02, 1],
  ])("level %f reads %f dB at height %f", (level, db, position) => {
    expect(levelDb(level)).toBeCloseTo(db, 1);
    expect(meterPosition(level)).toBeCloseTo(position, 3);
  });

  it.each([
    [12, 1],
    [0, 0.35 + 0.5 * 0.65],
    [-12, 0.35],
    [-36, 0.175],
    [-60, 0],
    [40, 1],
    [-99, 0],
  ])("puts %f dB at fader height %f", (db, position) => {
    expect(faderPosition(db)).toBeCloseTo(position, 6);
  });

  it("maps a fader height back to the gain, rounded to 0.5 dB, and round-trips every step", () => {
    expect(faderDb(1)).toBe(12);
    expect(faderDb(0)).toBe(-60);
    expect(faderDb(1.5)).toBe(12);
    expect(faderDb(-3)).toBe(-60);
    expect(faderDb(Number.NaN)).toBe(-60);
    for (let db = -60; db <= 12; db += 0.5) expect(faderDb(faderPosition(db))).toBe(db);
  });

  it.each([
    [0, true, false, 0.5],
    [0, false, true, -3],
    [11.5, true, true, 12],
    [-59, false, true, -60],
  ])("nudges %f dB (up %s, shift %s) to %f", (db, up, shift, out) => {
    expect(nudgeGain(db, up, shift)).toBe(out);
  });

  it.each([
    [12, "+12.0"],
    [0, "0.0"],
    [-0.04, "0.0"],
    [-60, "\u221260.0"],
    [3.25, "+3.3"],
  ])("shows %f dB as %s", (db, text) => {
    expect(formatGain(db)).toBe(text);
  });

  it.each([
    [0, "Pan: centre"],
    [0.01, "Pan: centre"],
    [-0.5, "Pan: L 50%"],
    [0.25, "Pan: R 25%"],
    [1, "Pan: R 100%"],
  ])("describes pan %f as %s", (pan, text) => {
    expect(panTooltip(pan)).toBe(text);
  });

  it("snaps pan to steps of 0.05 within the range", () => {
    expect(snapPan(0.333)).toBe(0.35);
    expect(snapPan(-0.02)).toBe(0);
    expect(snapPan(-4)).toBe(-1);
  });
});

describe("meter ballistics", () => {
  it("jumps up, falls by its share per frame, and holds the peak for 1.2 s", () => {
    const m = new MeterState(0.9);
    m.step([0.5, 0.25], 0, true);
    expect(m.channels[0].level).toBe(0.5);
    m.step([0, 0], 16, true);
    expect(m.channels[0].level).toBeCloseTo(0.45);
    expect(m.channels[1].level).toBeCloseTo(0.225);
    expect(m.channels[0].hold).toBe(0.5);
    // A higher reading jumps at once.
    m.step([0.8, 0], 32, true);
    expect(m.channels[0].level).toBe(0.8);
    expect(m.channels[0].hold).toBe(0.8);
    // Without a new peak the hold stays until 1.2 s have passed, then drops to the level.
    let t = 32;
    while (t < 32 + HOLD_MS - 16) m.step([0, 0], (t += 16), true);
    expect(m.channels[0].hold).toBe(0.8);
    m.step([0, 0], 32 + HOLD_MS + 20, true);
    expect(m.channels[0].hold).toBe(m.channels[0].level);
  });

  it("lights the clip light at full scale until it is cleared", () => {
    const m = new MeterState(0.9);
    m.step([0.99, 0.5], 0, true);
    expect(m.clipped).toBe(false);
    m.step([0.5, 1.0], 16, true);
    expect(m.channels[1].clipped).toBe(true);
    m.step([0, 0], 32, true);
    expect(m.clipped).toBe(true);
    m.clearClip();
    expect(m.clipped).toBe(false);
  });

  it("rests at zero once stopped and silent for 1.5 s, and asks for no more drawing", () => {
    const m = new MeterState(0.9);
    m.step([0.5, 0.5], 0, true);
    expect(m.step([0, 0], 100, false)).toBe(true);
    expect(m.step([0, 0], 1500, false)).toBe(true);
    expect(m.channels[0].level).toBeGreaterThan(0);
    expect(m.step([0, 0], 1700, false)).toBe(true);
    expect(m.channels[0].level).toBe(0);
    expect(m.channels[0].hold).toBe(0);
    expect(m.step([0, 0], 1716, false)).toBe(false);
    // Sound coming back wakes it.
    expect(m.step([0.3, 0], 1732, false)).toBe(true);
    expect(m.channels[0].level).toBe(0.3);
  });

  it.each([
    // readings, then whether the meter settles within 2 s stopped, and what it then shows
    ["a steady reading under the playhead", [0.5, 0.25], true, 0.5],
    ["silence (once resting)", [0, 0], true, 0],
  ] as const)("stopped on %s, it settles on the reading and stays there", (_name, reading, settles, shown) => {
    const m = new MeterState(0.9);
    // A louder moment first, so that the level falls and the hold waits before settling.
    m.step([0.9, 0.9], 0, true);
    let t = 0;
    let settledAt = -1;
    while (t < 3000) {
      m.step(reading, (t += 16), false);
      if (m.settled && settledAt < 0) settledAt = t;
      // Once settled it stays settled and every frame shows the same.
      if (settledAt >= 0) expect(m.settled).toBe(true);
    }
    expect(settledAt > 0).toBe(settles);
    expect(settledAt).toBeLessThanOrEqual(HOLD_MS + 600);
    expect(m.channels[0].level).toBe(shown);
    expect(m.channels[0].hold).toBe(shown);
    // A steady reading is shown steady, frame after frame (no one-frame dips).
    const before = m.channels.map((c) => c.level);
    m.step(reading, (t += 16), false);
    expect(m.channels.map((c) => c.level)).toEqual(before);
  });

  it("never settles while playing, nor while falling or holding", () => {
    const m = new MeterState(0.9);
    m.step([0.5, 0.5], 0, true);
    m.step([0.5, 0.5], 16, true);
    expect(m.settled).toBe(false);
    m.step([0.2, 0.2], 32, false);
    expect(m.settled).toBe(false); // falling
    let t = 32;
    while (m.channels[0].level > 0.2) m.step([0.2, 0.2], (t += 16), false);
    m.step([0.2, 0.2], (t += 16), false);
    expect(m.settled).toBe(false); // the hold still above the level
    m.step([0.2, 0.2], (t += HOLD_MS + 20), false);
    expect(m.settled).toBe(false); // the frame the hold drops in still changed
    m.step([0.2, 0.2], (t += 16), false);
    expect(m.settled).toBe(true);
  });
});

/** A project with a video clip (with sound) on the main track and a song on an audio track. */
function mixed(): Project {
  const p = new_project({ name: "Mix", width: 320, height: 180, fps: { num: 25, den: 1 } });
  const asset = (id: string, kind: Asset["kind"], hasAudio: boolean) =>
    ({
      id,
      kind,
      name: id,
      path: `/m/${id}`,
      hash: "h" + id,
      size: 1,
      duration: 10,
      width: 320,
      height: 180,
      fps: { num: 25, den: 1 },
      rotation: 0,
      hasAudio,
      audioChannels: 2,
      codec: "h264",
    }) as Asset;
  p.assets.push(asset("a_video", "video", true), asset("a_song", "audio", true), asset("a_still", "image", false));
  const [main, audio] = p.tracks;
  main.clips.push(make_clip({ id: "c_video", start: 0, duration: 4, in: 0, out: 4, assetId: "a_video" }));
  audio.clips.push(make_clip({ id: "c_song", start: 1, duration: 4, in: 2, out: 6, assetId: "a_song" }));
  return p;
}

/** Peaks that read the source second as a tenth: second 2 reads 0.2. */
const ramp = Array.from({ length: 10 * 50 }, (_, i) => Math.floor(i / 50) / 10);
const peaksOf = (id: string) => (id === "a_video" || id === "a_song" ? ramp : undefined);

describe("levels from waveform peaks", () => {
  it("take the loudest clip under the playhead at its source time", () => {
    const p = mixed();
    // At 2.5 s: the video at source 2.5 (0.2) and the song at source 3.5 (0.3).
    expect(estimateLevels(p, 2.5, peaksOf)).toEqual([0.3, 0.3]);
    expect(estimateLevels(p, 2.5, peaksOf, p.tracks[0].id)).toEqual([0.2, 0.2]);
    // Past every clip, and with no peaks loaded, nothing.
    expect(estimateLevels(p, 9, peaksOf)).toEqual([0, 0]);
    expect(estimateLevels(p, 2.5, () => undefined)).toEqual([0, 0]);
  });

  it("apply clip volume, track gain and both pans, and leave out what is not heard", () => {
    let p = mixed();
    const [main, audio] = p.tracks;
    p = set_track_props(p, audio.id, { gainDb: 20 * Math.log10(0.5), pan: 0.5 });
    p.tracks[1].clips[0] = { ...p.tracks[1].clips[0], volume: 2, pan: -1 };
    // 0.3 × 2 × 0.5 = 0.3; clip pan hard left and track pan half right: left 1 × 0.5, right 0.
    const [l, r] = estimateLevels(p, 2.5, peaksOf, audio.id);
    expect(l).toBeCloseTo(0.15);
    expect(r).toBe(0);
    // Solo on the main track silences the song everywhere.
    p = set_track_props(p, main.id, { solo: true });
    expect(estimateLevels(p, 2.5, peaksOf, audio.id)).toEqual([0, 0]);
    expect(estimateLevels(p, 2.5, peaksOf)).toEqual([0.2, 0.2]);
    // Detached sound and muted tracks give nothing.
    p.tracks[0].clips[0] = { ...p.tracks[0].clips[0], audioDetached: true };
    expect(estimateLevels(p, 2.5, peaksOf)).toEqual([0, 0]);
  });
});

describe("mixer strips", () => {
  it("list sound tracks and video tracks with sound in reverse order, numbering the sound tracks", () => {
    let p = mixed();
    p.tracks.push({ ...p.tracks[1], id: "t_second", name: "Audio 2", clips: [] });
    p.tracks.unshift({
      ...p.tracks[0],
      id: "t_pictures",
      main: false,
      name: "Video 2",
      clips: [make_clip({ id: "c_still", start: 0, duration: 2, in: 0, out: 2, assetId: "a_still" })],
    });
    p.tracks.unshift({ ...p.tracks[0], id: "t_text", kind: "text", name: "Text 1", clips: [] });
    const strips = mixerTracks(p);
    expect(strips.map((s) => [s.track.name, s.label])).toEqual([
      ["Audio 2", "A1"],
      ["Audio 1", "A2"],
      ["Main", "Main"],
    ]);
    p = set_track_props(p, "t_second", { solo: true });
    expect(mixerTracks(p).map((s) => s.silent)).toEqual([false, true, true]);
  });

  it("list nothing for a project without sound", () => {
    const p = new_project({ name: "Quiet", width: 320, height: 180, fps: { num: 25, den: 1 } });
    p.tracks = p.tracks.filter((t) => t.kind !== "audio");
    expect(mixerTracks(p)).toEqual([]);
  });
});
