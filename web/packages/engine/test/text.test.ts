import { describe, expect, it } from "vitest";
import {
  ProjectError,
  default_colour_adjust,
  default_text_style,
  default_transform,
  make_clip,
  make_track,
  migrate_project,
  new_project,
  normalise_frame_rate,
  parse_project,
  serialize_project,
  type Project,
} from "../src/index";

type Json = Record<string, unknown>;

/** A stored version-2 project with the given overrides. */
function stored(over: Json = {}): Json {
  return {
    version: 2,
    id: "project_000000000001",
    name: "Stored",
    created: "2024-01-02T03:04:05.006Z",
    modified: "2024-01-02T03:04:05.006Z",
    settings: { width: 1920, height: 1080, fps: { num: 30, den: 1 }, sampleRate: 48000, background: "#000000", presetId: "youtube-1080" },
    assets: [],
    tracks: [{ id: "track_main", kind: "video", name: "Main", main: true, clips: [] }],
    markers: [],
    captions: [],
    ...over,
  };
}

function settings(over: Json): Json {
  return { ...(stored().settings as Json), ...over };
}

function clip(over: Json = {}): Json {
  return { id: "clip_1", start: 0, duration: 2, ...over };
}

function with_clip(c: unknown, trackOver: Json = {}): Json {
  return stored({ tracks: [{ id: "track_main", kind: "video", main: true, clips: [c], ...trackOver }] });
}

function fails(input: unknown, message: string): void {
  let error: unknown;
  try {
    parse_project(input);
  } catch (e) {
    error = e;
  }
  expect(error).toBeInstanceOf(ProjectError);
  expect((error as Error).name).toBe("ProjectError");
  expect((error as Error).message).toBe(message);
}

const NOT_PROJECT = "This file is not a Fennlow project.";
const TOO_NEW = "This project was made with a newer Fennlow. Update Fennlow to open it.";
const TOO_OLD = "This project is too old to open.";

describe("parse_project: the outer checks", () => {
  it("reads a text with a byte-order mark like the same text without it", () => {
    const text = JSON.stringify(stored());
    expect(parse_project("\uFEFF" + text)).toEqual(parse_project(text));
  });

  it.each([
    ["{}", "an empty object"],
    ["", "an empty text"],
    ["not json", "a text that is not JSON"],
    ["[]", "an array"],
    ["null", "null"],
    ["42", "a number"],
    [JSON.stringify({ ...stored(), id: 7 }), "an id that is not a string"],
    [JSON.stringify({ ...stored(), settings: [] }), "settings that are an array"],
    [JSON.stringify({ ...stored(), settings: null }), "settings that are null"],
    [JSON.stringify({ ...stored(), tracks: {} }), "tracks that are not an array"],
    ["\uFEFF\uFEFF{}", "two byte-order marks"],
  ])("%j (%s) is not a project", (text) => {
    fails(text, NOT_PROJECT);
  });

  it("accepts an already parsed JSON value and leaves it unchanged", () => {
    const value = stored({ version: 0, settings: { fps: 29.97 } });
    const before = JSON.stringify(value);
    const p = parse_project(value);
    expect(p.settings.fps).toEqual({ num: 30000, den: 1001 });
    expect(JSON.stringify(value)).toBe(before);
    expect(parse_project(stored())).toEqual(parse_project(JSON.stringify(stored())));
  });

  it("checks the shape before the version", () => {
    fails(JSON.stringify({ version: 3 }), NOT_PROJECT);
  });
});

describe("parse_project: versions and migrations", () => {
  it.each([
    [29.97, { num: 30000, den: 1001 }],
    [23.976, { num: 24000, den: 1001 }],
    [59.94, { num: 60000, den: 1001 }],
    [25, { num: 25, den: 1 }],
    [0.3, { num: 30, den: 1 }],
    [
      { num: 0, den: 1 },
      { num: 30, den: 1 },
    ],
    [
      { num: 24, den: 1 },
      { num: 24, den: 1 },
    ],
    ["30", { num: 30, den: 1 }],
    [undefined, { num: 30, den: 1 }],
  ])("a version-0 project whose fps is %j reads with %j", (fps, want) => {
    const p = parse_project(stored({ version: 0, settings: settings({ fps }) }));
    expect(p.settings.fps).toEqual(want);
    expect(p.version).toBe(2);
  });

  it("migrates a project without a version from 0", () => {
    const s = stored({ settings: settings({ fps: 29.97 }) });
    delete s.version;
    expect(parse_project(s).settings.fps).toEqual({ num: 30000, den: 1001 });
  });

  it("reads version 1 with nothing else changed", () => {
    const a = parse_project(stored({ version: 1 }));
    const b = parse_project(stored({ version: 2 }));
    expect(a).toEqual(b);
  });

  it.each([
    [3, TOO_NEW],
    [2.5, TOO_NEW],
    [100, TOO_NEW],
    [-1, TOO_OLD],
    [1.5, TOO_OLD],
    [0.5, TOO_OLD],
  ])("version %s fails with %j", (version, message) => {
    fails(JSON.stringify(stored({ version })), message);
  });

  it("reads a version that is not a number as 0", () => {
    expect(parse_project(stored({ version: "2", settings: settings({ fps: 25 }) })).settings.fps).toEqual({ num: 25, den: 1 });
  });

  it("migrate_project steps 0 → 1 → 2 and does not change the stored object", () => {
    const s = stored({ version: 0, settings: { fps: 25, width: 640, other: "kept" } });
    const m = migrate_project(s);
    expect(m.version).toBe(2);
    expect(m.settings).toEqual({ fps: { num: 25, den: 1 }, width: 640, other: "kept" });
    expect((s.settings as Json).fps).toBe(25);
    expect(s.version).toBe(0);
    const v1 = stored({ version: 1, settings: { fps: 25 } });
    expect(migrate_project(v1).settings).toEqual({ fps: 25 });
    expect(migrate_project({ id: "x", settings: 5 }).settings).toEqual({ fps: { num: 30, den: 1 } });
    expect(() => migrate_project({ version: 3 })).toThrow(TOO_NEW);
    expect(() => migrate_project({ version: -2 })).toThrow(TOO_OLD);
  });
});

