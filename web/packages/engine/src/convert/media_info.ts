// The page's record of one media file, read from ffprobe's document as `media_info`
// answers it: every stream, the container's tags and chapters, and the keyframes.
import { is_object, set_own, type JsonObject } from "../util/json";
import type { Ratio } from "./info";

export interface VideoInfo {
  index: number;
  codec: string;
  codecLong: string;
  profile?: string;
  level?: number;
  width: number;
  height: number;
  displayWidth: number;
  displayHeight: number;
  sar?: Ratio;
  dar?: Ratio;
  fps?: Ratio;
  variableFps: boolean;
  timeBase?: Ratio;
  pixFmt: string;
  bitDepth: number;
  chroma: string;
  alpha: boolean;
  colourSpace?: string;
  transfer?: string;
  primaries?: string;
  range?: "tv" | "pc";
  fieldOrder: "progressive" | "top first" | "bottom first" | "unknown";
  rotation: 0 | 90 | 180 | 270;
  flipped: boolean;
  bitrate?: number;
  frames?: number;
  hdr?: "dolby-vision" | "hdr10+" | "hdr10" | "hlg";
  masteringDisplay?: string;
  contentLight?: { maxCll: number; maxFall: number };
  language?: string;
}

export interface AudioInfo {
  index: number;
  codec: string;
  codecLong: string;
  profile?: string;
  sampleRate: number;
  channels: number;
  layout: string;
  sampleFormat?: string;
  bitDepth?: number;
  bitrate?: number;
  language?: string;
  title?: string;
}

export interface SubtitleInfo {
  index: number;
  codec: string;
  text: boolean;
  language?: string;
  title?: string;
  forced: boolean;
}

export interface MediaInfo {
  path: string;
  name: string;
  size: number;
  duration: number;
  kind: "image" | "video" | "audio";
  format: string;
  formatLong: string;
  bitrate?: number;
  video?: VideoInfo;
  videos: VideoInfo[];
  audio?: AudioInfo;
  audios: AudioInfo[];
  subtitles: SubtitleInfo[];
  otherStreams: number;
  coverArt: boolean;
  chapters: number;
  tags: Record<string, string>;
  keyframeInterval?: number;
  keyframes?: number[];
}

const num = (v: unknown): number | undefined => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : undefined;
};
const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const obj = (v: unknown): JsonObject => (is_object(v) ? v : {});

export function read_ratio(text: unknown, sep = "/"): Ratio | undefined {
  if (typeof text !== "string") return undefined;
  const parts = text.split(sep);
  if (parts.length !== 2) return undefined;
  const a = Number(parts[0]);
  const b = Number(parts[1]);
  return Number.isFinite(a) && Number.isFinite(b) && a > 0 && b > 0 ? { num: a, den: b } : undefined;
}

function language(tags: JsonObject): string | undefined {
  const l = str(tags.language);
  return l === "und" ? undefined : l;
}

const PICTURE_CODECS = ["png", "mjpeg", "jpeg", "webp", "bmp", "tiff", "gif", "jpegls", "jpeg2000", "ljpeg"];
const IMAGE_FORMATS = ["image2", "png_pipe", "jpeg_pipe", "webp_pipe", "bmp_pipe", "tiff_pipe", "gif", "jpegls_pipe", "j2k_pipe", "svg_pipe"];
const TEXT_SUBS = ["subrip", "srt", "ass", "ssa", "webvtt", "mov_text", "text", "microdvd", "subviewer", "jacosub", "sami", "realtext", "stl", "ttml"];

