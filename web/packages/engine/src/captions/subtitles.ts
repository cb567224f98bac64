// SubRip (".srt") and WebVTT (".vtt") subtitle text: a forgiving reader and a writer for each.
// What we write reads back as the caption held it, here and in other readers: WebVTT escapes its
// markup characters, SubRip (which has no escapes) holds the text as typed.
import { make_id } from "../project/ids";
import type { Caption } from "../project/types";

/** A cue timing at the start of a line: two times around "-->"; cue settings after it are ignored. */
const TIMING = /^\s*(?:(\d{1,3}):)?(\d{1,2}):(\d{2})[.,](\d{1,3})\s*-->\s*(?:(\d{1,3}):)?(\d{1,2}):(\d{2})[.,](\d{1,3})/;

/**
 * What is really a tag: "<" then a letter or "/" (b, i, u, font, c.class, v Name, lang …) or a
 * WebVTT timestamp. A "<" followed by anything else is text, as in "5 < 6 & 7 > 3" from files
 * that did not escape it.
 */
const TAG = /<\/?[A-Za-z][^<>\n]*>|<\d[\d:.]*>/g;

/**
 * A blank line would end the cue, so a caption's blank line is written as a line holding only a
 * zero-width space (invisible to other readers, as written in both formats: not every reader
 * decodes numeric references).
 */
const BLANK_LINE = "\u200B";

/**
 * An invisible word joiner that keeps what the caption holds from being read as syntax by other
 * readers: between "--" and ">" so that no "-->" stands in a cue (it would read as a timing),
 * after the "{" of "{\" and the "\" of "\N", "\n" and "\h" (players read those as styling
 * and line breaks), and in SubRip after a "<" that would open a tag. Removed again on reading.
 */
const JOINER = "\u2060";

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
 * Cue text lines: leading and trailing blank space dropped as readers do, blank lines kept as
 * `BLANK_LINE` (and a line that really holds just that gets a joiner, so the two never mix).
 */
function cue_lines(text: string, line: (l: string) => string): string {
  return text
    .trim()
    .split("\n")
    .map((l) => (l === "" ? BLANK_LINE : l === BLANK_LINE ? BLANK_LINE + JOINER : line(l)))
    .join("\n");
}

/** The joiners of both formats put in. */
function guard_line(line: string): string {
  return line
    .replace(/-->/g, `--${JOINER}>`)
    .replace(/\{(?=\\)/g, `{${JOINER}`)
    .replace(/\\(?=[Nnh])/g, `\\${JOINER}`);
}

/**
 * SubRip has no character references (players show "&lt;" as written), so its text is written
 * as typed, with the joiners; a "<" that would open a tag gets one too.
 */
function srt_line(line: string): string {
  return guard_line(line).replace(TAG, (tag) => `<${JOINER}${tag.slice(1)}`);
}

/** WebVTT escapes "&", "<" and ">", so no tag and no "-->" can appear in its text. */
function vtt_line(line: string): string {
  return guard_line(line.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"));
}

/** The joiners that the writers put in taken out again. */
function remove_joiners(text: string): string {
  if (text === BLANK_LINE + JOINER) return BLANK_LINE;
  return text
    .replace(/--\u2060>/g, "-->")
    .replace(/\{\u2060\\/g, "{\\")
    .replace(/\\\u2060([Nnh])/g, "\\$1")
    .replace(/<\u2060/g, "<");
}

/** The time in seconds, summed in whole milliseconds so that "1.235" reads as 1.235. */
function seconds(h: string | undefined, m: string, s: string, frac: string): number {
  const ms = Number(frac.padEnd(3, "0"));
  return (Number(h ?? 0) * 3_600_000 + Number(m) * 60_000 + Number(s) * 1000 + ms) / 1000;
}

/**
 * The captions of a subtitle text, sorted by start, with new ids. Blocks without a cue timing on
 * their first or second line, without text, or ending before they start are skipped. Markup tags
 * are removed from the text; `line` reads what remains of each line.
 */
function read_cues(text: string, line: (l: string) => string): Caption[] {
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
      .map((l) => (l === BLANK_LINE ? "" : line(l.replace(TAG, ""))))
      .join("\n")
      .trim();
    if (end > start && words !== "") out.push({ id: make_id("cap"), start, end, text: words });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** Reads SubRip text: real tags removed, nothing decoded (SubRip has no references), joiners taken out. */
export function read_srt(text: string): Caption[] {
  return read_cues(text, remove_joiners);
}

/** Reads WebVTT text: tags removed, character references decoded, joiners taken out. */
export function read_vtt(text: string): Caption[] {
  return read_cues(text, (l) => remove_joiners(decode_references(l)));
}

/** Reads either format: WebVTT when the text starts with its header, else SubRip. */
export function read_subtitles(text: string): Caption[] {
  return /^\s*WEBVTT/.test(text.replace(/^\uFEFF/, "")) ? read_vtt(text) : read_srt(text);
}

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
      (c, i) => `${i + 1}\n${format_subtitle_time(c.start, ",")} --> ${format_subtitle_time(c.end, ",")}\n${cue_lines(c.text, srt_line)}\n`,
    )
    .join("\n");
}

/** WebVTT text of the captions in the given order. */
export function write_vtt(captions: readonly Caption[]): string {
  const cues = captions.map(
    (c) => `${format_subtitle_time(c.start, ".")} --> ${format_subtitle_time(c.end, ".")}\n${cue_lines(c.text, vtt_line)}\n`,
  );
  return ["WEBVTT\n", ...cues].join("\n");
}
