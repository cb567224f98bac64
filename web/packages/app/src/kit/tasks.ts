// Background tasks: the page's long work (imports, optimised copies, exports, analysis,
// downloads, Drive transfers) in one list that the status bar summarises. Producers add a task,
// move its fraction and finish it; the list keeps the latest 40.
import { create } from "zustand";
import { isolate } from "./bidi";

export type TaskKind = "proxy" | "thumbnails" | "export" | "convert" | "upload" | "download" | "analysis" | "import" | "other";
export type TaskState = "running" | "done" | "failed" | "cancelled";

export const TASK_ICONS: Record<TaskKind, string> = {
  proxy: "film",
  thumbnails: "photos",
  export: "export",
  convert: "duplicate",
  upload: "upload",
  download: "download",
  analysis: "waveform",
  import: "import",
  other: "clock",
};

export interface Task {
  id: string;
  kind: TaskKind;
  label: string;
  fraction: number | null;
  state: TaskState;
  started: number;
  ended?: number;
  detail?: string;
  error?: string;
  cancel?: () => void | Promise<void>;
  open?: () => void;
}

export const MAX_TASKS = 40;

export const useTasks = create<{ tasks: Task[] }>(() => ({ tasks: [] }));

let counter = 0;

export interface NewTask {
  id?: string;
  kind: TaskKind;
  label: string;
  fraction?: number | null;
  detail?: string;
  cancel?: () => void | Promise<void>;
  open?: () => void;
}

/** Starts a running task; one with the same id is replaced and moves to the end. */
export function addTask(request: NewTask): string {
  counter += 1;
  const id = request.id ?? `task-${Date.now().toString(36)}-${counter}`;
  const task: Task = {
    id,
    kind: request.kind,
    label: request.label,
    fraction: request.fraction ?? null,
    state: "running",
    started: Date.now(),
  };
  if (request.detail !== undefined) task.detail = request.detail;
  if (request.cancel) task.cancel = request.cancel;
  if (request.open) task.open = request.open;
  useTasks.setState((s) => ({ tasks: [...s.tasks.filter((t) => t.id !== id), task].slice(-MAX_TASKS) }));
  return id;
}

function change(id: string, fn: (t: Task) => Task | null): void {
  useTasks.setState((s) => {
    let changed = false;
    const tasks = s.tasks.map((t) => {
      if (t.id !== id) return t;
      const next = fn(t);
      if (!next) return t;
      changed = true;
      return next;
    });
    return changed ? { tasks } : s;
  });
}

/** Merges changes into a running task; a finished task stays as it ended. */
export function updateTask(id: string, changes: Partial<Pick<Task, "label" | "fraction" | "detail" | "open">>): void {
  change(id, (t) => (t.state === "running" ? { ...t, ...changes } : null));
}

export function finishTask(id: string, state: Exclude<TaskState, "running">, extra: { detail?: string; error?: string } = {}): void {
  change(id, (t) => {
    const next: Task = { ...t, state, ended: Date.now(), ...extra };
    if (state === "done") next.fraction = 1;
    delete next.cancel;
    return next;
  });
}

/** Stops a running task through its own cancel; it ends as cancelled whatever that does. */
export async function cancelTask(id: string): Promise<void> {
  const task = useTasks.getState().tasks.find((t) => t.id === id);
  if (!task || task.state !== "running") return;
  try {
    await task.cancel?.();
  } catch {
    // Stopping is best effort; the task still ends here.
  }
  finishTask(id, "cancelled");
}

export function clearFinished(): void {
  useTasks.setState((s) => ({ tasks: s.tasks.filter((t) => t.state === "running") }));
}

export interface TaskSummary {
  running: number;
  failed: number;
  fraction: number | null;
  label: string;
}

