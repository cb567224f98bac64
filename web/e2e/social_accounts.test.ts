// The accounts sheet of the posts screen on the real page against the real
// native side: a build without client ids, and one configured for YouTube and X
// whose networks are the fakes of web/fakes on 127.0.0.1.
import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { clientIds, startSocialNetworks, type SocialNetworks } from "../fakes/social";
import { launchBrowser } from "./browser";
import { startHost, type Host, type HostOptions } from "./host";
import { atHome, network, openAccounts, openHome, openPosts } from "./social_sheet";

const NETWORKS = ["YouTube", "TikTok", "Instagram", "Facebook", "X", "LinkedIn"];

let browser: Browser;
let networks: SocialNetworks;
const hosts: Host[] = [];
const CHANNELS = [
  { id: "UC-first", title: "First channel" },
  { id: "UC-second", title: "Second channel" },
];

beforeAll(async () => {
  networks = await startSocialNetworks();
  browser = await launchBrowser();
});

afterEach(async () => {
  networks.clear();
  networks.expiresIn = 3600;
  networks.channels = CHANNELS.map((c) => ({ ...c }));
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await browser?.close();
  await networks?.close();
});

/** The fake networks with client ids for YouTube and X only. */
function youtubeAndX(): Record<string, string> {
  const env = { ...networks.env };
  for (const name of Object.keys(clientIds)) {
    if (name !== "FENNLOW_GOOGLE_CLIENT_ID" && name !== "FENNLOW_X_CLIENT_ID") delete env[name];
  }
  return env;
}

/** The user's browser: follows the n-th address the program opened back to the program. */
async function followOpened(h: Host, index: number): Promise<void> {
  let opened: string[] = [];
  await expect.poll(async () => (opened = (await h.test("opened")) as string[]).length).toBeGreaterThan(index);
  expect(await (await fetch(opened[index])).text()).toContain("You're signed in");
}

async function host(options: HostOptions = {}): Promise<Host> {
  const started = await startHost(options);
  hosts.push(started);
  return started;
}

/** A picture of the page to look at, when FENNLOW_SHOTS names a folder. */
async function shoot(page: Page, name: string): Promise<void> {
  if (process.env.FENNLOW_SHOTS) await page.screenshot({ path: `${process.env.FENNLOW_SHOTS}/${name}.png` });
}

/** Every button of the sheet has a name, and Tab reaches each one that is enabled. */
async function checkKeyboardPaths(page: Page, sheet: Locator): Promise<void> {
  const buttons = await sheet.getByRole("button").all();
  const names: string[] = [];
  for (const button of buttons) {
    const name = ((await button.getAttribute("aria-label")) ?? (await button.innerText())).trim();
    expect(name, "a button without a name").not.toBe("");
    if (await button.isEnabled()) names.push(name);
  }
  const reached = new Set<string>();
  await sheet.focus();
  for (let i = 0; i < names.length + 2; i++) {
    await page.keyboard.press("Tab");
    reached.add(
      await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        return (el?.getAttribute("aria-label") ?? el?.innerText ?? "").trim();
      }),
    );
  }
  for (const name of names) expect(reached, `Tab never reaches "${name}"`).toContain(name);
}

describe("a build without client ids", () => {
  it("shows every network as not set up yet, with no connect button", async () => {
    const h = await host();
    const page = await openPosts(browser, h);
    const sheet = await openAccounts(page);
    await sheet.getByRole("heading", { name: "Accounts" }).waitFor();
    await sheet.getByText("Fennlow keeps each sign-in in this computer's keychain.").waitFor();
    for (const name of NETWORKS) {
      const section = network(sheet, name);
      await expect.poll(() => section.getByText("Not set up yet").count()).toBe(1);
      expect(await section.getByRole("button").count()).toBe(0);
    }
    expect(await sheet.getByText("Until TikTok approves Fennlow").count()).toBe(0);
    await checkKeyboardPaths(page, sheet);
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await page.context().close();
  });
});

