// The project driver: connects the project being edited with project files. It makes new
// projects, opens files, saves (on request, as "Save as", a few seconds after the last edit, when
// the window loses focus and before it closes) and goes back to Home. The document itself lives in
// the session store; files are read and written only through the engine's parse and serialise
// functions.
import { create } from "zustand";
import { last_path_part, new_project, serialize_project, type Project } from "@fennlow/engine";
import { accountStore, handBeforeSignOut } from "../account/accountStore";
import { backend } from "../backend/backend";
import type { CloseRequest } from "../backend/types";
import { errorMessage } from "../backend/errors";
import { closeProject, isDirty, markSaved, openProject, useEditor } from "./session";
import { useScreen } from "../kit/screen";
import { toast } from "../kit/toast";
import { prefsStore } from "../prefs/prefs";
import { encodeOffThread } from "./off_thread";
import { readOpenedProject } from "./read_off_thread";
import { recoveryWritesLanded, secureRecoveryCopy } from "./recovery";
import { projectThumbnail } from "./thumbnail";

export const saveStatus = create<{ saving: boolean; lastSaved: number; error: string | null }>(() => ({
  saving: false,
  lastSaved: 0,
  error: null,
}));

/** The open that runs (its path, or another caller's key), or null. Home shows it and waits. */
export const openingKey = create<{ key: string | null }>(() => ({ key: null }));

/** The project file being read, by the name the window shows for it; null while none is. */
export const openingProject = create<{ name: string | null }>(() => ({ name: null }));

const THUMB_INTERVAL_MS = 60_000;

/** What saves ask of the Drive sync, which hands them over itself (it sits above the driver). */
export interface DriveHooks {
  /** The project with the newest Drive etag the page knows. */
  stamp<P extends Project>(project: P): P;
  /** Starts, or starts again, the timer of the push that follows a save. */
  schedulePush(): void;
}

let drive: DriveHooks = { stamp: (project) => project, schedulePush: () => undefined };

/** Called once by the Drive sync when it loads, before any project opens. */
export function handDriveHooks(hooks: DriveHooks): void {
  drive = hooks;
}

const SAFE_IN_COPY = "Your work is safe in Fennlow's recovery copy; try Save as.";
const NOT_SAFE = "Your changes are not saved yet; try Save as.";

let running: Promise<Failure> | null = null;
/**
 * The last card taken: of which project, when, whether it shows the timeline's picture, and
 * whether saves have come since that it let pass (the minute between cards).
 */
let lastCapture: { projectId: string; at: number; pictured: boolean; stale: boolean } | null = null;

/** Shows a failure and answers its sentence: the actions below answer what the user was shown. */
function failed(error: unknown): string {
  const message = errorMessage(error);
  toast(message, { tone: "error" });
  return message;
}

/** What a project action answers: null when it did its work, else the sentence the user was shown. */
export type Failure = string | null;

/** Takes the project's card and sends it. Failures leave the card as it was. */
async function takeThumbnail(project: Project): Promise<void> {
  // Noted before capturing; a capture that gives nothing counts as a card without the picture.
  const taken = { projectId: project.id, at: Date.now(), pictured: false, stale: false };
  lastCapture = taken;
  const s = useEditor.getState();
  try {
    const card = await projectThumbnail(project, s.playhead, s.missing);
    if (!card) return;
    await backend.saveProjectThumb(project.id, card.jpeg);
    taken.pictured = card.pictured;
  } catch {
    // A missing thumbnail only leaves the recent card with its placeholder.
  }
}

/**
 * After a save: a card at most once a minute. A card that does not show the timeline's picture
 * yet (black, an empty timeline's) is taken again at the next save; one that only the minute held
 * back is stale, and the close takes it again.
 */
async function sendThumbnail(project: Project): Promise<void> {
  const last = lastCapture?.projectId === project.id ? lastCapture : null;
  if (last?.pictured && Date.now() - last.at <= THUMB_INTERVAL_MS) {
    last.stale = true;
    return;
  }
  await takeThumbnail(project);
}

/**
 * Before the editor closes: the card is taken again when it is black or older than the last save;
 * with `unknown`, also when this run took none (an earlier run's card may be black).
 */
async function refreshThumbnail(unknown: boolean): Promise<void> {
  const s = useEditor.getState();
  const project = s.project;
  if (!project || !s.path || isDirty(s)) return;
  const last = lastCapture?.projectId === project.id ? lastCapture : null;
  if (last ? last.pictured && !last.stale : !unknown) return;
  await takeThumbnail(project);
}

