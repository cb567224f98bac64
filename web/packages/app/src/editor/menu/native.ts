// The menu driver wired to the native side, for the screen that shows.
import { backend } from "../../backend/backend";
import { isMac } from "../../kit/controls";
import { useScreen } from "../../kit/screen";
import { layoutStore } from "../layout/store";
import { useEditor } from "../store";
import { startMenuDriver, type MenuBackend, type MenuBar, type MenuDriverOptions } from "./menu";

const menuBackend: MenuBackend = {
  menuSet: (menus) => backend.menuSet(menus as never),
  menuUpdate: (items) => backend.menuUpdate(items as never),
  onMenu: (handler) => backend.onMenu(handler),
};

/** Puts up the bar of a screen and keeps its items in step; answers the driver's stop. */
export function startNativeMenu(bar: MenuBar, extra: Pick<MenuDriverOptions, "installClipboard" | "editText"> = {}): () => void {
  return startMenuDriver({
    backend: menuBackend,
    bar,
    mac: isMac,
    frame: (run) => {
      const id = requestAnimationFrame(run);
      return () => cancelAnimationFrame(id);
    },
    subscribe: (changed) => {
      const offs = [useEditor.subscribe(changed), layoutStore.store.subscribe(changed), useScreen.subscribe(changed)];
      return () => offs.forEach((off) => off());
    },
    ...extra,
  });
}
