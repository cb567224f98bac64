// Thumbnails show the picture, in every shape: a project's Recent card once media is on its
// timeline and it is saved (within the first minute of a new project too), and the converter's
// picture of a tall video the editor exported.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { ffmpegFile } from "./media_cache";
import { FFMPEG } from "./preview_media";
import { projectOf, waitForMedia } from "./editor_page";
import { exportThroughSheet } from "./export_page";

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

/** A bright test picture of that size, four seconds long. */
function video(name: string, width: number, height: number): string {
  const dir = join(realpathSync(host.home), "media");
  const args = ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=30:duration=4`];
  return ffmpegFile(join(dir, name), [...args, "-c:v", "libx264", "-pix_fmt", "yuv420p"], FFMPEG);
}

/** The mean brightness of a picture file, 0 to 1. */
function meanOf(path: string): number {
  return Number(execFileSync("convert", [path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"], { encoding: "utf8" }));
}

async function openHome(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, revealAfterExport: false }));
    localStorage.setItem("fennlow.workspace", "dadurid");
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  return page;
}

/** A new project of that shape with a video of that size placed on its timeline; answers its id. */
async function projectWithVideo(page: Page, format: string, width: number, height: number): Promise<string> {
  await page
    .getByRole("radiogroup", { name: "Format" })
    .getByRole("radio", { name: new RegExp(`^${format}`) })
    .click();
  await page.getByRole("button", { name: "New project" }).click();
  await page.getByRole("textbox", { name: "Project name" }).waitFor();
  // The new project's first save is done (it sent the empty timeline's card).
  await page.getByTestId("save-state").getByText("Saved").waitFor();
  const id = (await projectOf(page))!.id;
  const name = `${width}x${height}.mp4`;
  await host.test("dialogs", { answers: [[video(name, width, height)]] });
  await page.keyboard.press("Control+i");
  await waitForMedia(page, 1);
  await page.getByRole("list", { name: "Project media" }).getByRole("button", { name }).click();
  await page.keyboard.press("e");
  await expect.poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).length).toBe(1);
  return id;
}

/** The mean brightness of the picture an <img> shows, 0 to 1. */
function shownMean(page: Page, selector: string): Promise<number> {
  return page.locator(selector).evaluate(async (el: HTMLImageElement) => {
    await el.decode();
    const canvas = document.createElement("canvas");
    canvas.width = el.naturalWidth;
    canvas.height = el.naturalHeight;
    const ctx = canvas.getContext("2d")!;
    ctx.drawImage(el, 0, 0);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 0; i < data.length; i += 4) sum += (data[i] + data[i + 1] + data[i + 2]) / 3;
    return sum / (data.length / 4) / 255;
  });
}

describe("thumbnails", () => {
  it.each([
    ["9:16", 360, 640],
    ["16:9", 640, 360],
    ["1:1", 480, 480],
  ])("a %s project's Recent card shows its picture once media is placed and saved", async (format, width, height) => {
    const page = await openHome();
    const id = await projectWithVideo(page, format, width, height);
    await page.keyboard.press("Control+s");
    const thumb = join(host.home, "cache", "com.tolvdevelopers.fennlow", "thumbs", `${id}.jpg`);
    // testsrc2's picture is about 0.4 bright; the empty timeline's card is black.
    await expect.poll(() => existsSync(thumb) && meanOf(thumb), { timeout: 30_000 }).toBeGreaterThan(0.2);
    await page.context().close();
  });

  it("the converter's picture of a tall video the editor exported is the picture", async () => {
    const page = await openHome();
    await projectWithVideo(page, "9:16", 360, 640);
    const out = join(realpathSync(host.home), "exports");
    mkdirSync(out, { recursive: true });
    const exported = await exportThroughSheet({ host, browser, media: out, out }, page, "Tall.mp4", async () => undefined);
    await page.getByRole("button", { name: "Projects" }).click();
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.getByRole("button", { name: /Drop videos, sound or pictures/ }).waitFor();
    // The screen starts listening for drops as it opens: a drop before that is made again.
    await expect
      .poll(async () => {
        await host.test("drop", { paths: [exported], x: 300, y: 300 });
        return page.locator("li.convert-file").count();
      })
      .toBe(1);
    // The picture comes once the file is read (one frame of it, from the middle).
    await page.locator(".convert-file__thumb img").waitFor({ timeout: 60_000 });
    expect(await shownMean(page, ".convert-file__thumb img")).toBeGreaterThan(0.2);
    await page.context().close();
  });
});