async function saveOnce(as: boolean): Promise<Failure> {
  const state = useEditor.getState();
  const project = state.project;
  if (!project) return null;
  saveStatus.setState({ saving: true });
  try {
    let target = state.path;
    if (!target || as) {
      target = await backend.pickSaveProject(project.name);
      // A cancelled dialog wrote nothing: the save state keeps telling about the last real save.
      if (!target) return null;
    }
    // The local file keeps the newest Drive etag too, so another start pushes against it.
    const stamped = drive.stamp({ ...project, modified: new Date().toISOString() });
    // Written out off the page's thread where a worker runs: a long project takes a while.
    const encoded = encodeOffThread({ kind: "save", path: target }, stamped);
    const bytes = encoded ? await encoded.catch(() => null) : null;
    if (bytes) await backend.saveProjectEncoded(bytes);
    else await backend.saveProject(target, serialize_project(stamped));
    const now = useEditor.getState();
    if (now.project?.id === project.id) {
      // Edits made while the file was written keep the project dirty; the autosave follows.
      if (now.rev === state.rev) markSaved(target);
      else useEditor.setState({ path: target });
    }
    await sendThumbnail(stamped);
    if (stamped.cloud?.enabled === true && (accountStore.getState().user?.sub ?? "") !== "") drive.schedulePush();
    if (useEditor.getState().path) saveStatus.setState({ lastSaved: Date.now(), error: null });
    return null;
  } catch (error) {
    const message = errorMessage(error);
    saveStatus.setState({ error: message });
    // Only claim the copy when it really holds this state.
    const safe = await secureRecoveryCopy();
    const shown = `${message} ${safe ? SAFE_IN_COPY : NOT_SAFE}`;
    toast(shown, { tone: "error" });
    return shown;
  } finally {
    saveStatus.setState({ saving: false });
  }
}

/** Saves the open project (asking for a file when it has none, or with `as`). Never rejects. */
export async function saveCurrentProject(options: { as?: boolean } = {}): Promise<Failure> {
  // Saves never overlap: each waits for the one that ran when it was asked for.
  while (running) await running;
  const task = saveOnce(options.as ?? false);
  running = task;
  try {
    return await task;
  } finally {
    if (running === task) running = null;
  }
}

/** A project is open, has a file and has unsaved edits. */
export function needsSave(): boolean {
  const s = useEditor.getState();
  return s.project !== null && s.path !== null && isDirty(s);
}

/**
 * Before the open project is replaced or closed: saves unsaved edits and answers whether it may
 * go. A failed or cancelled save keeps it, so its edits are never dropped without a file.
 */
export async function saveBeforeLeaving(): Promise<boolean> {
  const s = useEditor.getState();
  if (!s.project || !isDirty(s)) return true;
  await saveCurrentProject();
  return !isDirty();
}

/** Runs `task` while holding the opening key; does nothing when another key is held. */
export async function withOpeningKey(key: string, task: () => Promise<void>): Promise<void> {
  if (openingKey.getState().key !== null) return;
  openingKey.setState({ key });
  try {
    await task();
  } finally {
    openingKey.setState({ key: null });
  }
}

function missingText(count: number): string {
  return count === 1 ? "One file is missing. Its clips are striped red." : `${count} files are missing. Their clips are striped red.`;
}

/** A project file's name without its folder and extension. */
function fileTitle(path: string): string {
  const name = last_path_part(path) || path;
  return name.replace(/\.fennlow$/i, "") || name;
}

async function openNow(path: string, name?: string): Promise<Failure> {
  // Shown before anything is read: a long file takes a while.
  openingProject.setState({ name: name ?? fileTitle(path) });
  try {
    // Parsed and checked off the page's thread.
    const opened = await readOpenedProject(await backend.openProjectBytes(path));
    openProject(opened.project, opened.path);
    useEditor.setState({ missing: opened.missing });
    useScreen.getState().go("editor");
    if (opened.missing.length > 0) toast(missingText(opened.missing.length));
    return null;
  } catch (error) {
    return failed(error);
  } finally {
    openingProject.setState({ name: null });
  }
}

export const ANOTHER_OPENING = "Another project is opening. Try again once it is open.";

/**
 * Opens a project file in the editor; `name` is what to call it while it opens (else its file
 * name). Never rejects: a failure is a toast and nothing loads.
 */
export async function openProjectFile(path: string, name?: string): Promise<Failure> {
  const held = openingKey.getState().key;
  if (held !== null) return held === path ? openNow(path, name) : ANOTHER_OPENING;
  let answer: Failure = ANOTHER_OPENING;
  await withOpeningKey(path, async () => {
    answer = await openNow(path, name);
  });
  return answer;
}

/**
 * A project file handed over from outside (an "open-project" event): the open project is saved
 * first, and stays when that fails. The project already open is not opened again.
 */
export async function openFromOutside(path: string): Promise<void> {
  if (path === useEditor.getState().path) return;
  if (await saveBeforeLeaving()) await openProjectFile(path);
}

export interface NewProjectRequest {
  name: string;
  width: number;
  height: number;
  presetId?: string;
}

/** Makes a project with a file in the projects folder, opens it and saves it at once. */
export async function startNewProject(request: NewProjectRequest): Promise<Failure> {
  let project;
  let path: string;
  try {
    project = new_project({
      name: request.name,
      width: request.width,
      height: request.height,
      presetId: request.presetId,
    });
    path = await backend.newProjectPath(request.name);
  } catch (error) {
    return failed(error);
  }
  openProject(project, path);
  useScreen.getState().go("editor");
  return saveCurrentProject();
}

