/// <reference types="node" />
// Exact and smart cuts checked by the frames they hold: a frame-coded file of each container,
// cut with marks on frame boundaries, inside frames and past the file's end, must hold exactly
// the frames on screen from the start mark to just before the end mark, each once; Matroska
// files at the NTSC rates, whose frame times are rounded to the millisecond, likewise; and
// cuts at other speeds all of the part cut, over its length divided by the speed.
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";
import {
  type ConvertSettings,
  type MediaInfo,
  build_convert_requests,
  copies_sound_alone,
  default_convert_settings,
  keyframe_window,
  media_info_with_probe,
  mergeKeyframes,
  mergeSoundPackets,
  parseMediaInfo,
  sound_packet_window,
} from "../src/index";
import { native_convert_admission } from "./convert_admission";
import { SOFT } from "./convert_fixtures";
import { engine_report, file_keyframes, frame_runs, print_table, run_steps } from "./convert_run";
import { FFPROBE, run } from "./export_tool";
import { make_coded_source, read_frames, sound_place, sound_samples } from "./frame_coded";

const X264_OPEN = [
  "-c:v",
  "libx264",
  "-preset",
  "veryfast",
  "-crf",
  "18",
  "-pix_fmt",
  "yuv420p",
  "-g",
  "24",
  "-sc_threshold",
  "0",
  "-x264-params",
  "open-gop=1",
];
/** x265 as it is: its key frames after the first are CRA pictures, each with leading pictures. */
const X265_USUAL = ["-c:v", "libx265", "-crf", "18", "-pix_fmt", "yuv420p", "-g", "24", "-x265-params", "log-level=error"];

const W = 160;
const H = 90;
const FPS = 25;
const SECONDS = 8;
const FRAMES = SECONDS * FPS;

/** Each container's file, cut into the same container. */
const CONTAINERS = ["mp4", "mkv", "webm", "mov"];

/** Two packets of AAC at 48 kHz, and a millisecond. */
const AAC_PADDING = (2 * 1024) / 48000 + 0.001;

/** Marks in seconds from the first picture. */
const MARKS: { what: string; range: [number, number] }[] = [
  { what: "1–2 s (on boundaries)", range: [1, 2] },
  { what: "0.1–0.9 s", range: [0.1, 0.9] },
  { what: "1.01–2 s", range: [1.01, 2] },
  { what: "0.5–1.5 s", range: [0.5, 1.5] },
  { what: "7.99–8.5 s (to the end)", range: [7.99, 8.5] },
];

/** Matroska files at rates whose frame times a millisecond cannot hold. */
const NTSC: { name: string; rate: { num: number; den: number } }[] = [
  { name: "59.94 fps", rate: { num: 60000, den: 1001 } },
  { name: "23.976 fps", rate: { num: 24000, den: 1001 } },
  { name: "29.97 fps", rate: { num: 30000, den: 1001 } },
];

/** Marks in frames of the file's rate: on frames' edges, one frame long, and inside frames. */
const FRAME_MARKS: { what: string; frames: [number, number] }[] = [
  { what: "frames 100–200 (on edges)", frames: [100, 200] },
  { what: "frame 100 alone", frames: [100, 101] },
  { what: "frames 100.5–200.5", frames: [100.5, 200.5] },
];

interface Source {
  path: string;
  info: MediaInfo;
  /** Frames a second, and how many the file holds. */
  rate: number;
  frames: number;
}

let dir = "";
const sources = new Map<string, Source>();

async function make_source(
  name: string,
  ext: string,
  opts: { rate?: { num: number; den: number }; seconds?: number; video?: string[] } = {},
): Promise<Source> {
  const { rate = { num: FPS, den: 1 }, seconds = SECONDS, video } = opts;
  const path = join(dir, name + "." + ext);
  // A key frame every 10 frames (0.4 s at 25 fps), so the smart cuts of the table have a stretch to copy.
  await make_coded_source(path, { width: W, height: H, rate, seconds, keyInterval: 10, steadyKeys: true, ...(video ? { video } : {}) });
  const [doc, keys, times] = await Promise.all([engine_report(path), file_keyframes(path, "%"), stream_times(path)]);
  const fps = rate.num / rate.den;
  const frames = Math.round(seconds * fps);
  const info = media_info_with_probe(parseMediaInfo(doc, path, statSync(path).size, keys.keyframes, keys.openKeyframes), {
    duration: frames / fps,
    ...times,
  });
  return { path, info, rate: fps, frames };
}

