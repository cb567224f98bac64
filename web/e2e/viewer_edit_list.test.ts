// The viewers in Chromium with an MP4 cut by a stream copy: its edit list starts inside its first
// GOP, and where it starts inside a picture that picture is never shown (ffmpeg drops it and
// counts from the next). The program viewer at each playhead frame and the source viewer as it
// opens and where it is scrubbed to show the pictures the export holds there.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { makeHome, removeHomesAfterAll, type Home } from "./desktop/program";
import { EDIT_LIST_CASES, ffmpegFrames, openFromRecent, placedWhole, saveNumberedProject, viewerFrameSteps } from "./desktop/viewer_page";

const FPS = 30;
// Frames whose times are whole microseconds or just above: Chromium keeps a picture's time in
// microseconds rounded to the nearest, and an element sought to the exact start of a frame whose
// time rounds up (frame 131 at 30 fps) shows the frame before, whatever the file's edit list.
const FRAMES = [0, 70, 130, 220];

const homes: Home[] = [];
removeHomesAfterAll(homes);
let browser: Browser;
const hosts: Host[] = [];

beforeAll(async () => {
  browser = await launchBrowser({ gpu: true });
});

afterAll(async () => {
  await browser?.close();
  for (const h of hosts) await h.stop();
});

type Answer = { program: (number | string)[]; source: { time: number; shown: number | string }[]; path: string };

describe("the viewers with an mp4 whose edit list starts inside its first GOP", () => {
  it.each(EDIT_LIST_CASES)("show the export's pictures of $what", async ({ what, numbered }) => {
    const home = makeHome();
    homes.push(home);
    const name = "Edit list " + (EDIT_LIST_CASES.findIndex((c) => c.what === what) + 1);
    await saveNumberedProject(home, name, placedWhole, numbered);
    const host = await startHost({ home: home.dir, env: { FENNLOW_MEDIA_SERVER: "1" } });
    hosts.push(host);
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
      localStorage.setItem("fennlow.workspace", "dadurid");
      localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    });
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(host.pageUrl("/"));
    const answer = (await page.evaluate(`(async () => {${openFromRecent(name)}${viewerFrameSteps(FRAMES, FPS)}})()`)) as Answer;
    const program = ffmpegFrames(
      answer.path,
      FRAMES.map((n) => n / FPS),
    );
    // The source viewer's times are where the scrub put it: the export's picture of that frame.
    const source = ffmpegFrames(
      answer.path,
      answer.source.map((s) => Math.floor(s.time * FPS + 1e-6) / FPS),
    );
    console.log(
      `${what}: program ${JSON.stringify(answer.program)} (export ${JSON.stringify(program)}), source ${JSON.stringify(answer.source)} (export ${JSON.stringify(source)})`,
    );
    expect(answer.program).toEqual(program);
    expect(answer.source.map((s) => s.shown)).toEqual(source);
    expect(errors).toEqual([]);
    await context.close();
  });
});
