/// <reference types="node" />
// Conversions checked by what they hold: frame-coded files of six kinds (timestamps from 3 s,
// a cut that kept its timestamps, sound before the picture, MPEG-TS, a plain mp4, streams a
// frame apart), each
// converted as the Convert screen compiles it and run as the native runner runs its steps,
// then read back frame by frame, with the place of the click each file holds at 2.0 s; a
// whole copy also holds every second of the sound, from its first sample.
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  type ConvertOperation,
  type ConvertSettings,
  type MediaInfo,
  build_convert_requests,
  default_convert_settings,
  keyframe_window,
  media_info_with_probe,
  mergeKeyframes,
  parseMediaInfo,
  starting_convert_settings,
} from "../src/index";
import { native_convert_admission } from "./convert_admission";
import { SOFT } from "./convert_fixtures";
import { engine_report as report, file_keyframes as keyframes, frame_runs as runs, print_table, run_steps } from "./convert_run";
import { FFPROBE, ffmpeg, run } from "./export_tool";
import {
  type FrameRead,
  SOUND_RATE,
  luma_frames,
  make_coded_source,
  read_frame_code,
  read_frames,
  read_text,
  sound_samples,
} from "./frame_coded";

const W = 160;
const H = 90;
const FPS = 25;
const RATE = { num: FPS, den: 1 };
const SECONDS = 6;
const CLICK = 2;

interface Kind {
  name: string;
  ext: string;
  extra?: string[];
  soundLead?: number;
  /** Made as a stream-copy cut at 5.3 s of a longer file, its timestamps kept. */
  cut?: boolean;
  /** Where cuts of it are written: a container that takes its codecs as they are. */
  cutInto: string;
}

const KINDS: Kind[] = [
  { name: "mkv at 3 s", ext: "mkv", extra: ["-output_ts_offset", "3"], cutInto: "mkv" },
  { name: "webm cut", ext: "webm", cut: true, cutInto: "webm" },
  { name: "mp4, sound 0.4 s first", ext: "mp4", soundLead: 0.4, cutInto: "mp4" },
  { name: "MPEG-TS", ext: "ts", cutInto: "mkv" },
  // Streams that start a frame and a bit apart, as a camera's file may.
  { name: "mkv, sound 0.05 s first", ext: "mkv", soundLead: 0.05, cutInto: "mkv" },
  { name: "mp4", ext: "mp4", cutInto: "mp4" },
];

interface Source {
  kind: Kind;
  path: string;
  /** The number the first frame holds, and how many frames the file has. */
  first: number;
  frames: number;
  /** The click, in seconds from the first picture. */
  click: number;
  /** Its key frames, in seconds from the first picture. */
  keys: number[];
  /** Seconds of sound it holds, by its decoded samples. */
  sound: number;
  info: MediaInfo;
}

let dir = "";
const sources = new Map<string, Source>();

/**
 * What the probe records of a file (its own tests hold it to these): the times of its start and
 * of its first picture, and its length from the first picture to the end of the last.
 */
async function probe_record(path: string, frames: number): Promise<Record<string, number>> {
  const args = ["-v", "error", "-show_entries", "format=start_time:stream=codec_type,start_time", "-of", "json", path];
  const doc = JSON.parse((await run(FFPROBE, args)).stdout.toString());
  const video = doc.streams.find((s: { codec_type: string }) => s.codec_type === "video");
  const audio = doc.streams.find((s: { codec_type: string }) => s.codec_type === "audio");
  const videoStart = Number(video.start_time);
  return {
    duration: frames / FPS,
    startTime: Number(doc.format.start_time),
    videoStart,
    audioStart: Math.round((Number(audio.start_time) - videoStart) * 1e6) / 1e6,
  };
}

