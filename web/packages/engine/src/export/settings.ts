// File types and the codecs each takes, the checks that turn an impossible combination into
// a sentence, and the translation of export settings into ffmpeg's encoder options.
import { ExportError } from "../errors";
import type { AudioCodec, ExportSettings, HardwareFamily, VideoCodec } from "./preset_settings";

/** One row of the file-type table. */
export interface ExportContainer {
  video: readonly VideoCodec[];
  audio: readonly AudioCodec[];
  /** ffmpeg's muxer. */
  muxer: string;
  /** Shown when the codecs do not fit. */
  explanation: string;
}

const row = (video: VideoCodec[], audio: AudioCodec[], muxer: string, explanation: string): ExportContainer =>
  Object.freeze({ video: Object.freeze(video), audio: Object.freeze(audio), muxer, explanation });

/** The file types an export can write. */
export const export_containers: Readonly<Record<string, ExportContainer>> = Object.freeze({
  mp4: row(
    ["h264", "hevc", "av1"],
    ["aac", "mp3", "alac", "flac", "none"],
    "mp4",
    "MP4 takes H.264, HEVC or AV1 with AAC, MP3, ALAC or FLAC sound.",
  ),
  mov: row(
    ["h264", "hevc", "prores", "dnxhr"],
    ["aac", "pcm", "alac", "none"],
    "mov",
    "MOV takes H.264, HEVC, ProRes or DNxHR with AAC, PCM or ALAC sound.",
  ),
  mkv: row(
    ["h264", "hevc", "av1", "vp9", "prores", "dnxhr"],
    ["aac", "opus", "mp3", "flac", "pcm", "none"],
    "matroska",
    "MKV takes H.264, HEVC, AV1, VP9, ProRes or DNxHR.",
  ),
  mxf: row(["dnxhr"], ["pcm", "none"], "mxf", "MXF takes DNxHR with PCM sound."),
  webm: row(["vp9", "av1"], ["opus", "none"], "webm", "WebM takes VP9 or AV1 with Opus sound."),
  gif: row(["gif"], ["none"], "gif", "GIF has no sound."),
  png: row(["png"], ["none"], "image2", "PNG frames have no sound."),
  tiff: row(["tiff"], ["none"], "image2", "TIFF frames have no sound."),
  m4a: row(["none"], ["aac", "alac"], "ipod", "M4A is sound only, with AAC or Apple Lossless."),
  wav: row(["none"], ["pcm"], "wav", "WAV is sound only, with PCM."),
  aiff: row(["none"], ["pcm"], "aiff", "AIFF is sound only, with PCM."),
  mp3: row(["none"], ["mp3"], "mp3", "MP3 is sound only."),
  flac: row(["none"], ["flac"], "flac", "FLAC is sound only."),
  opus: row(["none"], ["opus"], "opus", "Opus is sound only."),
});

/** The container's row, own keys only. */
export function export_container(container: string): ExportContainer | undefined {
  return Object.prototype.hasOwnProperty.call(export_containers, container) ? export_containers[container] : undefined;
}

/** Codecs that write 10 bits. */
export const ten_bit_codecs: readonly VideoCodec[] = Object.freeze(["hevc", "av1"]);
/** Codecs that can carry transparency. */
/** Whether the output keeps colour at more than quarter resolution (ProRes, DNxHR, PNG, TIFF). */
export function keeps_full_chroma(settings: Pick<ExportSettings, "videoCodec">): boolean {
  return (
    settings.videoCodec === "prores" || settings.videoCodec === "dnxhr" || settings.videoCodec === "png" || settings.videoCodec === "tiff"
  );
}

export const alpha_codecs: readonly VideoCodec[] = Object.freeze(["prores", "vp9", "png", "tiff"]);

const PRORES_PROFILES: Readonly<Record<string, number>> = Object.freeze({ proxy: 0, lt: 1, standard: 2, hq: 3, "4444": 4 });
const DNXHR_PIX_FMTS: Readonly<Record<string, string>> = Object.freeze({
  lb: "yuv422p",
  sq: "yuv422p",
  hq: "yuv422p",
  hqx: "yuv422p10le",
  "444": "yuv444p10le",
});