describe("a build configured for YouTube and X", () => {
  it("connects through the browser, adds another account and disconnects", async () => {
    networks.channels = [{ ...CHANNELS[0], picture: "first.jpg" }];
    const h = await host({ env: youtubeAndX() });
    const page = await openPosts(browser, h);
    const sheet = await openAccounts(page);
    const youtube = network(sheet, "YouTube");
    const x = network(sheet, "X");
    for (const name of ["TikTok", "Instagram", "Facebook", "LinkedIn"]) {
      await network(sheet, name).getByText("Not set up yet").waitFor();
    }

    await youtube.getByRole("button", { name: "Connect YouTube" }).click();
    await youtube.getByRole("button", { name: "Waiting for the browser" }).waitFor();
    expect(await youtube.getByRole("button", { name: "Waiting for the browser" }).isDisabled()).toBe(true);
    expect(await x.getByRole("button", { name: "Connect X" }).isDisabled()).toBe(true);
    await followOpened(h, 0);

    const first = youtube.getByRole("listitem").filter({ hasText: "First channel" });
    await first.getByText("@UC-first").waitFor();
    // The picture the network gave, kept on this computer and shown through the page's file address.
    const picture = first.locator(".social-avatar img");
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(16);
    await first.locator(".social-avatar__badge").waitFor();
    await shoot(page, "accounts-connected");

    // A picture that no longer loads gives way to the initials (a fresh browser, so nothing is cached).
    rmSync(join(h.home, "cache", "com.tolvdevelopers.fennlow", "social-thumbs"), { recursive: true, force: true });
    const later = await openPosts(browser, h);
    const laterRow = network(await openAccounts(later), "YouTube")
      .getByRole("listitem")
      .filter({ hasText: "First channel" });
    await laterRow.locator(".social-avatar").getByText("FC", { exact: true }).waitFor();
    await later.context().close();
    expect(await x.getByRole("button", { name: "Connect X" }).isEnabled()).toBe(true);

    networks.channels = [{ id: "UC-second", title: "Second channel" }];
    await youtube.getByRole("button", { name: "Add another YouTube account" }).click();
    await followOpened(h, 1);
    const second = youtube.getByRole("listitem").filter({ hasText: "Second channel" });
    // No picture from the network: the initials.
    await second.locator(".social-avatar").getByText("SC", { exact: true }).waitFor();
    expect(await youtube.getByRole("listitem").count()).toBe(2);

    await first.getByRole("button", { name: "Disconnect First channel" }).click();
    await first.waitFor({ state: "detached" });
    const left = (await h.call("social_accounts")).value as { key: string }[];
    expect(left.map((a) => a.key)).toEqual(["youtube:UC-second"]);
    await checkKeyboardPaths(page, sheet);
    await page.context().close();
  });

  it("shows at once the list the screen holds, then an account connected elsewhere meanwhile", async () => {
    networks.channels = [CHANNELS[0]];
    const h = await host({ env: youtubeAndX() });
    const page = await openPosts(browser, h);
    // The screen has loaded its list (no accounts yet: its own list invites to connect).
    await page.locator(".posts-empty").getByRole("button", { name: "Connect YouTube" }).waitFor();
    const connecting = h.call("social_connect", { platform: "youtube" });
    await followOpened(h, 0);
    expect((await connecting).ok).toBe(true);

    const sheet = await openAccounts(page);
    await network(sheet, "YouTube").getByRole("listitem").filter({ hasText: "First channel" }).waitFor();
    await page.context().close();
  });

  it("asks to connect again after the network refused the grant on refresh, and connecting again clears it", async () => {
    networks.channels = [CHANNELS[0]];
    networks.expiresIn = 30; // due for a refresh at once
    const h = await host({ env: youtubeAndX() });
    const connecting = h.call("social_connect", { platform: "youtube" });
    await followOpened(h, 0);
    expect((await connecting).ok).toBe(true);
    networks.fail("/api/social/youtube/token", 400, { error: "invalid_grant" });
    expect((await h.call("social_options", { key: "youtube:UC-first" })).value).toMatchObject({ code: "reconnect" });
    networks.clear();

    const page = await openPosts(browser, h);
    const sheet = await openAccounts(page);
    const row = network(sheet, "YouTube").getByRole("listitem").filter({ hasText: "First channel" });
    await row.getByText("Connect again to keep posting").waitFor();
    await shoot(page, "accounts-reconnect");
    expect(await row.getByText("@UC-first").count()).toBe(0);
    // From the keyboard: the button takes focus and Enter presses it.
    await row.getByRole("button", { name: "Connect again to First channel" }).focus();
    await page.keyboard.press("Enter");
    await row.getByRole("button", { name: "Waiting for the browser" }).waitFor();
    await followOpened(h, 1);
    await row.getByText("@UC-first").waitFor();
    expect(await row.getByText("Connect again to keep posting").count()).toBe(0);
    await page.context().close();
  });

  it("shows a failed connection under its network, nothing for a cancelled one, and a failed disconnection as a toast", async () => {
    const h = await host({ env: youtubeAndX() });
    const page = await openPosts(browser, h);
    const sheet = await openAccounts(page);
    const youtube = network(sheet, "YouTube");
    const x = network(sheet, "X");

    // A real failure: the maker's service refuses the code exchange.
    networks.fail("/api/social/youtube/token", 502, {});
    await youtube.getByRole("button", { name: "Connect YouTube" }).click();
    await followOpened(h, 0);
    await youtube.getByRole("alert").getByText("YouTube didn't accept that (502).").waitFor();
    expect(await x.getByRole("alert").count()).toBe(0);
    networks.clear();

    // The native side waits five minutes before it gives up on the browser, and nothing it
    // does answers "cancelled": the page test stands in for those two answers.
    const answers = [
      { code: "sign_in_timeout", message: "Sign-in took too long. Try again." },
      { code: "cancelled", message: "Cancelled." },
    ];
    await page.route("**/ipc/social_connect", (route) =>
      route.fulfill({
        status: 200,
        headers: { "x-fennlow-ipc": "error", "content-type": "application/json" },
        body: JSON.stringify(answers.shift()),
      }),
    );
    await x.getByRole("button", { name: "Connect X" }).click();
    await x.getByRole("alert").getByText("Sign-in took too long. Try again.").waitFor();
    await shoot(page, "accounts-timeout");
    expect(await youtube.getByRole("alert").count()).toBe(0);
    await x.getByRole("button", { name: "Connect X" }).click();
    await x.getByRole("alert").waitFor({ state: "detached" });
    await x.getByRole("button", { name: "Connect X" }).waitFor();
    expect(await sheet.getByRole("alert").count()).toBe(0);
    await page.unroute("**/ipc/social_connect");

    // A disconnection the native side refuses: a toast, and the account stays.
    await youtube.getByRole("button", { name: "Connect YouTube" }).click();
    await followOpened(h, 1);
    const row = youtube.getByRole("listitem").filter({ hasText: "First channel" });
    await row.waitFor();
    await page.route("**/ipc/social_disconnect", (route) =>
      route.fulfill({
        status: 200,
        headers: { "x-fennlow-ipc": "error", "content-type": "application/json" },
        body: JSON.stringify({ code: "io", message: "Fennlow couldn't read or write a file: disk full" }),
      }),
    );
    await row.getByRole("button", { name: "Disconnect First channel" }).click();
    await page.locator(".fen-toast--error", { hasText: "Fennlow couldn't read or write a file: disk full" }).waitFor();
    await row.getByRole("button", { name: "Disconnect First channel" }).waitFor();
    expect(await youtube.getByRole("listitem").count()).toBe(2);
    await page.context().close();
  });
});

