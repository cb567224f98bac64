// The page's Drive sync: a few seconds after each save of a Drive-enabled project the open
// project goes to the Drive under an etag precondition, then the media the Drive lacks follow one
// at a time; a push that meets another computer's save sets a conflict for the user to settle;
// a Drive project missing here becomes a new local project with its media brought back. All of
// it acts only for a user signed in with the identity service, and forgets everything when that
// user changes.
import { create } from "zustand";
import { parse_project, serialize_project, type Asset, type Project } from "@fennlow/engine";
import { accountStore } from "../account/accountStore";
import { backend } from "../backend/backend";
import { errorCode, errorMessage } from "../backend/errors";
import { toast } from "../kit/toast";
import { handDriveHooks, openProjectFile, withOpeningKey } from "../project/driver";
import { useEditor } from "../project/session";

export interface DriveActivityEntry {
  /** "up:" or "down:" followed by the asset id. */
  id: string;
  label: string;
  done: number;
  total: number;
  state: "running" | "done" | "failed" | "local";
}

export interface DriveConflict {
  projectId: string;
  /** The Drive copy's document text. */
  drive: string;
  etag: string | null;
}

export interface DriveProjectRecord {
  id: string;
  name: string;
  modified: string;
}

export const DriveSyncState = create<{ list: DriveActivityEntry[]; conflict: DriveConflict | null }>(() => ({
  list: [],
  conflict: null,
}));

export const PUSH_DELAY_MS = 3000;
/** The upload limit when the Drive's usage cannot be read. */
export const DEFAULT_UPLOAD_LIMIT = 200 * 1024 * 1024;
const ACTIVITY_KEEP = 12;
const PROJECT_PATH = /^projects\/([A-Za-z0-9_-]+)\/project\.fennlow$/;

// The page session's memory of the Drive, for the signed-in user only.
let knownEtags = new Map<string, string>();
let knownMedia = new Map<string, Set<string>>();
let uploadLimit: number | null = null;
let pushTimer: ReturnType<typeof setTimeout> | null = null;
// Bumped whenever the user changes: work started for the previous user drops its results.
let generation = 0;
let listener: Promise<void> | null = null;

const subOf = (): string => accountStore.getState().user?.sub ?? "";

/** Forgets everything the sync knew: another user signed in, or nobody is. */
export function reset_drive_sync(): void {
  if (pushTimer !== null) clearTimeout(pushTimer);
  pushTimer = null;
  knownEtags = new Map();
  knownMedia = new Map();
  uploadLimit = null;
  generation += 1;
  DriveSyncState.setState({ list: [], conflict: null });
}

accountStore.subscribe((s, prev) => {
  if ((s.user?.sub ?? "") !== (prev.user?.sub ?? "")) reset_drive_sync();
});

export const projectDocumentPath = (projectId: string) => `projects/${projectId}/project.fennlow`;

/** The last one to five ASCII letters or digits after the name's final dot, lowercased; else "bin". */
export function mediaExtension(name: string): string {
  const match = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  return match ? match[1].toLowerCase() : "bin";
}

export function driveMediaPath(projectId: string, asset: Pick<Asset, "hash" | "name">): string {
  return `projects/${projectId}/media/${asset.hash}.${mediaExtension(asset.name)}`;
}

