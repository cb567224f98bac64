// What each network takes, and the check of one file and one post against it.
// Pure: the sheet probes the file and hands the facts in. The native side
// checks the caption and size limits, schedules and required choices again
// when the jobs are made, with the same counting.
import { last_path_part } from "@fennlow/engine";
import type { Platform } from "../social/providers";

const MB = 1_048_576;
const GB = 1_073_741_824;

export interface NetworkRule {
  /** Seconds. */
  shortest: number;
  longest: number;
  /** Bytes. */
  largest: number;
  /** Width / height, both ends allowed. */
  ratio: [number, number];
  codecs: readonly string[];
  containers: readonly string[];
  maxFps?: number;
  maxWidth?: number;
  minShortSide?: number;
  captionMax: number;
  titleMax?: number;
  titleNeeded: boolean;
  hashtagsMax?: number;
  mentionsMax?: number;
  /** The network keeps a scheduled post itself; otherwise Fennlow posts it at that time. */
  schedulesItself: boolean;
}

export const networkRules: Readonly<Record<Platform, NetworkRule>> = {
  youtube: {
    shortest: 1,
    longest: 43_200,
    largest: 256 * GB,
    ratio: [0, Infinity],
    codecs: ["h264", "hevc", "vp9", "av1", "prores", "mpeg4"],
    containers: ["mp4", "mov", "webm", "mkv"],
    captionMax: 5000,
    titleMax: 100,
    titleNeeded: true,
    hashtagsMax: 60,
    schedulesItself: true,
  },
  tiktok: {
    shortest: 3,
    longest: 600,
    largest: 4 * GB,
    ratio: [0.5, 2],
    codecs: ["h264", "hevc", "vp8", "vp9"],
    containers: ["mp4", "mov", "webm"],
    maxFps: 60,
    minShortSide: 360,
    captionMax: 2200,
    titleNeeded: false,
    schedulesItself: false,
  },
  instagram: {
    shortest: 3,
    longest: 900,
    largest: 300 * MB,
    ratio: [0.01, 10],
    codecs: ["h264", "hevc"],
    containers: ["mp4", "mov"],
    maxFps: 60,
    maxWidth: 1920,
    captionMax: 2200,
    titleNeeded: false,
    hashtagsMax: 30,
    mentionsMax: 20,
    schedulesItself: false,
  },
  facebook: {
    shortest: 1,
    longest: 14_400,
    largest: 10 * GB,
    ratio: [0.5, 2],
    codecs: ["h264", "hevc", "vp9", "mpeg4"],
    containers: ["mp4", "mov", "webm"],
    captionMax: 63_206,
    titleMax: 255,
    titleNeeded: false,
    schedulesItself: true,
  },
  x: {
    shortest: 0.5,
    longest: 140,
    largest: 512 * MB,
    ratio: [1 / 3, 3],
    codecs: ["h264"],
    containers: ["mp4", "mov"],
    maxFps: 60,
    maxWidth: 1920,
    captionMax: 280,
    titleNeeded: false,
    schedulesItself: false,
  },
  linkedin: {
    shortest: 3,
    longest: 1800,
    largest: 5 * GB,
    ratio: [1 / 2.4, 2.4],
    codecs: ["h264", "hevc", "mpeg4", "vp9"],
    containers: ["mp4"],
    maxFps: 60,
    captionMax: 3000,
    titleMax: 200,
    titleNeeded: false,
    schedulesItself: false,
  },
};

/** What the checks need to know of a file. Width and height are upright (a 90° rotation swapped). */
export interface Facts {
  duration: number;
  width?: number;
  height?: number;
  bytes: number;
  codec?: string;
  container?: string;
  fps?: number;
}

