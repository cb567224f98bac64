// The settings screen in Chromium against the real native side: every section, preferences that
// outlive a reload, Escape, the native notifications setting, the release check against a fake
// release endpoint of our own on 127.0.0.1, "Reset all settings", and the cards' shadow drawn
// unblurred (the desktop window's web view blurs on the processor) with the same look.
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { median, SWITCH_TIMING_SCRIPT } from "./settings_switch";

let host: Host;
let browser: Browser;
let release: Server;
/** A home with a Videos folder, which the projects folder goes into. */
function homeWithVideos(): string {
  const home = realpathSync(mkdtempSync(join(tmpdir(), "fennlow-settings-")));
  mkdirSync(join(home, "Videos"));
  return home;
}

let releaseMode: "current" | "available" | "failing" | "cut" = "current";
let origin = "";
const RELEASE_PATH = "/repos/tolvdevelopers/fennlow/releases/latest";

beforeAll(async () => {
  release = createServer((req, res) => {
    if (req.url !== RELEASE_PATH) return void res.writeHead(404).end();
    if (releaseMode === "cut") return void req.socket.destroy();
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (releaseMode === "failing") return json(500, { message: "Server Error" });
    json(200, {
      tag_name: releaseMode === "available" ? "v1.5.0" : "v1.4.0",
      draft: false,
      prerelease: false,
      html_url: "https://github.com/tolvdevelopers/fennlow/releases/tag/v1.5.0",
      assets: [
        { name: "Fennlow-1.5.0.msi", browser_download_url: "https://downloads.example/Fennlow-1.5.0.msi" },
        { name: "fennlow_1.5.0_amd64.deb", browser_download_url: "https://downloads.example/fennlow_1.5.0_amd64.deb" },
        { name: "Fennlow-1.5.0.AppImage", browser_download_url: "https://downloads.example/Fennlow-1.5.0.AppImage" },
      ],
    });
  });
  await new Promise<void>((ok) => release.listen(0, "127.0.0.1", ok));
  origin = `http://127.0.0.1:${(release.address() as AddressInfo).port}`;
  host = await startHost({
    home: homeWithVideos(),
    env: { FENNLOW_RELEASE_API: origin + RELEASE_PATH, FENNLOW_TEST_HOSTS: origin.slice("http://".length) },
  });
  browser = await launchBrowser();
});

afterAll(async () => {
  await sections?.context().close();
  await browser?.close();
  await host?.stop();
  if (host) rmSync(host.home, { recursive: true, force: true });
  await new Promise((ok) => release?.close(ok));
});

async function openSettings(section?: string, colorScheme: "light" | "dark" = "light"): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.evaluate((s) => (window as unknown as { __fennlowGo(a: string, b?: string): void }).__fennlowGo("settings", s), section);
  await page.getByRole("navigation", { name: "Settings sections" }).waitFor();
  return page;
}

const go = (page: Page, screen: string, section?: string) =>
  page.evaluate(([a, b]) => (window as unknown as { __fennlowGo(a: string, b?: string): void }).__fennlowGo(a!, b), [screen, section]);

/** One page for opening the sections: opening one changes nothing, so each goes there from Home. */
let sections: Page | undefined;
async function openSection(section: string): Promise<Page> {
  if (!sections) return (sections = await openSettings(section));
  await go(sections, "home");
  await sections.getByRole("heading", { name: "What are you making?" }).waitFor();
  await go(sections, "settings", section);
  await sections.getByRole("navigation", { name: "Settings sections" }).waitFor();
  return sections;
}

const current = (page: Page) => page.getByRole("navigation", { name: "Settings sections" }).locator('[aria-current="page"]').innerText();
const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("fennlow.prefs") ?? "{}"));
const main = (page: Page) => page.locator(".settings-main");

