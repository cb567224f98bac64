// Every way media enters a project: files from the dialog, files dropped on the window, files
// fetched from a link. Each new path becomes a placeholder asset at once, so clips can be placed
// before the native probe answers; each probe result then replaces its placeholder in every step
// of the undo history (undo never shows a placeholder again), and a file that cannot be read
// disappears with its clips the same way.
import {
  add_assets,
  append_clip,
  connect_clip,
  edit_parts,
  find_clip,
  insert_clip,
  last_path_part,
  main_track,
  make_id,
  normalise_main_track,
  overwrite_clip,
  project_duration,
  trim_end,
  update_asset,
  type Asset,
  type AssetKind,
  type Clip,
  type Project,
} from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "@fennlow/preview";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import { toast } from "../kit/toast";
import { prefsStore } from "../prefs/prefs";
import { mediaCache } from "./media_cache";
import { makeOptimisedCopy } from "./optimise";
import { addTask, finishTask } from "../kit/tasks";
import { applyEdit, currentProject, rewriteHistory } from "./session";
import { isolate } from "../kit/bidi";

const VIDEO = ["mp4", "mov", "m4v", "mkv", "webm", "avi", "mts", "m2ts", "mxf", "3gp", "mpg", "mpeg", "wmv", "flv", "gif"];
const AUDIO = ["mp3", "wav", "aac", "m4a", "flac", "ogg", "opus", "aif", "aiff", "wma", "caf"];
const IMAGE = ["png", "jpg", "jpeg", "webp", "heic", "heif", "tif", "tiff", "bmp"];

/** The file name of a path; the path itself when it has none. */
export function baseNameOf(path: string): string {
  return last_path_part(path) || path;
}

/** The kind a file's extension suggests before it is probed; unknown extensions count as video. */
export function kindOfPath(path: string): AssetKind {
  const name = baseNameOf(path);
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (AUDIO.includes(ext)) return "audio";
  if (IMAGE.includes(ext)) return "image";
  return VIDEO.includes(ext) ? "video" : "video";
}

/**
 * The asset that stands for a file while it is probed: no hash yet, 5 seconds long unless a
 * picture. A sound file is marked as having sound so that it can be placed on a sound track
 * before the probe answers.
 */
export function placeholderAsset(path: string, name?: string): Asset {
  const kind = kindOfPath(path);
  return {
    id: make_id("asset"),
    kind,
    name: name && name.trim() !== "" ? name : baseNameOf(path),
    path,
    hash: "",
    size: 0,
    duration: kind === "image" ? 0 : 5,
    hasAudio: kind === "audio",
  };
}

/** A clip still as long as a placeholder's default: 5 seconds of source from its start. */
export function isPlaceholderLength(clip: Pick<Clip, "duration" | "speed" | "in">): boolean {
  return Math.abs(clip.duration * clip.speed - 5) <= 0.000001 && clip.in === 0;
}

function clipsOf(project: Project, assetId: string): { clip: Clip; main: boolean }[] {
  const out: { clip: Clip; main: boolean }[] = [];
  for (const t of project.tracks) for (const c of t.clips) if (c.assetId === assetId) out.push({ clip: c, main: t.main });
  return out;
}

/** The project without the asset and without every clip that uses it. */
export function withoutAsset(project: Project, assetId: string): Project {
  if (!project.assets.some((a) => a.id === assetId)) return project;
  return edit_parts(project, ["assets", "tracks"], (copy) => {
    copy.assets = copy.assets.filter((a) => a.id !== assetId);
    const gone = new Set<string>();
    for (const t of copy.tracks) {
      for (const c of t.clips) if (c.assetId === assetId) gone.add(c.id);
      t.clips = t.clips.filter((c) => c.assetId !== assetId);
    }
    for (const t of copy.tracks) for (const c of t.clips) if (c.linkedTo && gone.has(c.linkedTo)) delete c.linkedTo;
    if (copy.tracks.some((t) => t.main)) normalise_main_track(copy);
  });
}

/**
 * A probe record merged into a placeholder. The same content already in the project under
 * another path stays one asset: the placeholder goes and its clips point at that asset. Clips
 * still as long as the placeholder are trimmed to the file's real length (rippling on the main
 * track); a trim the engine refuses is skipped. Nothing happens when the placeholder is gone or
 * already probed.
 */