/** The posting options of one network, as the native side takes them. */
export interface PostRequest {
  title: string;
  caption: string;
  tags: string[];
  privacy: string;
  publishAt?: number;
  coverMs?: number;
  thumbnail?: string;
  categoryId?: string;
  madeForKids: boolean;
  playlistId?: string;
  draft: boolean;
  disableComment: boolean;
  disableDuet: boolean;
  disableStitch: boolean;
  brandContent: boolean;
  brandOrganic: boolean;
  shareToFeed?: boolean;
  asReel: boolean;
}

/** A request with nothing chosen. */
export function requestDefaults(): PostRequest {
  return {
    title: "",
    caption: "",
    tags: [],
    privacy: "",
    madeForKids: false,
    draft: false,
    disableComment: false,
    disableDuet: false,
    disableStitch: false,
    brandContent: false,
    brandOrganic: false,
    asReel: false,
  };
}

export type IssueLevel = "block" | "warn" | "info";

export interface Issue {
  level: IssueLevel;
  text: string;
  /** About the file itself rather than the words or choices. */
  media: boolean;
  /** An export made for the network would cure it. */
  fixable: boolean;
}

export interface CheckOptions {
  /** The account's own longest duration (TikTok's creator limit). */
  maxDuration?: number;
  /** Unix seconds, fractional; the clock when absent. */
  now?: number;
}

// ---- counting ----------------------------------------------------------------

/** Characters as the networks count them: Unicode code points. */
export function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

const LINK = /https?:\/\/\S+/g;
const X_LINK_LENGTH = 23;

/** X's length: every link counts as 23 characters, whatever its own length. */
export function xTextLength(text: string): number {
  return codePoints(text.replace(LINK, "x".repeat(X_LINK_LENGTH)));
}

/**
 * The count the caption limit applies to. X posts the caption, or the title when the caption
 * is blank, both as they will be sent (trimmed).
 */
export function captionCount(network: Platform, caption: string, title: string): number {
  if (network === "x") return caption.trim() === "" ? xTextLength(title.trim()) : xTextLength(caption);
  return codePoints(caption);
}

const HASHTAG = /(?<=^|\s)#[\p{L}\p{N}_]/gu;
const MENTION = /(?<=^|\s)@[\p{L}\p{N}_]/gu;

/** "#" followed by a letter, digit or "_", at the start or after white space. */
export function countHashtags(text: string): number {
  return text.match(HASHTAG)?.length ?? 0;
}

/** "@" followed by a word character, at the start or after white space. */
export function countMentions(text: string): number {
  return text.match(MENTION)?.length ?? 0;
}

/** YouTube's length of a tag list: the tags, 2 more for each one with a space (it is quoted), and the commas. */
export function youtubeTagsLength(tags: readonly string[]): number {
  if (tags.length === 0) return 0;
  let n = tags.length - 1;
  for (const tag of tags) n += codePoints(tag) + (tag.includes(" ") ? 2 : 0);
  return n;
}

// ---- formats -----------------------------------------------------------------

/** 63206 as "63,206": for people, the same on every machine. */
export function groupedNumber(n: number): string {
  const [whole, fraction] = String(n).split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return fraction === undefined ? grouped : grouped + "." + fraction;
}

/** "1 second", "30 hashtags". */
export function countText(n: number, unit: string): string {
  return n + " " + unit + (n === 1 ? "" : "s");
}

/** "0.5 seconds", "2 minutes 20 seconds", "12 hours". */
export function durationText(seconds: number): string {
  const t = Math.round(seconds);
  if (t >= 3600) {
    let hours = Math.floor(t / 3600);
    let minutes = Math.round((t % 3600) / 60);
    // 59.5 minutes and more make the next hour, never "60 minutes".
    if (minutes === 60) {
      hours += 1;
      minutes = 0;
    }
    return countText(hours, "hour") + (minutes !== 0 ? " " + countText(minutes, "minute") : "");
  }
  if (t >= 60) {
    const s = t % 60;
    return countText(Math.floor(t / 60), "minute") + (s !== 0 ? " " + countText(s, "second") : "");
  }
  return countText(seconds, "second");
}

