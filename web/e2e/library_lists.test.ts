// The Library panel's lists against the real native side: the first tab is drawn as the editor
// opens, long lists build only the rows near the view and move a selection with the keys,
// effect previews are drawn on the project's own picture, and a sticker clip shows its picture.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { editorState, makeVideos, newProject, projectOf, waitForMedia } from "./editor_page";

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

const shots = () => process.env.FENNLOW_SHOTS ?? host.home;

/** Two videos of their own on the main track, in order. */
async function openWithTwoVideos(): Promise<{ page: Page; errors: string[] }> {
  const { page, errors } = await newProject(browser, host, "dadurid");
  const paths = makeVideos(join(realpathSync(host.home), "lists"), [2, 3]);
  await host.test("dialogs", { answers: [paths] });
  await page.keyboard.press("Control+i");
  await waitForMedia(page, 2);
  const media = page.getByRole("list", { name: "Project media" });
  await media.getByRole("button", { name: "v1.mp4" }).click();
  await page.keyboard.press("e");
  await media.getByRole("button", { name: "v2.mp4" }).click();
  await page.keyboard.press("e");
  await expect.poll(async () => (await projectOf(page))!.tracks.find((t) => t.main)!.clips.length).toBe(2);
  return { page, errors };
}

/** The index of the grid cell that holds the focused element, or -1. */
const focusedIndex = (page: Page) =>
  page.evaluate(() => Number((document.activeElement?.closest("[data-index]") as HTMLElement | null)?.dataset.index ?? -1));

const cellCount = (grid: Locator) => grid.locator("[data-index]").count();

/** The Library shares its group with Media, which shows first. */
async function openLibrary(page: Page): Promise<Locator> {
  await page.getByRole("tab", { name: "Library" }).click();
  return page.getByRole("tabpanel", { name: "Library" });
}