/** The hardware encoders of each family, per codec. */
export const hardware_encoders: Readonly<Partial<Record<HardwareFamily, Partial<Record<VideoCodec, string>>>>> = Object.freeze({
  videotoolbox: { h264: "h264_videotoolbox", hevc: "hevc_videotoolbox" },
  nvenc: { h264: "h264_nvenc", hevc: "hevc_nvenc", av1: "av1_nvenc" },
  qsv: { h264: "h264_qsv", hevc: "hevc_qsv", av1: "av1_qsv" },
  amf: { h264: "h264_amf", hevc: "hevc_amf", av1: "av1_amf" },
});

/** BT.709 tags on every coded picture but GIF and still frames. */
const COLOUR_TAGS = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"];

/** max(2, round(x / 2) × 2). */
export function even_size(x: number): number {
  return Math.max(2, Math.round(x / 2) * 2);
}

/** The sound codecs a container takes (a copy; empty for an unknown container). */
export function container_audio_codecs(container: string): AudioCodec[] {
  return [...(export_container(container)?.audio ?? [])];
}

/** Every reason the settings cannot be exported, in order (empty when they can). */
export function export_problems(settings: ExportSettings): string[] {
  const c = export_container(settings.container);
  if (!c) return ["That file type is not supported."];
  const out: string[] = [];
  if (!c.video.includes(settings.videoCodec) || !c.audio.includes(settings.audioCodec)) out.push(c.explanation);
  if (settings.tenBit === true && !ten_bit_codecs.includes(settings.videoCodec)) out.push("10-bit works with HEVC and AV1.");
  if (settings.alpha === true) {
    if (!alpha_codecs.includes(settings.videoCodec)) {
      out.push("A transparent background needs ProRes 4444, VP9, PNG or TIFF frames.");
    } else if (settings.videoCodec === "prores" && settings.proresProfile !== "4444") {
      out.push("A transparent background needs ProRes 4444.");
    } else if (settings.videoCodec === "vp9" && settings.container !== "webm" && settings.container !== "mkv") {
      out.push("Transparent VP9 goes in WebM or MKV.");
    }
  }
  return out;
}

/** Throws `ExportError` with the first problem of the settings. */
export function check_export_settings(settings: ExportSettings): void {
  const problems = export_problems(settings);
  if (problems.length > 0) throw new ExportError(problems[0]);
}

/** The encoder's name when this ffmpeg has it; else throws the sentence that names the format. */
export function require_encoder(encoders: readonly string[], name: string, label: string): string {
  if (!encoders.includes(name)) throw new ExportError("This copy of ffmpeg cannot write " + label + ".");
  return name;
}

/** The hardware encoder of the chosen family for a codec, when this computer has it. */
function hardware_for(settings: ExportSettings, encoders: readonly string[]): string | undefined {
  const name = hardware_encoders[settings.hardware]?.[settings.videoCodec];
  return name !== undefined && encoders.includes(name) ? name : undefined;
}