export function mergeProbe(project: Project, placeholderId: string, record: ProbeRecord): Project {
  const placeholder = project.assets.find((a) => a.id === placeholderId);
  if (!placeholder || placeholder.hash !== "") return project;
  const twin = project.assets.find((a) => a.id !== placeholderId && a.hash !== "" && a.hash === record.hash);
  let p: Project;
  let finalId: string;
  if (twin) {
    finalId = twin.id;
    p = edit_parts(project, ["assets", "tracks"], (copy) => {
      copy.assets = copy.assets.filter((a) => a.id !== placeholderId);
      for (const t of copy.tracks) for (const c of t.clips) if (c.assetId === placeholderId) c.assetId = twin.id;
    });
    // A twin an earlier probe could not measure (and answered 0) takes this file's measure.
    if (twin.kind !== "image" && !(twin.duration > 0) && record.duration > 0) {
      p = update_asset(p, twin.id, { ...assetFromProbe(record), id: twin.id, name: twin.name, path: twin.path });
    }
  } else {
    finalId = placeholderId;
    const probed = assetFromProbe(record);
    const fields: Partial<Asset> = { ...probed, id: placeholderId, name: placeholder.name, path: placeholder.path };
    // Members the probe did not know are removed rather than left from the placeholder.
    for (const key of [
      "startTime",
      "videoStart",
      "audioStart",
      "audioEnd",
      "pictureEnd",
      "width",
      "height",
      "fps",
      "rotation",
      "audioChannels",
      "codec",
    ] as const) {
      if (!(key in probed)) fields[key] = undefined;
    }
    p = update_asset(project, placeholderId, fields);
  }
  const final = p.assets.find((a) => a.id === finalId);
  if (!final || final.kind === "image" || !(final.duration > 0)) return p;
  const fps = p.settings.fps;
  for (const { clip } of clipsOf(p, finalId)) {
    if (!isPlaceholderLength(clip)) continue;
    const current = find_clip(p, clip.id);
    if (!current) continue;
    // Whole frames that the file holds, so the clip never reaches past the media's end.
    const frames = Math.floor(((final.duration / current.clip.speed) * fps.num) / fps.den + 0.000001);
    if (frames < 1) continue;
    try {
      p = trim_end(p, clip.id, current.clip.start + (frames * fps.den) / fps.num, { ripple: current.track.main });
    } catch {
      // The clip keeps its length.
    }
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Placing assets on the timeline.

/**
 * The project with the assets placed at a time (the end when none) and on a track (none: the
 * main track or a connected clip, as the asset's kind asks). Each next asset goes after the
 * previous one.
 */
export function placeInto(project: Project, ids: readonly string[], at: number | null, trackId: string | null, still: number): Project {
  let p = project;
  let position = at ?? project_duration(project);
  for (const id of ids) {
    const asset = p.assets.find((a) => a.id === id);
    if (!asset) continue;
    const before = project_duration(p);
    const main = main_track(p);
    const track = trackId === null ? undefined : p.tracks.find((t) => t.id === trackId);
    const mainEnd = main.clips.reduce((end, c) => Math.max(end, c.start + c.duration), 0);
    if (asset.kind === "audio") {
      if (track && track.kind === "audio") p = overwrite_clip(p, { assetId: id, at: position, trackId: track.id, still });
      else p = connect_clip(p, { assetId: id, at: position, kind: "audio", still });
    } else if (track && !track.main && track.kind === "video") {
      p = overwrite_clip(p, { assetId: id, at: position, trackId: track.id, still });
    } else if (trackId === null && at !== null && !main.clips.some((c) => c.assetId || c.text || c.colour)) {
      p = append_clip(p, id, { still });
    } else if ((track && !track.main) || (trackId === null && at !== null)) {
      p = connect_clip(p, { assetId: id, at: position, kind: "video", still });
    } else if (at === null || position >= mainEnd - 0.001) {
      p = append_clip(p, id, { still });
    } else {
      p = insert_clip(p, { assetId: id, at: position, still });
    }
    const grown = project_duration(p) - before;
    position += grown > 0 ? grown : asset.duration > 0 ? asset.duration : still;
  }
  return p;
}

/**
 * The id each asset has in the project: its own, or that of the project's asset holding the same
 * file (the project keeps one asset per file, so adding a twin adds nothing). None for an asset
 * the project does not hold either way.
 */
export function idsInProject(project: Project, assets: readonly Asset[]): string[] {
  return assets.flatMap((asset) => {
    const held =
      project.assets.find((a) => a.id === asset.id) ?? (asset.hash === "" ? undefined : project.assets.find((a) => a.hash === asset.hash));
    return held ? [held.id] : [];
  });
}

/** Adds fetched assets and places them; a file the project already holds is placed as that asset. */
export function addAndPlaceInto(
  project: Project,
  assets: readonly Asset[],
  at: number | null,
  trackId: string | null,
  still: number,
): Project {
  const added = add_assets(project, assets);
  return placeInto(added, idsInProject(added, assets), at, trackId, still);
}

/** Adds a fetched sound and connects it under the clips from the start, as that asset or its twin. */
export function addUnderClips(project: Project, asset: Asset): Project {
  const added = add_assets(project, [asset]);
  const [id = asset.id] = idsInProject(added, [asset]);
  return connect_clip(added, { assetId: id, at: 0, kind: "audio" });
}

/** Places assets as one undo step; refusals of the engine are shown by the store. */
export function placeAssets(ids: readonly string[], at: number | null, trackId: string | null): boolean {
  const still = prefsStore.getState().stillSeconds;
  return applyEdit((p) => placeInto(p, ids, at, trackId, still), ids.length > 1 ? "Add clips" : "Add clip");
}

// ---------------------------------------------------------------------------------------------
// Adding paths: placeholders, then one import batch.

type ProbeItem = { ok: ProbeRecord } | { path?: string; error: { code?: string; message: string } };

export interface AddOptions {
  names?: readonly (string | undefined)[];
  label?: string;
}

function isItem(value: unknown): value is ProbeItem {
  if (typeof value !== "object" || value === null) return false;
  return "ok" in value || "error" in value;
}

/**
 * Adds a placeholder for every path new to the project (one undo step) and starts its import.
 * `ids` holds one asset id per path at once; `done` settles with the final ids, without those
 * whose file could not be read; `failure` with the sentence shown for those, or null.
 */
export function addMediaPaths(
  paths: readonly string[],
  options: AddOptions = {},
): { ids: string[]; done: Promise<string[]>; failure: Promise<string | null> } {
  const project = currentProject();
  if (!project) return { ids: [], done: Promise.resolve([]), failure: Promise.resolve(null) };
  const byPath = new Map<string, string>();
  for (const a of project.assets) if (!byPath.has(a.path)) byPath.set(a.path, a.id);
  const fresh: Asset[] = [];
  const ids = paths.map((path, i) => {
    const known = byPath.get(path);
    if (known) return known;
    const asset = placeholderAsset(path, options.names?.[i]);
    byPath.set(path, asset.id);
    fresh.push(asset);
    return asset.id;
  });
  if (fresh.length === 0) return { ids, done: Promise.resolve(ids), failure: Promise.resolve(null) };
  applyEdit((p) => add_assets(p, fresh), options.label ?? (fresh.length === 1 ? "Add media" : `Add ${fresh.length} files`));
  const batch = runBatch(fresh);
  const done = batch.then(({ results }) => {
    const final = new Map(fresh.map((a, i) => [a.id, results[i]]));
    return ids.flatMap((id) => {
      if (!final.has(id)) return [id];
      const to = final.get(id);
      return to ? [to] : [];
    });
  });
  // A batch that fails as a whole rejects `done`; this one answers only what was shown beside it.
  const failure = batch.then(
    (b) => b.failure,
    () => null,
  );
  return { ids, done, failure };
}

/**
 * The import of one batch of placeholders: the final asset id of each (null: failed) and the
 * sentence shown for the files that failed, or null.
 */
async function runBatch(placeholders: readonly Asset[]): Promise<{ results: (string | null)[]; failure: string | null }> {
  const batch = make_id("import");
  const count = placeholders.length;
  const task = addTask({ kind: "import", label: count === 1 ? `Adding ${isolate(placeholders[0].name)}` : `Adding ${count} files` });
  const results: (string | null | undefined)[] = placeholders.map(() => undefined);
  const failures: string[] = [];

  const apply = (index: number, item: ProbeItem) => {
    const placeholder = placeholders[index];
    if (!placeholder || results[index] !== undefined) return;
    if ("ok" in item) {
      const record = item.ok;
      rewriteHistory((p) => mergeProbe(p, placeholder.id, record));
      const present = currentProject();
      if (present?.assets.some((a) => a.id === placeholder.id)) results[index] = placeholder.id;
      else results[index] = present?.assets.find((a) => a.hash === record.hash)?.id ?? null;
    } else {
      rewriteHistory((p) => withoutAsset(p, placeholder.id));
      results[index] = null;
      failures.push(item.error?.message || "Fennlow couldn't read that file.");
    }
  };

  let expected = Infinity;
  let received = 0;
  let stopPosters: (() => void) | null = null;
  const endPosters = () => {
    stopPosters?.();
    stopPosters = null;
  };
  const stopProbed = await backend
    .onMediaProbed((e) => {
      if (e.batch === batch && isItem(e.item)) apply(e.index, e.item);
    })
    .catch(() => () => {});
  stopPosters = await backend
    .onMediaPoster((e) => {
      const event = e as { batch: string; hash: string; path: string };
      if (event.batch !== batch) return;
      mediaCache.setPoster(event.hash, backend.fileSrc(event.path));
      received += 1;
      if (received >= expected) endPosters();
    })
    .catch(() => () => {});

  try {
    const answer = await backend.importMedia(
      batch,
      placeholders.map((a) => a.path),
      180,
    );
    const items = Array.isArray(answer) ? answer : [];
    items.forEach((item, i) => {
      if (isItem(item)) apply(i, item);
    });
    expected = items.filter((item) => isItem(item) && "ok" in item && item.ok.kind !== "audio").length;
    finishTask(task, "done", { detail: count === 1 ? "Added" : `${count} files read` });
    if (received >= expected) endPosters();
    else setTimeout(endPosters, 60_000);
  } catch (error) {
    for (let i = 0; i < placeholders.length; i++) {
      if (results[i] !== undefined) continue;
      const id = placeholders[i].id;
      rewriteHistory((p) => withoutAsset(p, id));
      results[i] = null;
    }
    finishTask(task, "failed", { error: errorMessage(error) });
    endPosters();
    throw error;
  } finally {
    stopProbed();
  }
  // Items the answer did not carry count as failed.
  for (let i = 0; i < placeholders.length; i++) {
    if (results[i] !== undefined) continue;
    const id = placeholders[i].id;
    rewriteHistory((p) => withoutAsset(p, id));
    results[i] = null;
    failures.push("Fennlow couldn't read that file.");
  }
  const failure = failures.length === 0 ? null : failures.length === 1 ? failures[0] : `${failures.length} files couldn't be added.`;
  if (failure !== null) toast(failure, { tone: "error" });
  return { results: results.map((r) => r ?? null), failure };
}

/** Videos at least this many pixels get an optimised copy after import when the user asked. */
const LARGE_PIXELS = 7_680_000;

/**
 * Adds the paths and waits for them; then starts optimised copies of large videos when asked.
 * Answers the imported ids and the sentence shown for the files that failed, or null.
 */
export async function importPaths(paths: readonly string[]): Promise<{ ids: string[]; failure: string | null }> {
  const added = addMediaPaths(paths);
  const ids = await added.done;
  if (prefsStore.getState().autoProxyLarge) {
    for (const id of ids) {
      const asset = currentProject()?.assets.find((a) => a.id === id);
      if (asset && asset.kind === "video" && !asset.proxyPath && (asset.width ?? 0) * (asset.height ?? 0) >= LARGE_PIXELS) {
        void makeOptimisedCopy(asset);
      }
    }
  }
  return { ids, failure: await added.failure };
}

/** Adds the paths and places them at once (on their placeholders); failures become a toast. */
export function importAndPlace(paths: readonly string[], at: number | null, trackId: string | null): Promise<string[]> {
  const { ids, done } = addMediaPaths(paths);
  if (ids.length > 0) placeAssets(ids, at, trackId);
  return done.catch((error) => {
    toast(errorMessage(error), { tone: "error" });
    return [];
  });
}

/** The file dialog, then the import; any failure is a toast and answers nothing. */
export async function pickAndImport(): Promise<string[]> {
  try {
    const paths = await backend.pickMedia();
    if (paths.length === 0) return [];
    return (await importPaths(paths)).ids;
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return [];
  }
}

/** The file dialog, then the chosen files placed at the end of the timeline. */
export async function pickAndPlace(): Promise<string[]> {
  try {
    const paths = await backend.pickMedia();
    if (paths.length === 0) return [];
    return await importAndPlace(paths, null, null);
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return [];
  }
}

// ---------------------------------------------------------------------------------------------
// Optimised copies.

/** Makes a smaller copy of a video that plays smoothly; its progress shows in the task list. */
export { makeOptimisedCopy };
