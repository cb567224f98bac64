/// <reference types="node" />
// Runs filter texts through the real ffmpeg on tiny generated inputs. Starting ffmpeg costs
// far more than these tiny runs, so cases go in batches, one filter graph per case in one
// process, several processes at once; a failing batch runs its cases again one by one to
// name the culprits.
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";
import type { ParamSpec } from "../src/index";

export const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";

/** One filter graph with its own sources; its last filter's output is the case's output. */
export interface FfmpegCase {
  name: string;
  graph: string;
}

export interface FfmpegFailure {
  name: string;
  command: string;
  reason: string;
}

// Each start costs over half a CPU-second; beyond this size one graph's setup grows faster
// than the starts it saves (16 a batch took twice the CPU of 64, 128 more again).
const BATCH = 64;

/** The arguments that run the cases in one process, each graph to a stream of one null output. */
function batch_args(cases: readonly FfmpegCase[]): string[] {
  // Sources inside the graphs and one thread per graph: ffmpeg's own inputs and slice
  // threads cost far more than these tiny runs.
  const graph = cases.map((c, k) => c.graph + `[out${k}]`).join(";");
  const maps = cases.flatMap((_, k) => ["-map", `[out${k}]`]);
  return ["-hide_banner", "-nostdin", "-v", "error", "-filter_complex_threads", "1", "-filter_complex", graph, ...maps, "-f", "null", "-"];
}

function command_text(args: readonly string[]): string {
  return "ffmpeg " + args.map((a) => (/[\s;'[\]|]/.test(a) ? JSON.stringify(a) : a)).join(" ");
}

/** Runs ffmpeg; answers the reason it failed (exit code, error output, time-out) or nothing. */
function run(args: string[], timeoutMs: number): Promise<string | undefined> {
  return new Promise((resolve) => {
    const child = spawn(FFMPEG, args, { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d: Buffer) => {
      stderr += d.toString();
    });
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.on("error", (e) => {
      clearTimeout(timer);
      resolve(String(e));
    });
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      if (signal) resolve("did not finish in " + timeoutMs + " ms");
      else if (code !== 0 || stderr.trim() !== "") resolve("exit " + code + ": " + stderr.trim().slice(-600));
      else resolve(undefined);
    });
  });
}

/** Runs every case, several processes at once; answers the failures. */
export async function run_cases(all: readonly FfmpegCase[], timeoutMs = 60000): Promise<FfmpegFailure[]> {
  // A graph the same as an earlier one but for its labels (a size that scales to the same
  // pixels, say) runs once.
  const seen = new Set<string>();
  const cases = all.filter((c) => {
    const key = c.graph.replace(/\bt\d+_/g, "t_");
    return !seen.has(key) && seen.add(key);
  });
  const batches: FfmpegCase[][] = [];
  for (let i = 0; i < cases.length; i += BATCH) batches.push(cases.slice(i, i + BATCH));
  const failures: FfmpegFailure[] = [];
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < batches.length) {
      const batch = batches[next++];
      if ((await run(batch_args(batch), timeoutMs)) === undefined) continue;
      for (const c of batch) {
        const args = batch_args([c]);
        const reason = await run(args, timeoutMs);
        if (reason !== undefined) failures.push({ name: c.name, command: command_text(args), reason });
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(2, availableParallelism()) }, worker));
  return failures;
}

/**
 * The parameter sets to try: the defaults, then each number at both ends of its range, each
 * other choice and the other switch value.
 */
export function param_sets(specs: readonly ParamSpec[]): { label: string; values: Record<string, number | boolean | string> }[] {
  const sets: { label: string; values: Record<string, number | boolean | string> }[] = [{ label: "defaults", values: {} }];
  for (const s of specs) {
    if (s.type === "number") {
      if (s.min !== undefined) sets.push({ label: s.key + "=" + s.min, values: { [s.key]: s.min } });
      if (s.max !== undefined) sets.push({ label: s.key + "=" + s.max, values: { [s.key]: s.max } });
    } else if (s.type === "choice") {
      for (const c of s.choices) if (c.value !== s.default) sets.push({ label: s.key + "=" + c.value, values: { [s.key]: c.value } });
    } else if (s.type === "boolean") {
      sets.push({ label: s.key + "=" + !s.default, values: { [s.key]: !s.default } });
    }
  }
  return sets;
}

let labelPrefix = 0;

/** A label maker like the export's, whose names no other maker gives. */
export function labels(): () => string {
  const prefix = "t" + labelPrefix++ + "_";
  let n = 0;
  return () => prefix + n++;
}

/** What failing cases print: what each was, why it failed and how to run it again. */
export function describe_failures(failures: readonly FfmpegFailure[]): string {
  return failures.map((f) => f.name + "\n  " + f.reason + "\n  " + f.command).join("\n");
}
