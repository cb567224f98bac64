// What the Drive's page tests do in the editor: a project with its Drive copy turned on, and saves.
import { readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { expect } from "vitest";
import { editorState, newProject, placeClipAndSong, projectOf } from "./editor_page";
import type { Host } from "./host";

export const saved = async (page: Page) => {
  const s = await editorState<{ rev: number; savedRev: number }>(page);
  return s.rev === s.savedRev;
};

/** Adds `count` markers and saves; answers the project's marker count afterwards. */
export async function editAndSave(page: Page, count = 1): Promise<number> {
  const before = (await projectOf(page))!.markers.length;
  for (let i = 0; i < count; i++) {
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("m");
    await expect.poll(async () => (await projectOf(page))!.markers.length).toBe(before + i + 1);
  }
  await page.keyboard.press("Control+s");
  await expect.poll(() => saved(page)).toBe(true);
  return before + count;
}

/** Opens the project `id` from Home's "In your Drive" on another computer (home folder `home`):
 *  it opens with every media file downloaded into that computer's cache, none missing. */
export async function openFromDrive(page: Page, home: string, id: string): Promise<void> {
  await page.getByRole("heading", { name: "In your Drive" }).waitFor();
  await page.getByRole("button", { name: /Untitled/ }).click();
  await expect.poll(async () => (await projectOf(page))?.id, { timeout: 30_000 }).toBe(id);
  const cache = realpathSync(join(home, "cache"));
  await expect.poll(async () => ((await projectOf(page))?.assets ?? []).every((x) => x.path.startsWith(cache))).toBe(true);
  expect(((await editorState(page)) as { missing: string[] }).missing).toEqual([]);
}

/** A Drive-enabled project with a clip and a song, open and saved on `host`: answers its id. */
export async function driveProject(browser: Browser, host: Host): Promise<{ page: Page; id: string }> {
  const { page } = await newProject(browser, host);
  await placeClipAndSong(page, host);
  const path = ((await editorState(page)) as { path: string | null }).path!;
  await page.keyboard.press("Control+s");
  const assetsInFile = () => (JSON.parse(readFileSync(path, "utf8")) as { assets: unknown[] }).assets.length;
  await expect.poll(assetsInFile).toBe(2);
  // Nothing in the page turns the Drive copy on: the document is given one, as a Drive copy has.
  const doc = JSON.parse(readFileSync(path, "utf8")) as { id: string; cloud?: unknown };
  doc.cloud = { enabled: true };
  const cloudPath = join(dirname(path), "Drive project.fennlow");
  writeFileSync(cloudPath, JSON.stringify(doc));
  await host.test("second-launch", { args: [cloudPath], cwd: "/" });
  await expect.poll(async () => ((await editorState(page)) as { path: string | null }).path).toBe(realpathSync(cloudPath));
  return { page, id: doc.id };
}
