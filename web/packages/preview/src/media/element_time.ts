// Where a media element's own time stands against the engine's source times, which count from a
// file's first picture. Measured on files whose sound starts before their first picture (AAC's
// priming kept by Matroska, an MP4 or WebM whose timestamps start at 3 s): Chromium's element
// keeps the container's timestamps, so the first picture is at its container time; WebKitGTK's
// (GStreamer) does the same for MP4 and QuickTime (their edit lists), but counts a Matroska or
// WebM file from its first frame or sample, which is the sound where it starts first. An Opus
// sound's codec delay puts that count a few milliseconds after ffmpeg's start time: the element is
// then sought that much into the frame, never before it. An MP4 whose edit list starts inside a
// picture (a stream copy cut between two): ffmpeg and Chromium drop that picture and count from
// the next, WebKitGTK counts from the list's start and shows the picture cut into first.
import { counts_from_streams_read, first_picture, type Asset } from "@fennlow/engine";

export type MediaEngine = "chromium" | "webkitgtk";

export function mediaEngine(): MediaEngine {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return /AppleWebKit/.test(ua) && !/Chrom(e|ium)\//.test(ua) ? "webkitgtk" : "chromium";
}

const MATROSKA = /\.(mkv|mk3d|mka|webm)$/i;

/**
 * Seconds of element time at the first picture of the file `path` plays from (`asset.path`, or an
 * optimised copy, which starts with its picture at 0): element time is source time plus this.
 * `edit` is the MP4's own (`editLead`): where its edit list starts inside a picture, the seconds
 * from there to the next, ffmpeg's first.
 */
export function elementLead(asset: Asset, path: string, edit = 0, engine: MediaEngine = mediaEngine()): number {
  // MPEG streams follow neither rule in WebKitGTK and do not play in Chromium: taken as before.
  if (path !== asset.path || asset.kind !== "video" || counts_from_streams_read(asset)) return 0;
  if (engine === "webkitgtk" && MATROSKA.test(path)) return first_picture(asset);
  return Math.max(0, asset.videoStart ?? 0) + (engine === "webkitgtk" ? edit : 0);
}
