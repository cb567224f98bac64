// The main road against the real native side: a new project is written at once, edited, saved,
// listed with its thumbnail, opened again unchanged, and its unsaved edits survive a kill.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parse_project, serialize_project, type Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";

let home = "";
let host: Host;
let browser: Browser;

async function openHome(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Saves happen when the test asks, so the kill below finds unsaved edits.
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    // The full workspace shows the save state in its status bar.
    localStorage.setItem("fennlow.workspace", "dadurid");
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  return page;
}

const editorProject = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowPerf: { state(): { project: unknown } } }).__fennlowPerf.state().project);

const markers = async (page: Page) => String(((await editorProject(page)) as Project).markers.length);
const nameField = (page: Page) => page.getByRole("textbox", { name: "Project name" });
const save = (page: Page) => page.keyboard.press("Control+s");

describe("the main road", () => {
  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), "fennlow-road-"));
    host = await startHost({ home });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it("new, edit, save, recent, reopen, kill, restore", async () => {
    const page = await openHome();
    await page.getByRole("button", { name: "New project" }).click();
    await expect.poll(() => nameField(page).inputValue()).toBe("Untitled");

    // Written at once in the projects folder, under the name the native side gives.
    let path = "";
    await expect
      .poll(async () => {
        const recent = (await host.call("recent_projects")).value as { path: string }[];
        path = recent[0]?.path ?? "";
        return basename(path);
      })
      .toBe("Untitled.fennlow");
    expect(existsSync(path)).toBe(true);
    const next = (await host.call("new_project_path", { name: "Untitled" })).value as string;
    expect(next).toBe(join(dirname(path), "Untitled 2.fennlow"));

    await page.getByRole("toolbar", { name: "Transport" }).getByRole("button", { name: "Add marker" }).click();
    await page.getByTestId("save-state").getByText("Edited").waitFor();
    await save(page);
    await page.getByTestId("save-state").getByText("Saved").waitFor();
    expect(parse_project(readFileSync(path, "utf8")).markers).toHaveLength(1);

    // Home lists it with the thumbnail that the first save sent.
    await page.getByRole("button", { name: "Projects" }).click();
    const card = page.locator(".recent-card", { hasText: "Untitled" });
    await card.waitFor();
    await expect.poll(() => card.locator("img").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(480);

    // Opening it again gives back exactly the saved text.
    await card.click();
    await expect.poll(() => nameField(page).inputValue()).toBe("Untitled");
    const reopened = (await editorProject(page)) as Project;
    expect(serialize_project(reopened)).toBe(readFileSync(path, "utf8"));

    // An unsaved edit, copied to the recovery value, then the program is killed.
    await page.getByRole("toolbar", { name: "Transport" }).getByRole("button", { name: "Add marker" }).click();
    // Copies are written at most every 4 s.
    const copy = async () => (await host.call("kv_read", { name: "recovery" })).value;
    await expect.poll(copy, { timeout: 10_000 }).toMatch(/markers/);
    await page.context().close();
    await host.stop("SIGKILL");

    host = await startHost({ home });
    const again = await openHome();
    await again.getByText("Fennlow closed before your changes to Untitled were saved.").waitFor();
    await again.getByRole("button", { name: "Restore changes" }).click();
    await expect.poll(() => nameField(again).inputValue()).toBe("Untitled");
    expect(await markers(again)).toBe("2");
    await again.getByTestId("save-state").getByText("Edited").waitFor();
    expect(parse_project(readFileSync(path, "utf8")).markers).toHaveLength(1);

    // Saving the restored project writes the edit to its file and withdraws the copy.
    await save(again);
    await again.getByTestId("save-state").getByText("Saved").waitFor();
    expect(parse_project(readFileSync(path, "utf8")).markers).toHaveLength(2);
    await expect.poll(async () => (await host.call("kv_read", { name: "recovery" })).value, { timeout: 10_000 }).toBe("");
    await again.context().close();
  });
});
