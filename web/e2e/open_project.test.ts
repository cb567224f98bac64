// Opening a long project from the editor with another project open: the window says at once which
// project opens, over the one open before, and then shows it; a file that does not open says why
// and leaves the project open before as it was.
import { writeFileSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { default_text_style, make_clip, make_track, new_project, serialize_project, type Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { editorState } from "./editor_page";
import { startHost, type Host } from "./host";

let host: Host;
let browser: Browser;

/** 600 titles of 10,000 characters (a 7 MB file): long enough that reading it takes a while. */
const TITLES = 600;
const titleText = (i: number) => `Title ${i}. ${"words of a long script ".repeat(455)}`.slice(0, 10_000);

function longProject(): Project {
  const p = new_project({ name: "Long titles" });
  const track = make_track("text", "Titles");
  for (let i = 0; i < TITLES; i++) {
    track.clips.push(
      make_clip({
        start: i * 2,
        duration: 2,
        name: `Title ${i}`,
        text: { text: titleText(i), style: default_text_style(), animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0 },
      }),
    );
  }
  p.tracks = [track, ...p.tracks];
  return p;
}

async function saved(project: Project): Promise<string> {
  const path = (await host.call("new_project_path", { name: project.name })).value as string;
  expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
  return path;
}

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
  await saved(new_project({ name: "Old project" }));
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const nameField = (page: Page) => page.getByRole("textbox", { name: "Project name" });

/** The editor with the old project open. */
async function editorWithOldProject(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: "Old project" }).first().click();
  await expect.poll(() => nameField(page).inputValue()).toBe("Old project");
  return page;
}

interface Seen {
  pressed?: number;
  /** The first frame with the opening on screen, and whether it covered the window's middle. */
  sign?: number;
  covered?: boolean;
  /** The first frame with the opened project's name in the editor. */
  shown?: number;
}

/** Watches each frame from the key press: when the opening of `name` showed, and its project. */
function watchOpening(page: Page, name: string): Promise<void> {
  return page.evaluate((name) => {
    const seen: Seen = {};
    (window as unknown as { __seen: Seen }).__seen = seen;
    addEventListener("keydown", (e) => void (e.key === "o" && seen.pressed === undefined && (seen.pressed = performance.now())), true);
    const tick = (t: number) => {
      if (seen.pressed !== undefined && seen.sign === undefined) {
        const status = [...document.querySelectorAll("[role=status]")].find((el) => el.textContent?.includes(`Opening “${name}”`));
        if (status) {
          seen.sign = t;
          seen.covered = status.contains(document.elementFromPoint(innerWidth / 2, innerHeight / 2));
        }
      }
      const field = document.querySelector<HTMLInputElement>('input[aria-label="Project name"]');
      if (seen.shown === undefined && field?.value === name) seen.shown = t;
      if (seen.shown === undefined) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, name);
}

const seen = (page: Page) => page.evaluate(() => (window as unknown as { __seen: Seen }).__seen);

describe("opening a project", () => {
  it("says at once which project opens, over the one open before, then shows it whole", async () => {
    const project = longProject();
    const path = await saved(project);
    const page = await editorWithOldProject();
    await host.test("dialogs", { answers: [[path]] });
    await watchOpening(page, project.name);
    await page.keyboard.press("Control+o");
    await expect.poll(async () => (await seen(page)).shown, { timeout: 120_000 }).toBeDefined();

    const s = await seen(page);
    // Shown within a frame or so of the choice; the room is for a crowded machine.
    expect(s.sign).toBeDefined();
    expect(s.sign! - s.pressed!).toBeLessThan(1500);
    expect(s.sign!).toBeLessThan(s.shown!);
    expect(s.covered).toBe(true);
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Opening" }).count()).toBe(0);

    const opened = (await editorState(page)).project!;
    const titles = opened.tracks.find((t) => t.kind === "text")!.clips;
    expect(titles).toHaveLength(TITLES);
    expect(titles.map((c) => c.text?.text)).toEqual(project.tracks[0].clips.map((c) => c.text?.text));
    await page.context().close();
  });

  it.each([
    // Refused by the native side's check of the file.
    ["a file without a project's id", '{"name": "x"}', "That isn't a Fennlow project."],
    // Passes that check; the page's own reading refuses it.
    ["a file without a project's settings", '{"id": "p1", "version": 2, "tracks": []}', "This file is not a Fennlow project."],
  ])("says why %s does not open and keeps the project open before", async (_what, text, sentence) => {
    const path = (await host.call("new_project_path", { name: "Broken" })).value as string;
    writeFileSync(path, text);
    const page = await editorWithOldProject();
    await host.test("dialogs", { answers: [[path]] });
    await page.keyboard.press("Control+o");
    await page.locator(".toast", { hasText: sentence }).waitFor();
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Opening" }).count()).toBe(0);
    expect(await nameField(page).inputValue()).toBe("Old project");
    expect((await editorState(page)).project?.name).toBe("Old project");
    await page.context().close();
  });
});
