// The open project with its undo history, and the editing session around it, in one store that
// the editor and every other screen read. Every change of the document goes through `applyEdit`,
// `undo` or `redo`, so `rev` counts history changes and the project is dirty whenever `rev` differs
// from `savedRev`. The history lives in the store itself, so opening, closing and every step change
// it together with the fields published from it in one update. It sits below the editor so that
// Home, the driver, the viewer and the sheets can read and change the document without the editor.
import { create } from "zustand";
import { deep_equal, EditHistory, project_duration, type Project } from "@fennlow/engine";
import { errorMessage, FALLBACK_MESSAGE } from "../backend/errors";
import { probeHooks } from "../diagnostics/probe";
import { toast } from "../kit/toast";
import { prefsStore, type PreviewQuality } from "../prefs/prefs";
import { initial_workspace, remember_workspace, type Workspace } from "../prefs/workspace";

export type Tool = "select" | "track-select" | "ripple" | "roll" | "slip" | "slide" | "blade" | "hand" | "zoom";

/** The fields that go back to their first values whenever a project is opened or closed. */
export interface EditorSession {
  dockTool: string;
  keyframeLanes: boolean;
  linking: boolean;
  quality: PreviewQuality;
  snapping: boolean;
  rev: number;
  savedRev: number;
  canUndo: boolean;
  canRedo: boolean;
  undoLabel: string;
  selection: string[];
  playhead: number;
  playing: boolean;
  zoom: number;
  tool: Tool;
  missing: string[];
  browserAsset: string | null;
  // The editing screen's view switches, sheets, range and running copies.
  browserTab: string;
  fxTab: string;
  scopes: boolean;
  safeArea: boolean;
  grid: boolean;
  rate: number;
  monitor: "program" | "source";
  paletteOpen: boolean;
  shareOpen: boolean;
  exportOpen: boolean;
  inPoint: number | null;
  outPoint: number | null;
  proxying: Record<string, number>;
  redoLabel: string;
}

export interface EditorState extends EditorSession {
  project: Project | null;
  /** The open project's undo history; null while no project is open. Changed only through this module. */
  history: EditHistory | null;
  path: string | null;
  workspace: Workspace;
}

const SESSION: Readonly<EditorSession> = Object.freeze({
  dockTool: "media",
  keyframeLanes: true,
  linking: true,
  quality: "full",
  snapping: true,
  rev: 0,
  savedRev: 0,
  canUndo: false,
  canRedo: false,
  undoLabel: "",
  selection: [],
  playhead: 0,
  playing: false,
  zoom: 80,
  tool: "select",
  missing: [],
  browserAsset: null,
  browserTab: "project",
  fxTab: "effects",
  scopes: false,
  safeArea: false,
  grid: false,
  rate: 1,
  monitor: "program",
  paletteOpen: false,
  shareOpen: false,
  exportOpen: false,
  inPoint: null,
  outPoint: null,
  proxying: {},
  redoLabel: "",
});

export const useEditor = create<EditorState>(() => ({
  ...SESSION,
  project: null,
  history: null,
  path: null,
  workspace: safeInitialWorkspace(),
}));

function safeInitialWorkspace(): Workspace {
  try {
    return initial_workspace(prefsStore.getState());
  } catch {
    return "darazav";
  }
}

/** Timeline pixels per second that show the whole project in `width` pixels. */
export function fitZoom(project: Project, width = 1100): number {
  return Math.max(4, Math.min(400, (width - 80) / Math.max(5, project_duration(project))));
}

export function isDirty(state: Pick<EditorState, "rev" | "savedRev"> = useEditor.getState()): boolean {
  return state.rev !== state.savedRev;
}

/** The present project: the history's, else the store's. */
export function currentProject(): Project | null {
  const s = useEditor.getState();
  return s.history?.present ?? s.project;
}

/** The open project's id and the id of its present undo step; null while nothing is open. */
export function presentStep(): { projectId: string; step: number } | null {
  const { history } = useEditor.getState();
  return history ? { projectId: history.present.id, step: history.presentId } : null;
}

/** The project as the file holds it: as opened, or as last saved. */
let saved: Project | null = null;

/** Opens a document for editing with a fresh history; the project is clean afterwards. */
export function openProject(project: Project, path: string | null): void {
  const prefs = prefsStore.getState();
  const before = useEditor.getState().project;
  const fresh: Partial<EditorState> = {
    ...SESSION,
    project,
    history: new EditHistory(project),
    path,
    zoom: fitZoom(project),
    quality: prefs.previewQuality,
  };
  if (before?.id === project.id) {
    // Another copy of the same project keeps the user's switches.
    const s = useEditor.getState();
    Object.assign(fresh, { snapping: s.snapping, linking: s.linking, keyframeLanes: s.keyframeLanes });
  } else {
    Object.assign(fresh, {
      snapping: prefs.snapDefault,
      linking: prefs.linkDefault,
      keyframeLanes: prefs.keyframeLanesDefault,
    });
  }
  held = null;
  saved = project;
  useEditor.setState(fresh);
}