/** The seconds of sound a file holds, by its decoded samples, wherever its first one lies. */
async function sound_seconds(path: string): Promise<number> {
  const { stdout } = await ffmpeg(["-i", path, "-map", "0:a:0", "-ac", "1", "-ar", String(SOUND_RATE), "-f", "f32le", "pipe:1"]);
  return stdout.length / 4 / SOUND_RATE;
}

/** The click's onset in a file's sound, in seconds from its first picture. */
async function click_time(path: string): Promise<number | undefined> {
  const samples = await sound_samples(path);
  let k = 0;
  while (k < samples.length && Math.abs(samples[k]) < 0.2) k++;
  return k < samples.length ? k / SOUND_RATE : undefined;
}

async function make_source(kind: Kind, k: number): Promise<Source> {
  const path = join(dir, "source-" + k + "." + kind.ext);
  const base = {
    width: W,
    height: H,
    rate: RATE,
    seconds: SECONDS,
    click: CLICK,
    extra: kind.extra,
    soundLead: kind.soundLead,
    steadyKeys: true,
  };
  if (kind.cut) {
    const whole = join(dir, "whole-" + k + "." + kind.ext);
    await make_coded_source(whole, { ...base, seconds: SECONDS + 6, click: CLICK + 5 });
    await ffmpeg(["-ss", "5.3", "-i", whole, "-c", "copy", "-copyts", "-y", path]);
  } else await make_coded_source(path, base);
  const read = (await read_frames(path, W, H)).map(frame_number);
  const [doc, keys, record, click] = await Promise.all([
    report(path),
    keyframes(path, "%+60"),
    probe_record(path, read.length),
    click_time(path),
  ]);
  const info = media_info_with_probe(parseMediaInfo(doc, path, statSync(path).size, keys.keyframes, keys.openKeyframes), record);
  const all = (await keyframes(path, "%")).keyframes.map((k) => Math.round((k - record.videoStart) * 1e6) / 1e6);
  const sound = await sound_seconds(path);
  return { kind, path, first: read[0]!, frames: read.length, click: click!, keys: all, sound, info };
}

function signed(n: number): string {
  return n > 0 ? "+" + n : String(n);
}

function frame_number(r: FrameRead): number | undefined {
  return typeof r === "string" ? undefined : r.frame;
}

interface Case {
  what: string;
  op: ConvertOperation;
  settings: (kind: Kind) => ConvertSettings;
  /** The range it must hold (media seconds), a poster's time, or the sheet's tiles. */
  range?: [number, number];
  at?: number;
  /** Only for files of this extension. */
  only?: string;
}

function cut_settings(kind: Kind, cut: ConvertSettings["cut"], range: [number, number]): ConvertSettings {
  const s = default_convert_settings();
  s.container = kind.cutInto;
  s.video.codec = cut === "exact" ? "h264" : "copy";
  s.video.hardware = false;
  s.audio.codec = cut === "exact" ? (kind.cutInto === "webm" ? "opus" : "aac") : "copy";
  if (cut === "exact" && kind.cutInto === "webm") s.video.codec = "vp9";
  s.cut = cut;
  s.trim = { start: range[0], end: range[1] };
  return s;
}

const CASES: Case[] = [
  {
    what: "whole",
    op: "convert",
    settings: () => {
      const s = starting_convert_settings();
      s.video.hardware = false;
      return s;
    },
  },
  {
    what: "whole copy",
    op: "convert",
    settings: (k) => {
      const s = default_convert_settings();
      s.container = k.cutInto;
      s.video.codec = "copy";
      s.audio.codec = "copy";
      return s;
    },
  },
  {
    what: "whole copy into mp4",
    op: "convert",
    settings: () => {
      const s = default_convert_settings();
      s.container = "mp4";
      s.video.codec = "copy";
      s.audio.codec = "copy";
      return s;
    },
    only: "ts",
  },
  { what: "exact 1–3 s", op: "convert", settings: (k) => cut_settings(k, "exact", [1, 3]), range: [1, 3] },
  { what: "fast 1–3 s", op: "convert", settings: (k) => cut_settings(k, "fast", [1, 3]), range: [1, 3] },
  { what: "fast 2.5–4 s", op: "convert", settings: (k) => cut_settings(k, "fast", [2.5, 4]), range: [2.5, 4] },
  { what: "smart 1–3 s", op: "convert", settings: (k) => cut_settings(k, "smart", [1, 3]), range: [1, 3] },
  { what: "smart 2.5–4 s", op: "convert", settings: (k) => cut_settings(k, "smart", [2.5, 4]), range: [2.5, 4] },
  {
    what: "poster at 2.0 s",
    op: "poster",
    settings: () => ({ ...default_convert_settings(), container: "png", still: { at: 2 } }),
    at: 2,
  },
  { what: "contact sheet", op: "sheet", settings: () => ({ ...default_convert_settings(), container: "png" }) },
];