describe("normalise_frame_rate", () => {
  it.each([
    [
      { num: 24, den: 1 },
      { num: 24, den: 1 },
    ],
    [
      { num: 30000, den: 1001 },
      { num: 30000, den: 1001 },
    ],
    [{ num: 0, den: 1 }, undefined],
    [{ num: 24, den: 0 }, undefined],
    [{ num: -24, den: 1 }, undefined],
    [{ num: "24", den: 1 }, undefined],
    [29.97, { num: 30000, den: 1001 }],
    [29.98, { num: 30000, den: 1001 }],
    [29.96, { num: 30000, den: 1001 }],
    [23.98, { num: 24000, den: 1001 }],
    [59.95, { num: 60000, den: 1001 }],
    [29.981, { num: 30, den: 1 }],
    [29.959, { num: 30, den: 1 }],
    [25, { num: 25, den: 1 }],
    [24.5, { num: 25, den: 1 }],
    [0.5, { num: 1, den: 1 }],
    [0.49, undefined],
    [0, undefined],
    [-30, undefined],
    ["30", undefined],
    [null, undefined],
    [[30, 1], undefined],
  ])("%j gives %j", (value, want) => {
    expect(normalise_frame_rate(value)).toEqual(want);
  });
});

describe("parse_project: settings", () => {
  it.each([
    [{ sampleRate: 96000 }, "sampleRate", 48000],
    [{ sampleRate: 44100 }, "sampleRate", 44100],
    [{ sampleRate: "44100" }, "sampleRate", 48000],
    [{ background: "#fff" }, "background", "#000000"],
    [{ background: "#aBcDeF" }, "background", "#aBcDeF"],
    [{ background: "#abcdeg" }, "background", "#000000"],
    [{ background: "#abcdef0" }, "background", "#000000"],
    [{ presetId: 5 }, "presetId", "custom"],
    [{ presetId: "instagram-square" }, "presetId", "instagram-square"],
    [{ width: "wide" }, "width", 1920],
    [{ height: null }, "height", 1080],
  ])("%j reads %s as %j", (over, key, want) => {
    expect((parse_project(stored({ settings: settings(over) })).settings as unknown as Json)[key]).toEqual(want);
  });

  it("a missing presetId reads as custom", () => {
    const s = settings({});
    delete s.presetId;
    expect(parse_project(stored({ settings: s })).settings.presetId).toBe("custom");
  });

  it.each([[{ width: 1 }], [{ height: 0 }], [{ width: -5 }], [{ height: 1.5 }]])("%j has an unusable size", (over) => {
    fails(JSON.stringify(stored({ settings: settings(over) })), "This project has an unusable size.");
  });

  it("fills the name and times", () => {
    const s = stored();
    delete s.name;
    delete s.created;
    s.modified = 5;
    const p = parse_project(s);
    expect([p.name, p.created, p.modified]).toEqual(["Untitled", "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000Z"]);
  });
});

