// The editor's viewer playing a real project against the real native side: picture and sound
// in step with the audio clock, the exact frame when paused (checked against ffmpeg's frame),
// shuttle and loop, and an automatic optimised copy made while paused and never while playing.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { append_clip, make_clip, new_project, serialize_project, type Asset, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../packages/preview/src/media/asset_record";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { FFMPEG } from "./preview_media";

let host: Host;
let browser: Browser;
let media: string;

beforeAll(async () => {
  host = await startHost({ env: { FENNLOW_MEDIA_SERVER: "1" } });
  media = join(host.home, "cache", "com.tolvdevelopers.fennlow", "playback-test");
  mkdirSync(media, { recursive: true });
  browser = await launchBrowser({ gpu: true, args: ["--autoplay-policy=no-user-gesture-required"] });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

/**
 * Frame n is red 6n, green 128, blue 255 − 6n (25 fps), with a 440 Hz tone; the picture may stop
 * before the sound does.
 */
function countingWithTone(name: string, seconds: number, pictureSeconds = seconds): string {
  const out = join(media, name);
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `color=c=black:s=320x180:r=25:d=${pictureSeconds}`,
    "-f",
    "lavfi",
    "-i",
    `sine=f=440:r=48000:d=${seconds}`,
    "-vf",
    "format=rgb24,geq=r='min(255,6*N)':g=128:b='max(0,255-6*N)',scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
    "-c:v",
    "libx264",
    "-g",
    "25",
    "-bf",
    "2",
    "-crf",
    "12",
    "-colorspace",
    "bt709",
    "-color_primaries",
    "bt709",
    "-color_trc",
    "bt709",
    "-color_range",
    "tv",
    "-c:a",
    "aac",
    ...(pictureSeconds < seconds ? [] : ["-shortest"]),
    out,
  ]);
  return out;
}

