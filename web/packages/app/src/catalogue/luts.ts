// Colour looks: the engine's ready-made looks, then the user's own LUT files,
// remembered in local storage newest first.
import { last_path_part, looks as engineLooks, parse_cube_lut } from "@fennlow/engine";
import { pageStorage, readKey, writeKey, type KeyValueStorage } from "../prefs/storage";
import type { LookEntry } from "./catalogue";
import type { CatalogueBackend } from "./ports";

export const LUTS_KEY = "fennlow.luts";
const MAX_LUTS = 200;

export interface LutFile {
  path: string;
  name: string;
}

/** The remembered LUT files; entries that are not {path, name} texts are dropped. */
export function readLuts(storage: KeyValueStorage | null = pageStorage()): LutFile[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readKey(storage, LUTS_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((e): e is LutFile => typeof e === "object" && e !== null && typeof e.path === "string" && typeof e.name === "string")
    .map((e) => ({ path: e.path, name: e.name }))
    .slice(0, MAX_LUTS);
}

export function lutLook(file: LutFile): LookEntry {
  return {
    id: `file:${file.path}`,
    name: file.name,
    category: "yours",
    imported: true,
    lut: { kind: "file", path: file.path, name: file.name, strength: 1 },
  };
}

export function lookEntries(storage: KeyValueStorage | null = pageStorage()): LookEntry[] {
  return [
    ...engineLooks.map((l) => ({
      id: `look:${l.id}`,
      name: l.name,
      category: l.category,
      lut: { kind: "look" as const, id: l.id, strength: 1 },
    })),
    ...readLuts(storage).map(lutLook),
  ];
}

/** Asks for a ".cube" file, checks that it parses, and puts it first in the list. */
export async function importLut(
  backend: Pick<CatalogueBackend, "pickLut" | "readLut">,
  storage: KeyValueStorage | null = pageStorage(),
): Promise<LookEntry | null> {
  const path = await backend.pickLut();
  if (!path) return null;
  parse_cube_lut(await backend.readLut(path)); // a file that does not parse is refused here
  const base = last_path_part(path);
  const name = base.replace(/\.cube$/i, "");
  const entry = { path, name };
  const list = [entry, ...readLuts(storage).filter((e) => e.path !== path)].slice(0, MAX_LUTS);
  writeKey(storage, LUTS_KEY, JSON.stringify(list));
  return lutLook(entry);
}
