// The converter screen's state: the user's files, the operation and settings (shared or per
// file), the output folder, the engine's capabilities, and the mirror of the native queue.
import {
  type ConvertCaps,
  type ConvertItem as EngineItem,
  type ConvertJobIn,
  type ConvertOperation,
  type ConvertRequests,
  type ConvertSettings,
  type MediaInfo,
  apply_convert_preset,
  build_convert_requests,
  check_conversion,
  copies_sound_alone,
  default_convert_settings,
  keyframe_window,
  last_path_part,
  mergeKeyframes,
  mergeSoundPackets,
  new_job_id,
  normalise_convert_settings,
  sound_packet_window,
  starting_convert_settings,
} from "@fennlow/engine";
import { create } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { backend } from "../backend/backend";
import { errorCode, errorMessage } from "../backend/errors";
import { loadMediaInfo } from "./media_info";

export type ConvertState = "queued" | "running" | "paused" | "done" | "failed" | "cancelled";

export interface ConvertJobSnapshot {
  id: string;
  name: string;
  state: ConvertState;
  fraction: number | null;
  eta: number | null;
  speed: number | null;
  step: string;
  output: string;
  sequence: boolean;
  fellBack: boolean;
  error?: string;
  bytes?: number;
}

export interface ConvertItem {
  id: string;
  path: string;
  name: string;
  info?: MediaInfo;
  thumb?: string;
  error?: string;
  own?: ConvertSettings;
}

export interface ConverterState {
  items: ConvertItem[];
  op: ConvertOperation;
  settings: ConvertSettings;
  presetId: string | null;
  selected: string | null;
  folder: string | null;
  caps: ConvertCaps | null;
  jobs: ConvertJobSnapshot[];
  requests: Record<string, ConvertJobIn>;
  /** What the compiler decided for each job, by job id, shown with the job. */
  notes: Record<string, string[]>;
  concurrency: number;
  held: boolean;
  advanced: boolean;
  refused: Record<string, string>;
}

export function initialConverterState(): ConverterState {
  return {
    items: [],
    op: "convert",
    settings: starting_convert_settings(),
    presetId: "smaller",
    selected: null,
    folder: null,
    caps: null,
    jobs: [],
    requests: {},
    notes: {},
    concurrency: 2,
    held: false,
    advanced: false,
    refused: {},
  };
}

export const converterStore = create<ConverterState>(() => initialConverterState());

const set = converterStore.setState;
const get = converterStore.getState;

export function lastComponent(path: string): string {
  return last_path_part(path) || path;
}

/** A picture for a file's row or sheet: the file itself, or the first picture of a filmstrip. */
export async function previewPicture(info: MediaInfo, height: number): Promise<string | undefined> {
  if (info.kind === "audio") return undefined;
  if (info.kind === "image") return backend.fileSrc(info.path);
  try {
    const [first] = await backend.filmstrip(info.path, 1, height);
    if (!first) return undefined;
    return first.startsWith("data:") ? first : backend.fileSrc(first);
  } catch {
    return undefined;
  }
}

let capsLoad: Promise<ConvertCaps> | null = null;

export function loadCaps(): Promise<ConvertCaps> {
  const have = get().caps;
  if (have) return Promise.resolve(have);
  capsLoad ??= Promise.all([backend.detectEncoders().catch(() => []), backend.detectFilters().catch(() => [])]).then(
    ([encoders, filters]) => {
      const caps = { encoders, filters };
      set((s) => ({ caps, settings: normalise_convert_settings(s.settings, caps) }));
      return caps;
    },
  );
  return capsLoad;
}

function normalised(s: ConvertSettings): ConvertSettings {
  const caps = get().caps;
  return caps ? normalise_convert_settings(s, caps) : s;
}

function patchItem(id: string, change: Partial<ConvertItem>): void {
  set((s) => ({ items: s.items.map((x) => (x.id === id ? { ...x, ...change } : x)) }));
}

export async function addFiles(paths: readonly string[]): Promise<void> {
  const have = new Set(get().items.map((x) => x.path));
  const fresh: ConvertItem[] = [];
  for (const path of paths) {
    if (have.has(path)) continue;
    have.add(path);
    fresh.push({ id: new_job_id("f"), path, name: lastComponent(path) });
  }
  if (fresh.length === 0) return;
  set((s) => ({ items: [...s.items, ...fresh] }));
  void loadCaps();
  await Promise.all(
    fresh.map(async (item) => {
      try {
        const info = await loadMediaInfo(item.path);
        patchItem(item.id, { info });
        const thumb = await previewPicture(info, 96);
        if (thumb) patchItem(item.id, { thumb });
      } catch (e) {
        patchItem(item.id, { error: errorMessage(e) });
      }
    }),
  );
}

export async function pickFiles(): Promise<void> {
  const paths = await backend.pickMedia();
  if (paths.length > 0) await addFiles(paths);
}