/** Drops the history; nothing counts as open or unsaved afterwards. */
export function closeProject(): void {
  held = null;
  saved = null;
  useEditor.setState({ ...SESSION, project: null, history: null, path: null });
}

/** The present project is what the file at `path` (the current path when none) now holds. */
export function markSaved(path?: string): void {
  const { rev, path: current, history } = useEditor.getState();
  saved = history?.present ?? null;
  useEditor.setState({ savedRev: rev, path: path ?? current });
}

/** Publishes the history's present, with a held change shown on it; `rev` counts the change. */
function refresh(history: EditHistory, extra: Partial<EditorState> = {}): void {
  const project = held && !held.quiet ? heldOn(held, history.present) : history.present;
  const ids = new Set<string>();
  for (const track of project.tracks) for (const clip of track.clips) ids.add(clip.id);
  const s = useEditor.getState();
  useEditor.setState({
    project,
    rev: s.rev + 1,
    canUndo: history.canUndo,
    canRedo: history.canRedo,
    undoLabel: history.undoLabel ?? "",
    redoLabel: history.redoLabel ?? "",
    selection: s.selection.filter((id) => ids.has(id)),
    ...extra,
  });
}

/**
 * Runs `change` on the present project and records its result as one undo step. Answers whether
 * the document changed; a refused edit shows its reason and changes nothing.
 */