/** A small Motion JPEG clip: a codec that always gets an automatic copy. */
function heavyClip(): string {
  const out = join(media, "heavy.avi");
  execFileSync(FFMPEG, ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v", "mjpeg", "-q:v", "5", out]);
  return out;
}

async function probe(path: string): Promise<Asset> {
  const r = await host.call("probe_media", { paths: [path] });
  const [first] = r.value as { ok?: ProbeRecord; error?: { message: string } }[];
  if (!first?.ok) throw new Error("probe failed: " + JSON.stringify(r.value));
  return assetFromProbe(first.ok);
}

/** Saves a project through the native side, so that home lists it, and opens it in the editor. */
async function openProject(project: Project): Promise<Page> {
  const path = (await host.call("new_project_path", { name: project.name })).value as string;
  const saved = await host.call("save_project", { path, json: serialize_project(project) });
  expect(saved.ok).toBe(true);
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    // The full workspace, whose transport has the typed timecode field.
    localStorage.setItem("fennlow.workspace", "dadurid");
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();
  await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
  return page;
}

type Hook = {
  viewer: {
    status(): { waiting: number; inexact: number; width: number; height: number; time: number };
    readSmall(w: number, h: number): Uint8Array | null;
    pool: {
      ctx: AudioContext | null;
      levels(): [number, number] | null;
      stats: { drift: { count: number; total: number; max: number }; soundFromMemory: number; soundFromElements: number };
    };
  };
  clock: {
    anchoredToAudio(): boolean;
    shuttle(d: number): void;
    play(r?: number): void;
    pause(): void;
    clockTime(now?: number): number | undefined;
  };
  store: {
    getState(): Record<string, unknown> & { playhead: number; playing: boolean; rate: number; proxying: Record<string, number> };
    setState(p: unknown): void;
  };
  applyEdit(f: (p: Project) => Project, label: string): boolean;
  autoCopies: { get(): { paths: Record<string, string> } };
  playedPath(a: Asset): string;
};

function movie(name: string, asset: Asset, seconds: number): Project {
  const p = new_project({ name, width: 320, height: 180, fps: { num: 25, den: 1 } });
  p.assets.push(asset);
  p.tracks[0].clips.push(
    make_clip({ id: "clip_video", name: asset.name, start: 0, duration: seconds, in: 0, out: seconds, assetId: asset.id }),
  );
  return p;
}

describe("playing a project in the editor's viewer", () => {
  it("follows the audio clock while playing and shows the exact frame when paused", { timeout: 240_000 }, async () => {
    // Long enough that a slow start (the playhead runs on the fallback clock until the sound
    // starts) cannot bring the sampled second and a half against the end.
    const asset = await probe(countingWithTone("counting-tone.mp4", 30));
    expect(asset.hasAudio).toBe(true);
    const page = await openProject(movie("Tone", asset, 30));
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));

    await page.getByRole("button", { name: "Play", exact: true }).click();
    await page.waitForFunction(
      () => {
        const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
        return h.store.getState().playing && h.clock.anchoredToAudio();
      },
      undefined,
      { timeout: 10_000 },
    );
    // Over a second and a half the playhead moves as the audio clock does.
    const sample = () =>
      page.evaluate(() => {
        const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
        return { audio: h.viewer.pool.ctx!.currentTime, playhead: h.store.getState().playhead };
      });
    const a = await sample();
    await page.waitForTimeout(1500);
    const b = await sample();
    expect(b.playhead - a.playhead).toBeGreaterThan(0.5);
    // The playhead is written once per drawn frame, and a starved renderer draws one only every
    // 100 ms or so: each sample may trail the sound by that much.
    expect(Math.abs(b.playhead - a.playhead - (b.audio - a.audio)), JSON.stringify({ a, b })).toBeLessThan(0.25);
    const sound = await page.evaluate(() => {
      const s = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.pool.stats;
      return { memory: s.soundFromMemory, elements: s.soundFromElements, drift: s.drift };
    });
    expect(sound.memory + sound.elements).toBeGreaterThan(0);
    console.log(
      "sound from memory/elements:",
      sound.memory,
      sound.elements,
      "drift mean ms:",
      sound.drift.count ? ((sound.drift.total / sound.drift.count) * 1000).toFixed(1) : "-",
    );

    await page.getByRole("button", { name: "Pause", exact: true }).click();
    const paused = await page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.getState());
    expect(paused.playing).toBe(false);
    expect(Math.abs(paused.playhead * 25 - Math.round(paused.playhead * 25))).toBeLessThan(1e-6);

    // Frames the viewer shows when paused there, against ffmpeg's frame at that time.
    for (const frame of [31, 7, 130]) {
      await page
        .getByLabel("Timecode")
        .fill(`00:00:${String(Math.floor(frame / 25)).padStart(2, "0")}:${String(frame % 25).padStart(2, "0")}`);
      await page.getByLabel("Timecode").press("Enter");
      await page.waitForFunction(
        (t) => {
          const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
          const s = h.viewer.status();
          return Math.abs(h.store.getState().playhead - t) < 1e-6 && Math.abs(s.time - t) < 1e-6 && s.waiting === 0 && s.inexact === 0;
        },
        frame / 25,
        { timeout: 20_000 },
      );
      const ref = execFileSync(FFMPEG, [
        "-v",
        "error",
        "-ss",
        String(frame / 25),
        "-i",
        join(media, "counting-tone.mp4"),
        "-frames:v",
        "1",
        "-vf",
        "scale=32:18",
        "-f",
        "rawvideo",
        "-pix_fmt",
        "rgba",
        "-",
      ]);
      const at = (buf: ArrayLike<number>, i: number) => [buf[i * 4], buf[i * 4 + 1], buf[i * 4 + 2]];
      const centre = 9 * 32 + 16;
      const want = at(ref, centre);
      // A starved renderer may present the settled frame a little after the status says so.
      await expect
        .poll(
          async () => {
            const got = await page.evaluate(() =>
              Array.from((window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.readSmall(32, 18)!),
            );
            return at(got, centre)
              .map((v, i) => Math.abs(v - want[i]))
              .every((d) => d <= 8);
          },
          { message: `frame ${frame}: viewer vs ffmpeg ${want}` },
        )
        .toBe(true);
    }
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("plays a file's sound on past its last picture, to the file's end", { timeout: 120_000 }, async () => {
    // The picture stops at 3 s, the sound at 8 s: placed, the clip lasts as long as the sound.
    const asset = await probe(countingWithTone("sound-past-picture.mp4", 8, 3));
    expect([asset.duration, asset.pictureEnd]).toEqual([expect.closeTo(8, 1), expect.closeTo(3, 1)]);
    const empty = new_project({ name: "Sound on", width: 320, height: 180, fps: { num: 25, den: 1 } });
    empty.assets.push(asset);
    const placed = append_clip(empty, asset.id);
    expect(placed.tracks[0].clips[0].duration).toBeCloseTo(8, 1);
    const page = await openProject(placed);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.setState({ playhead: 2.5 }));
    await page.getByRole("button", { name: "Play", exact: true }).click();
    // Heard a second past the last picture, and on to 6 s.
    const heard = await page.waitForFunction(
      () => {
        const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
        const t = h.store.getState().playhead;
        const level = h.viewer.pool.levels()?.[0] ?? 0;
        return t > 4 && level > 0.05 ? t : 0;
      },
      undefined,
      { timeout: 60_000, polling: 20 },
    );
    const at = (await heard.jsonValue()) as number;
    await page.waitForFunction(
      () => {
        const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
        return h.store.getState().playhead > 6 && (h.viewer.pool.levels()?.[0] ?? 0) > 0.05;
      },
      undefined,
      { timeout: 60_000, polling: 20 },
    );
    await page.getByRole("button", { name: "Pause", exact: true }).click();
    console.log(`sound past the last picture: heard at ${at.toFixed(2)} s and past 6 s`);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("shuttles and stops at the out point", { timeout: 120_000 }, async () => {
    const asset = await probe(countingWithTone("shuttle.mp4", 8));
    const page = await openProject(movie("Shuttle", asset, 8));
    const rates = await page.evaluate(async () => {
      const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
      h.store.setState({ playhead: 4 });
      const out: number[] = [];
      for (let i = 0; i < 4; i++) {
        h.clock.shuttle(1);
        out.push(h.store.getState().rate);
      }
      h.clock.shuttle(-1);
      out.push(h.store.getState().rate);
      await new Promise((r) => setTimeout(r, 600));
      out.push(h.store.getState().playhead);
      h.clock.shuttle(0);
      return out;
    });
    expect(rates.slice(0, 5)).toEqual([1, 2, 4, 8, -1]);
    expect(rates[5]).toBeLessThan(4 + 8 * 0.1);

    // An out point stops playback right on it.
    const stopped = await page.evaluate(async () => {
      const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
      h.store.setState({ playhead: 1, inPoint: 1, outPoint: 1.6 });
      h.clock.play();
      // The 0.6 s range, after however long the sound takes to start on a busy machine.
      const until = Date.now() + 10_000;
      do await new Promise((r) => setTimeout(r, 100));
      while (h.store.getState().playing && Date.now() < until);
      return h.store.getState();
    });
    expect(stopped.playing).toBe(false);
    expect(stopped.playhead).toBeCloseTo(1.6, 6);

    await page.context().close();
  });

  it("makes an optimised copy of a heavy clip while paused, never while playing", { timeout: 240_000 }, async () => {
    const light = await probe(countingWithTone("light.mp4", 6));
    const heavy = await probe(heavyClip());
    const project = movie("Heavy", light, 6);
    project.assets.push(heavy);
    const page = await openProject(project);
    // Playing, then a heavy clip arrives: its copy waits.
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await page.evaluate((h0) => {
      const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
      h.applyEdit((p) => {
        const track = p.tracks[0];
        const clip = { ...track.clips[0], id: "clip_heavy", assetId: h0.id, start: 6, duration: 2, in: 0, out: 2 };
        return { ...p, tracks: [{ ...track, clips: [...track.clips, clip] }, ...p.tracks.slice(1)] };
      }, "Add heavy clip");
    }, heavy);
    for (let i = 0; i < 10; i++) {
      await page.waitForTimeout(200);
      const s = await page.evaluate(() => {
        const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
        return { playing: h.store.getState().playing, proxying: h.store.getState().proxying, copies: h.autoCopies.get().paths };
      });
      if (!s.playing) break;
      expect(s.proxying).toEqual({});
      expect(s.copies).toEqual({});
    }
    await page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.clock.pause());
    await page.waitForFunction(
      (key) => !!(window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.autoCopies.get().paths[key],
      heavy.hash,
      { timeout: 120_000 },
    );
    const played = await page.evaluate((a) => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.playedPath(a), heavy);
    expect(played).not.toBe(heavy.path);
    expect(played).toContain("proxies");
    await page.context().close();
  });
});