/** The file's start and its first picture's time, as the probe records them. */
async function stream_times(path: string): Promise<{ startTime: number; videoStart: number }> {
  const args = ["-v", "error", "-show_entries", "format=start_time:stream=codec_type,start_time", "-of", "json", path];
  const doc = JSON.parse((await run(FFPROBE, args)).stdout.toString());
  const video = doc.streams.find((s: { codec_type: string }) => s.codec_type === "video");
  return { startTime: Number(doc.format.start_time), videoStart: Number(video.start_time) };
}

/** The seconds of sound a file holds, by its decoded samples. */
async function sound_seconds(path: string): Promise<number | undefined> {
  const args = ["-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path];
  if ((await run(FFPROBE, args)).stdout.toString().trim() === "") return undefined;
  const { stdout } = await run("/usr/bin/ffmpeg", [
    "-v",
    "error",
    "-i",
    path,
    "-map",
    "0:a:0",
    "-ac",
    "1",
    "-ar",
    "48000",
    "-f",
    "s16le",
    "pipe:1",
  ]);
  return stdout.length / 2 / 48000;
}

async function sound_codec(path: string): Promise<string> {
  const args = ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path];
  return (await run(FFPROBE, args)).stdout.toString().trim();
}

function cut_settings(container: string, cut: "exact" | "smart", range: [number, number], audio?: string): ConvertSettings {
  const s = default_convert_settings();
  s.container = container;
  s.cut = cut;
  s.trim = { start: range[0], end: range[1] };
  s.video.hardware = false;
  s.video.codec = cut === "smart" ? "copy" : container === "webm" ? "vp9" : "h264";
  s.audio.codec = audio ?? (cut === "smart" ? "copy" : container === "webm" ? "opus" : "aac");
  return s;
}

/** The frames on screen from the start mark to just before the end mark (the end kept to the file's). */
function asked_frames(range: [number, number], rate = FPS, frames = FRAMES): number[] {
  const first = Math.floor(range[0] * rate + 1e-9);
  const end = Math.min(frames, Math.ceil(range[1] * rate - 1e-9));
  return Array.from({ length: end - first }, (_, i) => first + i);
}

/** The times of a file's decoded pictures (seconds), in the order they are shown. */
async function picture_times(path: string): Promise<number[]> {
  const args = ["-v", "error", "-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", path];
  return (await run(FFPROBE, args)).stdout
    .toString()
    .split("\n")
    .map((l) => l.split(",")[0].trim())
    .filter((t) => t !== "")
    .map(Number);
}

const table: { row: string; text: string; right: boolean }[] = [];

interface Outcome {
  text: string;
  right: boolean;
}

/**
 * A cut at another speed, judged by time: each picture is the source frame on screen at the
 * cut's start plus its time times the speed (so at half speed each frame shows for two of the
 * source's frame times, twice at the source's rate), and the picture and the sound each last
 * the cut's length over the speed.
 */
async function speed_verdict(out: string, source: Source, range: [number, number], speed: number): Promise<Outcome> {
  const [read, times, sound] = await Promise.all([read_frames(out, W, H), picture_times(out), sound_seconds(out)]);
  const frames = read.map((r) => (typeof r === "string" ? undefined : r.frame));
  const t0 = times[0] ?? 0;
  const at = (i: number) => Math.floor((range[0] + (times[i] - t0) * speed) * source.rate + 1e-3);
  const shown = frames.length > 0 && frames.length === times.length && frames.every((f, i) => f === at(i));
  const n = times.length;
  const picture = n > 1 ? ((times[n - 1] - t0) * n) / (n - 1) : 0;
  const want = (range[1] - range[0]) / speed;
  const close = (x: number | undefined) => x !== undefined && Math.abs(x - want) <= 1 / source.rate + 0.001;
  const text =
    n +
    " pictures: " +
    frame_runs(frames) +
    " over " +
    picture.toFixed(3) +
    " s, " +
    (sound === undefined ? "no sound" : "sound " + sound.toFixed(3) + " s") +
    " for " +
    want +
    " s";
  return { text, right: shown && close(picture) && close(sound) };
}

