// The user's preferences: one record in local storage, merged over the
// defaults at load and written whole after each change. Every stored value is
// checked against the values it may take; one that is not usable falls back to
// its default, so no screen ever sees a NaN interval or an unknown choice.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { export_preset } from "@fennlow/engine";
import { pageStorage, readKey, writeKey, type KeyValueStorage } from "./storage";

export const PREFS_KEY = "fennlow.prefs";

export type Accent = "soft" | "standard" | "vivid";
export type StartWorkspace = "last" | "darazav" | "dadurid";
export type PreviewQuality = "full" | "half" | "quarter";
export type ThumbDetail = "standard" | "low";

export interface Prefs {
  clickSound: boolean;
  aiAccess: boolean;
  accent: Accent;
  reduceMotion: boolean;
  startWorkspace: StartWorkspace;
  autosaveSeconds: number;
  previewQuality: PreviewQuality;
  loopPlayback: boolean;
  exportPreset: string;
  exportFolder: string;
  useGraphicsChip: boolean;
  revealAfterExport: boolean;
  /** Action id → key combinations; an action without an entry keeps its default keys. */
  keys: Record<string, string[]>;
  hiddenFonts: string[];
  cacheLimitGb: number;
  stickerSet: string;
  exportCredits: boolean;
  creditsCard: boolean;
  updateCheckedAt: number;
  stillSeconds: number;
  textSeconds: number;
  transitionSeconds: number;
  snapDefault: boolean;
  linkDefault: boolean;
  keyframeLanesDefault: boolean;
  saveOnBlur: boolean;
  recoveryCopy: boolean;
  autoProxyLarge: boolean;
  thumbDetail: ThumbDetail;
  parallelJobs: number;
}

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  clickSound: false,
  aiAccess: false,
  accent: "standard",
  reduceMotion: false,
  startWorkspace: "last",
  autosaveSeconds: 5,
  previewQuality: "full",
  loopPlayback: false,
  exportPreset: "youtube-1080",
  exportFolder: "",
  useGraphicsChip: true,
  revealAfterExport: true,
  keys: {},
  hiddenFonts: [],
  cacheLimitGb: 10,
  stickerSet: "twemoji",
  exportCredits: true,
  creditsCard: false,
  updateCheckedAt: 0,
  stillSeconds: 5,
  textSeconds: 4,
  transitionSeconds: 0.8,
  snapDefault: true,
  linkDefault: true,
  keyframeLanesDefault: true,
  saveOnBlur: true,
  recoveryCopy: true,
  autoProxyLarge: false,
  thumbDetail: "standard",
  parallelJobs: 2,
} satisfies Prefs) as Readonly<Prefs>;

/** The values a choice may take, in the order the settings offer them. */
export const PREF_CHOICES = {
  accent: ["soft", "standard", "vivid"],
  startWorkspace: ["last", "darazav", "dadurid"],
  autosaveSeconds: [5, 30, 60, 300],
  previewQuality: ["full", "half", "quarter"],
  cacheLimitGb: [5, 10, 20, 50],
  stickerSet: ["twemoji", "fluent"],
  stillSeconds: [2, 3, 4, 5, 6, 8, 10],
  textSeconds: [2, 3, 4, 5, 6, 8],
  transitionSeconds: [0.3, 0.5, 0.8, 1, 1.5, 2],
  thumbDetail: ["standard", "low"],
  parallelJobs: [1, 2, 4],
} as const satisfies Partial<Record<keyof Prefs, readonly unknown[]>>;

const isText = (v: unknown): v is string => typeof v === "string";
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);

