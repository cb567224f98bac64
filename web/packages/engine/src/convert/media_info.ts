// The page's record of one media file, read from the native `media_info`
// answer (ffprobe's report, the file's size and its first keyframes). The
// converter, its step compiler and the media-information sheet read it.

import { is_object, set_own, type JsonObject } from "../util/json";
import { last_path_part } from "../util/path";

export interface Ratio {
  num: number;
  den: number;
}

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
  range?: string;
  fieldOrder: string;
  rotation: number;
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
  /** Seconds from the first picture to the end of the last (a sound file's: its sound's). */
  duration: number;
  /** Seconds in the file's own timestamps: its start, where ffmpeg's seeks count from, and its first picture. */
  startTime?: number;
  videoStart?: number;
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
  tags: JsonObject;
  keyframeInterval?: number;
  /** Key frame times in media time: seconds from the first picture. */
  keyframes?: number[];
  /**
   * Those of the key frames that open an open GOP (pictures after them in decode order are
   * shown before them and refer to the pictures before): a file that has any names its key
   * frames without starting afresh, so no copy may start on them after other pictures.
   */
  openKeyframes?: number[];
  /** Start times of the sound's packets around a cut, in media time (listed for a copy of the sound alone). */
  soundPackets?: number[];
}

const TEXT_SUBTITLES = new Set([
  "subrip",
  "srt",
  "ass",
  "ssa",
  "webvtt",
  "mov_text",
  "text",
  "microdvd",
  "subviewer",
  "jacosub",
  "sami",
  "realtext",
  "stl",
  "ttml",
]);
const STILL_CODECS = new Set([
  "png",
  "mjpeg",
  "jpegls",
  "webp",
  "bmp",
  "tiff",
  "gif",
  "heif",
  "hevc_image",
  "av1_image",
  "jpeg2000",
  "jpegxl",
]);

function obj(v: unknown): JsonObject {
  return is_object(v) ? v : {};
}

function arr(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** A text that says something: not empty and not "unknown". */
function text(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" && v !== "unknown" ? v : undefined;
}

/** A JSON number, or a text that reads as a finite number. */
function num(v: unknown): number | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? v : undefined;
  if (typeof v !== "string" || v.trim() === "") return undefined;
  const n = Number(v.trim());
  return Number.isFinite(n) ? n : undefined;
}

function ratio(v: unknown, sep = "/"): Ratio | undefined {
  if (typeof v !== "string") return undefined;
  const parts = v.split(sep);
  if (parts.length !== 2) return undefined;
  const a = num(parts[0]);
  const b = num(parts[1]);
  return a !== undefined && b !== undefined && a > 0 && b > 0 ? { num: a, den: b } : undefined;
}

/**
 * A rate within a hundred-thousandth of a whole number of frames a second, or of one over
 * 1.001 (the NTSC rates), is that rate: Matroska keeps a frame's length in nanoseconds and
 * the reader writes the rate in terms of 30000 at most, so 60000/1001 reads as 19001/317
 * and 48000/1001 as 7001/146. On a grid a hair off, a mark on a frame's edge falls inside
 * the frame next to it.
 */
export function standard_rate(r: Ratio): Ratio {
  const v = r.num / r.den;
  const near = [
    { num: Math.round(v), den: 1 },
    { num: Math.round(v * 1.001) * 1000, den: 1001 },
  ];
  for (const c of near) {
    const cv = c.num / c.den;
    if (c.num > 0 && Math.abs(cv - v) <= v * 1e-5) return cv === v ? r : c;
  }
  return r;
}

function round3(v: number): number {
  return Math.round(v * 1000) / 1000;
}

/** A tag's value, its key matched in any case. */
function tag(tags: JsonObject, key: string): unknown {
  for (const k of Object.keys(tags)) if (k.toLowerCase() === key) return tags[k];
  return undefined;
}

function language(tags: JsonObject): string | undefined {
  const l = text(tag(tags, "language"));
  return l === "und" ? undefined : l;
}

