// How quickly the posts screen first shows a large posts cache (2,000 posts with
// 400 readings each), against JSON.parse of the same answer in the same page.
// A benchmark (bench/run runs it): an 82 MB answer and three page loads are too
// heavy to run beside the other page tests, and a ratio of two timings taken on a
// machine full of other work says little. Set FENNLOW_POSTS_BENCH=1 to run it here.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { openFromMenu } from "./posts_steps";

const DAY = 86_400;
const POSTS = 2000;
const READINGS = 400;
const accounts = [
  { key: "youtube:UC1", platform: "youtube", remoteId: "UC1", name: "Big channel", kind: "channel", connectedAt: 1 },
  { key: "tiktok:t1", platform: "tiktok", remoteId: "t1", name: "Big TikTok", kind: "profile", connectedAt: 2 },
];

/** The cache as `social_posts` answers it: compact JSON, members in the file's order. */
function bigCache(now: number): string {
  const posts: string[] = [];
  for (let i = 0; i < POSTS; i++) {
    const account = accounts[i % 2];
    const publishedAt = now - (i % 120) * DAY - 3600 * (i % 24);
    const history: string[] = [];
    for (let r = 0; r < READINGS; r++) {
      const at = publishedAt + 3600 + r * 1800;
      const views = 10 * r + (i % 97);
      history.push(
        `{"at":${at},"views":${views},"likes":${r},"comments":${r >> 3},"shares":${r >> 4},"reach":${views >> 1},"watchMinutes":${(views * 0.7).toFixed(1)}}`,
      );
    }
    posts.push(
      `{"key":"${account.platform}:p${i}","platform":"${account.platform}","account":"${account.key}","remoteId":"p${i}","title":"Post number ${i}",` +
        `"url":"https://example.com/p${i}","publishedAt":${publishedAt},"fromFennlow":${i % 5 === 0},"history":[${history.join(",")}]}`,
    );
  }
  const refreshed = Object.fromEntries(accounts.map((a) => [a.key, now - 60]));
  return `{"posts":[${posts.join(",")}],"refreshed":${JSON.stringify(refreshed)},"notes":{}}`;
}

let browser: Browser;
let host: Host;
const servers: Server[] = [];

beforeAll(async () => {
  if (!process.env.FENNLOW_POSTS_BENCH) return;
  browser = await launchBrowser();
  host = await startHost();
});

afterAll(async () => {
  for (const s of servers) s.close();
  await browser?.close();
  await host?.stop();
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** From the answer's last byte to the first frame that shows the dashboard, in the page's clock. */
async function openOnce(page: Page): Promise<number> {
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.evaluate(() => {
    const w = window as unknown as { __postsShown?: Promise<number> };
    w.__postsShown = new Promise<number>((resolve) => {
      const seen = () => document.querySelector(".posts-table tbody tr[tabindex]") !== null;
      const observer = new MutationObserver(() => {
        if (!seen()) return;
        observer.disconnect();
        // The frame after the rows are in the document is the one that paints them.
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
  });
  await openFromMenu(host, page.getByRole("heading", { name: "Posts and insights" }));
  const shown = await page.evaluate(() => (window as unknown as { __postsShown: Promise<number> }).__postsShown);
  const answered = await page.evaluate(() => {
    const entries = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/social_posts"));
    return (entries[entries.length - 1] as PerformanceResourceTiming).responseEnd;
  });
  return shown - answered;
}

describe.skipIf(!process.env.FENNLOW_POSTS_BENCH)("the posts screen with a large cache", () => {
  it("shows its first frame within three times JSON.parse of the same answer", async () => {
    const now = Math.floor(Date.now() / 1000);
    const body = bigCache(now);
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const ok = { "x-fennlow-ipc": "ok", "content-type": "application/json" };
    // An answer this large goes to the page from a server of the test's own on 127.0.0.1, not through the browser's control channel.
    const big = createServer((_req, res) => {
      res.writeHead(200, { ...ok, "content-length": Buffer.byteLength(body) });
      res.end(body);
    });
    await new Promise<void>((ok) => big.listen(0, "127.0.0.1", ok));
    servers.push(big);
    const bigUrl = `http://127.0.0.1:${(big.address() as AddressInfo).port}/social_posts`;
    await page.route("**/ipc/social_posts", (route) => route.continue({ url: bigUrl }));
    await page.route("**/ipc/social_accounts", (route) => route.fulfill({ status: 200, headers: ok, body: JSON.stringify(accounts) }));
    const shown: number[] = [];
    for (let round = 0; round < 3; round++) shown.push(await openOnce(page));
    // The same answer fetched and parsed in the same page, five times.
    const parse = await page.evaluate(async () => {
      const token = sessionStorage.getItem("fennlow.session-token") ?? "";
      const r = await fetch("/ipc/social_posts", { method: "POST", headers: { authorization: `Bearer ${token}` }, body: "{}" });
      const text = await r.text();
      const times: number[] = [];
      for (let i = 0; i < 5; i++) {
        const t = performance.now();
        JSON.parse(text);
        times.push(performance.now() - t);
      }
      return times;
    });
    const ratio = median(shown) / median(parse);
    console.log(
      `posts screen, ${POSTS} posts x ${READINGS} readings (${(body.length / 1e6).toFixed(1)} MB): ` +
        `JSON.parse ${median(parse).toFixed(0)} ms (median of 5), first frame ${median(shown).toFixed(0)} ms after the answer ` +
        `(median of 3, each ${shown.map((s) => s.toFixed(0)).join("/")}), ratio ${ratio.toFixed(2)}`,
    );
    expect(ratio).toBeLessThanOrEqual(3);
    await context.close();
  });
});
