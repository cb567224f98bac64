// The viewer's picture after its scene is rebuilt while stopped: whatever rebuilt it (a clip
// moved under the playhead, a trip to Settings, a workspace switch, a scrub that holds still),
// the frame drawn is the one at the playhead. The clip carries its own frame number burnt in as
// ten black and white stripes (and as a timecode for a person looking at a screenshot).
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { add_track, make_clip, new_project, serialize_project, type Asset, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../packages/preview/src/media/asset_record";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { FFMPEG } from "./preview_media";

let host: Host;
let browser: Browser;
let asset: Asset;
let soundFirst: Asset;

const FPS = 25;
const SECONDS = 8;

/**
 * 320 × 180 at 25 fps: frame n shows n in binary as nine stripes 32 pixels wide (bit 0 on the
 * left; white for 1) and a tenth always white, so that no picture reads as frame 0; above and
 * below a grey band with the frame's time written in it.
 */
function numberedClip(dir: string, name = "numbered.mp4", input: string[] = [], output: string[] = []): string {
  const out = join(dir, name);
  const bit = "if(gte(X,288),1,mod(floor(N/pow(2,floor(X/32))),2))";
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `color=c=black:s=320x180:r=${FPS}:d=${SECONDS}`,
    ...input,
    "-vf",
    `format=gray,geq=lum='if(between(Y,60,119),80,if(${bit},235,16))',format=yuv420p,drawtext=text='%{pts\\:hms}':fontsize=28:fontcolor=white:x=(w-text_w)/2:y=76`,
    "-c:v",
    "libx264",
    "-g",
    "50",
    "-bf",
    "2",
    "-crf",
    "16",
    ...output,
    out,
  ]);
  return out;
}

/**
 * The numbered clip in Matroska with a tone in AAC, its timestamps from 3 s: the encoder's priming
 * starts the sound 21 ms before the first picture.
 */
const soundFirstClip = (dir: string) =>
  numberedClip(
    dir,
    "numbered-sound-first.mkv",
    ["-f", "lavfi", "-i", `sine=f=440:r=48000:d=${SECONDS}`],
    ["-c:a", "aac", "-shortest", "-output_ts_offset", "3"],
  );

/** The number one picture beside a sound shows, drawn as the numbered clip's stripes. */
const PICTURE = 341;

/**
 * One picture showing PICTURE, encoded with `codec` beside 8 s of a tone in an mp4, marked as
 * nothing (not a cover): as a song's picture is put beside it by hand.
 */
