// The page's one store of collection transition shaders, shared by the viewer and the export,
// so both draw a transition with the same program text.
import { GlShaders } from "@fennlow/preview";

const listeners = new Set<() => void>();

export const pageShaders = new GlShaders(() => {
  for (const l of listeners) l();
});

/** Calls back whenever a shader text arrives; answers the unsubscribe. */
export function onShaderLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