/** Bit depth and subsampling read from a pixel format name. */
function pixel_traits(pix: string): { depth: number; chroma: string; alpha: boolean } {
  const depthMatch = /(\d+)(le|be)?$/.exec(pix.replace(/^(yuva?|gbra?p|gray|rgba?|bgra?|nv|p)(4\d\d)?/, ""));
  let depth = depthMatch && Number(depthMatch[1]) >= 8 && Number(depthMatch[1]) <= 16 ? Number(depthMatch[1]) : 8;
  if (/^p0(1|2)0/.test(pix) || /^p21/.test(pix) || /^p41/.test(pix)) depth = 10;
  if (/^(rgb48|bgr48|rgba64|bgra64)/.test(pix)) depth = 16;
  let chroma = "unknown";
  const sub = /^(?:yuva?|yuvj)(4[24][024]|411|410)/.exec(pix);
  if (sub) chroma = sub[1] === "420" ? "4:2:0" : sub[1] === "422" ? "4:2:2" : sub[1] === "444" ? "4:4:4" : sub[1] === "411" ? "4:1:1" : "unknown";
  else if (/^(nv12|nv21|p010|p016)/.test(pix)) chroma = "4:2:0";
  else if (/^(nv16|p210|p216|uyvy|yuyv)/.test(pix)) chroma = "4:2:2";
  else if (/^(gbr|rgb|bgr|argb|abgr|p410)/.test(pix)) chroma = "4:4:4";
  else if (/^gray/.test(pix)) chroma = "4:0:0";
  const alpha = /^(yuva|gbrap|rgba|bgra|argb|abgr|ya)/.test(pix);
  return { depth, chroma, alpha };
}

function side_data(stream: JsonObject): JsonObject[] {
  return Array.isArray(stream.side_data_list) ? stream.side_data_list.filter(is_object) : [];
}

function rotation_of(stream: JsonObject): { rotation: 0 | 90 | 180 | 270; flipped: boolean } {
  let r = num(obj(stream.tags).rotate) ?? 0;
  let flipped = false;
  for (const d of side_data(stream)) {
    if (d.side_data_type === "Display Matrix") {
      const rot = num(d.rotation);
      if (rot !== undefined) r = -rot;
      const m = typeof d.displaymatrix === "string" ? d.displaymatrix : "";
      // Rows read "index: a b u"; a mirrored picture has a negative determinant of its 2×2 part.
      const nums = m.match(/-?\d+/g)?.map(Number) ?? [];
      if (nums.length >= 7) flipped = nums[1] * nums[6] - nums[2] * nums[5] < 0;
    }
  }
  const norm = (((Math.round(r / 90) * 90) % 360) + 360) % 360;
  return { rotation: norm as 0 | 90 | 180 | 270, flipped };
}

function hdr_of(stream: JsonObject): VideoInfo["hdr"] {
  const sides = side_data(stream);
  if (sides.some((d) => typeof d.side_data_type === "string" && /DOVI|Dolby Vision/i.test(d.side_data_type))) return "dolby-vision";
  if (sides.some((d) => typeof d.side_data_type === "string" && /HDR10\+|HDR Dynamic Metadata SMPTE2094-40/i.test(d.side_data_type))) return "hdr10+";
  if (stream.color_transfer === "smpte2084") return "hdr10";
  if (stream.color_transfer === "arib-std-b67") return "hlg";
  return undefined;
}

function ratio_value(text: unknown): number | undefined {
  if (typeof text !== "string") return undefined;
  const [a, b] = text.split("/").map(Number);
  return Number.isFinite(a) && Number.isFinite(b) && b > 0 ? a / b : undefined;
}

