// The editing screen against the real native side: every action runs on an empty and on a full
// project without an error, keys reach actions but not a text field, and the History panel
// goes back to a chosen step.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { newProject as openNewProject, placeClipAndSong, type Workspace } from "./editor_page";

let host: Host;
let browser: Browser;

interface Automation {
  ids(): string[];
  run(id: string): boolean;
  runToEnd(id: string): Promise<boolean>;
  settle(): void;
}

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const newProject = (workspace?: Workspace) => openNewProject(browser, host, workspace);

const project = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowPerf: { state(): { project: Project | null } } }).__fennlowPerf.state().project);
const editor = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowPerf: { state(): Record<string, unknown> } }).__fennlowPerf.state());

/** Runs every action by id in registry order, putting the screen back after each. */
async function runEveryAction(page: Page, last: readonly string[], reselect = false): Promise<string[]> {
  return page.evaluate(
    async ({ closing, reselect }) => {
      const auto = (window as unknown as { __fennlowActions: Automation }).__fennlowActions;
      const ids = auto.ids();
      const perf = (window as unknown as { __fennlowPerf: { state(): { project: Project | null } } }).__fennlowPerf;
      const clips = () => {
        const p = perf.state().project;
        return p ? p.tracks.reduce((n, t) => n + t.clips.length, 0) + p.markers.length : 0;
      };
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
      const start = clips();
      const order = [...ids.filter((id) => !closing.includes(id)), ...closing];
      const ran: string[] = [];
      for (const id of order) {
        // On a full project every action finds something to work on: everything selected and
        // marked, and what an action took away put back.
        if (reselect && !closing.includes(id)) {
          auto.run("edit.selectAll");
          await new Promise((r) => setTimeout(r, 0));
          auto.run("mark.selection");
          if (id.startsWith("mark.") && !["mark.in", "mark.out", "mark.clear"].includes(id)) auto.run("mark.marker");
          await new Promise((r) => setTimeout(r, 0));
        }
        // Each action, and the undo after it, has ended and the screen has drawn what it left
        // (two frames: the render it asked for may run just after the first) before the next step.
        if (await auto.runToEnd(id)) ran.push(id);
        await frame();
        await frame();
        if (reselect && clips() < start) {
          await auto.runToEnd("edit.undo");
          await frame();
        }
        auto.settle();
        await frame();
      }
      return ran;
    },
    { closing: last, reselect },
  );
}

// Actions that leave the editor or close the project run last.
const CLOSING = ["file.new", "file.close", "file.home"];