/** Waits until the page's own start-up requests are over: no new request for half a second. */
async function settled(page: Page): Promise<void> {
  let count = -1;
  let since = Date.now();
  while (Date.now() - since < 500) {
    const now = await page.evaluate(() => performance.getEntriesByType("resource").length);
    if (now !== count) [count, since] = [now, Date.now()];
    await page.waitForTimeout(50);
  }
}

describe("how quickly the accounts list shows", () => {
  const LOAD = ["social_providers", "social_accounts", "social_uploads", "social_posts"];
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  type Call = { command: string; start: number; end: number };
  type Marked = { __fennlowGo(screen: string): void; __socialCalls: Call[]; __listShownAt?: number };

  /** Notes each social call the page makes: when it left and when its answer had been read. */
  function noteSocialCalls() {
    const w = window as unknown as Marked;
    w.__socialCalls = [];
    const pageFetch = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
      const command = /\/ipc\/(social_[a-z_]+)/.exec(url)?.[1];
      if (!command) return pageFetch(input, init);
      const start = performance.now();
      const response = await pageFetch(input, init);
      await response.clone().arrayBuffer();
      w.__socialCalls.push({ command, start, end: performance.now() });
      return response;
    };
  }

  /** The load calls that left at or after `t0`. */
  const loadCalls = async (page: Page, t0: number) =>
    (await page.evaluate(() => (window as unknown as Marked).__socialCalls)).filter((c) => LOAD.includes(c.command) && c.start >= t0);

  it("sends its four calls at once when the posts screen opens, shows the list once the slowest answers, and the sheet shows it at once, asking only the networks and accounts again behind it", async () => {
    const h = await host();
    const page = await openHome(browser, h);
    await settled(page);
    // Each call alone, seven times: the median of each, and the slowest of those medians.
    const alone = await page.evaluate(async (commands) => {
      const token = sessionStorage.getItem("fennlow.session-token") ?? "";
      const once = async (command: string) => {
        const t = performance.now();
        const r = await fetch(`/ipc/${command}`, {
          method: "POST",
          headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
          body: "{}",
        });
        await r.arrayBuffer();
        return performance.now() - t;
      };
      const out: Record<string, number[]> = {};
      for (const command of commands) {
        out[command] = [];
        for (let i = 0; i < 7; i++) out[command].push(await once(command));
      }
      return out;
    }, LOAD);
    const slowestAlone = Math.max(...LOAD.map((c) => median(alone[c])));

    // The posts screen in five fresh page lives (the store loads once per page life).
    await page.addInitScript(noteSocialCalls);
    const shown: number[] = [];
    const loaded: number[] = [];
    const sent: number[] = [];
    for (let round = 0; round < 5; round++) {
      await page.reload();
      await atHome(page);
      await settled(page);
      // The moment the screen is asked for, and the first moment its list stands in the page.
      const opened = await page.evaluate(() => {
        const w = window as unknown as Marked;
        const observer = new MutationObserver(() => {
          if (!document.querySelector(".social-networks")) return;
          w.__listShownAt = performance.now();
          observer.disconnect();
        });
        observer.observe(document.body, { childList: true, subtree: true });
        const t = performance.now();
        w.__fennlowGo("posts");
        return t;
      });
      await page.locator(".social-networks").waitFor();
      const shownAt = await page.evaluate(() => (window as unknown as Marked).__listShownAt!);
      const calls = await loadCalls(page, opened);
      expect(calls.map((c) => c.command).sort()).toEqual([...LOAD].sort());
      // At once: every call left before the first answer came back.
      expect(Math.max(...calls.map((c) => c.start))).toBeLessThanOrEqual(Math.min(...calls.map((c) => c.end)));
      // The list stands only once the slowest answer has been read.
      expect(shownAt).toBeGreaterThanOrEqual(Math.max(...calls.map((c) => c.end)));
      // When the last answer had arrived, by the browser's own record of the requests.
      const answered = await page.evaluate(
        ([t0, commands]) =>
          Math.max(
            ...performance
              .getEntriesByType("resource")
              .filter((e) => e.startTime >= t0 && commands.some((c) => e.name.endsWith(`/ipc/${c}`)))
              .map((e) => (e as PerformanceResourceTiming).responseEnd - t0),
          ),
        [opened, LOAD] as const,
      );
      loaded.push(answered);
      sent.push(Math.min(...calls.map((c) => c.start)) - opened);
      shown.push(shownAt - opened);
    }
    // The sheet draws the list the screen loaded with itself, and only asks the networks and
    // accounts again behind it.
    const before = await page.evaluate(() => performance.now());
    const sectionsWithSheet = page.evaluate(
      () =>
        new Promise<number>((ok) => {
          const observer = new MutationObserver(() => {
            const sheet = document.querySelector('[role=dialog][aria-label="Accounts"]');
            if (!sheet) return;
            observer.disconnect();
            ok(sheet.querySelectorAll("section.social-network").length);
          });
          observer.observe(document.body, { childList: true, subtree: true });
        }),
    );
    await openAccounts(page);
    expect(await sectionsWithSheet).toBe(6);
    await expect
      .poll(async () => (await loadCalls(page, before)).map((c) => c.command).sort())
      .toEqual(["social_accounts", "social_providers"]);
    console.log(
      `accounts list: slowest call alone ${slowestAlone.toFixed(1)} ms (medians ${LOAD.map((c) => `${c} ${median(alone[c]).toFixed(1)}`).join(", ")}); ` +
        `after the posts screen was asked for: the four calls left at ${median(sent).toFixed(1)} ms, had all answered at ${median(loaded).toFixed(1)} ms ` +
        `(the browser's record), the list stood at ${median(shown).toFixed(1)} ms (medians of 5)`,
    );
    await page.context().close();
  });
});
