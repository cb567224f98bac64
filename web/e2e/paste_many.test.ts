// Pasting thousands of clips in the editor against the real native side: every clip of a large
// project copied and pasted, as duplicated, comes to the frame that shows them all, and one undo
// takes them away. How long each takes against the other is a benchmark's (bench/paste/run.mjs):
// pasting once placed each clip as an edit of its own and froze the page for half a minute at
// 5,000 clips while duplicating them took about a second.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, make_track, new_project, serialize_project, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../packages/preview/src/media/asset_record";
import { launchBrowser } from "./browser";
import { makeClipAndSong } from "./editor_page";
import { startHost, type Host } from "./host";

/** Clips on the main track, on an overlay track and on a sound track. */
const PER_TRACK = 800;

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

/** A video with sound and a song, each cut into one-second clips on three tracks. */
async function manyClips(): Promise<Project> {
  // In the program's own cache, which it may read without the user's pick.
  const dir = join(host.home, "cache", "com.tolvdevelopers.fennlow", "paste-many");
  mkdirSync(dir, { recursive: true });
  const r = await host.call("probe_media", { paths: makeClipAndSong(dir) });
  const [video, song] = (r.value as { ok?: ProbeRecord }[]).map((x) => assetFromProbe(x.ok!));
  const p = new_project({ name: "Many clips", width: 320, height: 180, fps: { num: 30, den: 1 } });
  p.assets.push(video, song);
  const main = p.tracks.find((t) => t.main)!;
  const sound = p.tracks.find((t) => t.kind === "audio")!;
  const over = make_track("video", "Over");
  p.tracks.unshift(over);
  const clip = (assetId: string, start: number) => make_clip({ name: "piece", start, duration: 1, in: 1, out: 2, assetId });
  for (let i = 0; i < PER_TRACK; i++) {
    main.clips.push(clip(video.id, i));
    // Overlays and sound leave a second free after each clip.
    over.clips.push(clip(video.id, 2 * i));
    sound.clips.push(clip(song.id, 2 * i));
  }
  return p;
}

type Hook = { store: { getState(): { project: Project | null } } };
type Actions = { run(id: string): boolean; runToEnd(id: string): Promise<boolean> };
type Measured = { ms: number; added: number };

async function openProject(project: Project): Promise<Page> {
  const path = (await host.call("new_project_path", { name: project.name })).value as string;
  expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.locator("[data-timeline-lanes]").waitFor();
  await page.waitForFunction(() => {
    const w = window as unknown as { __fennlowViewer?: Hook; __fennlowActions?: Actions };
    return !!w.__fennlowActions && !!w.__fennlowViewer?.store.getState().project;
  });
  return page;
}

/** Clips in the project the page holds. */
const held = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store
      .getState()
      .project!.tracks.reduce((n, t) => n + t.clips.length, 0),
  );

/**
 * Runs an action in a task of its own, as a key press does, and answers the ms from then to the
 * frame after the one that first saw the clips change in number (the frame that shows them).
 */
const measure = (page: Page, id: string) =>
  page.evaluate(
    (id) =>
      new Promise<Measured>((done) => {
        const w = window as unknown as { __fennlowViewer: Hook; __fennlowActions: Actions };
        const count = () => w.__fennlowViewer.store.getState().project!.tracks.reduce((n, t) => n + t.clips.length, 0);
        const before = count();
        const began = performance.now();
        let seen = false;
        const tick = () => {
          const now = count();
          if (seen) done({ ms: performance.now() - began, added: now - before });
          else {
            seen = now !== before;
            requestAnimationFrame(tick);
          }
        };
        requestAnimationFrame(tick);
        setTimeout(() => w.__fennlowActions.run(id), 0);
      }),
    id,
  );

describe("pasting thousands of clips", () => {
  it("shows every pasted clip, as every duplicated one, and takes each away with one undo", { timeout: 600_000 }, async () => {
    const page = await openProject(await manyClips());
    const total = await held(page);
    expect(total).toBe(3 * PER_TRACK);
    const run = (id: string) =>
      page.evaluate((id) => (window as unknown as { __fennlowActions: Actions }).__fennlowActions.runToEnd(id), id);
    expect(await run("edit.selectAll")).toBe(true);
    expect(await run("edit.copy")).toBe(true);
    for (const id of ["edit.paste", "edit.duplicate"] as const) {
      await run("edit.selectAll");
      const m = await measure(page, id);
      expect(m.added, id).toBe(total);
      console.log(`${total} clips: ${id} ${m.ms.toFixed(0)} ms`);
      await run("edit.undo");
      await expect.poll(() => held(page), { timeout: 120_000 }).toBe(total);
    }
    await page.context().close();
  });
});