/** "2 GB", "300 MB". */
export function sizeText(bytes: number): string {
  return bytes >= GB ? Math.round(bytes / GB) + " GB" : Math.round(bytes / MB) + " MB";
}

// ---- the check ---------------------------------------------------------------

const known = (n: number | undefined): n is number => n !== undefined && Number.isFinite(n) && n > 0;

/** The shape of a Facebook Reel: vertical, 3 to 90 seconds, at least 540 × 960. */
export function reelShaped(facts: Facts): boolean {
  const w = facts.width ?? 0;
  const h = facts.height ?? 0;
  return h > w && facts.duration >= 3 && facts.duration <= 90 && w >= 540 && h >= 960;
}

function leadOf(network: Platform): number {
  return network === "facebook" ? 600 : network === "youtube" ? 900 : 60;
}

/** Everything a network would say about this file and post, in a fixed order. */
export function networkIssues(network: Platform, name: string, facts: Facts, request: PostRequest, options: CheckOptions = {}): Issue[] {
  const rule = networkRules[network];
  const out: Issue[] = [];
  const add = (level: IssueLevel, text: string, media = false, fixable = false) => out.push({ level, text, media, fixable });
  const { duration, width, height, bytes } = facts;
  const longest = options.maxDuration !== undefined && options.maxDuration > 0 ? Math.min(rule.longest, options.maxDuration) : rule.longest;

  if (duration < rule.shortest) add("block", name + " needs at least " + durationText(rule.shortest) + ".", true);
  if (duration > longest) add("block", name + " takes up to " + durationText(longest) + ". Trim it to fit.", true);
  if (network === "facebook" && request.asReel && !reelShaped(facts)) {
    add("block", "Facebook Reels must be vertical and 3 to 90 seconds long.", true, duration >= 3 && duration <= 90);
  }
  if (bytes > rule.largest) add("block", name + " takes files up to " + sizeText(rule.largest) + ".", true, true);
  if (known(width) && known(height)) {
    const ratio = width / Math.max(1, height);
    if (ratio < rule.ratio[0] || ratio > rule.ratio[1]) add("block", name + " doesn't take this shape.", true, true);
  }
  if (facts.codec && !rule.codecs.includes(facts.codec)) {
    add("block", name + " doesn't take " + facts.codec.toUpperCase() + " video.", true, true);
  }
  if (facts.container && !rule.containers.includes(facts.container)) {
    add("block", name + " doesn't take ." + facts.container + " files.", true, true);
  }
  if (rule.maxFps !== undefined && known(facts.fps) && facts.fps > rule.maxFps + 0.5) {
    add("block", name + " takes up to " + rule.maxFps + " frames a second.", true, true);
  }
  if (rule.maxWidth !== undefined && known(width) && width > rule.maxWidth) {
    if (network === "instagram") add("block", name + " takes up to " + rule.maxWidth + " pixels wide.", true, true);
    else add("warn", name + " will scale it down.", true, true);
  }
  if (rule.minShortSide !== undefined && Math.min(width ?? 0, height ?? 0) < rule.minShortSide) {
    add("block", name + " needs at least " + rule.minShortSide + " pixels on the short side.", true, true);
  }
  if ((network === "tiktok" || network === "instagram") && known(width) && (height ?? 0) <= width) {
    add("warn", name + " looks best vertical (9:16).", true, true);
  }
  if (network === "youtube" && known(width) && known(height) && height >= width && duration <= 180) {
    add("info", "Vertical and under three minutes: YouTube will show it as a Short.", true);
  }
  if (network === "youtube" && duration > 900) add("warn", "Videos over 15 minutes need a verified YouTube account.", true);

  const count = captionCount(network, request.caption, request.title);
  if (count > rule.captionMax) {
    const what = network === "youtube" ? "description" : network === "x" ? "post" : "caption";
    add("block", "The " + what + " is " + (count - rule.captionMax) + " characters too long for " + name + ".");
  }
  if (rule.titleNeeded && request.title.trim() === "") add("block", name + " needs a title.");
  const titleLength = codePoints(request.title);
  if (rule.titleMax !== undefined && titleLength > rule.titleMax) {
    add("block", "The title is " + (titleLength - rule.titleMax) + " characters too long for " + name + ".");
  }
  if (network === "youtube" && /[<>]/.test(request.title + request.caption)) {
    add("block", "YouTube doesn't allow < or > in titles and descriptions.");
  }
  if (network === "youtube" && youtubeTagsLength(request.tags) > 500) add("block", "The tags add up to more than 500 characters.");
  if (rule.hashtagsMax !== undefined && countHashtags(request.caption) > rule.hashtagsMax) {
    add("block", name + " allows " + countText(rule.hashtagsMax, "hashtag") + " at most.");
  }
  if (rule.mentionsMax !== undefined && countMentions(request.caption) > rule.mentionsMax) {
    add("block", name + " allows " + countText(rule.mentionsMax, "mention") + " at most.");
  }
  if (network === "youtube" && request.privacy === "") add("block", "Choose who can watch it on YouTube.");
  if (network === "tiktok" && !request.draft && request.privacy === "") add("block", "Choose who can watch it on TikTok.");
  if (network === "tiktok" && request.brandContent && request.privacy === "SELF_ONLY") {
    add("block", "Branded content can't be private on TikTok.");
  }
  if (request.publishAt !== undefined) {
    const now = options.now ?? Date.now() / 1000;
    const lead = leadOf(network);
    if (request.publishAt < now + lead) {
      add("block", "Pick a time at least " + (lead >= 600 ? lead / 60 + " minutes" : "a minute") + " from now.");
    }
    if (!rule.schedulesItself) add("info", "Fennlow posts it at that time, so leave Fennlow open.");
  }
  return out;
}

