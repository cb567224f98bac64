// The size an export is expected to reach, from its settings and length alone.
import type { ExportSettings } from "./preset_settings";

const PRORES_KBPS: Readonly<Record<string, number>> = { proxy: 45, lt: 102, standard: 147, hq: 220, "4444": 330 };
const DNXHR_KBPS: Readonly<Record<string, number>> = { lb: 45, sq: 145, hq: 220, hqx: 220, "444": 440 };
const CRF_CODEC_FACTOR: Readonly<Record<string, number>> = { h264: 1, hevc: 0.6, vp9: 0.65, av1: 0.5 };

function audio_kbps(s: ExportSettings): number {
  switch (s.audioCodec) {
    case "none":
      return 0;
    case "pcm":
      return ["mov", "mkv", "mxf", "aiff"].includes(s.container) ? 2304 : 1536;
    case "flac":
    case "alac":
      return 900;
    default:
      return s.audioKbps;
  }
}

function video_kbps(s: ExportSettings): number {
  const fps = s.fps.num / s.fps.den;
  const P = s.width * s.height;
  const scale = (P / 2073600) * (fps / 30);
  const alpha = s.alpha === true;
  switch (s.videoCodec) {
    case "none":
      return 0;
    case "prores":
      return (PRORES_KBPS[s.proresProfile ?? "hq"] ?? 220) * 1000 * scale;
    case "dnxhr":
      return (DNXHR_KBPS[s.dnxhrProfile ?? "hq"] ?? 220) * 1000 * scale;
    case "gif":
      return (P * fps * 0.9) / 1000;
    case "png":
    case "tiff":
      return (P * (s.videoCodec === "png" ? 1.6 : 2.2) * (alpha ? 1.3 : 1) * 8 * fps) / 1000;
    default: {
      if (s.quality.mode === "bitrate") return s.quality.kbps;
      const b =
        0.1 *
        Math.pow(2, (21 - s.quality.value) / 6) *
        (CRF_CODEC_FACTOR[s.videoCodec] ?? 1) *
        (s.tenBit === true ? 1.1 : 1) *
        (alpha ? 1.25 : 1);
      return (P * fps * b) / 1000;
    }
  }
}

/** Expected bytes of an export of that many seconds (not rounded). */
export function estimate_export_size(settings: ExportSettings, seconds: number): number {
  return ((video_kbps(settings) + audio_kbps(settings)) * 1000 * seconds) / 8;
}

/** "1.2 GB", "121 MB", "1 KB": decimal units, never below 1 KB. */
export function format_file_size(bytes: number): string {
  if (bytes >= 1e9) return (bytes / 1e9).toFixed(1) + " GB";
  if (bytes >= 1e6) return Math.max(1, Math.round(bytes / 1e6)) + " MB";
  return Math.max(1, Math.round(bytes / 1000)) + " KB";
}