describe("library lists", () => {
  it("show the Library's first tab as the editor opens", async () => {
    // The Effects layout shows the Library from the start; Effects is its first tab, whose tiles
    // come without switching tabs.
    const layout = JSON.stringify({ preset: "effects", layouts: {} });
    const { page, errors } = await newProject(browser, host, "dadurid", undefined, { "fennlow.layout": layout });
    const effects = page.getByRole("tabpanel", { name: "Library" }).getByRole("group", { name: "Effects" });
    await expect.poll(() => effects.getByRole("button").count()).toBeGreaterThan(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("build only the rows near the view, and follow the keys", async () => {
    const { page, errors } = await openWithTwoVideos();
    const library = await openLibrary(page);

    await library.getByRole("radio", { name: "Transitions" }).click();
    const grid = library.getByRole("group", { name: "Transitions" });
    await expect.poll(() => cellCount(grid)).toBeGreaterThan(0);
    const rows = Number(await grid.getAttribute("data-rows"));
    const built = await cellCount(grid);
    // Far more transitions than fit: only a few rows' worth are built.
    expect(rows).toBeGreaterThan(20);
    const columns = await page.evaluate(() => {
      const cells = [...document.querySelectorAll<HTMLElement>('[aria-label="Transitions"] [data-index]')];
      return new Set(cells.map((c) => c.style.top)).size > 0 ? cells.filter((c) => c.style.top === cells[0].style.top).length : 0;
    });
    expect(columns).toBeGreaterThan(0);
    expect(built).toBeLessThan(Number(await grid.getAttribute("data-count")));
    expect(built).toBeLessThanOrEqual(columns * 12);

    // Keys: focus the first tile, then move about.
    await grid.locator('[data-index="0"] button').focus();
    const press = async (key: string, index: number) => {
      await page.keyboard.press(key);
      await expect.poll(() => focusedIndex(page), { message: key }).toBe(index);
    };
    await press("ArrowRight", 1);
    await press("ArrowDown", 1 + columns);
    await press("ArrowLeft", columns);
    await press("PageDown", columns * 6);
    await press("PageUp", columns);
    await press("ArrowUp", 0);
    const count = Number(await grid.getAttribute("data-count"));
    expect(Math.ceil(count / columns)).toBe(rows);
    await press("End", count - 1);
    // Scrolled to the end: the first rows are no longer built.
    await expect.poll(() => grid.locator('[data-index="0"]').count()).toBe(0);
    await press("Home", 0);
    // The playhead did not move: the keys stayed with the list.
    expect((await editorState(page)).playhead).toBe(0);

    // Enter opens the item: with the second clip selected, the cross dissolve goes into it.
    const second = (await projectOf(page))!.tracks.find((t) => t.main)!.clips[1];
    await page.locator(`[data-clip="${second.id}"]`).first().click();
    await library.getByPlaceholder("Search transitions").fill("Cross dissolve");
    const tile = grid.getByRole("button", { name: "Cross dissolve", exact: true });
    await tile.focus();
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await projectOf(page))!.tracks.find((t) => t.main)!.clips[1].transitionIn?.kind).toBe("cross-dissolve");
    await page.screenshot({ path: join(shots(), "library-lists.png") });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("draw effect previews on the selected clip's picture, else the first video clip's", async () => {
    const { page, errors } = await openWithTwoVideos();
    const drawable = await page.evaluate(() => document.createElement("canvas").getContext("webgl2") !== null);
    const library = await openLibrary(page);
    const picture = library.getByRole("group", { name: "Effects" }).locator("[data-index='0'] img[data-thumb]");
    // The frame a preview is drawn on is the last part of its key.
    const frame = async () => {
      const key = (await picture.count()) > 0 ? await picture.getAttribute("data-thumb") : null;
      return key ? key.split("|").slice(2).join("|") : "";
    };
    if (!drawable) return void (await page.context().close());
    // Nothing selected: the first video clip's middle frame.
    await expect.poll(frame, { timeout: 60_000 }).not.toBe("");
    const first = await frame();
    const [one, two] = (await projectOf(page))!.tracks.find((t) => t.main)!.clips;
    await page.locator(`[data-clip="${two.id}"]`).first().click();
    // The preview is built again for the new frame, so it may be missing for a moment: wait for
    // the new one itself.
    let second = "";
    await expect.poll(async () => (second = await frame()) !== "" && second !== first, { timeout: 60_000 }).toBe(true);
    await page.locator(`[data-clip="${one.id}"]`).first().click();
    await expect.poll(frame, { timeout: 60_000 }).toBe(first);
    await page.screenshot({ path: join(shots(), "library-previews.png") });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("draw a sticker clip with its picture", async () => {
    const { page, errors } = await newProject(browser, host, "dadurid");
    await page.getByRole("radiogroup", { name: "Media" }).getByRole("radio", { name: "Stickers" }).click();
    const stickers = page.getByRole("group", { name: "Stickers" });
    const first = stickers.getByRole("button").first();
    await first.waitFor();
    const name = (await first.getAttribute("aria-label"))!;
    await first.click();
    await expect.poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).filter((c) => c.sticker).length).toBe(1);
    const clip = (await projectOf(page))!.tracks.flatMap((t) => t.clips).find((c) => c.sticker)!;
    const onTimeline = page.getByRole("region", { name: "Timeline" }).locator(`[data-clip="${clip.id}"]`);
    const pictures = onTimeline.locator("img.tl-sticker");
    await expect.poll(() => pictures.count()).toBeGreaterThan(0);
    const src = (await pictures.first().getAttribute("src"))!;
    expect(src).toContain(`/stickers/${clip.sticker!.set}/`);
    await expect
      .poll(() => pictures.first().evaluate((img) => (img as HTMLImageElement).complete && (img as HTMLImageElement).naturalWidth > 0))
      .toBe(true);
    expect(await onTimeline.getAttribute("aria-label")).toBe(name);
    await page.screenshot({ path: join(shots(), "sticker-clip.png") });
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
