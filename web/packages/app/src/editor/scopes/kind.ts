// The scope kind the panel shows, remembered in local storage.
import { SCOPE_KINDS, type ScopeKind } from "@fennlow/preview";

export const SCOPE_KEY = "fennlow.scope";
export const SCOPE_LABELS: Record<ScopeKind, string> = { waveform: "Waveform", parade: "Parade", vector: "Vector", histogram: "Histogram" };

export function readScopeKind(storage: Pick<Storage, "getItem"> | null = safeStorage()): ScopeKind {
  try {
    const v = storage?.getItem(SCOPE_KEY);
    return SCOPE_KINDS.find((k) => k === v) ?? "waveform";
  } catch {
    return "waveform";
  }
}

export function saveScopeKind(kind: ScopeKind, storage: Pick<Storage, "setItem"> | null = safeStorage()): void {
  try {
    storage?.setItem(SCOPE_KEY, kind);
  } catch {
    // A full or refused storage only forgets the choice.
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