describe("parse_project: tracks and the main track", () => {
  const video = (id: string, main?: boolean) => ({ id, kind: "video", main, clips: [] });
  const audio = (id: string, main?: boolean) => ({ id, kind: "audio", main, clips: [] });

  it("keeps the main flag only on the later of two main video tracks", () => {
    const p = parse_project(stored({ tracks: [video("a", true), video("b", true), audio("c")] }));
    expect(p.tracks.map((t) => [t.id, t.main])).toEqual([
      ["a", false],
      ["b", true],
      ["c", false],
    ]);
  });

  it("adds a Main video track after only audio tracks", () => {
    const p = parse_project(stored({ tracks: [audio("a"), audio("b")] }));
    expect(p.tracks.map((t) => [t.kind, t.name, t.main])).toEqual([
      ["audio", "Track 1", false],
      ["audio", "Track 2", false],
      ["video", "Main", true],
    ]);
    expect(p.tracks[2].id).toMatch(/^track_[0-9a-f]{12}$/);
    expect(parse_project(stored({ tracks: [] })).tracks.map((t) => t.name)).toEqual(["Main"]);
  });

  it("takes the main flag from an audio track and gives it to the last video track", () => {
    const p = parse_project(stored({ tracks: [audio("a", true), video("b"), video("c"), { id: "d", kind: "text", main: true }] }));
    expect(p.tracks.map((t) => [t.id, t.kind, t.main])).toEqual([
      ["a", "audio", false],
      ["b", "video", false],
      ["c", "video", true],
      ["d", "text", false],
    ]);
  });

  it("reads every track key", () => {
    const p = parse_project(
      stored({
        tracks: [
          { id: "t", kind: "weird", main: true, muted: true, locked: "yes", hidden: true, gainDb: -6, pan: 3, solo: true, extra: 1 },
        ],
      }),
    );
    expect(p.tracks[0]).toEqual({
      id: "t",
      kind: "video",
      name: "Track 1",
      main: true,
      muted: true,
      locked: false,
      hidden: true,
      gainDb: -6,
      pan: 1,
      solo: true,
      clips: [],
    });
  });

  it("does not store a track pan of 0, nor a solo that is not exactly true", () => {
    const t = parse_project(stored({ tracks: [{ id: "t", kind: "video", pan: 0, solo: "true" }] })).tracks[0];
    expect("pan" in t).toBe(false);
    expect("solo" in t).toBe(false);
    expect(parse_project(stored({ tracks: [{ id: "t", pan: -0.5 }] })).tracks[0].pan).toBe(-0.5);
  });

  it.each([
    [[video("a", true), 5], "Track 2 is damaged."],
    [[null], "Track 1 is damaged."],
    [[{ kind: "video" }], "Track 1 is damaged."],
    [[{ id: 3 }], "Track 1 is damaged."],
  ])("%j fails with %j", (tracks, message) => {
    fails(JSON.stringify(stored({ tracks })), message);
  });
});