/** Decimal units with a space before the unit: 1.5 GB, 12 MB, 3 KB. */
export function formatDriveSize(bytes: number): string {
  if (bytes > 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes > 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

/** Puts an entry at the end, replacing one of the same id, keeping the last 12. */
export function put_drive_activity(entry: DriveActivityEntry): void {
  const list = DriveSyncState.getState().list.filter((e) => e.id !== entry.id);
  list.push(entry);
  DriveSyncState.setState({ list: list.slice(-ACTIVITY_KEEP) });
}

function patchEntry(id: string, patch: Partial<DriveActivityEntry>): void {
  DriveSyncState.setState((s) => ({ list: s.list.map((e) => (e.id === id ? { ...e, ...patch } : e)) }));
}

function listenTransfers(): Promise<void> {
  listener ??= backend
    .onTransfer((event) => {
      if (DriveSyncState.getState().list.some((e) => e.id === event.id)) {
        patchEntry(event.id, { done: event.done, total: event.total });
      }
    })
    .then(
      () => undefined,
      () => {
        // Without progress the transfers still run; the next one asks again.
        listener = null;
      },
    );
  return listener;
}

/** The project with the newest Drive etag this page knows (Drive-enabled projects only). */
export function stampDriveEtag<P extends Project>(project: P): P {
  if (project.cloud?.enabled !== true) return project;
  const etag = knownEtags.get(project.id) || project.cloud.etag;
  if (etag === undefined) return project;
  return { ...project, cloud: { ...project.cloud, etag } };
}

/** Starts, or starts again, the push timer; the push goes to the user signed in now, or nowhere. */
export function scheduleDrivePush(): void {
  if (pushTimer !== null) clearTimeout(pushTimer);
  const sub = subOf();
  pushTimer = setTimeout(() => {
    pushTimer = null;
    if (sub === "" || subOf() !== sub) return;
    void sync_project_to_drive(false);
  }, PUSH_DELAY_MS);
}

// Saves stamp and push through these. The shell loads this module with its conflict sheet,
// before any project opens.
handDriveHooks({ stamp: stampDriveEtag, schedulePush: scheduleDrivePush });

// Pushes never overlap: one asked for while another runs waits for it, then runs once, with the
// etag the running one leaves (else a slow push would meet its own etag as a conflict).
let pushing: Promise<void> | null = null;
let queued: { force: boolean; done: Promise<void> } | null = null;

/** Pushes the open project and then uploads its media. Never fails. */
export function sync_project_to_drive(force: boolean): Promise<void> {
  if (queued) {
    queued.force ||= force;
    return queued.done;
  }
  if (!pushing) {
    const run = pushOnce(force).finally(() => {
      if (pushing === run) pushing = null;
    });
    pushing = run;
    return run;
  }
  const ahead = pushing;
  const entry: { force: boolean; done: Promise<void> } = { force, done: Promise.resolve() };
  entry.done = ahead.then(() => {
    queued = null;
    const run = pushOnce(entry.force).finally(() => {
      if (pushing === run) pushing = null;
    });
    pushing = run;
    return run;
  });
  queued = entry;
  return entry.done;
}

async function pushOnce(force: boolean): Promise<void> {
  const sub = subOf();
  const project = useEditor.getState().project;
  if (sub === "" || !project || project.cloud?.enabled !== true) return;
  const mine = generation;
  const text = serialize_project(stampDriveEtag(project));
  const ifMatch = force ? null : knownEtags.get(project.id) || project.cloud.etag || null;
  try {
    const answer = (await backend.drivePutText(projectDocumentPath(project.id), text, ifMatch)) as unknown;
    if (mine !== generation) return;
    const etag = (answer as { etag?: unknown } | null)?.etag;
    knownEtags.set(project.id, typeof etag === "string" ? etag : "");
    void upload_project_media(project.id);
  } catch (error) {
    if (mine !== generation) return;
    const code = errorCode(error);
    if (code === "offline") return;
    if (code !== "conflict") {
      toast(errorMessage(error), { tone: "error" });
      return;
    }
    try {
      const copy = await backend.driveGetText(projectDocumentPath(project.id));
      if (mine !== generation) return;
      DriveSyncState.setState({
        conflict: { projectId: project.id, drive: copy.text, etag: typeof copy.etag === "string" ? copy.etag : null },
      });
    } catch {
      // The next save meets the conflict again.
    }
  }
}

async function currentUploadLimit(): Promise<number> {
  if (uploadLimit !== null) return uploadLimit;
  const mine = generation;
  try {
    const usage = (await backend.driveUsage()) as { maxFile?: unknown } | null;
    const max = usage?.maxFile;
    const limit = typeof max === "number" && max > 0 ? max : DEFAULT_UPLOAD_LIMIT;
    if (mine === generation) uploadLimit = limit;
    return limit;
  } catch {
    return DEFAULT_UPLOAD_LIMIT;
  }
}

/** Uploads, one at a time, the open project's media that the Drive lacks. */
export async function upload_project_media(projectId: string): Promise<void> {
  const mine = generation;
  void listenTransfers();
  let known = knownMedia.get(projectId);
  if (!known) {
    const listed = new Set<string>();
    try {
      const listing = (await backend.driveList(`projects/${projectId}/media/`)) as { files?: unknown } | null;
      if (Array.isArray(listing?.files)) {
        for (const f of listing.files as { path?: unknown }[]) if (typeof f?.path === "string") listed.add(f.path);
      }
    } catch {
      // Counts as an empty listing.
    }
    if (mine !== generation) return;
    known = knownMedia.get(projectId) ?? listed;
    knownMedia.set(projectId, known);
  }
  const limit = await currentUploadLimit();
  const state = useEditor.getState();
  const project = state.project;
  if (mine !== generation || !project || project.id !== projectId) return;
  const missing = new Set(state.missing);
  for (const asset of project.assets) {
    if (mine !== generation) return;
    const path = driveMediaPath(projectId, asset);
    if (known.has(path) || missing.has(asset.id)) continue;
    const id = `up:${asset.id}`;
    const entry = DriveSyncState.getState().list.find((e) => e.id === id);
    if (entry && (entry.state === "running" || entry.state === "local")) continue;
    const base = { id, label: asset.name, total: asset.size };
    if (asset.size > limit) {
      put_drive_activity({ ...base, done: 0, state: "local" });
      continue;
    }
    put_drive_activity({ ...base, done: 0, state: "running" });
    try {
      await backend.driveUpload(id, path, asset.path, null);
      if (mine !== generation) return;
      known.add(path);
      put_drive_activity({ ...base, done: asset.size, state: "done" });
    } catch (error) {
      if (mine !== generation) return;
      const code = errorCode(error);
      const current = DriveSyncState.getState().list.find((e) => e.id === id);
      const done = current?.done ?? 0;
      if (code === "too_big") {
        put_drive_activity({ ...base, done, state: "local" });
        continue;
      }
      put_drive_activity({ ...base, done, state: "failed" });
      if (code === "drive_full") {
        toast(errorMessage(error), { tone: "error" });
        return;
      }
    }
  }
}

/** Up to 24 Drive projects, newest first. */
export async function list_drive_projects(): Promise<DriveProjectRecord[]> {
  const listing = (await backend.driveList("projects/")) as { files?: unknown } | null;
  const files = Array.isArray(listing?.files) ? (listing.files as { path?: unknown; modified?: unknown }[]) : [];
  const kept = files.filter((f) => typeof f?.path === "string" && PROJECT_PATH.test(f.path)).slice(0, 24) as {
    path: string;
    modified?: unknown;
  }[];
  const records = await Promise.all(
    kept.map(async (f) => {
      const id = PROJECT_PATH.exec(f.path)![1];
      let name = "Untitled";
      try {
        const doc = await backend.driveGetText(f.path);
        const parsed = JSON.parse(doc.text) as { name?: unknown } | null;
        if (typeof parsed?.name === "string") name = parsed.name;
      } catch {
        // Listed as "Untitled".
      }
      return { id, name, modified: typeof f.modified === "string" ? f.modified : "" };
    }),
  );
  return records.sort((a, b) => (a.modified < b.modified ? 1 : a.modified > b.modified ? -1 : 0));
}

/**
 * Makes a new local project of a Drive document and brings back the media missing here: answers
 * the local file to open.
 */
async function make_local_copy(text: string): Promise<string> {
  const project = parse_project(text);
  const path = await backend.newProjectPath(project.name);
  await backend.saveProject(path, serialize_project(project));
  const opened = await backend.openProject(path);
  const missing = new Set(Array.isArray(opened.missing) ? opened.missing : []);
  if (missing.size === 0) return path;
  void listenTransfers();
  const brought = new Map<string, string>();
  for (const asset of project.assets) {
    if (!missing.has(asset.id)) continue;
    const id = `down:${asset.id}`;
    // A plain append: downloads are not cut to the last twelve.
    DriveSyncState.setState((s) => ({
      list: [...s.list, { id, label: asset.name, done: 0, total: asset.size, state: "running" }],
    }));
    try {
      brought.set(asset.id, await backend.driveDownloadMedia(id, project.id, driveMediaPath(project.id, asset)));
      patchEntry(id, { done: asset.size, state: "done" });
    } catch {
      patchEntry(id, { state: "failed" });
    }
  }
  if (brought.size > 0) {
    const assets = project.assets.map((a) => (brought.has(a.id) ? { ...a, path: brought.get(a.id)! } : a));
    await backend.saveProject(path, serialize_project({ ...project, assets }));
  }
  return path;
}

/** Makes a new local project from a Drive document text and opens it. */
export async function open_drive_copy(text: string): Promise<void> {
  const path = await make_local_copy(text);
  await openProjectFile(path);
}

/** Opens the Drive project with that id: the local file when this computer has it. */
export async function open_from_drive(projectId: string): Promise<void> {
  let local: string | null = null;
  await withOpeningKey(`drive:${projectId}`, async () => {
    try {
      const recent = await backend.recentProjects();
      const hit = Array.isArray(recent) ? recent.find((r) => r.id === projectId) : undefined;
      if (hit) {
        local = hit.path;
        return;
      }
      const doc = await backend.driveGetText(projectDocumentPath(projectId));
      if (typeof doc.etag === "string" && doc.etag !== "") knownEtags.set(projectId, doc.etag);
      local = await make_local_copy(doc.text);
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  });
  // The guard is released first: the opening takes the file's own key.
  if (local !== null) await openProjectFile(local);
}

export type DriveChoice = "mine" | "drive" | "both";

/** Settles the conflict shown. A failure is a toast; the conflict is cleared either way. */
export async function resolve_drive_conflict(choice: DriveChoice): Promise<void> {
  const conflict = DriveSyncState.getState().conflict;
  if (!conflict) return;
  try {
    if (choice === "mine") {
      await sync_project_to_drive(true);
      return;
    }
    if (conflict.etag) knownEtags.set(conflict.projectId, conflict.etag);
    if (choice === "drive") {
      await open_drive_copy(conflict.drive);
      return;
    }
    const copy = parse_project(conflict.drive);
    const path = await backend.newProjectPath(`${copy.name} (Drive copy)`);
    // The saved copy takes no part in the sync.
    const unsynced = { ...copy, cloud: { enabled: false } } as unknown as Project;
    await backend.saveProject(path, serialize_project(unsynced));
    toast("The Drive copy is saved next to this project.");
    await sync_project_to_drive(true);
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
  } finally {
    if (DriveSyncState.getState().conflict === conflict) DriveSyncState.setState({ conflict: null });
  }
}
