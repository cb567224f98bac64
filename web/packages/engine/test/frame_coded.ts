/// <reference types="node" />
// Sources whose every frame says which frame it is, and whose sound says when it is: the
// picture is a grid of black and white cells holding the frame's number (and a file's id),
// the sound a sine whose pitch rises steadily, so a window's pitch names its time in the
// file. An export of such files can be checked frame by frame and window by window.
import { spawn } from "node:child_process";
import { FFMPEG } from "./ffmpeg_tool";
import { type FrameRate, type Project, source_time_at } from "../src/index";
import { FFPROBE, ffmpeg, run } from "./export_tool";

/** Cells across and down; the first two are a white and a black mark. */
const COLS = 4;
const ROWS = 4;
const ID_BITS = 2;
/** Frames a source may hold: the cells left after the marks and the id. */
export const CODED_FRAMES = 1 << (COLS * ROWS - 2 - ID_BITS);

/** The chirp's pitch at the file's start (Hz) and its rise (Hz a second). */
export const CHIRP_START = 300;
export const CHIRP_RISE = 100;
export const SOUND_RATE = 48000;
/** A click: this long (seconds) a burst of this pitch (Hz). */
const CLICK_LENGTH = 0.01;
const CLICK_PITCH = 2000;

export interface CodedSource {
  width: number;
  height: number;
  rate: FrameRate;
  seconds: number;
  /** 0 … 3, told apart by the reader: which file a frame came from. */
  id?: number;
  /** Frames from one key frame to the next; a second's worth unless given. */
  keyInterval?: number;
  /** Key frames only at that interval, never where the picture changes much (H.264). */
  steadyKeys?: boolean;
  /** Without sound when false. */
  sound?: boolean;
  /** Codec options in place of the container's usual ones. */
  video?: string[];
  audio?: string[];
  /** More output options, such as "-output_ts_offset", "3". */
  extra?: string[];
  /** Seconds by which the sound starts before the first picture, as cameras and phones write it. */
  soundLead?: number;
  /** Seconds the sound goes on after the last picture. */
  soundAfter?: number;
  /** Seconds by which the sound starts after the first picture. */
  soundLate?: number;
  /** In place of the chirp: silence with one click this many seconds after the first picture. */
  click?: number;
}

/** Whether each cell of frame n of file id is white, in reading order. */
function cell_bits(n: number, id: number): boolean[] {
  const bits = [true, false];
  for (let b = 0; b < ID_BITS; b++) bits.push(((id >> b) & 1) === 1);
  for (let b = 0; b < COLS * ROWS - 2 - ID_BITS; b++) bits.push(((n >> b) & 1) === 1);
  return bits;
}

/** Frame n of file id as a grey plane. */
export function coded_picture(n: number, id: number, w: number, h: number): Buffer {
  const out = Buffer.alloc(w * h);
  const bits = cell_bits(n, id);
  for (let y = 0; y < h; y++) {
    const row = Math.min(ROWS - 1, Math.floor((y * ROWS) / h));
    for (let x = 0; x < w; x++) {
      const col = Math.min(COLS - 1, Math.floor((x * COLS) / w));
      if (bits[row * COLS + col]) out[y * w + x] = 255;
    }
  }
  return out;
}

/** The usual codecs of a container, by the path's extension. */
function codecs(path: string): { video: string[]; audio: string[] } {
  const x264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"];
  // Sound codecs whose decoded samples start where they were coded, or within 6 ms (AC-3):
  // a primed codec without an edit list would move the sound's place by its priming.
  if (/\.mkv$/i.test(path)) return { video: x264, audio: ["-c:a", "flac"] };
  if (/\.(ts|mts|m2ts)$/i.test(path)) return { video: x264, audio: ["-c:a", "ac3"] };
  if (/\.webm$/i.test(path))
    return {
      video: ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-pix_fmt", "yuv420p"],
      audio: ["-c:a", "libopus"],
    };
  return { video: x264, audio: ["-c:a", "aac", "-b:a", "128k"] };
}