/** A network is ready when nothing blocks it. */
export function isReady(issues: readonly Issue[]): boolean {
  return !issues.some((i) => i.level === "block");
}

/** An export made for the network would help, and would leave no file problem that blocks. */
export function fitWouldCure(issues: readonly Issue[]): boolean {
  return issues.some((i) => i.fixable) && issues.every((i) => !(i.media && i.level === "block") || i.fixable);
}

/** The export preset "Make it fit" uses for a network. */
export function fitPreset(network: Platform, facts: Facts, request: Pick<PostRequest, "asReel">): string {
  const tall = (facts.height ?? 0) > (facts.width ?? 0);
  switch (network) {
    case "youtube":
      return tall && facts.duration <= 180 ? "shorts" : "youtube-1080";
    case "tiktok":
      return "tiktok";
    case "instagram":
      return "reels";
    case "facebook":
      return request.asReel || tall ? "reels" : "facebook";
    case "x":
      return "x";
    case "linkedin":
      return "linkedin";
  }
}

// ---- facts of a probe ----------------------------------------------------------

/** The probe record's members the checks read. */
export interface ProbedMedia {
  duration?: number;
  width?: number;
  height?: number;
  rotation?: number;
  size?: number;
  codec?: string;
  fps?: { num: number; den: number } | null;
}

/** The text after the last "." of the file name, in lower case; undefined without one. */
export function containerOf(path: string): string | undefined {
  const name = last_path_part(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : undefined;
}

export function factsFromProbe(path: string, record: ProbedMedia): Facts {
  const turned = record.rotation === 90 || record.rotation === 270;
  const w = known(record.width) ? record.width : undefined;
  const h = known(record.height) ? record.height : undefined;
  const fps = record.fps && record.fps.den > 0 && record.fps.num > 0 ? record.fps.num / record.fps.den : undefined;
  return {
    duration: Number.isFinite(record.duration) ? (record.duration as number) : 0,
    width: turned ? h : w,
    height: turned ? w : h,
    bytes: Number.isFinite(record.size) ? (record.size as number) : 0,
    codec: record.codec || undefined,
    container: containerOf(path),
    fps,
  };
}
