// The posts and insights screen on the real page against the real native side,
// with two accounts connected through the fake networks. The posts cache the
// page receives is this test's own: each test answers `social_posts` and
// `social_refresh` with the caches below and counts the refreshes.
import type { Browser, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSocialNetworks, type SocialNetworks } from "../fakes/social";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { openFromMenu } from "./posts_steps";

const DAY = 86_400;
const YT = "youtube:UC-first";
const X = "x:x-42";
const GONE = "linkedin:urn:li:person:9";

let browser: Browser;
let networks: SocialNetworks;
let host: Host;

/** Connects an account through the browser sign-in, as a user would; `index` counts the addresses opened so far. */
async function connect(h: Host, platform: string, index: number): Promise<void> {
  const connecting = h.call("social_connect", { platform });
  // Waits for the address the program opened in the user's browser (set-up runs outside a test's polling).
  const limit = Date.now() + 30_000;
  let opened = (await h.test("opened")) as string[];
  while (opened.length <= index) {
    if (Date.now() > limit) throw new Error(`${platform}: no sign-in address was opened`);
    await new Promise((ok) => setTimeout(ok, 50));
    opened = (await h.test("opened")) as string[];
  }
  const signedIn = await (await fetch(opened[index])).text();
  if (!signedIn.includes("You're signed in")) throw new Error(`${platform}: the sign-in page said ${signedIn}`);
  const done = await connecting;
  if (!done.ok) throw new Error(`${platform}: ${JSON.stringify(done.value)}`);
}

beforeAll(async () => {
  networks = await startSocialNetworks();
  networks.channels = [{ id: "UC-first", title: "First channel" }];
  browser = await launchBrowser();
  host = await startHost({ env: networks.env });
  await connect(host, "youtube", 0);
  await connect(host, "x", 1);
  const keys = ((await host.call("social_accounts")).value as { key: string }[]).map((a) => a.key);
  expect(keys).toEqual([YT, X]);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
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

/** A page whose posts commands answer `first`, then `refreshed()` for each refresh (held until `hold` resolves). */
async function postsPage(first: unknown, refreshed: () => unknown, options: { clock?: number; hold?: Promise<void> } = {}): Promise<Posts> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  pages.push(page);
  if (options.clock !== undefined) await page.clock.install({ time: options.clock * 1000 });
  const refreshes: unknown[] = [];
  let current = first;
  await page.route("**/ipc/social_posts", (route) => answer(route, current));
  await page.route("**/ipc/social_refresh", async (route) => {
    refreshes.push(route.request().postDataJSON());
    await options.hold;
    current = refreshed();
    await answer(route, current);
  });
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await openFromMenu(host);
  await page.getByRole("heading", { name: "Posts and insights" }).waitFor();
  return { page, refreshes };
}

/** A picture of the page to look at, when FENNLOW_SHOTS names a folder. */
async function shoot(page: Page, name: string): Promise<void> {
  if (process.env.FENNLOW_SHOTS) await page.screenshot({ path: `${process.env.FENNLOW_SHOTS}/${name}.png`, fullPage: true });
}

const rowTitles = (page: Page) =>
  page.getByRole("table", { name: "Posts", exact: true }).locator("tbody .posts-row__title").allInnerTexts();

describe("the posts screen with two accounts", () => {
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
    await page.getByRole("combobox", { name: "Account" }).selectOption({ label: "Ex on X" });
    await expect.poll(() => rowTitles(page)).toEqual(["A post on X"]);
    expect(await page.getByRole("button", { name: /^Watch time/ }).count()).toBe(0);
    await page.getByText("X gave no view counts for 2 older posts.").waitFor();
    await page.getByRole("combobox", { name: "Account" }).selectOption({ label: "First channel on YouTube" });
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

  it("refreshes at once when an account was never read, and on Update now; a note from the refresh shows", async () => {
    const now = Math.floor(Date.now() / 1000);
    let release!: () => void;
    const hold = new Promise<void>((ok) => (release = ok));
    const after = () =>
      cacheAt(Math.floor(Date.now() / 1000), { [YT]: Math.floor(Date.now() / 1000), [X]: Math.floor(Date.now() / 1000) }, {
        [YT]: "YouTube gave no watch time for this channel.",
      });
    const { page, refreshes } = await postsPage(cacheAt(now, { [YT]: now - 300 }, {}), after, { hold });
    await page.getByRole("status").getByText("Updating").waitFor();
    const update = page.getByRole("button", { name: "Update now" });
    expect(await update.isDisabled()).toBe(true);
    release();
    await page.getByRole("status").getByText("Updated just now").waitFor();
    await page.getByText("YouTube gave no watch time for this channel.").waitFor();
    expect(refreshes).toEqual([{ account: null }]);
    await update.click();
    await expect.poll(() => refreshes.length).toBe(2);
    await page.getByRole("status").getByText("Updated just now").waitFor();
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
      await openFromMenu(bare);
      await page.getByRole("heading", { name: "See how your videos do" }).waitFor();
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
