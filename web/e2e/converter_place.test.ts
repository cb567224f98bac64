// The converter screen keeps its place while its settings change what they show, in a laptop's
// window, and a fast cut with a shrinking preset copies a picture the preset leaves alone.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { ffmpegFile } from "./media_cache";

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

const WINDOW = { width: 1366, height: 768 };

/** A 2 s 720p clip of 50 frames, a key frame each second, with sound. */
function clip720(name: string): string {
  return ffmpegFile(
    join(host.home, "media", name),
    [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=1280x720:r=25:d=2",
      "-f",
      "lavfi",
      "-i",
      "sine=f=440:d=2",
      "-c:v",
      "libx264",
      "-g",
      "25",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
    ],
    "ffmpeg",
  );
}

async function openWith(path: string): Promise<Page> {
  const context = await browser.newContext({ viewport: WINDOW });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await page.getByRole("heading", { name: "Convert", exact: true }).waitFor();
  await expect
    .poll(async () => {
      await host.test("drop", { paths: [path], x: 300, y: 300 });
      return page.locator("li.convert-file").count();
    })
    .toBe(1);
  await page.locator(`li[data-path="${path}"] .convert-file__facts`).waitFor();
  await page.getByRole("radio", { name: /^Web/ }).click();
  await page.getByRole("button", { name: "Advanced" }).click();
  return page;
}

/** The switch's label: the box itself is hidden under the drawn track. */
const cutSwitch = (page: Page): Locator => page.getByRole("switch", { name: "Cut" }).locator("..");
const cutMode = (page: Page, mode: string): Locator =>
  page.getByRole("radiogroup", { name: "Cut mode" }).getByRole("radio", { name: mode });
const convertButton = (page: Page): Locator => page.locator(".convert-footer").getByRole("button", { name: "Convert" });

/** Scrolls the settings with the wheel until the Cut switch shows in the panel. */
async function wheelToCut(page: Page): Promise<void> {
  const panel = (await page.locator(".convert-panel").boundingBox())!;
  await page.mouse.move(panel.x + panel.width / 2, panel.y + panel.height / 2);
  await expect
    .poll(async () => {
      const box = await cutSwitch(page).boundingBox();
      if (box && box.y > panel.y + 40 && box.y + box.height < panel.y + panel.height - 40) return true;
      await page.mouse.wheel(0, 120);
      return false;
    })
    .toBe(true);
}

/** Where the window's own scroll stands and which of the screen's parts are out of it. */
async function place(page: Page): Promise<{ scrolled: number; outside: string[] }> {
  return page.evaluate(() => {
    const parts: Record<string, Element | null> = {
      bar: document.querySelector(".convert-bar"),
      files: document.querySelector("li.convert-file"),
      queue: document.querySelector("section[aria-label='Queue'] h2"),
    };
    const outside = Object.entries(parts)
      .filter(([, el]) => {
        if (!el) return true;
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(20, r.width / 2), r.top + r.height / 2);
        return r.top < 0 || r.bottom > innerHeight || !(hit && (el.contains(hit) || hit.contains(el)));
      })
      .map(([name]) => name);
    return { scrolled: document.scrollingElement!.scrollTop + document.body.scrollTop, outside };
  });
}

async function expectInPlace(page: Page, shot?: string): Promise<void> {
  // FENNLOW_SHOTS names a folder to keep pictures of the screen in, for a person to look at.
  if (shot && process.env.FENNLOW_SHOTS) await page.screenshot({ path: join(process.env.FENNLOW_SHOTS, shot) });
  expect(await place(page)).toEqual({ scrolled: 0, outside: [] });
}

/** Presses Convert and answers the new job once it is finished. */
async function convertOnce(page: Page): Promise<{ id: string; state: string; output: string }> {
  const list = async () => (await host.call("convert_list")).value as { id: string; state: string; output: string }[];
  const before = new Set((await list()).map((j) => j.id));
  await convertButton(page).click();
  let job: { id: string; state: string; output: string } | undefined;
  await expect
    .poll(
      async () => {
        job = (await list()).find((j) => !before.has(j.id));
        return job !== undefined && ["done", "failed", "cancelled"].includes(job.state);
      },
      { timeout: 60_000 },
    )
    .toBe(true);
  await page.locator(`li[data-job="${job!.id}"].is-${job!.state}`).waitFor();
  return job!;
}

