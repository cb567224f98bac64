// The viewers in Chromium with an MP4 cut by a stream copy: its edit list starts inside its first
// GOP, and where it starts inside a picture that picture is never shown (ffmpeg drops it and
// counts from the next). The program viewer at each playhead frame and the source viewer as it
// opens and where it is scrubbed to show the pictures the export holds there.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { append_clip, type Project } from "@fennlow/engine";
import type { Browser } from "playwright-core";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { makeHome, removeHomesAfterAll, type Home } from "./desktop/program";
import { ffmpegFrames, NUMBERED, openFromRecent, saveNumberedProject, viewerFrameSteps, type Numbered } from "./desktop/viewer_page";

const FPS = 30;
// Frames whose times are whole microseconds or just above: Chromium keeps a picture's time in
// microseconds rounded to the nearest, and an element sought to the exact start of a frame whose
// time rounds up (frame 131 at 30 fps) shows the frame before, whatever the file's edit list.
const FRAMES = [0, 70, 130, 220];

/** Cut at 2.32 s of a 30 fps file with a key frame every 2 s: the list skips 0.32 s, into picture 69. */
export const EDIT_LIST_CASES: { what: string; numbered: Numbered }[] = [
  { what: "an mp4 cut at 2.32 s, inside a picture", numbered: { ...NUMBERED, fps: FPS, seconds: 10, cutAt: 2.32 } },
  { what: "an mp4 cut at 2.3 s, on a picture's edge", numbered: { ...NUMBERED, fps: FPS, seconds: 10, cutAt: 2.3 } },
  { what: "a plain mp4", numbered: { ...NUMBERED, fps: FPS, seconds: 10 } },
];

/** The clip placed from the probed file, as the editor places it. */
const placed = (p: Project) => {
  p.tracks.find((t) => t.main)!.clips = [];
  return append_clip(p, p.assets[0].id);
};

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
    await saveNumberedProject(home, name, placed, numbered);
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
