// The dashboard's calculations, in London time so that both clock changes fall inside the tables.
import { afterAll, describe, expect, it, vi } from "vitest";
import {
  DAY,
  bestTimeText,
  bestTimes,
  cellName,
  cellReadout,
  changeTrend,
  chartLayout,
  dailySeries,
  dayText,
  formatChange,
  formatCount,
  gains,
  median,
  niceMax,
  numberText,
  periodTotals,
  postDateText,
  rowViews,
  sparklinePoints,
  updatedText,
  usualRatio,
  usualText,
  valueAt,
  viewsByNetwork,
  type NumberKind,
  type Post,
  type Snapshot,
} from "../src/posts/insights";

const HOUR = 3600;
/** Unix seconds of a London wall-clock time. */
const london = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime() / 1000;
const utc = (y: number, mo: number, d: number, h = 0) => Date.UTC(y, mo - 1, d, h) / 1000;

let serial = 0;
function post(history: Snapshot[], extra: Partial<Post> = {}): Post {
  serial += 1;
  return {
    key: `youtube:v${serial}`,
    platform: "youtube",
    account: "youtube:UC1",
    remoteId: `v${serial}`,
    title: "",
    publishedAt: 0,
    fromFennlow: false,
    history,
    ...extra,
  };
}

/** A post whose views grow by one a second from publication, read once at `readAt`. */
const steady = (publishedAt: number, readAt: number, extra: Partial<Post> = {}) =>
  post([{ at: readAt, views: readAt - publishedAt }], { publishedAt, ...extra });

vi.stubEnv("TZ", "Europe/London");
afterAll(() => {
  vi.unstubAllEnvs();
});

it("runs in London time", () => {
  expect(new Date(utc(2026, 7, 1) * 1000).getTimezoneOffset()).toBe(-60);
  expect(new Date(utc(2026, 1, 1) * 1000).getTimezoneOffset() + 0).toBe(0);
});

describe("valueAt", () => {
  const P = utc(2026, 3, 2, 12);
  const one = post([{ at: P + 2 * DAY, views: 200 }], { publishedAt: P });
  const two = post(
    [
      { at: P + DAY, views: 100, likes: null },
      { at: P + 2 * DAY, likes: 5 },
      { at: P + 3 * DAY, views: 300, likes: 9 },
    ],
    { publishedAt: P },
  );
  const empty = post([], { publishedAt: P });
  it.each<[string, Post, NumberKind, number, number]>([
    ["before publication", one, "views", P - 10, 0],
    ["at publication", one, "views", P, 0],
    ["a straight rise to the first reading", one, "views", P + DAY, 100],
    ["at the first reading", one, "views", P + 2 * DAY, 200],
    ["after the last reading it stays", one, "views", P + 30 * DAY, 200],
    ["between readings, skipping one without the number", two, "views", P + 2 * DAY, 200],
    ["a null is absent, not 0", two, "likes", P + DAY, 2.5],
    ["between readings of another number", two, "likes", P + 2.5 * DAY, 7],
    ["a number never read", two, "shares", P + 2 * DAY, 0],
    ["no history", empty, "views", P + DAY, 0],
  ])("%s", (_name, p, kind, t, expected) => {
    expect(valueAt(p, kind, t)).toBeCloseTo(expected, 9);
  });
});

describe("gains", () => {
  const P = utc(2026, 3, 2);
  it("a day in the first day after publication gains half of a reading taken two days after", () => {
    const p = post([{ at: P + 2 * DAY, views: 200 }], { publishedAt: P });
    expect(gains([p], "views", P, P + DAY)).toBe(100);
  });
  it("a number that fell gives no gain, and a list adds its posts", () => {
    const falling = post(
      [
        { at: P + DAY, likes: 10 },
        { at: P + 2 * DAY, likes: 4 },
      ],
      { publishedAt: P },
    );
    const rising = post([{ at: P + 2 * DAY, likes: 8 }], { publishedAt: P });
    expect(gains([falling], "likes", P + DAY, P + 2 * DAY)).toBe(0);
    expect(gains([falling, rising], "likes", P + DAY, P + 2 * DAY)).toBe(4);
  });
});