describe("parse_project: clips", () => {
  it.each([
    [clip({ duration: -1 }), "Clip 1 on track 1 is damaged."],
    [clip({ duration: "2" }), "Clip 1 on track 1 is damaged."],
    [clip({ start: null }), "Clip 1 on track 1 is damaged."],
    [clip({ id: 1 }), "Clip 1 on track 1 is damaged."],
    ["clip", "Clip 1 on track 1 is damaged."],
  ])("%j fails with %j", (c, message) => {
    fails(JSON.stringify(with_clip(c)), message);
  });

  it("numbers the clip and the track in the message", () => {
    const s = stored({
      tracks: [
        { id: "a", kind: "video", main: true, clips: [clip()] },
        { id: "b", kind: "audio", clips: [clip({ id: "x" }), clip({ id: "y", duration: -1 })] },
      ],
    });
    fails(JSON.stringify(s), "Clip 2 on track 2 is damaged.");
  });

  it("fills a minimal clip with the defaults", () => {
    const c = parse_project(with_clip({ id: "c", start: -3, duration: 0 })).tracks[0].clips[0];
    expect(c).toEqual({
      id: "c",
      name: "",
      start: 0,
      duration: 0,
      in: 0,
      out: 0,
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
  });

  it.each([
    [{ speed: 20 }, "speed", 16],
    [{ speed: 0.01 }, "speed", 0.1],
    [{ volume: -1 }, "volume", 0],
    [{ volume: 9 }, "volume", 4],
    [{ pan: -7 }, "pan", -1],
    [{ fadeIn: -1 }, "fadeIn", 0],
    [{ fadeOut: 0.5 }, "fadeOut", 0.5],
    [{ in: 3 }, "out", 5],
    [{ in: 3, out: 4 }, "out", 4],
    [{ keepPitch: false }, "keepPitch", false],
    [{ reverse: 1 }, "reverse", false],
    [{ name: 7 }, "name", ""],
    [{ colour: "#38bdF8" }, "colour", "#38bdF8"],
    [{ colour: "url(http://127.0.0.1:9/x)" }, "colour", "#000000"],
    [{ colour: "#38BDF8; background: url(x)" }, "colour", "#000000"],
    [{ colour: "red" }, "colour", "#000000"],
    [{ colour: 7 }, "colour", "#000000"],
    [{}, "colour", undefined],
  ])("%j reads %s as %j", (over, key, want) => {
    const c = parse_project(with_clip(clip(over))).tracks[0].clips[0] as unknown as Json;
    expect(c[key]).toEqual(want);
  });

  it("reads content and further keys", () => {
    const c = parse_project(
      with_clip(
        clip({
          assetId: "asset_1",
          colour: "#123456",
          linkedTo: "clip_9",
          label: "hero",
          freeze: true,
          adjustment: true,
          transitionIn: { kind: "fade", duration: 0.5, params: { a: 1, b: "x", c: [1, 2], d: [1, "2"], e: { f: 1 }, g: true, h: null } },
          effects: [
            { id: "fx_1", kind: "blur", params: { amount: 3 } },
            { id: "fx_2" },
            "junk",
            { id: "fx_3", kind: "glow", enabled: false, params: 5 },
          ],
          audioEffects: [],
          unknown: "dropped",
        }),
      ),
    ).tracks[0].clips[0];
    expect(c.assetId).toBe("asset_1");
    expect(c.colour).toBe("#123456");
    expect(c.linkedTo).toBe("clip_9");
    expect(c.label).toBe("hero");
    expect(c.freeze).toBe(true);
    expect(c.adjustment).toBe(true);
    expect(c.transitionIn).toEqual({ kind: "fade", duration: 0.5, params: { a: 1, b: "x", c: [1, 2], g: true } });
    expect(c.effects).toEqual([
      { id: "fx_1", kind: "blur", params: { amount: 3 }, enabled: true },
      { id: "fx_3", kind: "glow", params: {}, enabled: false },
    ]);
    expect("audioEffects" in c).toBe(false);
    expect("unknown" in c).toBe(false);
  });

  it("drops flags that are not exactly true and transitions without kind or duration", () => {
    const c = parse_project(with_clip(clip({ freeze: "true", adjustment: 1, transitionIn: { kind: "fade" }, effects: "none", assetId: 5 })))
      .tracks[0].clips[0];
    for (const key of ["freeze", "adjustment", "transitionIn", "effects", "assetId"]) expect(key in c).toBe(false);
    const t = parse_project(with_clip(clip({ transitionIn: { kind: "fade", duration: 1 } }))).tracks[0].clips[0];
    expect(t.transitionIn).toEqual({ kind: "fade", duration: 1 });
  });

  it("reads a title with the default style merged with the stored one", () => {
    const c = parse_project(with_clip(clip({ text: { text: "Hi", style: { size: 40, font: "Lora", custom: { a: 1 } }, animIn: "pop" } })))
      .tracks[0].clips[0];
    expect(c.text).toEqual({
      text: "Hi",
      style: { ...default_text_style(), size: 40, font: "Lora", custom: { a: 1 } },
      animIn: "pop",
      animOut: "none",
      animInDuration: 0.3,
      animOutDuration: 0.3,
    });
    const empty = parse_project(with_clip(clip({ text: {} }))).tracks[0].clips[0];
    expect(empty.text?.text).toBe("");
    expect(empty.text?.style).toEqual(default_text_style());
    expect("text" in parse_project(with_clip(clip({ text: "Hi" }))).tracks[0].clips[0]).toBe(false);
  });

  it("reads the transform and the colour controls", () => {
    const c = parse_project(
      with_clip(
        clip({
          transform: { x: 5, y: "1", scale: 9, opacity: 3, crop: { top: 0.1, left: "x" }, fit: "fill", flipH: true },
          colourAdjust: { exposure: 2, blur: -1, look: { id: "warm" } },
        }),
      ),
    ).tracks[0].clips[0];
    expect(c.transform).toEqual({
      x: 5,
      y: 0,
      scale: 9,
      rotation: 0,
      opacity: 3,
      crop: { top: 0.1, right: 0, bottom: 0, left: 0 },
      fit: "fill",
      flipH: true,
      flipV: false,
    });
    expect(c.colourAdjust).toEqual({ ...default_colour_adjust(), exposure: 2, blur: -1, look: { id: "warm", amount: 1 } });
    const d = parse_project(with_clip(clip({ transform: { fit: "cover" }, colourAdjust: { look: { amount: 1 } } }))).tracks[0].clips[0];
    expect(d.transform.fit).toBe("fit");
    expect("look" in d.colourAdjust).toBe(false);
  });

  it("reads keyframe lanes sorted by time, dropping broken keys and empty lanes", () => {
    const c = parse_project(
      with_clip(
        clip({
          keyframes: {
            opacity: [{ t: 2, v: 0, ease: "linear" }, { t: 1, v: 1, ease: "bouncy" }, { t: 1, v: 0.5 }, { t: "3", v: 1 }, null],
            scale: [{ v: 1 }],
            custom: [{ t: 0, v: 2, ease: "hold" }],
            broken: "x",
          },
        }),
      ),
    ).tracks[0].clips[0];
    expect(c.keyframes).toEqual({
      opacity: [
        { t: 1, v: 1, ease: "easeInOut" },
        { t: 1, v: 0.5, ease: "easeInOut" },
        { t: 2, v: 0, ease: "linear" },
      ],
      custom: [{ t: 0, v: 2, ease: "hold" }],
    });
  });

  it("reads shapes", () => {
    const c = parse_project(
      with_clip(
        clip({
          shape: {
            kind: "star",
            width: -5,
            points: 100.4,
            innerRadius: 2,
            fill: { type: "solid", colour: "#FF0000", extra: [1] },
            stroke: { colour: "#FFFFFF" },
            tail: { x: 0.2 },
            shadow: { colour: "#000000", blur: 4 },
          },
        }),
      ),
    ).tracks[0].clips[0];
    expect(c.shape).toEqual({
      kind: "star",
      width: 0,
      height: 400,
      cornerRadius: 0,
      points: 64,
      innerRadius: 1,
      seed: 1,
      fill: { type: "solid", colour: "#FF0000", extra: [1] },
      shadow: { colour: "#000000", blur: 4 },
    });
    const d = parse_project(
      with_clip(
        clip({ shape: { kind: "speech", points: 2.5, stroke: { colour: "#1D1D1F", width: 6 }, tail: { x: 0.25, y: 1.25 }, fill: "red" } }),
      ),
    ).tracks[0].clips[0];
    expect(d.shape).toEqual({
      kind: "speech",
      width: 400,
      height: 400,
      cornerRadius: 0,
      points: 3,
      innerRadius: 0.45,
      seed: 1,
      stroke: { colour: "#1D1D1F", width: 6 },
      tail: { x: 0.25, y: 1.25 },
    });
    expect("shape" in parse_project(with_clip(clip({ shape: { kind: "hexagon" } }))).tracks[0].clips[0]).toBe(false);
  });

  it("reads stickers", () => {
    const c = parse_project(with_clip(clip({ sticker: { set: "twemoji", id: "1f600", size: 2, animated: "yes", animation: "spin" } })))
      .tracks[0].clips[0];
    expect(c.sticker).toEqual({ set: "twemoji", id: "1f600", size: 8, animation: "spin" });
    const d = parse_project(with_clip(clip({ sticker: { set: "fluent", id: "a-b", animated: true, animation: "dance" } }))).tracks[0]
      .clips[0];
    expect(d.sticker).toEqual({ set: "fluent", id: "a-b", size: 320, animated: true });
    for (const bad of [{ set: "../x", id: "a" }, { set: "a", id: "" }, { set: "a" }, "twemoji"]) {
      expect("sticker" in parse_project(with_clip(clip({ sticker: bad }))).tracks[0].clips[0]).toBe(false);
    }
  });

  it("reads a grade through sanitize_grade", () => {
    const c = parse_project(with_clip(clip({ grade: { lift: { r: 2 }, lut: { kind: "file", path: "/a.cube" } } }))).tracks[0].clips[0];
    expect(c.grade).toEqual({
      lift: { r: 1, g: 0, b: 0, y: 0 },
      gamma: { r: 0, g: 0, b: 0, y: 0 },
      gain: { r: 0, g: 0, b: 0, y: 0 },
      hsl: {},
      curves: {},
      lut: { kind: "file", path: "/a.cube", name: "LUT", strength: 1 },
    });
    expect("grade" in parse_project(with_clip(clip({ grade: "warm" }))).tracks[0].clips[0]).toBe(false);
  });
});

describe("parse_project: assets", () => {
  const asset = (over: Json = {}) => ({ id: "asset_1", path: "/media/clip one.mp4", ...over });

  it("fills a minimal asset", () => {
    expect(parse_project(stored({ assets: [asset()] })).assets[0]).toEqual({
      id: "asset_1",
      kind: "video",
      name: "clip one.mp4",
      path: "/media/clip one.mp4",
      hash: "",
      size: 0,
      duration: 0,
      hasAudio: false,
    });
    const a = parse_project(stored({ assets: [{ id: "a", path: "/music/song.mp3", kind: "audio" }] })).assets[0];
    expect([a.name, a.hasAudio]).toEqual(["song.mp3", true]);
  });

  it("reads every optional key", () => {
    const a = parse_project(
      stored({
        assets: [
          asset({
            kind: "image",
            name: "Pic",
            hash: "ab",
            size: 10,
            duration: -2,
            hasAudio: true,
            startTime: 1.458667,
            videoStart: 1.5,
            audioStart: -0.041333,
            audioEnd: "2",
            pictureEnd: 0.04,
            width: 100,
            height: "50",
            fps: 29.97,
            rotation: 45,
            audioChannels: 2,
            codec: "h264",
            proxyPath: "/p.mp4",
            loudness: -14,
            label: "teal",
            note: "a note",
            beats: { bpm: 120, beats: [2, -1, 1, "x"], downbeats: "none" },
            extra: true,
          }),
        ],
      }),
    ).assets[0];
    expect(a).toEqual({
      id: "asset_1",
      kind: "image",
      name: "Pic",
      path: "/media/clip one.mp4",
      hash: "ab",
      size: 10,
      duration: 0,
      hasAudio: true,
      startTime: 1.458667,
      videoStart: 1.5,
      audioStart: -0.041333,
      pictureEnd: 0.04,
      width: 100,
      fps: { num: 30000, den: 1001 },
      audioChannels: 2,
      codec: "h264",
      proxyPath: "/p.mp4",
      beats: { bpm: 120, beats: [1, 2], downbeats: [], confidence: 0 },
      loudness: -14,
      label: "teal",
      note: "a note",
    });
  });

  it("drops labels, rotations and notes that do not fit", () => {
    const a = parse_project(stored({ assets: [asset({ label: "red", rotation: "90", note: "", beats: { bpm: 1 } })] })).assets[0];
    for (const key of ["label", "rotation", "note", "beats"]) expect(key in a).toBe(false);
    expect(parse_project(stored({ assets: [asset({ rotation: 270 })] })).assets[0].rotation).toBe(270);
  });

  it("cuts notes at 500 code units without splitting a surrogate pair", () => {
    const long = "a".repeat(499) + "😀" + "b";
    const note = parse_project(stored({ assets: [asset({ note: long })] })).assets[0].note!;
    expect(note).toBe("a".repeat(499));
    expect(parse_project(stored({ assets: [asset({ note: "x".repeat(600) })] })).assets[0].note).toHaveLength(500);
  });

  it("reads credits", () => {
    const a = parse_project(
      stored({
        assets: [
          asset({
            credit: { provider: "p".repeat(50), attribution: "By someone", itemId: "", title: "T", author: "", commercial: true, x: 1 },
          }),
        ],
      }),
    ).assets[0];
    expect(a.credit).toEqual({
      provider: "p".repeat(40),
      providerName: "p".repeat(40),
      itemId: "",
      licence: "Unknown licence",
      attribution: "By someone",
      attributionRequired: true,
      commercial: true,
      title: "T",
    });
    expect("credit" in parse_project(stored({ assets: [asset({ credit: { provider: "p" } })] })).assets[0]).toBe(false);
  });

  it.each([
    [[{ path: "/a" }], "Media 1 is damaged."],
    [[asset(), { id: "b" }], "Media 2 is damaged."],
    [["x"], "Media 1 is damaged."],
  ])("%j fails with %j", (assets, message) => {
    fails(JSON.stringify(stored({ assets })), message);
  });

  it("removes a binId that names no bin, also when the project has no bins", () => {
    const p = parse_project(stored({ assets: [asset({ binId: "bin_gone" })] }));
    expect("binId" in p.assets[0]).toBe(false);
    expect("bins" in p).toBe(false);
    const q = parse_project(
      stored({ bins: [{ id: "bin_a", name: "A" }], assets: [asset({ binId: "bin_a" }), asset({ id: "asset_2", binId: "bin_b" })] }),
    );
    expect(q.assets[0].binId).toBe("bin_a");
    expect("binId" in q.assets[1]).toBe(false);
  });
});

describe("parse_project: markers, bins, captions and Drive flags", () => {
  it("drops a marker without an id and reads on", () => {
    const p = parse_project(
      stored({
        markers: [
          { t: 1, name: "no id" },
          { id: "m1", t: -1, colour: "teal", todo: true, done: "yes", note: "" },
          { id: "m2", t: 2, name: "Two", colour: "gold", note: "n".repeat(2100) },
          { id: "m3" },
        ],
      }),
    );
    expect(p.markers).toEqual([
      { id: "m1", t: 0, name: "", colour: "ember", todo: true },
      { id: "m2", t: 2, name: "Two", colour: "gold", note: "n".repeat(2000) },
    ]);
  });

  it("reads bins and removes parents that name no bin or the bin itself", () => {
    const p = parse_project(
      stored({
        bins: [
          { id: "a", name: "A" },
          { id: "b", parentId: "a" },
          { id: "c", name: "C", parentId: "c" },
          { id: "d", name: "x".repeat(200), parentId: "zzz" },
          { name: "no id" },
        ],
      }),
    );
    expect(p.bins).toEqual([
      { id: "a", name: "A" },
      { id: "b", name: "Bin", parentId: "a" },
      { id: "c", name: "C" },
      { id: "d", name: "x".repeat(120) },
    ]);
    expect("bins" in parse_project(stored({ bins: [{ name: "x" }] }))).toBe(false);
    expect("bins" in parse_project(stored({ bins: "x" }))).toBe(false);
  });

  it("reads caption tracks", () => {
    const p = parse_project(
      stored({
        captions: [
          {
            id: "captions_1",
            burnIn: true,
            style: { size: 48 },
            captions: [
              { id: "cap_2", start: 3, end: 4, text: "b" },
              { id: "cap_1", start: 1, end: 2, text: "a" },
              { id: "cap_3", start: 1, text: "no end" },
            ],
          },
          { name: "no id" },
        ],
      }),
    );
    expect(p.captions).toEqual([
      {
        id: "captions_1",
        name: "Captions",
        language: "en",
        burnIn: true,
        style: { ...default_text_style(), size: 48 },
        position: 0.85,
        captions: [
          { id: "cap_2", start: 3, end: 4, text: "b" },
          { id: "cap_1", start: 1, end: 2, text: "a" },
        ],
      },
    ]);
  });

  it("reads Drive flags only when enabled is exactly true", () => {
    expect(parse_project(stored({ cloud: { enabled: true, etag: "e1", synced: 5, x: 1 } })).cloud).toEqual({ enabled: true, etag: "e1" });
    expect("cloud" in parse_project(stored({ cloud: { enabled: "true" } }))).toBe(false);
    expect("cloud" in parse_project(stored({ cloud: true }))).toBe(false);
  });

  it("keeps no top-level key that the document does not name", () => {
    const p = parse_project(stored({ extra: 1, thumbnail: "x" }));
    expect(Object.keys(p)).toEqual(["version", "id", "name", "created", "modified", "settings", "assets", "tracks", "markers", "captions"]);
  });

  it("counts lists stored as anything but arrays as empty", () => {
    const p = parse_project(stored({ assets: {}, markers: "x", captions: 5 }));
    expect([p.assets, p.markers, p.captions]).toEqual([[], [], []]);
    const c = parse_project(stored({ tracks: [{ id: "t", clips: { a: 1 } }] }));
    expect(c.tracks[0].clips).toEqual([]);
  });
});

function engine_project(): Project {
  const p = new_project({ name: "Round trip", presetId: "tiktok" });
  const main = p.tracks[0];
  main.clips.push(
    make_clip({ start: 0, duration: 2, assetId: "asset_a", name: "A", in: 1, out: 3 }),
    make_clip({ start: 2, duration: 1.5, colour: "#336699", transitionIn: { kind: "fade", duration: 0.5 } }),
  );
  const title = make_track("text", "Text 1");
  title.clips.push(
    make_clip({
      start: 0.5,
      duration: 2,
      text: {
        text: 'Hello\n"world"\t\u0001',
        style: default_text_style(),
        animIn: "fade",
        animOut: "fade",
        animInDuration: 0.3,
        animOutDuration: 0.3,
      },
      keyframes: {
        opacity: [
          { t: 0, v: 0, ease: "easeIn" },
          { t: 1, v: 1, ease: "linear" },
        ],
      },
    }),
  );
  p.tracks.unshift(title);
  p.tracks[2].pan = -0.25;
  p.assets.push({
    id: "asset_a",
    kind: "video",
    name: "a.mp4",
    path: "/m/a.mp4",
    hash: "",
    size: 5,
    duration: 10,
    hasAudio: true,
    fps: { num: 24000, den: 1001 },
  });
  p.markers.push({ id: "marker_1", t: 1, name: "M", colour: "gold" });
  p.bins = [{ id: "bin_1", name: "Shots" }];
  p.cloud = { enabled: true, etag: "v1" };
  return p;
}

describe("serialize_project", () => {
  it("writes keys in code-unit order at every level, with 2-space indentation and a final newline", () => {
    const p = new_project({ name: "N", id: "project_abc" });
    p.created = p.modified = "2024-01-01T00:00:00.000Z";
    p.tracks = [{ ...p.tracks[0], id: "track_1", clips: [make_clip({ id: "clip_1", start: 0, duration: 1 })] }];
    const text = serialize_project(p);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text.endsWith("\n\n")).toBe(false);
    const top = [...text.matchAll(/^ {2}"([^"]+)":/gm)].map((m) => m[1]);
    expect(top).toEqual(["assets", "captions", "created", "id", "markers", "modified", "name", "settings", "tracks", "version"]);
    const clipKeys = [...text.matchAll(/^ {10}"([^"]+)":/gm)].map((m) => m[1]);
    expect(clipKeys).toEqual([
      "audioDetached",
      "colourAdjust",
      "duration",
      "fadeIn",
      "fadeOut",
      "id",
      "in",
      "keepPitch",
      "keyframes",
      "name",
      "out",
      "pan",
      "reverse",
      "speed",
      "start",
      "transform",
      "volume",
    ]);
    expect(text).toContain('  "assets": [],\n');
    expect(text).toContain('        "keyframes": {},\n');
    expect(text).toContain('    "fps": {\n      "den": 1,\n      "num": 30\n    },\n');
    expect(text.startsWith('{\n  "assets": [],\n  "captions": [],\n  "created": "2024-01-01T00:00:00.000Z",\n')).toBe(true);
  });

  it("sorts keys by UTF-16 code units", () => {
    const p = new_project({ name: "N" });
    p.tracks[0].clips.push(
      make_clip({ start: 0, duration: 1, keyframes: { b: [], B: [], a: [], é: [], _: [], "😀": [], "\uFFFF": [] } as never }),
    );
    const text = serialize_project(p);
    const lanes = text.slice(text.indexOf('"keyframes"'), text.indexOf('"name"', text.indexOf('"keyframes"')));
    const order = [...lanes.matchAll(/"([^"]+)": \[\]/g)].map((m) => m[1]);
    expect(order).toEqual(["B", "_", "a", "b", "é", "😀", "\uFFFF"]);
  });

  it("sorts array-index keys by code units too", () => {
    const p = new_project({ name: "N" });
    p.tracks[0].clips.push(make_clip({ start: 0, duration: 1, keyframes: { a: [], "9": [], "1a": [], "10": [], " ": [] } as never }));
    const text = serialize_project(p);
    const lanes = text.slice(text.indexOf('"keyframes"'), text.indexOf('"name"', text.indexOf('"keyframes"')));
    expect([...lanes.matchAll(/"([^"]+)": \[\]/g)].map((m) => m[1])).toEqual([" ", "10", "1a", "9", "a"]);
  });

  it("writes the same text by either writer", () => {
    const p = engine_project();
    const plain = serialize_project(p);
    const clip = p.tracks[0].clips[0]; // the title, whose "opacity" lane follows "7"
    clip.keyframes = { ...clip.keyframes, "7": [{ t: 0, v: 1, ease: "hold" }] };
    const withIndex = serialize_project(p);
    expect(withIndex).not.toBe(plain);
    expect(withIndex.replace(/\n {12}"7": \[\n(?: {14}.*\n)+? {12}\],/, "")).toBe(plain);
    expect(parse_project(withIndex).tracks[0].clips[0].keyframes["7"]).toEqual([{ t: 0, v: 1, ease: "hold" }]);
  });

  it("reuses nothing of the project in the text's canonical form (the project is unchanged)", () => {
    const p = engine_project();
    const before = JSON.stringify(p);
    serialize_project(p);
    expect(JSON.stringify(p)).toBe(before);
    expect(Object.keys(p)[0]).toBe("version");
  });

  it("writes numbers in the shortest form and strings with the JSON escapes", () => {
    const p = new_project({ name: '"q" \\ \b\t\n\f\r\u0000\u001f\u007f é 😀 \u2028' });
    p.settings.width = 1e21;
    p.settings.height = 0.0000001;
    p.tracks[0].gainDb = -0;
    p.tracks[0].clips.push(make_clip({ start: 0.1 + 0.2, duration: 30 }));
    const text = serialize_project(p);
    expect(text).toContain('"name": "\\"q\\" \\\\ \\b\\t\\n\\f\\r\\u0000\\u001f\u007f é 😀 \u2028",');
    expect(text).toContain('"width": 1e+21');
    expect(text).toContain('"height": 1e-7,');
    expect(text).toContain('"gainDb": 0,');
    expect(text).toContain('"start": 0.30000000000000004,');
    expect(text).toContain('"duration": 30,');
    expect(text).toContain('"sampleRate": 48000,');
  });

  it("leaves out members whose value is undefined", () => {
    const p = new_project({ name: "N" });
    const c = make_clip({ start: 0, duration: 1 });
    (c as unknown as Json).label = undefined;
    p.tracks[0].clips.push(c);
    const text = serialize_project(p);
    expect(text).not.toContain("label");
    expect(text).not.toContain("undefined");
  });

  it("writes the same text again after reading a project that the engine made", () => {
    const p = engine_project();
    const text = serialize_project(p);
    const back = parse_project(text);
    expect(back).toEqual(p);
    expect(serialize_project(back)).toBe(text);
    expect(JSON.parse(text)).toEqual(JSON.parse(JSON.stringify(p)));
  });

  it("is stable for a project read from any stored form", () => {
    const text = serialize_project(parse_project(stored({ version: 0, settings: { fps: 25 }, extra: 1 })));
    expect(serialize_project(parse_project(text))).toBe(text);
  });
});

describe('keys such as "__proto__"', () => {
  const evil =
    '{"__proto__":{"polluted":1},"version":2,"id":"p","settings":{"__proto__":{"width":3}},"tracks":[{"id":"t","kind":"video","main":true,"clips":[' +
    '{"id":"c","start":0,"duration":1,' +
    '"keyframes":{"__proto__":[{"t":0,"v":1}],"constructor":[{"t":0,"v":2}]},' +
    '"text":{"text":"x","style":{"__proto__":{"evil":true},"size":10}},' +
    '"shape":{"kind":"rect","fill":{"type":"solid","colour":"#FFFFFF","__proto__":{"x":1}}},' +
    '"effects":[{"id":"fx","kind":"blur","params":{"__proto__":5,"toString":1}}],' +
    '"transitionIn":{"kind":"fade","duration":1,"params":{"__proto__":[1,2]}},' +
    '"grade":{"__proto__":{"lift":{"r":1}},"hsl":{"__proto__":{"hue":10}}}' +
    "}]}]}";

  it("never changes a prototype and never pollutes Object.prototype", () => {
    const p = parse_project(evil);
    const c = p.tracks[0].clips[0];
    for (const o of [
      p,
      p.settings,
      c,
      c.keyframes,
      c.text!,
      c.text!.style,
      c.shape!,
      c.shape!.fill!,
      c.effects![0].params,
      c.transitionIn!.params!,
      c.grade!,
      c.grade!.hsl,
    ]) {
      expect(Object.getPrototypeOf(o)).toBe(Object.prototype);
    }
    expect(({} as Json).polluted).toBeUndefined();
    expect(({} as Json).evil).toBeUndefined();
    expect((p as unknown as Json).polluted).toBeUndefined();
    expect(p.settings.width).toBe(1920);
    expect((c.text!.style as Json).evil).toBeUndefined();
    expect(c.grade!.lift).toEqual({ r: 0, g: 0, b: 0, y: 0 });
    expect(c.grade!.hsl).toEqual({});
  });

  it("keeps such keys as plain own keys where any key is allowed, and writes them back", () => {
    const p = parse_project(evil);
    const c = p.tracks[0].clips[0];
    expect(Object.keys(c.keyframes).sort()).toEqual(["__proto__", "constructor"]);
    expect(Object.getOwnPropertyDescriptor(c.keyframes, "__proto__")?.value).toEqual([{ t: 0, v: 1, ease: "easeInOut" }]);
    expect(Object.getOwnPropertyDescriptor(c.effects![0].params, "__proto__")?.value).toBe(5);
    expect(Object.getOwnPropertyDescriptor(c.text!.style, "__proto__")?.value).toEqual({ evil: true });
    const text = serialize_project(p);
    expect(text).toContain('"__proto__": [');
    const again = parse_project(text);
    expect(serialize_project(again)).toBe(text);
    expect(Object.getPrototypeOf(again.tracks[0].clips[0].keyframes)).toBe(Object.prototype);
  });

  it("is safe when the input is an already parsed value", () => {
    const p = parse_project(JSON.parse(evil));
    expect(Object.getPrototypeOf(p.tracks[0].clips[0].keyframes)).toBe(Object.prototype);
    expect(({} as Json).polluted).toBeUndefined();
  });
});