/** The traits of a pixel format, from its name. */
export function pixel_traits(pixFmt: string): { alpha: boolean; bitDepth: number; chroma: string } {
  const name = pixFmt.toLowerCase().replace(/(le|be)$/, "");
  const starts = (list: string[]) => list.some((p) => name.startsWith(p));
  const alpha = starts(["yuva", "gbrap", "rgba", "bgra", "argb", "abgr", "ya", "ayuv", "vuya", "pal8"]);
  let bitDepth = 8;
  const pnn = /^p([024])(\d\d)$/.exec(name);
  if (pnn) bitDepth = Number(pnn[2]);
  else if (["y210", "v210", "xv30", "x2rgb10", "x2bgr10"].includes(name)) bitDepth = 10;
  else if (["y212", "xv36"].includes(name)) bitDepth = 12;
  else if (["rgb48", "bgr48", "rgba64", "bgra64", "ya16"].includes(name)) bitDepth = 16;
  else if (name.endsWith("f32")) bitDepth = 32;
  else if (name.endsWith("f16")) bitDepth = 16;
  else if (
    starts([
      "nv",
      "yuyv",
      "uyvy",
      "yvyu",
      "rgb24",
      "bgr24",
      "rgb8",
      "bgr8",
      "rgb4",
      "bgr4",
      "rgb565",
      "bgr565",
      "rgb555",
      "bgr555",
      "rgb444",
      "bgr444",
      "ya8",
      "pal8",
      "monob",
      "monow",
    ])
  )
    bitDepth = 8;
  else {
    const tail = /[a-z](\d{1,2})$/.exec(name);
    if (tail && Number(tail[1]) >= 9) bitDepth = Number(tail[1]);
  }
  let chroma = "unknown";
  if (starts(["yuv420", "yuva420", "yuvj420", "nv12", "nv21"]) || (pnn && pnn[1] === "0")) chroma = "4:2:0";
  else if (starts(["yuv422", "yuva422", "yuvj422", "nv16", "y21", "v210", "uyvy", "yuyv", "yvyu"]) || (pnn && pnn[1] === "2"))
    chroma = "4:2:2";
  else if (
    starts([
      "yuv444",
      "yuva444",
      "yuvj444",
      "gbr",
      "rgb",
      "bgr",
      "argb",
      "abgr",
      "nv24",
      "xv3",
      "ayuv",
      "vuya",
      "x2rgb",
      "x2bgr",
      "0rgb",
      "0bgr",
    ]) ||
    (pnn && pnn[1] === "4")
  )
    chroma = "4:4:4";
  else if (starts(["yuv411", "yuvj411"])) chroma = "4:1:1";
  else if (starts(["gray", "ya", "mono"])) chroma = "4:0:0";
  return { alpha, bitDepth, chroma };
}

/** The rows of numbers of a display matrix text ("00000000: 0 65536 0" …). */
function matrix_rows(t: string): number[][] {
  const rows: number[][] = [];
  for (const line of t.split("\n")) {
    const body = line.replace(/^\s*\d+:/, "").trim();
    if (body === "") continue;
    const nums = body.split(/\s+/).map(Number);
    if (nums.every(Number.isFinite)) rows.push(nums);
  }
  return rows;
}

function luminance(v: unknown): number | undefined {
  if (typeof v === "string" && v.includes("/")) {
    const [a, b] = v.split("/").map((x) => num(x));
    return a !== undefined && b !== undefined && b !== 0 ? a / b : undefined;
  }
  return num(v);
}