/** ffmpeg's video encoder options for the settings. */
export function video_codec_args(settings: ExportSettings, encoders: readonly string[]): string[] {
  const crf = settings.quality.mode === "crf";
  const q = settings.quality.mode === "crf" ? settings.quality.value : 0;
  const B = settings.quality.mode === "bitrate" ? ["-b:v", Math.round(settings.quality.kbps) + "k"] : [];
  const codec = settings.videoCodec;
  const ten = settings.tenBit === true && (codec === "hevc" || codec === "av1");
  const alpha = settings.alpha === true;
  const q63 = String(Math.round((q * 63) / 51));
  const hw = (): string[] => {
    if (!crf) return B;
    switch (settings.hardware) {
      case "videotoolbox":
        return ["-q:v", String(Math.round(Math.min(100, Math.max(1, 100 - q * 2.2))))];
      case "nvenc":
        return ["-rc", "vbr", "-cq", String(q), "-b:v", "0"];
      case "qsv":
        return ["-global_quality", String(q)];
      case "amf":
        return ["-rc", "cqp", "-qp_i", String(q), "-qp_p", String(q), "-qp_b", String(q)];
      default:
        return [];
    }
  };
  switch (codec) {
    case "none":
      return ["-vn"];
    case "gif":
      return ["-loop", "0"];
    case "png":
      require_encoder(encoders, "png", "PNG");
      return ["-c:v", "png", "-pix_fmt", alpha ? "rgba" : "rgb24", "-start_number", "1"];
    case "tiff":
      require_encoder(encoders, "tiff", "TIFF");
      return ["-c:v", "tiff", "-compression_algo", "deflate", "-pix_fmt", alpha ? "rgba" : "rgb24", "-start_number", "1"];
    case "h264":
    case "hevc": {
      const H = hardware_for(settings, encoders);
      const out: string[] = [];
      if (H !== undefined) {
        out.push("-c:v", H, ...hw());
        if (codec === "hevc" && ten) out.push("-profile:v", "main10");
        out.push("-pix_fmt", ten ? "p010le" : "yuv420p");
      } else {
        out.push("-c:v", codec === "h264" ? require_encoder(encoders, "libx264", "H.264") : require_encoder(encoders, "libx265", "HEVC"));
        out.push(...(crf ? ["-crf", String(q)] : B), "-preset", "medium");
        if (ten) out.push("-profile:v", "main10");
        out.push("-pix_fmt", ten ? "yuv420p10le" : "yuv420p");
      }
      if (codec === "hevc") out.push("-tag:v", "hvc1");
      return [...out, ...COLOUR_TAGS];
    }
    case "prores": {
      require_encoder(encoders, "prores_ks", "ProRes");
      const profile = settings.proresProfile ?? "hq";
      const out = ["-c:v", "prores_ks", "-profile:v", String(PRORES_PROFILES[profile] ?? 3), "-vendor", "apl0"];
      if (alpha && profile === "4444") out.push("-alpha_bits", "16");
      out.push("-pix_fmt", profile === "4444" ? (alpha ? "yuva444p10le" : "yuv444p10le") : "yuv422p10le");
      return [...out, ...COLOUR_TAGS];
    }
    case "dnxhr": {
      require_encoder(encoders, "dnxhd", "DNxHR");
      const p = settings.dnxhrProfile ?? "hq";
      return ["-c:v", "dnxhd", "-profile:v", "dnxhr_" + p, "-pix_fmt", DNXHR_PIX_FMTS[p] ?? "yuv422p", ...COLOUR_TAGS];
    }
    case "vp9": {
      require_encoder(encoders, "libvpx-vp9", "VP9");
      return [
        "-c:v",
        "libvpx-vp9",
        ...(crf ? ["-crf", q63, "-b:v", "0"] : B),
        "-deadline",
        "good",
        "-cpu-used",
        "4",
        "-row-mt",
        "1",
        "-pix_fmt",
        alpha ? "yuva420p" : "yuv420p",
        ...COLOUR_TAGS,
      ];
    }
    case "av1": {
      const H = hardware_for(settings, encoders);
      if (H !== undefined) return ["-c:v", H, ...hw(), "-pix_fmt", ten ? "p010le" : "yuv420p", ...COLOUR_TAGS];
      const pix = ["-pix_fmt", ten ? "yuv420p10le" : "yuv420p"];
      if (encoders.includes("libsvtav1")) {
        return ["-c:v", "libsvtav1", ...(crf ? ["-crf", q63] : B), "-preset", "8", ...pix, ...COLOUR_TAGS];
      }
      require_encoder(encoders, "libaom-av1", "AV1");
      return ["-c:v", "libaom-av1", ...(crf ? ["-crf", q63, "-b:v", "0"] : B), "-cpu-used", "6", "-row-mt", "1", ...pix, ...COLOUR_TAGS];
    }
  }
}

/** ffmpeg's sound encoder options for the settings. */
export function audio_codec_args(settings: ExportSettings, encoders: readonly string[]): string[] {
  const S = ["-b:a", Math.round(settings.audioKbps) + "k"];
  switch (settings.audioCodec) {
    case "none":
      return ["-an"];
    case "aac":
      return ["-c:a", "aac", ...S];
    case "opus":
      return ["-c:a", require_encoder(encoders, "libopus", "Opus"), ...S];
    case "mp3":
      return ["-c:a", require_encoder(encoders, "libmp3lame", "MP3"), ...S];
    case "flac": {
      const flac = ["-c:a", require_encoder(encoders, "flac", "FLAC"), "-compression_level", "8"];
      // ffmpeg may hold FLAC in MP4 experimental, and then writes no header without this.
      return settings.container === "mp4" ? [...flac, "-strict", "experimental"] : flac;
    }
    case "alac":
      return ["-c:a", require_encoder(encoders, "alac", "Apple Lossless")];
    case "pcm":
      if (settings.container === "aiff") return ["-c:a", "pcm_s24be"];
      if (settings.container === "mxf") return ["-c:a", "pcm_s24le", "-ar", "48000"];
      if (settings.container === "mov" || settings.container === "mkv") return ["-c:a", "pcm_s24le"];
      return ["-c:a", "pcm_s16le"];
  }
}
