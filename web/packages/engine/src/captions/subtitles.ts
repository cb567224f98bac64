// SubRip (".srt") and WebVTT (".vtt") subtitle text: one forgiving reader for both, and a
// writer for each.
import { make_id } from "../project/ids";
import type { Caption } from "../project/types";

/** A cue timing at the start of a line: two times around "-->"; cue settings after it are ignored. */
const TIMING =
  /^\s*(?:(\d{1,3}):)?(\d{1,2}):(\d{2})[.,](\d{1,3})\s*-->\s*(?:(\d{1,3}):)?(\d{1,2}):(\d{2})[.,](\d{1,3})/;

/**
 * What is really a tag: "<" then a letter or "/" (b, i, u, font, c.class, v Name, lang …) or a
 * WebVTT timestamp. A "<" followed by anything else is text, as in "5 < 6 & 7 > 3" from files
 * that did not escape it.
 */
const TAG = /<\/?[A-Za-z][^<>\n]*>|<\d[\d:.]*>/g;

/**
 * A blank line would end the cue, so a caption's blank line is written as a line holding only a
 * zero-width space (invisible to other readers); a zero-width space in the text itself is
 * written as a reference so the two never mix.
 */
const BLANK_LINE = "\u200B";

const NAMED: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: "\u00A0",
  lrm: "\u200E",
  rlm: "\u200F",
};

/** Named and numeric character references decoded; anything that is not one stays as it is. */
function decode_references(text: string): string {
  return text.replace(/&(?:#(\d{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z]+));/g, (all, dec, hex, name) => {
    if (name !== undefined) return NAMED[name] ?? all;
    const code = dec !== undefined ? Number(dec) : parseInt(hex, 16);
    const valid = code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    return valid ? String.fromCodePoint(code) : all;
  });
}

/**
 * Cue text that reads back as the caption held it in any reader: "&", "<" and ">" escaped (so
 * no "-->" and no tag can appear), blank lines kept as `BLANK_LINE`; leading and trailing blank
 * space dropped as the reader does.
 */
function cue_text(text: string): string {
  return text
    .trim()
    .split("\n")
    .map((l) =>
      l === ""
        ? BLANK_LINE
        : l.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\u200B/g, "&#x200B;"),
    )
    .join("\n");
}

/** The time in seconds, summed in whole milliseconds so that "1.235" reads as 1.235. */
function seconds(h: string | undefined, m: string, s: string, frac: string): number {
  const ms = Number(frac.padEnd(3, "0"));
  return (Number(h ?? 0) * 3_600_000 + Number(m) * 60_000 + Number(s) * 1000 + ms) / 1000;
}

/**
 * The captions of a SubRip or WebVTT text, sorted by start, with new ids. Blocks without a cue
 * timing on their first or second line, without text, or ending before they start are skipped.
 * Markup tags are removed from the text and character references decoded, so that what
 * `write_srt` and `write_vtt` escape reads back as it was.
 */
export function read_subtitles(text: string): Caption[] {
  const body = (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).replace(/\r\n?/g, "\n");
  const out: Caption[] = [];
  for (const block of body.split(/\n{2,}/)) {
    const lines = block.split("\n");
    const at = lines.findIndex((l) => TIMING.test(l));
    if (at < 0 || at > 1) continue;
    const m = TIMING.exec(lines[at])!;
    const start = seconds(m[1], m[2], m[3], m[4]);
    const end = seconds(m[5], m[6], m[7], m[8]);
    const words = lines
      .slice(at + 1)
      .map((l) => (l === BLANK_LINE ? "" : decode_references(l.replace(TAG, ""))))
      .join("\n")
      .trim();
    if (end > start && words !== "") out.push({ id: make_id("cap"), start, end, text: words });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** Reads SubRip text (the same reader as `read_subtitles`). */
export const read_srt = read_subtitles;
/** Reads WebVTT text (the same reader as `read_subtitles`). */
export const read_vtt = read_subtitles;

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

/** HH:MM:SS, the separator and three digits of milliseconds; negative times are written as 0. */
export function format_subtitle_time(seconds: number, separator: string): string {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  return `${pad(h, 2)}:${pad(m, 2)}:${pad(s, 2)}${separator}${pad(ms % 1000, 3)}`;
}

/** SubRip text of the captions in the given order, numbered from 1. */
export function write_srt(captions: readonly Caption[]): string {
  return captions
    .map(
      (c, i) =>
        `${i + 1}\n${format_subtitle_time(c.start, ",")} --> ${format_subtitle_time(c.end, ",")}\n${cue_text(c.text)}\n`,
    )
    .join("\n");
}

/** WebVTT text of the captions in the given order. */
export function write_vtt(captions: readonly Caption[]): string {
  const cues = captions.map(
    (c) => `${format_subtitle_time(c.start, ".")} --> ${format_subtitle_time(c.end, ".")}\n${cue_text(c.text)}\n`,
  );
  return ["WEBVTT\n", ...cues].join("\n");
}
