import { describe, expect, it } from "vitest";
import {
  ProjectError,
  change_project_format,
  clips_at,
  default_colour_adjust,
  default_text_style,
  default_transform,
  find_clip,
  main_track,
  make_clip,
  make_id,
  make_track,
  new_project,
  project_duration,
  source_time_at,
  picture_time_at,
  last_picture_time,
  type Clip,
  type Project,
} from "../src/index";

const ID = /^([a-z]+)_[0-9a-f]{12}$/;

describe("make_id", () => {
  it("makes the prefix, '_' and 12 lowercase hexadecimal digits", () => {
    expect(make_id("clip")).toMatch(/^clip_[0-9a-f]{12}$/);
    expect(make_id()).toMatch(/^id_[0-9a-f]{12}$/);
  });

  it("makes different ids in a row", () => {
    const seen = new Set<string>();
    for (let i = 0; i < 5000; i++) seen.add(make_id("x"));
    expect(seen.size).toBe(5000);
  });

  it("draws from crypto.getRandomValues", () => {
    type Source = { getRandomValues(a: Uint8Array): Uint8Array };
    const c = (globalThis as unknown as { crypto: Source }).crypto;
    const original = c.getRandomValues.bind(c);
    let calls = 0;
    c.getRandomValues = (a: Uint8Array) => {
      calls++;
      return original(a);
    };
    try {
      for (let i = 0; i < 600; i++) make_id("t");
    } finally {
      c.getRandomValues = original;
    }
    expect(calls).toBeGreaterThan(0);
  });
});

describe("new_project", () => {
  it("stores youtube-1080 and 30/1 without a preset", () => {
    const p = new_project({ name: "Trip" });
    expect(p.version).toBe(2);
    expect(p.id).toMatch(/^project_[0-9a-f]{12}$/);
    expect(p.name).toBe("Trip");
    expect(p.settings).toEqual({
      width: 1920,
      height: 1080,
      fps: { num: 30, den: 1 },
      sampleRate: 48000,
      background: "#000000",
      presetId: "youtube-1080",
    });
    expect(p.created).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(p.modified).toBe(p.created);
    expect(p.assets).toEqual([]);
    expect(p.markers).toEqual([]);
    expect(p.captions).toEqual([]);
    expect("bins" in p).toBe(false);
    expect("cloud" in p).toBe(false);
    expect(p.tracks.map((t) => [t.kind, t.name, t.main])).toEqual([
      ["video", "Main", true],
      ["audio", "Audio 1", false],
    ]);
  });

  it.each([
    ["master", 1920, 1080, { num: 30, den: 1 }],
    ["custom", 1920, 1080, { num: 30, den: 1 }],
    ["gif", 480, 1080, { num: 15, den: 1 }],
    ["tiktok", 1080, 1920, { num: 30, den: 1 }],
    ["instagram-square", 1920, 1080, { num: 30, den: 1 }],
  ])("with preset %s and no size gives %s × %s at %o", (presetId, w, h, fps) => {
    const p = new_project({ name: "P", presetId });
    expect([p.settings.width, p.settings.height, p.settings.fps, p.settings.presetId]).toEqual([w, h, fps, presetId]);
  });

  it("lets the options win over the preset", () => {
    const p = new_project({ name: "P", id: "project_x", presetId: "gif", width: 640, height: 360, fps: { num: 25, den: 1 } });
    expect(p.id).toBe("project_x");
    expect([p.settings.width, p.settings.height, p.settings.fps]).toEqual([640, 360, { num: 25, den: 1 }]);
  });

  it("shares nothing between two results or with the preset table", () => {
    const a = new_project({ name: "A", presetId: "tiktok" });
    const b = new_project({ name: "B", presetId: "tiktok" });
    expect(a.settings.fps).not.toBe(b.settings.fps);
    a.settings.fps.num = 99;
    expect(new_project({ name: "C", presetId: "tiktok" }).settings.fps.num).toBe(30);
    expect(a.tracks[0].id).not.toBe(b.tracks[0].id);
  });
});

