import { create } from "zustand";

export type ScreenId = "home" | "settings" | "editor" | "convert" | "posts";

const built = new Set<ScreenId>(["home", "settings"]);

/** Called by the shell's screen table with the screens this build holds besides Home and Settings. */
export function setBuiltScreens(ids: readonly ScreenId[]): void {
  for (const id of ids) built.add(id);
}

/** Whether this build holds a screen; one it lacks has nothing that leads to it. */
export function screenBuilt(id: ScreenId): boolean {
  return built.has(id);
}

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
