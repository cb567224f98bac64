// The "Uploads" card on the real page against the real native side and the
// fake YouTube upload server: rows follow the "social-upload" events, and
// pause, resume, cancel and remove act on the job.
import { rmSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startYoutubeUploads, type YoutubeUploads } from "../fakes/uploads_youtube";
import { launchBrowser } from "./browser";
import type { Host } from "./host";
import { job, MiB, prepareHome, publish, startOn } from "./uploads_host";

let browser: Browser;
let youtube: YoutubeUploads;
const hosts: Host[] = [];
const homes: string[] = [];

beforeAll(async () => {
  youtube = await startYoutubeUploads();
  browser = await launchBrowser();
});

afterEach(async () => {
  while (hosts.length > 0) await hosts.pop()!.stop("SIGKILL");
  while (homes.length > 0) rmSync(homes.pop()!, { recursive: true, force: true });
  youtube.chunkDelayMs = 0;
});

afterAll(async () => {
  await browser?.close();
  await youtube?.close();
});

async function openCard(h: Host): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
  });
  const page = await context.newPage();
  await page.goto(h.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  // The posts screen, which holds the card once an upload runs.
  await page.evaluate(() => (window as unknown as { __fennlowGo(screen: string): void }).__fennlowGo("posts"));
  await page.getByRole("button", { name: "Update now" }).waitFor();
  return page;
}

describe("the uploads card", () => {
  it("follows the events and steers the job", async () => {
    const { home, video } = prepareHome(64 * MiB);
    homes.push(home);
    youtube.chunkDelayMs = 300;
    const h = await startOn(home, youtube);
    hosts.push(h);
    const page = await openCard(h);
    const created = await publish(h, video);

    const card = page.getByRole("region", { name: "Uploads" });
    const row = card.getByRole("listitem");
    const bar = row.getByRole("progressbar", { name: "Upload channel upload" });
    // The row comes with the first event and moves with the next ones.
    await expect.poll(async () => Number(await bar.getAttribute("aria-valuenow")), { timeout: 60_000 }).toBeGreaterThan(0);
    await expect.poll(() => row.getByText(/^Uploading \d+%$/).count()).toBe(1);
    await page.screenshot({ path: "/tmp/uploads-card.png" });

    await row.getByRole("button", { name: "Pause" }).click();
    await row.getByText("Paused", { exact: true }).waitFor({ timeout: 30_000 });
    expect((await job(h, created.id))?.state).toBe("paused");
    const pausedAt = Number(await bar.getAttribute("aria-valuenow"));

    await row.getByRole("button", { name: "Resume" }).click();
    await expect.poll(async () => Number(await bar.getAttribute("aria-valuenow")), { timeout: 60_000 }).toBeGreaterThan(pausedAt);

    await row.getByRole("button", { name: "Cancel" }).click();
    await row.getByText("Cancelled", { exact: true }).waitFor({ timeout: 30_000 });
    expect((await job(h, created.id))?.state).toBe("cancelled");

    await row.getByRole("button", { name: "Remove from the list" }).click();
    await card.waitFor({ state: "detached" });
    expect((await h.call("social_uploads")).value).toEqual([]);
  });
});
