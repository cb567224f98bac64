// Closing the window against the real native side: the page finishes before the program ends, so
// the edit typed just before is in the project file, or in the recovery copy of a project without
// a file; and a restored copy draws its media at once. Autosave is slow and focus loss saves
// nothing here, so only the close itself can have written the edit.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { new_project, parse_project, serialize_project, type Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { newProject, placeClipAndSong, projectOf } from "./editor_page";
import { startHost, type Host } from "./host";

let browser: Browser;
const homes: string[] = [];
const hosts: Host[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});

afterEach(async () => {
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await browser?.close();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

async function hostIn(home: string): Promise<Host> {
  const host = await startHost({ home });
  hosts.push(host);
  return host;
}

function freshHome(): string {
  const home = mkdtempSync(join(tmpdir(), "fennlow-close-"));
  homes.push(home);
  return home;
}

/** Resolves once the program has ended by itself, as it does when its window has closed. */
const ended = (host: Host) =>
  new Promise<number | null>((done) => {
    if (host.process.exitCode !== null) done(host.process.exitCode);
    else host.process.once("exit", (code) => done(code));
  });

/** Adds a title (selected, its text in the inspector) and types into its text as a person does. */
async function typeTitle(page: Page, text: string): Promise<void> {
  await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("gfx.text"));
  const box = page.getByRole("textbox", { name: "Edit text" });
  await box.click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type(text);
  await expect.poll(() => box.inputValue()).toBe(text);
}

const titleText = (project: Project) => project.tracks.flatMap((t) => t.clips).find((c) => c.text)?.text?.text;

async function recoveryValue(home: string): Promise<string> {
  const host = await hostIn(home);
  return (await host.call("kv_read", { name: "recovery" })).value as string;
}

/** Home with the offer of a copy, restored into the editor. */
async function restoreOffered(host: Host): Promise<{ page: Page }> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    localStorage.setItem("fennlow.workspace", "dadurid");
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("button", { name: "Restore changes" }).click();
  await page.getByRole("textbox", { name: "Project name" }).waitFor();
  return { page };
}

describe("closing the window", () => {
  it.each([
    ["Exit", "menu-click", { role: "quit" }, { clicked: true }],
    ["the window's close button", "close", {}, null],
  ])("with %s saves the text typed just before into the project's file", async (_how, control, body, answer) => {
    const home = freshHome();
    const host = await hostIn(home);
    const { page } = await newProject(browser, host);
    let path = "";
    await expect.poll(async () => (path = ((await host.call("recent_projects")).value as { path: string }[])[0]?.path ?? "")).not.toBe("");
    await typeTitle(page, "Hello journey");
    // Exit is there once the editor has put up its menu bar; until then a click finds no item.
    await expect.poll(() => host.test(control, body)).toEqual(answer);
    expect(await ended(host)).toBe(0);
    await page.context().close();
    expect(titleText(parse_project(readFileSync(path, "utf8")))).toBe("Hello journey");
    // The copy of the unsaved edits was withdrawn once the file held them.
    expect(await recoveryValue(home)).toBe("");
  });

  it("writes the whole text into the recovery copy of a project without a file", async () => {
    const home = freshHome();
    const host = await hostIn(home);
    const draft = serialize_project(new_project({ name: "Draft" }));
    await host.call("kv_write", {
      name: "recovery",
      text: JSON.stringify({ path: null, name: "Draft", savedAt: Date.now(), json: draft }),
    });
    const { page } = await restoreOffered(host);
    await typeTitle(page, "Hello journey");
    await host.test("close", {});
    expect(await ended(host)).toBe(0);
    await page.context().close();
    const copy = JSON.parse(await recoveryValue(home)) as { path: string | null; json: string };
    expect(copy.path).toBeNull();
    expect(titleText(parse_project(copy.json))).toBe("Hello journey");
  });
});

describe("restoring a recovery copy", () => {
  it("draws the media's pictures and the timeline's filmstrips at once", async () => {
    const home = freshHome();
    const host = await hostIn(home);
    const { page } = await newProject(browser, host);
    await placeClipAndSong(page, host);
    await page.keyboard.press("Control+s");
    await page.getByTestId("save-state").getByText("Saved").waitFor();
    // An unsaved edit, copied at once, then the program is killed.
    await page.getByRole("toolbar", { name: "Transport" }).getByRole("button", { name: "Add marker" }).click();
    await expect.poll(async () => (await host.call("kv_read", { name: "recovery" })).value, { timeout: 10_000 }).toMatch(/markers/);
    await page.context().close();
    await host.stop("SIGKILL");

    const again = await hostIn(home);
    const { page: restored } = await restoreOffered(again);
    expect((await projectOf(restored))!.markers).toHaveLength(1);
    const tile = restored.getByRole("list", { name: "Project media" }).locator(".mb-thumb img").first();
    await expect
      .poll(() => tile.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0).catch(() => false), { timeout: 60_000 })
      .toBe(true);
    const strip = restored.locator(".tl-strip:not(.is-skeleton) .tl-tile").first();
    await expect
      .poll(() => strip.evaluate((el: HTMLElement) => el.style.backgroundImage).catch(() => ""), { timeout: 60_000 })
      .toMatch(/^url\(/);
    await restored.context().close();
  });
});
