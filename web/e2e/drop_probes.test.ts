// Files dropped on the window while the page reads the viewer's picture every 200 ms (as the
// scopes and thumbnails do) and while the probes answer slowly: each clip ends at its file's
// length, never at the placeholder's 5 s, and the export lasts as long as the timeline. The
// host's ffprobe waits before it answers, so the reads and the probe answers interleave.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { makeVideos, newProject, projectOf } from "./editor_page";
import { exportThroughSheet, startExportBench, type ExportBench } from "./export_page";
import { FFMPEG } from "./preview_media";

const FFPROBE = process.env.FENNLOW_TEST_FFPROBE ?? "/usr/bin/ffprobe";

let bench: ExportBench;
let sidecars: string;

beforeAll(async () => {
  // ffmpeg as it is; ffprobe a second and a half late.
  sidecars = mkdtempSync(join(tmpdir(), "fennlow-slow-probe-"));
  symlinkSync(FFMPEG, join(sidecars, "ffmpeg"));
  writeFileSync(join(sidecars, "ffprobe"), `#!/bin/sh\nsleep 1.5\nexec ${FFPROBE} "$@"\n`);
  chmodSync(join(sidecars, "ffprobe"), 0o755);
  bench = await startExportBench("slow-drops", { FENNLOW_SIDECAR_DIR: sidecars });
});

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
  if (sidecars) rmSync(sidecars, { recursive: true, force: true });
});

const mainTrack = (p: Project) => p.tracks.find((t) => t.main)!;
const lengths = (p: Project) => mainTrack(p).clips.map((c) => Math.round(c.duration * 1000));
const timelineEnd = (p: Project) => Math.max(0, ...p.tracks.flatMap((t) => t.clips.map((c) => c.start + c.duration)));

const videosIn = (name: string, seconds: number[]) => makeVideos(join(bench.media, name), seconds);

function durationOf(file: string): number {
  return Number(
    execFileSync(FFPROBE, ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" }).trim(),
  );
}

type ViewerHook = { viewer: { readSmall(w: number, h: number): Uint8Array | null } };

describe("files dropped while the picture is read and the probes are slow", () => {
  // A few rounds: the fault this guards came from the order in which reads and answers fall.
  it.each([1, 2, 3])("round %i: the clips take their files' lengths and the export the timeline's", { timeout: 400_000 }, async (round) => {
    const { host, browser } = bench;
    const { page, errors } = await newProject(browser, host);
    await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
    const files = videosIn(`round-${round}`, [3, 2]);
    await page.evaluate(() => {
      const w = window as unknown as { __fennlowViewer: ViewerHook; __reads?: number; __readCount: number };
      w.__readCount = 0;
      w.__reads = window.setInterval(() => {
        w.__fennlowViewer.viewer.readSmall(64, 36);
        w.__readCount += 1;
      }, 200);
    });
    const reads = () => page.evaluate(() => (window as unknown as { __readCount: number }).__readCount);
    const lane = (await page
      .locator(`[data-track="${mainTrack((await projectOf(page))!).id}"]`)
      .first()
      .boundingBox())!;
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    await host.test("drop", { paths: files, x: (lane.x + 30) * ratio, y: (lane.y + lane.height / 2) * ratio });
    // Both files stay and are read, however long a crowded computer makes the probes wait.
    await expect.poll(async () => (await projectOf(page))!.assets.map((a) => a.hash !== ""), { timeout: 120_000 }).toEqual([true, true]);
    await expect.poll(async () => lengths((await projectOf(page))!), { timeout: 30_000 }).toEqual([3000, 2000]);
    // Five more reads after the last answer: none may bring the 5 s back.
    const seen = await reads();
    await expect.poll(reads, { timeout: 30_000 }).toBeGreaterThanOrEqual(seen + 5);
    const p = (await projectOf(page))!;
    expect(lengths(p)).toEqual([3000, 2000]);
    await page.evaluate(() => window.clearInterval((window as unknown as { __reads: number }).__reads));
    const end = timelineEnd(p);
    expect(end).toBeCloseTo(5, 1);
    const out = await exportThroughSheet(bench, page, `round-${round}.mp4`, async () => {});
    expect(Math.abs(durationOf(out) - end)).toBeLessThan(0.1);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
