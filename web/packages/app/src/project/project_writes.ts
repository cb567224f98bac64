// The project's writes to the native side that carry its whole text (the recovery copy, a save),
// as the encoded arguments of their calls. A worker makes them off the page's thread; the page
// sends it only the parts of the project that changed since the last one it sent.
import { serialize_project, type Project, type Track } from "@fennlow/engine";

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

const encode = (args: unknown) => new TextEncoder().encode(JSON.stringify(args));

/** A write: the recovery copy, or a save of the project to a file. */
export type WriteJob = { kind: "copy"; path: string | null; savedAt: number } | { kind: "save"; path: string };

/** The arguments of the call that makes the write, as JSON in UTF-8. */
export function encodedWrite(job: WriteJob, project: Project): Uint8Array {
  if (job.kind === "save") return encode({ path: job.path, json: serialize_project(project) });
  return encode({ name: RECOVERY_KEY, text: JSON.stringify(recoveryCopy({ project, path: job.path, savedAt: job.savedAt })) });
}

/**
 * A project as the members that changed since the one sent before (`base`) and its tracks, each
 * either sent or the index of the same track in that one. Edits share what they leave alone, so
 * an edit sends a track or two, not the whole project.
 */
export interface ProjectDelta {
  base: boolean;
  changed: Record<string, unknown>;
  removed: string[];
  tracks: (Track | number)[];
}

export function projectDelta(project: Project, base: Project | null): ProjectDelta {
  const p = project as unknown as Record<string, unknown>;
  const b = base as unknown as Record<string, unknown> | null;
  const changed: Record<string, unknown> = {};
  for (const k of Object.keys(p)) if (k !== "tracks" && (!b || b[k] !== p[k])) changed[k] = p[k];
  const removed = b ? Object.keys(b).filter((k) => !(k in p)) : [];
  const at = new Map(base?.tracks.map((t, i) => [t, i]));
  return { base: base !== null, changed, removed, tracks: project.tracks.map((t) => at.get(t) ?? t) };
}

export function applyDelta(delta: ProjectDelta, base: Project | null): Project {
  if (delta.base && !base) throw new Error("A change came without the project it changes.");
  const p: Record<string, unknown> = delta.base ? { ...(base as unknown as Record<string, unknown>) } : {};
  for (const k of delta.removed) delete p[k];
  Object.assign(p, delta.changed);
  p.tracks = delta.tracks.map((t) => (typeof t === "number" ? base!.tracks[t] : t));
  return p as unknown as Project;
}

export interface WriteRequest {
  id: number;
  job: WriteJob;
  project: ProjectDelta;
}

export type WriteAnswer = { id: number; bytes: Uint8Array } | { id: number; error: string };

/** The worker's side: the project it was sent last, and the answer to each request. */
export function writesWorker(): (request: WriteRequest) => WriteAnswer {
  let last: Project | null = null;
  return ({ id, job, project }) => {
    try {
      last = applyDelta(project, last);
      return { id, bytes: encodedWrite(job, last) };
    } catch (error) {
      return { id, error: String(error) };
    }
  };
}
