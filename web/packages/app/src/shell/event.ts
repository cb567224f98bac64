// Events from the native side.
import { invoke } from "./core";
import { transport } from "./transport";

export type UnlistenFn = () => void;
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** Subscribes to a named event; the answer ends the subscription. */
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  await invoke("plugin:event|listen", { event });
  const off = transport().subscribe(event, (payload) => handler({ event, payload: payload as T }));
  await transport().connected();
  return () => {
    off();
    void invoke("plugin:event|unlisten", { event }).catch(() => undefined);
  };
}

/** Sends a named event to every listener. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}
