import { create } from "zustand";

export type ScreenId = "home" | "settings" | "editor" | "convert" | "posts";

export interface ScreenState {
  screen: ScreenId;
  prev: ScreenId;
  section?: string;
  go(screen: ScreenId, section?: string): void;
  back(): void;
}

/** Which screen shows. Settings is never a screen to go back to. */
export const useScreen = create<ScreenState>((set, get) => ({
  screen: "home",
  prev: "home",
  section: undefined,
  go(screen, section) {
    const { screen: leaving, prev } = get();
    set({ screen, section, prev: leaving === "settings" ? prev : leaving });
  },
  back() {
    const { prev } = get();
    get().go(prev === "settings" ? "home" : prev);
  },
}));
