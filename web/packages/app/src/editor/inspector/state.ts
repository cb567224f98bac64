// The inspector's page state: remembered open sections, saved effect presets, and the live
// drag that shows its result before it becomes one undo step.
import { create } from "zustand";
import type { Project } from "@fennlow/engine";
import { holdEdit, isHeld, releaseHeld } from "../store";
import { readOpenSections, readPresets, withoutPreset, withPreset, type EffectPresets, type ParamValue } from "./values";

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
// Live drags: the store's held edit. While a control is dragged the store shows the edited
// project without a history step; the release records the last value onto the project as it is
// then (nothing when it did not change). A value the engine refuses leaves the last good picture
// and is reported on release, recording nothing.

export function showLive(change: (p: Project) => Project): void {
  holdEdit(change);
}

export function finishLive(label: string, key?: string): void {
  releaseHeld(label, { coalesceKey: key, reportRefusal: true });
}

export const liveActive = isHeld;