export function removeItem(id: string): void {
  set((s) => ({ items: s.items.filter((x) => x.id !== id), selected: s.selected === id ? null : s.selected }));
}

export function moveItem(id: string, step: -1 | 1): void {
  const items = [...get().items];
  const i = items.findIndex((x) => x.id === id);
  const j = i + step;
  if (i < 0 || j < 0 || j >= items.length) return;
  [items[i], items[j]] = [items[j], items[i]];
  set({ items });
}

export function clearItems(): void {
  set({ items: [], selected: null, refused: {} });
}

export function selectItem(id: string | null): void {
  set({ selected: id });
}

export function dropOwnSettings(id: string): void {
  set((s) => ({ items: s.items.map((x) => (x.id === id ? { ...x, own: undefined } : x)), selected: null }));
}

export function currentSettings(state: ConverterState = get()): ConvertSettings {
  const item = state.selected ? state.items.find((x) => x.id === state.selected) : undefined;
  return item?.own ?? state.settings;
}

export function updateSettings(change: (s: ConvertSettings) => void): void {
  const state = get();
  const item = state.selected ? state.items.find((x) => x.id === state.selected) : undefined;
  const next = structuredClone(item ? (item.own ?? state.settings) : state.settings);
  change(next);
  if (item) patchItem(item.id, { own: normalised(next) });
  else set({ settings: normalised(next), presetId: null });
}

const CARRIED = ["trim", "cut", "subtitles", "replaceAudio", "metadata", "rotate", "flipH", "flipV", "crop"] as const;

export function applyPreset(id: string): void {
  const state = get();
  const item = state.selected ? state.items.find((x) => x.id === state.selected) : undefined;
  const from = currentSettings(state);
  const base = default_convert_settings() as unknown as Record<string, unknown>;
  for (const key of CARRIED) {
    const v = (from as unknown as Record<string, unknown>)[key];
    if (v !== undefined) base[key] = structuredClone(v);
  }
  const next = normalised(apply_convert_preset(id, base as unknown as ConvertSettings));
  if (item) patchItem(item.id, { own: next });
  else set({ settings: next, presetId: id });
}

const PICTURE_FORMATS = ["jpg", "png", "webp"];

/** The widths a poster's "Picture size" offers besides the full size; each fits inside that width. */
export const POSTER_WIDTHS = [1920, 1280, 640] as const;

/** Whether a poster's size is one the panel can show: none (full size) or one of the offered widths. */
export function isPosterSize(size: ConvertSettings["size"]): boolean {
  return size === undefined || (size.height === 0 && size.fit === "fit" && (POSTER_WIDTHS as readonly number[]).includes(size.width));
}

export function setOperation(op: ConvertOperation): void {
  const state = get();
  let settings = state.settings;
  if (op === "poster" || op === "sheet") {
    if (!PICTURE_FORMATS.includes(settings.container)) settings = { ...settings, container: "jpg" };
    // A size the poster's picker cannot show (a GIF's 480 wide, a 1080×1920 fill) would make a
    // picture other than the one the panel names, so the poster starts at full size instead.
    if (!isPosterSize(settings.size)) {
      settings = { ...settings };
      delete settings.size;
    }
  } else if (
    (op === "convert" || op === "merge" || op === "images") &&
    PICTURE_FORMATS.includes(settings.container) &&
    state.op !== "convert"
  ) {
    settings = starting_convert_settings();
  }
  set({ op, settings: normalised(settings), selected: null });
}

// The list, the footer and the submit button ask for the same answer on every redraw; it is
// worked out again only when what it depends on changed.
let lastProblems:
  { items: ConvertItem[]; op: ConvertOperation; settings: ConvertSettings; caps: ConvertCaps; out: Record<string, string> } | undefined;

/** The first problem of each item (by id), or of the whole request under "*"; none before the capabilities are known. */
export function itemProblems(state: ConverterState): Record<string, string> {
  if (!state.caps) return {};
  const last = lastProblems;
  if (last && last.items === state.items && last.op === state.op && last.settings === state.settings && last.caps === state.caps)
    return last.out;
  const out = findProblems(state);
  lastProblems = { items: state.items, op: state.op, settings: state.settings, caps: state.caps, out };
  return out;
}

function findProblems(state: ConverterState): Record<string, string> {
  const out: Record<string, string> = {};
  if (!state.caps) return out;
  const ready = state.items.filter((x) => x.info);
  if (state.op === "merge" || state.op === "images") {
    const first = check_conversion(
      state.op,
      ready.map((x) => ({ path: x.path, info: x.info! })),
      state.settings,
      state.caps,
    )[0];
    if (first !== undefined) out["*"] = first;
    return out;
  }
  for (const x of ready) {
    const first = check_conversion(state.op, [{ path: x.path, info: x.info! }], x.own ?? state.settings, state.caps)[0];
    if (first !== undefined) out[x.id] = first;
  }
  return out;
}

