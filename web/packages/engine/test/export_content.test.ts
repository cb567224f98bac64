/// <reference types="node" />
// Exports checked by what they show: sources whose every frame holds its number and whose
// sound names its time, read back frame by frame and window by window.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";
import {
  type Asset,
  type FrameRate,
  type Project,
  clip_for_asset,
  compile_export,
  export_settings_for,
  frame_at,
  last_picture_time,
  make_clip,
  new_project,
  no_overlays,
  picture_time_at,
  project_duration,
  source_time_at,
} from "./export_fixtures";
import { admission_problems, native_admission } from "./export_admission";
import { ffmpeg, run_job } from "./export_tool";
import {
  expected_at,
  coded_picture,
  container_duration,
  expected_frames,
  make_coded_source,
  read_frame_code,
  read_frames,
  read_text,
  SOUND_RATE,
  sound_peak,
  sound_place,
  sound_samples,
  start_time,
  video_start_time,
  stream_starts,
} from "./frame_coded";

let dir = "";

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-content-"));
});

afterAll(() => {
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
});

describe.concurrent("frame-coded sources", () => {
  // Each container the export reads pieces of, with a start time of its own or not.
  const CONTAINERS: [string, string[], number][] = [
    ["mp4", [], 0],
    ["mkv", ["-output_ts_offset", "3"], 3],
    ["webm", [], 0],
    ["ts", [], 1.4],
  ];
  it.for(CONTAINERS)("a %s file says each frame's number and its sound's time", async ([ext, extra, start], { expect }) => {
    const path = join(dir, "self." + ext);
    const rate = { num: 25, den: 1 };
    await make_coded_source(path, { width: 160, height: 90, rate, seconds: 3, id: 2, extra });
    expect(await start_time(path)).toBeCloseTo(start, 0);
    const read = (await read_frames(path, 160, 90)).map(read_text);
    expect(read).toEqual(Array.from({ length: 75 }, (_, k) => "2:" + k));
    const samples = await sound_samples(path);
    // Within a codec's own delay (Opus keeps its first 7 ms out of its start time).
    for (const at of [0.3, 1.5, 2.7]) expect(Math.abs(sound_place(samples, at)! - at), "at " + at).toBeLessThan(0.01);
  });

  it("a black frame and a blend of two frames read as neither", ({ expect }) => {
    // Levels as coded (16 … 235), the frame a quarter of the source's size.
    const coded = (n: number) => coded_picture(n, 1, 64, 36).map((v) => 16 + Math.round((v * 219) / 255));
    const [a, b] = [coded(5), coded(6)];
    expect(read_frame_code(a, 64, 36)).toEqual({ id: 1, frame: 5 });
    expect(read_frame_code(Buffer.alloc(64 * 36, 16), 64, 36)).toBe("black");
    expect(
      read_frame_code(
        a.map((v, i) => (v + b[i]) >> 1),
        64,
        36,
      ),
    ).toBe("unreadable");
  });

  it("the frame expected at an instant is the last one begun by then", ({ expect }) => {
    const CASES: [number, number, number, number[]][] = [
      [0, 25, 1, [0]],
      [0.038, 25, 1, [0]],
      [0.04, 25, 1, [0, 1]],
      [0.0405, 25, 1, [0, 1]],
      [0.042, 25, 1, [1]],
      [1 / 30, 30000, 1001, [0, 1]],
      [0.55, 30000, 1001, [16]],
    ];
    for (const [s, num, den, frames] of CASES) expect(expected_frames(s, { num, den }), `${s} s at ${num}/${den}`).toEqual(frames);
  });
});

/** Small frames: the cells stay many pixels wide, and a two-core machine encodes them quickly. */
const W = 160;
const H = 90;
const ENCODERS = ["libx264", "aac"];
const RATE: FrameRate = { num: 25, den: 1 };
/** Pieces of the source the timeline shows, in seconds from its first frame. */
const PIECES = 10;
const PIECE = 1.2;

/**
 * The sources: each container the export reads, starting at 0 and not. A cut made with stream
 * copy keeps its source's timestamps and starts at the key frame before the cut (key frames
 * every 37 frames, so at no whole second); MPEG-TS starts at 1.4 s.
 */
