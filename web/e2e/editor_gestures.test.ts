// Work that must not be lost while something else changes the project: files dropped while the
// page reads the viewer's picture, a clip drag with an undo pressed mid-way, a slider taken off
// the screen mid-drag, and the easy workspace's "Add clips". Real mouse events throughout.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project, Track } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { editorState, makeVideos, newProject, placeClipAndSong, projectOf } from "./editor_page";
import { startHost, type Host } from "./host";

let host: Host;
let browser: Browser;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const mainTrack = (p: Project): Track => p.tracks.find((t) => t.main)!;
const lengths = (p: Project) => mainTrack(p).clips.map((c) => Math.round(c.duration * 1000));

/** Videos of the given lengths in seconds in a folder of the host's home. */
const videosIn = (name: string, seconds: number[]) => makeVideos(join(realpathSync(host.home), name), seconds);

async function boxOf(page: Page, selector: string) {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} is not drawn`);
  return b;
}

type ViewerHook = { viewer: { readSmall(w: number, h: number): Uint8Array | null } };

describe("gestures and probes", () => {
  it("gives files dropped while the page reads the viewer's picture their real lengths", async () => {
    const { page, errors } = await newProject(browser, host);
    await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
    const files = videosIn("dropped", [3, 2]);
    // The scopes and thumbnails read the picture; here every 200 ms from before the drop on.
    await page.evaluate(() => {
      const w = window as unknown as { __fennlowViewer: ViewerHook; __reads?: number };
      w.__reads = window.setInterval(() => w.__fennlowViewer.viewer.readSmall(64, 36), 200);
    });
    const lane = await boxOf(page, `[data-track="${mainTrack((await projectOf(page))!).id}"]`);
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    await host.test("drop", { paths: files, x: (lane.x + 30) * ratio, y: (lane.y + lane.height / 2) * ratio });
    await expect.poll(async () => (await projectOf(page))!.assets.map((a) => a.hash !== ""), { timeout: 60_000 }).toEqual([true, true]);
    await expect.poll(async () => lengths((await projectOf(page))!), { timeout: 30_000 }).toEqual([3000, 2000]);
    await page.evaluate(() => window.clearInterval((window as unknown as { __reads: number }).__reads));
    // The history holds the probed files only: undo and redo never bring the 5 s back.
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+y");
    await expect.poll(async () => lengths((await projectOf(page))!)).toEqual([3000, 2000]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("keeps an undo pressed during a clip drag, and records the drag onto it", async () => {
    const { page, errors } = await newProject(browser, host);
    await placeClipAndSong(page, host);
    const timeline = page.getByRole("region", { name: "Timeline" });
    await timeline.getByRole("button", { name: "Add marker" }).click();
    await expect.poll(async () => (await projectOf(page))!.markers.length).toBe(1);
    const p = (await projectOf(page))!;
    const song = p.tracks.flatMap((t) => t.clips).find((c) => c.name.startsWith("song"))!;
    const b = await boxOf(page, `[data-clip="${song.id}"]`);
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + b.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2 + 40, y, { steps: 4 });
    // The undo takes the marker back while the clip is held.
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await projectOf(page))!.markers.length).toBe(0);
    await page.mouse.move(b.x + b.width / 2 + 80, y, { steps: 4 });
    await page.mouse.up();
    await expect.poll(async () => (await editorState<{ undoLabel: string }>(page)).undoLabel).toBe("Move");
    const after = (await projectOf(page))!;
    const moved = after.tracks.flatMap((t) => t.clips).find((c) => c.id === song.id)!;
    expect(moved.start).toBeGreaterThan(song.start + 0.2);
    expect(after.markers).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("records a slider's drag when Escape takes the inspector away mid-drag", async () => {
    const { page, errors } = await newProject(browser, host);
    await placeClipAndSong(page, host);
    const first = mainTrack((await projectOf(page))!).clips[0];
    const c = await boxOf(page, `[data-clip="${first.id}"]`);
    await page.mouse.click(c.x + Math.min(20, c.width / 2), c.y + c.height / 2);
    const slider = page
      .locator(`.inspector[data-clip="${first.id}"] section[data-section="transform"]`)
      .getByRole("slider", { name: "Opacity" });
    await slider.evaluate((el) => el.scrollIntoView({ block: "center" }));
    const b = (await slider.boundingBox())!;
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + b.width * 0.95, y);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width * 0.4, y, { steps: 4 });
    await page.keyboard.press("Escape");
    await expect.poll(async () => (await editorState<{ selection: string[] }>(page)).selection).toEqual([]);
    await page.mouse.up();
    await expect.poll(async () => (await editorState<{ undoLabel: string }>(page)).undoLabel).toBe("Opacity");
    const opacity = async () => mainTrack((await projectOf(page))!).clips[0].transform.opacity;
    expect(await opacity()).toBeCloseTo(0.4, 1);
    await page.keyboard.press("Control+z");
    await expect.poll(opacity).toBe(1);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("places the files of the easy workspace's Add clips at the end", async () => {
    const { page, errors } = await newProject(browser, host, "darazav");
    const files = videosIn("added", [2, 3]);
    await host.test("dialogs", { answers: [files] });
    await page.getByRole("toolbar", { name: "Timeline tools" }).getByRole("button", { name: "Add clips" }).click();
    await expect.poll(async () => lengths((await projectOf(page))!), { timeout: 60_000 }).toEqual([2000, 3000]);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