describe("dailySeries", () => {
  // Views grow by one a second, so each day's gain is its length in seconds.
  const growing = steady(utc(2026, 1, 1), utc(2026, 12, 31));
  it.each([
    [
      "spring forward: the 29th of March has 23 hours",
      london(2026, 3, 30, 12),
      [
        { day: utc(2026, 3, 28), value: 24 * HOUR },
        { day: utc(2026, 3, 29), value: 23 * HOUR },
        { day: utc(2026, 3, 29, 23), value: 12 * HOUR },
      ],
    ],
    [
      "fall back: the 25th of October has 25 hours",
      london(2026, 10, 26, 6),
      [
        { day: utc(2026, 10, 23, 23), value: 24 * HOUR },
        { day: utc(2026, 10, 24, 23), value: 25 * HOUR },
        { day: utc(2026, 10, 26), value: 6 * HOUR },
      ],
    ],
  ])("%s", (_name, now, expected) => {
    expect(dailySeries([growing], "views", 3, now)).toEqual(expected);
  });

  it("gives values to two decimals and today last, so far", () => {
    const now = london(2026, 6, 10, 8);
    const P = london(2026, 6, 9);
    const third = post([{ at: P + 3 * DAY, views: 1 }], { publishedAt: P });
    const series = dailySeries([third], "views", 2, now);
    expect(series).toEqual([
      { day: P, value: 0.33 },
      { day: P + DAY, value: 0.11 },
    ]);
  });
});

describe("periodTotals", () => {
  const now = utc(2026, 5, 20, 10);
  const p = post(
    [
      { at: now - 14 * DAY, views: 0, likes: 0 },
      { at: now - 7 * DAY, views: 100, likes: 0 },
      { at: now, views: 300, likes: 6 },
    ],
    { publishedAt: now - 20 * DAY },
  );
  it("compares the rolling window with the one before; nothing before gives no change", () => {
    expect(periodTotals([p], ["views", "likes", "shares"], 7, now)).toEqual([
      { key: "views", value: 200, previous: 100, change: 1 },
      { key: "likes", value: 6, previous: 0, change: undefined },
      { key: "shares", value: 0, previous: 0, change: undefined },
    ]);
  });
});

it.each([
  [[], 0],
  [[3], 3],
  [[3, 1, 2], 2],
  [[4, 1, 3, 2], 2.5],
])("median of %j is %d", (values, expected) => {
  expect(median(values)).toBe(expected);
});

describe("usualRatio", () => {
  const now = utc(2026, 5, 20, 10);
  // Views at age a are v × a / 7 days up to a week.
  const weekly = (v: number, age: number, extra: Partial<Post> = {}) =>
    post([{ at: now - age + 7 * DAY, views: v }], { publishedAt: now - age, ...extra });
  const me = weekly(700, 2 * DAY);
  it.each<[string, Post[], number | undefined]>([
    ["two peers old enough: against their median", [weekly(100, 10 * DAY), weekly(300, 3 * DAY), weekly(900, 9 * DAY)], 700 / 300],
    ["one peer is no comparison", [weekly(100, 10 * DAY)], undefined],
    [
      "peers too young, of another account or without history do not count",
      [weekly(100, 10 * DAY), weekly(100, DAY), weekly(100, 10 * DAY, { account: "x:1" }), post([], { publishedAt: now - 9 * DAY })],
      undefined,
    ],
    ["peers with no views give no ratio", [weekly(0, 10 * DAY), weekly(0, 10 * DAY)], undefined],
  ])("%s", (_name, peers, expected) => {
    const ratio = usualRatio(me, [me, ...peers], now);
    if (expected === undefined) expect(ratio).toBeUndefined();
    else expect(ratio).toBeCloseTo(expected, 9);
  });

  it("measures a post younger than a day at one day", () => {
    const young = weekly(70, 3 * HOUR);
    const peers = [weekly(70, 10 * DAY), weekly(70, 10 * DAY)];
    // At one day the young post has 10 views (still rising), the peers 10 each.
    expect(usualRatio(young, [young, ...peers], now)).toBeCloseTo(1, 9);
  });

  it.each([
    [1.15, "1.1× your usual views at this age"],
    [2.04, "2.0× your usual views at this age"],
    [0.85, "85% of your usual views at this age"],
    [0.5, "50% of your usual views at this age"],
    [1.1, "About your usual views at this age"],
    [0.9, "About your usual views at this age"],
  ])("a ratio of %d reads %s", (ratio, text) => {
    expect(usualText(ratio)).toBe(text);
  });
});

