// A web assistant reaches the real editor through the local services' relay: it pairs with the
// code the Connections page shows, its large calls all come through, the page's Disconnect cuts
// it off at once, and a code withdrawn after wrong guesses is replaced on the page.
import { mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { startLocalServices, type LocalServices } from "./local_services";

let services: LocalServices;
let host: Host;
let browser: Browser;
let page: Page;
let home: string;

const MiB = 1024 * 1024;

async function call(token: string, method: string, params: unknown = {}): Promise<{ status: number; body: any }> {
  const res = await fetch(`${services.url}/api/relay/call`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: JSON.stringify({ method, params }),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined };
}

beforeAll(async () => {
  services = await startLocalServices();
  home = realpathSync(mkdtempSync(join(tmpdir(), "fennlow-assistant-relay-")));
  host = await startHost({ home, env: services.env });
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, aiAccess: true }));
  });
  page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("button", { name: "New project" }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await services?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("a web assistant through the local relay", () => {
  it("pairs with the page's code, gets its large calls answered, and is cut off by Disconnect", async () => {
    await page.waitForFunction(() => typeof (window as { __fennlowGo?: unknown }).__fennlowGo === "function");
    await page.evaluate(() =>
      (window as unknown as { __fennlowGo(s: string, section: string): void }).__fennlowGo("settings", "connections"),
    );
    await page.getByRole("button", { name: "Get a code" }).click();
    const code = (await page.getByTitle("Copy").textContent()) ?? "";
    expect(code).toMatch(/^\d{12}$/);
    // The services answer on this computer only: the page names no connector address.
    await page.getByText("Type this code in the web assistant when it asks. It works once, within ten minutes").waitFor();

    const paired = await fetch(`${services.url}/api/relay/pair`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ code }),
    });
    expect(paired.status).toBe(200);
    const { token } = (await paired.json()) as { token: string };
    expect((await call(token, "app.status")).body.answer).toMatchObject({ ok: true, result: { screen: "settings" } });

    // Three calls larger together than one poll's answer may be: each reaches the page and is
    // answered (refused by name, as app.status takes no arguments).
    const started = Date.now();
    const large = await Promise.all([3, 5, 5].map((mib) => call(token, "app.status", { padding: "x".repeat(mib * MiB) })));
    const seconds = (Date.now() - started) / 1000;
    const refused = [200, { ok: false, error: "app.status has no argument padding. It takes none." }];
    expect(large.map((a) => [a.status, a.body?.answer])).toEqual([refused, refused, refused]);
    console.info(`3 + 5 + 5 MiB calls answered in ${seconds.toFixed(1)} s`);

    await page.getByRole("button", { name: "Disconnect" }).click();
    await page.getByRole("button", { name: "Disconnect" }).waitFor({ state: "detached" });
    // The old assistant is refused at once, not left to wait for an answer that never comes.
    const cut = Date.now();
    const after = await call(token, "project.new");
    expect(after.status).toBe(401);
    expect(Date.now() - cut).toBeLessThan(10_000);
    expect((await host.call("relay_status")).value).toBe(false);
  });

  it("shows the code that replaced one withdrawn after wrong secrets, and the new one pairs", async () => {
    await page.getByRole("button", { name: /^(Get a code|New code)$/ }).click();
    await page.getByTitle("Copy").waitFor();
    const old = (await page.getByTitle("Copy").textContent()) ?? "";
    expect(old).toMatch(/^\d{12}$/);
    const pair = async (code: string) =>
      (
        await fetch(`${services.url}/api/relay/pair`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ code }),
        })
      ).status;
    for (let i = 1; i <= 5; i++)
      expect(await pair(old.slice(0, 6) + String((Number(old.slice(6)) + i) % 1_000_000).padStart(6, "0"))).toBe(400);
    await page.getByText("That code was withdrawn after wrong tries. Use the new one.").waitFor();
    const replaced = (await page.getByTitle("Copy").textContent()) ?? "";
    expect(replaced).toMatch(/^\d{12}$/);
    expect(replaced).not.toBe(old);
    expect(await pair(old)).toBe(400);
    expect(await pair(replaced)).toBe(200);
  });
});
