// The export settings an assistant lays over a preset's: each member it gives is checked
// against what an export can run with, so that a refusal is a sentence said before any job
// exists, never a failure of the job halfway (or a program's own words) afterwards.
import {
  export_container,
  export_problems,
  frame_at,
  frame_duration,
  frame_size_problem,
  frames_to_seconds,
  normalise_frame_rate,
  project_duration,
  type ExportSettings,
  type FrameRate,
  type Project,
} from "@fennlow/engine";

/** A refusal of one member, in a sentence. */
export class SettingsRefusal extends Error {}

type Given = Record<string, unknown>;

// The members an assistant may give, and the values each takes (codecs and file types are
// checked against the file-type table, which says which codecs each takes).
const PRORES_PROFILES = ["proxy", "lt", "standard", "hq", "4444"];
const DNXHR_PROFILES = ["lb", "sq", "hq", "hqx", "444"];
const HARDWARE = ["none", "videotoolbox", "nvenc", "qsv", "amf", "vaapi"];
const FLAGS = ["tenBit", "alpha", "burnInCaptions"];
const MEMBERS = [
  "width",
  "height",
  "fps",
  "container",
  "videoCodec",
  "audioCodec",
  "quality",
  "audioKbps",
  "proresProfile",
  "dnxhrProfile",
  "tenBit",
  "alpha",
  "hardware",
  "burnInCaptions",
  "range",
  "loudness",
];

// The bounds: constant quality on the encoders' 0-51 scale; bit rates and frame rates as far
// as the export sheet offers them; loudness as far as the loudness filter takes a target.
const CRF_MAX = 51;
const VIDEO_KBPS = { min: 1000, max: 80000 };
const AUDIO_KBPS = { min: 96, max: 320 };
const FPS = { min: 1, max: 120 };
const LOUDNESS = { min: -70, max: -5 };

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const listed = (values: readonly string[]) => values.slice(0, -1).join(", ") + " or " + values[values.length - 1];
const seconds = (t: number) => String(Math.round(t * 1000) / 1000) + " s";

function oneOf(given: Given, key: string, values: readonly string[]): void {
  if (key in given && !(typeof given[key] === "string" && values.includes(given[key] as string)))
    throw new SettingsRefusal(key + " is " + listed(values) + ".");
}

function within(value: unknown, what: string, lo: number, hi: number, unit: string): number {
  if (!isNumber(value) || value < lo || value > hi)
    throw new SettingsRefusal(what + " goes from " + lo + " to " + hi + (unit === "" ? "" : " " + unit) + ".");
  return value;
}

/** A frame rate as {num, den} in whole numbers, or as frames a second (29.97 is 30000/1001). */
function frameRate(value: unknown, note: (text: string) => void): FrameRate {
  const asked = `fps goes from ${FPS.min} to ${FPS.max} frames a second, given as {num, den} in whole numbers, such as {num: 30000, den: 1001}.`;
  if (isNumber(value)) {
    const rate = normalise_frame_rate(value);
    if (!rate || rate.num / rate.den < FPS.min || rate.num / rate.den > FPS.max) throw new SettingsRefusal(asked);
    if (Math.abs(rate.num / rate.den - value) > 0.011)
      note("fps " + value + " was taken as " + rate.num + "/" + rate.den + "; give {num, den} for another rate.");
    return rate;
  }
  const r = (typeof value === "object" && value !== null ? value : {}) as Given;
  if (!Number.isInteger(r.num) || !Number.isInteger(r.den) || (r.num as number) < 1 || (r.den as number) < 1)
    throw new SettingsRefusal(asked);
  const rate = { num: r.num as number, den: r.den as number };
  if (rate.num / rate.den < FPS.min || rate.num / rate.den > FPS.max) throw new SettingsRefusal(asked);
  return rate;
}

function quality(value: unknown): ExportSettings["quality"] {
  const q = (typeof value === "object" && value !== null ? value : {}) as Given;
  if (q.mode === "crf") return { mode: "crf", value: within(q.value, "quality value", 0, CRF_MAX, "(lower is better)") };
  if (q.mode === "bitrate") return { mode: "bitrate", kbps: within(q.kbps, "quality kbps", VIDEO_KBPS.min, VIDEO_KBPS.max, "kb/s") };
  throw new SettingsRefusal('quality is {mode: "crf", value} or {mode: "bitrate", kbps}.');
}

