/// <reference types="node" />
// Checks compiled conversion steps against what the native step check admits: the option
// list, placeholders, outputs and the filter table that the native check embeds.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { ConvertStep } from "../src/index";

interface FilterRule {
  positional: number;
  options: string[];
  files: string[];
}

export const FILTER_TABLE: { filters: Record<string, FilterRule>; sources: string[] } = JSON.parse(
  readFileSync(fileURLToPath(new URL("../src/convert/admission.json", import.meta.url)), "utf8"),
);

const WITH_VALUE = (
  "-ss -t -i -f -safe -skip_frame -filter_complex -vf -af -filter -map -c -b -maxrate -bufsize -crf -preset -profile -x265-params -tag -q -rc -cq " +
  "-global_quality -qp_i -qp_p -qp_b -rc_mode -qp -allow_sw -cpu-used -row-mt -deadline -vendor -alpha_bits -quality -level -g -slices -slicecrc " +
  "-compression_level -compression_algo -ar -ac -id3v2_version -map_metadata -map_chapters -metadata -fflags -flags -movflags -rf64 -loop -plays " +
  "-pred -start_number -pass -passlogfile -frames -update -fps_mode -r -pix_fmt -avoid_negative_ts -vaapi_device"
).split(" ");
const FLAGS = ["-shortest", "-an", "-vn", "-sn"];
const JOB_FILE = /^[A-Za-z0-9_-]+\.(txt|ts|srt|vtt|ass|ssa|trf|log)$/;

function base_name(arg: string): string {
  const at = arg.indexOf(":");
  return at >= 2 ? arg.slice(0, at) : arg;
}

/** Splits a text at a separator outside quotes and escapes (ffmpeg's quoting). */
function split_quoted(text: string, seps: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\" && !quoted) {
      cur += c + (text[i + 1] ?? "");
      i++;
    } else if (c === "'") {
      quoted = !quoted;
      cur += c;
    } else if (!quoted && seps.includes(c)) {
      out.push(cur);
      cur = "";
    } else cur += c;
  }
  out.push(cur);
  return out;
}

/** Every way one filter graph breaks the filter table. */
export function graph_problems(graph: string, sources = false): string[] {
  const out: string[] = [];
  for (const chain of split_quoted(graph, ";")) {
    for (let filter of split_quoted(chain, ",")) {
      filter = filter
        .trim()
        .replace(/^(\[[^\]]*\])+/, "")
        .replace(/(\[[^\]]*\])+$/, "");
      const eq = filter.indexOf("=");
      const name = eq < 0 ? filter : filter.slice(0, eq);
      const rule = FILTER_TABLE.filters[name];
      if (!rule) {
        out.push("filter " + name + " is not in the table");
        continue;
      }
      if (sources && !FILTER_TABLE.sources.includes(name)) out.push("source " + name + " is not allowed");
      if (eq < 0) continue;
      let positional = 0;
      let named = false;
      for (const value of split_quoted(filter.slice(eq + 1), ":")) {
        if (value === "{loudnorm}") continue;
        const at = value.indexOf("=");
        if (at < 0) {
          positional++;
          if (named || positional > rule.positional) out.push(name + " takes no value " + JSON.stringify(value) + " there");
          continue;
        }
        named = true;
        const key = value.slice(0, at);
        if (!rule.options.includes(key)) out.push(name + " has no option " + key);
        if (rule.files.includes(key) && !JOB_FILE.test(value.slice(at + 1))) out.push(name + " writes " + value);
      }
    }
  }
  return out;
}

/** Every way the steps break the native check's rules that do not need the file system. */
export function step_problems(steps: readonly ConvertStep[], listFiles: readonly string[]): string[] {
  const out: string[] = [];
  steps.forEach((step, n) => {
    const a = step.args;
    const last = a[a.length - 1];
    if (n === steps.length - 1 ? last !== "{out}" : last === "{out}" || !(JOB_FILE.test(last) || last === "-"))
      out.push("step " + n + " ends with " + last);
    let pending = "";
    for (let i = 0; i < a.length - 1; i++) {
      const base = base_name(a[i]);
      if (FLAGS.includes(base)) continue;
      if (!WITH_VALUE.includes(base)) {
        out.push("step " + n + ": " + a[i] + " is not an allowed option");
        continue;
      }
      if (i + 1 === a.length - 1) out.push("step " + n + ": " + a[i] + " stands before the output");
      const v = a[i + 1];
      if (v.includes("{out}")) out.push("step " + n + ": {out} in a value");
      if (v.includes("{loudnorm}") && !["-af", "-filter", "-filter_complex"].includes(base))
        out.push("step " + n + ": {loudnorm} in " + a[i]);
      if (["-vf", "-af", "-filter", "-filter_complex"].includes(base)) out.push(...graph_problems(v).map((p) => "step " + n + ": " + p));
      else if (base === "-f" && a.indexOf("-i", i + 2) >= 0 && a.indexOf("-i", i + 2) < a.length - 1) {
        if (v !== "lavfi" && v !== "concat") out.push("step " + n + ": input format " + v);
        pending = v;
      } else if (base === "-i") {
        const format = pending;
        pending = "";
        if (format === "lavfi") out.push(...graph_problems(v, true));
        else if (format === "concat") {
          if (!listFiles.includes(v)) out.push("step " + n + ": list " + v + " is not a job list");
        } else if (!v.startsWith("/") && !JOB_FILE.test(v)) out.push("step " + n + ": input " + v);
      } else if (base === "-r") {
        if (!/^[0-9./]*$/.test(v)) out.push("step " + n + ": rate " + v);
      } else if (!["-metadata", "-passlogfile", "-x265-params", "-vaapi_device"].includes(base) && (v.length > 256 || /[/\\]/.test(v))) {
        out.push("step " + n + ": " + a[i] + " has the value " + JSON.stringify(v));
      }
      i++;
    }
  });
  return out;
}

/**
 * The native step check's own verdicts (the program `fennlow-convert-admit` of the native
 * build) on jobs as `convert_add` receives them: "admitted" or the refusal, one per job.
 * Null when the program is not built and no build named it (under ctest it is named).
 */
export function native_convert_admission(jobs: readonly unknown[]): string[] | null {
  const named = process.env.FENNLOW_CONVERT_ADMIT;
  const program = named ?? fileURLToPath(new URL("../../../../build/native/tests/fennlow-convert-admit", import.meta.url));
  if (!existsSync(program)) {
    if (named) throw new Error("The native conversion check is missing: " + named);
    return null;
  }
  const run = spawnSync(program, [], { input: jobs.map((j) => JSON.stringify(j)).join("\n") + "\n", encoding: "utf8" });
  if (run.status !== 0) throw new Error("The native conversion check failed: " + run.stderr);
  return run.stdout.trim().split("\n");
}
