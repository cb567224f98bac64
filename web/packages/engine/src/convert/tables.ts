// The converter's vocabulary: operations, the settings record with its defaults, the
// containers, codecs, profiles, speed words and presets.
import { ConvertError } from "../errors";
import { deep_copy } from "../util/json";
import type { Ratio } from "./info";

export type ConvertOperation = "convert" | "merge" | "poster" | "sheet" | "images";

export const CONVERT_OPERATIONS: readonly { value: ConvertOperation; label: string; hint: string }[] = [
  { value: "convert", label: "Convert", hint: "Each file on its own" },
  { value: "merge", label: "Join", hint: "One file from all of them, in order" },
  { value: "poster", label: "Poster", hint: "A still picture from each" },
  { value: "sheet", label: "Sheet", hint: "A contact sheet of each" },
  { value: "images", label: "Frames", hint: "Pictures into one video" },
];

export type VideoQuality = { mode: "crf"; value: number } | { mode: "bitrate"; kbps: number } | { mode: "size"; megabytes: number };
export type SpeedWord = "fast" | "balanced" | "small";
export type Fit = "fit" | "stretch" | "bars" | "crop" | "blur" | "smart";

export interface ConvertSettings {
  container: string;
  video: {
    codec: string;
    quality: VideoQuality;
    speed: SpeedWord;
    tenBit: boolean;
    prores: string;
    dnxhr: string;
    cineform: string;
    alpha: boolean;
    hardware: boolean;
  };
  audio: { codec: string; kbps: number; sampleRate?: number; channels?: number };
  rotate: 0 | 90 | 180 | 270;
  flipH: boolean;
  flipV: boolean;
  deinterlace: "auto" | "on" | "off";
  denoise: "off" | "light" | "strong";
  stabilise: boolean;
  toneMap: "auto" | "on" | "off";
  speed: number;
  cut: "exact" | "fast" | "smart";
  metadata: "keep" | "strip";
  gif: { colours: number; dither: "smooth" | "pattern" | "none"; loop: boolean };
  still: { at: "best" | number };
  sheet: { columns: number; rows: number; tileWidth: number };
  images: { fps: Ratio };
  size?: { width: number; height: number; fit: Fit };
  crop?: { x: number; y: number; width: number; height: number };
  fps?: { rate: Ratio; smooth: boolean };
  loudness?: { target: number; truePeak: number };
  trim?: { start: number; end: number };
  subtitles?: { mode: "add" | "burn"; path: string; language: string };
  replaceAudio?: string;
}

export function default_convert_settings(): ConvertSettings {
  return {
    container: "mp4",
    video: {
      codec: "h264",
      quality: { mode: "crf", value: 20 },
      speed: "balanced",
      tenBit: false,
      prores: "hq",
      dnxhr: "hq",
      cineform: "film",
      alpha: false,
      hardware: true,
    },
    audio: { codec: "aac", kbps: 192 },
    rotate: 0,
    flipH: false,
    flipV: false,
    deinterlace: "auto",
    denoise: "off",
    stabilise: false,
    toneMap: "auto",
    speed: 1,
    cut: "exact",
    metadata: "keep",
    gif: { colours: 256, dither: "smooth", loop: true },
    still: { at: "best" },
    sheet: { columns: 4, rows: 4, tileWidth: 360 },
    images: { fps: { num: 24, den: 1 } },
  };
}

export type ContainerKind = "video" | "animation" | "sequence" | "audio";

export interface Container {
  key: string;
  label: string;
  muxer: string;
  kind: ContainerKind;
  video: readonly string[];
  audio: readonly string[];
  /** Source codecs taken without re-encoding; undefined where the table has no list. */
  pictureAsIs?: readonly string[];
  soundAsIs?: readonly string[];
}

const c = (
  key: string,
  label: string,
  muxer: string,
  kind: ContainerKind,
  video: string,
  audio: string,
  pictureAsIs?: string,
  soundAsIs?: string,
): Container => ({
  key,
  label,
  muxer,
  kind,
  video: video.split(" "),
  audio: audio.split(" "),
  pictureAsIs: pictureAsIs?.split(" "),
  soundAsIs: soundAsIs?.split(" "),
});

