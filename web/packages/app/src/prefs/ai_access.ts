// The native side lets assistants in only while the preference `aiAccess` is on: it hears the
// value at start and after every change, whoever made it (a switch, "Reset all settings").
import type { StoreApi } from "zustand/vanilla";
import type { Prefs } from "./prefs";

export function followAiAccess(store: StoreApi<Prefs>, send: (on: boolean) => Promise<unknown>): () => void {
  let last = store.getState().aiAccess;
  // A failure changes nothing on the page: the native side keeps assistants out by default.
  const tell = (on: boolean) => void send(on).catch(() => undefined);
  tell(last);
  return store.subscribe((prefs) => {
    if (prefs.aiAccess === last) return;
    last = prefs.aiAccess;
    tell(last);
  });
}
