// The inspector's page state: remembered open sections, saved effect presets, and the live
// drag that shows its result before it becomes one undo step.
import { create } from "zustand";
import { deep_equal, type Project } from "@fennlow/engine";
import { errorMessage } from "../../backend/errors";
import { toast } from "../../kit/toast";
import { applyEdit, useEditor } from "../store";
import {
  readOpenSections,
  readPresets,
  withoutPreset,
  withPreset,
  type EffectPresets,
  type ParamValue,
} from "./values";

const OPEN_KEY = "fennlow.inspector.open";
const PRESETS_KEY = "fennlow.effectPresets";

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage may be full or switched off; the choice still holds for this run.
  }
}

/** Which sections are open: read once at start, written on every toggle. */
export const useOpenSections = create<{ open: Record<string, boolean> }>(() => ({
  open: readOpenSections(readStorage(OPEN_KEY)),
}));

export function setSectionOpen(id: string, open: boolean): void {
  const next = { ...useOpenSections.getState().open, [id]: open };
  useOpenSections.setState({ open: next });
  writeStorage(OPEN_KEY, next);
}

/** Saved effect settings by effect kind. */
export const useEffectPresets = create<{ presets: EffectPresets }>(() => ({
  presets: readPresets(readStorage(PRESETS_KEY)),
}));

function setPresets(presets: EffectPresets): void {
  useEffectPresets.setState({ presets });
  writeStorage(PRESETS_KEY, presets);
}

export function savePreset(kind: string, name: string, params: Record<string, ParamValue>): void {
  const all = useEffectPresets.getState().presets;
  setPresets({ ...all, [kind]: withPreset(all[kind] ?? [], name, params) });
}

export function deletePreset(kind: string, name: string): void {
  const all = { ...useEffectPresets.getState().presets };
  const left = withoutPreset(all[kind] ?? [], name);
  if (left.length > 0) all[kind] = left;
  else delete all[kind];
  setPresets(all);
}

// ---------------------------------------------------------------------------------------------
// Live drags. While a control is dragged the store shows the edited project without a history
// step; the release records the last value as one step (or puts the present back when nothing
// changed). A value the engine refuses leaves the last good picture and is reported on release.

let live: { change: (p: Project) => Project; failed: unknown } | null = null;

export function showLive(change: (p: Project) => Project): void {
  const { history } = useEditor.getState();
  if (!history) return;
  try {
    const next = change(history.present);
    live = { change, failed: null };
    useEditor.setState({ project: next });
  } catch (error) {
    live = { change, failed: error };
  }
}

export function finishLive(label: string, key?: string): void {
  const pending = live;
  live = null;
  const { history } = useEditor.getState();
  if (!pending || !history) return;
  if (pending.failed) {
    useEditor.setState({ project: history.present });
    toast(errorMessage(pending.failed) || "That value is not possible.", { tone: "error" });
    return;
  }
  const next = pending.change(history.present);
  if (deep_equal(next, history.present)) {
    useEditor.setState({ project: history.present });
    return;
  }
  if (!applyEdit(() => next, label, key)) useEditor.setState({ project: history.present });
}

export const liveActive = () => live !== null;
