// Thumbnails show the picture, in every shape: a project's Recent card once media is on its
// timeline and it is saved, within the first minute of a new project too.
import { execFileSync } from "node:child_process";
import { existsSync, realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { ffmpegFile } from "./media_cache";
import { FFMPEG } from "./preview_media";
import { projectOf, waitForMedia } from "./editor_page";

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
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    localStorage.setItem("fennlow.workspace", "dadurid");
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  return page;
}

describe("thumbnails", () => {
  it.each([
    ["9:16", 360, 640],
    ["1:1", 480, 480],
  ])("a %s project's Recent card shows its picture once media is placed and saved", async (format, width, height) => {
    const page = await openHome();
    await page
      .getByRole("radiogroup", { name: "Format" })
      .getByRole("radio", { name: new RegExp(`^${format}`) })
      .click();
    await page.getByRole("button", { name: "New project" }).click();
    await page.getByRole("textbox", { name: "Project name" }).waitFor();
    const id = (await projectOf(page))!.id;
    await host.test("dialogs", { answers: [[video(`${width}x${height}.mp4`, width, height)]] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 1);
    await page
      .getByRole("list", { name: "Project media" })
      .getByRole("button", { name: `${width}x${height}.mp4` })
      .click();
    await page.keyboard.press("e");
    await expect.poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).length).toBe(1);
    await page.keyboard.press("Control+s");
    await page.getByTestId("save-state").getByText("Saved").waitFor();
    const thumb = join(host.home, "cache", "com.tolvdevelopers.fennlow", "thumbs", `${id}.jpg`);
    await expect.poll(() => existsSync(thumb) && meanOf(thumb), { timeout: 20_000 }).toBeGreaterThan(0.1);
    await page.context().close();
  });
});