/** Compiles as the Convert screen does (key frames around a copied cut first), runs, and reads the frames back. */
async function cut_and_read(
  key: string,
  source: Source,
  s: ConvertSettings,
  range: [number, number],
): Promise<Outcome & { out?: string; notes?: string[] }> {
  const made = await cut(key, source, s);
  if (typeof made === "string") return { text: made, right: false };
  const { out, notes } = made;
  // An output without a picture stream holds no frame.
  const read = await read_frames(out, W, H).catch(() => []);
  const frames = read.map((r) => (typeof r === "string" ? undefined : r.frame));
  const want = asked_frames(range, source.rate, source.frames);
  const sound = await sound_seconds(out);
  // The sound spans the frames' time, give or take a frame (or over by an AAC encoder's
  // padding of up to two packets, which Matroska keeps); a copied sound goes by whole packets
  // from where the seek lands (before the cut in Matroska), in step with the picture.
  const span = want.length / source.rate;
  const frame = 1 / source.rate + 0.001;
  const heard =
    sound !== undefined &&
    (s.audio.codec === "copy" ? sound >= span - 0.1 : sound >= span - frame && sound <= span + Math.max(frame, AAC_PADDING));
  const same = frames.length === want.length && frames.every((f, i) => f === want[i]);
  const text =
    (frames.length === 0 ? "no frame" : frame_runs(frames)) +
    " for " +
    frame_runs(want) +
    ", " +
    (sound === undefined ? "no sound" : "sound " + sound.toFixed(3) + " s");
  return { text, right: same && heard, out, notes };
}

/**
 * Files whose key frames (every 24 frames) have leading pictures: pictures after a key frame in
 * decode order but shown before it, which refer to the pictures before the key frame.
 */
const OPEN_GOP: Record<string, { ext: string; video: string[] }> = {
  "h264 open-gop mp4": { ext: "mp4", video: [...X264_OPEN, "-movflags", "+faststart"] },
  "h264 open-gop mkv": { ext: "mkv", video: X264_OPEN },
  "hevc x265 mp4": { ext: "mp4", video: X265_USUAL },
  "hevc x265 mkv": { ext: "mkv", video: X265_USUAL },
};

/** Marks of the open-GOP table: across two key frames, and across most of the file. */
const OPEN_MARKS: [number, number][] = [
  [1.03, 3.03],
  [0.5, 6.1],
];

/** Compiles as the Convert screen does (key frames, or the sound's packets, around a copied cut first) and runs: the output and its notes, or why there is none. */
async function cut(key: string, source: Source, s: ConvertSettings): Promise<{ out: string; notes: string[] } | string> {
  let info = source.info;
  if (copies_sound_alone(s, info)) {
    const w = sound_packet_window(info, s.trim!.start);
    info = mergeSoundPackets(info, (await file_keyframes(source.path, w.from.toFixed(3) + "%" + w.to.toFixed(3), "sound")).keyframes);
  } else if (s.cut !== "exact") {
    const w = keyframe_window(info, s.trim!);
    const listed = await file_keyframes(source.path, w.from.toFixed(3) + "%" + w.to.toFixed(3));
    info = mergeKeyframes(info, listed.keyframes, listed.openKeyframes);
  }
  const made = build_convert_requests("convert", [{ id: "x", name: key, path: source.path, info }], s, SOFT);
  const request = made.requests[0];
  if (!request) return "refused: " + made.errors.x;
  const admitted = native_convert_admission([request]);
  if (admitted && admitted[0] !== "admitted") return "not admitted: " + admitted[0];
  const out = join(dir, key + "." + request.extension);
  try {
    await run_steps(request, join(dir, key), out);
  } catch (e) {
    return "failed: " + String(e).split("\n")[0].slice(0, 200);
  }
  return { out, notes: made.notes[request.id] ?? [] };
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-convert-cuts-"));
  // The MKV file's sound is FLAC.
  const made = await Promise.all([
    ...CONTAINERS.map(async (c) => [c, await make_source("source-" + c, c)] as const),
    ...Object.entries(OPEN_GOP).map(
      async ([k, o]) => [k, await make_source("source-" + k.replace(/ /g, "-"), o.ext, { video: o.video })] as const,
    ),
    // Long enough that the marks of frame 200 lie inside at either rate.
    ...NTSC.map(async (n, i) => [n.name, await make_source("source-ntsc-" + i, "mkv", { rate: n.rate, seconds: 10 })] as const),
    (async () => ["ts", await make_source("source-ts", "ts")] as const)(),
  ]);
  for (const [k, s] of made) sources.set(k, s);
}, 120_000);

afterAll(() => {
  print_table(table);
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
});

