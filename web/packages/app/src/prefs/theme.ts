// The colour theme: stored apart from the preferences, applied to the page and the window.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { pageStorage, readKey, writeKey, type KeyValueStorage } from "./storage";

export const THEME_KEY = "fennlow.theme";

export type ThemePref = "system" | "light" | "dark";
export type Resolved = "light" | "dark";

export interface ThemeState {
  pref: ThemePref;
  resolved: Resolved;
  set(pref: ThemePref): void;
}

export interface ThemeEnv {
  storage: KeyValueStorage | null;
  /** Whether the system prefers dark, and a way to hear when that changes. */
  systemDark(): boolean;
  onSystemChange(handler: () => void): () => void;
  /** Applies the resolved theme to the page, and the preference to the window. */
  apply(resolved: Resolved, pref: ThemePref): void;
}

export function read_theme_pref(storage: KeyValueStorage | null): ThemePref {
  const stored = readKey(storage, THEME_KEY);
  return stored === "light" || stored === "dark" ? stored : "system";
}

export function createTheme(env: ThemeEnv): { store: StoreApi<ThemeState>; start(): () => void } {
  const resolve = (pref: ThemePref): Resolved => (pref === "system" ? (env.systemDark() ? "dark" : "light") : pref);
  const initial = read_theme_pref(env.storage);
  const store = createStore<ThemeState>((setState) => ({
    pref: initial,
    resolved: resolve(initial),
    set(pref) {
      writeKey(env.storage, THEME_KEY, pref === "system" ? null : pref);
      const resolved = resolve(pref);
      setState({ pref, resolved });
      env.apply(resolved, pref);
    },
  }));
  return {
    store,
    start() {
      const { pref, resolved } = store.getState();
      env.apply(resolved, pref);
      return env.onSystemChange(() => {
        const { pref: current } = store.getState();
        const next = resolve(current);
        store.setState({ resolved: next });
        env.apply(next, current);
      });
    },
  };
}

const DARK_QUERY = "(prefers-color-scheme: dark)";
const media = () => (typeof matchMedia === "function" ? matchMedia(DARK_QUERY) : null);

const theme = createTheme({
  storage: pageStorage(),
  systemDark: () => media()?.matches ?? false,
  onSystemChange(handler) {
    const query = media();
    query?.addEventListener("change", handler);
    return () => query?.removeEventListener("change", handler);
  },
  apply(resolved, pref) {
    if (typeof document !== "undefined") document.documentElement.setAttribute("data-theme", resolved);
    // The window follows the page; loaded late so that tests of this module need no shell.
    void import("../backend").then(({ backend }) => backend.setWindowTheme(pref === "system" ? null : pref)).catch(() => undefined);
  },
});

export const themeStore = theme.store;
/** Applies the theme once and follows the system's colour scheme from then on. */
export const startTheme = theme.start;

export function useTheme(): ThemeState;
export function useTheme<T>(select: (s: ThemeState) => T): T;
export function useTheme<T>(select?: (s: ThemeState) => T) {
  return useStore(themeStore, select ?? ((s: ThemeState) => s as unknown as T));
}
