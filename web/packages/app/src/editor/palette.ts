// The command palette's rules without React: how an action's name scores against what the user
// typed, which actions are listed and in what order, and the recently run actions.

/** What the palette needs of an action. */
export interface PaletteAction {
  id: string;
  label: string;
  group: string;
}

export const RECENT_KEY = "fennlow.palette.recent";
export const RECENT_LIMIT = 5;

/**
 * How well a text answers a query, from 0 (not at all) to 100: a text that starts with the
 * query beats one with a word starting with it, which beats one merely containing it, which
 * beats one holding the query's letters in order. Shorter texts win ties.
 */
export function paletteScore(text: string, query: string): number {
  const q = query.trim().toLowerCase();
  if (q === "") return 1;
  const t = text.toLowerCase();
  if (t.startsWith(q)) return 100 - 0.1 * t.length;
  const words = t.split(/\s+/).filter(Boolean);
  const word = words.findIndex((w) => w.startsWith(q));
  if (word >= 0) return 80 - word;
  if (t.includes(q)) return 60;
  let at = 0;
  for (const ch of q) {
    at = t.indexOf(ch, at);
    if (at < 0) return 0;
    at += 1;
  }
  return 30 - 0.2 * (t.length - q.length);
}

/** An action's score: its label, or (a little less) its group and label together. */
export function actionScore(action: PaletteAction, query: string): number {
  return Math.max(paletteScore(action.label, query), 0.8 * paletteScore(`${action.group} ${action.label}`, query));
}

export interface PaletteSection<A extends PaletteAction> {
  title: string;
  /** Whether rows of this section show their group (the groups' own sections do not need it). */
  showGroup: boolean;
  actions: A[];
}

/**
 * The palette's list: for a query, the actions scoring above 0, best first, as "Best matches";
 * with no query, the recent actions under "Recent" and then every other action under its group,
 * groups in the order they first appear.
 */
export function paletteSections<A extends PaletteAction>(
  actions: readonly A[],
  query: string,
  recent: readonly string[],
): PaletteSection<A>[] {
  if (query.trim() !== "") {
    const scored = actions
      .map((action, index) => ({ action, index, score: actionScore(action, query) }))
      .filter((s) => s.score > 0)
      .sort((a, b) => b.score - a.score || a.index - b.index);
    return scored.length === 0 ? [] : [{ title: "Best matches", showGroup: true, actions: scored.map((s) => s.action) }];
  }
  const byId = new Map(actions.map((a) => [a.id, a]));
  const recentActions = recent.map((id) => byId.get(id)).filter((a): a is A => a !== undefined);
  const taken = new Set(recentActions.map((a) => a.id));
  const sections: PaletteSection<A>[] = [];
  if (recentActions.length > 0) sections.push({ title: "Recent", showGroup: true, actions: recentActions });
  const groups = new Map<string, A[]>();
  for (const action of actions) {
    if (taken.has(action.id)) continue;
    const list = groups.get(action.group) ?? [];
    list.push(action);
    groups.set(action.group, list);
  }
  for (const [title, list] of groups) sections.push({ title, showGroup: false, actions: list });
  return sections;
}

/** The recent list after running an action: it goes to the front, once, and the list keeps five. */
export function pushRecent(recent: readonly string[], id: string): string[] {
  return [id, ...recent.filter((x) => x !== id)].slice(0, RECENT_LIMIT);
}

/** A stored recent list made safe: only texts, no repeats, at most five; anything else is empty. */
export function cleanRecent(value: unknown, known?: (id: string) => boolean): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) {
    if (typeof item !== "string" || item.length === 0 || item.length > 100 || out.includes(item)) continue;
    if (known && !known(item)) continue;
    out.push(item);
    if (out.length === RECENT_LIMIT) break;
  }
  return out;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The recent action ids, newest first; a missing or damaged entry reads as none. */
export function readRecent(known?: (id: string) => boolean): string[] {
  try {
    const text = storage()?.getItem(RECENT_KEY);
    return text ? cleanRecent(JSON.parse(text), known) : [];
  } catch {
    return [];
  }
}

/** Records a run action at the front of the stored recent list; storage errors are ignored. */
export function rememberRecent(id: string): string[] {
  const next = pushRecent(readRecent(), id);
  try {
    storage()?.setItem(RECENT_KEY, JSON.stringify(next));
  } catch {
    // A full or blocked storage only loses the recent list.
  }
  return next;
}
