import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/backend/backend", () => ({
  invoke: () => new Promise(() => undefined),
  listen: () => new Promise(() => undefined),
  backend: { fileSrc: (path: string) => `http://127.0.0.1:9/media/${encodeURIComponent(path)}`, openUrl: () => Promise.resolve() },
}));

// A server render reads a store's initial state; these stores hand it their present one.
vi.mock("zustand", async (importOriginal) => (await import("./present_stores")).presentStores(importOriginal));

const { default: PostsScreen } = await import("../src/posts/PostsScreen");
const { lastReading, notesToShow, sheetDays, shownPosts, tableRows, tileKinds } = await import("../src/posts/dashboard");
const { cardJobs } = await import("../src/social/uploads/rows");
const { readPosts } = await import("../src/posts/data");
const { useSocial, initialSocialState } = await import("../src/social/store");

const DAY = 86_400;
const now = Math.floor(Date.now() / 1000);
const yt = { key: "youtube:UC1", platform: "youtube", remoteId: "UC1", name: "Ada's channel", kind: "channel", connectedAt: 1 };
const xa = { key: "x:42", platform: "x", remoteId: "42", name: "Ada", kind: "profile", connectedAt: 2 };

const post = (key: string, account: string, publishedAt: number, history: object[], extra: object = {}) => ({
  key,
  platform: account.split(":")[0],
  account,
  remoteId: key.split(":")[1],
  title: "",
  publishedAt,
  fromFennlow: false,
  history,
  ...extra,
});

const posts = [
  post("youtube:a", yt.key, now - 3 * DAY, [{ at: now - DAY, views: 1200, likes: 30, watchMinutes: 400 }], {
    title: "Launch day",
    fromFennlow: true,
  }),
  post("youtube:b", yt.key, now - 5 * DAY, [{ at: now - DAY, views: 90 }]),
  post("x:c", xa.key, now - 2 * DAY, [{ at: now - DAY, views: 50, likes: 2 }], { title: "A post on X" }),
  post("linkedin:gone", "linkedin:old", now - DAY, [{ at: now, views: 999 }], { title: "From an account no longer here" }),
];

describe("what the screen derives", () => {
  it.each([
    ["all connected accounts", [yt, xa], "all", ["youtube:a", "youtube:b", "x:c"]],
    ["one account", [yt, xa], xa.key, ["x:c"]],
    ["a disconnected account's posts never show", [xa], "all", ["x:c"]],
    ["no accounts", [], "all", []],
  ])("shown posts: %s", (_name, accounts, filter, keys) => {
    expect(shownPosts(readPosts({ posts, refreshed: {}, notes: {} }), accounts, filter).map((p) => p.key)).toEqual(keys);
  });

  it("drops what it cannot draw from the cache", () => {
    const cache = {
      posts: [posts[0], null, { key: "k" }, post("x:bad", xa.key, 1, [{ views: 1 }]), post("x:ok", xa.key, 1, [])],
      refreshed: {},
      notes: {},
    };
    expect(readPosts(cache).map((p) => p.key)).toEqual(["youtube:a", "x:ok"]);
  });

  it("shows Watch time only when some latest reading has it", () => {
    const read = readPosts({ posts, refreshed: {}, notes: {} });
    expect(tileKinds(read)).toEqual(["views", "watchMinutes", "likes", "comments", "shares"]);
    expect(tileKinds(read.slice(1))).toEqual(["views", "likes", "comments", "shares"]);
    // Watch time read earlier but not in the latest reading does not count.
    const earlier = post("youtube:e", yt.key, 1, [
      { at: 2, watchMinutes: 5 },
      { at: 3, views: 1 },
    ]);
    expect(tileKinds(readPosts({ posts: [earlier], refreshed: {}, notes: {} }))).not.toContain("watchMinutes");
  });

  it("lists uploads under way or ended within a day, eight at most", () => {
    const jobs = [
      { id: "done-2d", account: yt.key, platform: "youtube", state: "done", updated: now - 2 * DAY },
      { id: "failed-1h", account: yt.key, platform: "youtube", state: "failed", updated: now - 3600 },
      { id: "queued-old", account: yt.key, platform: "youtube", state: "queued", updated: now - 9 * DAY },
      ...Array.from({ length: 8 }, (_, i) => ({ id: `up${i}`, account: yt.key, platform: "youtube", state: "uploading" })),
    ];
    const shown = cardJobs(jobs, now).map((j) => j.id);
    expect(shown).toEqual(["failed-1h", "queued-old", "up0", "up1", "up2", "up3", "up4", "up5"]);
  });

  it("shows notes of connected accounts only, and reads no inherited key", () => {
    const notes = { [yt.key]: "YouTube gave no watch time.", "linkedin:old": "Gone", constructor: "odd" };
    const cache = { posts: [], refreshed: {}, notes };
    expect(notesToShow(cache, [yt, xa], "all")).toEqual([{ account: yt.key, text: "YouTube gave no watch time." }]);
    expect(notesToShow(cache, [yt, xa], xa.key)).toEqual([]);
    const odd = { ...xa, key: "toString" };
    expect(notesToShow({ posts: [], refreshed: {}, notes: {} }, [odd], "all")).toEqual([]);
    expect(lastReading({ posts: [], refreshed: {}, notes: {} }, [odd])).toBe(0);
  });

  it("names the account in a note when its network has more than one", () => {
    const yt2 = { ...yt, key: "youtube:UC2", remoteId: "UC2", name: "Ada's second channel" };
    const said = "YouTube said: Backend Error.";
    const cache = { posts: [], refreshed: {}, notes: { [yt.key]: said, [yt2.key]: said, [xa.key]: "X gave no numbers." } };
    expect(notesToShow(cache, [yt, xa, yt2], "all")).toEqual([
      { account: yt.key, text: "Ada's channel · YouTube said: Backend Error." },
      { account: xa.key, text: "X gave no numbers." },
      { account: yt2.key, text: "Ada's second channel · YouTube said: Backend Error." },
    ]);
    expect(notesToShow(cache, [yt, xa, yt2], yt2.key)).toEqual([
      { account: yt2.key, text: "Ada's second channel · YouTube said: Backend Error." },
    ]);
  });

  it.each([
    ["the oldest of the accounts' readings", { [yt.key]: now - 600, [xa.key]: now - 60 }, now - 600],
    ["an account never read makes it 0", { [yt.key]: now - 600 }, 0],
  ])("last reading: %s", (_name, refreshed, expected) => {
    expect(lastReading({ posts: [], refreshed, notes: {} }, [yt, xa])).toBe(expected);
  });

  it("orders the table newest first and sizes a post's own chart by its age", () => {
    const read = readPosts({ posts, refreshed: {}, notes: {} });
    expect(tableRows(read).map((p) => p.key)).toEqual(["linkedin:gone", "x:c", "youtube:a", "youtube:b"]);
    expect([sheetDays(read[0], now), sheetDays(read[0], now + 100 * DAY), sheetDays(read[0], read[0].publishedAt)]).toEqual([3, 30, 1]);
  });
});