function video_info(s: JsonObject): VideoInfo {
  const tags = obj(s.tags);
  const side = arr(s.side_data_list).map(obj);
  const width = num(s.width) ?? 0;
  const height = num(s.height) ?? 0;

  let angle: number | undefined;
  let flipped = false;
  for (const d of side) {
    const r = d.rotation;
    if (typeof r === "number" && Number.isFinite(r)) angle = -r;
    if (typeof d.displaymatrix === "string") {
      const m = matrix_rows(d.displaymatrix);
      if (m.length >= 2 && m[0].length >= 2 && m[1].length >= 2) flipped = m[0][0] * m[1][1] - m[0][1] * m[1][0] < 0;
    }
  }
  if (angle === undefined) angle = num(tag(tags, "rotate"));
  let rotation = angle === undefined ? 0 : ((Math.round(angle) % 360) + 360) % 360;
  if (![0, 90, 180, 270].includes(rotation)) rotation = 0;

  const pixFmt = text(s.pix_fmt) ?? "unknown";
  const traits = pixel_traits(pixFmt);
  const raw = num(s.bits_per_raw_sample);
  const avg = ratio(s.avg_frame_rate);
  const real = ratio(s.r_frame_rate);
  const rate = (r?: Ratio) => (r && r.num / r.den <= 1000 ? r : undefined);
  const field = text(s.field_order);
  const transfer = text(s.color_transfer);

  const info: VideoInfo = {
    index: num(s.index) ?? 0,
    codec: text(s.codec_name) ?? "unknown",
    codecLong: text(s.codec_long_name) ?? text(s.codec_name) ?? "Unknown",
    width,
    height,
    displayWidth: rotation === 90 || rotation === 270 ? height : width,
    displayHeight: rotation === 90 || rotation === 270 ? width : height,
    variableFps: !!(avg && real && Math.abs(avg.num / avg.den - real.num / real.den) > 0.01 * (real.num / real.den)),
    pixFmt,
    bitDepth: raw !== undefined && raw >= 8 && raw <= 16 ? raw : traits.bitDepth,
    chroma: traits.chroma,
    alpha: traits.alpha || text(tag(tags, "alpha_mode")) === "1",
    fieldOrder:
      field === "progressive"
        ? "progressive"
        : field === "tt" || field === "tb"
          ? "top first"
          : field === "bb" || field === "bt"
            ? "bottom first"
            : "unknown",
    rotation,
    flipped,
  };
  const profile = text(s.profile);
  if (profile !== undefined) info.profile = profile;
  const level = num(s.level);
  if (level !== undefined && level > 0) info.level = level;
  const sar = ratio(s.sample_aspect_ratio, ":");
  if (sar && sar.num !== sar.den) info.sar = sar;
  const dar = ratio(s.display_aspect_ratio, ":");
  if (dar) info.dar = dar;
  const fps = rate(avg) ?? rate(real);
  if (fps) info.fps = standard_rate(fps);
  const timeBase = ratio(s.time_base);
  if (timeBase) info.timeBase = timeBase;
  const space = text(s.color_space);
  if (space !== undefined) info.colourSpace = space;
  if (transfer !== undefined) info.transfer = transfer;
  const primaries = text(s.color_primaries);
  if (primaries !== undefined) info.primaries = primaries;
  if (s.color_range === "tv" || s.color_range === "pc") info.range = s.color_range;
  const bitrate = num(s.bit_rate) ?? num(tag(tags, "bps"));
  if (bitrate) info.bitrate = bitrate;
  const frames = num(s.nb_frames);
  if (frames) info.frames = frames;

  const types = side.map((d) => (typeof d.side_data_type === "string" ? d.side_data_type : ""));
  if (types.some((t) => /dovi|dolby vision/i.test(t))) info.hdr = "dolby-vision";
  else if (transfer === "smpte2084")
    info.hdr = types.some((t) => /hdr10\+|hdr dynamic metadata smpte2094-40/i.test(t)) ? "hdr10+" : "hdr10";
  else if (transfer === "arib-std-b67") info.hdr = "hlg";
  for (const d of side) {
    const t = typeof d.side_data_type === "string" ? d.side_data_type : "";
    if (/mastering display/i.test(t)) {
      const peak = luminance(d.max_luminance);
      if (peak !== undefined) {
        const black = luminance(d.min_luminance);
        info.masteringDisplay = `${Math.round(peak)} nits peak` + (black !== undefined ? `, ${Number(black.toFixed(4))} black` : "");
      }
    }
    if (/content light level/i.test(t)) {
      const maxCll = num(d.max_content);
      const maxFall = num(d.max_average);
      if (maxCll !== undefined && maxFall !== undefined) info.contentLight = { maxCll, maxFall };
    }
  }
  const lang = language(tags);
  if (lang !== undefined) info.language = lang;
  return info;
}

