import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";

let host: Host;
let browser: Browser;

beforeAll(async () => {
  // The browser first: the native side shows the window by itself 3 s after it starts.
  browser = await launchBrowser();
  host = await startHost();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe("page start-up against the native side", () => {
  it("boots, renders into root and shows the window", async () => {
    const page = await browser.newPage();
    await page.goto(host.pageUrl("/"));
    await expect.poll(() => page.locator("#root").innerText()).toContain("Fennlow");
    // The page itself asks for the window once it has rendered.
    await expect.poll(async () => (await host.test("calls")) as string[]).toContain("window_ready");
    await expect.poll(async () => ((await host.test("state")) as { window: { visible: boolean } }).window.visible).toBe(true);
    // The token left the visible address once the page kept it.
    expect(page.url()).toBe(`${host.url}/`);
    await page.close();
  });

  it("serves any page path as the document under the policy", async () => {
    const page = await browser.newPage();
    const response = await page.goto(host.pageUrl("/editor"));
    expect(response?.status()).toBe(200);
    const csp = response?.headers()["content-security-policy"] ?? "";
    expect(csp).toContain("script-src 'self' 'sha256-");
    await expect.poll(() => page.locator("#root").innerText()).toContain("Fennlow");
    await page.close();
  });

  it("refuses an inline script", async () => {
    const page = await browser.newPage();
    const violations: string[] = [];
    page.on("console", (m) => {
      if (m.text().includes("Content Security Policy")) violations.push(m.text());
    });
    await page.goto(host.pageUrl("/"));
    await page.locator("#root h1").waitFor();
    await page.addScriptTag({ content: "window.__inlineRan = true;" }).catch(() => undefined);
    expect(await page.evaluate(() => (window as unknown as { __inlineRan?: boolean }).__inlineRan)).toBeUndefined();
    expect(violations.length).toBeGreaterThan(0);
    await page.close();
  });

  it("answers the page's calls through the shell's channel", async () => {
    const page = await browser.newPage();
    await page.goto(host.pageUrl("/"));
    await page.locator("#root h1").waitFor();
    const answers = await page.evaluate(async () => {
      const token = sessionStorage.getItem("fennlow.session-token");
      const call = async (command: string, body: unknown) => {
        const r = await fetch(`/ipc/${encodeURIComponent(command)}`, {
          method: "POST",
          headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
          body: JSON.stringify(body),
        });
        return [r.headers.get("x-fennlow-ipc"), await r.json()];
      };
      return [await call("cancel_job", { id: "export:x" }), await call("nope", {}), await call("plugin:window|close", {})];
    });
    expect(answers).toEqual([
      ["ok", false],
      ["error", "Command nope not found"],
      ["error", "Command plugin:window|close not allowed by ACL"],
    ]);
    await page.close();
  });
});
