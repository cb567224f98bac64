// What a library item carries while it is dragged, and what dropping it does. The timeline
// reads the payload of the drag in progress with `currentLibraryDrag` (or from the data
// transfer's LIBRARY_MIME text) and calls `dropLibraryItem` with where it landed.
import type { TextStyle } from "@fennlow/engine";
import { currentCatalogue } from "../../catalogue/catalogue";
import { toast } from "../../kit/toast";
import { addEffectToClip, addShapeEntry, addStickerEntry, addTitle, setTransitionOnClip } from "./apply";
import { shapeEntries } from "../../catalogue/entries";

export const LIBRARY_MIME = "application/x-fennlow-library";

export type LibraryPayload =
  | { kind: "effect"; effectId: string; audio: boolean }
  | { kind: "transition"; transitionId: string }
  | { kind: "text"; text: string; style: Partial<TextStyle> }
  | { kind: "sticker"; set: string; stickerId: string; name: string }
  | { kind: "shape"; shape: string; name: string };

export interface DragGhost {
  label: string;
  hint?: string;
  art?: string;
  icon?: string;
}

let current: { payload: LibraryPayload; ghost: DragGhost } | null = null;

export function currentLibraryDrag(): { payload: LibraryPayload; ghost: DragGhost } | null {
  return current;
}

export function startLibraryDrag(e: React.DragEvent, payload: LibraryPayload, ghost: DragGhost): void {
  current = { payload, ghost };
  e.dataTransfer.effectAllowed = "copy";
  e.dataTransfer.setData(LIBRARY_MIME, JSON.stringify(payload));
  e.dataTransfer.setData("text/plain", ghost.label);
}

export function endLibraryDrag(): void {
  current = null;
}

/** Reads a payload back from drop data; anything malformed gives null. */
export function readLibraryPayload(text: string): LibraryPayload | null {
  try {
    const v = JSON.parse(text) as Record<string, unknown>;
    switch (v.kind) {
      case "effect":
        return typeof v.effectId === "string" ? { kind: "effect", effectId: v.effectId, audio: v.audio === true } : null;
      case "transition":
        return typeof v.transitionId === "string" ? { kind: "transition", transitionId: v.transitionId } : null;
      case "text":
        return typeof v.text === "string" && typeof v.style === "object" && v.style !== null
          ? { kind: "text", text: v.text, style: v.style as Partial<TextStyle> }
          : null;
      case "sticker":
        return typeof v.set === "string" && typeof v.stickerId === "string"
          ? { kind: "sticker", set: v.set, stickerId: v.stickerId, name: typeof v.name === "string" ? v.name : "Sticker" }
          : null;
      case "shape":
        return typeof v.shape === "string" ? { kind: "shape", shape: v.shape, name: typeof v.name === "string" ? v.name : "Shape" } : null;
      default:
        return null;
    }
  } catch {
    return null;
  }
}

/** Where an item was dropped: on a clip (effects and transitions), and the time (the rest). */
export interface DropTarget {
  clipId?: string;
  time: number;
}

/** Applies a dropped item; answers whether the project changed. */
export async function dropLibraryItem(payload: LibraryPayload, target: DropTarget): Promise<boolean> {
  const catalogue = currentCatalogue();
  switch (payload.kind) {
    case "effect": {
      if (!target.clipId) {
        toast("Drop an effect on a clip.");
        return false;
      }
      const list = payload.audio ? await catalogue.audioEffects() : await catalogue.effects();
      const entry = list.find((e) => e.id === payload.effectId);
      return entry ? addEffectToClip(entry, target.clipId, payload.audio) : false;
    }
    case "transition": {
      if (!target.clipId) {
        toast("Drop a transition on a cut in the main track.");
        return false;
      }
      const entry = (await catalogue.transitions()).find((t) => t.id === payload.transitionId);
      return entry ? setTransitionOnClip(entry, target.clipId) : false;
    }
    case "text":
      return addTitle(payload.text, payload.style, target.time);
    case "sticker":
      return addStickerEntry({ id: payload.stickerId, set: payload.set, name: payload.name, category: "", keywords: [], src: "" }, target.time);
    case "shape": {
      const entry = shapeEntries().find((s) => s.kind === payload.shape);
      return entry ? addShapeEntry({ ...entry, name: payload.name }, target.time) : false;
    }
  }
}
