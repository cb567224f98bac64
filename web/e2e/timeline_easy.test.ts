// The easy workspace's timeline: the bar over the one selected clip splits it at the playhead
// and deletes it, each one undo step; the bar leaves with its clip, and zoom to fit shows the
// project from its start.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { editorState, makeClipAndSong, newProject, projectOf, waitForMedia } from "./editor_page";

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

describe("easy timeline", () => {
  it("splits and deletes through the selected clip's bar, each undone", async () => {
    // Media are put on the main track in the full workspace, then the easy one is chosen.
    const { page, errors } = await newProject(browser, host);
    const [clip] = makeClipAndSong(join(realpathSync(host.home), "media"));
    await host.test("dialogs", { answers: [[clip]] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 1);
    await page.getByRole("list", { name: "Project media" }).getByRole("button", { name: "clip.mp4" }).click();
    await page.keyboard.press("e");
    const mainClips = async () => (await projectOf(page))!.tracks.find((t) => t.main)!.clips;
    await expect.poll(async () => (await mainClips()).length, { timeout: 30_000 }).toBe(1);
    await page.getByRole("radio", { name: "Darazav" }).click();
    await page.locator('section.tl[data-workspace="darazav"]').waitFor();
    const timeline = page.getByRole("region", { name: "Timeline" });
    const id = (await mainClips())[0].id;
    // The playhead into the clip's middle from the ruler, then the clip selected.
    const b = (await timeline.locator(`[data-clip="${id}"]`).boundingBox())!;
    const ruler = (await page.getByRole("slider", { name: "Playhead" }).boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, ruler.y + ruler.height / 2);
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    const bar = page.getByRole("toolbar", { name: "Selected clip" });
    await bar.waitFor();
    if (process.env.FENNLOW_SHOTS) await page.screenshot({ path: join(process.env.FENNLOW_SHOTS, "timeline-easy.png") });
    await bar.getByRole("button", { name: "Split" }).click();
    await expect.poll(async () => (await mainClips()).length).toBe(2);
    // The cut is drawn by itself, without another panel opening.
    const mainLane = timeline.locator(`[data-track="${(await projectOf(page))!.tracks.find((t) => t.main)!.id}"]`);
    await expect.poll(() => mainLane.locator("[data-clip]").count()).toBe(2);
    await timeline.locator(`[data-clip="${(await mainClips())[1].id}"]`).click();
    await page.getByRole("toolbar", { name: "Selected clip" }).getByRole("button", { name: "Delete" }).click();
    await expect.poll(async () => (await mainClips()).length).toBe(1);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await mainClips()).length).toBe(2);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await mainClips()).length).toBe(1);

    // Zoomed in and scrolled to the empty timeline after the clip, its bar goes with it; zoom to
    // fit shows the project again from its start.
    const only = timeline.locator(`[data-clip="${(await mainClips())[0].id}"]`);
    await only.click();
    await page.getByRole("toolbar", { name: "Selected clip" }).waitFor();
    for (let i = 0; i < 6; i++) await page.getByRole("button", { name: "Zoom in" }).click();
    const lanes = (await page.locator(".tl-lanes").boundingBox())!;
    await page.mouse.move(lanes.x + lanes.width / 2, lanes.y + 20);
    const clipGone = async () => {
      const c = await only.boundingBox();
      return c === null || c.x + c.width < lanes.x;
    };
    for (let i = 0; i < 40 && !(await clipGone()); i++) await page.mouse.wheel(4000, 0);
    await expect.poll(clipGone).toBe(true);
    await page.getByRole("toolbar", { name: "Selected clip" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Zoom to fit" }).click();
    await expect.poll(async () => Math.round((await only.boundingBox())?.x ?? -1)).toBe(Math.round(lanes.x));
    await page.getByRole("toolbar", { name: "Selected clip" }).waitFor();
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);

  it("places a double-clicked video at the end and a double-clicked sound under the picture from the playhead", async () => {
    const { page, errors } = await newProject(browser, host, "darazav");
    await host.test("dialogs", { answers: [makeClipAndSong(join(realpathSync(host.home), "media"))] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 2);
    const media = page.getByRole("list", { name: "Project media" });
    await media.getByRole("button", { name: "clip.mp4" }).dblclick();
    await media.getByRole("button", { name: "clip.mp4" }).dblclick();
    const clips = async () =>
      (await projectOf(page))!.tracks.flatMap((t) => t.clips.map((c) => ({ kind: t.kind, start: c.start, end: c.start + c.duration })));
    await expect.poll(async () => (await clips()).length, { timeout: 30_000 }).toBe(2);
    // The playhead a second in, by a press on the ruler.
    const ruler = (await page.locator("canvas.tl-ruler").boundingBox())!;
    const zoom = (await editorState<{ zoom: number; scroll?: number }>(page)).zoom;
    await page.mouse.click(ruler.x + zoom * 1, ruler.y + ruler.height / 2);
    const playhead = async () => (await editorState<{ playhead: number }>(page)).playhead;
    await expect.poll(playhead).toBeGreaterThan(0.5);
    const at = await playhead();
    await media.getByRole("button", { name: "song.wav" }).dblclick();
    await expect.poll(async () => (await clips()).length, { timeout: 30_000 }).toBe(3);
    const all = await clips();
    const song = all.find((c) => c.kind === "audio")!;
    expect(song.start).toBeCloseTo(at, 1);
    // The picture's length is the timeline's: 8 s of video, the 6 s song under it.
    expect(Math.max(...all.filter((c) => c.kind === "video").map((c) => c.end))).toBeCloseTo(8, 1);
    expect(song.end).toBeLessThan(8);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("edits the selected title's words and font in the Adjust drawer", async () => {
    const { page, errors } = await newProject(browser, host, "darazav");
    await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("gfx.text"));
    const title = async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).find((c) => c.text)?.text;
    await expect.poll(async () => (await title())?.text).toBe("Your text");
    await page
      .getByRole("navigation", { name: "Tools" })
      .getByRole("button", { name: /^Adjust/ })
      .click();
    const drawer = page.getByRole("complementary", { name: "Adjust" });
    const box = drawer.getByRole("textbox", { name: "Edit text" });
    await box.fill("Hello there");
    await expect.poll(async () => (await title())?.text).toBe("Hello there");
    await drawer.getByRole("combobox", { name: "Font" }).selectOption("Oswald");
    await expect.poll(async () => (await title())?.style.font).toBe("Oswald");
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