export function taskSummary(tasks: readonly Task[]): TaskSummary {
  const running = tasks.filter((t) => t.state === "running");
  const failed = tasks.filter((t) => t.state === "failed").length;
  const known = running.every((t) => t.fraction !== null);
  const fraction = running.length > 0 && known ? running.reduce((s, t) => s + (t.fraction ?? 0), 0) / running.length : null;
  let label: string;
  if (running.length === 1) label = running[0].label;
  else if (running.length > 1) label = `${running.length} tasks`;
  else if (failed > 0) label = `${failed} failed`;
  else label = "All done";
  return { running: running.length, failed, fraction, label };
}

// --- Feeders ----------------------------------------------------------------------------------

export interface ProxyFeedState {
  proxying: Record<string, number>;
  assets: readonly { id: string; name: string; proxyPath?: string }[];
}

/** How each optimised copy's job ended, by asset id: written by the flow that ran it. */
const proxyEnds = new Map<string, { state: "done" | "failed" | "cancelled" }>();

const PROXY_FAILED = "The optimised copy could not be made.";

/**
 * The job of an asset's optimised copy ended: its task (still running when the project was left
 * meanwhile) ends the same way.
 */
export function endProxyTask(assetId: string, state: "done" | "failed" | "cancelled"): void {
  proxyEnds.set(assetId, { state });
  const id = `proxy:${assetId}`;
  if (useTasks.getState().tasks.some((t) => t.id === id && t.state === "running")) {
    finishTask(id, state, state === "failed" ? { error: PROXY_FAILED } : {});
  }
}

/**
 * Follows the editor's running optimised copies: answers a function to call on every change of
 * them. A copy that leaves the map ends as its job ended; without word from its job, done when
 * its asset has its copy, else failed, but while the asset is not in the project shown (the
 * project was left) it runs on until its job ends.
 */
export function proxyFeeder(): (state: ProxyFeedState) => void {
  const mine = new Set<string>();
  return ({ proxying, assets }) => {
    for (const [assetId, fraction] of Object.entries(proxying)) {
      const id = `proxy:${assetId}`;
      if (mine.has(id)) updateTask(id, { fraction });
      else {
        mine.add(id);
        proxyEnds.delete(assetId);
        const name = assets.find((a) => a.id === assetId)?.name;
        addTask({ id, kind: "proxy", label: `Optimising ${name ? isolate(name) : "media"}`, fraction });
      }
    }
    for (const id of [...mine]) {
      const assetId = id.slice("proxy:".length);
      if (Object.hasOwn(proxying, assetId)) continue;
      mine.delete(id);
      const running = useTasks.getState().tasks.some((t) => t.id === id && t.state === "running");
      if (!running) continue;
      const ended = proxyEnds.get(assetId);
      const asset = assets.find((a) => a.id === assetId);
      if (ended) finishTask(id, ended.state, ended.state === "failed" ? { error: PROXY_FAILED } : {});
      else if (asset?.proxyPath) finishTask(id, "done");
      else if (asset) finishTask(id, "failed", { error: PROXY_FAILED });
    }
  };
}

export interface Transfer {
  id: string;
  label: string;
  done: number;
  total: number;
  state: "running" | "failed" | "local" | "done";
}

/** Turns the Drive transfer list into tasks; call it on every change of the list. */
export function feedTransfers(transfers: readonly Transfer[]): void {
  for (const transfer of transfers) {
    const id = `cloud:${transfer.id}`;
    const fraction = transfer.total > 0 ? Math.min(1, transfer.done / transfer.total) : null;
    const existing = useTasks.getState().tasks.find((t) => t.id === id);
    if (existing && existing.state !== "running") continue;
    if (existing) updateTask(id, { fraction });
    else addTask({ id, kind: "upload", label: transfer.label, fraction });
    if (transfer.state === "running") continue;
    if (transfer.state === "failed") finishTask(id, "failed");
    else if (transfer.state === "local") finishTask(id, "done", { detail: "Too big for Drive, kept on this computer" });
    else finishTask(id, "done");
  }
}
