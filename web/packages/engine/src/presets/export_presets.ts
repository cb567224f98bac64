// Format and export presets: the two fixed tables.
import type { FrameRate } from "../time/frame_rate";

/** Sections of the export sheet. */
export type PresetGroup = "social" | "video" | "pro" | "custom";

/** Video quality: a bit rate in kb/s or a constant-quality value (0-51 scale). */
export type ExportQuality = { mode: "bitrate"; kbps: number } | { mode: "crf"; value: number };

/** One destination of the export sheet. */
export interface ExportPreset {
  id: string;
  name: string;
  group: PresetGroup;
  /** Pixels; 0 means the project's value. */
  width: number;
  /** Pixels; 0 means the project's value, derived from the width when only the width is set. */
  height: number;
  /** Absent means the project's frame rate. */
  fps?: FrameRate;
  videoCodec: "h264" | "gif" | "prores";
  audioCodec: "aac" | "pcm" | "none";
  container: "mp4" | "gif" | "mov";
  quality: ExportQuality;
  audioKbps: number;
  /** Picture id. */
  icon: string;
  /** Seconds that the platform accepts. */
  maxDuration?: number;
  /** The platform's file-size limit in bytes. */
  maxBytes?: number;
}

/** A picture shape that a project can take. */
export interface FormatPreset {
  id: string;
  name: string;
  width: number;
  height: number;
}

function deep_freeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const v of Object.values(value)) deep_freeze(v);
    Object.freeze(value);
  }
  return value;
}

function social(id: string, name: string, width: number, height: number, extra: Partial<ExportPreset> = {}): ExportPreset {
  return {
    id,
    name,
    group: "social",
    width,
    height,
    fps: { num: 30, den: 1 },
    videoCodec: "h264",
    audioCodec: "aac",
    container: "mp4",
    quality: { mode: "bitrate", kbps: 12000 },
    audioKbps: 192,
    icon: id,
    ...extra,
  };
}

/** The export presets, in the export sheet's order. */
export const export_presets: readonly ExportPreset[] = deep_freeze([
  social("tiktok", "TikTok", 1080, 1920, { maxDuration: 600 }),
  social("reels", "Instagram Reels", 1080, 1920, { maxDuration: 180 }),
  social("stories", "Instagram and Facebook Stories", 1080, 1920, { maxDuration: 60 }),
  social("ig-square", "Instagram post (square)", 1080, 1080),
  social("ig-portrait", "Instagram post (portrait)", 1080, 1350),
  social("shorts", "YouTube Shorts", 1080, 1920, { maxDuration: 180 }),
  {
    id: "youtube-1080",
    name: "YouTube 1080p",
    group: "video",
    width: 1920,
    height: 1080,
    videoCodec: "h264",
    audioCodec: "aac",
    container: "mp4",
    quality: { mode: "bitrate", kbps: 16000 },
    audioKbps: 192,
    icon: "youtube",
  },
  {
    id: "youtube-4k",
    name: "YouTube 4K",
    group: "video",
    width: 3840,
    height: 2160,
    videoCodec: "h264",
    audioCodec: "aac",
    container: "mp4",
    quality: { mode: "bitrate", kbps: 45000 },
    audioKbps: 256,
    icon: "youtube",
  },
  social("x", "X", 1920, 1080, { maxDuration: 140 }),
  social("linkedin", "LinkedIn", 1920, 1080, { maxDuration: 600 }),
  social("facebook", "Facebook", 1920, 1080),
  social("pinterest", "Pinterest", 1000, 1500, { quality: { mode: "bitrate", kbps: 8000 }, maxDuration: 900 }),
  social("snapchat", "Snapchat", 1080, 1920, { maxDuration: 60 }),
  social("whatsapp", "WhatsApp status", 720, 1280, {
    quality: { mode: "bitrate", kbps: 2500 },
    audioKbps: 128,
    maxDuration: 90,
    maxBytes: 16777216,
  }),
  {
    id: "gif",
    name: "GIF",
    group: "video",
    width: 480,
    height: 0,
    fps: { num: 15, den: 1 },
    videoCodec: "gif",
    audioCodec: "none",
    container: "gif",
    quality: { mode: "crf", value: 0 },
    audioKbps: 0,
    icon: "gif",
  },
  {
    id: "master",
    name: "Master (ProRes 422 HQ)",
    group: "pro",
    width: 0,
    height: 0,
    videoCodec: "prores",
    audioCodec: "pcm",
    container: "mov",
    quality: { mode: "crf", value: 0 },
    audioKbps: 0,
    icon: "master",
  },
  {
    id: "custom",
    name: "Custom",
    group: "custom",
    width: 0,
    height: 0,
    videoCodec: "h264",
    audioCodec: "aac",
    container: "mp4",
    quality: { mode: "crf", value: 20 },
    audioKbps: 192,
    icon: "custom",
  },
]);

/** The format presets, in the format picker's order. */
export const format_presets: readonly FormatPreset[] = deep_freeze([
  { id: "16:9", name: "Landscape 16:9", width: 1920, height: 1080 },
  { id: "9:16", name: "Portrait 9:16", width: 1080, height: 1920 },
  { id: "1:1", name: "Square 1:1", width: 1080, height: 1080 },
  { id: "4:5", name: "Portrait 4:5", width: 1080, height: 1350 },
  { id: "21:9", name: "Cinema 21:9", width: 2560, height: 1080 },
  { id: "4:3", name: "Classic 4:3", width: 1440, height: 1080 },
  { id: "custom", name: "Custom", width: 1920, height: 1080 },
]);

/** The smallest and largest side of a frame (a project's, an export's), in pixels. */
export const FRAME_SIZE_MIN = 16;
export const FRAME_SIZE_MAX = 8192;

/** Why a frame size cannot be used, or null when it can: even sides from 16 to 8192. */
export function frame_size_problem(width: number, height: number): string | null {
  if (!Number.isFinite(width) || !Number.isFinite(height)) return "Type a width and a height.";
  if (width < FRAME_SIZE_MIN || height < FRAME_SIZE_MIN) return "The smallest size is 16 by 16.";
  if (width > FRAME_SIZE_MAX || height > FRAME_SIZE_MAX) return "The largest size is 8192 on either side.";
  if (width % 2 !== 0 || height % 2 !== 0) return "Use even numbers, so every video format can encode it.";
  return null;
}

/** The export preset with that id, or undefined. */
export function export_preset(id: string): ExportPreset | undefined {
  for (const p of export_presets) if (p.id === id) return p;
  return undefined;
}