describe("the settings screen", () => {
  it.each([
    ["general", "General", "Open projects in"],
    ["appearance", "Appearance", "Accent intensity"],
    ["playback", "Playback", "Loop playback"],
    ["timeline", "Timeline", "Transitions last"],
    ["autosave", "Auto save", "Save changes every"],
    ["export", "Export", "Notify me when an export finishes"],
    ["shortcuts", "Keyboard shortcuts", "Keys like"],
    ["fonts", "Fonts", "Add a fonts folder"],
    ["storage", "Media cache", "Reset all settings"],
    ["memory", "Memory", "Background jobs at once"],
    ["about", "About", "Check for updates"],
    ["nonsense", "General", "Click sound"],
  ])("opens %s as %s", async (section, label, text) => {
    const page = await openSection(section);
    expect(await current(page)).toBe(label);
    await main(page).getByText(text, { exact: true }).first().waitFor();
    if (label === "About") expect(await main(page).locator("h2.settings-main__title").count()).toBe(0);
    else expect(await main(page).getByRole("heading", { level: 2 }).innerText()).toBe(label);
  });

  it("lines the Fonts page's switches up in one column, also once the editor's styles are in", async () => {
    const page = await openSettings("fonts");
    // The editor loads while the page is idle, with a Fonts tab whose rows share the class names.
    const editorStyles = () =>
      page.evaluate(() =>
        [...document.styleSheets].some((sheet) => {
          try {
            return [...sheet.cssRules].some((r) => r instanceof CSSStyleRule && r.selectorText.includes("music-row"));
          } catch {
            return false;
          }
        }),
      );
    await expect.poll(editorStyles, { timeout: 30_000 }).toBe(true);
    const switches = main(page).getByRole("switch", { name: /^Show / });
    await expect.poll(() => switches.count()).toBeGreaterThan(1);
    const rights = await switches.evaluateAll((els) => els.map((el) => Math.round(el.closest("label")!.getBoundingClientRect().right)));
    expect(new Set(rights).size).toBe(1);
    await page.context().close();
  });

  it("keeps what its controls change through a reload", async () => {
    const page = await openSettings("general");
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    await main(page).getByRole("radio", { name: "Dadurid" }).click();
    await main(page).getByRole("switch", { name: "Click sound" }).locator("..").click();
    await nav.getByRole("button", { name: "Appearance" }).click();
    await main(page).getByRole("radio", { name: "Dark" }).click();
    await main(page).getByRole("radio", { name: "Vivid" }).click();
    await main(page).getByRole("switch", { name: "Reduce motion" }).locator("..").click();
    await nav.getByRole("button", { name: "Playback" }).click();
    await main(page).getByRole("radio", { name: "Half" }).click();
    await nav.getByRole("button", { name: "Timeline" }).click();
    expect(await main(page).getByRole("combobox", { name: "Transitions last" }).locator("option").allInnerTexts()).toEqual([
      "0.3 s",
      "0.5 s",
      "0.8 s",
      "1 s",
      "1.5 s",
      "2 s",
    ]);
    await main(page).getByRole("combobox", { name: "Still pictures last" }).selectOption({ label: "3 s" });
    await main(page).getByRole("combobox", { name: "Transitions last" }).selectOption({ label: "1.5 s" });
    await main(page).getByRole("switch", { name: "Snapping" }).locator("..").click();
    await nav.getByRole("button", { name: "Auto save" }).click();
    await main(page).getByRole("combobox", { name: "Save changes every" }).selectOption({ label: "Minute" });
    await nav.getByRole("button", { name: "Export" }).click();
    await main(page).getByRole("combobox", { name: "Start with" }).selectOption({ index: 2 });
    const preset = await main(page).getByRole("combobox", { name: "Start with" }).inputValue();
    await main(page).getByRole("switch", { name: "Show the file when done" }).locator("..").click();
    // The export folder comes from the folder dialog.
    const folder = join(host.home, "Exports");
    mkdirSync(folder, { recursive: true });
    await host.test("dialogs", { answers: [[folder]] });
    await main(page).getByRole("button", { name: "Change" }).click();
    await page.getByText("Exports start in that folder now.").waitFor();
    const shown = (await host.test("dialogs")) as Array<Record<string, unknown>>;
    expect(shown.map((d) => d.title)).toContain("Save exports to");
    await nav.getByRole("button", { name: "Media cache" }).click();
    await main(page).getByRole("combobox", { name: "Keep the cache under" }).selectOption({ label: "20 GB" });
    await expect.poll(() => main(page).getByText("of 20 GB").count()).toBe(1);
    await nav.getByRole("button", { name: "Memory" }).click();
    await main(page).getByRole("radio", { name: "Low" }).click();
    await main(page).getByRole("radio", { name: "4" }).click();

    const expected = {
      startWorkspace: "dadurid",
      clickSound: true,
      accent: "vivid",
      reduceMotion: true,
      previewQuality: "half",
      stillSeconds: 3,
      transitionSeconds: 1.5,
      snapDefault: false,
      autosaveSeconds: 60,
      exportPreset: preset,
      revealAfterExport: false,
      exportFolder: folder,
      cacheLimitGb: 20,
      thumbDetail: "low",
      parallelJobs: 4,
    };
    expect(await stored(page)).toMatchObject(expected);
    await page.reload();
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    expect(await stored(page)).toMatchObject(expected);
    expect(await page.evaluate(() => localStorage.getItem("fennlow.theme"))).toBe("dark");
    expect(await page.getAttribute("html", "data-theme")).toBe("dark");
    expect(await page.getAttribute("html", "data-accent")).toBe("vivid");
    expect(await page.getAttribute("html", "data-reduce-motion")).toBe("");
    // The pages show what was kept.
    await page.evaluate(() => (window as unknown as { __fennlowGo(a: string, b?: string): void }).__fennlowGo("settings", "export"));
    // This run's data and cache folders are moved (XDG_*), so no home is known to shorten it.
    await main(page).getByText(folder, { exact: true }).waitFor();
    expect(await main(page).getByRole("combobox", { name: "Start with" }).inputValue()).toBe(preset);
    await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "General" }).click();
    expect(await main(page).getByRole("radio", { name: "Dadurid" }).getAttribute("aria-checked")).toBe("true");
    expect(await main(page).getByRole("switch", { name: "Click sound" }).isChecked()).toBe(true);
    await page.context().close();
  });

  it("keeps the shortcut rows out of view reachable by keys, and the page's length steady as they come into view", async () => {
    const page = await openSettings("shortcuts");
    await expect.poll(() => main(page).locator(".shortcut-row").count()).toBe(133);
    const length = () => main(page).evaluate((el) => el.scrollHeight);
    const before = await length();
    // The last row is far below the first screenful: focus and Enter reach it and record.
    const last = main(page).locator(".shortcut-row").last().locator(".shortcut-keys");
    await last.focus();
    await page.keyboard.press("Enter");
    await last.getByText("Press keys").waitFor();
    await page.keyboard.press("Escape");
    await last.getByText("Press keys").waitFor({ state: "detached" });
    expect(await last.isVisible()).toBe(true);
    // Scrolled through a screenful at a time, every list is laid out: the lengths guessed for
    // the skipped ones were near enough that the page does not jump.
    await main(page).evaluate(async (el) => {
      const frame = () => new Promise((ok) => requestAnimationFrame(ok));
      for (let y = 0; y <= el.scrollHeight; y += el.clientHeight / 2) {
        el.scrollTo(0, y);
        await frame();
        await frame();
      }
    });
    expect(Math.abs((await length()) - before)).toBeLessThanOrEqual(40);
    await page.context().close();
  });

  it("draws the shortcut rows that fill the view first, and the rest, in order, after that frame", async () => {
    const page = await openSettings("general");
    const seen = await page.evaluate(async () => {
      const rows = () => [...document.querySelectorAll<HTMLElement>(".shortcut-row")];
      // What the page's first frame has: read as soon as the first rows are in the page.
      const first = await new Promise<{ ids: string[]; filled: boolean }>((done) => {
        const watch = new MutationObserver(() => {
          const built = rows();
          if (built.length === 0) return;
          watch.disconnect();
          const view = document.querySelector(".settings-main")!.getBoundingClientRect();
          done({ ids: built.map((r) => r.dataset.action!), filled: built[built.length - 1].getBoundingClientRect().top >= view.bottom });
        });
        watch.observe(document.body, { childList: true, subtree: true });
        [...document.querySelectorAll<HTMLElement>("nav button")].find((b) => b.textContent?.trim() === "Keyboard shortcuts")!.click();
      });
      while (rows().length < 133) await new Promise((ok) => setTimeout(ok, 10));
      return { first, all: rows().map((r) => r.dataset.action!) };
    });
    expect(seen.first.filled).toBe(true);
    expect(seen.first.ids.length).toBeLessThan(60);
    expect(seen.all.slice(0, seen.first.ids.length)).toEqual(seen.first.ids);
    expect(new Set(seen.all).size).toBe(133);
    await page.context().close();
  });

  it("leaves on Escape, except in a text field or while a shortcut is recorded", async () => {
    const page = await openSettings("shortcuts");
    const search = main(page).getByRole("textbox", { name: "Search actions or keys" });
    await search.fill("save");
    await expect.poll(() => main(page).locator(".shortcut-row").count()).toBe(2);
    await search.press("Escape");
    expect(await search.inputValue()).toBe("");
    expect(await current(page)).toBe("Keyboard shortcuts");
    // Recording: Escape stops it and stays; a second click stops it too.
    const keys = main(page).getByRole("button", { name: /, keys of Save$/ });
    await keys.click();
    await keys.getByText("Press keys").waitFor();
    expect(await keys.getAttribute("data-tooltip")).toBe("Press the new keys, or Esc to stop");
    await page.keyboard.press("Escape");
    await keys.getByText("Ctrl+S").waitFor();
    expect(await keys.getAttribute("data-tooltip")).toBe("Click to change");
    expect(await current(page)).toBe("Keyboard shortcuts");
    await keys.click();
    await keys.getByText("Press keys").waitFor();
    await keys.click();
    await keys.getByText("Ctrl+S").waitFor();
    // A modifier alone waits for its key; the combination is taken from the action that had it.
    await keys.click();
    await page.keyboard.down("Control");
    await keys.getByText("Press keys").waitFor();
    await page.keyboard.press("o");
    await page.keyboard.up("Control");
    await keys.getByText("Ctrl+O").waitFor();
    const open = main(page).locator('[data-action="file.open"]');
    await open.getByText("Its keys went to another action").waitFor();
    await open.getByText("None").waitFor();
    expect(await main(page).getByRole("combobox", { name: "Keys like" }).inputValue()).toBe("custom");
    expect((await stored(page)).keys).toMatchObject({ "file.save": ["mod+o"], "file.open": [] });
    // "Back to the default" stands only beside an action with its own keys.
    await main(page).locator('[data-action="file.save"]').getByRole("button", { name: "Back to the default" }).click();
    await keys.getByText("Ctrl+S").waitFor();
    expect(await main(page).locator('[data-action="file.save"]').getByRole("button", { name: "Back to the default" }).count()).toBe(0);
    await main(page).getByRole("combobox", { name: "Keys like" }).selectOption({ label: "Fennlow" });
    await page.getByText("Keys now follow Fennlow.").waitFor();
    expect((await stored(page)).keys).toEqual({});
    // Out of the field and not recording, Escape goes back.
    await page.locator("body").click({ position: { x: 5, y: 890 } });
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    await page.context().close();
  });

  it("shows the native notifications setting and flips back when it cannot be changed", async () => {
    const page = await openSettings("export");
    const notify = main(page).getByRole("switch", { name: "Notify me when an export finishes" });
    await expect.poll(() => notify.isChecked()).toBe(true);
    await notify.locator("..").click();
    await expect.poll(async () => (await host.call("settings_get")).value).toMatchObject({ notifications: false });
    await page.context().close();

    // "settings.json" that cannot be written: the switch reads on, and a change goes back.
    const settings = join(host.home, "data", "com.tolvdevelopers.fennlow", "settings.json");
    rmSync(settings, { force: true });
    mkdirSync(join(settings, "inside"), { recursive: true });
    const again = await openSettings("export");
    const sw = main(again).getByRole("switch", { name: "Notify me when an export finishes" });
    await expect.poll(() => sw.isChecked()).toBe(true);
    await sw.locator("..").click();
    await expect
      .poll(() => host.test("calls").then((c) => (c as string[]).filter((n) => n === "notifications_set").length))
      .toBeGreaterThanOrEqual(2);
    await expect.poll(() => sw.isChecked()).toBe(true);
    rmSync(settings, { recursive: true, force: true });
    await again.context().close();
  });

  it("checks for a release: current, available, a failing answer and no answer", async () => {
    const page = await openSettings("about");
    await main(page).getByText("Version 1.4.0", { exact: true }).waitFor();
    await main(page).getByText("Made by TOLV Developers").waitFor();
    const check = main(page).getByRole("button", { name: "Check for updates" });
    const outcomes: [typeof releaseMode, string][] = [
      ["current", "Fennlow is up to date."],
      ["failing", "GitHub didn’t answer. Try again later."],
      ["cut", "Fennlow couldn’t reach GitHub. Check your connection."],
      ["available", "Fennlow 1.5.0 is available."],
    ];
    for (const [mode, text] of outcomes) {
      releaseMode = mode;
      const before = Date.now();
      await check.click();
      await main(page).getByText(text, { exact: false }).waitFor();
      await expect.poll(async () => (await stored(page)).updateCheckedAt).toBeGreaterThanOrEqual(before);
      if (mode === "failing" || mode === "cut") expect(await main(page).getByRole("alert").innerText()).toBe(text);
    }
    // The link opens in the system browser, through the shell's opener: the Linux installer.
    await main(page).getByRole("link", { name: "Download" }).click();
    await expect
      .poll(() => host.test("opened"))
      .toContainEqual(expect.stringMatching(/^https:\/\/downloads\.example\/Fennlow-1\.5\.0\.AppImage$/));
    await page.context().close();
  });

  it("shows the folders it keeps things in, home written as ~", async () => {
    const answer = (await host.call("settings_get")).value as Record<string, string>;
    expect(answer.releaseApi).toBe(origin + RELEASE_PATH);
    expect(answer.dataDir).toBe(join(host.home, "data", "com.tolvdevelopers.fennlow"));
    const page = await openSettings("storage");
    const kept = page.getByRole("region", { name: "Where things are kept" });
    // The data and cache folders of this run are moved (XDG_*), so no home is known: whole paths.
    await kept.getByText(answer.cacheDir, { exact: true }).waitFor();
    await kept.getByText(answer.projectsDir, { exact: true }).waitFor();
    await page.context().close();

    // With the system's own folders, home reads "~".
    const plain = await startHost({ home: homeWithVideos(), env: { XDG_DATA_HOME: "", XDG_CACHE_HOME: "" } });
    try {
      const context = await browser.newContext();
      await context.addInitScript(() => {
        (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
      });
      const p = await context.newPage();
      await p.goto(plain.pageUrl("/"));
      await p.getByRole("heading", { name: "What are you making?" }).waitFor();
      await p.evaluate(() => (window as unknown as { __fennlowGo(a: string, b?: string): void }).__fennlowGo("settings", "storage"));
      const region = p.getByRole("region", { name: "Where things are kept" });
      await region.getByText("~/.cache/com.tolvdevelopers.fennlow", { exact: true }).waitFor();
      await region.getByText(/^~\//).first().waitFor();
      expect(await region.locator(".settings-row__hint").allInnerTexts()).toEqual([
        "~/Videos/Fennlow",
        "~/.cache/com.tolvdevelopers.fennlow",
      ]);
      await context.close();
    } finally {
      await plain.stop();
      rmSync(plain.home, { recursive: true, force: true });
    }
  });

  it("resets every setting, turning AI access off on the native side too", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    });
    const told: unknown[] = [];
    await context.route(/\/ipc\/control_set_enabled$/, async (route) => {
      told.push(route.request().postDataJSON());
      await route.continue();
    });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    // A fresh page tells the native side that AI access is off.
    await expect.poll(() => told).toEqual([{ on: false }]);
    await page.evaluate(() => {
      localStorage.setItem("fennlow.prefs", JSON.stringify({ aiAccess: true, clickSound: true, keys: { "file.save": ["f6"] } }));
      localStorage.setItem("fennlow.theme", "dark");
    });
    told.length = 0;
    await page.reload();
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    await expect.poll(() => told).toEqual([{ on: true }]);
    await page.evaluate(() => (window as unknown as { __fennlowGo(a: string, b?: string): void }).__fennlowGo("settings", "storage"));
    await main(page).getByRole("button", { name: "Reset", exact: true }).click();
    await page.getByText("Settings are back to the defaults.").waitFor();
    await expect.poll(() => told).toEqual([{ on: true }, { on: false }]);
    expect(await page.evaluate(() => [localStorage.getItem("fennlow.prefs"), localStorage.getItem("fennlow.theme")])).toEqual([null, null]);
    expect(await page.getAttribute("html", "data-theme")).toBe("light");
    await context.close();
  });

  it.each(["light", "dark"] as const)("draws the cards' shadow unblurred, looking as the blurred one (%s)", async (scheme) => {
    const page = await openSettings("export", scheme);
    const card = main(page).locator(".settings-card").first();
    // Settled: the native setting's switch has its answer and nothing moves.
    await main(page).getByRole("switch", { name: "Notify me when an export finishes" }).and(page.locator(":checked")).waitFor();
    await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
    // Every shadow of the card is unblurred: "<colour> <x> <y> <blur> <spread>" as computed.
    const shadows = await card.evaluate((el) => getComputedStyle(el).boxShadow.split(/,(?![^(]*\))/));
    expect(shadows.length).toBeGreaterThan(1);
    for (const shadow of shadows) expect(shadow.trim()).toMatch(/\) -?\d+px -?\d+px 0px -?\d+px$/);
    // The card's edges with the flat shadow, then with the blurred one it stands for.
    const box = (await card.boundingBox())!;
    const clip = { x: box.x - 8, y: box.y - 8, width: box.width + 16, height: box.height + 16 };
    const flat = await page.screenshot({ clip });
    await card.evaluate((el) => (el.style.boxShadow = "0 0 0 1px var(--fen-line), var(--fen-shadow-1)"));
    const blurred = await page.screenshot({ clip });
    const most = await page.evaluate(
      async ([a, b]) => {
        const pixels = async (png: string) => {
          const image = new Image();
          image.src = "data:image/png;base64," + png;
          await image.decode();
          const g = new OffscreenCanvas(image.width, image.height).getContext("2d")!;
          g.drawImage(image, 0, 0);
          return g.getImageData(0, 0, image.width, image.height).data;
        };
        const [pa, pb] = [await pixels(a), await pixels(b)];
        let most = 0;
        for (let i = 0; i < pa.length; i++) if (i % 4 !== 3) most = Math.max(most, Math.abs(pa[i] - pb[i]));
        return most;
      },
      [flat.toString("base64"), blurred.toString("base64")],
    );
    // A few levels at most, where the blur's curve meets the bands.
    expect(most).toBeGreaterThan(0);
    expect(most).toBeLessThanOrEqual(4);
    await page.context().close();
  });

  // A benchmark (bench/run runs it): medians of page switches compared on a busy machine say
  // little. Set FENNLOW_SETTINGS_BENCH=1 to run it here.
  it.skipIf(!process.env.FENNLOW_SETTINGS_BENCH)("switches pages no slower than to the keyboard shortcuts' 133 rows", async () => {
    const page = await openSettings("general");
    const times = (await page.evaluate(`(async () => {${SWITCH_TIMING_SCRIPT}})()`)) as Record<string, number[]>;
    const medians = Object.fromEntries(Object.entries(times).map(([id, t]) => [id, Math.round(median(t) * 10) / 10]));
    console.log("settings page switch in Chromium, median ms:", JSON.stringify(medians));
    // The aim is no page slower than all the shortcut rows; the gate leaves room for a busy machine.
    for (const [id, ms] of Object.entries(medians)) {
      if (!id.startsWith("shortcuts")) expect(ms, id).toBeLessThanOrEqual(1.5 * medians["shortcuts, all rows"]);
    }
    await page.context().close();
  });
});
