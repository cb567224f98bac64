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
  default_convert_settings,
  keyframe_window,
  media_info_with_probe,
  mergeKeyframes,
  parseMediaInfo,
} from "../src/index";
import { native_convert_admission } from "./convert_admission";
import { SOFT } from "./convert_fixtures";
import { engine_report, file_keyframes, frame_runs, print_table, run_steps } from "./convert_run";
import { FFPROBE, run } from "./export_tool";
import { make_coded_source, read_frames } from "./frame_coded";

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

async function make_source(name: string, ext: string, rate = { num: FPS, den: 1 }, seconds = SECONDS): Promise<Source> {
  const path = join(dir, name + "." + ext);
  // A key frame every 10 frames (0.4 s at 25 fps), so the smart cuts of the table have a stretch to copy.
  await make_coded_source(path, { width: W, height: H, rate, seconds, keyInterval: 10, steadyKeys: true });
  const [doc, keys, times] = await Promise.all([engine_report(path), file_keyframes(path, "%"), stream_times(path)]);
  const fps = rate.num / rate.den;
  const frames = Math.round(seconds * fps);
  const info = media_info_with_probe(parseMediaInfo(doc, path, statSync(path).size, keys), { duration: frames / fps, ...times });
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
async function cut_and_read(key: string, source: Source, s: ConvertSettings, range: [number, number]): Promise<Outcome & { out?: string }> {
  const made = await cut(key, source, s);
  if (typeof made === "string") return { text: made, right: false };
  const { out } = made;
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
  return { text, right: same && heard, out };
}

/** Compiles as the Convert screen does (key frames around a copied cut first) and runs: the output, or why there is none. */
async function cut(key: string, source: Source, s: ConvertSettings): Promise<{ out: string } | string> {
  let info = source.info;
  if (s.cut !== "exact") {
    const w = keyframe_window(info, s.trim!);
    info = mergeKeyframes(info, await file_keyframes(source.path, w.from.toFixed(3) + "%" + w.to.toFixed(3)));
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
  return { out };
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-convert-cuts-"));
  // The MKV file's sound is FLAC.
  const made = await Promise.all([
    ...CONTAINERS.map(async (c) => [c, await make_source("source-" + c, c)] as const),
    // Long enough that the marks of frame 200 lie inside at either rate.
    ...NTSC.map(async (n, i) => [n.name, await make_source("source-ntsc-" + i, "mkv", n.rate, 10)] as const),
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