function audio_info(s: JsonObject): AudioInfo {
  const tags = obj(s.tags);
  const channels = num(s.channels) ?? 0;
  const info: AudioInfo = {
    index: num(s.index) ?? 0,
    codec: text(s.codec_name) ?? "unknown",
    codecLong: text(s.codec_long_name) ?? text(s.codec_name) ?? "Unknown",
    sampleRate: num(s.sample_rate) ?? 0,
    channels,
    layout: text(s.channel_layout) ?? (channels === 1 ? "mono" : channels === 2 ? "stereo" : `${channels} channels`),
  };
  const profile = text(s.profile);
  if (profile !== undefined) info.profile = profile;
  const format = text(s.sample_fmt);
  if (format !== undefined) info.sampleFormat = format;
  const raw = num(s.bits_per_raw_sample);
  const bits = raw !== undefined && raw > 0 ? raw : num(s.bits_per_sample);
  if (bits !== undefined && bits > 0) info.bitDepth = bits;
  const bitrate = num(s.bit_rate) ?? num(tag(tags, "bps"));
  if (bitrate) info.bitrate = bitrate;
  const lang = language(tags);
  if (lang !== undefined) info.language = lang;
  const title = text(tag(tags, "title"));
  if (title !== undefined) info.title = title;
  return info;
}

function subtitle_info(s: JsonObject): SubtitleInfo {
  const tags = obj(s.tags);
  const codec = text(s.codec_name) ?? "unknown";
  const info: SubtitleInfo = {
    index: num(s.index) ?? 0,
    codec,
    text: TEXT_SUBTITLES.has(codec),
    forced: obj(s.disposition).forced === 1,
  };
  const lang = language(tags);
  if (lang !== undefined) info.language = lang;
  const title = text(tag(tags, "title"));
  if (title !== undefined) info.title = title;
  return info;
}

/** The page's record of a file from ffprobe's report, its size, keyframe times and the open GOPs' among them. */
export function parseMediaInfo(probe: unknown, path: string, size: unknown, keyframes: unknown, openKeyframes?: unknown): MediaInfo {
  const doc = obj(probe);
  const format = obj(doc.format);
  const streams = arr(doc.streams).map(obj);
  const isCover = (s: JsonObject) => obj(s.disposition).attached_pic === 1;
  const videoStreams = streams.filter((s) => s.codec_type === "video" && !isCover(s));
  const audioStreams = streams.filter((s) => s.codec_type === "audio");
  const subtitleStreams = streams.filter((s) => s.codec_type === "subtitle");
  const videos = videoStreams.map(video_info);
  const audios = audioStreams.map(audio_info);

  const formatName = typeof format.format_name === "string" ? format.format_name : "";
  let duration = round3(num(format.duration) ?? num(videoStreams[0]?.duration) ?? 0);
  const first = videoStreams[0];
  const still =
    first !== undefined &&
    STILL_CODECS.has(typeof first.codec_name === "string" ? first.codec_name : "") &&
    audios.length === 0 &&
    (duration < 0.05 || num(first.nb_frames) === 1);
  const image =
    videos.length > 0 && !formatName.includes("gif") && (formatName.includes("image2") || formatName.endsWith("_pipe") || still);
  if (image) duration = 0;

  const tags: JsonObject = {};
  for (const [k, v] of Object.entries(obj(format.tags))) {
    if (typeof v === "string") set_own(tags, k.toLowerCase(), v);
    else if (typeof v === "number") set_own(tags, k.toLowerCase(), String(v));
  }

  const info: MediaInfo = {
    path,
    name: last_path_part(path),
    size: num(size) ?? num(format.size) ?? 0,
    duration,
    kind: image ? "image" : videos.length > 0 ? "video" : "audio",
    format: formatName,
    formatLong: typeof format.format_long_name === "string" ? format.format_long_name : formatName,
    videos,
    audios,
    subtitles: subtitleStreams.map(subtitle_info),
    otherStreams: streams.length - videoStreams.length - audioStreams.length - subtitleStreams.length,
    coverArt: streams.some(isCover),
    chapters: arr(doc.chapters).length,
    tags,
  };
  const bitrate = num(format.bit_rate);
  if (bitrate) info.bitrate = bitrate;
  if (videos.length > 0) info.video = videos[0];
  if (audios.length > 0) info.audio = audios[0];
  const start = num(format.start_time);
  if (start !== undefined) info.startTime = start;
  const pictureStart = first !== undefined && !image ? num(first.start_time) : undefined;
  if (pictureStart !== undefined) info.videoStart = pictureStart;
  const times = file_times_to_media(info, arr(keyframes));
  if (times.length > 0) info.keyframes = times;
  if (times.length >= 2) info.keyframeInterval = round3((times[times.length - 1] - times[0]) / (times.length - 1));
  const open = file_times_to_media(info, arr(openKeyframes));
  if (open.length > 0) info.openKeyframes = open;
  return info;
}

