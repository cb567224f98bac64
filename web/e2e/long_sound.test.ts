// An hour-long sound in the editor against the real native side: it is decoded in windows around
// where it plays, never whole, the decoded sound stays within the PCM cache's budget, and it
// plays on from memory across the end of one window into the next.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, new_project, serialize_project, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../packages/preview/src/media/asset_record";
import { PCM_BUDGET, PCM_WINDOW } from "../packages/preview/src/sound/pcm_cache";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { FFMPEG } from "./preview_media";

let host: Host;
let browser: Browser;
let media: string;

beforeAll(async () => {
  host = await startHost({ env: { FENNLOW_MEDIA_SERVER: "1" } });
  media = join(host.home, "cache", "com.tolvdevelopers.fennlow", "long-sound");
  mkdirSync(media, { recursive: true });
  browser = await launchBrowser({ args: ["--autoplay-policy=no-user-gesture-required"] });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

/** An hour of a 440 Hz tone, one channel at 8 kHz (58 MB, made in a moment). */
function hourOfTone(): string {
  const out = join(media, "hour.wav");
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=440:sample_rate=8000:duration=3600",
    "-c:a",
    "pcm_s16le",
    out,
  ]);
  return out;
}

async function hourProject(): Promise<Project> {
  const r = await host.call("probe_media", { paths: [hourOfTone()] });
  const [first] = r.value as { ok?: ProbeRecord }[];
  const asset = assetFromProbe(first.ok!);
  expect([asset.hasAudio, Math.round(asset.duration)]).toEqual([true, 3600]);
  const p = new_project({ name: "An hour", width: 320, height: 180, fps: { num: 25, den: 1 } });
  p.assets.push(asset);
  p.tracks[1].clips.push(make_clip({ id: "clip_hour", name: "hour", start: 0, duration: 3600, in: 0, out: 3600, assetId: asset.id }));
  return p;
}

type Asked = { start: number | null; duration: number | null };

/** The project opened in the editor, and every decode_pcm the page asks for from its start. */
async function openProject(project: Project): Promise<{ page: Page; asked: Asked[] }> {
  const path = (await host.call("new_project_path", { name: project.name })).value as string;
  expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  const asked: Asked[] = [];
  page.on("request", (r) => {
    if (r.url().includes("/ipc/decode_pcm")) asked.push(JSON.parse(r.postData() ?? "{}"));
  });
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();
  await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
  return { page, asked };
}

type Hook = {
  viewer: { pool: { pcmBytes: number; levels(): [number, number] | null; stats: { soundFromMemory: number; soundFromElements: number } } };
  store: { getState(): { playhead: number; playing: boolean }; setState(p: unknown): void };
};

describe("an hour-long sound", () => {
  it("is decoded in windows around where it plays and plays on from memory into the next window", { timeout: 240_000 }, async () => {
    const { page, asked } = await openProject(await hourProject());
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));

    // Stopped a few seconds before the end of the first window: it is decoded while the page waits.
    await page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.setState({ playhead: 26 }));
    await page.waitForFunction(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.pool.pcmBytes > 0, undefined, {
      timeout: 60_000,
    });

    // Played past the first window's end (30.5 s): the tone still sounds, from memory.
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await page.waitForFunction(
      () => {
        const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
        const level = h.viewer.pool.levels()?.[0] ?? 0;
        return h.store.getState().playhead > 31.5 && level > 0.05;
      },
      undefined,
      { timeout: 60_000 },
    );
    await page.getByRole("button", { name: "Pause", exact: true }).click();
    const state = await page.evaluate(() => {
      const pool = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.pool;
      return { bytes: pool.pcmBytes, memory: pool.stats.soundFromMemory, elements: pool.stats.soundFromElements };
    });
    console.log(`decodes asked: ${JSON.stringify(asked)}; decoded sound held: ${state.bytes} bytes`);

    expect(state.memory).toBeGreaterThan(0);
    expect(state.elements).toBe(0);
    expect(state.bytes).toBeLessThanOrEqual(PCM_BUDGET);
    // Windows only, each asked for once.
    expect(asked.length).toBeGreaterThanOrEqual(2);
    for (const a of asked) expect(a.duration).toBeLessThanOrEqual(PCM_WINDOW + 1);
    expect(new Set(asked.map((a) => `${a.start}|${a.duration}`)).size).toBe(asked.length);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