const SOURCES: { name: string; ext: string; extra?: string[]; cut?: boolean }[] = [
  { name: "mp4", ext: "mp4" },
  { name: "mp4 at 3 s", ext: "mp4", extra: ["-output_ts_offset", "3"] },
  { name: "mkv", ext: "mkv" },
  { name: "mkv at 3 s", ext: "mkv", extra: ["-output_ts_offset", "3"] },
  { name: "mkv cut", ext: "mkv", cut: true },
  { name: "webm", ext: "webm" },
  { name: "webm cut", ext: "webm", cut: true },
  { name: "ts", ext: "ts" },
];

interface Source {
  asset: Asset;
  /** The id its frames hold. */
  id: number;
  /** The number its first frame holds (a cut's first frame is its source's frame at the cut). */
  first: number;
  /** Seconds from its first frame to its first sound. */
  soundFrom: number;
}

const sources = new Map<string, Source>();
const tally: { what: string; checked: number; wrong: number; sound: number; soundWrong: number }[] = [];

async function make_source(k: number, s: (typeof SOURCES)[number]): Promise<Source> {
  const path = join(dir, "source-" + k + "." + s.ext);
  if (s.cut) {
    const whole = join(dir, "whole-" + k + "." + s.ext);
    await make_coded_source(whole, { width: W, height: H, rate: RATE, seconds: 20, id: k % 4, keyInterval: 37 });
    await ffmpeg(["-ss", "5.3", "-i", whole, "-c", "copy", "-copyts", "-y", path]);
  } else {
    await make_coded_source(path, { width: W, height: H, rate: RATE, seconds: PIECES * PIECE + 1, id: k % 4, extra: s.extra });
  }
  const [startTime, videoStart, streams, frames] = await Promise.all([
    start_time(path),
    video_start_time(path),
    stream_starts(path),
    read_frames(path, W, H),
  ]);
  const first = frames[0];
  if (typeof first === "string") throw new Error(s.name + ": its first frame reads " + first);
  const asset: Asset = {
    id: "src" + k,
    kind: "video",
    name: s.name,
    path,
    hash: "",
    size: 0,
    duration: (frames.length * RATE.den) / RATE.num,
    hasAudio: true,
    // As the probe records it: to the microsecond.
    startTime: Math.round(startTime * 1e6) / 1e6,
    videoStart: Math.round(videoStart * 1e6) / 1e6,
    width: W,
    height: H,
    fps: RATE,
  };
  return { asset, id: k % 4, first: first.frame, soundFrom: Math.max(0, (streams.audio ?? 0) - (streams.video ?? 0)) };
}

/** The timeline: the pieces in the file's order or the other way round, at the project's rate. */
function document(source: Source, reversed: boolean): Project {
  const p = new_project({ name: "Pieces", width: W, height: H, fps: RATE });
  p.assets = [source.asset];
  const main = p.tracks.find((t) => t.main)!;
  for (let i = 0; i < PIECES; i++) {
    const k = reversed ? PIECES - 1 - i : i;
    main.clips.push(make_clip({ assetId: source.asset.id, start: i * PIECE, duration: PIECE, in: k * PIECE, out: (k + 1) * PIECE }));
  }
  return p;
}

/**
 * What the export shows wrong: each frame against the source frame the timeline names at its
 * time, and the sound's place in the middle and near both ends of each piece.
 */
async function check(
  p: Project,
  source: Source,
  rate: FrameRate,
  output: string,
): Promise<{ frames: number; wrong: string[]; sounds: number; soundWrong: string[] }> {
  const fps = rate.num / rate.den;
  const shown = await read_frames(output, W, H);
  const wrong: string[] = [];
  const want = Math.round(PIECES * PIECE * fps);
  if (shown.length !== want) wrong.push(`${shown.length} frames, not ${want}`);
  shown.forEach((got, k) => {
    const e = expected_at(p, k / fps, () => RATE);
    const frames = e ? e.frames.map((f) => f + source.first) : [];
    if (typeof got === "string" || got.id !== source.id || !frames.includes(got.frame))
      wrong.push(`${k}: ${read_text(got)}, not ${frames.join(" or ")}`);
  });
  const samples = await sound_samples(output);
  const main = p.tracks.find((t) => t.main)!;
  const soundWrong: string[] = [];
  let sounds = 0;
  for (const clip of main.clips) {
    for (const at of [clip.start + 0.1, clip.start + clip.duration / 2, clip.start + clip.duration - 0.1]) {
      const s = source_time_at(clip, at);
      // A cut's first sound packets decode without what came before them.
      if (s < source.soundFrom + 0.1) continue;
      sounds++;
      const heard = sound_place(samples, at);
      const named = (source.first * RATE.den) / RATE.num + s;
      // Within a source frame: the codecs' own delays, and the first packets of a cut's sound,
      // move it by up to about 20 ms; a piece from the wrong place is off by a second or more.
      if (heard === undefined || Math.abs(heard - named) > 0.04)
        soundWrong.push(`${at.toFixed(2)} s: ${heard?.toFixed(3)}, not ${named.toFixed(3)}`);
    }
  }
  return { frames: shown.length, wrong, sounds, soundWrong };
}

