// The history list the History panel shows: one entry per undo step the user made, following
// the editor store. Entries name their undo step by its id, which the step keeps when an import
// rewrites every step's project, so a rewrite neither adds an entry nor loses the current one.
// Undo and redo only move the current entry; a new edit drops what followed.
import { create } from "zustand";

export interface HistoryEntry {
  /** The id of the undo step this entry shows. */
  step: number;
  label: string;
  time: number;
}

export interface HistoryList {
  entries: HistoryEntry[];
  index: number;
  /** The project id and rev the list last followed. */
  projectId: string | null;
  rev: number;
}

/** What the list follows of the editor: the open project's id and its present step. */
export interface PresentStep {
  projectId: string;
  step: number;
}

export const MAX_HISTORY_ENTRIES = 201;
const SAME_LABEL_MS = 650;

export const EMPTY_HISTORY: HistoryList = { entries: [], index: -1, projectId: null, rev: 0 };

/** The list after the editor showed `present` at `rev`; `label` is the store's undo label. */
export function followHistory(list: HistoryList, present: PresentStep | null, rev: number, label: string, now: number): HistoryList {
  if (!present) return EMPTY_HISTORY;
  const { projectId, step } = present;
  if (list.projectId !== projectId || rev < list.rev || list.entries.length === 0) {
    return { entries: [{ step, label: "Open project", time: now }], index: 0, projectId, rev };
  }
  if (rev === list.rev) return list;
  const at = list.entries.findIndex((e) => e.step === step);
  if (at >= 0) return { ...list, index: at, rev };
  const kept = list.entries.slice(0, list.index + 1);
  const last = kept[kept.length - 1];
  const text = label || "Edit";
  if (kept.length > 1 && last.label === text && now - last.time <= SAME_LABEL_MS) {
    kept[kept.length - 1] = { step, label: text, time: now };
  } else kept.push({ step, label: text, time: now });
  const entries = kept.slice(-MAX_HISTORY_ENTRIES);
  return { entries, index: entries.length - 1, projectId, rev };
}

export const useHistoryList = create<HistoryList>(() => EMPTY_HISTORY);

/**
 * Undoes or redoes one step at a time until the editor's present step is the entry's, at most
 * 400 steps, stopping when no step is possible.
 */
export function goToEntry(
  target: number,
  api: { present(): number | null; canUndo(): boolean; canRedo(): boolean; undo(): void; redo(): void },
  backwards: boolean,
): void {
  for (let i = 0; i < 400 && api.present() !== target; i++) {
    if (backwards ? !api.canUndo() : !api.canRedo()) return;
    if (backwards) api.undo();
    else api.redo();
  }
}
