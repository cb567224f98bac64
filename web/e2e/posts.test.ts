// The posts and insights screen on the real page against the real native side.
// Accounts of every network are connected through the fake networks, and the
// screen's refreshes read their fake posts through the native side. Cases the
// fakes cannot give (a post sent from Fennlow, an account gone since, the page's
// clock for the stale timer) answer `social_posts` and `social_refresh` inside
// the test with the caches below.
import type { Browser, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSocialNetworks, type SocialNetworks } from "../fakes/social";
import { installPostFakes, type PostsFake } from "../fakes/social_posts";
import { formatCount, numberText, type NumberKind } from "../packages/app/src/posts/insights";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { openFromMenu } from "./posts_steps";
import { connectAccount, postsCache, type CachedPost, type PostCache } from "./social_steps";

const DAY = 86_400;
const YT = "youtube:UC-first";
const X = "x:x-42";
const GONE = "linkedin:urn:li:person:9";

let browser: Browser;
let networks: SocialNetworks;
let host: Host;

beforeAll(async () => {
  networks = await startSocialNetworks();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await networks?.close();
});

const pages: Page[] = [];
afterEach(async () => {
  while (pages.length > 0) await pages.pop()!.context().close();
});

/** The posts cache at `now`: three YouTube posts, one on X, one of an account no longer connected. */
function cacheAt(now: number, refreshed: Record<string, number>, notes: Record<string, string>) {
  return {
    posts: [
      {
        key: "youtube:launch",
        platform: "youtube",
        account: YT,
        remoteId: "launch",
        title: "Launch day",
        url: "https://www.youtube.com/watch?v=launch",
        publishedAt: now - 3 * DAY,
        fromFennlow: true,
        history: [
          { at: now - 2 * DAY, views: 4000, likes: 300, comments: 20, shares: 10, watchMinutes: 900 },
          { at: now - 600, views: 12_000, likes: 800, comments: 45, shares: 30, reach: 9000, watchMinutes: 2400, subscribers: 12 },
        ],
      },
      {
        key: "youtube:bts",
        platform: "youtube",
        account: YT,
        remoteId: "bts",
        title: "Behind the scenes",
        publishedAt: now - 20 * DAY,
        fromFennlow: false,
        history: [
          { at: now - 19 * DAY, views: 1000, likes: 50 },
          { at: now - 600, views: 3000, likes: 90, comments: 5, shares: 1 },
        ],
      },
      {
        key: "youtube:short",
        platform: "youtube",
        account: YT,
        remoteId: "short",
        title: "",
        vertical: true,
        publishedAt: now - 40 * DAY,
        fromFennlow: false,
        history: [
          { at: now - 33 * DAY, views: 2000 },
          { at: now - 600, views: 2500, likes: 20 },
        ],
      },
      {
        key: "x:1",
        platform: "x",
        account: X,
        remoteId: "1",
        title: "A post on X",
        url: "https://x.com/ex/status/1",
        publishedAt: now - 5 * DAY,
        fromFennlow: false,
        history: [
          { at: now - 4 * DAY, views: 300, likes: 4 },
          { at: now - 60, views: 900, likes: 12, comments: 3, shares: 2 },
        ],
      },
      {
        key: "linkedin:gone",
        platform: "linkedin",
        account: GONE,
        remoteId: "gone",
        title: "Never shown",
        publishedAt: now - DAY,
        fromFennlow: false,
        history: [{ at: now, views: 99_999 }],
      },
    ],
    refreshed,
    notes,
  };
}

interface Posts {
  page: Page;
  refreshes: unknown[];
}

const answer = (route: Route, value: unknown) =>
  route.fulfill({ status: 200, headers: { "x-fennlow-ipc": "ok", "content-type": "application/json" }, body: JSON.stringify(value) });

