// The toolkit the export's filter graph is written with: the shared context, the inputs
// with their automatic stream splitting, the graph writer that names every pad, keyframes
// as ffmpeg expressions, and the colour-adjustment and grade filters with their LUT files.
import { grade_key, grade_lattice, grade_table, type Grade } from "../color/grade";
import { type LutTable, parse_cube_lut, write_cube_lut } from "../color/lut";
import { apply_look, look_curves } from "../dressing/quick_looks";
import { ExportError, LutError } from "../errors";
import { ff_number } from "../expr/ffmpeg";
import type { ColourAdjust, Ease, Keyframe, Project } from "../project/types";
import type { ExportSettings } from "./preset_settings";

/** A number as filter text: 6 decimals at most, shortest form, no negative zero. */
export const filter_number = ff_number;

/** x limited to low … high. */
export function clamp_value(x: number, low: number, high: number): number {
  return x < low ? low : x > high ? high : x;
}

/** A side file of the job: a LUT table the graph reads from the scratch folder. */
export interface JobFile {
  name: string;
  text: string;
}

/** A file of a sequence that stays on screen for `extra` more frames before the next file. */
export interface SequenceHold {
  file: number;
  extra: number;
}

/**
 * A picture the driver drew: one still, or numbered frames (looping for animated stickers).
 * `frames` counts the frames shown; with `holds`, fewer files are written (a title's still
 * middle is one picture held, not hundreds of equal ones).
 */
export type OverlayPicture = (
  { kind: "still"; path: string } | { kind: "sequence"; pattern: string; frames: number; loop?: boolean; holds?: SequenceHold[] }
) & {
  /**
   * Where a picture drawn only as large as its content sits in the export's frame (output
   * pixels, even numbers); absent for a picture of the whole frame. Outside it the frame's
   * picture would be transparent.
   */
  box?: PictureBox;
};

/** A part of the export's frame: left and top edges, width and height, in output pixels. */
export interface PictureBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The pictures the export driver rendered for the compiler, and the LUT texts it read. */
export interface ExportOverlays {
  text: Record<string, OverlayPicture>;
  captions: Record<string, string>;
  /** Where a caption's picture drawn only as large as its text sits; absent for a whole frame. */
  captionBoxes?: Record<string, PictureBox>;
  drawn: Record<string, OverlayPicture>;
  transitions: Record<string, { pattern: string; frames: number }>;
  luts: Record<string, string>;
}

/** No pictures: for projects without titles, drawn clips, drawn transitions or captions. */
export function no_overlays(): ExportOverlays {
  return { text: {}, captions: {}, drawn: {}, transitions: {}, luts: {} };
}

/** One use of an input stream: its label and, when known, the source window it reads. */
interface StreamUse {
  label: string;
  window?: [number, number];
  /** The run of the input's list that reads the window. */
  run?: number;
  /** Seconds before the window from which the use still wants frames: the one on screen at its start. */
  lead?: number;
}

/** Containers that index their key frames: a seek there lands on a key frame at or before the time asked. */
const SEEKS_TO_KEY_FRAMES = /\.(mp4|m4v|m4a|mov|3gp|3g2|mkv|mka|webm)$/i;

/**
 * Containers whose sound timestamps count samples. Matroska's count milliseconds: the first
 * packet of each run of a list would place that run's sound up to half a millisecond off,
 * where a single opening counts its samples on from the file's start.
 */
const EXACT_SOUND_TIMES = /\.(mp4|m4v|m4a|mov|3gp|3g2)$/i;

/** How far before its window a piece of media starts reading, so that decoders settle before it. */
const SEEK_LEAD = 1;

/** An opening of a media file and the end of the last window read through it. */
interface Opening {
  n: number;
  end: number;
  queue?: string;
}

/**
 * How far past its last window a run of a list reads: a container hands out one stream's
 * packets up to a second ahead of the other's, and the first packet past the run's end in any
 * stream ends the run.
 */
const READ_PAST = 1;

/** Whole seconds kept free between two runs of a list, beyond the last frame a run may bring. */
const RUN_GAP = 4;

/**
 * One run of a file read through a list opening: from `inpoint` to past `end`. Its frames come
 * `shift` seconds from their time in the file. Both are whole seconds, so that the shift is
 * exact in every stream's time base and a trim at a frame's own time still takes that frame.
 */
