// The export compiler: a project, its export settings and the driver's pictures in, one
// ffmpeg job out. Synchronous and without files: the scratch folder, the detected encoders
// and filters and the output path come from the caller. The job is shaped for the native
// admission: fixed leading options with "-progress", the graph read from a script file,
// every file the graph reads in the scratch folder, the output last.
import { extract_range } from "../edit/range";
import { normalise_main_track } from "../edit/timeline";
import { ExportError } from "../errors";
import type { ExportSettings } from "./preset_settings";
import { project_duration } from "../project/lookups";
import type { Project } from "../project/types";
import { frame_at, frame_duration, frames_to_seconds } from "../time/frame_rate";
import { audio_graph } from "./audio";
import { estimate_export_size } from "./estimate";
import { type ExportContext, type ExportOverlays, FilterGraph, FilterSources, type JobFile, filter_number } from "./graph";
import { audio_codec_args, check_export_settings, even_size, export_container, keeps_full_chroma, video_codec_args } from "./settings";
import { video_graph } from "./video";

/** The job handed to the native export. */
export interface FfmpegJob {
  /** The whole argument list without the program; the last is `output`. */
  args: string[];
  /** Seconds of timeline exported (for progress). */
  duration: number;
  output: string;
  /** The filter graph, written by the native side to a file that replaces the script option's value. */
  filterScript?: string;
  /** LUT tables the graph reads, written into the scratch folder. */
  files?: JobFile[];
  /** True for numbered still pictures. */
  sequence?: true;
  /** Expected bytes of the output; the native side stops a run that grows far beyond it. */
  estimate?: number;
}

/** What the driver supplies besides the project. */
export interface CompileOptions {
  output: string;
  /** Encoder names this ffmpeg can use. */
  encoders: readonly string[];
  /** Filter names this ffmpeg has, when known. */
  filters?: readonly string[];
  /** The export's scratch folder. */
  tempDir: string;
  /**
   * False draws every main-track clip over a canvas, even one whose picture covers it, and
   * mixes each clip's sound delayed to its place instead of joining a track of plain cuts:
   * the same export through a slower graph, for comparing the two.
   */
  direct?: boolean;
}

/**
 * The option that reads the graph from a file. This ffmpeg (5.1) has no "-/filter_complex";
 * the script option it does have is one the native admission also takes.
 */
export const SCRIPT_OPTION = "-filter_complex_script";

/** The options that begin every job. */
export const LEADING_ARGS: readonly string[] = Object.freeze([
  "-hide_banner",
  "-loglevel",
  "error",
  "-progress",
  "pipe:1",
  "-nostats",
  "-y",
]);

/** Compiles the export; throws `ExportError` with a sentence for the user. */
export function compile_export(project: Project, settings: ExportSettings, overlays: ExportOverlays, options: CompileOptions): FfmpegJob {
  check_export_settings(settings);
  const total = project_duration(project);
  if (!(total > 0)) throw new ExportError("There is nothing to export yet.");
  const R = settings.fps;
  const range = settings.range;
  // On the export's frame grid, as the main track's segments are counted.
  const on_grid = (t: number): number => frames_to_seconds(frame_at(t, R), R);
  const START = range ? on_grid(Math.max(0, range.start)) : 0;
  const END = on_grid(range ? Math.min(total, range.end) : total);
  if (END - START < frame_duration(R) - 0.000001) throw new ExportError("The range to export is empty.");
  const DURATION = END - START;
  let p: Project;
  if (range) p = extract_range(project, START, END);
  else {
    // Laying out the main track changes only its clips' times and transitions: those clips
    // are copied, everything else is shared with the caller's (immutable) project.
    p = { ...project, tracks: project.tracks.map((t) => (t.main ? { ...t, clips: t.clips.map((c) => ({ ...c })) } : t)) };
    normalise_main_track(p);
  }
  const width = even_size(settings.width);
  const height = even_size(settings.height);
  const k = Math.min(width / p.settings.width, height / p.settings.height);
  const tempDir = options.tempDir.replace(/[/\\]+$/, "");
  const ctx: ExportContext = {
    p,
    s: settings,
    fps: R.num + "/" + R.den,
    width,
    height,
    k,
    frameW: p.settings.width * k,
    frameH: p.settings.height * k,
    graph: new FilterGraph(),
    sources: new FilterSources(tempDir),
    overlays,
    files: new Map(),
    tempDir,
    filters: options.filters ?? [],
    luts: new Map(),
    direct: options.direct !== false,
    chroma: keeps_full_chroma(settings) ? "444" : "420",
  };
  const outputs: string[] = [];
  const video = settings.videoCodec !== "none";
  if (video) {
    const V = video_graph(ctx, DURATION);
    if (settings.videoCodec === "gif") {
      ctx.graph.lines.push(
        "[" + V + "]split[g1][g2]",
        "[g1]palettegen=stats_mode=diff[gp]",
        "[g2][gp]paletteuse=dither=bayer:bayer_scale=5[gout]",
      );
      outputs.push("gout");
    } else outputs.push(V);
  }
  if (settings.audioCodec !== "none") outputs.push(audio_graph(ctx, DURATION));
  const container = export_container(settings.container)!;
  const args: string[] = [...LEADING_ARGS, ...ctx.sources.args, SCRIPT_OPTION, ctx.tempDir + "/filter.txt"];
  for (const l of outputs) args.push("-map", "[" + l + "]");
  if (video) args.push("-fps_mode", "cfr");
  args.push(...video_codec_args(settings, options.encoders), ...audio_codec_args(settings, options.encoders));
  if (settings.container === "mp4" || settings.container === "m4a") args.push("-movflags", "+faststart");
  args.push("-t", filter_number(DURATION), "-f", container.muxer, options.output);
  const job: FfmpegJob = {
    args,
    duration: DURATION,
    output: options.output,
    filterScript: [...ctx.sources.prelude(), ...ctx.graph.lines].join(";"),
    estimate: Math.round(estimate_export_size(settings, DURATION)),
  };
  const files = [...ctx.files.values(), ...ctx.sources.lists()];
  if (files.length > 0) job.files = files;
  if (settings.videoCodec === "png" || settings.videoCodec === "tiff") job.sequence = true;
  return job;
}
