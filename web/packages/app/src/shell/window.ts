// The current window and web view.
import { invoke } from "./core";
import { transport } from "./transport";

export type Theme = "light" | "dark";

export interface CurrentWindow {
  label: string;
  setTheme(theme: Theme | null): Promise<void>;
  setFullscreen(on: boolean): Promise<void>;
  isFullscreen(): Promise<boolean>;
  setTitle(title: string): Promise<void>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
  /** Closes the window without asking again: the answer to "close-requested". */
  destroy(): Promise<void>;
  /**
   * Tells the desktop window of each mouse button the page takes: the window holds keys typed
   * after a click until then, so that they reach the field the click focused, not the one before
   * it. Answers the listeners' removal.
   */
  reportButtonsTaken(): () => void;
}

function reportButtonsTaken(): () => void {
  if (typeof window === "undefined" || transport().kind !== "desktop") return () => undefined;
  const tell = (e: PointerEvent) => {
    if (e.pointerType !== "mouse") return;
    void invoke("plugin:window|pointer_handled", { down: e.type === "pointerdown", x: e.clientX, y: e.clientY }).catch(() => undefined);
  };
  window.addEventListener("pointerdown", tell, true);
  window.addEventListener("pointerup", tell, true);
  return () => {
    window.removeEventListener("pointerdown", tell, true);
    window.removeEventListener("pointerup", tell, true);
  };
}

const main: CurrentWindow = {
  label: "main",
  setTheme: (theme) => invoke("plugin:window|set_theme", { value: theme }),
  setFullscreen: (on) => invoke("plugin:window|set_fullscreen", { value: on }),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
  setTitle: (title) => invoke("plugin:window|set_title", { value: title }),
  startDragging: () => invoke("plugin:window|start_dragging"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
  destroy: () => invoke("plugin:window|destroy"),
  reportButtonsTaken,
};

export function getCurrentWindow(): CurrentWindow {
  return main;
}
