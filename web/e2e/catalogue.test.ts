// The page's stock catalogue against the real native side and a fake stock
// service of our own on 127.0.0.1: the search reaches the page through the
// allow-listed JSON fetch, and a result's picture through the preview cache.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import type { currentCatalogue } from "../packages/app/src/catalogue/catalogue";

let host: Host;
let browser: Browser;
let service: Server;
let origin = "";
const asked: string[] = [];
const PICTURE = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47]), Buffer.alloc(2000, 7)]);

beforeAll(async () => {
  service = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    asked.push(url.pathname + url.search);
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === "/api/stock") {
      return json(200, {
        providers: [
          { id: "pexels", available: true, kinds: ["video"] },
          { id: "pixabay", available: true, kinds: ["video"] },
        ],
      });
    }
    if (url.pathname === "/api/stock/pexels/search") {
      return json(200, {
        available: true,
        hasMore: false,
        items: ["Sea", "Sand"].map((title, i) => ({
          id: `p${i}`,
          provider: "pexels",
          kind: "video",
          title,
          previewUrl: `${origin}/pictures/p${i}.jpg`,
        })),
      });
    }
    if (url.pathname === "/api/stock/pixabay/search") return json(429, { error: "slow down" });
    if (url.pathname.startsWith("/pictures/")) {
      res.writeHead(200, { "content-type": "image/png", "content-length": PICTURE.length });
      return res.end(PICTURE);
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((ok) => service.listen(0, "127.0.0.1", ok));
  origin = `http://127.0.0.1:${(service.address() as AddressInfo).port}`;
  host = await startHost({ env: { FENNLOW_SITE_URL: origin, FENNLOW_TEST_HOSTS: origin.slice("http://".length) } });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise((ok) => service?.close(ok));
});

describe("the stock catalogue", () => {
  it("searches through the native side and shows previews from its cache", async () => {
    const context = await browser.newContext();
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    const result = await page.evaluate(async () => {
      const catalogue = (window as unknown as { __fennlowCatalogue: typeof currentCatalogue }).__fennlowCatalogue();
      const pager = catalogue.stockPager("video", "");
      await pager.more();
      const thumb = await pager.thumb(pager.items[0]);
      const picture = thumb ? await fetch(thumb) : null;
      return {
        titles: pager.items.map((i) => `${i.provider}: ${i.title}`),
        done: pager.done,
        error: pager.error ?? null,
        pictureBytes: picture?.ok ? (await picture.arrayBuffer()).byteLength : -1,
      };
    });
    expect(result).toEqual({ titles: ["Pexels: Sea", "Pexels: Sand"], done: false, error: null, pictureBytes: 2004 });
    // An empty video search asks for "nature"; a provider that answered 429 stays searchable.
    expect(asked).toContain("/api/stock/pexels/search?q=nature&kind=video&page=1&perPage=24");
    expect(asked.filter((a) => a.startsWith("/pictures/"))).toEqual(["/pictures/p0.jpg"]);
    await context.close();
  });
});
