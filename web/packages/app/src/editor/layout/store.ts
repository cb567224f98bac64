// The dock layouts the user made, one per layout preset, kept in local storage under
// "fennlow.layout". A preset has an entry only once the user changed it; until then its
// default layout is used, built once so that its group ids stay stable.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { pageStorage, readKey, writeKey, type KeyValueStorage } from "../../prefs/storage";
import { defaultLayout, fitToWindow, isLayoutPreset, LAYOUT_PRESETS, sanitizeLayout, type DockLayout, type LayoutPresetId } from "./dock";

export const LAYOUT_KEY = "fennlow.layout";
const SAVE_DELAY_MS = 200;

export interface LayoutState {
  preset: LayoutPresetId;
  layouts: Partial<Record<LayoutPresetId, DockLayout>>;
}

/** What "fennlow.layout" holds, made safe; anything unreadable gives the editing preset alone. */
export function readLayouts(text: string | null): LayoutState {
  const empty: LayoutState = { preset: "editing", layouts: {} };
  if (text === null) return empty;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return empty;
    const record = value as Record<string, unknown>;
    const preset = isLayoutPreset(record.preset) ? record.preset : "editing";
    const stored = record.layouts;
    const layouts: LayoutState["layouts"] = {};
    if (typeof stored === "object" && stored !== null && !Array.isArray(stored)) {
      for (const { id } of LAYOUT_PRESETS) {
        if (Object.hasOwn(stored, id)) {
          layouts[id] = sanitizeLayout((stored as Record<string, unknown>)[id], defaultLayout(id));
        }
      }
    }
    return { preset, layouts };
  } catch {
    return empty;
  }
}

export interface LayoutStore {
  store: StoreApi<LayoutState>;
  currentLayout(): DockLayout;
  updateLayout(change: (layout: DockLayout) => DockLayout): void;
  selectPreset(id: LayoutPresetId): void;
  resetLayout(): void;
  /** Writes a pending save now. */
  flush(): void;
}

const innerHeight = () => (typeof window === "undefined" ? 0 : window.innerHeight);

/** A default layout is fitted to the window's height when it is first used. */
export function createLayoutStore(storage: KeyValueStorage | null, windowHeight: () => number = innerHeight): LayoutStore {
  const store = createStore<LayoutState>(() => readLayouts(readKey(storage, LAYOUT_KEY)));
  const defaults = new Map<LayoutPresetId, DockLayout>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const write = () => {
    timer = null;
    const { preset, layouts } = store.getState();
    writeKey(storage, LAYOUT_KEY, JSON.stringify({ preset, layouts }));
  };
  const scheduleSave = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(write, SAVE_DELAY_MS);
  };
  const defaultOf = (id: LayoutPresetId) => {
    let layout = defaults.get(id);
    if (!layout) defaults.set(id, (layout = fitToWindow(defaultLayout(id), windowHeight())));
    return layout;
  };
  const currentLayout = () => {
    const { preset, layouts } = store.getState();
    return layouts[preset] ?? defaultOf(preset);
  };

  return {
    store,
    currentLayout,
    updateLayout(change) {
      const before = currentLayout();
      const after = change(before);
      if (after === before) return;
      const { preset, layouts } = store.getState();
      store.setState({ layouts: { ...layouts, [preset]: after } });
      scheduleSave();
    },
    selectPreset(id) {
      if (!isLayoutPreset(id)) return;
      store.setState({ preset: id });
      scheduleSave();
    },
    resetLayout() {
      const { preset, layouts } = store.getState();
      defaults.delete(preset);
      const rest = { ...layouts };
      delete rest[preset];
      store.setState({ layouts: rest });
      scheduleSave();
    },
    flush() {
      if (timer === null) return;
      clearTimeout(timer);
      write();
    },
  };
}

export const layoutStore = createLayoutStore(pageStorage());

// Closing the window right after a change still keeps it.
if (typeof window !== "undefined") window.addEventListener("pagehide", () => layoutStore.flush());

export function useLayoutState<T>(select: (s: LayoutState) => T): T {
  return useStore(layoutStore.store, select);
}

/** The current preset's layout, as a hook. */
export function useCurrentLayout(): DockLayout {
  useLayoutState((s) => s.layouts[s.preset]);
  useLayoutState((s) => s.preset);
  return layoutStore.currentLayout();
}