export const CONTAINERS: readonly Container[] = [
  c(
    "mp4",
    "MP4",
    "mp4",
    "video",
    "copy h264 hevc av1 vp9 none",
    "copy aac mp3 opus flac alac none",
    "h264 hevc av1 vp9 mpeg4 mjpeg mpeg2video",
    "aac mp3 opus flac alac ac3 eac3",
  ),
  c(
    "mov",
    "MOV",
    "mov",
    "video",
    "copy h264 hevc prores dnxhr cineform mjpeg none",
    "copy aac alac pcm16 pcm24 mp3 none",
    "h264 hevc prores dnxhd cfhd mjpeg mpeg4 mpeg2video png qtrle av1 vp9",
    "aac alac mp3 ac3 eac3 pcm_s16le pcm_s24le pcm_s16be pcm_s24be pcm_f32le opus flac",
  ),
  c(
    "mkv",
    "MKV",
    "matroska",
    "video",
    "copy h264 hevc av1 vp9 prores dnxhr cineform mjpeg ffv1 none",
    "copy aac opus mp3 flac alac pcm16 pcm24 none",
  ),
  c("webm", "WebM", "webm", "video", "copy vp9 av1 none", "copy opus none", "vp8 vp9 av1", "opus vorbis"),
  c(
    "avi",
    "AVI",
    "avi",
    "video",
    "copy h264 mjpeg ffv1 none",
    "copy mp3 pcm16 none",
    "h264 mjpeg ffv1 mpeg4 mpeg2video cfhd dnxhd",
    "mp3 pcm_s16le ac3",
  ),
  c("mxf", "MXF", "mxf", "video", "dnxhr", "pcm16 pcm24 none"),
  c("gif", "GIF", "gif", "animation", "none", "none"),
  c("webp", "Animated WebP", "webp", "animation", "none", "none"),
  c("apng", "Animated PNG", "apng", "animation", "none", "none"),
  c("png", "PNG frames", "image2", "sequence", "none", "none"),
  c("jpg", "JPEG frames", "image2", "sequence", "none", "none"),
  c("tiff", "TIFF frames", "image2", "sequence", "none", "none"),
  c("m4a", "M4A", "ipod", "audio", "none", "copy aac alac", undefined, "aac alac"),
  c("mp3", "MP3", "mp3", "audio", "none", "copy mp3", undefined, "mp3"),
  c("wav", "WAV", "wav", "audio", "none", "pcm16 pcm24"),
  c("aiff", "AIFF", "aiff", "audio", "none", "pcm16 pcm24"),
  c("flac", "FLAC", "flac", "audio", "none", "copy flac", undefined, "flac"),
  c("opus", "Opus", "opus", "audio", "none", "copy opus", undefined, "opus"),
];

export function find_container(key: string): Container | undefined {
  return CONTAINERS.find((x) => x.key === key);
}

export interface ConvertVideoCodec {
  key: string;
  label: string;
  software: readonly string[];
  hardware: readonly string[];
  tenBit: boolean;
  alpha: boolean;
}

const v = (key: string, label: string, software: string, hardware: string, tenBit: boolean, alpha: boolean): ConvertVideoCodec => ({
  key,
  label,
  software: software === "" ? [] : software.split(" "),
  hardware: hardware === "" ? [] : hardware.split(" "),
  tenBit,
  alpha,
});

export const VIDEO_CODECS: readonly ConvertVideoCodec[] = [
  v("copy", "Keep as it is (copy)", "", "", false, false),
  v("h264", "H.264", "libx264", "h264_videotoolbox h264_nvenc h264_qsv h264_amf h264_vaapi", true, false),
  v("hevc", "HEVC (H.265)", "libx265", "hevc_videotoolbox hevc_nvenc hevc_qsv hevc_amf hevc_vaapi", true, false),
  v("av1", "AV1", "libsvtav1 libaom-av1", "av1_nvenc av1_qsv av1_amf av1_vaapi", true, false),
  v("vp9", "VP9", "libvpx-vp9", "", false, true),
  v("prores", "Apple ProRes", "prores_ks", "prores_videotoolbox", false, true),
  v("dnxhr", "Avid DNxHR", "dnxhd", "", false, false),
  v("cineform", "GoPro CineForm", "cfhd", "", false, true),
  v("mjpeg", "Motion JPEG", "mjpeg", "", false, false),
  v("ffv1", "FFV1 (lossless)", "ffv1", "", true, true),
];

