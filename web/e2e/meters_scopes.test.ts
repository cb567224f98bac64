// The mixer, the meters and the picture scopes on a real project against the real native side:
// a half black, half white picture shows its two histogram peaks; a tone made at −6 dBFS reads
// −6 dB on the meters while it plays; one fader drag is one undo step.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, new_project, serialize_project, type Asset, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../packages/preview/src/media/asset_record";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { FFMPEG } from "./preview_media";

let host: Host;
let browser: Browser;
let media: string;

beforeAll(async () => {
  host = await startHost({ env: { FENNLOW_MEDIA_SERVER: "1" } });
  media = join(host.home, "cache", "com.tolvdevelopers.fennlow", "meters-test");
  mkdirSync(media, { recursive: true });
  browser = await launchBrowser({ gpu: true, args: ["--autoplay-policy=no-user-gesture-required"] });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const quiet = ["-hide_banner", "-loglevel", "error", "-y"];

/** Screenshots for a person to look at, when FENNLOW_SHOTS names a folder. */
async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.FENNLOW_SHOTS;
  if (dir) await page.screenshot({ path: join(dir, name) });
}

/** A 320 × 180 picture, black on the left half and white on the right. */
function halfBlackHalfWhite(): string {
  const out = join(media, "half.png");
  execFileSync(FFMPEG, [
    ...quiet,
    "-f",
    "lavfi",
    "-i",
    "color=c=black:s=160x180",
    "-f",
    "lavfi",
    "-i",
    "color=c=white:s=160x180",
    "-filter_complex",
    "[0][1]hstack,format=rgb24",
    "-frames:v",
    "1",
    out,
  ]);
  return out;
}

/** Six seconds of a 440 Hz tone whose peaks reach −6 dBFS on both channels. */
function toneAtMinus6(): string {
  const out = join(media, "tone.wav");
  const amplitude = Math.pow(10, -6 / 20).toFixed(6);
  execFileSync(FFMPEG, [
    ...quiet,
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=${amplitude}*sin(2*PI*440*t)|${amplitude}*sin(2*PI*440*t):s=48000:d=6`,
    "-c:a",
    "pcm_f32le",
    out,
  ]);
  return out;
}

async function probe(path: string): Promise<Asset> {
  const r = await host.call("probe_media", { paths: [path] });
  const [first] = r.value as { ok?: ProbeRecord; error?: { message: string } }[];
  if (!first?.ok) throw new Error("probe failed: " + JSON.stringify(r.value));
  return assetFromProbe(first.ok);
}

/** The picture on the main track and the tone on the audio track, both six seconds; with `second`, a second, empty sound track. */
async function pictureAndTone(second = false): Promise<Project> {
  const picture = await probe(halfBlackHalfWhite());
  const tone = await probe(toneAtMinus6());
  const p = new_project({ name: "Meters and scopes", width: 320, height: 180, fps: { num: 25, den: 1 } });
  p.assets.push(picture, tone);
  const [main, audio] = p.tracks;
  main.clips.push(make_clip({ id: "clip_picture", name: "half", start: 0, duration: 6, in: 0, out: 6, assetId: picture.id }));
  audio.clips.push(make_clip({ id: "clip_tone", name: "tone", start: 0, duration: 6, in: 0, out: 6, assetId: tone.id }));
  if (second) p.tracks.push({ ...audio, id: "track_second", name: "Audio 2", clips: [] });
  return p;
}

/** Saves the project through the native side and opens it from home in the full workspace. */
async function openProject(project: Project): Promise<{ page: Page; errors: string[] }> {
  const path = (await host.call("new_project_path", { name: project.name })).value as string;
  expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    localStorage.setItem("fennlow.workspace", "dadurid");
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();
  await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
  return { page, errors };
}

const runAction = (page: Page, id: string) =>
  page.evaluate((id) => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run(id), id);

type Shown = {
  kind: string;
  histogram: { r: number[]; g: number[]; b: number[]; luma: number[] };
  facts: { crushed: number; clipped: number };
};
const lastScope = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowScopes?: { last: Shown | null } }).__fennlowScopes?.last ?? null);

interface Hook {
  store: { getState(): { project: Project; history: { steps: unknown[]; index: number } | null; undoLabel: string } };
}
/** The undo steps, the last step's label and the first sound track's gain. */
const history = (page: Page) =>
  page.evaluate(() => {
    const s = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.getState();
    const audio = s.project.tracks.find((t) => t.kind === "audio")!;
    return { steps: s.history!.index, label: s.undoLabel, gainDb: audio.gainDb };
  });

/** Counts the animation frames the page asks for from now on (the editor's loops ask by the global name). */
const countFrames = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __frames: number; requestAnimationFrame: typeof requestAnimationFrame };
    const ask = w.requestAnimationFrame.bind(window);
    w.__frames = 0;
    w.requestAnimationFrame = (callback) => (w.__frames++, ask(callback));
  });

/** How many animation frames the page asks for over the next two seconds. */
const framesOverTwoSeconds = (page: Page) =>
  page.evaluate(async () => {
    const w = window as unknown as { __frames: number };
    const from = w.__frames;
    await new Promise((done) => setTimeout(done, 2000));
    return w.__frames - from;
  });

const masterHold = (page: Page) =>
  page.locator(".master-meter [role=group][aria-label='Audio levels']").getAttribute("data-hold-l").then(Number);

describe("an idle editor", () => {
  it.each([
    ["the mixer's meters", ["window.mixer"]],
    ["the scopes panel and the luma histogram", ["window.scopes", "view.scopes"]],
  ])(
    "with %s shown asks for no animation frames once settled, and wakes on a playhead move",
    { timeout: 180_000 },
    async (_name, actions) => {
      const { page, errors } = await openProject(await pictureAndTone());
      for (const action of actions) await runAction(page, action);
      const mixer = actions.includes("window.mixer");
      // What the panels show at the playhead: the tone's level, or the picture's two halves.
      if (mixer) await expect.poll(() => masterHold(page), { timeout: 60_000 }).toBeGreaterThan(-20);
      else await expect.poll(async () => (await lastScope(page))?.facts.crushed ?? 0, { timeout: 60_000 }).toBeGreaterThan(45);
      await countFrames(page);
      // Settled (the meters' holds drop and the picture's sources load within a few seconds).
      await expect.poll(() => framesOverTwoSeconds(page), { timeout: 60_000, interval: 0 }).toBe(0);

      // Past the clips: the meters fall to silence and the scope plots the new picture.
      await page.evaluate(() => {
        const w = window as unknown as {
          __fennlowViewer: { store: { setState(p: unknown): void } };
          __fennlowScopes?: unknown;
          __scopesBefore?: unknown;
        };
        w.__scopesBefore = w.__fennlowScopes;
        w.__fennlowViewer.store.setState({ playhead: 8 });
      });
      if (mixer) await expect.poll(() => masterHold(page), { timeout: 60_000 }).toBeLessThan(-60);
      else
        await page.waitForFunction(
          () => {
            const w = window as unknown as { __fennlowScopes?: unknown; __scopesBefore?: unknown };
            return w.__fennlowScopes !== w.__scopesBefore;
          },
          undefined,
          { timeout: 60_000 },
        );
      await expect.poll(() => framesOverTwoSeconds(page), { timeout: 60_000, interval: 0 }).toBe(0);

      expect(errors).toEqual([]);
      await page.context().close();
    },
  );
});

describe("meters, mixer and scopes in the editor", () => {
  it("shows the two histogram peaks of a half black, half white picture", { timeout: 180_000 }, async () => {
    const { page, errors } = await openProject(await pictureAndTone());
    await runAction(page, "window.scopes");
    const panel = page.locator(".scopes-panel");
    await panel.waitFor();
    await panel.getByRole("radio", { name: "Histogram" }).click();
    await expect.poll(async () => (await lastScope(page))?.kind, { timeout: 60_000 }).toBe("histogram");
    // The picture may take a moment to load; the scope follows once it is drawn.
    await expect.poll(async () => (await lastScope(page))?.facts.crushed ?? 0, { timeout: 60_000 }).toBeGreaterThan(45);
    const shown = (await lastScope(page))!;
    for (const bins of [shown.histogram.r, shown.histogram.g, shown.histogram.b, shown.histogram.luma]) {
      expect(bins[0]).toBeGreaterThan(0.9);
      expect(bins[127]).toBeGreaterThan(0.9);
      // Nothing to speak of between the two peaks (at most the column where the halves meet).
      expect(bins.slice(1, 127).reduce((a, b) => a + b, 0)).toBeLessThan(0.05);
    }
    expect(shown.facts.crushed).toBeCloseTo(50, -1);
    expect(shown.facts.clipped).toBeCloseTo(50, -1);
    await expect.poll(() => panel.getByText(/^Crushed \d+%$/).getAttribute("class")).toContain("is-warning");
    // The choice is remembered.
    expect(await page.evaluate(() => localStorage.getItem("fennlow.scope"))).toBe("histogram");

    // The luma histogram under the viewer says the same.
    await runAction(page, "view.scopes");
    const luma = page.getByRole("region", { name: "Luma" });
    await expect.poll(() => luma.innerText(), { timeout: 30_000 }).toMatch(/Crushed blacks (49|50|51)%/);
    expect(await luma.innerText()).toMatch(/Clipped whites (49|50|51)%/);
    expect(await luma.getByText(/^Crushed blacks/).getAttribute("class")).toContain("is-warning");

    // Every other kind plots without an error.
    for (const kind of ["Waveform", "Parade", "Vector"]) {
      await panel.getByRole("radio", { name: kind }).click();
      await expect
        .poll(async () => (await lastScope(page))?.kind, { timeout: 30_000 })
        .toBe(kind === "Vector" ? "vector" : kind.toLowerCase());
    }
    await shot(page, "scopes.png");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("reads a −6 dBFS tone at −6 dB on the meters while it plays", { timeout: 180_000 }, async () => {
    const { page, errors } = await openProject(await pictureAndTone());
    await runAction(page, "window.mixer");
    const strip = page.getByRole("group", { name: "Track A1" });
    await strip.waitFor();
    await runAction(page, "play.toggle");
    const master = page.locator(".master-meter [role=group][aria-label='Audio levels']");
    const trackMeter = strip.getByRole("group", { name: "A1 level" });
    const reads = async () => {
      const db = async (l: typeof master) => [Number(await l.getAttribute("data-hold-l")), Number(await l.getAttribute("data-hold-r"))];
      return [...(await db(master)), ...(await db(trackMeter))];
    };
    await expect.poll(async () => (await reads()).every((v) => Math.abs(v + 6) <= 0.5), { timeout: 60_000 }).toBe(true);
    const source = await page.evaluate(() => {
      const v = (window as unknown as { __fennlowViewer: { viewer: { pool: { ctx: AudioContext | null } } } }).__fennlowViewer;
      return v.viewer.pool.ctx?.state ?? "none";
    });
    console.log(`meters read ${JSON.stringify(await reads())} dB; sound graph ${source}`);
    await shot(page, "mixer.png");
    await runAction(page, "play.toggle");
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("makes one fader drag one undo step, even with a rest mid-drag", { timeout: 180_000 }, async () => {
    const { page, errors } = await openProject(await pictureAndTone(true));
    await runAction(page, "window.mixer");
    // Strips run in reverse track order: the empty second track is A1, the tone's track A2.
    const toneStrip = page.getByRole("group", { name: "Track A2" });
    const otherStrip = page.getByRole("group", { name: "Track A1" });
    expect(await otherStrip.getAttribute("data-track-id")).toBe("track_second");
    const fader = toneStrip.getByRole("slider", { name: "Track volume" });
    await fader.waitFor();
    const box = (await fader.boundingBox())!;
    const x = box.x + box.width / 2;
    expect((await history(page)).steps).toBe(0);

    // Press in the middle, rest for longer than edits coalesce, then go past the top.
    await page.mouse.move(x, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, box.y + box.height / 3, { steps: 4 });
    await page.waitForTimeout(1_000);
    await page.mouse.move(x, box.y - 40, { steps: 6 });
    await page.mouse.up();
    await expect.poll(async () => (await history(page)).gainDb).toBe(12);
    expect(await history(page)).toEqual({ steps: 1, label: "Track volume", gainDb: 12 });
    await expect.poll(() => toneStrip.locator(".mixer-strip__gain").innerText()).toBe("+12.0");

    // Past the bottom: −60, a second step.
    await page.mouse.move(x, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, box.y + box.height + 40, { steps: 6 });
    await page.mouse.up();
    await expect.poll(async () => (await history(page)).gainDb).toBe(-60);
    expect((await history(page)).steps).toBe(2);

    // A double click sets 0 dB as one more step.
    await page.waitForTimeout(700);
    await fader.dblclick();
    await expect.poll(async () => (await history(page)).gainDb).toBe(0);
    expect((await history(page)).steps).toBe(3);

    // Undo walks back one drag at a time.
    await runAction(page, "edit.undo");
    await expect.poll(async () => (await history(page)).gainDb).toBe(-60);
    await runAction(page, "edit.undo");
    await expect.poll(async () => (await history(page)).gainDb).toBe(12);
    await runAction(page, "edit.undo");
    await expect.poll(async () => (await history(page)).gainDb).toBe(0);
    expect((await history(page)).steps).toBe(0);

    // Soloing one of the two sound tracks greys out the other strip.
    await otherStrip.getByRole("button", { name: "Solo track" }).click();
    await expect.poll(() => toneStrip.getAttribute("class")).toContain("is-silent");
    expect(await otherStrip.getAttribute("class")).not.toContain("is-silent");
    expect(await otherStrip.getByRole("button", { name: "Unsolo track" }).getAttribute("aria-pressed")).toBe("true");
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