describe("record makers", () => {
  it("make_track gives the defaults", () => {
    const t = make_track("audio", "Audio 2");
    expect(t.id).toMatch(ID);
    expect(t).toEqual({
      id: t.id,
      kind: "audio",
      name: "Audio 2",
      main: false,
      muted: false,
      locked: false,
      hidden: false,
      gainDb: 0,
      clips: [],
    });
    expect(make_track("video", "Main", true).main).toBe(true);
  });

  it("make_clip gives the base keys, out = duration, and given fields win", () => {
    const c = make_clip({ start: 2, duration: 3 });
    expect(c.id).toMatch(/^clip_[0-9a-f]{12}$/);
    expect(c).toEqual({
      id: c.id,
      name: "",
      start: 2,
      duration: 3,
      in: 0,
      out: 3,
      speed: 1,
      reverse: false,
      keepPitch: true,
      volume: 1,
      fadeIn: 0,
      fadeOut: 0,
      pan: 0,
      audioDetached: false,
      transform: default_transform(),
      colourAdjust: default_colour_adjust(),
      keyframes: {},
    });
    const d = make_clip({ id: "clip_given", start: 0, duration: 2, in: 1, out: 5, speed: 2, assetId: "asset_1" });
    expect([d.id, d.in, d.out, d.speed, d.assetId]).toEqual(["clip_given", 1, 5, 2, "asset_1"]);
    const e = make_clip({ start: 0, duration: 2, out: undefined });
    expect(e.out).toBe(2);
  });

  it("gives default records", () => {
    expect(default_transform()).toEqual({
      x: 0,
      y: 0,
      scale: 1,
      rotation: 0,
      opacity: 1,
      crop: { top: 0, right: 0, bottom: 0, left: 0 },
      fit: "fit",
      flipH: false,
      flipV: false,
    });
    expect(default_colour_adjust()).toEqual({
      exposure: 0,
      brightness: 0,
      contrast: 0,
      saturation: 0,
      temperature: 0,
      tint: 0,
      highlights: 0,
      shadows: 0,
      vignette: 0,
      sharpen: 0,
      blur: 0,
    });
    expect(default_text_style()).toEqual({
      font: "Inter",
      weight: 700,
      italic: false,
      size: 72,
      colour: "#FFFFFF",
      align: "centre",
      lineHeight: 1.15,
      letterSpacing: 0,
      shadow: { colour: "#000000", blur: 8, x: 0, y: 2 },
    });
    expect(default_transform().crop).not.toBe(default_transform().crop);
  });
});

function sample(): Project {
  const p = new_project({ name: "P" });
  p.tracks[0].clips.push(make_clip({ id: "a", start: 0, duration: 2 }), make_clip({ id: "b", start: 2, duration: 3 }));
  const overlay = make_track("video", "Video 1");
  overlay.clips.push(make_clip({ id: "t", start: 1, duration: 2 }));
  const hidden = make_track("video", "Video 2");
  hidden.hidden = true;
  hidden.clips.push(make_clip({ id: "h", start: 0, duration: 9 }));
  p.tracks.unshift(overlay, hidden);
  return p;
}

