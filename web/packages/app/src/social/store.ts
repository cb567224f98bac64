// The page's one social store and the operations that change it. The store
// lives as long as the page: the first screen that needs it loads it, and the
// "social-upload" events keep its jobs current from then on.
import { create } from "zustand";
import { backend } from "../backend/backend";
import { errorCode, errorMessage } from "../backend/errors";
import { socialApi } from "./api";
import type { ProviderStatus } from "./providers";
import type { PostCache, PublishTarget, SocialAccount, UploadAction, UploadJob } from "./types";

export interface SocialState {
  /** True once the first load finished. */
  loaded: boolean;
  providers: ProviderStatus[];
  accounts: SocialAccount[];
  /** The `social_uploads` answer's order; jobs the page learns of later go first. */
  jobs: UploadJob[];
  cache: PostCache;
  /** A posts refresh is running. */
  refreshing: boolean;
  /** The network whose connection is running. */
  connecting?: string;
  /** The last connection's failure, and the view it was started from, which alone shows it. */
  connectError?: { platform: string; message: string; from: ConnectPlace };
}

/** Where a connection was started: the publish sheet, or an accounts list anywhere else. */
export type ConnectPlace = "accounts" | "publish";

export const emptyPostCache = (): PostCache => ({ posts: [], refreshed: {}, notes: {} });

/** What the store holds before the first load. */
export const initialSocialState = (): SocialState => ({
  loaded: false,
  providers: [],
  accounts: [],
  jobs: [],
  cache: emptyPostCache(),
  refreshing: false,
  connecting: undefined,
  connectError: undefined,
});

export const useSocial = create<SocialState>(initialSocialState);

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function cacheOf(value: unknown): PostCache {
  if (!isRecord(value)) return emptyPostCache();
  return {
    posts: listOf(value.posts),
    refreshed: isRecord(value.refreshed) ? (value.refreshed as Record<string, number>) : {},
    notes: isRecord(value.notes) ? (value.notes as Record<string, string>) : {},
  };
}

function isJob(value: unknown): value is UploadJob {
  return isRecord(value) && typeof value.id === "string";
}