describe("editing screen", () => {
  it("runs every action on an empty project without an error", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject();
    await page.getByRole("region", { name: "Left dock" }).waitFor();
    const ran = await runEveryAction(page, CLOSING);
    // With nothing selected, selection actions are unavailable; everything else ran.
    expect(ran).toContain("window.history");
    expect(ran).toContain("file.new");
    expect(ran).not.toContain("edit.delete");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("shows the actions in the program's menu bar; a click runs one and its check mark follows", async () => {
    const { page, errors } = await newProject();
    type Entry = { id?: string; checked?: boolean; items?: Entry[] };
    const findItem = (entries: Entry[], id: string): Entry | undefined => {
      for (const e of entries) {
        if (e.id === id) return e;
        const inner = e.items && findItem(e.items, id);
        if (inner) return inner;
      }
      return undefined;
    };
    const safeItem = async () => findItem(((await host.test("menu")) as { menus: Entry[] }).menus, "view.safe");
    await expect.poll(safeItem).toMatchObject({ checked: false });
    expect(await host.test("menu-click", { id: "view.safe" })).toEqual({ clicked: true });
    // The action ran: the bar's check mark reads its state, and the viewer shows the overlay.
    await expect.poll(safeItem).toMatchObject({ checked: true });
    await expect.poll(() => page.locator(".viewer__safe").count(), { timeout: 30_000 }).toBe(1);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("runs every action on a full project without an error", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject();
    await placeClipAndSong(page, host);
    await page.keyboard.press("m");
    await page.keyboard.press("Control+Shift+t");
    await page.keyboard.press("Control+a");
    expect(((await editor(page)).selection as string[]).length).toBe(4);
    await page.keyboard.press("i");
    await page.keyboard.press("End");
    await page.keyboard.press("o");

    const ran = await runEveryAction(page, CLOSING, true);
    const all = await page.evaluate(() => (window as unknown as { __fennlowActions: Automation }).__fennlowActions.ids());
    // Everything ran; after "file.new" closed the project the other two closing actions had nothing to close.
    const left = all.filter((id) => !ran.includes(id));
    expect(left.filter((id) => !["file.close", "file.home"].includes(id))).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("sends keys to actions, but not while typing in a field", async () => {
    const { page } = await newProject();
    const name = page.getByRole("textbox", { name: "Project name" });
    await name.click();
    await page.keyboard.press("m");
    await page.keyboard.press("Control+z");
    expect((await project(page))?.markers).toHaveLength(0);
    expect(await name.inputValue()).toBe("Untitled");
    // The palette key works everywhere.
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor({ state: "detached" });

    await page.getByRole("region", { name: "Timeline" }).getByRole("button", { name: "Add marker" }).focus();
    await page.keyboard.press("m");
    await expect.poll(async () => (await project(page))?.markers.length).toBe(1);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await project(page))?.markers.length).toBe(0);
    // Tab moves focus while a control has it; with none, it switches the workspace.
    await page.keyboard.press("Tab");
    expect((await editor(page)).workspace).toBe("dadurid");
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("Tab");
    await expect.poll(async () => (await editor(page)).workspace).toBe("darazav");
    await page.context().close();
  });

  it("goes back to a chosen step from the History panel", async () => {
    const { page } = await newProject();
    const marker = page.getByRole("toolbar", { name: "Transport" }).getByRole("button", { name: "Add marker" });
    await marker.focus();
    // Alternating edits: quick steps with the same label would share one row.
    for (const key of ["m", "Control+Shift+t", "m", "Control+Shift+t", "m"]) {
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press(key);
      await marker.focus();
    }
    await expect.poll(async () => (await project(page))?.markers.length).toBe(3);
    await page.evaluate(() => (window as unknown as { __fennlowActions: Automation }).__fennlowActions.run("window.history"));
    const steps = page.getByRole("list", { name: "History steps" });
    await steps.waitFor();
    expect(await page.locator(".history-panel__count").innerText()).toBe("5 steps");
    await steps.getByRole("button").nth(3).click();
    await expect.poll(async () => (await project(page))?.markers.length).toBe(2);
    await steps.getByRole("button", { name: /Open project/ }).click();
    await expect.poll(async () => (await project(page))?.markers.length).toBe(0);
    expect((await editor(page)).canUndo).toBe(false);
    // Forward again to the last step.
    await steps.getByRole("button").last().click();
    await expect.poll(async () => (await project(page))?.markers.length).toBe(3);
    await page.context().close();
  });

  it.each([
    ["Hook in three seconds", "darazav", 1080, 1920, "Template: "],
    ["Portrait post", "darazav", 1080, 1350, ""],
    ["Channel video", "dadurid", 1920, 1080, "Template: "],
  ] as const)("starts %s from Home's quick start", async (name, workspace, width, height, label) => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("button", { name: new RegExp(name) }).click();
    await expect.poll(() => page.getByRole("textbox", { name: "Project name" }).inputValue(), { timeout: 15_000 }).toBe(name);
    const undoLabel = () => page.evaluate(() => document.querySelector("[aria-label^='Undo ']")?.getAttribute("aria-label") ?? "");
    const toasts = () => page.locator(".toast").allInnerTexts();
    // The project itself is waited for, then the step that made it: a toast alone may show first.
    if (label) {
      await expect
        .poll(async () => ((await editor(page)).project as Project).tracks.some((t) => t.clips.length > 0), { timeout: 15_000 })
        .toBe(true);
      await expect.poll(async () => `${await undoLabel()} ${await toasts()}`, { timeout: 15_000 }).toContain(label);
    }
    const state = await editor(page);
    const opened = state.project as Project;
    expect([state.workspace, opened.settings.width, opened.settings.height]).toEqual([workspace, width, height]);
    if (label) expect(opened.tracks.some((t) => t.clips.length > 0)).toBe(true);
    else expect(opened.tracks.every((t) => t.clips.length === 0)).toBe(true);
    await context.close();
  });

  it("changes keys in Settings: a key map, then one key of the user's own that persists", async () => {
    const { page } = await newProject();
    await page.keyboard.press("Control+Alt+k");
    await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor();
    const row = (id: string) => page.locator(`[data-action="${id}"]`);
    await page.getByRole("combobox", { name: "Keys like" }).selectOption({ label: "Premiere Pro" });
    await expect.poll(() => row("tool.blade").locator("kbd").allInnerTexts()).toEqual(["C"]);
    await page.getByRole("button", { name: /, keys of Zoom to fit$/ }).click();
    await page.keyboard.press("m");
    await expect.poll(() => row("tl.fit").locator("kbd").allInnerTexts()).toEqual(["M"]);
    await row("mark.marker").getByText("Its keys went to another action").waitFor();
    await row("mark.marker").getByText("None").waitFor();
    expect(await page.getByRole("combobox", { name: "Keys like" }).inputValue()).toBe("custom");
    // Kept with the preferences in local storage.
    const keys = await page.evaluate(() => JSON.parse(localStorage.getItem("fennlow.prefs") ?? "{}").keys);
    expect(keys["tl.fit"]).toEqual(["m"]);
    expect(keys["mark.marker"]).toEqual([]);
    await page.context().close();
  });

  it("moves a panel by dragging its tab and keeps the layout", async () => {
    const { page } = await newProject();
    const tab = page.getByRole("tab", { name: "Inspector" });
    const target = page.locator('[data-dock-group][data-zone="left"]').first();
    const from = (await tab.boundingBox())!;
    const to = (await target.boundingBox())!;
    await page.mouse.move(from.x + 10, from.y + 8);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 20, { steps: 4 });
    await page.mouse.move(to.x + to.width / 2, to.y + 8, { steps: 8 });
    await page.mouse.up();
    await expect.poll(() => page.locator('[data-zone="left"] [role="tab"]').allInnerTexts()).toEqual(["Media", "Library", "Inspector"]);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("fennlow.layout") ?? "")).toMatch(/inspector/);
    await page.context().close();
  });
});