describe("lookups", () => {
  it("main_track finds the main track or fails", () => {
    const p = sample();
    expect(main_track(p).name).toBe("Main");
    const q = { ...p, tracks: p.tracks.map((t) => ({ ...t, main: false })) };
    expect(() => main_track(q)).toThrow(ProjectError);
    expect(() => main_track(q)).toThrow("This project has no main track.");
  });

  it("find_clip gives track, clip and index, or nothing", () => {
    const p = sample();
    const found = find_clip(p, "b")!;
    expect(found.track.name).toBe("Main");
    expect(found.clip.id).toBe("b");
    expect(found.index).toBe(1);
    expect(find_clip(p, "nope")).toBeUndefined();
  });

  it("clips_at finds the clip starting at another's end and never hidden tracks", () => {
    const p = sample();
    expect(clips_at(p, 2).map((x) => x.clip.id)).toEqual(["t", "b"]);
    expect(clips_at(p, 1.5).map((x) => x.clip.id)).toEqual(["t", "a"]);
    expect(clips_at(p, 3).map((x) => x.clip.id)).toEqual(["b"]);
    expect(clips_at(p, 5).map((x) => x.clip.id)).toEqual([]);
  });

  it("project_duration counts hidden tracks too", () => {
    expect(project_duration(sample())).toBe(9);
    expect(project_duration(new_project({ name: "E" }))).toBe(0);
  });

  it("source_time_at follows speed, reverse and freeze", () => {
    const r = make_clip({ start: 10, duration: 2, in: 2, out: 6, speed: 2, reverse: true });
    expect(source_time_at(r, 11)).toBe(4);
    expect(source_time_at(r, 5)).toBe(6);
    expect(source_time_at(r, 20)).toBe(2);
    const f = make_clip({ start: 0, duration: 5, in: 3, out: 3, freeze: true });
    expect(source_time_at(f, 0)).toBe(3);
    expect(source_time_at(f, 4)).toBe(3);
    expect(source_time_at(f, 99)).toBe(3);
    const n = make_clip({ start: 1, duration: 4, in: 1, out: 5 });
    expect(source_time_at(n, 2.5)).toBe(2.5);
  });

  it("picture_time_at names the frame on screen in the clip's own direction of play", () => {
    // Frames of a 25 fps file, each stamped where it begins, one of them half a millisecond late
    // as a container that stamps by the millisecond writes it.
    const stamps = Array.from({ length: 200 }, (_, k) => (k === 51 ? 51 / 25 + 0.0005 : k / 25));
    const shown = (time: number): number => stamps.filter((s) => s <= time + 0.000001).length - 1;
    const CASES: [string, Partial<Clip>, number, number][] = [
      ["forwards, on a frame's start", { in: 2, out: 3 }, 10.4, 60],
      ["forwards, between two starts", { in: 2.01, out: 3.01 }, 10, 50],
      ["forwards, a stamp rounded late", { in: 2, out: 3 }, 10.04, 51],
      ["backwards, first moment: the clip's last frame", { in: 2, out: 3, reverse: true }, 10, 74],
      ["backwards, on a frame's start: the one before it", { in: 2, out: 3, reverse: true }, 10.4, 64],
      ["backwards, between two starts", { in: 2, out: 3, reverse: true }, 10.41, 64],
      ["twice as fast", { in: 2, out: 4, speed: 2 }, 10.5, 75],
      ["twice as fast backwards", { in: 2, out: 4, speed: 2, reverse: true }, 10.5, 74],
      ["a freeze frame", { in: 2.05, out: 2.05, freeze: true }, 11, 51],
    ];
    for (const [what, fields, t, frame] of CASES) {
      const clip = make_clip({ start: 10, duration: 1, ...fields });
      expect(shown(picture_time_at(clip, t)), what).toBe(frame);
    }
  });

  it("last_picture_time falls within a file's last frame, short of its end, at every rate", () => {
    const CASES: [number, number, number][] = [
      [24000, 1001, 10.01],
      [25, 1, 6],
      [30, 1, 4],
      [50, 1, 2],
      [60, 1, 6],
      [120, 1, 1],
    ];
    for (const [num, den, length] of CASES) {
      const frame = den / num;
      const t = last_picture_time(length, { num, den });
      expect(Math.floor(t / frame + 1e-9), `${num}/${den}`).toBe(Math.round(length / frame) - 1);
      expect(t, `${num}/${den}`).toBeLessThan(length);
    }
    // Without a known rate: a fiftieth of a second short of the end.
    expect(last_picture_time(3)).toBeCloseTo(2.98, 9);
    expect(last_picture_time(0.01)).toBe(0);
  });
});

describe("change_project_format", () => {
  it("snaps clips to the new rate, never below one frame", () => {
    const p = new_project({ name: "P" });
    const overlay = make_track("video", "Video 1");
    overlay.clips.push(make_clip({ id: "c", start: 1.02, duration: 0.01, in: 0.5, out: 0.51 }));
    p.tracks.unshift(overlay);
    const q = change_project_format(p, { width: 1080, height: 1920, presetId: "tiktok", fps: { num: 25, den: 1 } });
    const c = q.tracks[0].clips[0];
    expect(c.start).toBeCloseTo(1.04, 12);
    expect(c.duration).toBeCloseTo(0.04, 12);
    expect([c.in, c.out]).toEqual([0.5, 0.51]);
    expect(q.settings).toMatchObject({ width: 1080, height: 1920, presetId: "tiktok", fps: { num: 25, den: 1 } });
    // the given project is untouched
    expect(p.tracks[0].clips[0].start).toBe(1.02);
    expect(p.settings.width).toBe(1920);
  });

  it("keeps the rate and the clips when no rate is given", () => {
    const p = new_project({ name: "P" });
    p.tracks[0].clips.push(make_clip({ start: 0, duration: 0.01 }));
    const q = change_project_format(p, { width: 640, height: 480, presetId: "4:3" });
    expect(q.settings.fps).toEqual({ num: 30, den: 1 });
    expect(q.tracks[0].clips[0].duration).toBe(0.01);
    expect(q).not.toBe(p);
    expect(q.tracks[0]).not.toBe(p.tracks[0]);
  });
});
