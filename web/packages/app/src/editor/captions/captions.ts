// Captions as the panel and the menu work on them: new, split and shifted captions, the reading
// speed, the edits that change a track's list, and the moves in and out of subtitle files.
import {
  add_caption_track,
  drop_frame_count,
  format_timecode,
  parse_timecode,
  edit_parts,
  EditError,
  make_id,
  read_srt,
  read_vtt,
  write_srt,
  write_vtt,
  type Caption,
  type FrameRate,
  type CaptionTrack,
  type Project,
} from "@fennlow/engine";
import { create } from "zustand";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { toast } from "../../kit/toast";
import { applyEdit, currentProject, useEditor } from "../store";

export type CaptionFormat = "srt" | "vtt";

/** What the subtitle file flows need of the native side; tests give their own. */
export interface CaptionFiles {
  pickTextFile(extensions: string[]): Promise<{ name: string; text: string } | null>;
  pickSubtitles(): Promise<{ name: string; text: string } | null>;
  saveTextFile(defaultName: string, extension: string, text: string): Promise<string | null>;
  revealPath(path: string): Promise<unknown>;
}

const nativeFiles: CaptionFiles = {
  pickTextFile: (extensions) => backend.pickTextFile(extensions),
  pickSubtitles: () => backend.pickSubtitles(),
  saveTextFile: (name, extension, text) => backend.saveTextFile(name, extension, text),
  revealPath: (path) => backend.revealPath(path),
};

/** The captions panel's choices that outlive the panel: the chosen track and the style switch. */
export const useCaptionsPanel = create<{ trackId: string | null; styleOpen: boolean }>(() => ({
  trackId: null,
  styleOpen: false,
}));

/**
 * A caption at t, `length` long, ending before the next caption of the track starts (but at
 * least 0.3 s long).
 */
export function newCaptionAt(track: CaptionTrack | null, t: number, length = 2, text = "New caption"): Caption {
  const next = track?.captions.filter((c) => c.start > t + 0.001).reduce((s, c) => Math.min(s, c.start), Infinity);
  const limit = next === undefined || next === Infinity ? t + length : next;
  return { id: make_id("cap"), start: t, end: Math.max(t + 0.3, Math.min(t + length, limit)), text };
}

/** The caption cut in two at t, its words shared by where t falls; null too near an end. */
export function splitCaption(caption: Caption, t: number): [Caption, Caption] | null {
  if (t <= caption.start + 0.1 || t >= caption.end - 0.1) return null;
  const words = caption.text.split(/\s+/).filter((w) => w !== "");
  const n = words.length;
  const r = Math.max(1, Math.min(n - 1, Math.round(((t - caption.start) / (caption.end - caption.start)) * n)));
  const [first, second] = n > 1 ? [words.slice(0, r).join(" "), words.slice(r).join(" ")] : [caption.text, caption.text];
  return [
    { ...caption, end: t, text: first },
    { id: make_id("cap"), start: t, end: caption.end, text: second },
  ];
}

/** Every caption moved by d seconds; those that would start before 0 are dropped. */
export function shiftCaptions(captions: readonly Caption[], d: number): Caption[] {
  return captions.map((c) => ({ ...c, start: c.start + d, end: c.end + d })).filter((c) => c.start >= 0);
}

/** Characters per second of reading. */
export function captionsPerSecond(caption: Caption): number {
  return caption.text.replace(/\s+/g, " ").trim().length / Math.max(0.1, caption.end - caption.start);
}

/** A time as the panel shows it: timecode with frames. */
export const captionTime = (t: number, rate: FrameRate) => format_timecode(t, rate, { dropFrame: drop_frame_count(rate) > 0 });

/**
 * What leaving a time field with `text` does to the time `old`: null for nothing (no text, the
 * text as it was shown, or a change within 0.0001 s), the new time, or "unreadable". Comparing
 * with the text shown keeps a caption between two frames where it is when the field is only
 * visited.
 */
export function typedTime(text: string | null, old: number, rate: FrameRate): number | null | "unreadable" {
  if (text === null || text.trim() === captionTime(old, rate)) return null;
  const t = parse_timecode(text, rate);
  if (t === undefined) return "unreadable";
  return Math.abs(t - old) > 0.0001 ? t : null;
}

/** The id of the caption showing at t, or null. */
export function captionAt(captions: readonly Caption[], t: number): string | null {
  return captions.find((c) => c.start <= t + 0.000001 && t < c.end - 0.000001)?.id ?? null;
}

/** Faster than this is too fast to read comfortably. */
export const FAST_CPS = 20;

/** The project with a track's captions replaced, sorted by start; refused when the track went. */
export function withTrackCaptions(project: Project, trackId: string, captions: readonly Caption[]): Project {
  if (!project.captions.some((t) => t.id === trackId)) throw new EditError("That caption track is not there any more.");
  const sorted = [...captions].sort((a, b) => a.start - b.start);
  return edit_parts(project, [], (copy) => {
    copy.captions = project.captions.map((t) => (t.id === trackId ? { ...t, captions: sorted } : t));
  });
}