interface ListRun {
  inpoint: number;
  end: number;
  shift: number;
}

/** The pieces of one file that one sink reads one after another, through one opening. */
interface Reader {
  n: number;
  path: string;
  /** The file's start time: a list's points are in the file's own timestamps, which count from it. */
  startTime: number;
  args: readonly string[];
  /** The seek of the opening while the file is read in a single run. */
  seek: readonly string[];
  runs: ListRun[];
}

/**
 * The start of the name of a queue whose neighbouring pieces are read at the same time, as the
 * clips of a transition's group are while they blend.
 */
export const BLENDING_QUEUE = "blend:";

/** Text in the quotes of an ffconcat list: everything literal up to the next "'", which is written as '\''. */
function list_quoted(text: string): string {
  return "'" + text.replaceAll("'", "'\\''") + "'";
}

/** The inputs of the ffmpeg command; streams split as often as used. */
export class FilterSources {
  readonly indexes = new Map<string, number>();
  /** "N:v" or "N:a" → labels handed out, in first-use order. */
  readonly uses = new Map<string, StreamUse[]>();
  counter = 0;
  /** Each input's arguments, or the reader whose form is settled once every piece is known. */
  private readonly parts: (readonly string[] | Reader)[] = [];
  /** Media key → its openings, in order. */
  private readonly openings = new Map<string, Opening[]>();
  /** Media key and queue → the readers of its pieces. */
  private readonly readers = new Map<string, Reader[]>();
  /** Queue → the reader of its last piece. */
  private readonly lastRead = new Map<string, Reader>();
  /** "N:v" or "N:a" → the filters its whole stream goes through before it is split or cut. */
  private readonly pre = new Map<string, string>();

  /** `tempDir`: the scratch folder, without trailing separators, where list files are written. */
  constructor(private readonly tempDir = "") {}

  /** The inputs' arguments, in input order. */
  get args(): string[] {
    const out: string[] = [];
    for (const part of this.parts) {
      if (!("runs" in part)) out.push(...part);
      else if (part.runs.length === 1) out.push(...part.seek, ...part.args);
      else {
        // Timestamps stay the list's own (not moved by the start its probe finds), so that each
        // run's frames come exactly its shift from their time in the file.
        out.push(...part.args.slice(0, -2), "-seek_timestamp", "1", "-ss", "0", "-f", "concat", "-safe", "0");
        out.push("-i", this.tempDir + "/" + list_name(part.n));
      }
    }
    return out;
  }

  /** The list files of the inputs that read a file in several runs. */
  lists(): JobFile[] {
    const out: JobFile[] = [];
    for (const part of this.parts) {
      if (!("runs" in part) || part.runs.length < 2) continue;
      const lines = ["ffconcat version 1.0"];
      part.runs.forEach((run, k) => {
        const next = part.runs[k + 1];
        // A run's length places the next one: its inpoint lands at its own shift from it.
        const start = run.shift + run.inpoint;
        const length = next ? next.shift + next.inpoint - start : Math.ceil(run.end) + READ_PAST + RUN_GAP - run.inpoint;
        lines.push(
          "file " + list_quoted(part.path),
          "inpoint " + filter_number(part.startTime + run.inpoint),
          "outpoint " + filter_number(part.startTime + Math.ceil(run.end) + READ_PAST),
          "duration " + length,
        );
      });
      out.push({ name: list_name(part.n), text: lines.join("\n") + "\n" });
    }
    return out;
  }

  /** The input number of a key, adding its arguments the first time. */
  input(key: string, args: readonly string[]): number {
    const known = this.indexes.get(key);
    if (known !== undefined) return known;
    const n = this.indexes.size;
    this.indexes.set(key, n);
    this.parts.push(args);
    return n;
  }

  /** A new input of its own, even for a key seen before. */
  own_input(key: string, args: readonly string[]): number {
    return this.input(key + "#" + this.indexes.size, args);
  }