/** The job replaced in place when one with its id is there, else put first. */
export function mergeUploadJob(jobs: readonly UploadJob[], job: UploadJob): UploadJob[] {
  const at = jobs.findIndex((j) => j.id === job.id);
  if (at < 0) return [job, ...jobs];
  const next = jobs.slice();
  next[at] = job;
  return next;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

function reloadPosts(): void {
  socialApi.posts().then(
    (cache) => useSocial.setState({ cache: cacheOf(cache) }),
    () => undefined,
  );
}

function applyUploadEvent(payload: unknown): void {
  // A payload without an id could be neither shown nor steered.
  if (!isJob(payload)) return;
  const before = useSocial.getState().jobs.find((j) => j.id === payload.id);
  useSocial.setState((s) => ({ jobs: mergeUploadJob(s.jobs, payload) }));
  if (payload.state === "done" && before?.state !== "done") reloadPosts();
}

// Events that arrive while the first load runs wait for it, so that the loaded
// list does not overwrite them and none is lost between the calls and the subscription.
let early: unknown[] | null = [];
let subscribed = false;
let loading: Promise<void> | null = null;

function onUploadEvent(payload: unknown): void {
  if (early) early.push(payload);
  else applyUploadEvent(payload);
}

function subscribeOnce(): void {
  if (subscribed) return;
  subscribed = true;
  // The subscription lasts as long as the page. Without it the store still
  // loads; the next page life tries again.
  socialApi.onUpload(onUploadEvent).catch(() => undefined);
}

/** The first load, shared by every caller; a failed one is forgotten so the next call retries. */
export function loadSocial(): Promise<void> {
  if (loading) return loading;
  subscribeOnce();
  loading = Promise.all([socialApi.providers(), socialApi.accounts(), socialApi.uploads(), socialApi.posts()]).then(
    ([providers, accounts, uploads, posts]) => {
      useSocial.setState({
        providers: listOf(providers),
        accounts: listOf(accounts),
        jobs: listOf<unknown>(uploads).filter(isJob),
        cache: cacheOf(posts),
        loaded: true,
      });
      const waiting = early ?? [];
      early = null;
      for (const payload of waiting) applyUploadEvent(payload);
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * The networks and accounts asked again, for a view that shows what the store holds at once and
 * must not stay stale (an account connected or signed out elsewhere meanwhile). The store changes
 * only where the answers differ, so an unchanged list draws nothing again; a failure keeps what is
 * shown. Before the first load, that load is what runs.
 */
export async function refreshAccounts(): Promise<void> {
  if (!useSocial.getState().loaded) return loadSocial();
  const [providers, accounts] = await Promise.all([socialApi.providers(), socialApi.accounts()]);
  const now = useSocial.getState();
  const next: Partial<SocialState> = {};
  if (!sameJson(now.providers, listOf(providers))) next.providers = listOf(providers);
  // A connection that runs meanwhile takes the list again when it ends.
  if (now.connecting === undefined && !sameJson(now.accounts, listOf(accounts))) next.accounts = listOf(accounts);
  if (Object.keys(next).length > 0) useSocial.setState(next);
}

function withAccounts(list: readonly SocialAccount[], added: readonly SocialAccount[]): SocialAccount[] {
  const next = list.slice();
  for (const account of added) {
    const at = next.findIndex((a) => a.key === account.key);
    if (at < 0) next.push(account);
    else next[at] = account;
  }
  return next;
}

/** "Connect", "Add another", "Connect again": the accounts connected, or null after a failure (never a rejection). */
export async function connectAccount(platform: string, from: ConnectPlace = "accounts"): Promise<SocialAccount[] | null> {
  // The buttons are disabled while one runs; a second click in the same frame starts nothing.
  if (useSocial.getState().connecting !== undefined) return null;
  useSocial.setState({ connecting: platform, connectError: undefined });
  try {
    const connected = listOf<SocialAccount>(await socialApi.connect(platform));
    try {
      useSocial.setState({ accounts: listOf(await socialApi.accounts()) });
    } catch {
      // The accounts are connected; show them even though the list could not be read again.
      useSocial.setState((s) => ({ accounts: withAccounts(s.accounts, connected) }));
    }
    return connected;
  } catch (error) {
    if (errorCode(error) !== "cancelled") {
      useSocial.setState({ connectError: { platform, message: errorMessage(error), from } });
    }
    return null;
  } finally {
    useSocial.setState({ connecting: undefined });
  }
}

/** Removes an account (and those signed in with it); a failure rejects and leaves the store as it was. */
export async function disconnectAccount(key: string): Promise<void> {
  const accounts = await socialApi.disconnect(key);
  useSocial.setState({ accounts: listOf(accounts) });
  const cache = await socialApi.posts();
  useSocial.setState({ cache: cacheOf(cache) });
}

function refreshedAt(cache: PostCache, key: string): number {
  const value = Object.hasOwn(cache.refreshed, key) ? cache.refreshed[key] : 0;
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** Refreshes every account's posts; with `stale` (minutes), only when some account is older than that. */
export async function refreshPosts(options: { stale?: number } = {}): Promise<void> {
  const { refreshing, accounts, cache } = useSocial.getState();
  if (refreshing || accounts.length === 0) return;
  if (options.stale !== undefined) {
    const oldest = Math.min(...accounts.map((a) => refreshedAt(cache, a.key)));
    if (nowSeconds() - oldest < options.stale * 60) return;
  }
  useSocial.setState({ refreshing: true });
  try {
    const fresh = await socialApi.refresh(null);
    useSocial.setState({ cache: cacheOf(fresh) });
  } finally {
    // A refresh marks an account whose grant the network refused; the accounts show it at once.
    await socialApi.accounts().then(
      (accounts) => useSocial.setState({ accounts: listOf(accounts) }),
      () => undefined,
    );
    useSocial.setState({ refreshing: false });
  }
}

/**
 * The jobs of one publish, first and in the order of their targets. A job whose first event
 * came before the answer keeps that newer state, but takes its place among its batch.
 */
export function withPublishedJobs(jobs: readonly UploadJob[], made: readonly UploadJob[]): UploadJob[] {
  const ids = new Set(made.map((j) => j.id));
  const batch = made.map((j) => jobs.find((k) => k.id === j.id) ?? j);
  return [...batch, ...jobs.filter((j) => !ids.has(j.id))];
}

/** Publishes a file to the targets; the new jobs join the store's list and are answered. */
export async function publishTargets(file: string, targets: PublishTarget[]): Promise<UploadJob[]> {
  const jobs = listOf<unknown>(await socialApi.publish(file, targets)).filter(isJob);
  useSocial.setState((s) => ({ jobs: withPublishedJobs(s.jobs, jobs) }));
  return jobs;
}

/** Pauses, resumes, cancels or forgets a job; only "forget" changes the store, once the native side agreed. */
export async function controlUpload(id: string, action: UploadAction): Promise<void> {
  await socialApi.control(id, action);
  if (action === "forget") useSocial.setState((s) => ({ jobs: s.jobs.filter((j) => j.id !== id) }));
}

export function accountByKey(key: string): SocialAccount | undefined {
  return useSocial.getState().accounts.find((a) => a.key === key);
}

export function isUploadActive(job: Pick<UploadJob, "state">): boolean {
  return job.state !== "done" && job.state !== "failed" && job.state !== "cancelled";
}

/** The picture address of an account's avatar: a "data:" address as it is, a local path through the media server. */
export function avatarSrc(avatar: string | null | undefined): string | undefined {
  if (!avatar) return undefined;
  if (avatar.startsWith("data:")) return avatar;
  return backend.fileSrc(avatar);
}

/** The first letters of the first two words of a name, in capitals; "?" when it has none. */
export function initials(name: string): string {
  const letters = name
    .split(/\s+/)
    .filter((part) => part.length > 0)
    .slice(0, 2)
    .map((part) => (Array.from(part)[0] ?? "").toUpperCase())
    .join("");
  return letters || "?";
}