/** A page of `h` on the posts screen, opened from Home's menu; `prepare` runs before the page loads. */
async function screenPage(h: Host, prepare: (page: Page) => Promise<void> = async () => {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  pages.push(page);
  await prepare(page);
  await page.goto(h.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await openFromMenu(h, page.getByRole("heading", { name: "Posts and insights" }));
  return page;
}

/** A page whose posts commands answer `first`, then `refreshed()` for each refresh. */
async function postsPage(first: unknown, refreshed: () => unknown, options: { clock?: number } = {}): Promise<Posts> {
  const refreshes: unknown[] = [];
  let current = first;
  const page = await screenPage(host, async (p) => {
    if (options.clock !== undefined) await p.clock.install({ time: options.clock * 1000 });
    await p.route("**/ipc/social_posts", (route) => answer(route, current));
    await p.route("**/ipc/social_refresh", async (route) => {
      refreshes.push(route.request().postDataJSON());
      current = refreshed();
      await answer(route, current);
    });
  });
  return { page, refreshes };
}

/** A picture of the page to look at, when FENNLOW_SHOTS names a folder. */
async function shoot(page: Page, name: string): Promise<void> {
  if (process.env.FENNLOW_SHOTS) await page.screenshot({ path: `${process.env.FENNLOW_SHOTS}/${name}.png`, fullPage: true });
}

const rowTitles = (page: Page) =>
  page.getByRole("table", { name: "Posts", exact: true }).locator("tbody .posts-row__title").allInnerTexts();

/** The numbers a sheet shows, in its order. */
const SHEET_TILES: [NumberKind, string][] = [
  ["views", "Views"],
  ["watchMinutes", "Watch time"],
  ["likes", "Likes"],
  ["comments", "Comments"],
  ["shares", "Shares"],
  ["reach", "Reach"],
  ["saves", "Saves"],
  ["subscribers", "Subscribers gained"],
];

const newestFirst = (posts: CachedPost[]) => [...posts].sort((a, b) => b.publishedAt - a.publishedAt);

/** A table row as the cache says it should read: title, views, likes, comments, shares. */
function expectedRow(post: CachedPost): string[] {
  const last = post.history[post.history.length - 1];
  const count = (v: number | undefined) => (v === undefined ? "" : formatCount(v));
  return [post.title || "Untitled", count(last?.views), count(last?.likes), count(last?.comments), count(last?.shares)];
}

/** The table's rows as shown: title, views, likes, comments, shares. */
const shownRows = (page: Page) =>
  page
    .getByRole("table", { name: "Posts", exact: true })
    .locator("tbody tr[tabindex]")
    .evaluateAll((rows) =>
      rows.map((row) => {
        const cells = [...row.querySelectorAll("td")].map((td) => td.textContent ?? "");
        return [row.querySelector(".posts-row__title")?.textContent ?? "", ...cells.slice(1, 5)];
      }),
    );

/** An account's option in the filter: its name isolated from the words around it. */
const onNetwork = (name: string, network: string) => `\u2068${name}\u2069 on ${network}`;

const shownNotes = (page: Page) => page.locator(".posts-note").allInnerTexts();

describe("the posts screen over every network's fake posts", () => {
  let live: Host;
  let fake: PostsFake;
  let accounts: { key: string; name: string; platform: string }[];
  const labels = [
    "All accounts",
    onNetwork("First channel", "YouTube"),
    onNetwork("Second channel", "YouTube"),
    onNetwork("Tik Maker", "TikTok"),
    onNetwork("gram", "Instagram"),
    onNetwork("Bakery", "Facebook"),
    onNetwork("Band", "Facebook"),
    onNetwork("Ex", "X"),
    onNetwork("Lin Kedin", "LinkedIn"),
  ];

  beforeAll(async () => {
    live = await startHost({ env: networks.env });
    for (const platform of ["youtube", "tiktok", "instagram", "facebook", "x", "linkedin"]) await connectAccount(live, platform);
    accounts = (await live.call("social_accounts")).value as typeof accounts;
    fake = installPostFakes(networks, 2);
  });

  afterEach(() => networks.clear());

  afterAll(async () => {
    fake?.remove();
    await live?.stop();
  });

  /** Each account alone in the filter, then all of them: the rows and notes the cache holds for it. */
  async function showsCache(page: Page, cache: PostCache): Promise<void> {
    const account = page.getByRole("combobox", { name: "Account" });
    for (const a of [...accounts, { key: "all" }]) {
      await account.selectOption(a.key);
      const posts = cache.posts.filter((p) => a.key === "all" || p.account === a.key);
      const notes = Object.entries(cache.notes)
        .filter(([key]) => a.key === "all" || key === a.key)
        .map(([, text]) => text);
      if (a.key === "all") {
        // Posts of one day come from several networks, in no set order among them.
        await expect.poll(async () => (await shownRows(page)).sort()).toEqual(posts.map(expectedRow).sort());
      } else {
        await expect.poll(() => shownRows(page), { message: a.key }).toEqual(newestFirst(posts).map(expectedRow));
      }
      expect((await shownNotes(page)).sort(), a.key).toEqual(notes.sort());
      if (posts.length === 0) await page.getByText("No videos here yet.").waitFor();
    }
  }

  it("refreshes every network on opening and on Update now; shows each one's posts, numbers and notes", async () => {
    // One Instagram reel's numbers are refused: the refresh keeps the post and says why in a note.
    networks.fail("/ig/v23.0/ig-17841400000-1/insights", 400, { error: { message: "Not a professional post" } });
    const refreshes: unknown[] = [];
    let release!: () => void;
    const hold = new Promise<void>((ok) => (release = ok));
    const page = await screenPage(live, async (p) => {
      await p.route("**/ipc/social_refresh", async (route) => {
        refreshes.push(route.request().postDataJSON());
        await hold;
        await route.continue();
      });
    });
    await expect.poll(() => page.getByRole("combobox", { name: "Account" }).locator("option").allInnerTexts()).toEqual(labels);

    // No account was ever read: the screen refreshes at once, and Update now waits for it.
    const status = page.getByRole("status");
    await status.getByText("Updating").waitFor();
    const update = page.getByRole("button", { name: "Update now" });
    expect(await update.isDisabled()).toBe(true);
    release();
    await status.getByText("Updated just now").waitFor();
    expect(refreshes).toEqual([{ account: null }]);
    const first = await postsCache(live);
    expect(new Set(first.posts.map((p) => p.platform))).toEqual(new Set(["youtube", "tiktok", "instagram", "facebook", "x"]));
    expect(first.posts).toHaveLength(7 * 2);
    expect(first.notes).toEqual({
      "instagram:17841400000": "Instagram shares numbers only for posts made while the account was professional.",
      "linkedin:urn:li:person:li-sub": "LinkedIn shares post numbers for company pages only.",
    });
    await showsCache(page, first);
    await shoot(page, "posts-networks");

    // Update now while TikTok refuses the grant: its posts stay, with a note to connect again,
    // and the other networks' numbers grow.
    networks.fail("/v2/video/list/", 401, { error: { code: "access_token_invalid", message: "expired" } });
    const answered = page.waitForResponse("**/ipc/social_refresh");
    await update.click();
    await answered;
    await page.getByText("Connect your TikTok account again.").waitFor();
    expect(refreshes).toEqual([{ account: null }, { account: null }]);
    const second = await postsCache(live);
    expect(second.notes["tiktok:tt-open-1"]).toBe("Connect your TikTok account again.");
    expect(second.posts.filter((p) => p.platform === "tiktok")).toHaveLength(2);
    const views = (c: PostCache, key: string) => c.posts.find((p) => p.key === key)!.history.at(-1)!.views!;
    expect(views(second, "youtube:UC-first-v-0")).toBeGreaterThan(views(first, "youtube:UC-first-v-0"));
    await showsCache(page, second);
  });

  it("period, account and number change the dashboard; a post opens in its sheet with its numbers", async () => {
    const page = await screenPage(live);
    await page
      .getByRole("status")
      .getByText(/^Updated/)
      .waitFor();
    const cache = await postsCache(live);
    const table = page.getByRole("table", { name: "Posts", exact: true });
    await expect.poll(async () => (await shownRows(page)).length).toBe(cache.posts.length);
    expect(await page.getByRole("button", { name: /^Views/ }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: /^Watch time/ }).waitFor();
    await page.getByRole("img", { name: "Views each day for the last 30 days" }).waitFor();
    await page.getByRole("heading", { name: "Best times to post" }).waitFor();
    await page.getByRole("table", { name: "How posts did by day and time" }).waitFor();
    // Every network with views has its bar.
    expect((await page.locator(".posts-bars__name").allInnerTexts()).sort()).toEqual(["Facebook", "Instagram", "TikTok", "X", "YouTube"]);

    // The period.
    await page.getByRole("radio", { name: "7 days" }).click();
    await table.getByRole("columnheader", { name: "Last 7 days" }).waitFor();
    await page.getByRole("img", { name: "Views each day for the last 7 days" }).waitFor();

    // One account: X gives no watch time; the first channel's videos only.
    const account = page.getByRole("combobox", { name: "Account" });
    await account.selectOption({ label: onNetwork("Ex", "X") });
    await expect.poll(async () => (await rowTitles(page)).sort()).toEqual(["Post 1 with a video", "Post 2 with a video"]);
    expect(await page.getByRole("button", { name: /^Watch time/ }).count()).toBe(0);
    await account.selectOption({ label: onNetwork("First channel", "YouTube") });
    await expect.poll(() => rowTitles(page)).toEqual(["Video 1", "Video 2"]);
    await page.getByRole("button", { name: /^Watch time/ }).waitFor();

    // The chosen number.
    await page.getByRole("button", { name: /^Likes/ }).click();
    await page.getByRole("heading", { name: "Likes each day" }).waitFor();
    expect(await page.getByRole("button", { name: /^Likes/ }).getAttribute("aria-pressed")).toBe("true");

    // A video's sheet: every number its latest reading holds, and its address.
    const video = cache.posts.find((p) => p.key === "youtube:UC-first-v-0")!;
    const last = video.history.at(-1)!;
    await table.getByRole("row", { name: /Video 1/ }).click();
    const sheet = page.getByRole("dialog", { name: "Video 1" });
    await sheet.getByRole("img", { name: "Views each day since it was posted" }).waitFor();
    const tiles = await sheet
      .locator(".posts-sheet__tile")
      .evaluateAll((all) => all.map((t) => [t.querySelector("span")?.textContent ?? "", t.querySelector("strong")?.textContent ?? ""]));
    expect(tiles).toEqual(
      SHEET_TILES.filter(([kind]) => last[kind] !== undefined).map(([kind, label]) => [label, numberText(kind, last[kind]!)]),
    );
    expect(tiles.map(([label]) => label)).toEqual(expect.arrayContaining(["Views", "Watch time", "Subscribers gained"]));
    await shoot(page, "posts-network-sheet");
    await sheet.getByRole("button", { name: "Open on YouTube" }).click();
    await expect.poll(async () => live.test("opened")).toContain(video.url);
    await sheet.getByRole("button", { name: "Done" }).click();
    await sheet.waitFor({ state: "detached" });

    // Escape closes a sheet first, then takes the screen back.
    await table.getByRole("row", { name: /Video 2/ }).click();
    const other = page.getByRole("dialog", { name: "Video 2" });
    await other.waitFor();
    await page.keyboard.press("Escape");
    await other.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Posts and insights" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  });
});

describe("the posts screen with two accounts and a cache of the test's own", () => {
  beforeAll(async () => {
    networks.channels = [{ id: "UC-first", title: "First channel" }];
    host = await startHost({ env: networks.env });
    await connectAccount(host, "youtube");
    await connectAccount(host, "x");
    const keys = ((await host.call("social_accounts")).value as { key: string }[]).map((a) => a.key);
    expect(keys).toEqual([YT, X]);
  });

  afterAll(async () => {
    await host?.stop();
  });

  it("shows tiles, notes, chart and posts; period, account filter and number change them; a post opens in its sheet", async () => {
    const now = Math.floor(Date.now() / 1000);
    const notes = { [X]: "X gave no view counts for 2 older posts.", [GONE]: "A note of an account no longer here." };
    const { page, refreshes } = await postsPage(cacheAt(now, { [YT]: now - 300, [X]: now - 300 }, notes), () => null);
    const table = page.getByRole("table", { name: "Posts", exact: true });
    await expect.poll(() => rowTitles(page)).toEqual(["Launch day", "A post on X", "Behind the scenes", "Untitled"]);
    await page.getByText("X gave no view counts for 2 older posts.").waitFor();
    expect(await page.getByText("A note of an account no longer here.").count()).toBe(0);
    expect(await page.getByText("Never shown").count()).toBe(0);
    await page.getByRole("status").getByText("Updated 5 min ago").waitFor();
    await table.getByText("From Fennlow").waitFor();
    const views = page.getByRole("button", { name: /^Views/ });
    expect(await views.getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: /^Watch time/ }).waitFor();
    await page.getByRole("img", { name: "Views each day for the last 30 days" }).waitFor();
    await page.getByRole("heading", { name: "Best times to post" }).waitFor();
    await page.getByRole("table", { name: "How posts did by day and time" }).waitFor();
    await shoot(page, "posts-dashboard");
    await table.scrollIntoViewIfNeeded();
    await shoot(page, "posts-table");

    // Pointing at the chart reads out a day.
    const chart = page.getByRole("img", { name: "Views each day for the last 30 days" });
    const box = (await chart.boundingBox())!;
    await page.mouse.move(box.x + box.width - 14, box.y + box.height / 2);
    await page.locator(".posts-chart__box").waitFor();
    await page.mouse.move(box.x + box.width / 2, box.y - 40);
    await page.locator(".posts-chart__box").waitFor({ state: "detached" });

    // The period.
    await page.getByRole("radio", { name: "7 days" }).click();
    await table.getByRole("columnheader", { name: "Last 7 days" }).waitFor();
    await page.getByRole("img", { name: "Views each day for the last 7 days" }).waitFor();

    // One account: its posts and its note only, and no watch time on X.
    await page.getByRole("combobox", { name: "Account" }).selectOption({ label: onNetwork("Ex", "X") });
    await expect.poll(() => rowTitles(page)).toEqual(["A post on X"]);
    expect(await page.getByRole("button", { name: /^Watch time/ }).count()).toBe(0);
    await page.getByText("X gave no view counts for 2 older posts.").waitFor();
    await page.getByRole("combobox", { name: "Account" }).selectOption({ label: onNetwork("First channel", "YouTube") });
    await expect.poll(() => rowTitles(page)).toEqual(["Launch day", "Behind the scenes", "Untitled"]);
    expect(await page.getByText("X gave no view counts for 2 older posts.").count()).toBe(0);
    await page.getByRole("combobox", { name: "Account" }).selectOption({ label: "All accounts" });

    // The chosen number.
    await page.getByRole("button", { name: /^Likes/ }).click();
    await page.getByRole("heading", { name: "Likes each day" }).waitFor();
    expect(await page.getByRole("button", { name: /^Likes/ }).getAttribute("aria-pressed")).toBe("true");

    // A post's sheet: its numbers, how it does against the account's usual, its address.
    await table.getByRole("row", { name: /Launch day/ }).click();
    const sheet = page.getByRole("dialog", { name: "Launch day" });
    await sheet.getByText(/× your usual views at this age$/).waitFor();
    for (const label of ["Views", "Watch time", "Likes", "Comments", "Shares", "Reach", "Subscribers gained"]) {
      await sheet.locator(".posts-sheet__tile", { hasText: label }).first().waitFor();
    }
    expect(await sheet.locator(".posts-sheet__tile", { hasText: "Saves" }).count()).toBe(0);
    await sheet.locator(".posts-sheet__tile", { hasText: "Watch time" }).getByText("40 h").waitFor();
    await sheet.getByRole("img", { name: "Views each day since it was posted" }).waitFor();
    await shoot(page, "posts-sheet");
    await sheet.getByRole("button", { name: "Open on YouTube" }).click();
    await expect.poll(async () => host.test("opened")).toContain("https://www.youtube.com/watch?v=launch");
    await sheet.getByRole("button", { name: "Done" }).click();
    await sheet.waitFor({ state: "detached" });

    // Escape closes a sheet first, then takes the screen back.
    await table.getByRole("row", { name: /Untitled/ }).click();
    const untitled = page.getByRole("dialog", { name: "Post" });
    await untitled.waitFor();
    expect(await untitled.getByRole("button", { name: /^Open on/ }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await untitled.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Posts and insights" }).waitFor();
    expect(refreshes).toEqual([]);
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  });

  it("waits while the oldest reading is fresh, and the 10-minute timer refreshes once it is 30 minutes old", async () => {
    const t0 = Math.floor(Date.now() / 1000);
    const refreshedAt = t0 + 20 * 60 + 5;
    const { page, refreshes } = await postsPage(
      cacheAt(t0, { [YT]: t0 - 10 * 60, [X]: t0 - 60 }, {}),
      () => cacheAt(t0, { [YT]: refreshedAt, [X]: refreshedAt }, {}),
      { clock: t0 },
    );
    const status = page.getByRole("status");
    await status.getByText("Updated 10 min ago").waitFor();
    // Ten minutes on: the timer looks, the oldest reading is 20 minutes old, nothing happens.
    await page.clock.fastForward("10:00");
    await status.getByText("Updated 20 min ago").waitFor();
    expect(refreshes).toEqual([]);
    // Ten more: 30 minutes old, the timer refreshes.
    await page.clock.fastForward("10:00");
    await expect.poll(() => refreshes.length).toBe(1);
    await status.getByText("Updated just now").waitFor();
  });
});

describe("without accounts", () => {
  it("invites to connect one", async () => {
    const bare = await startHost();
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      pages.push(page);
      await page.goto(bare.pageUrl("/"));
      await page.getByRole("heading", { name: "What are you making?" }).waitFor();
      await openFromMenu(bare, page.getByRole("heading", { name: "See how your videos do" }));
      await page.getByText("Connect an account to post straight from Fennlow and follow the numbers here.").waitFor();
      await page.getByRole("region", { name: "LinkedIn" }).waitFor();
      expect(await page.getByRole("combobox", { name: "Account" }).count()).toBe(0);
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    } finally {
      await bare.stop();
    }
  });
});
