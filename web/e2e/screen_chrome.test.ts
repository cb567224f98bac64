// What surrounds the editing: the program's menu bar following the screen, full screen, the
// timecodes while playing and at drop-frame rates, texts as the product writes them, and Home's
// format cards at wide windows.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { editorState, newProject, projectOf } from "./editor_page";

let host: Host;
let browser: Browser;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser({ gpu: true });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

type Entry = { id?: string; role?: string; items?: Entry[] };
const barIds = async (): Promise<string[]> => {
  const walk = (entries: Entry[]): string[] => entries.flatMap((e) => [...(e.id ? [e.id] : []), ...walk(e.items ?? [])]);
  return walk(((await host.test("menu")) as { menus: Entry[] }).menus);
};
const barMenus = async () => ((await host.test("menu")) as { menus: { label: string }[] }).menus.map((m) => m.label);

type Hook = { applyEdit(f: (p: Project) => Project, label: string): boolean };

describe("the program's menu bar", () => {
  it("is Home's from the first load, the editor's while editing, and Home's again after", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("button", { name: "New project" }).waitFor();
    await expect.poll(barMenus).toEqual(["File", "Help"]);
    expect(await barIds()).not.toContain("file.export");
    // An item of Home's bar works there.
    expect(await host.test("menu-click", { id: "app.settings" })).toEqual({ clicked: true });
    await page.getByRole("button", { name: "Back", exact: true }).click();

    await page.getByRole("button", { name: "New project" }).click();
    await page.getByRole("textbox", { name: "Project name" }).waitFor();
    await expect.poll(barIds).toContain("file.export");
    await page.getByRole("button", { name: "Projects" }).click();
    await page.getByRole("button", { name: "New project" }).waitFor();
    await expect.poll(barIds).not.toContain("file.export");
    expect(await barMenus()).toEqual(["File", "Help"]);
    await context.close();
  });
});

describe("full screen", () => {
  it.each(["dadurid", "darazav"] as const)("gives the %s workspace's viewer the whole window, and Escape leaves it", async (workspace) => {
    const { page, errors } = await newProject(browser, host, workspace);
    const viewer = page.locator(".ed-viewer");
    const frame = page.locator(".viewer__frame");
    await frame.waitFor();
    const before = (await frame.boundingBox())!;
    await page.getByRole("region", { name: "Viewer area" }).getByRole("button", { name: "Full screen" }).first().click();
    await expect.poll(async () => (await viewer.boundingBox())!.width).toBe(1440);
    const cell = (await viewer.boundingBox())!;
    expect([cell.x, cell.y, cell.height]).toEqual([0, 0, 900]);
    await expect.poll(async () => (await frame.boundingBox())!.width).toBeGreaterThan(before.width);
    await expect.poll(async () => ((await host.test("state")) as { window: { fullscreen: boolean } }).window.fullscreen).toBe(true);

    await page.keyboard.press("Escape");
    await expect.poll(() => page.evaluate(() => document.body.classList.contains("is-fullscreen"))).toBe(false);
    await expect.poll(async () => ((await host.test("state")) as { window: { fullscreen: boolean } }).window.fullscreen).toBe(false);
    await expect.poll(async () => (await viewer.boundingBox())!.width).toBeLessThan(1440);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("timecodes", () => {
  it("follow the playhead while playing", async () => {
    const { page, errors } = await newProject(browser, host);
    await page.keyboard.press("Control+Shift+t");
    await expect.poll(async () => (await projectOf(page))!.tracks.some((t) => t.clips.length > 0)).toBe(true);
    await page.keyboard.press("Home");
    const field = page.getByRole("textbox", { name: "Timecode" });
    expect(await field.inputValue()).toBe("00:00:00:00");
    await page.keyboard.press("Space");
    // Read while the transport still plays: the field moved with it.
    await expect
      .poll(
        async () => {
          const [value, state] = [await field.inputValue(), await editorState(page)];
          return state.playing === true && value !== "00:00:00:00";
        },
        { timeout: 15_000 },
      )
      .toBe(true);
    await page.keyboard.press("Space");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("read the same in the timeline's corner as in the transport, drop-frame at 29.97", async () => {
    const { page, errors } = await newProject(browser, host);
    await page.keyboard.press("Control+Shift+t");
    await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
    await page.evaluate(() =>
      (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.applyEdit(
        (p) => ({
          ...p,
          settings: { ...p.settings, fps: { num: 30000, den: 1001 } },
          tracks: p.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => ({ ...c, duration: 3700 })) })),
        }),
        "Long",
      ),
    );
    const field = page.getByRole("textbox", { name: "Timecode" });
    await field.click();
    await field.fill("01:00:00;00");
    await field.press("Enter");
    await expect.poll(() => field.inputValue()).toBe("01:00:00;00");
    await expect.poll(() => page.locator(".tl-timecode").innerText()).toBe("01:00:00;00");
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("texts", () => {
  it("reads as the product writes them: one Add track menu, Bitrate", async () => {
    const { page, errors } = await newProject(browser, host);
    const tracks = async () => (await projectOf(page))!.tracks.length;
    const first = await tracks();
    const addTrack = page.getByRole("button", { name: "Add track", exact: true });
    await addTrack.click();
    await page.getByRole("menuitem", { name: "Add video track" }).click();
    await page.getByRole("button", { name: "Undo Add track" }).waitFor();
    await addTrack.click();
    await page.getByRole("menuitem", { name: "Add audio track" }).click();
    await expect.poll(tracks).toBe(first + 2);

    await page.keyboard.press("Control+e");
    await page.getByRole("button", { name: "Custom settings" }).click();
    await expect.poll(() => page.getByText("Bitrate", { exact: true }).count()).toBeGreaterThan(0);
    expect(await page.getByText("Sound bitrate").count()).toBe(0);
    await page.keyboard.press("Escape");

    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("Home's format cards", () => {
  it.each([1440, 1600, 1920])("show their names and uses whole in a window %d pixels wide", async (width) => {
    const context = await browser.newContext({ viewport: { width, height: 1000 } });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    // The editor's module (and its styles) loads while Home is idle: Home must look the same after.
    await page.waitForFunction(() =>
      [...document.styleSheets].some((s) => [...s.cssRules].some((r) => r.cssText.includes(".format-rail"))),
    );
    const cards = page.getByRole("radiogroup", { name: "Format" });
    await cards.waitFor();
    await page.evaluate(() => document.fonts.ready);
    // The cards share the row's width between them.
    const row = (await cards.boundingBox())!;
    const cardsWidth = () =>
      page.locator(".format-card").evaluateAll((els) => els.reduce((sum, el) => sum + el.getBoundingClientRect().width, 0));
    await expect.poll(async () => Math.round((await cardsWidth()) + 6 * 12)).toBe(Math.round(row.width));
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".format-card__name, .format-card__hint")]
        .filter((el) => el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5)
        .map((el) => el.textContent),
    );
    expect(cut).toEqual([]);
    await context.close();
  });
});