function video_of(s: JsonObject): VideoInfo {
  const tags = obj(s.tags);
  const width = num(s.width) ?? 0;
  const height = num(s.height) ?? 0;
  const { rotation, flipped } = rotation_of(s);
  const turned = rotation === 90 || rotation === 270;
  const avg = read_ratio(s.avg_frame_rate);
  const real = read_ratio(s.r_frame_rate);
  const fps = avg && avg.num / avg.den <= 1000 ? avg : real && real.num / real.den <= 1000 ? real : undefined;
  const pixFmt = str(s.pix_fmt) ?? "unknown";
  const traits = pixel_traits(pixFmt);
  const raw = num(s.bits_per_raw_sample);
  const sar = read_ratio(s.sample_aspect_ratio, ":");
  const order = s.field_order;
  const v: VideoInfo = {
    index: num(s.index) ?? 0,
    codec: str(s.codec_name) ?? "unknown",
    codecLong: str(s.codec_long_name) ?? str(s.codec_name) ?? "Unknown",
    width,
    height,
    displayWidth: turned ? height : width,
    displayHeight: turned ? width : height,
    variableFps: avg !== undefined && real !== undefined && Math.abs(avg.num / avg.den - real.num / real.den) > 0.01 * (real.num / real.den),
    pixFmt,
    bitDepth: raw !== undefined && raw >= 8 && raw <= 16 ? raw : traits.depth,
    chroma: pixFmt === "unknown" ? "unknown" : traits.chroma,
    alpha: traits.alpha || tags.alpha_mode === "1",
    fieldOrder: order === "progressive" ? "progressive" : order === "tt" || order === "tb" ? "top first" : order === "bb" || order === "bt" ? "bottom first" : "unknown",
    rotation,
    flipped,
  };
  if (str(s.profile)) v.profile = str(s.profile);
  const level = num(s.level);
  if (level !== undefined && level > 0) v.level = level;
  if (sar && sar.num !== sar.den) v.sar = sar;
  const dar = read_ratio(s.display_aspect_ratio, ":");
  if (dar) v.dar = dar;
  if (fps) v.fps = fps;
  const tb = read_ratio(s.time_base);
  if (tb) v.timeBase = tb;
  if (str(s.color_space)) v.colourSpace = str(s.color_space);
  if (str(s.color_transfer)) v.transfer = str(s.color_transfer);
  if (str(s.color_primaries)) v.primaries = str(s.color_primaries);
  if (s.color_range === "tv" || s.color_range === "pc") v.range = s.color_range;
  const bitrate = num(s.bit_rate) ?? num(tags.BPS) ?? num(tags.bps);
  if (bitrate) v.bitrate = bitrate;
  const frames = num(s.nb_frames);
  if (frames) v.frames = frames;
  const hdr = hdr_of(s);
  if (hdr) v.hdr = hdr;
  for (const d of side_data(s)) {
    if (d.side_data_type === "Mastering display metadata") {
      const peak = ratio_value(d.max_luminance);
      const low = ratio_value(d.min_luminance);
      if (peak !== undefined) v.masteringDisplay = Math.round(peak) + " nits peak" + (low !== undefined ? ", " + Number(low.toFixed(4)) + " nits black" : "");
    }
    if (d.side_data_type === "Content light level metadata") {
      const cll = num(d.max_content);
      const fall = num(d.max_average);
      if (cll !== undefined && fall !== undefined) v.contentLight = { maxCll: cll, maxFall: fall };
    }
  }
  const lang = language(tags);
  if (lang) v.language = lang;
  return v;
}

function audio_of(s: JsonObject): AudioInfo {
  const tags = obj(s.tags);
  const channels = num(s.channels) ?? 0;
  const a: AudioInfo = {
    index: num(s.index) ?? 0,
    codec: str(s.codec_name) ?? "unknown",
    codecLong: str(s.codec_long_name) ?? str(s.codec_name) ?? "Unknown",
    sampleRate: num(s.sample_rate) ?? 0,
    channels,
    layout: str(s.channel_layout) ?? (channels === 1 ? "mono" : channels === 2 ? "stereo" : channels + " channels"),
  };
  if (str(s.profile)) a.profile = str(s.profile);
  if (str(s.sample_fmt)) a.sampleFormat = str(s.sample_fmt);
  const depth = num(s.bits_per_raw_sample) || num(s.bits_per_sample);
  if (depth && depth > 0) a.bitDepth = depth;
  const bitrate = num(s.bit_rate) ?? num(tags.BPS) ?? num(tags.bps);
  if (bitrate) a.bitrate = bitrate;
  const lang = language(tags);
  if (lang) a.language = lang;
  if (str(tags.title)) a.title = str(tags.title);
  return a;
}