describe("the screen", () => {
  beforeEach(() => useSocial.setState(initialSocialState()));

  it("invites to connect an account when none is connected", () => {
    useSocial.setState({ loaded: true, providers: [{ platform: "youtube", name: "YouTube", configured: true }] });
    const html = renderToStaticMarkup(<PostsScreen />);
    expect(html).toContain("See how your videos do");
    expect(html).toContain("Connect an account to post straight from Fennlow and follow the numbers here.");
    expect(html).not.toContain('aria-label="Account"');
    expect(html).toContain(">Accounts<");
  });

  it("draws the header, notes, tiles, cards and table of the shown posts", () => {
    useSocial.setState({
      loaded: true,
      accounts: [yt, xa],
      cache: { posts, refreshed: { [yt.key]: now - 600, [xa.key]: now - 60 }, notes: { [xa.key]: "X gave no numbers for 2 posts." } },
    });
    const html = renderToStaticMarkup(<PostsScreen />);
    for (const text of [
      "Posts and insights",
      "All accounts",
      // Each account's name is isolated from the words around it.
      "\u2068Ada&#x27;s channel\u2069 on YouTube",
      "\u2068Ada\u2069 on X",
      "7 days",
      "Updated 10 min ago",
      "X gave no numbers for 2 posts.",
      "Watch time",
      "Views each day",
      "Best times to post",
      "How posts did by day and time",
      "Views by network",
      "Last 30 days",
      "Launch day",
      "From Fennlow",
      "Untitled",
      "A post on X",
    ]) {
      expect(html).toContain(text);
    }
    expect(html).not.toContain("From an account no longer here");
    expect(html).toContain('aria-label="Update now"');
    expect(html).toMatch(/aria-pressed="true"[^>]*><span class="posts-tile__label">Views</);
    // No earlier period to compare with: "Last 30 days" is no growth.
    expect(html).not.toMatch(/posts-tile is-(up|down)/);
    expect(html).toContain('class="posts-tile is-flat"');
  });

  it("lists a job that failed after the whole file went with its error and no bar", () => {
    const base = { account: yt.key, platform: "youtube", sent: 1000, size: 1000, updated: now - 60 };
    useSocial.setState({
      loaded: true,
      accounts: [yt],
      jobs: [
        { ...base, id: "f", state: "failed", error: "YouTube said: Backend Error." },
        { ...base, id: "u", state: "uploading", sent: 500 },
      ],
    });
    const html = renderToStaticMarkup(<PostsScreen />);
    const failed = /data-job="f".*?<\/li>/.exec(html)?.[0] ?? "";
    expect(failed).toContain("YouTube said: Backend Error.");
    expect(failed).not.toContain('role="progressbar"');
    expect(/data-job="u".*?<\/li>/.exec(html)?.[0]).toContain('aria-valuenow="50"');
  });

  it("says when there is nothing to show yet", () => {
    useSocial.setState({ loaded: true, accounts: [yt], refreshing: true });
    const html = renderToStaticMarkup(<PostsScreen />);
    expect(html).toContain("No videos here yet.");
    expect(html).toContain("A few more posts and Fennlow can tell.");
    expect(html).toContain(">Updating<");
    expect(html).not.toContain("Watch time");
  });
});
