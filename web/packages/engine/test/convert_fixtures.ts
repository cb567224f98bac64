// Media information records and capability sets for the converter's tests.
import type { ConvertCaps, ConvertInfo, ConvertInput, ConvertVideoInfo } from "../src/index";

export function video_info(over: Partial<ConvertInfo> = {}, video: Partial<ConvertVideoInfo> = {}): ConvertInfo {
  return {
    name: "Holiday.mov",
    kind: "video",
    duration: 60,
    video: {
      index: 0,
      codec: "h264",
      width: 1920,
      height: 1080,
      displayWidth: 1920,
      displayHeight: 1080,
      fps: { num: 30, den: 1 },
      pixFmt: "yuv420p",
      profile: "High",
      bitDepth: 8,
      chroma: "4:2:0",
      fieldOrder: "progressive",
      ...video,
    },
    audio: { index: 1, codec: "aac", sampleRate: 48000, channels: 2 },
    ...over,
  };
}

export function input(info: ConvertInfo = video_info(), path = "/media/" + info.name): ConvertInput {
  return { path, info };
}

/** A video engine with the usual software encoders and filters. */
export const SOFT: ConvertCaps = {
  encoders: [
    "libx264",
    "libx265",
    "libsvtav1",
    "libvpx-vp9",
    "prores_ks",
    "dnxhd",
    "cfhd",
    "mjpeg",
    "ffv1",
    "gif",
    "libwebp_anim",
    "libwebp",
    "apng",
    "png",
    "tiff",
    "aac",
    "libopus",
    "libmp3lame",
    "flac",
    "alac",
    "pcm_s16le",
    "pcm_s24le",
    "pcm_s16be",
    "pcm_s24be",
  ],
  filters: [
    "bwdif",
    "yadif",
    "zscale",
    "tonemap",
    "nlmeans",
    "hqdn3d",
    "vidstabdetect",
    "vidstabtransform",
    "deshake",
    "minterpolate",
    "subtitles",
    "rubberband",
  ],
};

export function caps(extraEncoders: string[] = [], dropFilters: string[] = [], dropEncoders: string[] = []): ConvertCaps {
  return {
    encoders: [...SOFT.encoders.filter((e) => !dropEncoders.includes(e)), ...extraEncoders],
    filters: SOFT.filters.filter((f) => !dropFilters.includes(f)),
  };
}
