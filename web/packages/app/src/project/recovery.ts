// The recovery copy: while the open project has unsaved edits, the whole document is kept in the
// native named value "recovery", so a crash or a kill loses nothing. The next start offers it.
import { create } from "zustand";
import { now_iso, parse_project, type Project } from "@fennlow/engine";
import { backend } from "../backend/backend";
import { applyEdit, isDirty, openProject, useEditor, type EditorState } from "./session";
import { useScreen } from "../kit/screen";
import { toast } from "../kit/toast";
import { prefsStore } from "../prefs/prefs";
import { encodeOffThread } from "./off_thread";
import { recoveryCopy, RECOVERY_KEY, type CopySource, type EncodedBytes, type RecoveryCopy } from "./project_writes";
import { isolate } from "../kit/bidi";

export type { RecoveryCopy };
/** Later edits are copied at most this often; the first one after a quiet spell at once. */
const RECOVERY_INTERVAL_MS = 4_000;

export const recoveryOffer = create<{ offer: RecoveryCopy | null }>(() => ({ offer: null }));

/** Whether the stored value is a copy this run wrote (and so may withdraw). */
let wroteCopy = false;
/** Copy writes queued or running; the value may hold this run's copy once they land. */
let copiesInFlight = 0;
/** The rev of the open project that the stored copy holds; null when it holds none of this session. */
let copiedRev: number | null = null;
let lastWrite = 0;
let pending: ReturnType<typeof setTimeout> | null = null;
/** Writes run one after another, so a withdrawal never lands before an older copy. */
let writes: Promise<unknown> = Promise.resolve();

function sourceOf(state: EditorState): CopySource | null {
  if (!state.project || !isDirty(state)) return null;
  return { project: state.project, path: state.path, savedAt: Date.now() };
}

async function storeCopy(source: CopySource, encoded: Promise<EncodedBytes> | null): Promise<void> {
  const bytes = encoded ? await encoded.catch(() => null) : null;
  if (bytes) await backend.kvWriteEncoded(bytes);
  else await backend.kvWrite(RECOVERY_KEY, JSON.stringify(recoveryCopy(source)));
}

/** Stores the copy of the editor's present state; answers whether the value now holds it. */
function writeCopy(): Promise<boolean> {
  const state = useEditor.getState();
  const copy = sourceOf(state);
  // Made at once from the present state, while the write waits its turn.
  const encoded =
    copy !== null && prefsStore.getState().recoveryCopy
      ? encodeOffThread({ kind: "copy", path: copy.path, savedAt: copy.savedAt }, copy.project)
      : null;
  const run = async (): Promise<boolean> => {
    if (copy !== null && !prefsStore.getState().recoveryCopy) return false;
    // A run that never wrote a copy leaves another run's copy alone.
    if (copy === null && !wroteCopy) return false;
    try {
      if (copy === null) await backend.kvWrite(RECOVERY_KEY, "");
      else await storeCopy(copy, encoded);
    } catch {
      // Only a copy that reached the disk counts; the previous value may be older.
      copiedRev = null;
      return false;
    }
    wroteCopy = copy !== null;
    copiedRev = copy === null ? null : state.rev;
    return copy !== null;
  };
  if (copy === null) return queue(run);
  copiesInFlight += 1;
  return queue(async () => {
    try {
      return await run();
    } finally {
      copiesInFlight -= 1;
    }
  });
}

function queue(run: () => Promise<boolean>): Promise<boolean> {
  const done = writes.then(run);
  writes = done;
  return done;
}

function cancelPending(): void {
  if (pending !== null) clearTimeout(pending);
  pending = null;
}

/** Keeps the copy in step with the editor: written while dirty, withdrawn once clean. */
export function watchRecovery(): () => void {
  const stop = useEditor.subscribe((state, prev) => {
    if (!state.project || !isDirty(state)) {
      cancelPending();
      // A copy still on its way counts too: the withdrawal queues behind it and removes it.
      if (wroteCopy || copiesInFlight > 0) void writeCopy();
      return;
    }
    if (state.rev === prev.rev || pending !== null) return;
    const wait = Math.max(0, RECOVERY_INTERVAL_MS - (Date.now() - lastWrite));
    pending = setTimeout(() => {
      pending = null;
      lastWrite = Date.now();
      void writeCopy();
    }, wait);
  });
  return () => {
    stop();
    cancelPending();
  };
}

/**
 * Writes the copy now and answers whether it holds the editor's present state, so that a failed
 * save can tell the user their work is safe only when it is.
 */
export async function secureRecoveryCopy(): Promise<boolean> {
  cancelPending();
  lastWrite = Date.now();
  const rev = useEditor.getState().rev;
  const written = await writeCopy();
  return written && copiedRev === rev;
}

/** Completes once every copy write asked for so far has landed (a withdrawal after a save too). */
export async function recoveryWritesLanded(): Promise<void> {
  for (let last = writes; ; last = writes) {
    await last;
    if (last === writes) return;
  }
}

/** Reads a stored copy; anything unusable is no copy. */
export function readRecoveryCopy(text: string | null): RecoveryCopy | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const { path, name, savedAt, json } = value as Record<string, unknown>;
  if (typeof json !== "string" || typeof savedAt !== "number") return null;
  try {
    parse_project(json);
  } catch {
    return null;
  }
  return {
    path: typeof path === "string" ? path : null,
    name: typeof name === "string" ? name : "Untitled",
    savedAt,
    json,
  };
}

export async function loadRecoveryOffer(): Promise<void> {
  let text: string | null = null;
  try {
    text = await backend.kvRead(RECOVERY_KEY);
  } catch {
    text = null;
  }
  recoveryOffer.setState({ offer: readRecoveryCopy(text) });
}

export async function discardRecoveryCopy(): Promise<void> {
  recoveryOffer.setState({ offer: null });
  await backend.kvWrite(RECOVERY_KEY, "").catch(() => undefined);
}

export async function restoreRecoveryCopy(): Promise<void> {
  const offer = recoveryOffer.getState().offer;
  if (!offer) return;
  const setAside = async () => {
    toast("That copy can't be opened. It has been set aside.", { tone: "error" });
    await discardRecoveryCopy();
  };
  let project: Project;
  try {
    project = parse_project(offer.json);
  } catch {
    return setAside();
  }
  // Its media are granted to the page as an opened file's are, so that their pictures and
  // filmstrips can be drawn; without an answer they stay blank and nothing else changes.
  const missing = await backend.checkProjectAssets(offer.json).catch((): string[] => []);
  try {
    openProject(project, offer.path);
  } catch {
    return setAside();
  }
  useEditor.setState({ missing });
  // One undo step, so the project is dirty (autosave and the copy take over) and undo gives
  // back the copy exactly as it was stored.
  applyEdit((project) => ({ ...project, modified: now_iso() }), "Restore unsaved changes");
  useScreen.getState().go("editor");
  recoveryOffer.setState({ offer: null });
  toast(`Restored the changes to ${isolate(offer.name)}.`, { tone: "success" });
}

/** The offer notice's time: short weekday, hour and minute. */
export function savedAtText(savedAt: number): string {
  return new Date(savedAt).toLocaleString("en-GB", { weekday: "short", hour: "2-digit", minute: "2-digit" });
}
