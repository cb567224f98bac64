/// <reference types="node" />
// Runs compiled export jobs through the real ffmpeg, as the native side would after its
// admission: the side files and the graph written into the job's scratch folder, then
// ffmpeg with the job's arguments; and reads the results back with ffprobe and ffmpeg.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { FfmpegJob } from "../src/index";
import { FFMPEG } from "./ffmpeg_tool";

export const FFPROBE = process.env.FENNLOW_TEST_FFPROBE ?? "/usr/bin/ffprobe";

/** Runs a program; answers its standard output, or rejects with its error output. */
export function run(program: string, args: readonly string[], stdoutLimit = 1 << 30): Promise<{ stdout: Buffer; stderr: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    const chunks: Buffer[] = [];
    let size = 0;
    let stderr = "";
    child.stdout.on("data", (d: Buffer) => {
      size += d.length;
      if (size <= stdoutLimit) chunks.push(d);
    });
    child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code === 0) resolve({ stdout: Buffer.concat(chunks), stderr });
      else reject(new Error(program + " exited " + code + ": " + stderr.slice(-2000)));
    });
  });
}

/** ffmpeg with its own quiet options. */
export function ffmpeg(args: readonly string[]): Promise<{ stdout: Buffer; stderr: string }> {
  return run(FFMPEG, ["-hide_banner", "-nostdin", "-v", "error", ...args]);
}

/** Runs a job: its side files and graph go into the scratch folder, which the graph option names. */
export async function run_job(job: FfmpegJob, tempDir: string): Promise<void> {
  mkdirSync(tempDir, { recursive: true });
  for (const f of job.files ?? []) writeFileSync(join(tempDir, f.name), f.text);
  const i = job.args.indexOf("-filter_complex_script");
  writeFileSync(job.args[i + 1], job.filterScript ?? "");
  const { stdout } = await run(FFMPEG, ["-nostdin", ...job.args]);
  // The progress the native runner follows.
  if (!stdout.toString().includes("progress=end")) throw new Error("ffmpeg gave no final progress block");
}

/**
 * Runs a job as `run_job` does, with ffmpeg reporting its own peak resident size; answers it
 * in kilobytes.
 */
export async function job_peak_kb(job: FfmpegJob, tempDir: string): Promise<number> {
  mkdirSync(tempDir, { recursive: true });
  for (const f of job.files ?? []) writeFileSync(join(tempDir, f.name), f.text);
  const i = job.args.indexOf("-filter_complex_script");
  writeFileSync(job.args[i + 1], job.filterScript ?? "");
  const args = job.args.map((a, k) => (k > 0 && job.args[k - 1] === "-loglevel" ? "info" : a));
  const { stderr } = await run(FFMPEG, ["-nostdin", "-benchmark", ...args]);
  const peak = /bench: maxrss=(\d+)kB/.exec(stderr);
  if (!peak) throw new Error("ffmpeg gave no peak resident size");
  return Number(peak[1]);
}

export interface StreamInfo {
  codec_type: string;
  codec_name?: string;
  nb_read_frames?: string;
  duration?: string;
  width?: number;
  height?: number;
}

/** Every stream of a file with its decoded frame count and duration. */
export async function probe(path: string): Promise<StreamInfo[]> {
  const { stdout } = await run(FFPROBE, [
    "-v",
    "error",
    "-count_frames",
    "-show_entries",
    "stream=codec_type,codec_name,nb_read_frames,duration,width,height",
    "-of",
    "json",
    path,
  ]);
  return JSON.parse(stdout.toString()).streams as StreamInfo[];
}

/** The decoded frames as packed RGB (BT.709, limited range), or their luma planes as coded ("y"). */
export async function frames(path: string, w: number, h: number, pixfmt: "rgb24" | "y" = "rgb24"): Promise<Buffer[]> {
  const rgb = pixfmt === "rgb24";
  const { stdout } = await ffmpeg([
    "-i",
    path,
    "-map",
    "0:v:0",
    ...(rgb ? ["-vf", "scale=in_color_matrix=bt709:in_range=tv", "-pix_fmt", "rgb24"] : ["-pix_fmt", "yuv420p"]),
    "-f",
    "rawvideo",
    "pipe:1",
  ]);
  const size = rgb ? w * h * 3 : (w * h * 3) / 2;
  const out: Buffer[] = [];
  for (let i = 0; i + size <= stdout.length; i += size) out.push(stdout.subarray(i, i + (rgb ? size : w * h)));
  return out;
}

/** The mean of each channel over a box of the frame centred at (cx, cy). */
export function mean_at(frame: Buffer, w: number, cx: number, cy: number, channels = 3, r = 3): number[] {
  const sum = new Array(channels).fill(0);
  let n = 0;
  for (let y = cy - r; y <= cy + r; y++) {
    for (let x = cx - r; x <= cx + r; x++) {
      for (let c = 0; c < channels; c++) sum[c] += frame[(y * w + x) * channels + c];
      n++;
    }
  }
  return sum.map((s) => s / n);
}

/** Integrated loudness (LUFS) of a file's sound, measured by ebur128. */
export async function integrated_loudness(path: string): Promise<number> {
  const { stderr } = await run(FFMPEG, ["-hide_banner", "-nostdin", "-i", path, "-map", "0:a:0", "-af", "ebur128", "-f", "null", "-"]);
  const m = /Integrated loudness:\s*I:\s*(-?[0-9.]+) LUFS/.exec(stderr);
  if (!m) throw new Error("no loudness in: " + stderr.slice(-500));
  return Number(m[1]);
}

/** Each channel's RMS level (dB) of a file's sound from `from` to `to` seconds, measured by astats. */
export async function channel_levels(path: string, from: number, to: number): Promise<number[]> {
  const { stderr } = await run(FFMPEG, [
    "-hide_banner",
    "-nostdin",
    "-i",
    path,
    "-map",
    "0:a:0",
    "-af",
    "atrim=start=" + from + ":end=" + to + ",astats=measure_perchannel=RMS_level:measure_overall=none",
    "-f",
    "null",
    "-",
  ]);
  const levels = [...stderr.matchAll(/RMS level dB: (\S+)/g)].map((m) => (m[1] === "-inf" ? -Infinity : Number(m[1])));
  if (levels.length === 0) throw new Error("no levels in: " + stderr.slice(-500));
  return levels;
}

/** The number of channels of a file's first sound stream, as the probe records it. */
export async function sound_channels(path: string): Promise<number> {
  const { stdout } = await run(FFPROBE, [
    "-v",
    "error",
    "-select_streams",
    "a:0",
    "-show_entries",
    "stream=channels",
    "-of",
    "csv=p=0",
    path,
  ]);
  return Number(stdout.toString().trim());
}
