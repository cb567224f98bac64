// The export settings that a preset gives for a project, the warnings an export may
// deserve, and the wording of a length.
import { ExportError } from "../errors";
import { project_duration } from "../project/lookups";
import type { Project } from "../project/types";
import { fps_value, type FrameRate } from "../time/frame_rate";
import { export_preset, type ExportQuality } from "../presets/export_presets";

/** Video codecs of an export. */
export type VideoCodec = "h264" | "hevc" | "av1" | "vp9" | "prores" | "dnxhr" | "gif" | "png" | "tiff" | "none";
/** Sound codecs of an export. */
export type AudioCodec = "aac" | "opus" | "mp3" | "flac" | "alac" | "pcm" | "none";
/** Hardware encoder families. */
export type HardwareFamily = "none" | "videotoolbox" | "nvenc" | "qsv" | "amf" | "vaapi";

/** One export's settings (the record of the export subsystem). */
export interface ExportSettings {
  /** The preset it came from, or "custom" once the user changed anything. */
  presetId: string;
  /** Even output width in pixels. */
  width: number;
  /** Even output height in pixels. */
  height: number;
  fps: FrameRate;
  /** A key of the container table (mp4, mov, mkv, mxf, webm, gif, png, tiff, m4a, wav, aiff, mp3, flac, opus). */
  container: string;
  videoCodec: VideoCodec;
  audioCodec: AudioCodec;
  quality: ExportQuality;
  /** Sound bit rate for aac, opus and mp3. */
  audioKbps: number;
  proresProfile?: "proxy" | "lt" | "standard" | "hq" | "4444";
  dnxhrProfile?: "lb" | "sq" | "hq" | "hqx" | "444";
  tenBit?: boolean;
  alpha?: boolean;
  hardware: HardwareFamily;
  burnInCaptions: boolean;
  /** Seconds of the timeline to export; absent means all. */
  range?: { start: number; end: number };
  /** Integrated loudness target in LUFS; absent leaves the sound level unchanged. */
  loudness?: number;
}

function even(x: number): number {
  return Math.max(2, Math.round(x / 2) * 2);
}

/** The initial settings of an export from a preset; throws `ExportError` for an unknown preset. */
export function export_settings_for(presetId: string, project: Project): ExportSettings {
  const preset = export_preset(presetId);
  if (!preset) throw new ExportError("That export preset does not exist.");
  const W = project.settings.width;
  const H = project.settings.height;
  const width = preset.width > 0 ? preset.width : W;
  let height: number;
  if (preset.height > 0) height = preset.height;
  else if (preset.width > 0) height = even((preset.width * H) / W);
  else height = H;
  const rate = preset.fps ?? project.settings.fps;
  const settings: ExportSettings = {
    presetId: preset.id,
    width: even(width),
    height: even(height),
    fps: { num: rate.num, den: rate.den },
    container: preset.container,
    videoCodec: preset.videoCodec,
    audioCodec: preset.audioCodec,
    quality: { ...preset.quality },
    audioKbps: preset.audioKbps,
    hardware: "none",
    burnInCaptions: project.captions.some((c) => c.burnIn === true),
  };
  if (preset.videoCodec === "prores") settings.proresProfile = "hq";
  return settings;
}

/** "2 minutes 20 seconds", "1 minute", "45 seconds". */
export function length_words(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const r = Math.round(seconds % 60);
  const part = (n: number, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;
  if (m === 0) return part(r, "second");
  if (r === 0) return part(m, "minute");
  return part(m, "minute") + " " + part(r, "second");
}

/** Advice about an export (possibly none): platform limits, bars, repeated frames. */
export function export_warnings(settings: ExportSettings, project: Project): string[] {
  const out: string[] = [];
  const preset = export_preset(settings.presetId);
  const length = settings.range ? settings.range.end - settings.range.start : project_duration(project);
  if (preset) {
    if (preset.maxDuration !== undefined && length > preset.maxDuration + 0.000001) {
      out.push(`${preset.name} keeps videos up to ${length_words(preset.maxDuration)}.`);
    }
    if (
      preset.maxBytes !== undefined &&
      settings.quality.mode === "bitrate" &&
      (((settings.quality.kbps + settings.audioKbps) * 1000) / 8) * length > preset.maxBytes
    ) {
      out.push(`${preset.name} works best under ${Math.round(preset.maxBytes / 1048576)} MB. This may be bigger.`);
    }
  }
  const W = project.settings.width;
  const H = project.settings.height;
  if (settings.videoCodec !== "none" && Math.abs(W / H / (settings.width / settings.height) - 1) > 0.02) {
    out.push("This is a different shape from your project, so there will be bars. Change the project format to fill it.");
  }
  if (fps_value(settings.fps) > fps_value(project.settings.fps) * 1.01 + 0.01) {
    out.push("The frame rate is higher than your project, so frames will repeat.");
  }
  return out;
}
