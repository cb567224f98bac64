// Keys and clicks on the editing screen with real events: Shift with a digit key, the source
// monitor's own keys, single keys after a click on a switch or a slider, and one click sound
// per press.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { makeClipAndSong, newProject, projectOf, waitForMedia } from "./editor_page";

let host: Host;
let browser: Browser;

beforeAll(async () => {
  host = await startHost();
  // With a GPU the viewer stands, and with it the test hook of the whole editor store.
  browser = await launchBrowser({ gpu: true });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

type Hook = { store: { getState(): Record<string, unknown> } };
const store = (page: Page) =>
  page.evaluate(() => {
    const s = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.getState();
    return { monitor: s.monitor, inPoint: s.inPoint, outPoint: s.outPoint, zoom: s.zoom, playhead: s.playhead };
  });

async function open(workspace: "darazav" | "dadurid" = "dadurid") {
  const opened = await newProject(browser, host, workspace);
  await opened.page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
  return opened;
}

const markers = async (page: Page) => (await projectOf(page))?.markers.length ?? 0;

describe("keys on the editing screen", () => {
  it("reads Shift with a digit key by the key, whatever character it types", async () => {
    const { page, errors } = await open();
    // No control has the keys (a new project puts the focus in its name).
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    // On this layout Shift+1 types "!" and Shift+2 types "@".
    await page.keyboard.press("Shift+Digit1");
    await page.getByText("Pick a clip in the browser to see it here.").waitFor();
    expect((await store(page)).monitor).toBe("source");
    await page.keyboard.press("Shift+Digit2");
    await page.getByRole("toolbar", { name: "Transport" }).waitFor();
    expect((await store(page)).monitor).toBe("program");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("marks and places the source range with I, O and E while the source monitor shows", async () => {
    const { page, errors } = await open();
    const [clip] = makeClipAndSong(join(realpathSync(host.home), "media"));
    await host.test("dialogs", { answers: [[clip]] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 1);
    await page.getByRole("list", { name: "Project media" }).getByRole("button", { name: "clip.mp4" }).click();
    await page.keyboard.press("Shift+Digit1");
    const scrub = page.getByRole("slider", { name: "Source time" });
    const bar = (await scrub.boundingBox())!;
    // A quarter and three quarters into the 4-second clip.
    await page.mouse.click(bar.x + bar.width * 0.25, bar.y + bar.height / 2);
    await page.keyboard.press("i");
    await page.mouse.click(bar.x + bar.width * 0.75, bar.y + bar.height / 2);
    await page.keyboard.press("o");
    await page.keyboard.press("e");
    const main = async () => (await projectOf(page))!.tracks.find((t) => t.main)!.clips;
    await expect.poll(async () => (await main()).length).toBe(1);
    const [placed] = await main();
    expect(placed.in).toBeCloseTo(1, 1);
    expect(placed.duration).toBeCloseTo(2, 1);
    // The program's range stayed as it was.
    expect(await store(page)).toMatchObject({ inPoint: null, outPoint: null });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("keeps single keys working after a click on a switch or a slider", async () => {
    const { page, errors } = await open();
    await page.keyboard.press("Control+Shift+t");
    const outline = page.getByRole("switch", { name: "Outline" });
    // Pressed where a user presses it: on its track, which the hidden checkbox sits under.
    await page.locator("label.fen-switch", { has: outline }).locator(".fen-switch__track").click();
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.getAttribute("role"))).toBe("switch");
    await expect.poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips)[0].text?.style.stroke).toBeTruthy();
    await page.keyboard.press("m");
    await expect.poll(() => markers(page)).toBe(1);

    // The timeline's zoom slider keeps its arrows; other keys reach the actions.
    const zoom = page.getByRole("slider", { name: "Timeline zoom" });
    await zoom.click();
    const before = await store(page);
    await page.keyboard.press("ArrowRight");
    await expect.poll(async () => (await store(page)).zoom).not.toBe(before.zoom);
    expect((await store(page)).playhead).toBe(before.playhead);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("m");
    await expect.poll(() => markers(page)).toBe(2);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("click sounds", () => {
  it("play once per press on the editing screen", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
      localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, clickSound: true }));
      localStorage.setItem("fennlow.workspace", "dadurid");
      const w = window as unknown as { __ticks: number };
      w.__ticks = 0;
      const make = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function (this: AudioContext) {
        w.__ticks++;
        return make.call(this);
      };
    });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("button", { name: "New project" }).click();
    await page.getByRole("textbox", { name: "Project name" }).waitFor();
    const ticks = () => page.evaluate(() => (window as unknown as { __ticks: number }).__ticks);
    // Home's "New project" ticked once already.
    const before = await ticks();
    const marker = page.getByRole("toolbar", { name: "Transport" }).getByRole("button", { name: "Add marker" });
    await marker.click();
    await expect.poll(() => markers(page)).toBe(1);
    // Presses further apart than the shortest gap between two ticks.
    await page.waitForTimeout(100);
    await marker.click();
    await expect.poll(() => markers(page)).toBe(2);
    // Both ticks were made as the presses went down, before the clicks ran their action.
    expect((await ticks()) - before).toBe(2);
    await context.close();
  });
});