  /**
   * One placement's read of [start, end) seconds of a media file's video or sound stream. The
   * reads that a sink takes one after another (the same `queue`, such as the main track's cuts)
   * go through one opening. In a container that indexes its key frames (for sound, one that
   * also stamps it by the sample), a piece that starts
   * before the end of the last one read makes the opening a list of runs of the file, each
   * seeking to a whole second before its first window: ffmpeg keeps every opening's decoder
   * and threads until the job ends, so an opening for each such piece would grow the job's
   * memory with every one. A list's points are in the file's own timestamps, which count from
   * its `startTime`; where that is unknown, as in other containers, such a piece opens the file
   * again from its start. Any other read gets an opening of its own that seeks to just before
   * its window: a shared opening would decode past the frames that one branch is not yet
   * reading and hold them all, for each branch, until it is read. Timestamps stay the file's own (the offset undoes the
   * seek; `prelude` moves a run's frames back), so every trim after it reads the very frames it
   * did without the seek. `pre`: the filters the whole stream goes through before it is cut
   * into pieces (the sound brought to the project's rate once for all of them); only reads
   * with the same `pre` share an opening.
   */
  piece(
    key: string,
    path: string,
    args: readonly string[],
    kind: "v" | "a",
    window: [number, number],
    queue?: string,
    startTime?: number,
    lead = 0,
    pre?: string,
  ): string {
    if (pre !== undefined) key += "\n" + pre;
    const at = Math.floor((window[0] - SEEK_LEAD) * 1000) / 1000;
    const indexed = SEEKS_TO_KEY_FRAMES.test(path);
    const seek = kind === "v" && at > 0 && indexed ? ["-ss", filter_number(at), "-itsoffset", filter_number(at)] : [];
    if (queue !== undefined && indexed && startTime !== undefined && (kind === "v" || EXACT_SOUND_TIMES.test(path))) {
      const label = this.read(key, path, startTime, args, seek, kind, window, queue, lead);
      if (pre !== undefined) this.pre.set(this.lastRead.get(queue)!.n + ":" + kind, pre);
      return label;
    }
    const list = this.openings.get(key) ?? [];
    this.openings.set(key, list);
    const shared = queue === undefined ? undefined : list.find((o) => o.queue === queue && o.end <= window[0] + 0.0000005);
    if (shared) {
      shared.end = window[1];
      return this.take(shared.n, kind, window, undefined, lead);
    }
    const n = this.own_input(key, [...seek, ...args]);
    if (pre !== undefined) this.pre.set(n + ":" + kind, pre);
    list.push(queue === undefined ? { n, end: window[1] } : { n, end: window[1], queue });
    return this.take(n, kind, window, undefined, lead);
  }

  /**
   * A queue's piece of a file in a container that indexes its key frames: through a reader
   * whose last run it follows in the file, else as a new run of a reader. In a blending queue
   * a piece never shares the reader of the piece just before it, which is read at the same time.
   */
  private read(
    key: string,
    path: string,
    startTime: number,
    args: readonly string[],
    seek: readonly string[],
    kind: "v" | "a",
    window: [number, number],
    queue: string,
    lead: number,
  ): string {
    const id = key + "\n" + queue;
    const readers = this.readers.get(id) ?? [];
    this.readers.set(id, readers);
    const avoid = queue.startsWith(BLENDING_QUEUE) ? this.lastRead.get(queue) : undefined;
    const open = readers.filter((r) => r !== avoid);
    const inpoint = Math.max(0, Math.floor(window[0] - SEEK_LEAD));
    let reader = open.find((r) => window[0] >= r.runs[r.runs.length - 1].end - 0.0000005);
    if (reader) {
      const last = reader.runs[reader.runs.length - 1];
      last.end = Math.max(last.end, window[1]);
    } else if ((reader = open[0])) {
      const last = reader.runs[reader.runs.length - 1];
      reader.runs.push({ inpoint, end: window[1], shift: Math.ceil(last.shift + last.end) + READ_PAST + RUN_GAP });
    } else {
      reader = { n: this.parts.length, path, startTime, args, seek, runs: [{ inpoint, end: window[1], shift: -inpoint }] };
      this.indexes.set(key + "#" + this.indexes.size, reader.n);
      this.parts.push(reader);
      readers.push(reader);
    }
    this.lastRead.set(queue, reader);
    return this.take(reader.n, kind, window, reader.runs.length - 1, lead);
  }

