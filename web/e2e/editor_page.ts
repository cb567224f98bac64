// What the page tests of the editing screen share: a fresh project in a new browser context with
// errors collected, the editor's state read through the test hook, and media made by ffmpeg
// (made once and copied: see media_cache).
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { expect } from "vitest";
import type { Project } from "@fennlow/engine";
import type { Host } from "./host";
import { ffmpegFile } from "./media_cache";
import { FFMPEG } from "./preview_media";

export type Workspace = "darazav" | "dadurid";

/** Opens the home screen in a new context (autosave slow, no save on blur) and starts a new project. */
export async function newProject(
  browser: Browser,
  host: Host,
  workspace: Workspace = "dadurid",
  viewport: { width: number; height: number } = { width: 1440, height: 900 },
  /** More local storage keys, there before the page loads. */
  storage: Record<string, string> = {},
): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport });
  await context.addInitScript(
    ({ ws, more }) => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
      localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
      localStorage.setItem("fennlow.workspace", ws);
      for (const [key, value] of Object.entries(more)) localStorage.setItem(key, value);
    },
    { ws: workspace, more: storage },
  );
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(host.pageUrl("/"));
  await page.getByRole("button", { name: "New project" }).click();
  await page.getByRole("textbox", { name: "Project name" }).waitFor();
  return { page, errors };
}

/** The editor store as the test hook shows it. */
export const editorState = <T = Record<string, unknown> & { project: Project | null }>(page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowPerf: { state(): unknown } }).__fennlowPerf.state()) as Promise<T>;

export const projectOf = async (page: Page) => (await editorState(page)).project;

/**
 * Waits until the project holds `count` media files and every one of them has been read. On two
 * crowded processors one probe of a small file can wait over half a minute for its turn, and the
 * files of an import are read one after the other.
 */
export async function waitForMedia(page: Page, count: number): Promise<void> {
  await expect
    .poll(
      async () => {
        const assets = (await projectOf(page))?.assets ?? [];
        return assets.length === count && assets.every((a) => a.hash !== "");
      },
      { timeout: 120_000 },
    )
    .toBe(true);
}

/** A 4-second 320×180 video with a 440 Hz tone and a 6-second 220 Hz song, made with ffmpeg. */
export function makeClipAndSong(dir: string): string[] {
  const quiet = ["-hide_banner", "-loglevel", "error", "-y"];
  return [
    ffmpegFile(
      join(dir, "clip.mp4"),
      [
        ...quiet,
        "-f",
        "lavfi",
        "-i",
        "testsrc2=size=320x180:rate=30:duration=4",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:duration=4",
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        "-c:a",
        "aac",
        "-shortest",
      ],
      FFMPEG,
    ),
    ffmpegFile(join(dir, "song.wav"), [...quiet, "-f", "lavfi", "-i", "sine=frequency=220:duration=6"], FFMPEG),
  ];
}

/** Videos (320×180, no sound) of the given lengths in seconds, made with ffmpeg as v1.mp4, v2.mp4, … in `dir`. */
export function makeVideos(dir: string, seconds: number[]): string[] {
  return seconds.map((s, i) =>
    ffmpegFile(
      join(dir, `v${i + 1}.mp4`),
      [
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        `testsrc2=size=320x180:rate=30:duration=${s}`,
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
      ],
      FFMPEG,
    ),
  );
}

/**
 * Imports the clip and the song through the dialog and places them with keys: the clip twice on
 * the main track, the song under them from the start.
 */
export async function placeClipAndSong(page: Page, host: Host): Promise<void> {
  await host.test("dialogs", { answers: [makeClipAndSong(join(realpathSync(host.home), "media"))] });
  await page.keyboard.press("Control+i");
  // Keys place what the media list shows; wait until the files are read, not placeholders.
  await waitForMedia(page, 2);
  const media = page.getByRole("list", { name: "Project media" });
  await media.getByRole("button", { name: "clip.mp4" }).click();
  await page.keyboard.press("e");
  await page.keyboard.press("e");
  await media.getByRole("button", { name: "song.wav" }).click();
  await page.keyboard.press("Home");
  await page.keyboard.press("q");
  await expect.poll(async () => (await projectOf(page))?.tracks.reduce((n, t) => n + t.clips.length, 0), { timeout: 30_000 }).toBe(3);
}

/**
 * Presses on the item, moves the pointer in steps to the point, and answers the ghost's hint there
 * before releasing; with `expected`, waits until the hint says it (it follows the pointer).
 */
export async function dragTo(page: Page, item: Locator, x: number, y: number, expected?: string): Promise<string> {
  // Panels are short: a tile half under the panel's edge would be pressed through another panel.
  await item.scrollIntoViewIfNeeded();
  const from = (await item.boundingBox())!;
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 + 12, from.y + from.height / 2 + 12, { steps: 3 });
  await page.mouse.move(x, y, { steps: 12 });
  const ghost = page.locator(".media-ghost");
  await ghost.waitFor();
  const hint = ghost.locator(".media-ghost__hint");
  await expect.poll(() => hint.count()).toBe(1);
  if (expected !== undefined) await expect.poll(() => hint.textContent()).toBe(expected);
  const text = (await hint.textContent()) ?? "";
  await page.mouse.up();
  await ghost.waitFor({ state: "detached" });
  return text;
}

/** The middle of a clip's visible part on the timeline, and a point just after it (within the lanes). */
export async function clipMiddle(page: Page, clipId: string): Promise<{ x: number; y: number; right: number }> {
  const lanes = (await page.locator(".tl-lanes").boundingBox())!;
  const b = (await page.getByRole("region", { name: "Timeline" }).locator(`[data-clip="${clipId}"]`).first().boundingBox())!;
  const left = Math.max(b.x, lanes.x);
  const right = Math.min(b.x + b.width, lanes.x + lanes.width - 40);
  return { x: (left + right) / 2, y: b.y + b.height / 2, right: Math.min(b.x + b.width + 30, lanes.x + lanes.width - 10) };
}
