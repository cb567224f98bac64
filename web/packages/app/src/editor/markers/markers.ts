// Markers as the panel works on them: their colours, the edits of one marker, the current
// marker under the playhead, and the chapter list saved as a text file.
import { remove_marker, update_marker, type Marker, type MarkerColour } from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { toast } from "../../kit/toast";
import { applyEdit, currentProject } from "../store";

/** The colours a marker can take, in the order the dot cycles through them. */
export const MARKER_COLOURS: readonly { id: MarkerColour; name: string }[] = [
  { id: "ember", name: "Red" },
  { id: "gold", name: "Gold" },
  { id: "green", name: "Green" },
  { id: "blue", name: "Blue" },
  { id: "grey", name: "Grey" },
];

/** The colour after this one, back to the first after the last. */
export function nextColour(colour: MarkerColour): MarkerColour {
  const i = MARKER_COLOURS.findIndex((c) => c.id === colour);
  return MARKER_COLOURS[(i + 1) % MARKER_COLOURS.length].id;
}

export const colourName = (colour: MarkerColour) => MARKER_COLOURS.find((c) => c.id === colour)?.name ?? "Red";

/** The last marker, in list order, at or before the playhead. */
export function currentMarkerId(markers: readonly Marker[], playhead: number): string | null {
  let found: string | null = null;
  for (const m of markers) if (m.t <= playhead + 0.000001) found = m.id;
  return found;
}

/** Whole seconds as h:mm:ss from an hour, else m:ss. */
function chapterTime(seconds: number): string {
  const s = Math.floor(Math.max(0, seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${Math.floor(s / 60)}:${two(s % 60)}`;
}

/** One line per named marker, by time, starting at "0:00"; empty when no marker has a name. */
export function chapterText(markers: readonly Marker[]): string {
  const named = markers.filter((m) => m.name.trim() !== "").sort((a, b) => a.t - b.t);
  if (named.length === 0) return "";
  const lines = named.map((m) => `${chapterTime(m.t)} ${m.name.trim()}`);
  if (named[0].t >= 1) lines.unshift("0:00 Start");
  return lines.join("\n") + "\n";
}

/** What saving chapters needs of the native side; tests give their own. */
export interface ChapterFiles {
  saveTextFile(defaultName: string, extension: string, text: string): Promise<string | null>;
  revealPath(path: string): Promise<unknown>;
}

const nativeFiles: ChapterFiles = {
  saveTextFile: (name, extension, text) => backend.saveTextFile(name, extension, text),
  revealPath: (path) => backend.revealPath(path),
};

/** Saves the named markers as a chapter list in a text file chosen in the save dialog. */
export async function saveChapters(files: ChapterFiles = nativeFiles): Promise<void> {
  const project = currentProject();
  if (!project) return;
  const text = chapterText(project.markers);
  if (text === "") {
    toast("Name a few markers first. Each named marker becomes a chapter.");
    return;
  }
  try {
    const path = await files.saveTextFile(`${project.name} chapters`, "txt", text);
    if (!path) return;
    toast("Chapters saved.", {
      tone: "success",
      action: { label: "Show", run: () => void files.revealPath(path).catch((e) => toast(errorMessage(e), { tone: "error" })) },
    });
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
  }
}

type MarkerPatch = Parameters<typeof update_marker>[2];

const change = (id: string, patch: MarkerPatch, label: string, coalesce?: string) =>
  applyEdit((p) => update_marker(p, id, patch), label, coalesce);

export const setMarkerColour = (id: string, colour: MarkerColour) => change(id, { colour }, "Marker colour");
/** Typing in one marker's name is one step. */
export const renameMarker = (id: string, name: string) => change(id, { name }, "Rename marker", `marker-name:${id}`);
/** Typing in one marker's note is one step; an empty note goes. */
export const setMarkerNote = (id: string, note: string) => change(id, { note }, "Marker note", `marker-note:${id}`);
export const setMarkerDone = (id: string, done: boolean) => change(id, { done }, done ? "Done" : "Not done");
/** Turning a to-do off also forgets that it was done. */
export const setMarkerTodo = (id: string, todo: boolean) =>
  change(id, todo ? { todo: true } : { todo: false, done: false }, todo ? "Make it a to-do" : "Not a to-do");
export const deleteMarker = (id: string) => applyEdit((p) => remove_marker(p, id), "Delete marker");
