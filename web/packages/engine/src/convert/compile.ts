// The entry of the step compiler and the making of the requests that `convert_add` takes.
import { ConvertError } from "../errors";
import { cut_text } from "../util/json";
import { check_conversion } from "./check";
import { convert_job } from "./convert_op";
import { conversion_extension, conversion_stem, estimate_conversion_size } from "./estimate";
import type { ConvertCaps, ConvertInfo, ConvertInput } from "./info";
import { images_job, merge_job, poster_job, sheet_job } from "./other_ops";
import type { BuiltJob, ConvertFile, ConvertStep } from "./steps";
import { find_container } from "./tables";
import type { ConvertOperation, ConvertSettings } from "./tables";

export interface CompiledConversion {
  steps: ConvertStep[];
  fallback?: ConvertStep[];
  files: ConvertFile[];
  extension: string;
  sequence: boolean;
  duration: number;
  notes: string[];
  encoder: string;
  hardware: boolean;
}

function build(
  op: ConvertOperation,
  inputs: readonly ConvertInput[],
  s: ConvertSettings,
  caps: ConvertCaps,
  notes: string[],
  allowHardware: boolean,
): BuiltJob {
  switch (op) {
    case "convert":
      return convert_job(inputs[0], s, caps, notes, allowHardware);
    case "merge":
      return merge_job(inputs, s, caps, notes, allowHardware);
    case "poster":
      return poster_job(inputs[0], s, caps);
    case "sheet":
      return sheet_job(inputs[0], s, caps);
    default:
      return images_job(inputs, s, caps, allowHardware);
  }
}

export function compile_conversion(
  op: ConvertOperation,
  inputs: readonly ConvertInput[],
  s: ConvertSettings,
  caps: ConvertCaps,
): CompiledConversion {
  const problems = check_conversion(op, inputs, s, caps);
  if (problems.length > 0) throw new ConvertError(problems[0]);
  const notes: string[] = [];
  const job = build(op, inputs, s, caps, notes, true);
  const out: CompiledConversion = {
    steps: job.steps,
    files: job.files,
    extension: conversion_extension(op, s),
    sequence: op === "convert" && find_container(s.container)?.kind === "sequence",
    duration: job.duration,
    notes: [...new Set(notes)],
    encoder: job.encoder?.name ?? "",
    hardware: job.encoder?.hardware === true,
  };
  if (out.hardware) {
    try {
      out.fallback = build(op, inputs, s, caps, [], false).steps;
    } catch {
      // Without a software encoder the job goes without a fallback.
    }
  }
  return out;
}

/** A file of the converter's list. */
export interface ConvertItem {
  id: string;
  name: string;
  path: string;
  info?: ConvertInfo;
  settings?: ConvertSettings;
}

/** The job record that `convert_add` takes. */
export interface ConvertJobIn {
  id: string;
  name: string;
  steps: ConvertStep[];
  fallback?: ConvertStep[];
  files: ConvertFile[];
  extension: string;
  sequence: boolean;
  folder?: string;
  stem: string;
  /** The output's expected size in bytes; a run that grows far past it is stopped. */
  estimate?: number;
}

export interface ConvertRequests {
  requests: ConvertJobIn[];
  /** Problem text by item id, "*" for a job made of every file. */
  errors: Record<string, string>;
  /** What the compiler decided for a job, by job id; only jobs with notes are named. */
  notes: Record<string, string[]>;
}

let job_counter = 0;

export function new_job_id(prefix: string): string {
  return prefix + Date.now().toString(36) + (job_counter++).toString(36);
}

function message_of(e: unknown): string {
  return e instanceof Error && e.message !== "" ? e.message : "Something went wrong.";
}

export function build_convert_requests(
  op: ConvertOperation,
  items: readonly ConvertItem[],
  settings: ConvertSettings,
  caps: ConvertCaps,
  folder?: string,
): ConvertRequests {
  const requests: ConvertJobIn[] = [];
  const errors: Record<string, string> = {};
  const notes: Record<string, string[]> = {};
  const ready = items.filter((x): x is ConvertItem & { info: ConvertInfo } => x.info !== undefined);
  const make = (key: string, name: string, inputs: ConvertInput[], s: ConvertSettings) => {
    try {
      const c = compile_conversion(op, inputs, s, caps);
      // The queue keeps 200 characters of a name; cut here at a code point.
      const job: ConvertJobIn = {
        id: new_job_id("j"),
        name: cut_text(name, 200),
        steps: c.steps,
        files: c.files,
        extension: c.extension,
        sequence: c.sequence,
        stem: "",
      };
      if (c.fallback) job.fallback = c.fallback;
      if (c.notes.length > 0) notes[job.id] = c.notes;
      if (folder !== undefined && folder !== "") job.folder = folder;
      job.stem = conversion_stem(op, inputs) + (c.sequence ? " frames" : "");
      const estimate = estimate_conversion_size(op, inputs, s);
      if (Number.isFinite(estimate) && estimate >= 0) job.estimate = estimate;
      // Keys in the order the native record declares them.
      requests.push({
        id: job.id,
        name: job.name,
        steps: job.steps,
        ...(job.fallback ? { fallback: job.fallback } : {}),
        files: job.files,
        extension: job.extension,
        sequence: job.sequence,
        ...(job.folder !== undefined ? { folder: job.folder } : {}),
        stem: job.stem,
        ...(job.estimate !== undefined ? { estimate: job.estimate } : {}),
      });
    } catch (e) {
      errors[key] = message_of(e);
    }
  };
  if (op === "merge" || op === "images") {
    const name = op === "merge" ? "Join " + ready.length + " files" : ready.length + " pictures into a video";
    make(
      "*",
      name,
      ready.map((x) => ({ path: x.path, info: x.info })),
      settings,
    );
  } else {
    for (const x of ready) make(x.id, x.name, [{ path: x.path, info: x.info }], x.settings ?? settings);
  }
  return { requests, errors, notes };
}