/** How many jobs the submit button offers (0: disabled). */
export function submitCount(state: ConverterState): number {
  const ready = state.items.filter((x) => x.info);
  if (ready.length === 0) return 0;
  const problems = itemProblems(state);
  if (state.op === "merge" || state.op === "images") return problems["*"] === undefined ? 1 : 0;
  return ready.filter((x) => problems[x.id] === undefined).length;
}

/**
 * Whether the item is cut without re-encoding, which needs its keyframes around the cut first
 * (or, for its sound copied alone, the sound's packets around the cut's start).
 */
function needsKeyframes(state: ConverterState, x: ConvertItem): boolean {
  const s = x.own ?? state.settings;
  return x.info !== undefined && s.trim !== undefined && s.cut !== "exact" && (s.video.codec === "copy" || copies_sound_alone(s, x.info));
}

function engineItem(x: ConvertItem, info = x.info): EngineItem {
  return { id: x.id, name: x.name, path: x.path, info, settings: x.own };
}

// Compiling hundreds of files takes a noticeable moment, so it is done ahead, a little after the
// last change, while the screen waits for the press; the press reuses it when nothing it depends
// on changed since (cuts that need keyframes are always compiled at the press).
interface Prepared {
  items: ConvertItem[];
  op: ConvertOperation;
  settings: ConvertSettings;
  caps: ConvertCaps;
  folder: string | null;
  out: ConvertRequests;
}
let prepared: Prepared | undefined;
let prepareTimer: ReturnType<typeof setTimeout> | undefined;

function preparedFor(state: ConverterState, caps: ConvertCaps): ConvertRequests | undefined {
  const p = prepared;
  const same =
    p && p.items === state.items && p.op === state.op && p.settings === state.settings && p.caps === caps && p.folder === state.folder;
  return same ? p.out : undefined;
}

function prepareRequests(): void {
  const state = get();
  const caps = state.caps;
  if (!caps || state.items.length === 0 || preparedFor(state, caps) || state.items.some((x) => needsKeyframes(state, x))) return;
  const out = build_convert_requests(
    state.op,
    state.items.map((x) => engineItem(x)),
    state.settings,
    caps,
    state.folder ?? undefined,
  );
  prepared = { items: state.items, op: state.op, settings: state.settings, caps, folder: state.folder, out };
}

converterStore.subscribe((s, prev) => {
  if (s.items === prev.items && s.op === prev.op && s.settings === prev.settings && s.caps === prev.caps && s.folder === prev.folder)
    return;
  clearTimeout(prepareTimer);
  prepareTimer = setTimeout(prepareRequests, 250);
});

async function compileRequests(state: ConverterState, caps: ConvertCaps): Promise<ConvertRequests> {
  const ready = state.items.some((x) => needsKeyframes(state, x)) ? undefined : preparedFor(state, caps);
  // Each press makes new jobs: the same requests, and their notes, under new ids.
  if (ready) {
    const notes: Record<string, string[]> = {};
    const requests = ready.requests.map((r) => {
      const id = new_job_id("j");
      if (ready.notes[r.id]) notes[id] = ready.notes[r.id];
      return { ...r, id };
    });
    return { requests, errors: ready.errors, notes };
  }
  const items: EngineItem[] = await Promise.all(
    state.items.map(async (x) => {
      if (!needsKeyframes(state, x)) return engineItem(x);
      const s = x.own ?? state.settings;
      if (copies_sound_alone(s, x.info!)) {
        const near = sound_packet_window(x.info!, s.trim!.start);
        const listed = await backend.mediaKeyframes(x.path, near.from, near.to, "sound").catch(() => undefined);
        return engineItem(x, mergeSoundPackets(x.info!, listed?.keyframes ?? []));
      }
      // The marks count from the first picture; the file lists its key frames in its own timestamps.
      const around = keyframe_window(x.info!, s.trim!);
      const listed = await backend.mediaKeyframes(x.path, around.from, around.to).catch(() => undefined);
      return engineItem(x, mergeKeyframes(x.info!, listed?.keyframes ?? [], listed?.openKeyframes ?? []));
    }),
  );
  return build_convert_requests(state.op, items, state.settings, caps, state.folder ?? undefined);
}

export async function submitConversion(): Promise<number> {
  const caps = await loadCaps();
  const state = get();
  const { requests, errors, notes } = await compileRequests(state, caps);
  // An unchanged refusal list keeps its identity, so the file list is not drawn again.
  if (!sameRefusals(state.refused, errors)) set({ refused: errors });
  if (requests.length === 0) return 0;
  set((s) => ({ requests: { ...s.requests, ...Object.fromEntries(requests.map((r) => [r.id, r])) }, notes: { ...s.notes, ...notes } }));
  const answered = (await backend.convertAdd(requests as unknown as never[])) as unknown as ConvertJobSnapshot[];
  applyJobSnapshots(answered);
  return answered.length;
}

