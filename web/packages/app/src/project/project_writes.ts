// The project's writes to the native side that carry its whole text (the recovery copy, a save),
// as the encoded arguments of their calls. A worker makes them off the page's thread; the page
// sends it only the parts of the project that changed since the last one it sent, and long
// tracks ahead in pieces, so that no single message takes the page's thread for long.
import { serialize_project, type Clip, type Project, type Track } from "@fennlow/engine";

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
  /** Each track sent, the index of the same track in the base, or a track sent ahead in pieces. */
  tracks: (Track | number | { piece: number })[];
}

/** Part of a track sent ahead of its request: its members without clips, then its clips in order. */
export type TrackPiece = { piece: number; track: Omit<Track, "clips"> } | { piece: number; clips: Clip[] };

export function projectDelta(project: Project, base: Project | null): ProjectDelta {
  const p = project as unknown as Record<string, unknown>;
  const b = base as unknown as Record<string, unknown> | null;
  const changed: Record<string, unknown> = {};
  for (const k of Object.keys(p)) if (k !== "tracks" && (!b || b[k] !== p[k])) changed[k] = p[k];
  const removed = b ? Object.keys(b).filter((k) => !(k in p)) : [];
  const at = new Map(base?.tracks.map((t, i) => [t, i]));
  return { base: base !== null, changed, removed, tracks: project.tracks.map((t) => at.get(t) ?? t) };
}

export function applyDelta(delta: ProjectDelta, base: Project | null, pieces: ReadonlyMap<number, Track> = new Map()): Project {
  if (delta.base && !base) throw new Error("A change came without the project it changes.");
  const p: Record<string, unknown> = delta.base ? { ...(base as unknown as Record<string, unknown>) } : {};
  for (const k of delta.removed) delete p[k];
  Object.assign(p, delta.changed);
  p.tracks = delta.tracks.map((t) => {
    if (typeof t === "number") return base!.tracks[t];
    if (!("piece" in t)) return t;
    const track = pieces.get(t.piece);
    if (!track) throw new Error("A track came without its pieces.");
    return track;
  });
  return p as unknown as Project;
}

export interface WriteRequest {
  id: number;
  job: WriteJob;
  project: ProjectDelta;
}

/** What the page sends the worker: a track's piece, or a request that may use them. */
export type WriteMessage = WriteRequest | TrackPiece;

/** Encoded arguments: bytes, or a Blob of them (made where they were encoded). */
export type EncodedBytes = Uint8Array | Blob;

export type WriteAnswer<B extends EncodedBytes = Uint8Array> = { id: number; bytes: B } | { id: number; error: string };

/**
 * The worker's side: the project it was sent last, the tracks being pieced together, and the
 * answer to each request (none to a piece).
 */
export function writesWorker(): (message: WriteMessage) => WriteAnswer | null {
  let last: Project | null = null;
  const pieces = new Map<number, Track>();
  return (message) => {
    if (!("job" in message)) {
      if ("track" in message) pieces.set(message.piece, { ...message.track, clips: [] } as Track);
      else pieces.get(message.piece)?.clips.push(...message.clips);
      return null;
    }
    const { id, job, project } = message;
    try {
      last = applyDelta(project, last, pieces);
      return { id, bytes: encodedWrite(job, last) };
    } catch (error) {
      // The page sends the next project whole; a change against this one must not be applied.
      last = null;
      return { id, error: String(error) };
    } finally {
      // A request uses the pieces sent before it; they are never used again.
      pieces.clear();
    }
  };
}