  /**
   * A fresh label for one use of an input's video or sound stream. A use that reads only a
   * window of the source (seconds, end excluded) says so: see `prelude`. `run`: the run of a
   * reader's list the window is read in.
   */
  take(n: number, kind: "v" | "a", window?: [number, number], run?: number, lead = 0): string {
    const label = "s" + this.counter++;
    const key = n + ":" + kind;
    const use: StreamUse = window ? { label, window } : { label };
    if (run !== undefined) use.run = run;
    if (lead > 0) use.lead = lead;
    const list = this.uses.get(key);
    if (list) list.push(use);
    else this.uses.set(key, [use]);
    return label;
  }

  /**
   * One line per used stream: a pass-through, or a split into its uses. When every use reads
   * a window and no two windows overlap, the stream is cut at the windows' ends instead
   * (segment), so that each frame goes to the one use that shows it: a split hands every
   * frame to every use, and ffmpeg's scheduler pays for each hand-over across the whole graph.
   * Each piece runs from the previous window's end to its own window's end and the last piece
   * to the end of the file; the use's own trim drops the frames before its window. There is
   * no sink for the frames outside the windows: ffmpeg keeps pulling frames for any sink that
   * has not had one yet, and would decode a whole file ahead and hold its frames for the
   * windows still to come. A list's runs follow each other in time: the stream is cut at the
   * windows' ends in the list's time, and each use's frames are moved back to the file's.
   */
  prelude(): string[] {
    const out: string[] = [];
    for (const [key, found] of this.uses) {
      const v = key.endsWith(":v");
      const part = this.parts[Number(key.slice(0, key.indexOf(":")))];
      const runs = part && "runs" in part && part.runs.length > 1 ? part.runs : undefined;
      const back: string[] = [];
      const uses = runs
        ? found.map((u) => {
            const shift = runs[u.run ?? 0].shift;
            if (shift === 0) return u;
            const label = u.label + "r";
            back.push(
              "[" + label + "]" + (v ? "setpts" : "asetpts") + "=PTS" + (shift > 0 ? "-" : "+") + Math.abs(shift) + "/TB[" + u.label + "]",
            );
            return { ...u, label, window: [u.window![0] + shift, u.window![1] + shift] as [number, number] };
          })
        : found;
      const pads = uses.map((u) => "[" + u.label + "]").join("");
      const pre = this.pre.get(key);
      const from = "[" + key + "]" + (pre === undefined ? "" : pre + ",");
      if (uses.length === 1) {
        out.push(from + (v ? "null" : "anull") + pads, ...back);
        continue;
      }
      const cut = segment_plan(uses);
      if (!cut) {
        out.push(from + (v ? "split=" : "asplit=") + uses.length + pads, ...back);
        continue;
      }
      const lent = v ? lend_frames(cut.uses) : { pads: cut.outputs, lines: [] };
      out.push(
        from +
          (v ? "segment" : "asegment") +
          "=timestamps=" +
          cut.points.map(filter_number).join("|") +
          lent.pads.map((l) => "[" + l + "]").join(""),
        ...lent.lines,
        ...back,
      );
    }
    return out;
  }
}

/** The name of an input's list file in the scratch folder. */
function list_name(n: number): string {
  return "pieces-" + n + ".ffconcat";
}

/**
 * A cut stream's pieces, each handing a copy of its last frames to the next piece whose use
 * wants frames from before its window (the frame on screen at the window's start, where a cut
 * falls within a source frame): the segment's pads, and the lines that split those frames off
 * and lay them in front of the next piece by their times.
 */