/** A usable form of `value` for `key`, or undefined when there is none. */
export function normalise_pref<K extends keyof Prefs>(key: K, value: unknown): Prefs[K] | undefined {
  if (!Object.hasOwn(DEFAULT_PREFS, key)) return undefined;
  const fallback = DEFAULT_PREFS[key];
  const choices = Object.hasOwn(PREF_CHOICES, key) ? (PREF_CHOICES as Partial<Record<keyof Prefs, readonly unknown[]>>)[key] : undefined;
  if (choices) return (choices.includes(value) ? value : undefined) as Prefs[K] | undefined;
  if (typeof fallback === "boolean") return (typeof value === "boolean" ? value : undefined) as Prefs[K] | undefined;
  switch (key) {
    case "exportPreset":
      // Any export preset the export sheet can start with: "custom" is not one.
      return (isText(value) && value !== "custom" && export_preset(value) ? value : undefined) as Prefs[K] | undefined;
    case "exportFolder":
      return (isText(value) ? value : undefined) as Prefs[K] | undefined;
    case "updateCheckedAt":
      return (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined) as Prefs[K] | undefined;
    case "hiddenFonts":
      return (isTextList(value) ? [...value] : undefined) as Prefs[K] | undefined;
    case "keys": {
      if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
      // Entries that are not lists of key texts are dropped; the others keep their keys.
      const entries = Object.entries(value).filter(([, combos]) => isTextList(combos));
      return Object.fromEntries(entries.map(([id, combos]) => [id, [...(combos as string[])]])) as Prefs[K];
    }
  }
  return undefined;
}

/** The stored text laid over the defaults, member by member. Unknown members are kept. */
export function merge_prefs(stored: string | null): Prefs {
  if (stored === null) return { ...DEFAULT_PREFS };
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return { ...DEFAULT_PREFS };
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return { ...DEFAULT_PREFS };
  const record: Record<string, unknown> = { ...DEFAULT_PREFS };
  for (const [key, value] of Object.entries(parsed)) {
    // Own members only: "__proto__" or "toString" are not preferences.
    if (Object.hasOwn(DEFAULT_PREFS, key)) {
      const usable = normalise_pref(key as keyof Prefs, value);
      if (usable !== undefined) record[key] = usable;
    } else {
      // A newer page may have stored it; keep it so that it survives our writes.
      Object.defineProperty(record, key, { value, enumerable: true, writable: true, configurable: true });
    }
  }
  return record as unknown as Prefs;
}

export interface PrefsApi {
  store: StoreApi<Prefs>;
  /** Changes one member; a value the member may not take changes nothing and answers false. */
  set_pref<K extends keyof Prefs>(key: K, value: Prefs[K]): boolean;
  reset_prefs(): void;
}

export function createPrefs(storage: KeyValueStorage | null, afterChange: (prefs: Prefs) => void): PrefsApi {
  const store = createStore<Prefs>(() => merge_prefs(readKey(storage, PREFS_KEY)));
  return {
    store,
    set_pref(key, value) {
      const usable = normalise_pref(key, value);
      if (usable === undefined) return false;
      store.setState({ [key]: usable } as Partial<Prefs>);
      writeKey(storage, PREFS_KEY, JSON.stringify(store.getState()));
      afterChange(store.getState());
      return true;
    },
    reset_prefs() {
      store.setState({ ...DEFAULT_PREFS }, true);
      writeKey(storage, PREFS_KEY, null);
      afterChange(store.getState());
    },
  };
}

/** The accent's strength factor, which scales the sky and gold glows. */
export const ACCENT_STRENGTH: Record<Accent, number> = { soft: 0.55, standard: 1, vivid: 1.45 };

/** Puts `accent` and `reduceMotion` on the document's root element. */
export function apply_appearance(prefs: Prefs = prefsApi.store.getState()): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.style.setProperty("--fen-accent-strength", String(ACCENT_STRENGTH[prefs.accent]));
  root.setAttribute("data-accent", prefs.accent);
  if (prefs.reduceMotion) root.setAttribute("data-reduce-motion", "");
  else root.removeAttribute("data-reduce-motion");
}

const prefsApi = createPrefs(pageStorage(), (prefs) => apply_appearance(prefs));

export const prefsStore = prefsApi.store;
export const set_pref = prefsApi.set_pref;
export const reset_prefs = prefsApi.reset_prefs;

/** The whole record, or one member of it, as a hook. */
export function usePrefs(): Prefs;
export function usePrefs<T>(select: (prefs: Prefs) => T): T;
export function usePrefs<T>(select?: (prefs: Prefs) => T) {
  return useStore(prefsStore, select ?? ((p: Prefs) => p as unknown as T));
}