/**
 * Saves unsaved edits, then closes the editor and shows Home; stays when the save failed.
 * Answers whether it went.
 */
export async function closeToHome(): Promise<boolean> {
  if (!(await saveBeforeLeaving())) return false;
  await refreshThumbnail(true);
  closeProject();
  useScreen.getState().go("home");
  return true;
}

// The next account to sign in starts at Home, not in this one's project.
handBeforeSignOut(closeToHome);

/** Autosave a few seconds after the last edit, and a save when the window loses focus. */
export function startAutosave(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fire = () => {
    timer = null;
    const s = useEditor.getState();
    // During playback the save waits for the next edit.
    if (s.project && s.path && isDirty(s) && !s.playing) void saveCurrentProject();
  };
  const stop = useEditor.subscribe((s, prev) => {
    // An edit, or a file for a project edited while its first save ran.
    if (!s.path || (s.rev === prev.rev && s.path === prev.path)) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(fire, prefsStore.getState().autosaveSeconds * 1000);
  });
  const onBlur = () => {
    if (prefsStore.getState().saveOnBlur && needsSave()) void saveCurrentProject();
  };
  const target = typeof window === "undefined" ? null : window;
  target?.addEventListener("blur", onBlur);
  return () => {
    stop();
    if (timer !== null) clearTimeout(timer);
    target?.removeEventListener("blur", onBlur);
  };
}

/**
 * Before the window closes: the edit a focused field still holds is committed; a project with a
 * file and unsaved edits is saved, whatever the autosave and focus-loss settings say (closing is
 * not going to the background); one without a file has its recovery copy written at once with the
 * newest state. Completes once the files and the copy are written. Never fails.
 */
export async function finishBeforeClose(): Promise<void> {
  // Fields that commit on leaving (the project's name, a caption, a rename) do so now.
  const focused = typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null);
  focused?.blur?.();
  while (running) await running;
  const s = useEditor.getState();
  if (needsSave()) await saveCurrentProject();
  else if (s.project && isDirty(s)) await secureRecoveryCopy();
  // Only a card known to be black or stale: the window waits for it.
  await refreshThumbnail(false);
  // A save withdraws the copy: that too must land, or the next start offers older work.
  await recoveryWritesLanded();
}

/**
 * The key the desktop window sends behind the last key it took before a close (F24 with Ctrl, Alt
 * and Shift, which no one types). Keys wait in the web view while the page is busy and reach it
 * one at a time, after the close request itself: once this one has come, every key before it has
 * been handled.
 */
export function isInputMark(e: MarkKey): boolean {
  return isMark(e, "F24", 135);
}

/**
 * The key the desktop window sends behind the keys it took when a click follows them (F23 with
 * Ctrl, Alt and Shift): it holds the click until the web view hands this key back.
 */
export function isOrderMark(e: MarkKey): boolean {
  return isMark(e, "F23", 134);
}

type MarkKey = Pick<KeyboardEvent, "key" | "keyCode" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

// WebKitGTK names F23 and F24 "Unidentified" and tells them only by their key codes.
function isMark(e: MarkKey, key: string, keyCode: number): boolean {
  return (e.key === key || e.keyCode === keyCode) && e.ctrlKey && e.altKey && e.shiftKey && !e.metaKey;
}

/** How long a close waits for the input mark; the window's own wait for the answer is longer. */
export const INPUT_MARK_WAIT_MS = 3_000;

/** Answers the window's close request: the page handles the keys sent before it, finishes, then lets the window go. */
export function finishOnClose(): () => void {
  let live = true;
  let unlisten: (() => void) | undefined;
  let marked = false;
  let onMark: (() => void) | null = null;
  const target = typeof window === "undefined" ? null : window;
  // First of all, so that no control takes a mark for a key of its own. Not prevented: a handled
  // key would stay in the web view, and the window waits for it to come back.
  const mark = (event: Event) => {
    const e = event as KeyboardEvent;
    const close = isInputMark(e);
    if (!close && !isOrderMark(e)) return;
    e.stopImmediatePropagation();
    if (!close) return;
    marked = true;
    onMark?.();
  };
  target?.addEventListener("keydown", mark, { capture: true });
  const inputHandled = (request: CloseRequest | null) =>
    new Promise<void>((done) => {
      if (request?.inputMark !== true || marked) return done();
      const timer = setTimeout(done, INPUT_MARK_WAIT_MS);
      onMark = () => {
        clearTimeout(timer);
        done();
      };
    });
  // The native side asks once per close and closes anyway after a bounded wait.
  const onClose = (request: CloseRequest | null) =>
    void inputHandled(request)
      .then(finishBeforeClose)
      .catch(() => undefined)
      .finally(() => void backend.closeWindow().catch(() => undefined));
  void backend.onCloseRequested(onClose).then(
    (off) => {
      if (live) unlisten = off;
      else off();
    },
    () => undefined,
  );
  return () => {
    live = false;
    unlisten?.();
    target?.removeEventListener("keydown", mark, { capture: true });
  };
}
