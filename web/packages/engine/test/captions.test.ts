/// <reference types="node" />
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  EditError,
  add_caption_track,
  format_subtitle_time,
  read_srt,
  read_subtitles,
  read_vtt,
  remove_caption,
  remove_caption_track,
  update_caption,
  update_caption_track,
  write_srt,
  write_vtt,
  type Caption,
} from "../src/index";
import { FFMPEG } from "./ffmpeg_tool";
import { project } from "./fixtures/timeline";

const cues = (list: Caption[]) => list.map((c) => [c.start, c.end, c.text]);

describe("read_subtitles", () => {
  it.each([
    ["a SubRip cue with short fractions", "1\n00:00:01,5 --> 00:00:02,25\nHello\n", [[1.5, 2.25, "Hello"]]],
    ["a WebVTT cue without hours, with settings", "WEBVTT\n\n00:01.000 --> 00:02.000 align:start\nHi\n", [[1, 2, "Hi"]]],
    ["a named WebVTT cue and a NOTE block", "WEBVTT\n\nNOTE a note\n\nintro\n00:00:03.000 --> 00:00:04.000\nA\n", [[3, 4, "A"]]],
    ["tags", "1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i> there\n", [[1, 2, "Hi there"]]],
    ["a cue of tags only", "1\n00:00:01,000 --> 00:00:02,000\n<b></b>\n", []],
    ["a cue ending at its start", "1\n00:00:02,000 --> 00:00:02,000\nA\n", []],
    ["a block with two lines before its timing", "1\nname\n00:00:01,000 --> 00:00:02,000\nA\n", []],
    ["three-digit hours and minutes past 59", "100:75:00.000 --> 100:75:01.000\nA", [[364500, 364501, "A"]]],
    [
      "a byte-order mark and CR LF line ends",
      "\uFEFF1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\nB\r\n\r\n2\r00:00:03,000 --> 00:00:04,000\rC",
      [
        [1, 2, "A\nB"],
        [3, 4, "C"],
      ],
    ],
    ["nothing usable", "just text\n\nmore text", []],
  ])("reads %s", (_, text, expected) => {
    expect(cues(read_subtitles(text))).toEqual(expected);
  });

  it("sorts by start and gives each caption a new id", () => {
    const list = read_srt("2\n00:00:05,000 --> 00:00:06,000\nB\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n");
    expect(list.map((c) => c.text)).toEqual(["A", "B"]);
    expect(list[0].id).toMatch(/^cap_[0-9a-f]{12}$/);
    expect(cues(read_vtt("WEBVTT\n\n00:01.000 --> 00:02.000\na &amp; b"))).toEqual([[1, 2, "a & b"]]);
  });
});

