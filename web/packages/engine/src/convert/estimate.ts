// Frame sizes, the size estimate shown before converting, and the naming of outputs.
import { even_size } from "../export/settings";
import { find_audio_codec, find_container, CINEFORM_QUALITIES, DNXHR_PROFILES, PRORES_PROFILES } from "./tables";
import type { ConvertOperation, ConvertSettings } from "./tables";
import { rate_value, type ConvertInfo, type ConvertInput } from "./info";

export interface FrameSize {
  width: number;
  height: number;
}

/** The picture's size as shown after crop, pixel shape and turning. */
export function output_display_size(info: ConvertInfo, s: ConvertSettings): FrameSize {
  let w = s.crop ? s.crop.width : (info.video?.displayWidth ?? 0);
  let h = s.crop ? s.crop.height : (info.video?.displayHeight ?? 0);
  const sar = info.video?.sar;
  if (sar && sar.num > 0 && sar.den > 0 && sar.num !== sar.den) w = Math.round((w * sar.num) / sar.den);
  if (s.rotate === 90 || s.rotate === 270) [w, h] = [h, w];
  return { width: Math.max(2, w), height: Math.max(2, h) };
}

/** The encoded frame size. */
export function output_size(info: ConvertInfo, s: ConvertSettings): FrameSize {
  const d = output_display_size(info, s);
  if (!s.size) return { width: even_size(d.width), height: even_size(d.height) };
  if (s.size.fit === "fit") {
    const fw = s.size.width > 0 ? s.size.width / d.width : Infinity;
    const fh = s.size.height > 0 ? s.size.height / d.height : Infinity;
    const f = Math.min(1, fw, fh);
    return { width: even_size(d.width * f), height: even_size(d.height * f) };
  }
  return { width: even_size(s.size.width), height: even_size(s.size.height) };
}

/** Whether the frame size asked for changes the picture: a "shrink to 1080p" of a 720p file
 *  keeps every pixel, and so does a size the picture already has. */
export function size_changes_picture(info: ConvertInfo, s: ConvertSettings): boolean {
  if (!s.size) return false;
  if (s.size.fit === "stretch") return true;
  const d = output_display_size(info, s);
  const out = output_size(info, s);
  return out.width !== even_size(d.width) || out.height !== even_size(d.height);
}

/** Sound kilobits per second of the output (0 for animations and picture sequences). */
export function sound_kbps(s: ConvertSettings, info: ConvertInfo | undefined): number {
  const kind = find_container(s.container)?.kind;
  if (kind === "animation" || kind === "sequence") return 0;
  const codec = s.audio.codec;
  if (codec === "none") return 0;
  if (codec === "copy") return info?.audio?.bitrate ? info.audio.bitrate / 1000 : 192;
  const ac = find_audio_codec(codec);
  if (ac?.lossy) return s.audio.kbps;
  const rate = s.audio.sampleRate ?? (info?.audio?.sampleRate || 48000);
  const channels = s.audio.channels ?? (info?.audio?.channels || 2);
  const pcm = (rate * channels * (codec === "pcm24" ? 24 : 16)) / 1000;
  return codec === "flac" || codec === "alac" ? pcm * 0.6 : pcm;
}

const CODEC_FACTORS: Readonly<Record<string, number>> = {
  h264: 1,
  hevc: 0.6,
  av1: 0.5,
  vp9: 0.65,
  mpeg4: 1.5,
  mpeg2video: 2.2,
  vp8: 1.2,
  mjpeg: 6,
};

function codec_factor(codec: string | undefined): number {
  return (codec !== undefined && CODEC_FACTORS[codec]) || 1;
}

