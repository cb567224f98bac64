// What the posts screen derives from the store at each drawing: which posts and
// notes show, the tiles' kinds and the last reading.
import type { PostCache, SocialAccount } from "../social/types";
import { ownEntry } from "./data";
import { DAY, type NumberKind, type Post } from "./insights";

export type Period = "7" | "30" | "90";

export const TILE_LABELS: Record<NumberKind, string> = {
  views: "Views",
  watchMinutes: "Watch time",
  likes: "Likes",
  comments: "Comments",
  shares: "Shares",
  reach: "Reach",
  saves: "Saves",
  subscribers: "Subscribers gained",
};

const TILE_KINDS: readonly NumberKind[] = ["views", "watchMinutes", "likes", "comments", "shares"];
export const SHEET_KINDS: readonly NumberKind[] = [...TILE_KINDS, "reach", "saves", "subscribers"];

/** Posts of connected accounts, of the chosen one unless the filter is "all"; posts of disconnected accounts never show. */
export function shownPosts(posts: readonly Post[], accounts: readonly SocialAccount[], filter: string): Post[] {
  const connected = new Set(accounts.map((a) => a.key));
  return posts.filter((p) => connected.has(p.account) && (filter === "all" || p.account === filter));
}

/** The five tiles, "Watch time" only when some shown post's latest reading has it. */
export function tileKinds(shown: readonly Post[]): NumberKind[] {
  const watched = shown.some((p) => {
    const last = p.history[p.history.length - 1];
    return typeof last?.watchMinutes === "number";
  });
  return TILE_KINDS.filter((k) => k !== "watchMinutes" || watched);
}

/**
 * The notes of connected accounts (of the chosen one unless "all"), in account order. A note
 * of a network with more than one account starts with the account's name: the network's own
 * words alone would read the same for each of them.
 */
export function notesToShow(cache: PostCache, accounts: readonly SocialAccount[], filter: string): { account: string; text: string }[] {
  const out: { account: string; text: string }[] = [];
  for (const a of accounts) {
    if (filter !== "all" && a.key !== filter) continue;
    const text = ownEntry(cache.notes, a.key);
    if (typeof text !== "string" || text === "") continue;
    const shared = accounts.some((b) => b !== a && b.platform === a.platform);
    out.push({ account: a.key, text: shared && a.name ? `${a.name} · ${text}` : text });
  }
  return out;
}

/** The oldest reading among the connected accounts; 0 when one was never read. */
export function lastReading(cache: PostCache, accounts: readonly SocialAccount[]): number {
  let oldest = Infinity;
  for (const a of accounts) {
    const t = ownEntry(cache.refreshed, a.key);
    oldest = Math.min(oldest, typeof t === "number" && Number.isFinite(t) ? t : 0);
  }
  return oldest === Infinity ? 0 : oldest;
}

/** The table's order: newest first. */
export function tableRows(shown: readonly Post[]): Post[] {
  return [...shown].sort((a, b) => b.publishedAt - a.publishedAt);
}

/** Days of a post's own chart: its age in whole days started, from 1 to 30. */
export function sheetDays(post: Post, now: number): number {
  return Math.max(1, Math.min(30, Math.ceil((now - post.publishedAt) / DAY)));
}