/** The media record from ffprobe's document, the path, the file's size and the keyframe times. */
export function parseMediaInfo(probe: unknown, path: string, size: number | undefined, keyframes: readonly unknown[] = []): MediaInfo {
  const doc = obj(probe);
  const format = obj(doc.format);
  const streams = Array.isArray(doc.streams) ? doc.streams.filter(is_object) : [];
  const videos: VideoInfo[] = [];
  const audios: AudioInfo[] = [];
  const subtitles: SubtitleInfo[] = [];
  let other = 0;
  let cover = false;
  for (const s of streams) {
    const pic = obj(s.disposition).attached_pic === 1;
    if (pic) cover = true;
    if (s.codec_type === "video" && !pic) videos.push(video_of(s));
    else if (s.codec_type === "audio") audios.push(audio_of(s));
    else if (s.codec_type === "subtitle") {
      const tags = obj(s.tags);
      const codec = str(s.codec_name) ?? "unknown";
      const sub: SubtitleInfo = { index: num(s.index) ?? 0, codec, text: TEXT_SUBS.includes(codec), forced: obj(s.disposition).forced === 1 };
      const lang = language(tags);
      if (lang) sub.language = lang;
      if (str(tags.title)) sub.title = str(tags.title);
      subtitles.push(sub);
    } else other++;
  }
  const formatName = str(format.format_name) ?? "";
  const first = videos[0];
  const still =
    first !== undefined &&
    audios.length === 0 &&
    (IMAGE_FORMATS.includes(formatName) || formatName.endsWith("_pipe")) &&
    PICTURE_CODECS.includes(first.codec);
  const kind: MediaInfo["kind"] = still ? "image" : first ? "video" : "audio";
  const firstStream = streams.find((s) => s.codec_type === "video" && obj(s.disposition).attached_pic !== 1);
  const duration = kind === "image" ? 0 : Math.round((num(format.duration) ?? num(firstStream?.duration) ?? 0) * 1000) / 1000;
  const tags: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj(format.tags))) {
    if (typeof v === "string" || (typeof v === "number" && Number.isFinite(v))) set_own(tags, k.toLowerCase(), String(v));
  }
  const name = path.split(/[/\\]/).pop() ?? path;
  const info: MediaInfo = {
    path,
    name,
    size: size ?? num(format.size) ?? 0,
    duration,
    kind,
    format: formatName,
    formatLong: str(format.format_long_name) ?? formatName,
    videos,
    audios,
    subtitles,
    otherStreams: other,
    coverArt: cover,
    chapters: Array.isArray(doc.chapters) ? doc.chapters.length : 0,
    tags,
  };
  const bitrate = num(format.bit_rate);
  if (bitrate) info.bitrate = bitrate;
  if (first) info.video = first;
  if (audios[0]) info.audio = audios[0];
  const times = keyframes.filter((k): k is number => typeof k === "number" && Number.isFinite(k));
  if (times.length >= 2) {
    const sorted = [...times].sort((a, b) => a - b);
    info.keyframeInterval = Math.round(((sorted[sorted.length - 1] - sorted[0]) / (sorted.length - 1)) * 1000) / 1000;
  }
  if (times.length > 0) info.keyframes = [...times].sort((a, b) => a - b);
  return info;
}

/** A copy whose keyframes also hold the given times, once each, in order. */
export function mergeKeyframes(info: MediaInfo, times: readonly number[]): MediaInfo {
  const all = new Set([...(info.keyframes ?? []), ...times.filter((t) => Number.isFinite(t))]);
  return { ...info, keyframes: [...all].sort((a, b) => a - b) };
}
