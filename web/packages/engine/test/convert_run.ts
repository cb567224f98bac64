/// <reference types="node" />
// Compiled conversions run as the native runner runs them, and what a file is as the Convert
// screen learns it: the video engine's report, its key frames and the probe's times.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { FFMPEG } from "./ffmpeg_tool";
import { FFPROBE, run } from "./export_tool";

/** The video engine's report as the native media information gives it. */
export async function engine_report(path: string): Promise<unknown> {
  const args = ["-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters", path];
  return JSON.parse((await run(FFPROBE, args)).stdout.toString());
}

/**
 * Key frames as the native side lists them: in the file's own timestamps, over an interval, with
 * those that open an open GOP (the next packet in decode order is shown before them); or, for
 * the sound, its packets.
 */
export async function file_keyframes(
  path: string,
  interval: string,
  stream: "picture" | "sound" = "picture",
): Promise<{ keyframes: number[]; openKeyframes: number[] }> {
  const args = ["-v", "error", "-select_streams", stream === "sound" ? "a:0" : "v:0", "-read_intervals", interval];
  args.push("-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", path);
  const keyframes: number[] = [];
  const openKeyframes: number[] = [];
  let last: number | undefined;
  for (const line of (await run(FFPROBE, args)).stdout.toString().split("\n")) {
    if (!line.includes(",")) continue;
    const [text, flags] = line.trim().split(",");
    const t = text === "" ? NaN : Number(text);
    if (last !== undefined && Number.isFinite(t) && t < last - 1e-6) openKeyframes.push(last);
    last = undefined;
    if (flags?.startsWith("K") && Number.isFinite(t)) {
      keyframes.push(t);
      last = t;
    }
  }
  return { keyframes, openKeyframes };
}

/** The frames as runs: "25..35 50..74", a repeated frame as "0×2", an unreadable one as "?". */
export function frame_runs(frames: readonly (number | undefined)[]): string {
  const out: string[] = [];
  let i = 0;
  while (i < frames.length) {
    const a = frames[i];
    let j = i + 1;
    if (a === undefined || (j < frames.length && frames[j] === a)) {
      while (j < frames.length && frames[j] === a) j++;
      out.push((a ?? "?") + "×" + (j - i));
    } else {
      while (j < frames.length && frames[j] !== undefined && frames[j] === frames[j - 1]! + 1) j++;
      out.push(j - i > 1 ? a + ".." + frames[j - 1] : String(a));
    }
    i = j;
  }
  return out.join(" ");
}

/** Runs a job's steps as the native runner does: in the job's own folder, "{out}" its output. */
export async function run_steps(
  job: { steps: { args: string[] }[]; files: { name: string; text?: string }[] },
  folder: string,
  out: string,
): Promise<void> {
  mkdirSync(folder, { recursive: true });
  for (const f of job.files) if (f.text !== undefined) writeFileSync(join(folder, f.name), f.text);
  for (const step of job.steps) {
    const args = ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-nostats", ...step.args.map((a) => (a === "{out}" ? out : a))];
    await new Promise<void>((resolve, reject) => {
      const child = spawn(FFMPEG, args, { cwd: folder, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (d: Buffer) => (stderr += d.toString()));
      child.on("error", reject);
      child.on("close", (code) => (code === 0 ? resolve() : reject(new Error("ffmpeg exited " + code + ": " + stderr.slice(-1500)))));
    });
  }
}

/** Prints a table of rows, the wrong ones marked, and how many of them are wrong. */
export function print_table(rows: readonly { row: string; text: string; right: boolean }[]): void {
  if (rows.length === 0) return;
  const wrong = rows.filter((r) => !r.right).length;
  console.log(
    rows.map((r) => (r.right ? "  " : "✗ ") + r.row + " | " + r.text).join("\n") + "\n" + wrong + " of " + rows.length + " wrong",
  );
}