function lend_frames(uses: readonly StreamUse[]): { pads: string[]; lines: string[] } {
  const from = uses.map((u, i) => {
    const prev = uses[i - 1];
    const want = u.window![0] - (u.lead ?? 0);
    return prev && u.lead && want < prev.window![1] - 0.0000005 ? want : undefined;
  });
  const lends = (i: number) => i + 1 < uses.length && from[i + 1] !== undefined;
  const pads = uses.map((u, i) => (from[i] !== undefined || lends(i) ? u.label + "p" : u.label));
  const lines: string[] = [];
  uses.forEach((u, i) => {
    let cur = pads[i];
    if (from[i] !== undefined) {
      const joined = lends(i) ? u.label + "j" : u.label;
      // The piece's last frame once more, while its stream still knows its frame rate: the
      // interleaved stream does not, and the use's own copy of it would carry the same time.
      lines.push("[" + cur + "]tpad=stop=1:stop_mode=clone[" + u.label + "h]");
      lines.push("[" + uses[i - 1].label + "l][" + u.label + "h]interleave=nb_inputs=2[" + joined + "]");
      cur = joined;
    }
    if (lends(i)) {
      lines.push("[" + cur + "]split[" + u.label + "][" + u.label + "c]");
      lines.push("[" + u.label + "c]trim=start=" + filter_number(from[i + 1]!) + "[" + u.label + "l]");
    }
  });
  return { pads, lines };
}

/** Cut points (the windows' ends but the last) and the use of each piece; undefined when windows overlap. */
function segment_plan(uses: readonly StreamUse[]): { points: number[]; outputs: string[]; uses: StreamUse[] } | undefined {
  if (uses.some((u) => !u.window)) return undefined;
  const sorted = [...uses].sort((a, b) => a.window![0] - b.window![0]);
  const points: number[] = [];
  let pos = 0;
  for (const u of sorted) {
    const [s, e] = u.window!;
    if (!(e > s) || s < pos - 0.0000005) return undefined;
    pos = e;
    points.push(e);
  }
  points.pop();
  // Written points must rise: windows closer than the number format shows share a point.
  const texts = points.map(filter_number);
  if (texts.some((t, i) => i > 0 && Number(t) <= Number(texts[i - 1])) || Number(texts[0]) <= 0) return undefined;
  return { points, outputs: sorted.map((u) => u.label), uses: sorted };
}

/** The graph's lines; every output pad gets a name of its own. */
export class FilterGraph {
  readonly lines: string[] = [];
  counter = 0;
  inner = 0;

  /** Appends [in1][in2]…FILTER[nK] and answers nK. */
  add(inputs: readonly string[], filter: string): string {
    const out = "n" + this.counter++;
    let line = "";
    for (const l of inputs) line += "[" + l + "]";
    this.lines.push(line + filter + "[" + out + "]");
    return out;
  }

  /** A fresh label for filters that branch inside one line. */
  label(): string {
    return "x" + this.inner++;
  }
}

/** Everything the video and sound graphs share during one compile. */
export interface ExportContext {
  /** The working project (a copy, cut to the range). */
  p: Project;
  s: ExportSettings;
  /** The export rate as num/den. */
  fps: string;
  width: number;
  height: number;
  /** Project pixels to output pixels. */
  k: number;
  /** The project frame at output scale (the rest of the output is bars). */
  frameW: number;
  frameH: number;
  graph: FilterGraph;
  sources: FilterSources;
  overlays: ExportOverlays;
  /** Side files by key, in the order they were made. */
  files: Map<string, JobFile>;
  /** The scratch folder without trailing separators. */
  tempDir: string;
  /** Filter names this ffmpeg has (may be empty). */
  filters: readonly string[];
  /** Parsed LUT files by path. */
  luts: Map<string, LutTable>;
  /** False: every main-track clip drawn over a canvas and every sound delayed into the mix (for comparison). */
  direct?: boolean;
  /** Grade filter texts by grade key, so equal grades build their tables once. */
  grades?: Map<string, string>;
  /**
   * The pictures' colour resolution between filters: "444" when the output keeps colour at
   * full resolution, so that nothing is halved before the encoder itself does it.
   */
  chroma?: "420" | "444";
}

/** The working pixel format, with or without alpha. */
export function work_format(ctx: Pick<ExportContext, "chroma">, alpha: boolean): string {
  return ctx.chroma === "444" ? (alpha ? "yuva444p" : "yuv444p") : alpha ? "yuva420p" : "yuv420p";
}

/**
 * An overlay filter with its options; at full colour resolution it blends in 4:4:4, which also
 * places pictures on odd pixels (at 4:2:0 it rounds positions down to even ones).
 */
export function overlay_filter(ctx: Pick<ExportContext, "chroma">, options: string): string {
  return "overlay=" + options + (ctx.chroma === "444" ? ":format=yuv444" : "");
}