/** Compiles as the Convert screen does: key frames around a copied cut first, then the requests. */
async function compile(source: Source, c: Case) {
  const s = c.settings(source.kind);
  let info = source.info;
  if (s.trim && s.cut !== "exact" && s.video.codec === "copy") {
    const w = keyframe_window(info, s.trim);
    const listed = await keyframes(source.path, w.from.toFixed(3) + "%" + w.to.toFixed(3));
    info = mergeKeyframes(info, listed.keyframes, listed.openKeyframes);
  }
  const name = source.kind.name;
  const out = build_convert_requests(c.op, [{ id: "x", name, path: source.path, info }], s, SOFT);
  return { request: out.requests[0], error: out.errors.x, notes: out.requests[0] ? (out.notes[out.requests[0].id] ?? []) : [] };
}

interface Verdict {
  text: string;
  right: boolean;
}

/** What a conversion holds, and whether it holds what it promised. */
async function judge(source: Source, c: Case, out: string, notes: string[]): Promise<Verdict> {
  const f0 = source.first;
  if (c.op === "poster") {
    const luma = await luma_frames(out, W, H);
    const got = frame_number(read_frame_code(luma[0], W, H));
    const want = f0 + Math.floor(c.at! * FPS + 1e-9);
    return { text: "frame " + (got === undefined ? "?" : got - f0), right: got === want };
  }
  if (c.op === "sheet") return judge_sheet(source, out);
  const frames = (await read_frames(out, W, H)).map(frame_number).map((n) => (n === undefined ? undefined : n - f0));
  const click = await click_time(out);
  const clickFrame = Math.floor(source.click * FPS + 1e-6);
  const at = frames.indexOf(clickFrame);
  const lag = click === undefined || at < 0 ? undefined : click - at / FPS;
  const lagText = lag === undefined ? "no click" : "click " + signed(Math.round((lag - (source.click - clickFrame / FPS)) * 1000)) + " ms";
  let text = frames.length + ": " + runs(frames) + ", " + lagText;
  if (notes.length > 0) text += " — " + notes.join(" ");
  const once = frames.every((n, i) => n !== undefined && (i === 0 || n === frames[i - 1]! + 1));
  const [A, B] = c.range ?? [0, source.frames / FPS];
  const first = frames[0] ?? -1;
  const last = frames[frames.length - 1] ?? -1;
  const a = Math.floor(A * FPS + 1e-9);
  const b = Math.round(B * FPS) - 1;
  let startsRight = Math.abs(first - a) <= 1;
  // A smart cut that says it cannot be smart is the fast cut its note names.
  const copied = c.what.startsWith("fast") || notes.some((n) => n.includes("copied from the keyframe before its start"));
  if (copied) {
    // From the key frame at or before the mark, and the note names how far before.
    const keys = source.keys.filter((k) => k <= A + 0.001);
    const key = Math.round(Math.max(0, ...keys) * FPS);
    const lead = Math.round((A - key / FPS) * 100) / 100;
    startsRight =
      first === key &&
      (lead < 0.01 ? !notes.some((n) => n.includes("before the mark")) : notes.some((n) => n.includes(lead + " s before")));
  }
  // A copy ends on the packet that reaches the end: a frame or two past it.
  const endsRight = copied ? last >= b && last <= b + 3 : Math.abs(last - b) <= 1;
  const heard = lag !== undefined && Math.abs(lag - (source.click - clickFrame / FPS)) <= 0.02;
  const soundRight = c.range === undefined || !(A * FPS <= clickFrame && clickFrame <= b) || heard;
  // A copy takes the sound's packets as they are: all of them, the first sample included.
  let whole = true;
  if (c.what.startsWith("whole copy")) {
    const sound = await sound_seconds(out);
    whole = Math.abs(sound - source.sound) <= 0.001;
    text += ", sound " + sound.toFixed(3) + " s of " + source.sound.toFixed(3);
  }
  return { text, right: once && startsRight && endsRight && whole && (c.range ? soundRight : heard) };
}