/** Expected output size in bytes. */
export function estimate_conversion_size(op: ConvertOperation, inputs: readonly ConvertInput[], s: ConvertSettings): number {
  if (inputs.length === 0) return 0;
  const first = inputs[0].info;
  if (op === "poster" || op === "sheet") {
    const w = op === "sheet" ? s.sheet.tileWidth * s.sheet.columns : output_size(first, s).width;
    const h = op === "sheet" ? (s.sheet.tileWidth * s.sheet.rows * 9) / 16 : (w * 9) / 16;
    return w * h * (s.container === "png" ? 1.6 : s.container === "webp" ? 0.15 : 0.35);
  }
  let seconds: number;
  if (op === "merge") seconds = inputs.reduce((t, x) => t + (x.info.duration || 0), 0);
  else if (op === "images") seconds = (inputs.length * s.images.fps.den) / s.images.fps.num;
  else if (s.trim) seconds = Math.max(0, Math.min(first.duration > 0 ? first.duration : Infinity, s.trim.end) - s.trim.start);
  else seconds = first.duration;
  if (op === "convert") seconds /= s.speed;
  const box = find_container(s.container);
  const sound = sound_kbps(s, first);
  let picture = 0;
  const vid = first.video;
  if (box && box.kind !== "audio" && vid) {
    const { width: w, height: h } = output_size(first, s);
    const l = (s.fps ? rate_value(s.fps.rate) : op === "images" ? rate_value(s.images.fps) : rate_value(vid.fps)) ?? 30;
    const u = w * h;
    const d = (u / 2073600) * (l / 30);
    const p = vid.bitrate ? vid.bitrate / 1000 : first.bitrate ? first.bitrate / 1000 - sound : undefined;
    const codec = box.kind === "video" ? s.video.codec : "none";
    if (box.kind === "animation") {
      const k = s.container === "gif" ? 0.9 * (s.gif.colours / 256 + 0.2) : s.container === "webp" ? 0.22 : 1.4;
      picture = (u * l * k) / 1000;
    } else if (box.kind === "sequence") {
      return u * (s.container === "png" ? 1.6 : s.container === "tiff" ? 2.2 : 0.35) * l * seconds;
    } else if (codec === "none") {
      picture = 0;
    } else if (codec === "copy") {
      picture = p ?? 8000;
    } else if (codec === "prores") {
      picture = (PRORES_PROFILES.find((x) => x.key === s.video.prores)?.mbps ?? 220) * 1000 * d;
    } else if (codec === "dnxhr") {
      picture = (DNXHR_PROFILES.find((x) => x.key === s.video.dnxhr)?.mbps ?? 220) * 1000 * d;
    } else if (codec === "cineform") {
      picture = (CINEFORM_QUALITIES.find((x) => x.key === s.video.cineform)?.mbps ?? 200) * 1000 * d;
    } else if (codec === "ffv1") {
      const b = vid.chroma === "4:4:4" ? 24 : vid.chroma === "4:2:2" ? 16 : 12;
      const deep = s.video.tenBit || (vid.bitDepth ?? 8) > 8;
      picture = ((u * l * b * 0.5) / 1000) * (deep ? 1.25 : 1);
    } else if (codec === "mjpeg") {
      picture = 100000 * d;
    } else {
      const q = s.video.quality;
      if (q.mode === "size") return q.megabytes * 1000000;
      if (q.mode === "bitrate") picture = q.kbps;
      else {
        const f = codec_factor(codec);
        picture = (u * l * 0.1 * Math.pow(2, (21 - q.value) / 6) * f) / 1000;
        if (p !== undefined) {
          const cap = (f / codec_factor(vid.codec)) * p * Math.min(1.5, u / Math.max(1, vid.width * vid.height)) * 1.15;
          picture = Math.min(picture, cap);
        }
      }
    }
  }
  return ((picture + sound) * 1000 * seconds) / 8;
}

function name_without_extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The base name of the outputs. */
export function conversion_stem(op: ConvertOperation, inputs: readonly ConvertInput[]): string {
  if (inputs.length === 0) return "Converted";
  const base = name_without_extension(inputs[0].info.name);
  if (op === "merge") return base + " and " + (inputs.length - 1) + " more";
  if (op === "poster") return base + " poster";
  if (op === "sheet") return base + " contact sheet";
  if (op === "images") return base + " video";
  return base;
}

export function conversion_extension(op: ConvertOperation, s: ConvertSettings): string {
  if (op === "poster" || op === "sheet") return s.container === "png" ? "png" : s.container === "webp" ? "webp" : "jpg";
  if (s.container === "tiff") return "tif";
  return s.container;
}