/** RGB pictures to limited-range BT.709 YUV. */
export const BT709_OUT = "scale=out_color_matrix=bt709:out_range=tv";
/** Into RGB with alpha for grading and effects. */
export const BT709_TO_RGB = "scale=in_color_matrix=bt709:in_range=tv,format=gbrap";
/** Back to YUV with alpha. */
export const BT709_FROM_RGB = "scale=out_color_matrix=bt709:out_range=tv,format=yuva444p";

/** The eased progress P of a keyframe segment as an expression. */
export function ease_expression(ease: Ease | string, P: string): string {
  switch (ease) {
    case "linear":
      return P;
    case "easeIn":
      return "pow(" + P + ",3)";
    case "easeOut":
      return "(1-pow(1-" + P + ",3))";
    case "hold":
      return "0";
    default:
      return "if(lt(" + P + ",0.5),4*pow(" + P + ",3),1-pow(2-2*" + P + ",3)/2)";
  }
}

/**
 * A keyframe lane as an ffmpeg expression of time T: the first value before the first
 * keyframe, the last after the last, eased segments between; each value through f.
 */
export function keyframe_expression(K: readonly Keyframe[], f: (v: number) => number, T: string): string {
  if (K.length === 0) return "0";
  const n = filter_number;
  let A = n(f(K[K.length - 1].v));
  for (let r = K.length - 2; r >= 0; r--) {
    const I = K[r];
    const O = K[r + 1];
    const S = n(f(I.v));
    const C = n(f(O.v));
    let segment: string;
    if (S === C || I.ease === "hold") segment = S;
    else {
      const P = "((" + T + "-" + n(I.t) + ")/" + n(O.t - I.t) + ")";
      const diff = n(f(O.v) - f(I.v));
      segment = S + "+(" + diff + ")*" + ease_expression(I.ease, P);
    }
    A = "if(lt(" + T + "," + n(O.t) + ")," + segment + "," + A + ")";
  }
  return "if(lt(" + T + "," + n(K[0].t) + ")," + n(f(K[0].v)) + "," + A + ")";
}

/** One row of the colour-adjustment table. */
export interface AdjustFilterRow {
  filter: string;
  option: string;
  base: number;
  perUnit: number;
}

/**
 * Colour adjustments as ffmpeg filters: value v gives option = base + v × perUnit. The
 * preview reads the same table. Blur's sigma is for a 1080-line output and scales with it.
 */
export const adjust_filter_table: Readonly<Record<Exclude<keyof ColourAdjust, "look">, AdjustFilterRow>> = Object.freeze({
  brightness: { filter: "eq", option: "brightness", base: 0, perUnit: 0.3 },
  contrast: { filter: "eq", option: "contrast", base: 1, perUnit: 0.6 },
  saturation: { filter: "eq", option: "saturation", base: 1, perUnit: 1 },
  exposure: { filter: "lutyuv", option: "y", base: 0, perUnit: 2 },
  temperature: { filter: "colortemperature", option: "temperature", base: 6500, perUnit: -3000 },
  tint: { filter: "colorbalance", option: "gs", base: 0, perUnit: -0.25 },
  shadows: { filter: "curves", option: "master", base: 0.25, perUnit: 0.12 },
  highlights: { filter: "curves", option: "master", base: 0.75, perUnit: 0.12 },
  vignette: { filter: "vignette", option: "angle", base: 0, perUnit: (3 * Math.PI) / 8 },
  sharpen: { filter: "unsharp", option: "luma_amount", base: 0, perUnit: 1.5 },
  blur: { filter: "gblur", option: "sigma", base: 0, perUnit: 40 },
});

/** Keyframed eq options: brightness, contrast or saturation → expression of the option's value. */
export type EqExpressions = Partial<Record<"brightness" | "contrast" | "saturation", string>>;