const OTHER: FrameRate = { num: 30, den: 1 };
/** Each source's pieces in the file's order and reversed, exported at the project's rate and at another. */
const CASES = SOURCES.flatMap((s) =>
  [false, true].flatMap((reversed) =>
    [RATE, OTHER].map((rate) => [s.name, reversed ? "reversed" : "in order", `${rate.num} fps`, reversed, rate] as const),
  ),
);
type Case = (typeof CASES)[number];

/** Each case exported once, for both of its checks. */
const exported = new Map<string, Promise<Awaited<ReturnType<typeof check>>>>();

function export_case([name, order, at, reversed, rate]: Case): Promise<Awaited<ReturnType<typeof check>>> {
  const label = (name + "-" + order + "-" + at).replace(/\W+/g, "-");
  const known = exported.get(label);
  if (known) return known;
  const run = (async () => {
    const source = sources.get(name)!;
    const p = document(source, reversed);
    const settings = { ...export_settings_for("custom", p), fps: rate, width: W, height: H, quality: { mode: "crf" as const, value: 20 } };
    const tempDir = join(dir, "job-" + label);
    const output = join(dir, label + ".mp4");
    const job = compile_export(p, settings, no_overlays(), { output, encoders: ENCODERS, filters: [], tempDir });
    const problems = admission_problems(job, tempDir);
    const native = native_admission(job, tempDir);
    if (problems.length > 0 || (native !== null && native !== "admitted"))
      throw new Error("not admitted: " + [...problems, native].join("; "));
    await run_job(job, tempDir);
    const r = await check(p, source, rate, output);
    tally.push({
      what: [name, order, at].join(", "),
      checked: r.frames,
      wrong: r.wrong.length,
      sound: r.sounds,
      soundWrong: r.soundWrong.length,
    });
    return r;
  })();
  exported.set(label, run);
  return run;
}

describe.concurrent("exports of frame-coded files", () => {
  beforeAll(async () => {
    const made = await Promise.all(SOURCES.map((s, k) => make_source(k, s)));
    SOURCES.forEach((s, k) => sources.set(s.name, made[k]));
  }, 120_000);

  afterAll(() => {
    if (tally.some((t) => t.wrong > 0 || t.soundWrong > 0)) {
      const rows = tally
        .sort((a, b) => a.what.localeCompare(b.what))
        .map((t) => `${t.what.padEnd(34)} ${t.checked} frames, ${t.wrong} wrong; ${t.sound} sounds, ${t.soundWrong} wrong`);
      console.log(["Frames and sounds of each export:", ...rows].join("\n"));
    }
  });

  it.for(CASES)("the %s file's pieces %s at %s sound where the timeline names", async (c, { expect }) => {
    const r = await export_case(c);
    expect(r.soundWrong.slice(0, 12), r.soundWrong.length + " sounds wrong").toEqual([]);
  });

  it.for(CASES)("the %s file's pieces %s at %s show the frames the timeline names", async (c, { expect }) => {
    const r = await export_case(c);
    expect(r.wrong.slice(0, 12), r.wrong.length + " frames wrong").toEqual([]);
  });
});

/**
 * Whole files and their ends: each container, with timestamps from 0 and not, and with sound
 * that starts before the picture. Most assets are as long as their container says, as the
 * probe once recorded it, so a whole clip may reach past the file's last picture (by its start
 * time) and past the end of its sound: there the last picture holds and the sound is silence,
 * each where the timeline names it. The rest are as long as their picture.
 */