/** Times in the file's own timestamps (as ffprobe lists key frames) as media times, sorted. */
function file_times_to_media(info: MediaInfo, times: readonly unknown[]): number[] {
  const zero = info.videoStart ?? 0;
  return times
    .filter((t): t is number => typeof t === "number" && Number.isFinite(t))
    .map((t) => Math.round((t - zero) * 1e6) / 1e6)
    .sort((a, b) => a - b);
}

/** The facts the probe measured of a file, as its record gives them. */
export interface ProbedTimes {
  duration?: number | null;
  startTime?: number | null;
  videoStart?: number | null;
}

/**
 * The record with the probe's length and times in place of ffprobe's report's: the length
 * from the first picture to the end of the last, as the timeline counts it. Key frames stay
 * at their media times.
 */
export function media_info_with_probe(info: MediaInfo, probe: ProbedTimes): MediaInfo {
  const out: MediaInfo = { ...info };
  const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);
  if (info.kind !== "image" && finite(probe.duration) && probe.duration > 0) out.duration = round3(probe.duration);
  if (finite(probe.startTime)) out.startTime = probe.startTime;
  if (finite(probe.videoStart) && info.kind === "video") {
    out.videoStart = probe.videoStart;
    const moved = (info.videoStart ?? 0) - probe.videoStart;
    const move = (times: number[]) => times.map((k) => Math.round((k + moved) * 1e6) / 1e6);
    if (info.keyframes && Math.abs(moved) > 1e-7) out.keyframes = move(info.keyframes);
    if (info.openKeyframes && Math.abs(moved) > 1e-7) out.openKeyframes = move(info.openKeyframes);
  }
  return out;
}

/**
 * The interval, in the file's own timestamps, whose key frames a copied cut of media times
 * start … end needs: from a while before its start to a while after its end.
 */
export function keyframe_window(info: Pick<MediaInfo, "videoStart">, trim: { start: number; end: number }): { from: number; to: number } {
  const zero = info.videoStart ?? 0;
  return { from: Math.max(0, zero + trim.start - 30), to: zero + trim.end + 30 };
}

/**
 * A copy of the record whose keyframes also hold the given times (in the file's own
 * timestamps, as ffprobe lists them), and its open GOPs' keyframes the given open ones, each
 * sorted, without repeats.
 */
export function mergeKeyframes(info: MediaInfo, times: readonly number[], open: readonly number[] = []): MediaInfo {
  const union = (had: readonly number[] | undefined, more: readonly number[]) =>
    [...new Set<number>([...(had ?? []), ...file_times_to_media(info, more)])].sort((a, b) => a - b);
  const out: MediaInfo = { ...info, keyframes: union(info.keyframes, times) };
  const openKeys = union(info.openKeyframes, open);
  if (openKeys.length > 0) out.openKeyframes = openKeys;
  return out;
}

/** Where a file's media time 0 lies in its own timestamps: its first picture, else (sound alone) its start. */
function media_zero(info: Pick<MediaInfo, "videoStart" | "startTime">): number {
  return info.videoStart ?? info.startTime ?? 0;
}

/**
 * The interval, in the file's own timestamps, whose sound packets a copy of the sound from
 * media time `start` needs: the packet at or before it (a packet lasts well under a second).
 */
export function sound_packet_window(info: Pick<MediaInfo, "videoStart" | "startTime">, start: number): { from: number; to: number } {
  const zero = media_zero(info);
  return { from: Math.max(0, zero + start - 1), to: zero + Math.max(0, start) + 0.5 };
}

/** A copy of the record whose sound packets also hold the given start times (in the file's own timestamps), sorted, without repeats. */
export function mergeSoundPackets(info: MediaInfo, times: readonly number[]): MediaInfo {
  const zero = media_zero(info);
  const more = times.filter((t) => Number.isFinite(t)).map((t) => Math.round((t - zero) * 1e6) / 1e6);
  return { ...info, soundPackets: [...new Set<number>([...(info.soundPackets ?? []), ...more])].sort((a, b) => a - b) };
}
