// Full screen of the editing screen: the body's class lays the viewer over the whole window (the
// editor's stylesheet), and the desktop shell puts the window into full screen to match.
import { backend } from "../backend/backend";

const CLASS = "is-fullscreen";

export const isFullscreen = (): boolean => typeof document !== "undefined" && document.body.classList.contains(CLASS);

/** Puts the screen in or out of full screen; a failed request of the shell is ignored. */
export function setFullscreen(on: boolean): void {
  if (typeof document === "undefined" || isFullscreen() === on) return;
  document.body.classList.toggle(CLASS, on);
  void Promise.resolve()
    .then(() => backend.setFullscreen(on))
    .catch(() => undefined);
}

/** Full screen is on unless the document is already full screen or the body says so. */
export function toggleFullscreen(): void {
  setFullscreen(!(document.fullscreenElement || isFullscreen()));
}