const ENDS: {
  name: string;
  ext: string;
  extra?: string[];
  cut?: boolean;
  soundLead?: number;
  soundAfter?: number;
  soundLate?: number;
  /** The asset's length from its first picture to the end of its last, not the container's. */
  pictureLength?: boolean;
  /** Seconds of picture, ENDS_SECONDS unless given. */
  seconds?: number;
}[] = [
  { name: "mkv", ext: "mkv" },
  { name: "mkv at 3 s", ext: "mkv", extra: ["-output_ts_offset", "3"] },
  { name: "mkv at 3 s, picture's length", ext: "mkv", extra: ["-output_ts_offset", "3"], pictureLength: true },
  { name: "mkv, sound 0.4 s first", ext: "mkv", soundLead: 0.4 },
  { name: "mkv, sound 0.5 s after", ext: "mkv", soundAfter: 0.5 },
  { name: "mkv, sound 0.3 s late", ext: "mkv", soundLate: 0.3 },
  { name: "webm", ext: "webm" },
  { name: "webm cut", ext: "webm", cut: true },
  { name: "webm cut, picture's length", ext: "webm", cut: true, pictureLength: true },
  { name: "webm, sound 0.4 s first", ext: "webm", soundLead: 0.4 },
  { name: "mp4", ext: "mp4" },
  { name: "mp4 at 3 s", ext: "mp4", extra: ["-output_ts_offset", "3"] },
  { name: "mp4, sound 0.4 s first", ext: "mp4", soundLead: 0.4 },
  { name: "mp4, sound 0.4 s first, picture's length", ext: "mp4", soundLead: 0.4, pictureLength: true },
  { name: "mp4, sound 0.3 s late", ext: "mp4", soundLate: 0.3 },
  { name: "ts at 0", ext: "ts", extra: ["-muxdelay", "0", "-muxpreload", "0", "-bf", "0"] },
  { name: "ts", ext: "ts" },
  { name: "ts, sound 0.4 s first", ext: "ts", soundLead: 0.4 },
  { name: "ts, sound 0.3 s late", ext: "ts", soundLate: 0.3 },
  // A song's cover: one picture beside the whole song, as long as its sound.
  { name: "mp4, one picture, 8 s of sound", ext: "mp4", seconds: 0.04, soundAfter: 7.96 },
  { name: "mkv, 3 s of picture, 8 s of sound", ext: "mkv", seconds: 3, soundAfter: 5 },
];
/** The sources' length in seconds (a cut's whole file before the cut). */
const ENDS_SECONDS = 6;

interface EndsSource extends Source {
  /** Frames its picture holds. */
  frames: number;
  /** Where its sound is heard, in seconds from the first picture, and the chirp's time there. */
  sound: [number, number];
  chirpLead: number;
}

const ends = new Map<string, EndsSource>();
const endsTally: { what: string; checked: number; wrong: number; black: number; sound: number; soundWrong: number }[] = [];

async function make_ends_source(k: number, s: (typeof ENDS)[number]): Promise<EndsSource> {
  const path = join(dir, "ends-" + k + "." + s.ext);
  const id = k % 4;
  if (s.cut) {
    const whole = join(dir, "ends-whole-" + k + "." + s.ext);
    await make_coded_source(whole, { width: W, height: H, rate: RATE, seconds: ENDS_SECONDS + 6, id, keyInterval: 37 });
    await ffmpeg(["-ss", "5.3", "-i", whole, "-c", "copy", "-copyts", "-y", path]);
  } else {
    await make_coded_source(path, {
      width: W,
      height: H,
      rate: RATE,
      seconds: s.seconds ?? ENDS_SECONDS,
      id,
      extra: s.extra,
      soundLead: s.soundLead,
      soundAfter: s.soundAfter,
      soundLate: s.soundLate,
    });
  }
  const [startTime, videoStart, duration, frames, samples] = await Promise.all([
    start_time(path),
    video_start_time(path),
    container_duration(path),
    read_frames(path, W, H),
    sound_samples(path),
  ]);
  const first = frames[0];
  if (typeof first === "string") throw new Error(s.name + ": its first frame reads " + first);
  let from = 0;
  while (from < samples.length && Math.abs(samples[from]) < 0.05) from++;
  const heard: [number, number] = [from / SOUND_RATE, samples.length / SOUND_RATE];
  const probe = heard[0] + 0.5;
  const asset: Asset = {
    id: "ends" + k,
    kind: "video",
    name: s.name,
    path,
    hash: "",
    size: 0,
    duration: s.pictureLength ? (frames.length * RATE.den) / RATE.num : duration,
    // Where the sound goes on past the picture, the probe says where the picture ends.
    ...(s.soundAfter ? { pictureEnd: (frames.length * RATE.den) / RATE.num } : {}),
    hasAudio: true,
    startTime: Math.round(startTime * 1e6) / 1e6,
    videoStart: Math.round(videoStart * 1e6) / 1e6,
    width: W,
    height: H,
    fps: RATE,
    codec: s.ext === "webm" ? "vp8" : "h264",
  };
  return {
    asset,
    id,
    first: first.frame,
    soundFrom: heard[0],
    frames: frames.length,
    sound: heard,
    chirpLead: sound_place(samples, probe)! - probe,
  };
}