/** The track name for an imported file: its name without a final ".srt" or ".vtt" in any case. */
export function captionTrackName(fileName: string): string {
  return fileName.replace(/\.(srt|vtt)$/i, "");
}

/** The captions of a subtitle file's text: WebVTT when it says so first, else SubRip. */
export function readCaptionText(text: string): Caption[] {
  return /^\s*WEBVTT/.test(text.replace(/^\uFEFF/, "")) ? read_vtt(text) : read_srt(text);
}

/** The file text of a track's captions. */
export function captionFileText(track: CaptionTrack, format: CaptionFormat): string {
  return format === "srt" ? write_srt(track.captions) : write_vtt(track.captions);
}

const playhead = () => useEditor.getState().playhead;

/** Adds a track of the captions as one step and shows it in the panel. */
function addTrack(name: string, captions: Caption[], label: string): boolean {
  const id = make_id("captions");
  if (!applyEdit((p) => add_caption_track(p, { id, name, language: "en", captions }), label)) return false;
  useCaptionsPanel.setState({ trackId: id });
  return true;
}

/** Picks an .srt or .vtt file and adds its captions as a new track. */
export async function importCaptionFile(files: CaptionFiles = nativeFiles): Promise<void> {
  let file: { name: string; text: string } | null;
  try {
    file = await files.pickTextFile(["srt", "vtt"]);
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return;
  }
  if (!file) return;
  const captions = readCaptionText(file.text);
  if (captions.length === 0) {
    toast("That file has no captions Fennlow can read. Try an .srt or .vtt file.", { tone: "error" });
    return;
  }
  if (addTrack(captionTrackName(file.name), captions, "Import captions")) {
    toast(`${captions.length} captions added.`, { tone: "success" });
  }
}

/** The same through the subtitles dialog, keeping the name it gives. */
export async function addCaptionsFromFile(files: CaptionFiles = nativeFiles): Promise<void> {
  let file: { name: string; text: string } | null;
  try {
    file = await files.pickSubtitles();
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return;
  }
  if (!file) return;
  const captions = readCaptionText(file.text);
  if (captions.length === 0) {
    toast("That file has no captions Fennlow can read.", { tone: "error" });
    return;
  }
  if (addTrack(file.name || "Captions", captions, "Add captions")) toast(`${captions.length} captions added.`);
}

/** Saves a track as an SRT or WebVTT file chosen in the save dialog. */
export async function saveCaptionFile(track: CaptionTrack, format: CaptionFormat, files: CaptionFiles = nativeFiles): Promise<void> {
  try {
    const path = await files.saveTextFile(track.name.trim() || "Captions", format, captionFileText(track, format));
    if (!path) return;
    toast(`Saved ${format.toUpperCase()} file.`, {
      tone: "success",
      action: { label: "Show", run: () => void files.revealPath(path).catch((e) => toast(errorMessage(e), { tone: "error" })) },
    });
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
  }
}

/** A new track named "Captions" holding one new caption at the playhead. */
export function startEmptyTrack(): boolean {
  return addTrack("Captions", [newCaptionAt(null, playhead())], "New captions");
}

function trackOf(trackId: string): CaptionTrack | undefined {
  return currentProject()?.captions.find((t) => t.id === trackId);
}

/** A new caption in the track at the playhead. */
export function addCaptionAtPlayhead(trackId: string): boolean {
  const track = trackOf(trackId);
  if (!track) return false;
  const caption = newCaptionAt(track, playhead());
  return applyEdit((p) => withTrackCaptions(p, trackId, [...track.captions, caption]), "Add caption");
}

/** Splits one caption at the playhead; a playhead outside it says so and changes nothing. */
export function splitCaptionAtPlayhead(trackId: string, captionId: string): boolean {
  const track = trackOf(trackId);
  const caption = track?.captions.find((c) => c.id === captionId);
  if (!track || !caption) {
    toast("That caption is not there any more.", { tone: "error" });
    return false;
  }
  const parts = splitCaption(caption, playhead());
  if (!parts) {
    toast("Put the playhead inside this caption to split it.");
    return false;
  }
  const captions = track.captions.flatMap((c) => (c.id === captionId ? parts : [c]));
  return applyEdit((p) => withTrackCaptions(p, trackId, captions), "Split caption");
}

/** Every caption of the track moved by d seconds. */
export function shiftTrack(trackId: string, d: number): boolean {
  const track = trackOf(trackId);
  if (!track) return false;
  return applyEdit((p) => withTrackCaptions(p, trackId, shiftCaptions(track.captions, d)), "Shift captions");
}