describe("writing subtitles", () => {
  const one: Caption[] = [{ id: "c", start: 3661.5, end: 3662, text: "A\n\nB" }];

  it("writes SubRip cues numbered from 1, a blank line kept as a zero-width space", () => {
    expect(write_srt(one)).toBe("1\n01:01:01,500 --> 01:01:02,000\nA\n\u200B\nB\n");
    expect(write_srt([])).toBe("");
  });

  it("writes WebVTT with its header", () => {
    expect(write_vtt(one)).toBe("WEBVTT\n\n01:01:01.500 --> 01:01:02.000\nA\n\u200B\nB\n");
    expect(write_vtt([])).toBe("WEBVTT\n");
  });

  it.each([
    [0, ",", "00:00:00,000"],
    [-5, ".", "00:00:00.000"],
    [1.0005, ",", "00:00:01,001"],
    [59.9996, ".", "00:01:00.000"],
    [360000, ",", "100:00:00,000"],
  ])("format_subtitle_time(%d) gives %s", (t, sep, text) => {
    expect(format_subtitle_time(t, sep)).toBe(text);
  });

  it.each([
    ["SubRip", write_srt],
    ["WebVTT", write_vtt],
  ])("%s round trips odd timings to the millisecond and drops what rounds to nothing", (_, write) => {
    const list: Caption[] = [
      { id: "a", start: 0.0004, end: 1.2345, text: "  first\n\n\nline  " },
      { id: "b", start: 2, end: 2.0004, text: "too short" },
      { id: "c", start: 59.9996, end: 3599.9999, text: "long" },
      { id: "d", start: 3600.001, end: 7322.5, text: "<i>styled</i>\n-->" },
    ];
    expect(cues(read_subtitles(write(list)))).toEqual([
      [0, 1.235, "first\n\n\nline"],
      [60, 3600, "long"],
      [3600.001, 7322.5, "<i>styled</i>\n-->"],
    ]);
  });

  // Whatever a caption holds comes back unchanged from both formats, and the files stay valid
  // and show it as typed elsewhere: no "-->" and no tag in any cue text; WebVTT has no raw "<" or
  // "&"; SubRip holds no references, since other readers show them as written.
  it.each([
    ["comparisons", "5 < 6 & 7 > 3"],
    ["an arrow", "a --> b\n-->"],
    ["a timing-like line", "00:00:01,000 --> 00:00:02,000"],
    ["what looks like markup", "<i>not styled</i> <00:00:01.000> &amp; &lt;"],
    ["what looks like styling to players", "{\\an8}top \\N no break \\h"],
    ["blank lines", "one\n\ntwo\n\n\nthree"],
    ["zero-width spaces", "\u200B\n\u200Bx\u200B"],
    ["other scripts", "Ελληνικά — 日本語 — עברית — 🎬"],
    ["a cue number alone", "2"],
  ])("SubRip and WebVTT keep %s", (_, text) => {
    const list: Caption[] = [{ id: "a", start: 1, end: 2, text }];
    const srt = write_srt(list);
    for (const line of srt.split("\n").slice(2)) expect(line).not.toMatch(/-->|<\/?[A-Za-z]|\{\\|\\[Nnh]/);
    expect(cues(read_srt(srt))).toEqual([[1, 2, text]]);
    const vtt = write_vtt(list);
    for (const line of vtt.split("\n").slice(3)) expect(line).not.toMatch(/-->|<|&(?![a-z]+;)|\{\\|\\[Nnh]/);
    expect(cues(read_vtt(vtt))).toEqual([[1, 2, text]]);
    expect(cues(read_subtitles(vtt))).toEqual([[1, 2, text]]);
  });

  it("writes SubRip text as typed, WebVTT with its three references", () => {
    const list: Caption[] = [{ id: "a", start: 1, end: 2, text: "5 < 6 & 7 > 3 &amp; a --> b" }];
    expect(write_srt(list)).toBe("1\n00:00:01,000 --> 00:00:02,000\n5 < 6 & 7 > 3 &amp; a --\u2060> b\n");
    expect(write_vtt(list)).toBe("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n5 &lt; 6 &amp; 7 &gt; 3 &amp;amp; a --&gt; b\n");
  });

  it.each([
    ["raw comparisons from files that did not escape them", "5 < 6 & 7 > 3", "5 < 6 & 7 > 3"],
    ["tags with classes, voices and timestamps", "<c.red>red</c> <v Ann>hi</v> <00:01.500>now", "red hi now"],
    ["named and numeric references", "&lt;&amp;&gt;&quot;&apos;&nbsp;&#233;&#x1F3AC;", "<&>\"'\u00A0é🎬"],
    ["unknown or invalid references left as written", "&bogus; &#0; &#xD800; AT&T", "&bogus; &#0; &#xD800; AT&T"],
    ["an escaped tag as text", "&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"],
  ])("reads WebVTT %s", (_, line, text) => {
    expect(cues(read_vtt(`WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n${line}\n`))).toEqual([[1, 2, text]]);
  });

  // SubRip has no references: what looks like one is text, as other readers show it.
  it.each([
    ["raw comparisons", "5 < 6 & 7 > 3", "5 < 6 & 7 > 3"],
    ["tags", '<b>bold</b> <font color="red">red</font>', "bold red"],
    ["references as written", "&lt;b&gt; &amp; &#233;", "&lt;b&gt; &amp; &#233;"],
  ])("reads SubRip %s", (_, line, text) => {
    expect(cues(read_srt(`1\n00:00:01,000 --> 00:00:02,000\n${line}\n`))).toEqual([[1, 2, text]]);
    expect(cues(read_subtitles(`1\n00:00:01,000 --> 00:00:02,000\n${line}\n`))).toEqual([[1, 2, text]]);
  });

  // Another reader (ffmpeg's subtitle decoders, down to plain text) shows what the panel shows.
  it("reads back in ffmpeg as the captions hold them", () => {
    const texts = [
      "5 < 6 & 7 > 3",
      "&lt; &amp; as typed",
      "An arrow --> on\n\nafter a blank line",
      // Braces left out: ffmpeg's WebVTT reading escapes them for its own styling language.
      "<i>not styled</i> a\\Nb \\h",
      "日本語の字幕\nПривет, мир",
    ];
    const list: Caption[] = texts.map((text, i) => ({ id: String(i), start: i + 1, end: i + 1.5, text }));
    const dir = mkdtempSync(join(tmpdir(), "captions-"));
    try {
      for (const [name, body] of [
        ["c.srt", write_srt(list)],
        ["c.vtt", write_vtt(list)],
      ]) {
        writeFileSync(join(dir, name), body);
        const out = execFileSync(FFMPEG, ["-v", "error", "-i", join(dir, name), "-c:s", "text", "-f", "srt", "-"], {
          encoding: "utf8",
        });
        // What a viewer sees: the invisible joiners and zero-width spaces are nothing.
        const shown = out
          .replace(/\r/g, "")
          .split(/\n{2,}/)
          .filter((b) => b.trim() !== "")
          .map((b) =>
            b
              .split("\n")
              .slice(2)
              .join("\n")
              .replace(/[\u2060\u200B]/g, ""),
          );
        expect(shown, name).toEqual(texts);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("caption track edits", () => {
  const base = add_caption_track(project(), {
    id: "ct",
    name: "English",
    language: "en",
    captions: [
      { id: "b", start: 5, end: 6, text: "B" },
      { id: "a", start: 1, end: 2, text: "A" },
    ],
  });

  it("adds a track with the default style, sorted copies of the captions", () => {
    const t = base.captions[0];
    expect([t.id, t.name, t.language, t.burnIn, t.position, t.style.font]).toEqual(["ct", "English", "en", false, 0.85, "Inter"]);
    expect(t.captions.map((c) => c.id)).toEqual(["a", "b"]);
    expect(add_caption_track(project()).captions[0].id).toMatch(/^captions_[0-9a-f]{12}$/);
  });

  it("updates a track and a caption, keeping captions sorted", () => {
    const r = update_caption(update_caption_track(base, "ct", { burnIn: true, position: 0.1 }), "ct", "a", { start: 7, end: 8 });
    expect([r.captions[0].burnIn, r.captions[0].position]).toEqual([true, 0.1]);
    expect(r.captions[0].captions.map((c) => c.id)).toEqual(["b", "a"]);
    expect(base.captions[0].captions[0].start).toBe(1);
  });

  it("removes a caption and a track", () => {
    expect(remove_caption(base, "ct", "a").captions[0].captions.map((c) => c.id)).toEqual(["b"]);
    expect(remove_caption_track(base, "ct").captions).toEqual([]);
  });

  it.each([
    ["a missing track", () => update_caption_track(base, "zz", { name: "x" }), "That caption track is not there any more."],
    ["a missing caption", () => remove_caption(base, "ct", "zz"), "That caption is not there any more."],
    ["an end at the start", () => update_caption(base, "ct", "a", { end: 1 }), "A caption must end after it starts."],
    ["a negative start", () => update_caption(base, "ct", "a", { start: -1 }), "A caption must end after it starts."],
    ["a start that is not a number", () => update_caption(base, "ct", "a", { start: Number.NaN }), "A caption must end after it starts."],
  ])("refuses %s", (_, run, message) => {
    expect(run).toThrow(new EditError(message));
  });
});
