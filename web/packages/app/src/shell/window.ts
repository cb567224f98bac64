// The current window and web view.
import { invoke } from "./core";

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
};

export function getCurrentWindow(): CurrentWindow {
  return main;
}
