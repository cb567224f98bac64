import { beforeEach, describe, expect, it } from "vitest";
import { add_caption_track, new_project, write_srt, type Caption, type Project } from "@fennlow/engine";
import {
  addCaptionAtPlayhead,
  addCaptionsFromFile,
  captionAt,
  captionsPerSecond,
  captionTrackName,
  importCaptionFile,
  newCaptionAt,
  saveCaptionFile,
  shiftCaptions,
  shiftTrack,
  splitCaption,
  splitCaptionAtPlayhead,
  startEmptyTrack,
  typedTime,
  useCaptionsPanel,
  withTrackCaptions,
  type CaptionFiles,
} from "../src/editor/captions/captions";
import { closeProject, openProject, undo, useEditor } from "../src/editor/store";
import { useToasts } from "../src/kit/toast";

const cap = (start: number, end: number, text: string, id = `cap_${start}`): Caption => ({ id, start, end, text });

const toasts = () => useToasts.getState().list.map((t) => [t.text, t.tone]);
const project = () => useEditor.getState().project!;

function withTrack(captions: Caption[]): Project {
  return add_caption_track(new_project({ name: "Talk" }), { id: "captions_1", name: "Talk", captions });
}

/** Dialog answers given in order; what was asked is kept in `calls`. */
function fakeFiles(answers: { pick?: unknown; save?: unknown } = {}) {
  const calls: unknown[][] = [];
  const answer = (v: unknown) => (v instanceof Error ? Promise.reject({ code: "io", message: v.message }) : Promise.resolve(v));
  const files: CaptionFiles = {
    pickTextFile: (ext) => (calls.push(["pickTextFile", ext]), answer(answers.pick ?? null) as never),
    pickSubtitles: () => (calls.push(["pickSubtitles"]), answer(answers.pick ?? null) as never),
    saveTextFile: (name, ext, text) => (calls.push(["saveTextFile", name, ext, text]), answer(answers.save ?? null) as never),
    revealPath: (path) => (calls.push(["revealPath", path]), Promise.resolve(null)),
  };
  return { files, calls };
}

beforeEach(() => {
  closeProject();
  useToasts.setState({ list: [] });
  useCaptionsPanel.setState({ trackId: null, styleOpen: false });
});

describe("caption arithmetic", () => {
  it("ends a new caption before the next one, but never under 0.3 s", () => {
    const track = withTrack([cap(10.2, 12, "next"), cap(20, 22, "later")]).captions[0];
    const cases: [number, number][] = [
      [10, 10.3], // the next caption at 10.2 s leaves only 0.2 s
      [5, 7], // nothing near: the whole length
      [9, 10.2], // stops where the next starts
      [30, 32], // after the last caption
    ];
    for (const [t, end] of cases) expect(newCaptionAt(track, t).end, `at ${t}`).toBeCloseTo(end, 6);
    const fresh = newCaptionAt(null, 4);
    expect(fresh).toMatchObject({ start: 4, end: 6, text: "New caption" });
    expect(fresh.id).toMatch(/^cap_[0-9a-f]{12}$/);
  });

  it("splits a caption's words by where the playhead falls", () => {
    const four = cap(1, 3, "one two  three\nfour");
    const [a, b] = splitCaption(four, 2)!;
    expect([a.start, a.end, a.text, a.id]).toEqual([1, 2, "one two", four.id]);
    expect([b.start, b.end, b.text]).toEqual([2, 3, "three four"]);
    expect(b.id).not.toBe(four.id);
    // Near either end nothing is split.
    expect(splitCaption(four, 1.05)).toBeNull();
    expect(splitCaption(four, 2.95)).toBeNull();
    // Every part keeps at least one word.
    expect(splitCaption(four, 1.11)!.map((c) => c.text)).toEqual(["one", "two three four"]);
    expect(splitCaption(four, 2.89)!.map((c) => c.text)).toEqual(["one two three", "four"]);
    // A single word stays whole in both halves.
    expect(splitCaption(cap(0, 2, "Hello"), 1)!.map((c) => c.text)).toEqual(["Hello", "Hello"]);
  });

  it("moves captions and drops those that would start before 0", () => {
    const list = [cap(0.2, 1, "a"), cap(0.5, 1.5, "b"), cap(3, 4, "c")];
    expect(shiftCaptions(list, -0.5).map((c) => [c.text, c.start, c.end])).toEqual([
      ["b", 0, 1],
      ["c", 2.5, 3.5],
    ]);
    expect(shiftCaptions(list, 0.5).map((c) => c.start)).toEqual([0.7, 1, 3.5]);
  });

  it("counts reading speed over collapsed white space, with at least 0.1 s", () => {
    expect(captionsPerSecond(cap(0, 2, "  Hello \n\n world "))).toBeCloseTo(5.5, 6);
    expect(captionsPerSecond(cap(0, 0.05, "abc"))).toBeCloseTo(30, 6);
  });

  it("finds the caption showing at a time", () => {
    const list = [cap(1, 2, "a", "a"), cap(2, 3, "b", "b")];
    expect([0.5, 1, 1.99, 2, 3].map((t) => captionAt(list, t))).toEqual([null, "a", "a", "b", null]);
  });

  it("reads a typed time only when the text changed", () => {
    const rate = { num: 30, den: 1 };
    const cases: [string | null, number, number | null | "unreadable"][] = [
      [null, 1, null],
      ["00:00:01:00", 1, null], // as shown
      ["00:00:02:15", 1, 2.5],
      ["2.5", 1, 2.5],
      ["soon", 1, "unreadable"],
      ["00:00:01:45", 1, "unreadable"], // no 45th frame at 30 fps
      // Shown as 00:00:01:07 but lying between frames: visiting the field keeps it.
      ["00:00:01:07", 1.234, null],
      [" 00:00:01:07 ", 1.234, null],
      ["00:00:01:08", 1.234, 1 + 8 / 30],
    ];
    for (const [text, old, want] of cases) {
      const got = typedTime(text, old, rate);
      if (typeof want === "number") expect(got, String(text)).toBeCloseTo(want, 6);
      else expect(got, String(text)).toBe(want);
    }
  });

  it("names a track after its file without a subtitle extension", () => {
    const cases = [
      ["Talk.SRT", "Talk"],
      ["talk.vtt", "talk"],
      ["talk.en.srt", "talk.en"],
      ["notes.txt", "notes.txt"],
      ["srt", "srt"],
    ];
    for (const [file, name] of cases) expect(captionTrackName(file)).toBe(name);
  });

  it("replaces a track's captions sorted by start, and refuses a track that went", () => {
    const p = withTrack([cap(1, 2, "a")]);
    const next = withTrackCaptions(p, "captions_1", [cap(5, 6, "c"), cap(3, 4, "b")]);
    expect(next.captions[0].captions.map((c) => c.text)).toEqual(["b", "c"]);
    expect(next.modified >= p.modified).toBe(true);
    expect(p.captions[0].captions).toHaveLength(1);
    expect(() => withTrackCaptions(p, "captions_gone", [])).toThrow("That caption track is not there any more.");
  });
});

