// The posts of the cache as the dashboard reads them. The native side checks the
// file it reads, but the page still drops what it cannot draw instead of failing
// on it: a post without its identity, or a history holding something other than readings.
import { avatarSrc } from "../social/store";
import type { PostCache } from "../social/types";
import type { Post, Snapshot } from "./insights";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isSnapshot(value: unknown): value is Snapshot {
  return isRecord(value) && typeof value.at === "number" && Number.isFinite(value.at);
}

function isPost(value: unknown): value is Post {
  if (!isRecord(value)) return false;
  if (typeof value.key !== "string" || typeof value.account !== "string" || typeof value.platform !== "string") return false;
  if (typeof value.publishedAt !== "number" || !Number.isFinite(value.publishedAt)) return false;
  const history = value.history;
  if (!Array.isArray(history)) return false;
  for (let i = 0; i < history.length; i++) if (!isSnapshot(history[i])) return false;
  return true;
}

/** The cache's posts that can be drawn, in cache order. */
export function readPosts(cache: PostCache): Post[] {
  return (cache.posts as unknown[]).filter(isPost);
}

/** An own entry of one of the cache's maps; keys such as "constructor" find nothing that is not there. */
export function ownEntry<T>(map: Record<string, T>, key: string): T | undefined {
  return Object.hasOwn(map, key) ? map[key] : undefined;
}

/** A post's latest reading, or none. */
export function latest(post: Post): Snapshot | undefined {
  return post.history.length > 0 ? post.history[post.history.length - 1] : undefined;
}

/** A number of a reading when present. */
export function present(snapshot: Snapshot | undefined, kind: keyof Snapshot): number | undefined {
  const v = snapshot?.[kind];
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/** A stored picture path as the page shows it: through the media server, a "data:" address as it is. */
export const mediaSrc: (path: string | null | undefined) => string | undefined = avatarSrc;
