// The recovery copy's text and the `kv_write` call that stores it, shared by the page and the
// worker that makes them off the page's thread.
import { serialize_project, type Project } from "@fennlow/engine";

export const RECOVERY_KEY = "recovery";

export interface RecoveryCopy {
  path: string | null;
  name: string;
  savedAt: number;
  json: string;
}

/** What a copy is made from. */
export interface CopySource {
  project: Project;
  path: string | null;
  savedAt: number;
}

export function recoveryCopy(source: CopySource): RecoveryCopy {
  return { path: source.path, name: source.project.name, savedAt: source.savedAt, json: serialize_project(source.project) };
}

/** The arguments of the `kv_write` that stores the copy, as JSON in UTF-8. */
export function encodedCopyWrite(source: CopySource): Uint8Array {
  return new TextEncoder().encode(JSON.stringify({ name: RECOVERY_KEY, text: JSON.stringify(recoveryCopy(source)) }));
}
