/// <reference types="node" />
// Exact and smart cuts checked by the frames they hold: a frame-coded file of each container,
// cut with marks on frame boundaries, inside frames and past the file's end, must hold exactly
// the frames on screen from the start mark to just before the end mark, each once.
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

/** Marks in seconds from the first picture. */
const MARKS: { what: string; range: [number, number] }[] = [
  { what: "1–2 s (on boundaries)", range: [1, 2] },
  { what: "0.1–0.9 s", range: [0.1, 0.9] },
  { what: "1.01–2 s", range: [1.01, 2] },
  { what: "0.5–1.5 s", range: [0.5, 1.5] },
  { what: "7.99–8.5 s (to the end)", range: [7.99, 8.5] },
];

interface Source {
  path: string;
  info: MediaInfo;
}

let dir = "";
const sources = new Map<string, Source>();

async function make_source(name: string, ext: string, video?: string[]): Promise<Source> {
  const path = join(dir, name + "." + ext);
  // A key frame every 0.4 s, so the smart cuts of the table have a stretch to copy.
  await make_coded_source(path, {
    width: W,
    height: H,
    rate: { num: FPS, den: 1 },
    seconds: SECONDS,
    keyInterval: 10,
    steadyKeys: true,
    ...(video ? { video } : {}),
  });
  const [doc, keys, times] = await Promise.all([engine_report(path), file_keyframes(path, "%"), stream_times(path)]);
  const info = parseMediaInfo(doc, path, statSync(path).size, keys.keyframes, keys.openKeyframes);
  return { path, info: media_info_with_probe(info, { duration: FRAMES / FPS, ...times }) };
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
function asked_frames(range: [number, number]): number[] {
  const first = Math.floor(range[0] * FPS + 1e-9);
  const end = Math.min(FRAMES, Math.ceil(range[1] * FPS - 1e-9));
  return Array.from({ length: end - first }, (_, i) => first + i);
}

const table: { row: string; text: string; right: boolean }[] = [];

interface Outcome {
  text: string;
  right: boolean;
}

/** Compiles as the Convert screen does (key frames around a copied cut first), runs, and reads the frames back. */
async function cut_and_read(
  key: string,
  source: Source,
  s: ConvertSettings,
  range: [number, number],
): Promise<Outcome & { out?: string; notes?: string[] }> {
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
  if (!request) return { text: "refused: " + made.errors.x, right: false };
  const admitted = native_convert_admission([request]);
  if (admitted && admitted[0] !== "admitted") return { text: "not admitted: " + admitted[0], right: false };
  const out = join(dir, key + "." + request.extension);
  try {
    await run_steps(request, join(dir, key), out);
  } catch (e) {
    return { text: "failed: " + String(e).split("\n")[0].slice(0, 200), right: false };
  }
  // An output without a picture stream holds no frame.
  const read = await read_frames(out, W, H).catch(() => []);
  const frames = read.map((r) => (typeof r === "string" ? undefined : r.frame));
  const want = asked_frames(range);
  const sound = await sound_seconds(out);
  // The sound spans the frames' time, give or take a frame; a copied sound goes by whole
  // packets from where the seek lands (before the cut in Matroska), in step with the picture.
  const span = want.length / FPS;
  const heard = sound !== undefined && (s.audio.codec === "copy" ? sound >= span - 0.1 : Math.abs(sound - span) <= 1 / FPS + 0.001);
  const same = frames.length === want.length && frames.every((f, i) => f === want[i]);
  const text =
    (frames.length === 0 ? "no frame" : frame_runs(frames)) +
    " for " +
    frame_runs(want) +
    ", " +
    (sound === undefined ? "no sound" : "sound " + sound.toFixed(3) + " s");
  return { text, right: same && heard, out, notes: made.notes[request.id] ?? [] };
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

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-convert-cuts-"));
  // The MKV file's sound is FLAC.
  const made = await Promise.all([
    ...CONTAINERS.map(async (c) => [c, await make_source("source-" + c, c)] as const),
    ...Object.entries(OPEN_GOP).map(async ([k, o]) => [k, await make_source("source-" + k.replace(/ /g, "-"), o.ext, o.video)] as const),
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
