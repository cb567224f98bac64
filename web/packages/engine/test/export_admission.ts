/// <reference types="node" />
// Checks a compiled job against the list of argument shapes and filter names that the
// native export admits (the same file the native side's tests read).
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { FfmpegJob } from "../src/index";

export interface AdmissionOption {
  name: string;
  where: "global" | "input" | "output";
  /** Anchored pattern of the value; "path" for a file; absent for a flag. */
  value?: string;
}

export interface Admission {
  leading: string[];
  scriptOption: string;
  scriptFile: string;
  options: AdmissionOption[];
  filters: string[];
}

export const ADMISSION: Admission = JSON.parse(
  readFileSync(fileURLToPath(new URL("../src/export/admission.json", import.meta.url)), "utf8"),
);

/**
 * The filter names of a graph text, read with ffmpeg's quoting: "'" quotes up to the next
 * "'", "\" takes the next character; filters are separated by "," and ";" outside quotes,
 * and a filter's name is what follows its input labels up to "=" or the next label.
 */
export function graph_filter_names(graph: string): string[] {
  const names: string[] = [];
  let i = 0;
  const len = graph.length;
  while (i < len) {
    // Input labels and white space.
    while (i < len && (graph[i] === "[" || /\s/.test(graph[i]))) {
      if (graph[i] === "[") i = graph.indexOf("]", i) + 1;
      else i++;
    }
    let name = "";
    while (i < len && /[A-Za-z0-9_]/.test(graph[i])) name += graph[i++];
    if (name !== "") names.push(name);
    // Skip the arguments up to the next separator outside quotes.
    let quoted = false;
    while (i < len) {
      const c = graph[i];
      // Inside quotes every character stands for itself, "\\" too.
      if (c === "\\" && !quoted) {
        i += 2;
        continue;
      }
      if (c === "'") quoted = !quoted;
      else if (!quoted && (c === "," || c === ";")) {
        i++;
        break;
      }
      i++;
    }
  }
  return names;
}

/** Every way the job breaks the admission list (empty when it passes). */
export function admission_problems(job: FfmpegJob, tempDir: string): string[] {
  const out: string[] = [];
  const args = job.args;
  const byName = new Map<string, AdmissionOption[]>();
  for (const o of ADMISSION.options) byName.set(o.name, [...(byName.get(o.name) ?? []), o]);
  if (args[args.length - 1] !== job.output) out.push("the output is not last");
  for (let i = 0; i < ADMISSION.leading.length; i++)
    if (args[i] !== ADMISSION.leading[i]) out.push("leading argument " + i + " is " + args[i]);
  let where: "global" | "input" | "output" = "input";
  let i = ADMISSION.leading.length;
  let scripts = 0;
  while (i < args.length - 1) {
    const a = args[i];
    if (a === ADMISSION.scriptOption) {
      if (args[i + 1] !== tempDir.replace(/[/\\]+$/, "") + "/" + ADMISSION.scriptFile)
        out.push("the script option's value is " + args[i + 1]);
      scripts++;
      where = "output";
      i += 2;
      continue;
    }
    const candidates = (byName.get(a) ?? []).filter((o) => o.where === where);
    if (candidates.length === 0) {
      out.push("option " + a + " may not stand among the " + where + " options");
      i++;
      continue;
    }
    if (candidates.every((o) => o.value === undefined)) {
      i++;
      continue;
    }
    const v = args[i + 1];
    const fits = candidates.some((o) => (o.value === "path" ? v.startsWith("/") : o.value !== undefined && new RegExp(o.value).test(v)));
    if (!fits) out.push("option " + a + " has the value " + JSON.stringify(v));
    i += 2;
  }
  if (scripts !== 1) out.push("the script option stands " + scripts + " times");
  const allowed = new Set(ADMISSION.filters);
  for (const name of new Set(graph_filter_names(job.filterScript ?? ""))) {
    if (!allowed.has(name)) out.push("filter " + name + " is not on the list");
  }
  for (const f of job.files ?? []) {
    if (!/^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,74}\.(cube|ffconcat)$/.test(f.name)) out.push("side file " + f.name);
  }
  return out;
}

/**
 * The native admission's own checks (the program `fennlow-export-admit` of the native build)
 * on a compiled job: "admitted" or its refusal. Null when the program is not built and no
 * build named it (under ctest FENNLOW_EXPORT_ADMIT always names it).
 */
export function native_admission(job: FfmpegJob, tempDir: string): string | null {
  const named = process.env.FENNLOW_EXPORT_ADMIT;
  const program = named ?? fileURLToPath(new URL("../../../../build/native/tests/fennlow-export-admit", import.meta.url));
  if (!existsSync(program)) {
    if (named) throw new Error("The native admission program is missing: " + named);
    return null;
  }
  const run = spawnSync(program, [], { input: JSON.stringify({ job, tempDir }) + "\n", encoding: "utf8" });
  if (run.status !== 0) throw new Error("The native admission program failed: " + run.stderr);
  return run.stdout.trim();
}