function onePictureClip(dir: string, codec: "libx264" | "mjpeg"): string {
  const picture = join(dir, "picture.png");
  const bit = `if(gte(X,288),1,mod(floor(${PICTURE}/pow(2,floor(X/32))),2))`;
  const stripes = `format=gray,geq=lum='if(between(Y,60,119),80,if(${bit},235,16))',format=rgb24`;
  execFileSync(FFMPEG, ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x180", "-frames:v", "1", "-vf", stripes, picture]);
  const out = join(dir, `one-picture-${codec}.mp4`);
  const tone = ["-f", "lavfi", "-i", `sine=f=440:r=48000:d=${SECONDS}`];
  const encoder = codec === "mjpeg" ? ["-c:v", "mjpeg", "-q:v", "2"] : ["-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p"];
  execFileSync(FFMPEG, ["-v", "error", "-y", "-i", picture, ...tone, "-map", "0:v", "-map", "1:a", ...encoder, "-c:a", "aac", out]);
  return out;
}

const onePicture: Partial<Record<"libx264" | "mjpeg", Asset>> = {};

beforeAll(async () => {
  host = await startHost({ env: { FENNLOW_MEDIA_SERVER: "1" } });
  const media = join(host.home, "cache", "com.tolvdevelopers.fennlow", "frames-test");
  mkdirSync(media, { recursive: true });
  for (const codec of ["libx264", "mjpeg"] as const) {
    const [record] = (await host.call("probe_media", { paths: [onePictureClip(media, codec)] })).value as { ok?: ProbeRecord }[];
    if (!record?.ok) throw new Error("probe failed: " + JSON.stringify(record));
    onePicture[codec] = assetFromProbe(record.ok);
  }
  const probed = await host.call("probe_media", { paths: [numberedClip(media)] });
  const [first] = probed.value as { ok?: ProbeRecord }[];
  if (!first?.ok) throw new Error("probe failed: " + JSON.stringify(probed.value));
  asset = assetFromProbe(first.ok);
  const [second] = (await host.call("probe_media", { paths: [soundFirstClip(media)] })).value as { ok?: ProbeRecord }[];
  if (!second?.ok) throw new Error("probe failed");
  soundFirst = assetFromProbe(second.ok);
  browser = await launchBrowser({ gpu: true });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

type Hook = {
  viewer: {
    readSmall(w: number, h: number): Uint8Array | null;
    status(): { waiting: number; inexact: number; time: number };
    pool: { stats: { renders: number }; peek(clipId: string): HTMLMediaElement | undefined };
  };
  store: { getState(): { playhead: number; workspace: string } };
  clock: { play(): void; pause(): void };
  applyEdit(f: (p: Project) => Project, label: string): boolean;
  onPicture(listener: () => void): () => void;
};

/** Saves the project through the native side and opens it from Home, in the full workspace. */
async function openProject(name: string, more: (p: Project) => Project = (p) => p, clipAsset: Asset = asset): Promise<Page> {
  let project = new_project({ name, width: 320, height: 180, fps: { num: FPS, den: 1 } });
  project.assets.push(clipAsset);
  project.tracks
    .find((t) => t.main)!
    .clips.push(
      make_clip({
        id: "clip_numbered",
        name: clipAsset.name,
        start: 0,
        duration: SECONDS,
        in: 0,
        out: SECONDS,
        assetId: clipAsset.id,
      }),
    );
  project = more(project);
  const path = (await host.call("new_project_path", { name })).value as string;
  expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.workspace", "dadurid");
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();
  return page;
}

/** The frame number the viewer shows now, read from the stripes; null without a picture of the clip. */
const shownFrame = (page: Page) =>
  page.evaluate(() => {
    const h = (window as unknown as { __fennlowViewer?: Hook }).__fennlowViewer;
    const px = h?.viewer.readSmall(160, 90);
    if (!px) return null;
    // Stripes above and below the grey band: either way up, row 12 is a stripe row.
    const white = (bit: number) => px[(12 * 160 + bit * 16 + 8) * 4 + 1] > 128;
    if (!white(9)) return null;
    let n = 0;
    for (let bit = 0; bit < 9; bit++) if (white(bit)) n |= 1 << bit;
    return n;
  });

const playhead = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.getState().playhead);

/** Types a time into the transport's timecode field, as a user does. */
async function goTo(page: Page, timecode: string): Promise<void> {
  const field = page.getByRole("textbox", { name: "Timecode" });
  await field.click();
  await field.fill(timecode);
  await field.press("Enter");
}

/** The frame at the playhead for a clip that starts at `start`. */
const expectedFrame = async (page: Page, start = 0) => Math.round(((await playhead(page)) - start) * FPS);

async function waitForFrame(page: Page, frame: number): Promise<void> {
  // A loaded machine may take its time to load the clip the first time.
  await expect.poll(() => shownFrame(page), { timeout: 60_000 }).toBe(frame);
}

describe("the viewer after its scene is rebuilt while stopped", () => {
  it.each([
    [
      "a clip moved under the playhead",
      async (page: Page): Promise<number> => {
        await goTo(page, "00:00:02:00");
        await waitForFrame(page, 50);
        await page.evaluate(() =>
          (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.applyEdit(
            (p) => ({ ...p, tracks: p.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => ({ ...c, start: 1 })) })) }),
            "Move",
          ),
        );
        return 1;
      },
    ],
    [
      "a trip to Settings and back",
      async (page: Page): Promise<number> => {
        await goTo(page, "00:00:02:10");
        await waitForFrame(page, 60);
        await page.keyboard.press("Control+,");
        await page.getByRole("button", { name: "Back", exact: true }).click();
        await page.getByTestId("viewer-canvas").waitFor();
        return 0;
      },
    ],
    [
      "a switch to the easy workspace and back",
      async (page: Page): Promise<number> => {
        await goTo(page, "00:00:03:00");
        await waitForFrame(page, 75);
        await page.keyboard.press("Control+1");
        await expect
          .poll(() => page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.getState().workspace))
          .toBe("darazav");
        await waitForFrame(page, 75);
        await page.keyboard.press("Control+2");
        await page.getByRole("textbox", { name: "Timecode" }).waitFor();
        return 0;
      },
    ],
    [
      "a scrub on the ruler that holds still",
      async (page: Page): Promise<number> => {
        const ruler = (await page.locator(".tl-ruler").boundingBox())!;
        await page.mouse.move(ruler.x + 40, ruler.y + ruler.height / 2);
        await page.mouse.down();
        await page.mouse.move(ruler.x + 160, ruler.y + ruler.height / 2, { steps: 12 });
        await page.mouse.move(ruler.x + 120, ruler.y + ruler.height / 2, { steps: 6 });
        // Checked while the button is still down.
        return 0;
      },
    ],
  ] as const)("shows the frame at the playhead after %s", async (_what, trigger) => {
    const page = await openProject(`Frames ${_what}`);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await waitForFrame(page, 0);
    const start = await trigger(page);
    const frame = await expectedFrame(page, start);
    expect(frame).toBeGreaterThan(0);
    await waitForFrame(page, frame);
    await page.mouse.up();
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

/** How many pictures the viewer has drawn. */
const renders = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.pool.stats.renders);

/** The count once the picture is complete and exact and no draw came for 300 ms. */
async function quietRenders(page: Page): Promise<number> {
  let last = -1;
  await expect
    .poll(
      async () => {
        const status = await page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.status());
        const now = await renders(page);
        const quiet = status.waiting === 0 && status.inexact === 0 && now === last;
        last = now;
        return quiet;
      },
      { timeout: 60_000, interval: 300 },
    )
    .toBe(true);
  return last;
}