describe("the converter's place", () => {
  it("starts a fast cut of a 720p file with the Web preset, copying every picture, and shows no refusal", async () => {
    const source = clip720("web fast.mp4");
    const page = await openWith(source);
    const row = page.locator(`li[data-path="${source}"]`);
    await cutSwitch(page).click();
    await cutMode(page, "Fast").click();
    await page.getByText("MP4 · Picture as it is · up to 1920×1080 · sound as it is · 0:00 to 0:02, fast cut").waitFor();
    await row.locator(".convert-file__out").getByText("MP4 · 1280×720").waitFor();
    expect(await row.getByRole("alert").count()).toBe(0);
    const job = await convertOnce(page);
    expect(job.state).toBe("done");
    const out = JSON.parse(
      execFileSync(
        "ffprobe",
        [
          "-v",
          "error",
          "-count_frames",
          "-select_streams",
          "v:0",
          "-show_entries",
          "stream=codec_name,width,height,nb_read_frames",
          "-of",
          "json",
          job.output,
        ],
        { encoding: "utf8" },
      ),
    ).streams[0];
    expect(out).toMatchObject({ codec_name: "h264", width: 1280, height: 720, nb_read_frames: "50" });
    // The copied pictures are the source's own, frame for frame.
    const md5 = (path: string) =>
      execFileSync("ffmpeg", ["-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"], { encoding: "utf8" })
        .split("\n")
        .filter((l) => l && !l.startsWith("#"))
        .map((l) => l.split(",").pop()!.trim());
    expect(md5(job.output)).toEqual(md5(source));
    // Turning the cut off leaves nothing to refuse: the picture is encoded again.
    await cutSwitch(page).click();
    await page.getByText("MP4 · H.264 · up to 1920×1080 · sound as it is").waitFor();
    expect(await row.getByRole("alert").count()).toBe(0);
    expect(await convertButton(page).isEnabled()).toBe(true);
    await page.context().close();
  });

  it("keeps the bar, the files and the queue in the window when Cut is turned on and off with the settings scrolled down", async () => {
    const source = clip720("place.mp4");
    const page = await openWith(source);
    // A finished job puts up the queue.
    if ((await page.locator("section[aria-label='Queue']").count()) === 0) await convertOnce(page);
    await page.locator("section[aria-label='Queue'] li.convert-job").first().waitFor();
    await wheelToCut(page);
    await expectInPlace(page, "place-scrolled.png");
    await cutSwitch(page).click();
    await cutMode(page, "Fast").waitFor();
    await expectInPlace(page, "place-cut-on.png");
    await cutMode(page, "Fast").click();
    await expectInPlace(page);
    await cutSwitch(page).click();
    await expect.poll(() => cutMode(page, "Fast").count()).toBe(0);
    await expectInPlace(page, "place-cut-off.png");
    await cutSwitch(page).click();
    await cutMode(page, "Exact").waitFor();
    await expectInPlace(page);
    // The wheel over the list and Home keep the screen where it is and reach its top parts.
    await page.mouse.move(300, 400);
    await page.mouse.wheel(0, -2000);
    await page.keyboard.press("Home");
    await page.keyboard.press("PageUp");
    await expectInPlace(page, "place-home.png");
    await page.context().close();
  });

  it("moves the focus within its section when the focused control goes", async () => {
    const source = clip720("focus.mp4");
    const subs = join(host.home, "media", "focus.srt");
    writeFileSync(subs, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    const page = await openWith(source);
    await host.test("dialogs", { answers: [[subs]] });
    await page.getByRole("button", { name: "Add subtitles (SRT, VTT, ASS)" }).click();
    await page.getByRole("button", { name: "Leave out the subtitles" }).click();
    await page.getByRole("button", { name: "Add subtitles (SRT, VTT, ASS)" }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? "")).toBe("Add subtitles (SRT, VTT, ASS)");
    await expectInPlace(page);
    await page.context().close();
  });
});
