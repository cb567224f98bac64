// The dashboard's figures from the posts' histories: values at any moment, gains
// per day and per period, a post against the account's usual, the best times to
// post, views per network, and the texts of numbers, changes, times and dates.
// Pure: posts and a now in Unix seconds go in, nothing is read or changed.

export const DAY = 86_400;
const WEEK = 7 * DAY;

export type NumberKind = "views" | "likes" | "comments" | "shares" | "saves" | "reach" | "watchMinutes" | "subscribers";

export const NUMBER_KINDS: readonly NumberKind[] = [
  "views",
  "likes",
  "comments",
  "shares",
  "saves",
  "reach",
  "watchMinutes",
  "subscribers",
];

/** One reading of a post's numbers; a number the network did not give is absent (or null), never 0. */
export type Snapshot = { at: number } & { [K in NumberKind]?: number | null };

export interface Post {
  key: string;
  platform: string;
  account: string;
  remoteId: string;
  title: string;
  url?: string | null;
  thumb?: string | null;
  thumbUrl?: string | null;
  publishedAt: number;
  duration?: number | null;
  vertical?: boolean | null;
  fromFennlow?: boolean;
  history: Snapshot[];
}

const has = (s: Snapshot, kind: NumberKind) => typeof s[kind] === "number";

/**
 * The number's cumulative value at moment t: straight lines between the readings
 * that have it, a straight rise from 0 at publication, the last value after the
 * last reading. The history is oldest first, so a binary search finds the place;
 * readings without the number are stepped over from there.
 */
export function valueAt(post: Post, kind: NumberKind, t: number): number {
  const h = post.history;
  const published = post.publishedAt;
  if (t <= published) return 0;
  let first = 0;
  while (first < h.length && !has(h[first], kind)) first++;
  if (first === h.length) return 0;
  let last = h.length - 1;
  while (!has(h[last], kind)) last--;
  const firstValue = h[first][kind] as number;
  if (t <= h[first].at) {
    const span = h[first].at - published;
    return span > 0 ? (firstValue * (t - published)) / span : firstValue;
  }
  if (t > h[last].at) return h[last][kind] as number;
  // The first reading not before t, then the first of those that has the number.
  let lo = first + 1;
  let hi = last;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (h[mid].at < t) lo = mid + 1;
    else hi = mid;
  }
  while (!has(h[lo], kind)) lo++;
  let prev = lo - 1;
  while (!has(h[prev], kind)) prev--;
  const prevAt = h[prev].at;
  const prevValue = h[prev][kind] as number;
  const value = h[lo][kind] as number;
  return prevValue + ((value - prevValue) * (t - prevAt)) / Math.max(1, h[lo].at - prevAt);
}

/** What a post gained in [from, to]; a number that fell (a deleted like) gains nothing. */
export function gain(post: Post, kind: NumberKind, from: number, to: number): number {
  return Math.max(0, valueAt(post, kind, to) - valueAt(post, kind, from));
}

export function gains(posts: readonly Post[], kind: NumberKind, from: number, to: number): number {
  let sum = 0;
  for (const post of posts) sum += gain(post, kind, from, to);
  return sum;
}

/** The first second of the local calendar day that holds t, moved by `offset` days. */
export function localMidnight(t: number, offset = 0): number {
  const d = new Date(t * 1000);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offset).getTime() / 1000;
}

export interface SeriesPoint {
  day: number;
  value: number;
}

/**
 * The list's gain on each of the last `days` local days, today (so far) last.
 * Days run from one local midnight to the next, so a day across a clock change
 * has 23 or 25 hours.
 */
export function dailySeries(posts: readonly Post[], kind: NumberKind, days: number, now: number): SeriesPoint[] {
  const out: SeriesPoint[] = [];
  for (let o = days - 1; o >= 0; o--) {
    const from = localMidnight(now, -o);
    const to = Math.min(localMidnight(now, -o + 1), now);
    out.push({ day: from, value: Math.round(gains(posts, kind, from, to) * 100) / 100 });
  }
  return out;
}

