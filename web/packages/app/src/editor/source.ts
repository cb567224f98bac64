// The source monitor's own time and range in the media picked in the browser. Its buttons, and
// while it shows the keys of "Mark in", "Mark out", "Insert" and "Add to the end", act on this
// range instead of the program's.
import { create } from "zustand";
import { append_clip, insert_clip } from "@fennlow/engine";
import { toast } from "../kit/toast";
import { applyEdit, useEditor } from "./store";

export interface SourceState {
  /** Seconds into the picked media. */
  time: number;
  inPoint: number | null;
  outPoint: number | null;
}

const START: SourceState = { time: 0, inPoint: null, outPoint: null };

export const useSource = create<SourceState>(() => ({ ...START }));

// Another asset starts at its beginning with no range.
useEditor.subscribe((s, prev) => {
  if (s.browserAsset !== prev.browserAsset) useSource.setState({ ...START });
});

/** Whether the viewer shows the source monitor (the full workspace in source mode). */
export function sourceShown(): boolean {
  const s = useEditor.getState();
  return s.project !== null && s.workspace === "dadurid" && s.monitor === "source";
}

function pickedSourceAsset() {
  const s = useEditor.getState();
  return s.project?.assets.find((a) => a.id === s.browserAsset);
}

/** Marks the source range's start or end at the source time; a mark on the wrong side is cleared. */
export function markSource(which: "in" | "out"): void {
  if (!pickedSourceAsset()) return;
  const { time, inPoint, outPoint } = useSource.getState();
  if (which === "in") useSource.setState({ inPoint: time, outPoint: outPoint !== null && outPoint <= time ? null : outPoint });
  else useSource.setState({ outPoint: time, inPoint: inPoint !== null && inPoint >= time ? null : inPoint });
}

/** Inserts the source range at the playhead, or adds it to the end of the main track. */
export function placeSource(how: "insert" | "append"): void {
  const asset = pickedSourceAsset();
  if (!asset) {
    toast("Pick media in the browser first.");
    return;
  }
  if (asset.kind === "audio") {
    toast("Drag sound onto an audio track.");
    return;
  }
  const { inPoint, outPoint } = useSource.getState();
  const range = { in: inPoint ?? undefined, out: outPoint ?? undefined };
  if (how === "insert") applyEdit((p) => insert_clip(p, { assetId: asset.id, at: useEditor.getState().playhead, ...range }), "Insert");
  else applyEdit((p) => append_clip(p, asset.id, range), "Add to the end");
}
