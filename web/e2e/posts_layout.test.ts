// The posts screen in small windows: the header keeps its two buttons whole, and
// the Accounts sheet reaches its last network. The social commands answer from
// the page's side, so no network is needed.
import type { Browser, Locator, Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { openFromMenu } from "./posts_steps";

let browser: Browser;
let host: Host;

beforeAll(async () => {
  browser = await launchBrowser();
  host = await startHost();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const PLATFORMS = [
  ["youtube", "YouTube"],
  ["tiktok", "TikTok"],
  ["instagram", "Instagram"],
  ["facebook", "Facebook"],
  ["x", "X"],
  ["linkedin", "LinkedIn"],
] as const;

const answer = (route: Route, value: unknown) =>
  route.fulfill({ status: 200, headers: { "x-fennlow-ipc": "ok", "content-type": "application/json" }, body: JSON.stringify(value) });

async function postsScreen(width: number, height: number): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const now = Math.floor(Date.now() / 1000);
  // Two accounts on each network: more than a 900 pixel window holds.
  const accounts = [...PLATFORMS, ...PLATFORMS].map(([platform], i) => ({
    key: `${platform}:${i}`,
    platform,
    remoteId: String(i),
    name: `A rather long account name ${i + 1}`,
    kind: "profile",
    connectedAt: i,
  }));
  await page.route("**/ipc/social_providers", (r) =>
    answer(
      r,
      PLATFORMS.map(([platform, name]) => ({ platform, name, configured: true })),
    ),
  );
  await page.route("**/ipc/social_accounts", (r) => answer(r, accounts));
  await page.route("**/ipc/social_uploads", (r) => answer(r, []));
  const cache = { posts: [], refreshed: Object.fromEntries(accounts.map((a) => [a.key, now])), notes: {} };
  await page.route("**/ipc/social_posts", (r) => answer(r, cache));
  await page.route("**/ipc/social_refresh", (r) => answer(r, cache));
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await openFromMenu(host, page.getByRole("heading", { name: "Posts and insights" }));
  await page.getByRole("combobox", { name: "Account" }).waitFor();
  return page;
}

/** The element's own box lies inside the window and its text is not cut. */
async function whole(locator: Locator): Promise<boolean> {
  return locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const inside = box.left >= 0 && box.right <= window.innerWidth + 0.5;
    const cut = [el, ...el.querySelectorAll("*")].some(
      (e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== "visible",
    );
    return inside && !cut && box.width > 0;
  });
}

describe("the posts screen in a small window", () => {
  it("keeps Back and Accounts whole at 900 pixels wide", async () => {
    const page = await postsScreen(900, 700);
    await page.screenshot({ path: "/tmp/posts-900-wide.png" });
    expect(await whole(page.getByRole("button", { name: "Back" }))).toBe(true);
    expect(await whole(page.getByRole("button", { name: "Accounts" }))).toBe(true);
    expect(await whole(page.getByRole("button", { name: "Update now" }))).toBe(true);
    await page.context().close();
  });

  it("scrolls the Accounts sheet to its last network at 900 pixels tall", async () => {
    const page = await postsScreen(1280, 900);
    await page.getByRole("button", { name: "Accounts" }).click();
    const sheet = page.getByRole("dialog", { name: "Accounts" });
    const last = sheet.getByRole("region", { name: "LinkedIn" });
    await last.waitFor();
    // As a user scrolls: the wheel over the sheet (a script could scroll even a clipped box).
    await sheet.getByRole("heading", { name: "Accounts" }).hover();
    await expect
      .poll(async () => {
        await page.mouse.wheel(0, 400);
        const b = await last.boundingBox();
        return b !== null && b.y + b.height <= 900;
      })
      .toBe(true);
    await page.screenshot({ path: "/tmp/posts-accounts-900-tall.png" });
    const box = await last.boundingBox();
    expect(box).not.toBeNull();
    expect(box!.y + box!.height).toBeLessThanOrEqual(900);
    expect(box!.y).toBeGreaterThanOrEqual(0);
    await page.context().close();
  });
});