describe("bestTimes", () => {
  const now = london(2026, 6, 30, 12);
  const at = (d: number, h: number, views: number, account = "youtube:UC1", extra: Partial<Post> = {}) =>
    post([{ at: london(2026, 6, d, h) + 7 * DAY, views }], { publishedAt: london(2026, 6, d, h), account, ...extra });
  // 7 June 2026 is a Sunday, 8 June a Monday, 12 June a Friday.
  it("scores each weekday and block by views against the account's usual, best three first", () => {
    const posts = [
      at(7, 23, 300), // Sunday 21-00
      at(8, 1, 100), // Monday 00-03
      at(8, 2, 100), // Monday 00-03 again
      at(12, 19, 200), // Friday 18-21
      at(12, 20, 100, "x:1"), // another account's only post: its own usual
      post([{ at: now - DAY, views: 5000 }], { publishedAt: 0 }), // no publication time
      at(13, 10, 0, "linkedin:1"), // an account with a usual of 0
    ];
    const { grid, best } = bestTimes(posts, now);
    expect(grid).toHaveLength(56);
    // The first account's usual is the median of 300, 100, 100, 200: 150.
    expect(grid[6 * 8 + 7]).toEqual({ day: 6, block: 7, score: 2, count: 1 });
    expect(grid[0]).toEqual({ day: 0, block: 0, score: 100 / 150, count: 1 + 1 });
    expect(grid[4 * 8 + 6]).toEqual({ day: 4, block: 6, score: (200 / 150 + 1) / 2, count: 2 });
    expect(grid[5 * 8 + 3].count).toBe(0);
    expect(best.map(bestTimeText)).toEqual(["Sunday, 21:00 to 00:00", "Friday, 18:00 to 21:00", "Monday, 00:00 to 03:00"]);
  });

  it("breaks equal scores by count, then by grid order", () => {
    const posts = [at(12, 10, 100), at(9, 10, 100), at(9, 11, 100), at(8, 4, 100)];
    const { best } = bestTimes(posts, now);
    expect(best.map((c) => [c.day, c.block, c.count])).toEqual([
      [1, 3, 2],
      [0, 1, 1],
      [4, 3, 1],
    ]);
  });

  it("uses the views so far for a post younger than a week, and leaves out one not yet out", () => {
    const young = post([{ at: now, views: 50 }], { publishedAt: now - DAY });
    const later = post([{ at: now, views: 1 }], { publishedAt: now + HOUR });
    const { grid } = bestTimes([young, later], now);
    expect(grid.filter((c) => c.count > 0)).toEqual([{ day: 0, block: 4, score: 1, count: 1 }]);
  });

  it.each([
    [{ day: 4, block: 6 }, "Friday, 18:00 to 21:00"],
    [{ day: 6, block: 7 }, "Sunday, 21:00 to 00:00"],
    [{ day: 0, block: 0 }, "Monday, 00:00 to 03:00"],
  ])("names %j as %s", (cell, text) => {
    expect(bestTimeText(cell)).toBe(text);
  });

  it.each([
    [{ day: 2, block: 3, score: 1.26, count: 3 }, "Wednesday 09:00, 3 posts, 1.3 times usual", "Wednesday 09:00: 1.3× your usual, 3 posts"],
    [{ day: 6, block: 7, score: 0.5, count: 1 }, "Sunday 21:00, 1 post, 0.5 times usual", "Sunday 21:00: 0.5× your usual, 1 post"],
    [{ day: 0, block: 0, score: 0, count: 0 }, "Monday 00:00, no posts", "Monday 00:00: no posts yet"],
  ])("cell %j", (cell, name, readout) => {
    expect(cellName(cell)).toBe(name);
    expect(cellReadout(cell)).toBe(readout);
  });
});

it("viewsByNetwork sums each network's views over the period, most first, ties in first-seen order", () => {
  const now = utc(2026, 5, 20);
  const read = (platform: string, views: number) => post([{ at: now, views }], { platform, publishedAt: now - 5 * DAY });
  const old = post([{ at: now - 40 * DAY, views: 9999 }], { platform: "x", publishedAt: now - 50 * DAY });
  expect(viewsByNetwork([read("tiktok", 10), read("youtube", 50), read("x", 10), old, read("youtube", 25)], 30, now)).toEqual([
    { platform: "youtube", views: 75, posts: 2 },
    { platform: "tiktok", views: 10, posts: 1 },
    { platform: "x", views: 10, posts: 2 },
  ]);
});

