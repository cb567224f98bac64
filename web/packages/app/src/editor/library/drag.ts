// What a library item carries while it is dragged, and what dropping it does. Items travel as
// the page's media drag (the media browser's drag store), so one ghost follows the
// pointer whatever is dragged, and the timeline and the inspector take them as drop targets.
import type { Asset, TextStyle } from "@fennlow/engine";
import { errorMessage } from "../../backend/errors";
import { currentCatalogue, type MediaKind } from "../../catalogue/catalogue";
import { shapeEntries } from "../../catalogue/entries";
import { toast } from "../../kit/toast";
import { prefsStore } from "../../prefs/prefs";
import { addAndPlaceInto } from "../../project/importing";
import { startMediaDrag, type DragPayload } from "../media/drag";
import { takesTransition } from "../commands";
import { applyEdit, currentProject, useEditor } from "../store";
import { addTask, finishTask, updateTask } from "../../kit/tasks";
import { addEffectToClip, addShapeEntry, addStickerEntry, addTitle, firstSelectedClip, setTransitionOnClip } from "./apply";

/** An item that is not in the project yet: a library, stock or music item fetched on drop. */
export interface ExternalPayload {
  kind: "external";
  mediaKind: MediaKind;
  label: string;
  /** Fetches the item and answers it as project assets. */
  resolve: (onProgress: (fraction: number) => void) => Promise<Asset[]>;
}

export type LibraryPayload =
  | { kind: "effect"; effectId: string; audio: boolean }
  | { kind: "transition"; transitionId: string }
  | { kind: "text"; text: string; style: Partial<TextStyle> }
  | { kind: "sticker"; set: string; stickerId: string; name: string }
  | { kind: "shape"; shape: string; name: string }
  | ExternalPayload;

export interface DragGhost {
  label: string;
  hint?: string;
  art?: string;
  icon?: string;
}

/** Follows a press on a library item: past five pixels it becomes a drag with the item's ghost. */
export function startLibraryDrag(e: { button: number; clientX: number; clientY: number }, payload: LibraryPayload, ghost: DragGhost): void {
  startMediaDrag(e, payload as DragPayload, { label: ghost.label, thumb: ghost.art, icon: ghost.icon });
}

const LIBRARY_KINDS = new Set(["effect", "transition", "text", "sticker", "shape", "external"]);

/** The payload of a drag when it is a library item. */
export function libraryPayloadOf(payload: DragPayload): LibraryPayload | null {
  return LIBRARY_KINDS.has(payload.kind) ? (payload as LibraryPayload) : null;
}

/** Where an item was dropped: the clip under it, and its time and track (null: the end). */
export interface LibraryDropSpot {
  clipId?: string;
  time: number | null;
  trackId: string | null;
}

const playhead = () => useEditor.getState().playhead;

export { takesTransition };

/** Fetches an outside item with a task and a toast, then adds it and places it at the spot. */
export async function dropExternal(payload: ExternalPayload, at: number | null, trackId: string | null): Promise<boolean> {
  const label = `Getting ${payload.label}`;
  const task = addTask({ kind: "download", label, fraction: 0 });
  toast(`${label}…`);
  let assets: Asset[];
  try {
    assets = await payload.resolve((fraction) => updateTask(task, { fraction: Math.max(0, Math.min(1, fraction)) }));
  } catch (error) {
    const message = errorMessage(error);
    finishTask(task, "failed", { error: message });
    toast(message, { tone: "error" });
    return false;
  }
  if (assets.length === 0) {
    finishTask(task, "failed", { error: "Nothing came back." });
    toast("Nothing came back.", { tone: "error" });
    return false;
  }
  const still = prefsStore.getState().stillSeconds;
  const changed = applyEdit((p) => addAndPlaceInto(p, assets, at, trackId, still), assets.length > 1 ? "Add clips" : "Add clip");
  finishTask(task, "done");
  return changed;
}

/** Applies a dropped item; answers whether the project changed. */
export async function dropLibraryItem(payload: LibraryPayload, spot: LibraryDropSpot): Promise<boolean> {
  const catalogue = currentCatalogue();
  try {
    switch (payload.kind) {
      case "effect": {
        const project = currentProject();
        const clipId = spot.clipId ?? firstSelectedClip(project)?.id;
        if (!clipId) {
          toast("Drop an effect on a clip.");
          return false;
        }
        const list = payload.audio ? await catalogue.audioEffects() : await catalogue.effects();
        const entry = list.find((e) => e.id === payload.effectId);
        if (!entry || !addEffectToClip(entry, clipId, payload.audio)) return false;
        useEditor.setState({ selection: [clipId] });
        return true;
      }
      case "transition": {
        const project = currentProject();
        if (!project || !spot.clipId || !takesTransition(project, spot.clipId)) {
          toast("Drop a transition on a cut in the main track.");
          return false;
        }
        const entry = (await catalogue.transitions()).find((t) => t.id === payload.transitionId);
        return entry ? setTransitionOnClip(entry, spot.clipId) : false;
      }
      case "text":
        return addTitle(payload.text, payload.style, spot.time ?? playhead());
      case "sticker":
        return addStickerEntry(
          { id: payload.stickerId, set: payload.set, name: payload.name, category: "", keywords: [], src: "" },
          spot.time ?? playhead(),
        );
      case "shape": {
        const entry = shapeEntries().find((s) => s.kind === payload.shape);
        return entry ? addShapeEntry({ ...entry, name: payload.name }, spot.time ?? playhead()) : false;
      }
      case "external":
        return await dropExternal(payload, spot.time, spot.time === null ? null : spot.trackId);
    }
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return false;
  }
}