describe.concurrent("exact and smart cuts hold the frames on screen from the start mark to just before the end mark", () => {
  const grid = (["exact", "smart"] as const).flatMap((cut) =>
    CONTAINERS.flatMap((c) => MARKS.map((m) => [cut, c, m.what] as [typeof cut, string, string])),
  );
  it.for(grid)("%s cut into %s, %s", async ([cut, container, what], { expect }) => {
    const mark = MARKS.find((m) => m.what === what)!;
    const key = cut + "-" + container + "-" + mark.range.join("-").replace(/\./g, "_");
    const row = cut + " | " + container + " | " + what;
    const s = cut_settings(container, cut, mark.range);
    if (cut === "smart" && container === "webm") {
      // A WebM file's picture is neither H.264 nor HEVC: the cut is refused with a sentence.
      const made = build_convert_requests(
        "convert",
        [{ id: "x", name: key, path: sources.get(container)!.path, info: sources.get(container)!.info }],
        s,
        SOFT,
      );
      const error = made.errors.x ?? "";
      table.push({ row, text: "refused: " + error, right: error.startsWith("Smart cut works on H.264 and HEVC.") });
      expect(error).toMatch(/^Smart cut works on H\.264 and HEVC\./);
      return;
    }
    const got = await cut_and_read(key, sources.get(container)!, s, mark.range);
    table.push({ row, text: got.text, right: got.right });
    expect(got.right, got.text).toBe(true);
  });

  it.for(NTSC.flatMap((n) => FRAME_MARKS.map((m) => [n.name, m.what] as [string, string])))(
    "exact cut of a %s MKV, %s",
    async ([rateName, what], { expect }) => {
      const source = sources.get(rateName)!;
      const mark = FRAME_MARKS.find((m) => m.what === what)!;
      // The marks as the viewer puts them: a frame's number over the rate.
      const range = mark.frames.map((f) => f / source.rate) as [number, number];
      const key = "exact-ntsc-" + Math.round(source.rate) + "-" + mark.frames.join("-").replace(/\./g, "_");
      const got = await cut_and_read(key, source, cut_settings("mkv", "exact", range), range);
      table.push({ row: "exact | mkv " + rateName + " | " + what, text: got.text, right: got.right });
      expect(got.right, got.text).toBe(true);
    },
  );

  // An MPEG-TS file's read starts a second early and its output drops the rest, over the speed too.
  const SPEEDS = ["mp4", "mkv", "ts"].flatMap((c) => [0.5, 2].map((speed) => [c, speed] as [string, number]));
  it.for(SPEEDS)(
    "exact cut 2–6 s of %s at %s× holds the part cut over its length over the speed",
    async ([container, speed], { expect }) => {
      const range: [number, number] = [2, 6];
      const into = container === "ts" ? "mkv" : container;
      const s = cut_settings(into, "exact", range);
      s.speed = speed;
      const made = await cut("exact-speed-" + container + "-" + String(speed).replace(".", "_"), sources.get(container)!, s);
      const got =
        typeof made === "string" ? { text: made, right: false } : await speed_verdict(made.out, sources.get(container)!, range, speed);
      table.push({ row: "exact | " + container + " → " + into + " at " + speed + "× | 2–6 s", text: got.text, right: got.right });
      expect(got.right, got.text).toBe(true);
    },
  );

  it("a smart cut of FLAC in MKV into MP4 writes the AAC sound asked for", async ({ expect }) => {
    const range: [number, number] = [1.01, 2];
    const got = await cut_and_read("smart-flac-mp4", sources.get("mkv")!, cut_settings("mp4", "smart", range, "aac"), range);
    const codec = got.out ? await sound_codec(got.out) : "";
    table.push({
      row: "smart | flac mkv → mp4 aac | 1.01–2 s",
      text: got.text + ", " + (codec || "no sound"),
      right: got.right && codec === "aac",
    });
    expect(got.right, got.text).toBe(true);
    expect(codec).toBe("aac");
  });
});

describe.concurrent("cuts of files with open GOPs hold every frame asked, each once and whole", () => {
  const grid = (["smart", "exact"] as const).flatMap((cut) =>
    Object.keys(OPEN_GOP).flatMap((k) => OPEN_MARKS.map((m) => [cut, k, m.join("–") + " s"] as [typeof cut, string, string])),
  );
  it.for(grid)("%s cut of %s, %s", async ([cut, name, what], { expect }) => {
    const range = OPEN_MARKS.find((m) => m.join("–") + " s" === what)!;
    const key = cut + "-" + name.replace(/ /g, "-") + "-" + range.join("-").replace(/\./g, "_");
    const s = cut_settings(OPEN_GOP[name].ext, cut, range);
    if (cut === "exact") s.video.codec = name.startsWith("hevc") ? "hevc" : "h264";
    const got = await cut_and_read(key, sources.get(name)!, s, range);
    // Nothing of such a file is copied, and the note says so.
    const said = cut === "exact" || (got.notes ?? []).some((n) => n.includes("re-encoded whole"));
    table.push({ row: cut + " | " + name + " | " + what, text: got.text + (said ? "" : ", no note"), right: got.right && said });
    expect(got.right, got.text).toBe(true);
    expect(said, (got.notes ?? []).join(" ")).toBe(true);
  });
});