describe("texts", () => {
  it.each([
    [0, "0"],
    [950, "950"],
    [999, "999"],
    [999.4, "999"],
    [999.5, "1K"],
    [1000, "1K"],
    [1500, "1.5K"],
    [9949, "9.9K"],
    [9999, "10K"],
    [12_345, "12K"],
    [999_499, "999K"],
    [999_500, "1M"],
    [999_999, "1M"],
    [1_500_000, "1.5M"],
    [1_999_999, "2M"],
    [12_345_678, "12M"],
    [-1500, "-1.5K"],
    [-0.2, "0"],
    [Number.NaN, "0"],
    [Number.POSITIVE_INFINITY, "0"],
  ])("formatCount(%d) is %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it.each<[NumberKind, number, string]>([
    ["watchMinutes", 119, "119 min"],
    ["watchMinutes", 12.4, "12 min"],
    ["watchMinutes", 150, "3 h"],
    ["watchMinutes", 90_000, "1.5K h"],
    ["views", 1234, "1.2K"],
    ["subscribers", 7, "7"],
  ])("%s %d reads %s", (kind, n, text) => {
    expect(numberText(kind, n)).toBe(text);
  });

  it.each([
    [undefined, ""],
    [0.004, "Same as before"],
    [-0.004, "Same as before"],
    [0.25, "Up 25%"],
    [-0.5, "Down 50%"],
    [3, "Up 300%"],
  ])("formatChange(%s) is %s", (change, text) => {
    expect(formatChange(change)).toBe(text);
  });

  // A tile is coloured as growth or loss only when its text says so.
  it.each([
    [undefined, "flat"],
    [Number.NaN, "flat"],
    [0, "flat"],
    [0.004, "flat"],
    [-0.004, "flat"],
    [0.006, "up"],
    [-0.25, "down"],
  ] as const)("changeTrend(%s) is %s", (change, trend) => {
    expect(changeTrend(change)).toBe(trend);
  });

  const now = utc(2026, 5, 20, 12);
  it.each([
    [0, "Not read yet"],
    [now - 20, "Updated just now"],
    [now + 300, "Updated just now"],
    [now - 10 * 60, "Updated 10 min ago"],
    [now - 59 * 60 - 40, "Updated 1 h ago"],
    [now - 3 * HOUR, "Updated 3 h ago"],
    [now - 3 * DAY, "Updated 3 days ago"],
  ])("updatedText(%d) is %s", (t, text) => {
    expect(updatedText(t, now)).toBe(text);
  });

  it.each([
    [london(2026, 3, 5, 0, 30), "5 Mar", "5 Mar"],
    [london(2026, 9, 14, 23, 59), "14 Sep", "14 Sep"],
    [london(2025, 12, 31, 23), "31 Dec", "31 Dec 2025"],
  ])("dates of %d", (t, day, postDate) => {
    expect(dayText(t)).toBe(day);
    expect(postDateText(t, now)).toBe(postDate);
  });

  it.each([
    [0, 1],
    [1, 1],
    [1.5, 2],
    [2.2, 2.5],
    [3, 5],
    [7, 10],
    [120, 200],
    [250, 250],
    [1000, 1000],
    [1001, 2000],
  ])("niceMax(%d) is %d", (v, top) => {
    expect(niceMax(v)).toBe(top);
  });
});

describe("chart geometry", () => {
  it("draws a single point at the left margin and an all-zero series up to 1", () => {
    const one = chartLayout([0], 500, 200);
    expect(one.x(0)).toBe(44);
    expect(one.top).toBe(1);
    expect(one.y(0)).toBe(176);
    expect(one.y(1)).toBe(12);
    expect(one.labelled).toEqual([0]);
  });

  it("keeps at least 200 wide, labels every k-th day and the last, and picks the nearest point", () => {
    const layout = chartLayout(
      Array.from({ length: 30 }, (_, i) => i * 10),
      100,
      200,
    );
    expect(layout.width).toBe(200);
    expect(layout.top).toBe(500);
    expect(layout.x(29)).toBe(188);
    expect(layout.labelled).toEqual([0, 5, 10, 15, 20, 25, 29]);
    expect([layout.pick(0), layout.pick(44 + 144 * 0.5), layout.pick(999)]).toEqual([0, 15, 29]);
  });

  it("places a views line in its 72 × 22 box", () => {
    expect(sparklinePoints([5])).toEqual([]);
    expect(sparklinePoints([10, 20, 30])).toEqual([
      [1, 20],
      [36, 11],
      [71, 2],
    ]);
    expect(sparklinePoints([0, 0])).toEqual([
      [1, 20],
      [71, 20],
    ]);
  });

  it("gives a row 30 points of cumulative views even over 90 days", () => {
    const now = utc(2026, 5, 20);
    const p = steady(now - 100 * DAY, now);
    const values = rowViews(p, 90, now);
    expect(values).toHaveLength(30);
    expect(values[29]).toBe(100 * DAY);
    expect(values[0]).toBe(71 * DAY);
    expect(rowViews(p, 7, now)).toHaveLength(7);
  });
});
