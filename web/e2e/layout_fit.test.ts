// The editing screen's first layout at common window sizes: the Media and Library panels each
// show whole rows of tiles, the timeline its tracks, marker names stay clear of the ruler's time
// labels, and the easy workspace's rail shows every format card.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { makeClipAndSong, newProject, projectOf, waitForMedia } from "./editor_page";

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

const SIZES = [
  { width: 1440, height: 900 },
  { width: 1366, height: 768 },
  { width: 1280, height: 720 },
];
// The easy rail is also checked in a window 1000 pixels tall, where the tallest card sits lowest.
const RAIL_SIZES = [...SIZES, { width: 1600, height: 1000 }];

const run = (page: Page, id: string) =>
  page.evaluate((action) => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run(action), id);

type Box = { x: number; y: number; width: number; height: number };
const box = async (l: Locator): Promise<Box> => (await l.boundingBox())!;
const inside = (inner: Box, outer: Box, across: boolean) =>
  inner.y >= outer.y - 0.5 &&
  inner.y + inner.height <= outer.y + outer.height + 0.5 &&
  (!across || (inner.x >= outer.x - 0.5 && inner.x + inner.width <= outer.x + outer.width + 0.5));

/** How many of the items show whole within the area (only its height counts unless `across`). */
async function wholeIn(items: Locator, area: Locator, across = true): Promise<number> {
  const outer = await box(area);
  let n = 0;
  for (const item of await items.all()) {
    const b = await item.boundingBox();
    if (b && inside(b, outer, across)) n++;
  }
  return n;
}

describe("first layout", () => {
  for (const size of SIZES) {
    it(`gives each panel room at ${size.width} × ${size.height}`, async () => {
      const { page, errors } = await newProject(browser, host, "dadurid", size);
      await host.test("dialogs", { answers: [makeClipAndSong(join(realpathSync(host.home), "media"))] });
      await page.keyboard.press("Control+i");
      await waitForMedia(page, 2);

      // Media: the import tile and both files show whole.
      const media = page.getByRole("tabpanel", { name: "Media" });
      const tiles = media.getByRole("list", { name: "Project media" }).getByRole("listitem");
      await expect.poll(() => tiles.count()).toBe(3);
      expect(await wholeIn(tiles, media.locator(".mb-scroll"))).toBeGreaterThanOrEqual(size.height >= 900 ? 3 : 2);

      // Library: at least two whole rows of effects.
      await page.getByRole("tab", { name: "Library" }).click();
      const library = page.getByRole("tabpanel", { name: "Library" });
      const effects = library.getByRole("group", { name: "Effects" }).locator("[data-index]");
      await expect.poll(() => effects.count()).toBeGreaterThan(4);
      await page.screenshot({ path: join(process.env.FENNLOW_SHOTS ?? host.home, `library-${size.width}x${size.height}.png`) });
      const perRow = await effects.evaluateAll(
        (cells) => cells.filter((c) => (c as HTMLElement).style.top === (cells[0] as HTMLElement).style.top).length,
      );
      expect(await wholeIn(effects, library)).toBeGreaterThanOrEqual(2 * perRow);

      // The timeline shows the main track and the sound track under it whole.
      const lanes = page.locator(".tl-lanes");
      expect(await wholeIn(page.locator(".tl-lane"), lanes, false)).toBeGreaterThanOrEqual(2);

      // A marker named at the start of the ruler, where its first time label is written.
      await run(page, "window.markers");
      const markers = page.locator(".markers-panel");
      await markers.getByRole("button", { name: "Add a marker" }).click();
      await expect.poll(async () => (await projectOf(page))!.markers.length).toBe(1);
      await markers
        .getByRole("list", { name: "Markers" })
        .getByRole("listitem")
        .first()
        .getByRole("textbox", { name: "Marker name" })
        .fill("Beat");
      const name = page.locator(".tl-rmark__name", { hasText: "Beat" });
      await name.waitFor();
      const ruler = await box(page.locator("canvas.tl-ruler"));
      const label = await box(name);
      // The labels are written along the ruler's top 13 pixels; the name sits below them, inside the ruler.
      expect(label.y).toBeGreaterThanOrEqual(ruler.y + 13);
      expect(label.y + label.height).toBeLessThanOrEqual(ruler.y + ruler.height + 0.5);

      // With Markers open below, Media above still shows a whole row of tiles, and each of the
      // two keeps a usable height; so does History in Markers' place.
      await page.getByRole("tab", { name: "Media", exact: true }).click();
      const markerRows = markers.getByRole("list", { name: "Markers" }).getByRole("listitem");
      expect(await wholeIn(tiles, media.locator(".mb-scroll"))).toBeGreaterThanOrEqual(2);
      expect(await wholeIn(markerRows, markers.getByRole("list", { name: "Markers" }))).toBe(1);
      for (const group of await page.locator(".dock-group:not(.is-collapsed)").all()) {
        expect((await box(group)).height).toBeGreaterThanOrEqual(180);
      }
      await run(page, "window.history");
      const steps = page.getByRole("list", { name: "History steps" });
      await expect.poll(() => steps.getByRole("listitem").count()).toBeGreaterThanOrEqual(3);
      expect(await wholeIn(steps.getByRole("listitem"), steps)).toBeGreaterThanOrEqual(3);
      expect(await wholeIn(tiles, media.locator(".mb-scroll"))).toBeGreaterThanOrEqual(2);

      await page.screenshot({ path: join(process.env.FENNLOW_SHOTS ?? host.home, `full-${size.width}x${size.height}.png`) });
      expect(errors).toEqual([]);
      await page.context().close();
    });
  }
  for (const size of RAIL_SIZES) {
    it(`shows every format card in the easy workspace at ${size.width} × ${size.height}`, async () => {
      const { page, errors } = await newProject(browser, host, "darazav", size);
      const cards = page.getByRole("group", { name: "Format" }).getByRole("button");
      await expect.poll(() => cards.count()).toBe(6);
      const rail = page.locator(".easy-rail");
      expect(await wholeIn(cards, rail)).toBe(6);
      // Inside the window too, the lowest card included.
      for (const card of await cards.all()) expect((await box(card)).y + (await box(card)).height).toBeLessThanOrEqual(size.height);
      // And every tool above them.
      expect(await wholeIn(page.getByRole("navigation", { name: "Tools" }).getByRole("button"), rail)).toBe(10);
      await page.screenshot({ path: join(process.env.FENNLOW_SHOTS ?? host.home, `easy-${size.width}x${size.height}.png`) });
      expect(errors).toEqual([]);
      await page.context().close();
    });
  }
});