/** The clip's colour adjustments (look applied) as a filter chain; "" when neutral. */
export function colour_adjust_filters(adjust: ColourAdjust, height = 1080, E: EqExpressions = {}): string {
  const n = filter_number;
  const a = apply_look(adjust);
  const T = adjust_filter_table;
  const out: string[] = [];
  const eq: string[] = [];
  let keyed = false;
  for (const key of ["brightness", "contrast", "saturation"] as const) {
    const x = E[key];
    if (x !== undefined) {
      eq.push(key + "='" + x + "'");
      keyed = true;
    } else if (a[key] !== 0) eq.push(key + "=" + n(T[key].base + a[key] * T[key].perUnit));
  }
  if (eq.length > 0) out.push("eq=" + eq.join(":") + (keyed ? ":eval=frame" : ""));
  if (a.exposure !== 0) out.push("lutyuv=y='clip(val*" + n(Math.pow(2, 2 * a.exposure)) + ",minval,maxval)'");
  if (a.temperature !== 0) out.push("colortemperature=temperature=" + n(6500 - 3000 * a.temperature));
  if (a.tint !== 0) {
    const x = n(-0.25 * a.tint);
    out.push("colorbalance=gs=" + x + ":gm=" + x + ":gh=" + x);
  }
  const curves: string[] = [];
  if (a.shadows !== 0 || a.highlights !== 0) {
    const y1 = n(clamp_value(0.25 + 0.12 * a.shadows, 0, 1));
    const y2 = n(clamp_value(0.75 + 0.12 * a.highlights, 0, 1));
    curves.push("master='0/0 0.25/" + y1 + " 0.5/0.5 0.75/" + y2 + " 1/1'");
  }
  const lc = look_curves(adjust);
  if (lc) {
    for (const c of ["r", "g", "b"] as const) {
      const pts = lc[c].map((v, i) => n(i / 4) + "/" + n(clamp_value(v, 0, 1)));
      curves.push(c + "='" + pts.join(" ") + "'");
    }
  }
  if (curves.length > 0) out.push("curves=" + curves.join(":"));
  if (a.vignette > 0) out.push("vignette=angle=" + n((a.vignette * 3 * Math.PI) / 8));
  if (a.sharpen > 0) out.push("unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=" + n(1.5 * a.sharpen) + ":chroma_amount=0");
  if (a.blur > 0) out.push("gblur=sigma=" + n(Math.max(0.1, (a.blur * 40 * height) / 1080)));
  return out.join(",");
}

/** Two 32-bit FNV-style hashes of the text's UTF-16 units, as 16 hexadecimal digits. */
export function content_hash(text: string): string {
  let h1 = 2166136261;
  let h2 = 461845907;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ c, 1540483477) >>> 0;
  }
  return h1.toString(16).padStart(8, "0") + h2.toString(16).padStart(8, "0");
}

/** Text in ffmpeg's quotes: everything literal up to the next "'", which is written as '\''. */
function ffmpeg_quoted(text: string): string {
  return "'" + text.replaceAll("'", "'\\''") + "'";
}

/**
 * A path as a filter option's value, bytes kept as they are. ffmpeg reads a graph twice: the
 * graph reader cuts filters at "," ";" "[" "]" and resolves its quotes, then the filter's own
 * reader cuts options at ":" and resolves quotes again; so the value is quoted for the option
 * reader, and that text quoted again for the graph reader.
 */
export function quote_filter_path(path: string): string {
  return ffmpeg_quoted(ffmpeg_quoted(path));
}

/** The path of the side file stored under key; `make` runs only the first time. */
export function add_job_file(ctx: ExportContext, key: string, make: () => JobFile): string {
  let file = ctx.files.get(key);
  if (!file) {
    file = make();
    ctx.files.set(key, file);
  }
  return ctx.tempDir + "/" + file.name;
}

/** The parsed file LUTs a grade uses, read once per export. */
function grade_lut_inputs(ctx: ExportContext, grade: Grade): Map<string, LutTable> {
  const out = new Map<string, LutTable>();
  const lut = grade.lut;
  if (!lut || lut.kind !== "file") return out;
  let table = ctx.luts.get(lut.path);
  if (!table) {
    const unreadable = "The LUT " + lut.name + " could not be read.";
    const text = Object.prototype.hasOwnProperty.call(ctx.overlays.luts, lut.path) ? ctx.overlays.luts[lut.path] : undefined;
    if (typeof text !== "string") throw new ExportError(unreadable);
    try {
      table = parse_cube_lut(text);
    } catch (e) {
      throw new ExportError(e instanceof LutError ? e.message : unreadable);
    }
    ctx.luts.set(lut.path, table);
  }
  out.set(lut.path, table);
  return out;
}