/** The start times of a file's sound packets, in media time (from its first picture). */
async function sound_packet_starts(source: Source): Promise<number[]> {
  const args = ["-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", source.path];
  const zero = source.info.videoStart ?? 0;
  return (await run(FFPROBE, args)).stdout
    .toString()
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => Number(l.split(",")[0]) - zero);
}

/** Cuts of the sound alone that copy it: into M4A, and into MP4 and MKV with the picture set to None. */
const SOUND_CUTS: { what: string; from: string; container: string; cut: "fast" | "smart" }[] = [
  { what: "mp4 → m4a, fast", from: "mp4", container: "m4a", cut: "fast" },
  { what: "mp4 → m4a, smart", from: "mp4", container: "m4a", cut: "smart" },
  { what: "mp4 → mp4 without picture, fast", from: "mp4", container: "mp4", cut: "fast" },
  { what: "mkv (flac) → mkv without picture, fast", from: "mkv", container: "mkv", cut: "fast" },
  { what: "mov → mov without picture, fast", from: "mov", container: "mov", cut: "fast" },
];
const SOUND_MARKS: [number, number][] = [
  [1.01, 2],
  [0.5, 1.5],
  [6.3, 8.5],
];

describe.concurrent("a copied cut of the sound alone starts on the sound's packet at or before the mark", () => {
  const grid = SOUND_CUTS.flatMap((c) => SOUND_MARKS.map((m) => [c.what, m.join("–") + " s"] as [string, string]));
  it.for(grid)("%s, %s", async ([what, marks], { expect }) => {
    const c = SOUND_CUTS.find((x) => x.what === what)!;
    const range = SOUND_MARKS.find((m) => m.join("–") + " s" === marks)!;
    const source = sources.get(c.from)!;
    const key = "sound-" + c.container + "-" + c.cut + "-" + c.from + "-" + range.join("-").replace(/\./g, "_");
    const s = cut_settings(c.container, "exact", range, "copy");
    s.cut = c.cut;
    s.video.codec = "none";
    const got = await cut_and_read(key, source, s, range);
    const row = "sound | " + what + " | " + marks;
    if (!got.out) {
      table.push({ row, text: got.text, right: false });
      expect.fail(got.text);
    }
    // The packet at or before the mark, and the next one.
    const starts = await sound_packet_starts(source);
    const at = Math.max(...starts.filter((t) => t <= range[0] + 1e-6));
    const packet = Math.min(...starts.filter((t) => t > at)) - at;
    const end = Math.min(SECONDS, range[1]);
    const samples = await sound_samples(got.out!);
    const length = samples.length / 48000;
    // Where in the source the output's first sample is, read a little in (past the first
    // packet, which decodes without the one before it).
    const heard = sound_place(samples, 0.1);
    const first = heard === undefined ? undefined : heard - 0.1;
    const pictures = (await read_frames(got.out!, W, H).catch(() => [])).length;
    const note = (got.notes ?? []).find((n) => n.includes("of the sound alone starts on one of its packets"));
    const noted = range[0] - at > 0.0005 ? note?.includes(String(Math.round((range[0] - at) * 1000) / 1000) + " s before the mark") : true;
    const right =
      pictures === 0 &&
      first !== undefined &&
      Math.abs(first - at) <= 0.004 &&
      length >= end - at - 0.002 &&
      length <= end - at + packet + 0.002 &&
      noted === true;
    const text =
      "sound from " +
      (first === undefined ? "?" : first.toFixed(3)) +
      " s for the packet at " +
      at.toFixed(3) +
      " s, " +
      length.toFixed(3) +
      " s for " +
      (end - at).toFixed(3) +
      " s (packets of " +
      packet.toFixed(3) +
      " s), " +
      (pictures === 0 ? "no picture" : pictures + " pictures") +
      (note ? ", noted" : "");
    table.push({ row, text, right });
    expect(right, text).toBe(true);
  });
});