/**
 * The timeline: a piece touching each end of the file either way, the whole file backwards
 * and forwards as placing it makes the clip, and where the asset outlasts the picture, a piece
 * across the picture's last frame either way.
 */
function ends_document(source: EndsSource): Project {
  let p = new_project({ name: "Ends", width: W, height: H, fps: RATE });
  p.assets = [source.asset];
  const whole = clip_for_asset(p, source.asset, {}, 0);
  const D = whole.out;
  const T = (source.frames * RATE.den) / RATE.num;
  // From, to, backwards, speed (the sound keeps its pitch, which names its place).
  const pieces: [number, number, boolean, number][] = [
    [0, 1.2, false, 1],
    [0, 1.2, true, 1],
    [0, D, true, 1],
    [D - 1.2, D, false, 1],
    [D - 1.2, D, true, 1],
    [0, 0.8, false, 0.5],
    [D - 2.4, D, true, 2],
  ];
  if (D > T + 0.1) {
    const across = Math.max(0, T - 0.6);
    pieces.push([across, Math.min(D, T + 0.6), false, 1], [across, Math.min(D, T + 0.6), true, 1]);
  }
  // Last, where nothing read after it keeps its file open past the end.
  pieces.push([0, D, false, 1]);
  const main = p.tracks.find((t) => t.main)!;
  let at = 0;
  for (const [from, to, reverse, speed] of pieces) {
    const duration = Math.round(((to - from) / speed) * RATE.num) / RATE.num;
    const clip = make_clip({ assetId: source.asset.id, start: at, duration, in: to - duration * speed, out: to, reverse, speed });
    main.clips.push({ ...clip, keepPitch: true });
    at += duration;
  }
  return p;
}

/**
 * Each frame against the source frame the viewer shows at its time (the last one begun by then,
 * the file's last past its end); the sound every 0.1 s against the chirp's time the timeline
 * names there, silence where that is outside the file's sound.
 */
async function check_ends(p: Project, source: EndsSource, rate: FrameRate, output: string) {
  const fps = rate.num / rate.den;
  const shown = await read_frames(output, W, H);
  const wrong: string[] = [];
  let black = 0;
  const main = p.tracks.find((t) => t.main)!;
  const want = frame_at(project_duration(p), rate);
  if (shown.length !== want) wrong.push(`${shown.length} frames, not ${want}`);
  // The viewer seeks no later than within the file's last frame.
  const last = last_picture_time((source.frames * RATE.den) / RATE.num, RATE);
  shown.forEach((got, k) => {
    const t = k / fps;
    const clip = main.clips.find((c) => c.start <= t + 1e-9 && t + 1e-9 < c.start + c.duration)!;
    const frames = expected_frames(Math.min(picture_time_at(clip, t), last), RATE).map((f) => f + source.first);
    if (typeof got === "string" || got.id !== source.id || !frames.includes(got.frame)) {
      if (got === "black") black++;
      wrong.push(`${k}: ${read_text(got)}, not ${frames.join(" or ")}`);
    }
  });
  const samples = await sound_samples(output);
  const soundWrong: string[] = [];
  let sounds = 0;
  for (const clip of main.clips) {
    for (let at = clip.start + 0.1; at < clip.start + clip.duration - 0.1 + 1e-9; at += 0.1) {
      const s = source_time_at(clip, at);
      // Within a window of either end of the file's sound, or of a cut in the timeline, either may be heard.
      const edge = Math.min(Math.abs(s - source.sound[0]), Math.abs(s - source.sound[1]));
      if (edge < 0.05) continue;
      sounds++;
      if (s < source.sound[0] || s > source.sound[1]) {
        const peak = sound_peak(samples, at);
        if (peak > 0.02) soundWrong.push(`${at.toFixed(2)} s: sound (${peak.toFixed(2)}) past the file's sound at ${s.toFixed(3)}`);
        continue;
      }
      const heard = sound_place(samples, at);
      const named = s + source.chirpLead;
      // Within an export frame.
      if (heard === undefined || Math.abs(heard - named) > 1 / fps)
        soundWrong.push(`${at.toFixed(2)} s: ${heard?.toFixed(3)}, not ${named.toFixed(3)}`);
    }
  }
  return { frames: shown.length, wrong, black, sounds, soundWrong };
}