function sameRefusals(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => b[k] === a[k]);
}

export function applyJobSnapshot(snap: ConvertJobSnapshot): void {
  applyJobSnapshots([snap]);
}

/** Many snapshots in one change, so the queue redraws once. */
export function applyJobSnapshots(snaps: readonly ConvertJobSnapshot[]): void {
  if (snaps.length === 0) return;
  set((s) => {
    const jobs = [...s.jobs];
    const at = new Map(jobs.map((j, i) => [j.id, i]));
    for (const snap of snaps) {
      const i = at.get(snap.id);
      if (i === undefined) {
        at.set(snap.id, jobs.length);
        jobs.push(snap);
      } else jobs[i] = snap;
    }
    return { jobs };
  });
}

// Progress events arrive one job at a time; they are applied together once per frame.
let pendingSnaps: ConvertJobSnapshot[] = [];
let flushScheduled = false;

function queueSnapshot(snap: ConvertJobSnapshot): void {
  pendingSnaps.push(snap);
  if (flushScheduled) return;
  flushScheduled = true;
  const flush = () => {
    flushScheduled = false;
    const snaps = pendingSnaps;
    pendingSnaps = [];
    applyJobSnapshots(snaps);
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(flush);
  else setTimeout(flush, 0);
}

let watching = false;

export async function watchConvertQueue(): Promise<void> {
  if (!watching) {
    watching = true;
    await backend
      .onConvertProgress((snap) => queueSnapshot(snap as unknown as ConvertJobSnapshot))
      .catch(() => {
        watching = false;
      });
  }
  try {
    const list = (await backend.convertList()) as unknown as ConvertJobSnapshot[];
    if (list.length > 0) set({ jobs: list });
  } catch {
    // The page keeps its own list.
  }
}

export async function retryConversion(id: string): Promise<void> {
  const old = get().requests[id];
  if (!old) return;
  const copy: ConvertJobIn = { ...old, id: new_job_id("j") };
  set((s) => ({
    requests: { ...s.requests, [copy.id]: copy },
    notes: s.notes[id] ? { ...s.notes, [copy.id]: s.notes[id] } : s.notes,
    jobs: s.jobs.filter((j) => j.id !== id),
  }));
  await backend.convertRemove(id).catch(() => undefined);
  const answered = (await backend.convertAdd([copy] as unknown as never[])) as unknown as ConvertJobSnapshot[];
  for (const snap of answered) applyJobSnapshot(snap);
}

export async function clearFinished(): Promise<void> {
  const left = (await backend.convertClear()) as unknown as ConvertJobSnapshot[];
  set({ jobs: left });
}

export async function removeJob(id: string): Promise<void> {
  await backend.convertRemove(id).catch(() => undefined);
  set((s) => ({ jobs: s.jobs.filter((j) => j.id !== id) }));
}

export async function setConcurrency(n: number): Promise<void> {
  set({ concurrency: n });
  const applied = await backend.convertSetConcurrency(n);
  set({ concurrency: applied });
}

export async function holdQueue(held: boolean): Promise<void> {
  set({ held });
  await backend.convertHold(held);
}

/** What a refused output folder is told: the folder is the problem, not a file. */
export const FOLDER_REFUSED = "Fennlow can't save converted files in that folder. Choose another one.";

export async function pickOutputFolder(): Promise<void> {
  let folder: string | null;
  try {
    folder = await backend.convertPickFolder();
  } catch (e) {
    // The folder check answers with the path refusal, whose sentence speaks of a file.
    if (errorCode(e) === "path_not_allowed") throw { code: "path_not_allowed", message: FOLDER_REFUSED };
    throw e;
  }
  if (folder) set({ folder });
}

export function setFolder(folder: string | null): void {
  set({ folder });
}

export function setAdvanced(advanced: boolean): void {
  set({ advanced });
}

const NO_JOBS: ConvertJobSnapshot[] = [];
const NO_REQUESTS: Record<string, ConvertJobIn> = {};
const NO_NOTES: Record<string, string[]> = {};

/** The screen's state without the queue, so progress events do not redraw the list and panel. */
export function useConverterSetup(): ConverterState {
  return converterStore(
    useShallow((s) => ({
      items: s.items,
      op: s.op,
      settings: s.settings,
      presetId: s.presetId,
      selected: s.selected,
      folder: s.folder,
      caps: s.caps,
      jobs: NO_JOBS,
      requests: NO_REQUESTS,
      notes: NO_NOTES,
      concurrency: s.concurrency,
      held: s.held,
      advanced: s.advanced,
      refused: s.refused,
    })),
  );
}