describe("caption edits in the editor", () => {
  it("adds, splits and shifts captions, each one step that undo takes back", () => {
    openProject(withTrack([cap(1, 3, "one two three four", "cap_a")]), null);
    const texts = () => project().captions[0].captions.map((c) => `${c.start}-${c.end} ${c.text}`);
    const start = texts();

    useEditor.setState({ playhead: 5 });
    expect(addCaptionAtPlayhead("captions_1")).toBe(true);
    const added = texts();
    expect(added).toEqual(["1-3 one two three four", "5-7 New caption"]);

    useEditor.setState({ playhead: 1.05 });
    expect(splitCaptionAtPlayhead("captions_1", "cap_a")).toBe(false);
    expect(toasts()).toContainEqual(["Put the playhead inside this caption to split it.", "info"]);
    useEditor.setState({ playhead: 2 });
    expect(splitCaptionAtPlayhead("captions_1", "cap_a")).toBe(true);
    const split = texts();
    expect(split).toEqual(["1-2 one two", "2-3 three four", "5-7 New caption"]);

    expect(shiftTrack("captions_1", -0.5)).toBe(true);
    expect(texts()).toEqual(["0.5-1.5 one two", "1.5-2.5 three four", "4.5-6.5 New caption"]);
    expect(useEditor.getState().undoLabel).toBe("Shift captions");

    undo();
    expect(texts()).toEqual(split);
    undo();
    expect(texts()).toEqual(added);
    undo();
    expect(texts()).toEqual(start);
  });

  it("starts an empty track with one caption at the playhead and shows it", () => {
    openProject(new_project({ name: "Talk" }), null);
    useEditor.setState({ playhead: 3 });
    expect(startEmptyTrack()).toBe(true);
    const track = project().captions[0];
    expect(track).toMatchObject({ name: "Captions", language: "en", burnIn: false, position: 0.85 });
    expect(track.captions.map((c) => [c.start, c.end, c.text])).toEqual([[3, 5, "New caption"]]);
    expect(useCaptionsPanel.getState().trackId).toBe(track.id);
    expect(useEditor.getState().undoLabel).toBe("New captions");
  });
});

