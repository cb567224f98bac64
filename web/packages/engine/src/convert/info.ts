// What the converter's engine reads of a file's media information. The page's full record
// (with every stream, tags and chapters) has these members among others, so it can be
// passed as it is.

import type { Ratio } from "./media_info";

export type { Ratio };

export interface ConvertVideoInfo {
  index: number;
  codec: string;
  width: number;
  height: number;
  displayWidth: number;
  displayHeight: number;
  sar?: Ratio;
  fps?: Ratio;
  variableFps?: boolean;
  pixFmt?: string;
  profile?: string;
  bitDepth?: number;
  chroma?: string;
  fieldOrder?: string;
  hdr?: string;
  bitrate?: number;
}

export interface ConvertAudioInfo {
  index: number;
  codec: string;
  sampleRate?: number;
  channels?: number;
  bitrate?: number;
}

export interface ConvertInfo {
  name: string;
  kind: "image" | "video" | "audio" | string;
  /** Seconds from the first picture to the end of the last, as the probe measures it. */
  duration: number;
  /** The container's format names ("matroska,webm", "mpegts"). */
  format?: string;
  /** Seconds in the file's own timestamps: its start (ffmpeg's seeks count from it) and its first picture. */
  startTime?: number;
  videoStart?: number;
  bitrate?: number;
  /** Key frame times in media time: seconds from the first picture. */
  keyframes?: number[];
  /** Those of the key frames that open an open GOP, whose leading pictures refer to the pictures before. */
  openKeyframes?: number[];
  keyframeInterval?: number;
  /** Start times of the sound's packets around a cut, in media time. */
  soundPackets?: number[];
  subtitles?: unknown[];
  video?: ConvertVideoInfo;
  audio?: ConvertAudioInfo;
}

/** One input of a conversion: an absolute path and its media information. */
export interface ConvertInput {
  path: string;
  info: ConvertInfo;
}

/** The installed video engine's encoder and filter names. */
export interface ConvertCaps {
  encoders: readonly string[];
  filters: readonly string[];
}

export function rate_value(r: Ratio | undefined): number | undefined {
  return r && r.num > 0 && r.den > 0 ? r.num / r.den : undefined;
}