export interface PeriodTotal {
  key: NumberKind;
  value: number;
  previous: number;
  /** A fraction; undefined when the period before gained nothing. */
  change: number | undefined;
}

/** Each kind's gain over the rolling window of `days` ending now, against the window before it. */
export function periodTotals(posts: readonly Post[], kinds: readonly NumberKind[], days: number, now: number): PeriodTotal[] {
  const from = now - days * DAY;
  const before = from - days * DAY;
  return kinds.map((key) => {
    const value = gains(posts, key, from, now);
    const previous = gains(posts, key, before, from);
    return { key, value, previous, change: previous > 0 ? (value - previous) / previous : undefined };
  });
}

export function median(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function viewsAtAge(post: Post, age: number): number {
  return valueAt(post, "views", post.publishedAt + age);
}

/** A post's views against the median of its account's other posts at the same age; undefined without a fair comparison. */
export function usualRatio(post: Post, posts: readonly Post[], now: number): number | undefined {
  const age = Math.max(DAY, Math.min(now - post.publishedAt, WEEK));
  const peers = posts.filter((p) => p.account === post.account && p.key !== post.key && now - p.publishedAt >= age && p.history.length > 0);
  if (peers.length < 2) return undefined;
  const usual = median(peers.map((p) => viewsAtAge(p, age)));
  return usual > 0 ? viewsAtAge(post, age) / usual : undefined;
}

export interface GridCell {
  /** 0 Monday to 6 Sunday. */
  day: number;
  /** The 3-hour block starting at hour 3 × block. */
  block: number;
  score: number;
  count: number;
}

export interface BestTimes {
  /** 56 cells, weekday by weekday, blocks in order. */
  grid: GridCell[];
  /** At most three cells that did best. */
  best: GridCell[];
}

/** Monday-first local weekday and local hour of a moment. */
export function localWeekdayHour(t: number): { day: number; hour: number } {
  const d = new Date(t * 1000);
  return { day: (d.getDay() + 6) % 7, hour: d.getHours() };
}

/** Which weekday and time of day gave posts more views than their account's usual. */
export function bestTimes(posts: readonly Post[], now: number): BestTimes {
  const eligible = posts.filter((p) => p.history.length > 0 && p.publishedAt > 0 && p.publishedAt < now);
  const ageOf = (p: Post) => Math.min(WEEK, now - p.publishedAt);
  const perAccount = new Map<string, number[]>();
  for (const p of eligible) {
    let list = perAccount.get(p.account);
    if (!list) perAccount.set(p.account, (list = []));
    list.push(viewsAtAge(p, ageOf(p)));
  }
  const usual = new Map<string, number>();
  for (const [account, values] of perAccount) usual.set(account, median(values));
  const grid: GridCell[] = Array.from({ length: 56 }, (_, c) => ({ day: Math.floor(c / 8), block: c % 8, score: 0, count: 0 }));
  for (const p of eligible) {
    const u = usual.get(p.account) ?? 0;
    if (!(u > 0)) continue;
    const { day, hour } = localWeekdayHour(p.publishedAt);
    const cell = grid[day * 8 + Math.floor(hour / 3)];
    const ratio = viewsAtAge(p, ageOf(p)) / u;
    cell.score = (cell.score * cell.count + ratio) / (cell.count + 1);
    cell.count += 1;
  }
  const best = grid
    .map((cell, index) => ({ cell, index }))
    .filter((x) => x.cell.count > 0)
    .sort((a, b) => b.cell.score - a.cell.score || b.cell.count - a.cell.count || a.index - b.index)
    .slice(0, 3)
    .map((x) => x.cell);
  return { grid, best };
}

export interface NetworkViews {
  platform: string;
  views: number;
  posts: number;
}

/** Views gained per network over the last `days`, most first; equal views keep the order networks first appear in. */
export function viewsByNetwork(posts: readonly Post[], days: number, now: number): NetworkViews[] {
  const from = now - days * DAY;
  const rows = new Map<string, NetworkViews>();
  for (const post of posts) {
    let row = rows.get(post.platform);
    if (!row) rows.set(post.platform, (row = { platform: post.platform, views: 0, posts: 0 }));
    row.views += gain(post, "views", from, now);
    row.posts += 1;
  }
  // Array sort is stable: ties stay in first-appearance order.
  return [...rows.values()].sort((a, b) => b.views - a.views);
}

// ---- Texts ----

function scaled(n: number, unit: number, decimalsBelow: number): { value: number; decimals: number } {
  const decimals = Math.abs(n) < decimalsBelow ? 1 : 0;
  const f = 10 ** decimals;
  return { value: Math.round((n / unit) * f) / f, decimals };
}

function withoutPointZero(value: number, decimals: number): string {
  const text = value.toFixed(decimals);
  return text.endsWith(".0") ? text.slice(0, -2) : text;
}

/** 999, 1K, 1.5K, 12K, 1M, 1.5M, 12M; rounding never leaves "1000K" (999,999 is 1M). */
export function formatCount(n: number): string {
  if (!Number.isFinite(n)) return "0";
  const whole = Math.round(n);
  if (Math.abs(whole) < 1000) return String(whole === 0 ? 0 : whole);
  const k = scaled(n, 1000, 10_000);
  if (Math.abs(k.value) < 1000) return withoutPointZero(k.value, k.decimals) + "K";
  const m = scaled(n, 1_000_000, 10_000_000);
  return withoutPointZero(m.value, m.decimals) + "M";
}

/** A number as its kind reads: watch time in minutes or hours, every other kind a count. */
export function numberText(kind: NumberKind, n: number): string {
  if (kind !== "watchMinutes") return formatCount(n);
  if (n >= 120) return formatCount(n / 60) + " h";
  return String(Number.isFinite(n) ? Math.round(n) : 0) + " min";
}

/** Which way a change went as its text reads it: a change that reads "Same as before", or none, went neither way. */
export function changeTrend(change: number | undefined): "up" | "down" | "flat" {
  if (change === undefined || !Number.isFinite(change)) return "flat";
  const p = Math.round(change * 100);
  return p > 0 ? "up" : p < 0 ? "down" : "flat";
}

export function formatChange(change: number | undefined): string {
  if (change === undefined || !Number.isFinite(change)) return "";
  const p = Math.round(change * 100);
  if (p === 0) return "Same as before";
  return p > 0 ? `Up ${p}%` : `Down ${-p}%`;
}

/** How long ago the last reading was. */
export function updatedText(t: number, now: number): string {
  if (!t) return "Not read yet";
  const m = Math.round((now - t) / 60);
  if (m < 1) return "Updated just now";
  if (m < 60) return `Updated ${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `Updated ${h} h ago`;
  return `Updated ${Math.round(h / 24)} days ago`;
}

// British English short month names, fixed here so that no locale data changes them.
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export const WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];

/** A chart day: "5 Mar". */
export function dayText(t: number): string {
  const d = new Date(t * 1000);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

/** A post's date: "5 Mar", with the year when it is not this year's ("5 Mar 2024"). */
export function postDateText(t: number, now: number): string {
  const d = new Date(t * 1000);
  const year = d.getFullYear();
  return year === new Date(now * 1000).getFullYear() ? dayText(t) : `${dayText(t)} ${year}`;
}

/** A round top for a chart's scale: 1, 2, 2.5 or 5 times a power of ten, at least v. */
export function niceMax(v: number): number {
  const p = 10 ** Math.floor(Math.log10(Math.max(1, v)));
  for (const step of [1, 2, 2.5, 5]) if (step * p >= v) return step * p;
  return 10 * p;
}

const hour2 = (h: number) => String(h).padStart(2, "0");

/** "Friday, 18:00 to 21:00"; the last block of a day ends at 00:00. */
export function bestTimeText(cell: Pick<GridCell, "day" | "block">): string {
  return `${WEEKDAYS[cell.day]}, ${hour2(cell.block * 3)}:00 to ${hour2((cell.block * 3 + 3) % 24)}:00`;
}

export const BLOCK_STARTS = ["00", "03", "06", "09", "12", "15", "18", "21"];

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

/** A grid cell's accessible name. */
export function cellName(cell: GridCell): string {
  const at = `${WEEKDAYS[cell.day]} ${BLOCK_STARTS[cell.block]}:00`;
  if (cell.count === 0) return `${at}, no posts`;
  return `${at}, ${plural(cell.count, "post")}, ${cell.score.toFixed(1)} times usual`;
}

/** The line under the grid for the cell pointed at. */
export function cellReadout(cell: GridCell): string {
  const at = `${WEEKDAYS[cell.day]} ${BLOCK_STARTS[cell.block]}:00`;
  if (cell.count === 0) return `${at}: no posts yet`;
  return `${at}: ${cell.score.toFixed(1)}× your usual, ${plural(cell.count, "post")}`;
}

/** The post sheet's comparison line for a ratio to the usual. */
export function usualText(ratio: number): string {
  if (ratio >= 1.15) return `${ratio.toFixed(1)}× your usual views at this age`;
  if (ratio <= 0.85) return `${Math.round(ratio * 100)}% of your usual views at this age`;
  return "About your usual views at this age";
}

// ---- Chart geometry ----

export const CHART_MARGIN = { left: 44, right: 12, top: 12, bottom: 24 };

export interface ChartLayout {
  width: number;
  height: number;
  top: number;
  x(i: number): number;
  y(v: number): number;
  /** Indexes of the points that carry a date label. */
  labelled: number[];
  /** The point nearest to a pointer's x within the chart. */
  pick(pointerX: number): number;
}

export function chartLayout(values: readonly number[], measuredWidth: number, height: number): ChartLayout {
  const width = Math.max(200, measuredWidth);
  const n = values.length;
  const plotW = width - CHART_MARGIN.left - CHART_MARGIN.right;
  const plotH = height - CHART_MARGIN.top - CHART_MARGIN.bottom;
  let largest = 1;
  for (const v of values) if (v > largest) largest = v;
  const top = niceMax(largest);
  const step = Math.max(1, Math.ceil(n / 6));
  const labelled: number[] = [];
  for (let i = 0; i < n; i += step) labelled.push(i);
  if (n > 0 && labelled[labelled.length - 1] !== n - 1) labelled.push(n - 1);
  return {
    width,
    height,
    top,
    x: (i) => CHART_MARGIN.left + (i * plotW) / Math.max(1, n - 1),
    y: (v) => CHART_MARGIN.top + (1 - v / top) * plotH,
    labelled,
    pick: (pointerX) => {
      const i = Math.round(((pointerX - CHART_MARGIN.left) / plotW) * (n - 1));
      return Math.min(Math.max(0, i), Math.max(0, n - 1));
    },
  };
}

/** The views line of a table row: points in a 72 × 22 box, or none with fewer than two values. */
export function sparklinePoints(values: readonly number[]): [number, number][] {
  if (values.length < 2) return [];
  let hi = 1;
  let lo = Infinity;
  for (const v of values) {
    if (v > hi) hi = v;
    if (v < lo) lo = v;
  }
  const range = Math.max(1, hi - lo);
  return values.map((v, i) => [(i * 70) / (values.length - 1) + 1, 20 - ((v - lo) / range) * 18]);
}

/** A row's cumulative views at m daily points ending now, m = min(period, 30). */
export function rowViews(post: Post, periodDays: number, now: number): number[] {
  const m = Math.min(periodDays, 30);
  const out: number[] = [];
  for (let i = 0; i < m; i++) out.push(valueAt(post, "views", now - (m - 1 - i) * DAY));
  return out;
}