/** The export's rates: the source's own, another, and one whose frames are not whole milliseconds. */
const ENDS_RATES: FrameRate[] = [RATE, OTHER, { num: 30000, den: 1001 }];
const ENDS_CASES = ENDS.flatMap((s) =>
  ENDS_RATES.map((rate) => [s.name, (rate.den === 1 ? rate.num : rate.num + "/" + rate.den) + " fps", rate] as const),
);

const endsExported = new Map<string, ReturnType<typeof check_ends>>();

function export_ends([name, at, rate]: (typeof ENDS_CASES)[number]): ReturnType<typeof check_ends> {
  const label = ("ends-" + name + "-" + at).replace(/\W+/g, "-");
  const known = endsExported.get(label);
  if (known) return known;
  const run = (async () => {
    const source = ends.get(name)!;
    const p = ends_document(source);
    const settings = { ...export_settings_for("custom", p), fps: rate, width: W, height: H, quality: { mode: "crf" as const, value: 20 } };
    const tempDir = join(dir, "job-" + label);
    const output = join(dir, label + ".mp4");
    const job = compile_export(p, settings, no_overlays(), { output, encoders: ENCODERS, filters: [], tempDir });
    const problems = admission_problems(job, tempDir);
    const native = native_admission(job, tempDir);
    if (problems.length > 0 || (native !== null && native !== "admitted"))
      throw new Error("not admitted: " + [...problems, native].join("; "));
    await run_job(job, tempDir);
    const r = await check_ends(p, source, rate, output);
    endsTally.push({
      what: name + ", " + at,
      checked: r.frames,
      wrong: r.wrong.length,
      black: r.black,
      sound: r.sounds,
      soundWrong: r.soundWrong.length,
    });
    return r;
  })();
  endsExported.set(label, run);
  return run;
}

describe.concurrent("whole frame-coded files and their ends", () => {
  beforeAll(async () => {
    const made = await Promise.all(ENDS.map((s, k) => make_ends_source(k, s)));
    ENDS.forEach((s, k) => ends.set(s.name, made[k]));
  }, 120_000);

  afterAll(() => {
    if (endsTally.some((t) => t.wrong > 0 || t.soundWrong > 0)) {
      const rows = endsTally
        .sort((a, b) => a.what.localeCompare(b.what))
        .map(
          (t) => `${t.what.padEnd(34)} ${t.checked} frames, ${t.wrong} wrong, ${t.black} black; ${t.sound} sounds, ${t.soundWrong} wrong`,
        );
      console.log(["Frames and sounds of each export of whole files:", ...rows].join("\n"));
    }
  });

  it.for(ENDS_CASES)("the %s file whole and at its ends at %s shows the frames the viewer shows", async (c, { expect }) => {
    const r = await export_ends(c);
    expect({ black: r.black, wrong: r.wrong.slice(0, 12) }, r.wrong.length + " frames wrong").toEqual({ black: 0, wrong: [] });
  });

  it.for(ENDS_CASES)("the %s file whole and at its ends at %s sounds where the timeline names", async (c, { expect }) => {
    const r = await export_ends(c);
    expect(r.soundWrong.slice(0, 12), r.soundWrong.length + " sounds wrong").toEqual([]);
  });
});