describe("caption files", () => {
  // SubRip text as typed: it has no character references.
  const srt = "1\n00:00:01,000 --> 00:00:02,500\n5 < 6 & 7 > 3\n\n2\n00:00:03,000 --> 00:00:04,000\nПривет\n";

  it("imports a file as a named track in one step", async () => {
    openProject(new_project({ name: "Talk" }), null);
    const { files, calls } = fakeFiles({ pick: { name: "Talk.SRT", text: srt } });
    await importCaptionFile(files);
    expect(calls).toEqual([["pickTextFile", ["srt", "vtt"]]]);
    const track = project().captions[0];
    expect(track.name).toBe("Talk");
    expect(track.language).toBe("en");
    expect(track.captions.map((c) => c.text)).toEqual(["5 < 6 & 7 > 3", "Привет"]);
    expect(useCaptionsPanel.getState().trackId).toBe(track.id);
    expect(toasts()).toEqual([["2 captions added.", "success"]]);
    expect(useEditor.getState().undoLabel).toBe("Import captions");
    undo();
    expect(project().captions).toEqual([]);
  });

  it("reads a WebVTT file by its header, even after a byte-order mark", async () => {
    openProject(new_project({ name: "Talk" }), null);
    const vtt = "\uFEFFWEBVTT\n\n1\n00:01.000 --> 00:02.000\nHi\n";
    await importCaptionFile(fakeFiles({ pick: { name: "a.vtt", text: vtt } }).files);
    expect(project().captions[0].captions.map((c) => [c.start, c.end, c.text])).toEqual([[1, 2, "Hi"]]);
  });

  it("says so when a file holds no captions, and changes nothing", async () => {
    const cases = ["", "WEBVTT\n", "WEBVTT\n\nNOTE only a note\n", "1\nno timing here\n", "1\n00:00:02,000 --> 00:00:01,000\nbackwards\n"];
    for (const text of cases) {
      openProject(new_project({ name: "Talk" }), null);
      useToasts.setState({ list: [] });
      await importCaptionFile(fakeFiles({ pick: { name: "x.srt", text } }).files);
      expect(toasts(), JSON.stringify(text)).toEqual([["That file has no captions Fennlow can read. Try an .srt or .vtt file.", "error"]]);
      expect(project().captions).toEqual([]);
      expect(useEditor.getState().canUndo).toBe(false);
    }
  });

  it("ends quietly when the dialog is cancelled, and shows a dialog's failure", async () => {
    openProject(new_project({ name: "Talk" }), null);
    await importCaptionFile(fakeFiles({ pick: null }).files);
    expect(toasts()).toEqual([]);
    await importCaptionFile(fakeFiles({ pick: new Error("That file is too big.") }).files);
    expect(toasts()).toEqual([["That file is too big.", "error"]]);
    expect(project().captions).toEqual([]);
  });

  it("adds captions from the subtitles dialog with its own name, label and messages", async () => {
    openProject(new_project({ name: "Talk" }), null);
    await addCaptionsFromFile(fakeFiles({ pick: { name: "Talk.srt", text: srt } }).files);
    expect(project().captions[0].name).toBe("Talk.srt");
    expect(useEditor.getState().undoLabel).toBe("Add captions");
    expect(toasts()).toEqual([["2 captions added.", "info"]]);
    useToasts.setState({ list: [] });
    await addCaptionsFromFile(fakeFiles({ pick: { name: "x", text: "nothing" } }).files);
    expect(toasts()).toEqual([["That file has no captions Fennlow can read.", "error"]]);
  });

  it("saves a track as SRT or WebVTT and offers to show the file", async () => {
    const p = withTrack([cap(1, 2.5, "5 < 6 & 7 > 3")]);
    const track = p.captions[0];
    const { files, calls } = fakeFiles({ save: "/home/u/Talk.srt" });
    await saveCaptionFile(track, "srt", files);
    expect(calls).toEqual([["saveTextFile", "Talk", "srt", write_srt(track.captions)]]);
    const shown = useToasts.getState().list[0];
    expect([shown.text, shown.tone, shown.action?.label]).toEqual(["Saved SRT file.", "success", "Show"]);
    shown.action!.run();
    expect(calls[1]).toEqual(["revealPath", "/home/u/Talk.srt"]);

    useToasts.setState({ list: [] });
    const vtt = fakeFiles({ save: "/home/u/Captions.vtt" });
    await saveCaptionFile({ ...track, name: "  " }, "vtt", vtt.files);
    expect(vtt.calls[0].slice(0, 3)).toEqual(["saveTextFile", "Captions", "vtt"]);
    expect(String(vtt.calls[0][3])).toMatch(/^WEBVTT\n\n00:00:01\.000 --> 00:00:02\.500\n5 &lt; 6 &amp; 7 &gt; 3\n$/);
    expect(toasts()).toEqual([["Saved VTT file.", "success"]]);
  });

  it("shows nothing for a cancelled save and the reason for a failed one", async () => {
    const track = withTrack([cap(1, 2, "a")]).captions[0];
    await saveCaptionFile(track, "srt", fakeFiles({ save: null }).files);
    expect(toasts()).toEqual([]);
    await saveCaptionFile(track, "srt", fakeFiles({ save: new Error("Fennlow couldn't read or write a file: full") }).files);
    expect(toasts()).toEqual([["Fennlow couldn't read or write a file: full", "error"]]);
  });
});