// Grades are immutable in use: each one's key is worked out once.
const grade_keys = new WeakMap<Grade, string>();

/** The grade as lut1d and lut3d filters over side files; "" without a grade. */
export function grade_filters(ctx: ExportContext, grade: Grade | undefined): string {
  if (!grade) return "";
  let key = grade_keys.get(grade);
  if (key === undefined) grade_keys.set(grade, (key = grade_key(grade)));
  const known = ctx.grades?.get(key);
  if (known !== undefined) return known;
  const text = build_grade_filters(ctx, grade, key);
  (ctx.grades ??= new Map()).set(key, text);
  return text;
}

/** A grade's side files as written: the ".cube" texts and their names, or null for no table. */
interface GradeFiles {
  table: JobFile | null;
  lattice: JobFile | null;
}

// The tables of recent grades, kept between exports: building a lattice costs tens of
// milliseconds and equal grades always give equal tables. A file LUT's text is part of the key.
const GRADE_CACHE_LIMIT = 32;
const grade_cache = new Map<string, GradeFiles>();

function grade_files(ctx: ExportContext, grade: Grade, key: string): GradeFiles {
  const lut = grade.lut;
  const lutText =
    lut && lut.kind === "file" && Object.prototype.hasOwnProperty.call(ctx.overlays.luts, lut.path) ? ctx.overlays.luts[lut.path] : "";
  const cacheKey = key + "\n" + (typeof lutText === "string" ? content_hash(lutText) : "");
  const known = grade_cache.get(cacheKey);
  if (known) return known;
  const file = (t: LutTable | undefined, kind: string): JobFile | null => {
    if (!t) return null;
    const text = write_cube_lut(t);
    return { name: "grade-" + content_hash(text) + "-" + kind + ".cube", text };
  };
  let lattice: LutTable | undefined;
  try {
    lattice = grade_lattice(grade, grade_lut_inputs(ctx, grade));
  } catch (e) {
    if (e instanceof ExportError) throw e;
    if (e instanceof LutError) throw new ExportError(e.message);
    throw new ExportError("A LUT could not be used.");
  }
  const files = { table: file(grade_table(grade), "1d"), lattice: file(lattice, "3d") };
  if (grade_cache.size >= GRADE_CACHE_LIMIT) grade_cache.delete(grade_cache.keys().next().value!);
  grade_cache.set(cacheKey, files);
  return files;
}

function build_grade_filters(ctx: ExportContext, grade: Grade, key: string): string {
  const files = grade_files(ctx, grade, key);
  const out: string[] = [];
  if (files.table) {
    const path = add_job_file(ctx, "table:" + key, () => files.table!);
    out.push("lut1d=file=" + quote_filter_path(path) + ":interp=linear");
  }
  if (files.lattice) {
    const path = add_job_file(ctx, "lattice:" + key, () => files.lattice!);
    out.push("lut3d=file=" + quote_filter_path(path) + ":interp=trilinear");
  }
  return out.join(",");
}

/**
 * A solid-colour source of W × H for D seconds in the pixel format; answers its label. The
 * colour is drawn and converted once and the frame repeated: converting every frame of every
 * canvas to BT.709 cost more than the rest of a long graph. A grey needs no conversion (it is
 * the same in every YUV matrix).
 */
export function colour_source(ctx: ExportContext, colour: string, W: number, H: number, D: number, pixfmt: string): string {
  const hex = /^#[0-9a-fA-F]{6}$/.test(colour) ? colour.slice(1).toLowerCase() : "000000";
  const grey = hex.slice(0, 2) === hex.slice(2, 4) && hex.slice(2, 4) === hex.slice(4, 6);
  const [num, den] = ctx.fps.split("/").map(Number);
  const frames = Math.max(1, Math.round((D * num) / den));
  return ctx.graph.add(
    [],
    "color=c=0x" +
      hex +
      ":s=" +
      W +
      "x" +
      H +
      ":r=" +
      ctx.fps +
      ",trim=end_frame=1," +
      (grey ? "" : "format=rgb24," + BT709_OUT + ",") +
      "format=" +
      pixfmt +
      ",loop=loop=" +
      (frames - 1) +
      ":size=1",
  );
}