/** Writes a frame-coded file; its container and codecs follow the extension unless the source names them. */
export async function make_coded_source(path: string, s: CodedSource): Promise<void> {
  const frames = Math.round((s.seconds * s.rate.num) / s.rate.den);
  if (frames > CODED_FRAMES) throw new Error("a coded source holds at most " + CODED_FRAMES + " frames");
  const usual = codecs(path);
  const sound = s.sound !== false;
  const length = s.seconds + (s.soundAfter ?? 0);
  // The sound's own time runs from its first sample: the click is moved by a lead or a lateness.
  const clickAt = s.click === undefined ? 0 : s.click + (s.soundLead ?? 0) - (s.soundLate ?? 0);
  const chirp =
    s.click === undefined
      ? `aevalsrc=0.5*sin(2*PI*(${CHIRP_START}*t+${CHIRP_RISE / 2}*t*t)):s=${SOUND_RATE}:d=${length}`
      : `aevalsrc=if(between(t\\,${clickAt}\\,${clickAt + CLICK_LENGTH})\\,0.8*sin(2*PI*${CLICK_PITCH}*t)\\,0):s=${SOUND_RATE}:d=${length}`;
  const keyframes = ["-g", String(s.keyInterval ?? Math.max(1, Math.round(s.rate.num / s.rate.den)))];
  if (s.steadyKeys) keyframes.push("-sc_threshold", "0");
  const args = [
    "-hide_banner",
    "-nostdin",
    "-v",
    "error",
    "-f",
    "rawvideo",
    "-pix_fmt",
    "gray",
    "-s",
    `${s.width}x${s.height}`,
    "-framerate",
    `${s.rate.num}/${s.rate.den}`,
    ...(s.soundLead ? ["-itsoffset", String(s.soundLead)] : []),
    "-i",
    "pipe:0",
    ...(sound ? [...(s.soundLate ? ["-itsoffset", String(s.soundLate)] : []), "-f", "lavfi", "-i", chirp] : []),
    "-map",
    "0:v",
    ...(sound ? ["-map", "1:a", ...(s.audio ?? usual.audio)] : []),
    ...(s.video ?? [...usual.video, ...keyframes]),
    // As written: the rate filter of a constant-rate container would fill the lead with copies.
    ...(s.soundLead ? ["-fps_mode", "passthrough"] : []),
    ...(s.extra ?? []),
    "-y",
    path,
  ];
  await new Promise<void>((resolve, reject) => {
    const child = spawn(FFMPEG, args, { stdio: ["pipe", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve() : reject(new Error("ffmpeg exited " + code + ": " + stderr.slice(-1500)))));
    child.stdin.on("error", () => undefined);
    let n = 0;
    const write = (): void => {
      while (n < frames) {
        if (!child.stdin.write(coded_picture(n++, s.id ?? 0, s.width, s.height))) {
          child.stdin.once("drain", write);
          return;
        }
      }
      child.stdin.end();
    };
    write();
  });
}

/** What a frame of an export shows: a source's frame, black, or neither (a blend, say). */
export type FrameRead = { id: number; frame: number } | "black" | "unreadable";

/**
 * Reads a luma plane (as coded, 16 … 235) of w × h: the frame number and file id its cells
 * hold. `box` is where the source's picture sits in it (pixels), when not the whole frame.
 */
export function read_frame_code(luma: Uint8Array, w: number, h: number, box = { x: 0, y: 0, w, h }): FrameRead {
  const levels: number[] = [];
  for (let c = 0; c < COLS * ROWS; c++) {
    const cx = box.x + ((c % COLS) + 0.5) * (box.w / COLS);
    const cy = box.y + (Math.floor(c / COLS) + 0.5) * (box.h / ROWS);
    // A quarter of the cell around its centre, clear of the edges' ringing.
    const rx = Math.max(0, Math.floor(box.w / COLS / 4));
    const ry = Math.max(0, Math.floor(box.h / ROWS / 4));
    let sum = 0;
    let count = 0;
    for (let y = Math.round(cy - ry); y <= Math.round(cy + ry); y++)
      for (let x = Math.round(cx - rx); x <= Math.round(cx + rx); x++) {
        sum += luma[Math.min(h - 1, Math.max(0, y)) * w + Math.min(w - 1, Math.max(0, x))];
        count++;
      }
    levels.push(sum / count);
  }
  if (levels.every((v) => v < 40)) return "black";
  if (levels.some((v) => v > 70 && v < 180) || levels[0] < 180 || levels[1] > 70) return "unreadable";
  const bits = levels.map((v) => v >= 126);
  let id = 0;
  for (let b = 0; b < ID_BITS; b++) if (bits[2 + b]) id |= 1 << b;
  let frame = 0;
  for (let b = 0; b < COLS * ROWS - 2 - ID_BITS; b++) if (bits[2 + ID_BITS + b]) frame |= 1 << b;
  return { id, frame };
}

/** A read as text: "id:frame", "black" or "unreadable". */
export function read_text(r: FrameRead): string {
  return typeof r === "string" ? r : r.id + ":" + r.frame;
}

/** The luma plane of every decoded frame of a file's first video stream. */
export async function luma_frames(path: string, w: number, h: number): Promise<Buffer[]> {
  const { stdout } = await ffmpeg([
    "-i",
    path,
    "-map",
    "0:v:0",
    "-fps_mode",
    "passthrough",
    "-pix_fmt",
    "gray",
    "-f",
    "rawvideo",
    "pipe:1",
  ]);
  const out: Buffer[] = [];
  for (let i = 0; i + w * h <= stdout.length; i += w * h) out.push(stdout.subarray(i, i + w * h));
  return out;
}

/** Every frame of a file read as its code. */
export async function read_frames(path: string, w: number, h: number): Promise<FrameRead[]> {
  return (await luma_frames(path, w, h)).map((f) => read_frame_code(f, w, h));
}

/**
 * The source frames an export may show where the source is at `seconds` from its first frame:
 * the last frame that began at or before that instant, which is what the viewer shows; and its
 * neighbour too where that instant lies within a millisecond of a frame's start (there the
 * rates make the export's instant and the viewer's differ by less than that).
 */
export function expected_frames(seconds: number, rate: FrameRate): number[] {
  const fps = rate.num / rate.den;
  const at = (s: number) => Math.floor(s * fps + 1e-9);
  const lo = Math.max(0, at(seconds - 0.001));
  const hi = at(seconds + 0.001);
  const out: number[] = [];
  for (let k = lo; k <= hi; k++) out.push(k);
  return out;
}

/**
 * What the main track shows at timeline time `t`: the clip's asset and the source frames
 * `expected_frames` allows there, or undefined where no clip is (the background shows).
 */
export function expected_at(
  p: Project,
  t: number,
  rate: (assetId: string) => FrameRate,
): { assetId: string; frames: number[] } | undefined {
  const main = p.tracks.find((track) => track.main);
  const clip = main?.clips.find((c) => c.start <= t + 1e-9 && t + 1e-9 < c.start + c.duration);
  if (!clip || clip.assetId === undefined) return undefined;
  return { assetId: clip.assetId, frames: expected_frames(source_time_at(clip, t), rate(clip.assetId)) };
}

/**
 * A file's sound as mono samples at the coded sound rate, the first at the time of the file's
 * first picture: the sound's place then counts from the same moment as the frames' numbers.
 */
export async function sound_samples(path: string): Promise<Float32Array> {
  const { stdout } = await ffmpeg(["-i", path, "-map", "0:a:0", "-ac", "1", "-ar", String(SOUND_RATE), "-f", "f32le", "pipe:1"]);
  const copy = new Uint8Array(stdout.length - (stdout.length % 4));
  copy.set(stdout.subarray(0, copy.length));
  const decoded = new Float32Array(copy.buffer);
  const starts = await stream_starts(path);
  if (starts.video === undefined || starts.audio === undefined) return decoded;
  const lead = Math.round((starts.audio - starts.video) * SOUND_RATE);
  if (lead <= 0) return decoded.subarray(-lead);
  const out = new Float32Array(decoded.length + lead);
  out.set(decoded, lead);
  return out;
}

/** The times of the first decoded picture and sound of a file (seconds), where it has them. */
export async function stream_starts(path: string): Promise<{ video?: number; audio?: number }> {
  const first = async (stream: string): Promise<number | undefined> => {
    const args = [
      "-v",
      "error",
      "-select_streams",
      stream,
      "-show_entries",
      "frame=pts_time",
      "-read_intervals",
      // A few packets: a primed codec gives no sound for its first.
      "%+#4",
      "-of",
      "csv=p=0",
      path,
    ];
    const text = (await run(FFPROBE, args)).stdout.toString().trim().split(/[,\n]/)[0] ?? "";
    return text === "" || text === "N/A" ? undefined : Number(text);
  };
  const [video, audio] = await Promise.all([first("v:0"), first("a:0")]);
  return { ...(video === undefined ? {} : { video }), ...(audio === undefined ? {} : { audio }) };
}

/**
 * Where in its source the chirp heard around `at` seconds of `samples` is (seconds from the
 * source's start): its pitch over a window, counted by its zero crossings. Undefined where the
 * window holds too little sound to tell (silence, or the edge of the file).
 */
export function sound_place(samples: Float32Array, at: number, window = 0.03): number | undefined {
  const from = Math.round((at - window / 2) * SOUND_RATE);
  const to = Math.round((at + window / 2) * SOUND_RATE);
  if (from < 0 || to >= samples.length) return undefined;
  let peak = 0;
  for (let i = from; i < to; i++) peak = Math.max(peak, Math.abs(samples[i]));
  if (peak < 0.05) return undefined;
  const crossings: number[] = [];
  for (let i = from; i < to; i++) {
    const a = samples[i];
    const b = samples[i + 1];
    if ((a < 0 && b >= 0) || (a >= 0 && b < 0)) crossings.push(i + a / (a - b));
  }
  if (crossings.length < 4) return undefined;
  const span = (crossings[crossings.length - 1] - crossings[0]) / SOUND_RATE;
  const pitch = (crossings.length - 1) / (2 * span);
  return (pitch - CHIRP_START) / CHIRP_RISE;
}

/** The loudest sample within a window around `at` seconds of `samples` (0 past either end). */
export function sound_peak(samples: Float32Array, at: number, window = 0.03): number {
  const from = Math.max(0, Math.round((at - window / 2) * SOUND_RATE));
  const to = Math.min(samples.length, Math.round((at + window / 2) * SOUND_RATE));
  let peak = 0;
  for (let i = from; i < to; i++) peak = Math.max(peak, Math.abs(samples[i]));
  return peak;
}

/** A file's length as its container gives it (seconds, to the millisecond): what the probe once took for its length. */
export async function container_duration(path: string): Promise<number> {
  const { stdout } = await run(FFPROBE, ["-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path]);
  return Math.round(Number(stdout.toString().trim()) * 1000) / 1000;
}

/** A file's start time as its container gives it (seconds). */
export async function start_time(path: string): Promise<number> {
  const { stdout } = await run(FFPROBE, ["-v", "error", "-show_entries", "format=start_time", "-of", "default=nw=1:nk=1", path]);
  return Number(stdout.toString().trim());
}

/** The time of a file's first picture as its container gives it (seconds), as the probe records it. */
export async function video_start_time(path: string): Promise<number> {
  const args = ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time", "-of", "default=nw=1:nk=1", path];
  // An MPEG-TS file lists its streams once under its program and once again.
  return Number((await run(FFPROBE, args)).stdout.toString().trim().split("\n")[0]);
}