/** A contact sheet's tiles: each the frame at the middle of its share of the file. */
async function judge_sheet(source: Source, out: string): Promise<Verdict> {
  const s = default_convert_settings().sheet;
  const tile = s.tileWidth;
  const th = Math.round((tile * H) / W / 2) * 2;
  const sw = 16 * 2 + s.columns * tile + (s.columns - 1) * 8;
  const sh = 16 * 2 + s.rows * th + (s.rows - 1) * 8;
  const [luma] = await luma_frames(out, sw, sh);
  const got: (number | undefined)[] = [];
  const want: number[] = [];
  const length = source.frames / FPS;
  for (let i = 0; i < s.columns * s.rows; i++) {
    const box = { x: 16 + (i % s.columns) * (tile + 8), y: 16 + Math.floor(i / s.columns) * (th + 8), w: tile, h: th };
    const r = read_frame_code(luma, sw, sh, box);
    got.push(typeof r === "string" ? undefined : r.frame - source.first);
    want.push(Math.floor(((i + 0.5) * length * FPS) / (s.columns * s.rows) + 1e-9));
  }
  const right = got.every((g, i) => g !== undefined && Math.abs(g - want[i]) <= 1);
  return { text: got.map((g) => (g === undefined ? "blank" : String(g))).join(" "), right };
}

const table: { kind: string; what: string; text: string; right: boolean }[] = [];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-convert-content-"));
  const made = await Promise.all(KINDS.map((k, i) => make_source(k, i)));
  for (const s of made) sources.set(s.kind.name, s);
}, 120_000);

afterAll(() => {
  print_table(table.map((r) => ({ row: r.kind + " | " + r.what, text: r.text, right: r.right })));
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
});

describe.concurrent("conversions of frame-coded files hold the frames they promise", () => {
  const grid = KINDS.flatMap((k) => CASES.filter((c) => (c.only ?? k.ext) === k.ext).map((c) => [k.name, c.what] as [string, string]));
  it.for(grid)("%s, %s", async ([kindName, what], { expect }) => {
    const source = sources.get(kindName)!;
    const c = CASES.find((x) => x.what === what)!;
    const { request, error, notes } = await compile(source, c);
    if (!request) {
      // A cut the file cannot have is refused with a sentence, never run.
      table.push({ kind: kindName, what, text: "refused: " + error, right: error !== undefined && error !== "" });
      expect(error).toMatch(/\.$/);
      return;
    }
    const admitted = native_convert_admission([request]);
    if (admitted) expect(admitted[0]).toBe("admitted");
    const key = kindName.replace(/\W+/g, "-") + "-" + what.replace(/\W+/g, "-");
    const out = join(dir, key + "." + request.extension);
    await run_steps(request, join(dir, key), out);
    const verdict = await judge(source, c, out, notes);
    table.push({ kind: kindName, what, ...verdict });
    expect(verdict.right, verdict.text).toBe(true);
  });
});