export function find_video_codec(key: string): ConvertVideoCodec | undefined {
  return VIDEO_CODECS.find((x) => x.key === key);
}

export interface ConvertAudioCodec {
  key: string;
  label: string;
  encoder: string;
  lossy: boolean;
}

export const AUDIO_CODECS: readonly ConvertAudioCodec[] = [
  { key: "copy", label: "Keep as it is (copy)", encoder: "copy", lossy: false },
  { key: "aac", label: "AAC", encoder: "aac", lossy: true },
  { key: "opus", label: "Opus", encoder: "libopus", lossy: true },
  { key: "mp3", label: "MP3", encoder: "libmp3lame", lossy: true },
  { key: "flac", label: "FLAC (lossless)", encoder: "flac", lossy: false },
  { key: "alac", label: "Apple Lossless", encoder: "alac", lossy: false },
  { key: "pcm16", label: "PCM 16-bit", encoder: "pcm_s16le", lossy: false },
  { key: "pcm24", label: "PCM 24-bit", encoder: "pcm_s24le", lossy: false },
];

export function find_audio_codec(key: string): ConvertAudioCodec | undefined {
  return AUDIO_CODECS.find((x) => x.key === key);
}

/** Encoders of animations and picture sequences, the first available one is used. */
export const STILL_ENCODERS: Readonly<Record<string, readonly string[]>> = {
  gif: ["gif"],
  webp: ["libwebp_anim", "libwebp"],
  apng: ["apng"],
  png: ["png"],
  jpg: ["mjpeg"],
  tiff: ["tiff"],
};

export interface ProresProfile {
  key: string;
  label: string;
  number: number;
  word: string;
  alpha: boolean;
  mbps: number;
}

export const PRORES_PROFILES: readonly ProresProfile[] = [
  { key: "proxy", label: "ProRes 422 Proxy", number: 0, word: "proxy", alpha: false, mbps: 45 },
  { key: "lt", label: "ProRes 422 LT", number: 1, word: "lt", alpha: false, mbps: 102 },
  { key: "standard", label: "ProRes 422", number: 2, word: "standard", alpha: false, mbps: 147 },
  { key: "hq", label: "ProRes 422 HQ", number: 3, word: "hq", alpha: false, mbps: 220 },
  { key: "4444", label: "ProRes 4444", number: 4, word: "4444", alpha: true, mbps: 330 },
  { key: "4444xq", label: "ProRes 4444 XQ", number: 5, word: "xq", alpha: true, mbps: 495 },
];

export const DNXHR_PROFILES: readonly { key: string; label: string; pixFmt: string; mbps: number }[] = [
  { key: "lb", label: "DNxHR LB (light)", pixFmt: "yuv422p", mbps: 45 },
  { key: "sq", label: "DNxHR SQ (standard)", pixFmt: "yuv422p", mbps: 145 },
  { key: "hq", label: "DNxHR HQ (high)", pixFmt: "yuv422p", mbps: 220 },
  { key: "hqx", label: "DNxHR HQX (10-bit)", pixFmt: "yuv422p10le", mbps: 220 },
  { key: "444", label: "DNxHR 444 (10-bit)", pixFmt: "yuv444p10le", mbps: 440 },
];

export const CINEFORM_QUALITIES: readonly { key: string; label: string; number: number; mbps: number }[] = [
  { key: "film", label: "CineForm Film (best)", number: 0, mbps: 200 },
  { key: "high", label: "CineForm High", number: 8, mbps: 120 },
  { key: "medium", label: "CineForm Medium", number: 10, mbps: 80 },
];

export function prores_profile(key: string): ProresProfile {
  return PRORES_PROFILES.find((p) => p.key === key) ?? PRORES_PROFILES[3];
}