/** The part of the timeline to export, on the export's frame grid; past the project's end it stops there. */
function range(value: unknown, project: Project, rate: FrameRate, note: (text: string) => void): { start: number; end: number } {
  const r = (typeof value === "object" && value !== null ? value : {}) as Given;
  if (!isNumber(r.start) || !isNumber(r.end)) throw new SettingsRefusal("range is {start, end} in seconds of the timeline.");
  if (r.start < 0) throw new SettingsRefusal("range start cannot be before 0 s.");
  if (r.end <= r.start) throw new SettingsRefusal("range end must come after its start.");
  const total = project_duration(project);
  const grid = (t: number) => frames_to_seconds(frame_at(t, rate), rate);
  const frame = frame_duration(rate) - 0.000001;
  if (grid(total) - grid(r.start) < frame)
    throw new SettingsRefusal("The project ends at " + seconds(total) + ", so the range must start before that.");
  if (grid(Math.min(total, r.end)) - grid(r.start) < frame) throw new SettingsRefusal("The range must be at least one frame long.");
  if (r.end > total) {
    note("The project ends at " + seconds(total) + ", so the export stops there.");
    return { start: r.start, end: total };
  }
  return { start: r.start, end: r.end };
}

/**
 * The preset's settings with the given members laid over them, each checked; throws
 * `SettingsRefusal` with a sentence for the first that cannot run.
 */
export function laidSettings(base: ExportSettings, given: Given, project: Project, note: (text: string) => void): ExportSettings {
  for (const key of Object.keys(given)) {
    if (!MEMBERS.includes(key))
      throw new SettingsRefusal("There is no export setting called " + key + ". The settings are " + listed(MEMBERS) + ".");
  }
  const out: ExportSettings = { ...base };
  for (const key of ["width", "height"] as const) {
    if (!(key in given)) continue;
    if (!isNumber(given[key])) throw new SettingsRefusal(key + " must be a number.");
    out[key] = given[key] as number;
  }
  if ("width" in given || "height" in given) {
    // Encoders take even sizes only: an odd one would come out a pixel larger, unannounced.
    const problem = frame_size_problem(out.width, out.height);
    if (problem !== null) throw new SettingsRefusal(problem);
  }
  if ("fps" in given) out.fps = frameRate(given.fps, note);
  if ("container" in given) {
    if (typeof given.container !== "string") throw new SettingsRefusal("That file type is not supported.");
    out.container = given.container.toLowerCase();
  }
  oneOf(given, "proresProfile", PRORES_PROFILES);
  oneOf(given, "dnxhrProfile", DNXHR_PROFILES);
  oneOf(given, "hardware", HARDWARE);
  for (const key of ["videoCodec", "audioCodec", "proresProfile", "dnxhrProfile", "hardware"] as const) {
    if (key in given) (out as unknown as Given)[key] = given[key];
  }
  for (const key of FLAGS) {
    if (!(key in given)) continue;
    if (typeof given[key] !== "boolean") throw new SettingsRefusal(key + " is true or false.");
    (out as unknown as Given)[key] = given[key];
  }
  if ("quality" in given) out.quality = quality(given.quality);
  if ("audioKbps" in given) out.audioKbps = within(given.audioKbps, "audioKbps", AUDIO_KBPS.min, AUDIO_KBPS.max, "kb/s");
  if ("loudness" in given) out.loudness = within(given.loudness, "loudness", LOUDNESS.min, LOUDNESS.max, "LUFS");
  if ("range" in given) out.range = range(given.range, project, out.fps, note);
  // An unknown file type or codec, or codecs the file type does not take.
  const problems = export_problems(out);
  if (problems.length > 0) throw new SettingsRefusal(problems[0]);
  return out;
}

/**
 * The file the export writes, named for the file type written: a name the native side made
 * without a file type gets its extension; a name of another file type is refused, as the file
 * would not be what its name says.
 */
export function outputNamed(output: string, container: string): string {
  const name = output.slice(output.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const extension = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  if (extension === container) return output;
  if (export_container(extension) === undefined) return output + "." + container;
  throw new SettingsRefusal(
    "This export writes a ." + container + " file, so its name must end in ." + container + ", not ." + extension + ".",
  );
}

/**
 * The failure of an export as the assistant is told it: ffmpeg's own words and the page's
 * program faults become a sentence; the export's own sentences stay.
 */
export function exportFailure(error: unknown, message: string): string {
  const code = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  if (code === "ffmpeg") return "Export stopped: the video engine could not write the file.";
  if (error instanceof TypeError || error instanceof RangeError || error instanceof ReferenceError)
    return "Export stopped: Fennlow could not prepare the file.";
  return message;
}
