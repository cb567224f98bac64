// A clip the page's browser cannot play (MPEG-4 Part 2 video, which ffmpeg reads) gets the media
// browser's optimised copy: the asset keeps it and the task list shows it done, not failed.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { newProject, projectOf } from "./editor_page";
import { startExportBench, type ExportBench } from "./export_page";
import { ffmpegFile } from "./media_cache";
import { FFMPEG } from "./preview_media";

let bench: ExportBench;

beforeAll(async () => {
  bench = await startExportBench("unplayable");
});

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
});

const mainTrack = (p: Project) => p.tracks.find((t) => t.main)!;

describe("a clip the browser cannot play", () => {
  it("gets an optimised copy that the asset keeps, shown as done", { timeout: 300_000 }, async () => {
    const { host, browser } = bench;
    const clip = ffmpegFile(
      join(bench.media, "clipA.mp4"),
      ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-c:v", "mpeg4"],
      FFMPEG,
    );
    const { page } = await newProject(browser, host);
    await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
    const lane = (await page
      .locator(`[data-track="${mainTrack((await projectOf(page))!).id}"]`)
      .first()
      .boundingBox())!;
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    await host.test("drop", { paths: [clip], x: (lane.x + 2) * ratio, y: (lane.y + lane.height / 2) * ratio });
    await page.getByText("Making an optimised copy of clipA.mp4 so it plays smoothly.").waitFor({ timeout: 120_000 });
    const copy = async () => (await projectOf(page))!.assets.find((a) => a.name === "clipA.mp4")?.proxyPath ?? "";
    await expect.poll(copy, { timeout: 120_000 }).toMatch(/\/proxies\/[0-9a-f]{64}-v2\.mp4$/);
    await expect
      .poll(() => page.locator(".task-button").getAttribute("aria-label"), { timeout: 30_000 })
      .toBe("Background tasks: All done");
    await page.context().close();
  });
});