describe("the viewer during timeline gestures", () => {
  it("draws nothing for gestures that leave the picture as it is, and draws an edit under the playhead", async () => {
    // A colour clip on a track above, from 30 s: far from the playhead at 2 s.
    const page = await openProject("Frames quiet", (p) => {
      const q = add_track(p, "video");
      q.tracks
        .find((t) => t.kind === "video" && !t.main)!
        .clips.push(make_clip({ id: "clip_far", name: "far", start: 30, duration: 4, colour: "#3366ff" }));
      return q;
    });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await goTo(page, "00:00:02:00");
    await waitForFrame(page, 50);
    const before = await quietRenders(page);

    // Zooming the timeline, selecting the far clip, dragging it along its track and releasing.
    const timeline = page.getByRole("region", { name: "Timeline" });
    const far = timeline.locator('[data-clip="clip_far"]');
    for (const value of [0.5, 0.45, 0.4, 0.35]) {
      await page.getByRole("slider", { name: "Timeline zoom" }).fill(String(value));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    }
    const b = (await far.boundingBox())!;
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + b.width / 2, y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) {
      await page.mouse.move(b.x + b.width / 2 + i * 5, y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    }
    await page.mouse.up();
    const moved = () =>
      page.evaluate(() => {
        const p = (
          window as unknown as { __fennlowViewer: { store: { getState(): { project: Project; selection: string[] } } } }
        ).__fennlowViewer.store.getState();
        return { start: p.project.tracks.flatMap((t) => t.clips).find((c) => c.id === "clip_far")!.start, selection: p.selection };
      });
    await expect.poll(async () => (await moved()).start).toBeGreaterThan(30);
    expect((await moved()).selection).toEqual(["clip_far"]);
    expect(await renders(page)).toBe(before);

    // An edit under the playhead is drawn: the numbered clip moved 1 s later shows frame 25.
    await page.evaluate(() =>
      (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.applyEdit(
        (p) => ({ ...p, tracks: p.tracks.map((t) => (t.main ? { ...t, clips: t.clips.map((c) => ({ ...c, start: 1 })) } : t)) }),
        "Move",
      ),
    );
    await waitForFrame(page, 25);
    expect(await renders(page)).toBeGreaterThan(before);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("the viewer at Play", () => {
  it("starts the video within Play, and the first picture it draws after is one that moved", async () => {
    const page = await openProject("Frames play");
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await goTo(page, "00:00:02:00");
    await waitForFrame(page, 50);
    await quietRenders(page);
    const answer = await page.evaluate(async () => {
      const h = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer;
      const shown = () => {
        const px = h.viewer.readSmall(160, 90);
        const white = (bit: number) => !!px && px[(12 * 160 + bit * 16 + 8) * 4 + 1] > 128;
        let n = 0;
        for (let bit = 0; bit < 9; bit++) if (white(bit)) n |= 1 << bit;
        return white(9) ? n : null;
      };
      const drawn: { frame: number | null; at: number }[] = [];
      const off = h.onPicture(() => drawn.push({ frame: shown(), at: Math.round(h.viewer.status().time * 25) }));
      const el = h.viewer.pool.peek("clip_numbered")!;
      h.clock.play();
      const atOnce = !el.paused;
      const limit = performance.now() + 60_000;
      while (!drawn.some((d) => d.frame !== 50) && performance.now() < limit) await new Promise((ok) => requestAnimationFrame(ok));
      off();
      h.clock.pause();
      return { atOnce, first: drawn[0] };
    });
    expect(answer.atOnce).toBe(true);
    // Drawn for a later frame of the clock, or showing a later frame of the video: never the
    // stopped picture drawn again (a draw the page waits on while the video starts).
    expect(answer.first.at !== 50 || answer.first.frame !== 50, JSON.stringify(answer.first)).toBe(true);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("the viewer with sound before the first picture", () => {
  it("shows the frame the playhead names in an mkv whose AAC sound starts first", async () => {
    // Its element keeps the container's times, 3 s on and the sound's first: the picture is sought there.
    expect(soundFirst.videoStart! - soundFirst.startTime!).toBeGreaterThan(0.01);
    const page = await openProject("Frames sound first", undefined, soundFirst);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const shown: (number | null)[] = [];
    for (const [timecode, frame] of [
      ["00:00:00:01", 1],
      ["00:00:02:20", 70],
      ["00:00:03:20", 95],
      ["00:00:07:04", 179],
    ] as const) {
      await goTo(page, timecode);
      expect(await expectedFrame(page)).toBe(frame);
      await expect.poll(() => shownFrame(page), { timeout: 60_000 }).toBe(frame);
      shown.push(await shownFrame(page));
    }
    console.log(`sound first: ${JSON.stringify(shown)}`);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("the viewers with one picture beside a sound", () => {
  const TIMES = [0, 0.5, 4, 7.9];
  it.each([
    ["libx264", "placed on the timeline"],
    ["mjpeg", "placed on the timeline"],
    // No clip uses it, so no copy is made: the source viewer shows its poster.
    ["mjpeg", "only in the project's media"],
  ] as const)("show the %s picture over the clip's whole length, %s", { timeout: 300_000 }, async (codec, where) => {
    const picture = onePicture[codec]!;
    expect(picture.kind).toBe("video");
    expect(picture.duration).toBeCloseTo(SECONDS, 2);
    const placed = where === "placed on the timeline";
    const unplaced = (p: Project) => (placed ? p : { ...p, tracks: p.tracks.map((t) => ({ ...t, clips: [] })) });
    const page = await openProject(`One ${codec} picture ${where}`, unplaced, picture);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const program: (number | null)[] = [];
    for (const t of placed ? TIMES : []) {
      await page.evaluate(
        (t) =>
          (window as unknown as { __fennlowViewer: { store: { setState(s: object): void } } }).__fennlowViewer.store.setState({
            playhead: t,
          }),
        t,
      );
      // Until its picture shows: one the page cannot decode shows once its copy or poster is there.
      await expect.poll(() => shownFrame(page), { timeout: 120_000 }).toBe(PICTURE);
      program.push(await shownFrame(page));
    }
    // The source viewer, read from what it draws: its element, or a picture drawn over it.
    await page.evaluate((id) => {
      const w = window as unknown as {
        __fennlowActions: { run(a: string): void };
        __fennlowViewer: { store: { setState(s: object): void } };
      };
      w.__fennlowActions.run("view.source");
      w.__fennlowViewer.store.setState({ browserAsset: id });
    }, picture.id);
    const source: (number | string)[] = [];
    for (const t of TIMES) {
      const read = () =>
        page.evaluate(async (t) => {
          const v = document.querySelector<HTMLVideoElement>(".source-monitor video");
          if (!v) return "no element";
          if (v.readyState >= 1 && Math.abs(v.currentTime - t) > 0.001) {
            v.currentTime = t;
            await new Promise((ok) => v.addEventListener("seeked", ok, { once: true }));
          }
          const c = document.createElement("canvas");
          c.width = 160;
          c.height = 90;
          const g = c.getContext("2d", { willReadFrequently: true })!;
          const still = document.querySelector<HTMLCanvasElement>(".source-monitor__still");
          const drawn = still && still.width > 0 ? still : v.readyState >= 2 ? v : null;
          if (!drawn) return "nothing";
          g.drawImage(drawn, 0, 0, 160, 90);
          const px = g.getImageData(0, 0, 160, 90).data;
          const white = (bit: number) => px[(12 * 160 + bit * 16 + 8) * 4 + 1] > 128;
          if (!white(9)) return "black";
          let n = 0;
          for (let bit = 0; bit < 9; bit++) if (white(bit)) n |= 1 << bit;
          return n;
        }, t);
      await expect.poll(read, { timeout: 120_000 }).toBe(PICTURE);
      source.push(await read());
    }
    console.log(`one ${codec} picture ${where}: program ${JSON.stringify(program)}, source ${JSON.stringify(source)}`);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
