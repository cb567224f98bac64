// The workspace projects open in: the preference when it names one, else the one last chosen.
import type { Prefs } from "./prefs";
import { pageStorage, readKey, writeKey, type KeyValueStorage } from "./storage";

export const WORKSPACE_KEY = "fennlow.workspace";

export type Workspace = "darazav" | "dadurid";

export function initial_workspace(prefs: Pick<Prefs, "startWorkspace">, storage = pageStorage()): Workspace {
  if (prefs.startWorkspace === "darazav" || prefs.startWorkspace === "dadurid") return prefs.startWorkspace;
  const last = readKey(storage, WORKSPACE_KEY);
  // "advanced" is what older versions stored for the full workspace.
  return last === "dadurid" || last === "advanced" ? "dadurid" : "darazav";
}

export function remember_workspace(workspace: Workspace, storage: KeyValueStorage | null = pageStorage()): void {
  writeKey(storage, WORKSPACE_KEY, workspace);
}