/** The encoder preset word for a speed, by encoder family; undefined for other encoders. */
export function speed_word(encoder: string, speed: SpeedWord): string | undefined {
  const i = speed === "fast" ? 0 : speed === "balanced" ? 1 : 2;
  if (encoder === "libx264" || encoder === "libx265") return ["veryfast", "medium", "slow"][i];
  if (encoder === "libsvtav1") return ["10", "7", "5"][i];
  if (encoder === "libvpx-vp9") return ["5", "3", "1"][i];
  if (encoder === "libaom-av1") return ["8", "6", "4"][i];
  if (encoder.endsWith("_nvenc")) return ["p3", "p5", "p7"][i];
  return undefined;
}

export interface ConvertPreset {
  id: string;
  name: string;
  description: string;
  icon: string;
  apply(s: ConvertSettings): void;
}

export const CONVERT_PRESETS: readonly ConvertPreset[] = [
  {
    id: "smaller",
    name: "Smaller file",
    description: "HEVC, up to 1080p",
    icon: "download",
    apply(s) {
      s.container = "mp4";
      Object.assign(s.video, { codec: "hevc", quality: { mode: "crf", value: 24 }, tenBit: false, alpha: false });
      s.audio = { codec: "aac", kbps: 128 };
      s.size = { width: 1920, height: 1080, fit: "fit" };
    },
  },
  {
    id: "social",
    name: "Social ready",
    description: "Upright, 30 fps, even sound",
    icon: "short-video",
    apply(s) {
      s.container = "mp4";
      Object.assign(s.video, { codec: "h264", quality: { mode: "crf", value: 19 }, tenBit: false, alpha: false });
      s.audio = { codec: "aac", kbps: 192 };
      s.size = { width: 1080, height: 1920, fit: "smart" };
      s.fps = { rate: { num: 30, den: 1 }, smooth: false };
      s.loudness = { target: -14, truePeak: -1 };
    },
  },
  {
    id: "archive",
    name: "Archive master",
    description: "Lossless FFV1 and FLAC",
    icon: "lock",
    apply(s) {
      s.container = "mkv";
      Object.assign(s.video, { codec: "ffv1", hardware: false });
      s.audio = { codec: "flac", kbps: 0 };
      delete s.size;
      delete s.fps;
      s.metadata = "keep";
    },
  },
  {
    id: "prores",
    name: "Edit-friendly ProRes",
    description: "ProRes 422 HQ, PCM sound",
    icon: "film",
    apply(s) {
      s.container = "mov";
      Object.assign(s.video, { codec: "prores", prores: "hq", alpha: false });
      s.audio = { codec: "pcm24", kbps: 0 };
      delete s.size;
    },
  },
  {
    id: "web",
    name: "Web",
    description: "H.264, plays at once",
    icon: "play-box",
    apply(s) {
      s.container = "mp4";
      Object.assign(s.video, { codec: "h264", quality: { mode: "crf", value: 23 }, tenBit: false, alpha: false });
      s.audio = { codec: "aac", kbps: 160 };
      s.size = { width: 1920, height: 1080, fit: "fit" };
    },
  },
  {
    id: "gif",
    name: "GIF",
    description: "480 wide, 15 fps",
    icon: "sticker",
    apply(s) {
      s.container = "gif";
      s.video.codec = "none";
      s.audio = { codec: "none", kbps: 0 };
      s.size = { width: 480, height: 0, fit: "fit" };
      s.fps = { rate: { num: 15, den: 1 }, smooth: false };
      s.gif = { colours: 256, dither: "smooth", loop: true };
    },
  },
  {
    id: "audio",
    name: "Sound only",
    description: "M4A, no picture",
    icon: "music",
    apply(s) {
      s.container = "m4a";
      s.video.codec = "none";
      s.audio = { codec: "aac", kbps: 256 };
      delete s.size;
    },
  },
];

/** A copy of the settings with the preset applied; an unknown preset is a user error. */
export function apply_convert_preset(id: string, base: ConvertSettings = default_convert_settings()): ConvertSettings {
  const preset = CONVERT_PRESETS.find((p) => p.id === id);
  if (!preset) throw new ConvertError("That preset does not exist.");
  const s = deep_copy(base);
  preset.apply(s);
  return s;
}

/** The settings the converter starts from. */
export function starting_convert_settings(): ConvertSettings {
  return apply_convert_preset("smaller");
}