export function applyEdit(change: (project: Project) => Project, label: string, coalesceKey?: string): boolean {
  const { history } = useEditor.getState();
  if (!history) return false;
  let next: Project;
  try {
    next = change(history.present);
  } catch (error) {
    const text = errorMessage(error);
    toast(text === FALLBACK_MESSAGE || text === "" ? "That edit is not possible." : text, { tone: "error" });
    return false;
  }
  if (next === history.present) return false;
  history.push(next, label, coalesceKey);
  refresh(history);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Held edits. While a clip, a slider or a fader is held, its change is shown on the present
// project without a history step; whatever changes the history meanwhile (a probe result, an
// undo) is shown under it at once, and the release records the change onto the project as it is
// then, so nothing that happened during the gesture is lost or reverted.

interface Held {
  change: (project: Project) => Project;
  /** Why the latest change was refused; the last good picture stays meanwhile. */
  failed: unknown;
  /** The last good picture and the present it was made from. */
  shown: Project;
  from: Project;
  /** The holder draws the change itself (a timeline drag); the store shows the present. */
  quiet: boolean;
}

let held: Held | null = null;

/** The held change on `present`, or the last good picture when the engine refuses it there. */
function heldOn(h: Held, present: Project): Project {
  if (h.from === present) return h.shown;
  try {
    h.shown = h.change(present);
    h.failed = null;
  } catch (error) {
    h.failed = error;
    h.shown = present;
  }
  h.from = present;
  return h.shown;
}

/**
 * Shows `change` on the present project while a control is held; each call replaces the held
 * change (a drag gives the whole change from its start, not a step from the last one). A change
 * the engine refuses keeps the last good one and its picture until the next.
 */
export function holdEdit(change: (project: Project) => Project, options: { quiet?: boolean } = {}): void {
  const { history } = useEditor.getState();
  if (!history) return;
  const quiet = options.quiet === true;
  if (quiet) {
    // The holder has already tried the change on the present.
    held = { change, failed: null, shown: history.present, from: history.present, quiet };
    return;
  }
  try {
    const shown = change(history.present);
    held = { change, failed: null, shown, from: history.present, quiet };
    useEditor.setState({ project: shown });
  } catch (error) {
    if (held) held.failed = error;
    else held = { change: (p) => p, failed: error, shown: history.present, from: history.present, quiet };
  }
}

/** Whether a change is held. */
export function isHeld(): boolean {
  return held !== null;
}

export interface ReleaseOptions {
  /** False: the change is dropped and the present shown again. */
  commit?: boolean;
  coalesceKey?: string;
  /** The key names one gesture: its step is amended however long ago it was made. */
  gestureKey?: boolean;
  /** When the latest change was refused: show why and record nothing (else the last good one is recorded). */
  reportRefusal?: boolean;
}

/**
 * Ends the held change, recording it onto the present project as it is now as one step with the
 * label; answers whether the document changed. A change that leaves the project as it was
 * records nothing.
 */
export function releaseHeld(label: string, options: ReleaseOptions = {}): boolean {
  const h = held;
  held = null;
  const { history } = useEditor.getState();
  if (!h || !history) return false;
  const showPresent = () => {
    if (useEditor.getState().project !== history.present) useEditor.setState({ project: history.present });
  };
  if (options.commit === false) {
    showPresent();
    return false;
  }
  if (h.failed && options.reportRefusal) {
    showPresent();
    toast(errorMessage(h.failed) || "That value is not possible.", { tone: "error" });
    return false;
  }
  const change = (p: Project) => {
    const next = h.change(p);
    return next === p || deep_equal(next, p) ? p : next;
  };
  const key = options.coalesceKey;
  const changed = key !== undefined && options.gestureKey ? applyHeldEdit(change, label, key) : applyEdit(change, label, key);
  if (!changed) showPresent();
  return changed;
}

/**
 * Records a change that belongs to a gesture already released (the double click after a
 * fader's press): the changes under one key of their own stay one undo step however much time
 * passed since the step was made.
 */
export function applyHeldEdit(change: (project: Project) => Project, label: string, gestureKey: string): boolean {
  const { history } = useEditor.getState();
  if (!history) return false;
  const present = history.steps[history.index];
  if (history.index === 0 || present.coalesceKey !== gestureKey) return applyEdit(change, label, gestureKey);
  // The step is replaced as if no time had passed since it was made.
  const clock = history.now;
  history.now = () => present.at;
  try {
    return applyEdit(change, label, gestureKey);
  } finally {
    history.now = clock;
  }
}

/**
 * Rewrites every step of the history with `change` (an import's result replacing its
 * placeholder), so that undo and redo never bring the old form back. Not an undo step itself.
 */
export function rewriteHistory(change: (project: Project) => Project): void {
  const { history } = useEditor.getState();
  if (!history) return;
  const before = history.present;
  history.rewrite(change);
  if (history.present === before) return;
  refresh(history);
  // Back to what the file holds (an import that failed took out all that it added): nothing is unsaved.
  if (history.present === saved) useEditor.setState({ savedRev: useEditor.getState().rev });
}

export function undo(): void {
  const { history } = useEditor.getState();
  if (!history?.canUndo) return;
  history.undo();
  refresh(history);
}

export function redo(): void {
  const { history } = useEditor.getState();
  if (!history?.canRedo) return;
  history.redo();
  refresh(history);
}

// Playback and the viewer: the playhead moves every frame without a store update.
type Listener = (t: number) => void;
const playheadListeners = new Set<Listener>();
let signalValue = 0;

/** The playhead as a value that changes every frame while playing. */
export const playheadSignal = {
  get: () => signalValue,
  set(t: number): void {
    if (t === signalValue) return;
    signalValue = t;
    for (const l of [...playheadListeners]) l(t);
  },
  subscribe(listener: Listener): () => void {
    playheadListeners.add(listener);
    return () => playheadListeners.delete(listener);
  },
};
useEditor.subscribe((s) => playheadSignal.set(s.playhead));

/** Writes the playhead without notifying the store's subscribers (the playback clock, every frame). */
export function setPlayheadFast(t: number): void {
  (useEditor.getState() as { playhead: number }).playhead = t;
  playheadSignal.set(t);
}

let refreshTimer: ReturnType<typeof setTimeout> | null = null;
/** One store notification after the delay (at once for 0). */
export function refreshSoon(delay = 90): void {
  if (refreshTimer) clearTimeout(refreshTimer);
  const run = () => {
    refreshTimer = null;
    useEditor.setState({ playhead: useEditor.getState().playhead });
  };
  if (delay <= 0) run();
  else refreshTimer = setTimeout(run, delay);
}

/** Moves the playhead to t snapped to the project's frames, within the project. */
export function seek(t: number): void {
  const project = useEditor.getState().project;
  if (!project || !Number.isFinite(t)) return;
  const end = project_duration(project);
  const fps = project.settings.fps;
  let x = Math.round((Math.max(0, Math.min(end, t)) * fps.num) / fps.den);
  // Past the end means the last frame boundary within the project.
  if ((x * fps.den) / fps.num > end) x = Math.floor((end * fps.num) / fps.den);
  setPlayheadFast((x * fps.den) / fps.num);
  refreshSoon();
}

export function setWorkspace(workspace: Workspace): void {
  remember_workspace(workspace);
  useEditor.setState({ workspace });
}

// What automated runs read of the editor.
probeHooks.editor = () => {
  const s = useEditor.getState();
  return {
    workspace: s.workspace,
    path: s.path,
    dirty: isDirty(s),
    playing: s.playing,
    playhead: s.playhead,
    selection: [...s.selection],
    tool: s.tool,
    zoom: s.zoom,
    browserAsset: s.browserAsset,
    dockTool: s.dockTool,
    canUndo: s.canUndo,
    canRedo: s.canRedo,
    undoLabel: s.undoLabel,
    missing: [...s.missing],
    project: s.project === null ? null : structuredClone(s.project),
  };
};
