// Media entering a project against the real native side: three files imported through the file
// dialog, dragged from the media browser onto the timeline with real mouse events, then trimmed,
// moved and split, each step taken back by undo; files dropped on the window from the file
// manager; and a file that moved found again through the relink sheet.
import { copyFileSync, realpathSync, renameSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { editorState, makeClipAndSong, newProject, projectOf } from "./editor_page";
import { startHost, type Host } from "./host";
import { ffmpegFile } from "./media_cache";
import { FFMPEG } from "./preview_media";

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

/** clip.mp4 (4 s), song.wav (6 s) and a 3-second 240p video, each in its own folder. */
function makeMedia(name: string): { clip: string; song: string; other: string } {
  const dir = join(realpathSync(host.home), name);
  const [clip, song] = makeClipAndSong(dir);
  const other = ffmpegFile(
    join(dir, "other.mp4"),
    [
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=426x240:rate=25:duration=3",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
    ],
    FFMPEG,
  );
  return { clip, song, other };
}

/** Every clip as [track index, asset name, start, duration] in milliseconds, in track order. */
async function layout(page: Page): Promise<[number, string, number, number][]> {
  const p = (await projectOf(page))!;
  const name = (id?: string) => p.assets.find((a) => a.id === id)?.name ?? "";
  return p.tracks.flatMap((t, i) =>
    t.clips.map((c) => [i, name(c.assetId), Math.round(c.start * 1000), Math.round(c.duration * 1000)] as [number, string, number, number]),
  );
}

const undoLabel = async (page: Page) => (await editorState<{ undoLabel: string }>(page)).undoLabel;
/** Polls with room for a loaded machine. */
const poll = <T>(fn: () => Promise<T>) => expect.poll(fn, { timeout: 20_000 });
const frame = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
const timeline = (page: Page) => page.getByRole("region", { name: "Timeline" });
const media = (page: Page) => page.getByRole("list", { name: "Project media" });
/** A file's tile: named by the file, then what else it shows. */
const tile = (page: Page, file: string) => media(page).getByRole("button", { name: new RegExp(`^${file.replace(/[.]/g, "\\.")}(, |$)`) });

async function boxOf(page: Page, selector: string) {
  const b = await timeline(page).locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} is not drawn`);
  return b;
}

/** A press, moves in several steps with a frame between them, and a release. */
async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 6; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / 6, from.y + ((to.y - from.y) * i) / 6);
    await frame(page);
  }
  await page.mouse.up();
}

/** Drags a media tile by its name onto a page position. */
async function dragTile(page: Page, name: string, to: { x: number; y: number }) {
  const locator = tile(page, name);
  // The panel is short: the tile is scrolled into view and pressed near its top.
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (!box) throw new Error(`${name} is not in the browser`);
  await drag(page, { x: box.x + box.width / 2, y: box.y + 12 }, to);
}

const mainTrack = (p: Project) => p.tracks.find((t) => t.main)!;

async function importThree(page: Page, files: { clip: string; song: string; other: string }) {
  await host.test("dialogs", { answers: [[files.clip, files.song, files.other]] });
  await page.keyboard.press("Control+i");
  // Placeholders first, then every one of them probed.
  await expect
    .poll(async () => (await projectOf(page))!.assets.map((a) => [a.name, a.hash !== ""]), { timeout: 60_000 })
    .toEqual([
      ["clip.mp4", true],
      ["song.wav", true],
      ["other.mp4", true],
    ]);
  // A known scale: 40 pixels per second.
  await page.getByRole("slider", { name: "Timeline zoom" }).fill(String(Math.log(20) / Math.log(400)));
  await poll(async () => Math.round((await editorState<{ zoom: number }>(page)).zoom)).toBe(40);
}

describe("importing media", () => {
  it("imports three files, drags them onto the timeline, trims, moves and splits, each one undo step", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    const files = makeMedia("three");
    await importThree(page, files);
    for (const name of ["clip.mp4", "song.wav", "other.mp4"]) await tile(page, name).waitFor();

    const steps: Awaited<ReturnType<typeof layout>>[] = [await layout(page)];
    const p0 = (await projectOf(page))!;
    const main = await boxOf(page, `[data-track="${mainTrack(p0).id}"]`);
    const mainY = main.y + main.height / 2;
    const lanesLeft = main.x;

    // The first video onto the empty main track.
    await dragTile(page, "clip.mp4", { x: lanesLeft + 20, y: mainY });
    await poll(() => layout(page)).toEqual([[p0.tracks.indexOf(mainTrack(p0)), "clip.mp4", 0, 4000]]);
    expect(await undoLabel(page)).toBe("Add clip");
    steps.push(await layout(page));

    // The second past the end of the main track goes after it.
    await dragTile(page, "other.mp4", { x: lanesLeft + 4 * 40 + 80, y: mainY });
    await poll(async () => (await layout(page)).map((c) => c.slice(1))).toEqual([
      ["clip.mp4", 0, 4000],
      ["other.mp4", 4000, 3000],
    ]);
    steps.push(await layout(page));

    // Sound dropped on the main track at 1 s becomes a connected sound clip there.
    await dragTile(page, "song.wav", { x: lanesLeft + 40, y: mainY });
    await poll(
      async () => (await projectOf(page))!.tracks.find((t) => t.kind === "audio" && t.clips.length > 0)?.clips[0].start,
    ).toBeCloseTo(1, 2);
    steps.push(await layout(page));

    let p = (await projectOf(page))!;
    const [first, second] = mainTrack(p).clips;
    const song = p.tracks.find((t) => t.kind === "audio" && t.clips.length > 0)!.clips[0];

    // Trim the second video's end 40 pixels (1 s) left.
    let b = await boxOf(page, `[data-clip="${second.id}"]`);
    await drag(page, { x: b.x + b.width - 2, y: b.y + b.height / 2 }, { x: b.x + b.width - 42, y: b.y + b.height / 2 });
    await poll(async () => mainTrack((await projectOf(page))!).clips[1].duration).toBeCloseTo(2, 2);
    expect(await undoLabel(page)).toBe("Trim");
    steps.push(await layout(page));

    // Move the song 100 pixels (2.5 s) right.
    b = await boxOf(page, `[data-clip="${song.id}"]`);
    await drag(page, { x: b.x + b.width / 2, y: b.y + b.height / 2 }, { x: b.x + b.width / 2 + 100, y: b.y + b.height / 2 });
    await poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).find((c) => c.id === song.id)?.start).toBeCloseTo(
      3.5,
      1,
    );
    expect(await undoLabel(page)).toBe("Move");
    steps.push(await layout(page));

    // The playhead at 2 s from the ruler, the first clip selected and split there.
    const ruler = await page.getByRole("slider", { name: "Playhead" }).boundingBox();
    b = await boxOf(page, `[data-clip="${first.id}"]`);
    await page.mouse.click(b.x + 80, ruler!.y + ruler!.height / 2);
    await poll(async () => (await editorState<{ playhead: number }>(page)).playhead).toBeCloseTo(2, 1);
    await page.mouse.click(b.x + 20, b.y + b.height / 2);
    await page.keyboard.press("Control+b");
    await poll(async () => mainTrack((await projectOf(page))!).clips.length).toBe(3);

    // Undo takes each step back in turn, down to the imported media with nothing placed.
    for (const expected of steps.reverse()) {
      await page.keyboard.press("Control+z");
      await poll(() => layout(page)).toEqual(expected);
    }
    p = (await projectOf(page))!;
    expect(p.assets.every((a) => a.hash !== "")).toBe(true);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("places files dropped on the window where they land, at their real length", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    const files = makeMedia("dropped");
    const p0 = (await projectOf(page))!;
    const lane = await boxOf(page, `[data-track="${mainTrack(p0).id}"]`);
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    await host.test("drop", { paths: [files.clip, files.song], x: (lane.x + 30) * ratio, y: (lane.y + lane.height / 2) * ratio });
    await expect
      .poll(async () => (await projectOf(page))!.assets.map((a) => [a.name, a.hash !== ""]), { timeout: 60_000 })
      .toEqual([
        ["clip.mp4", true],
        ["song.wav", true],
      ]);
    // The video on the main track trimmed from the placeholder's 5 s to its own 4 s; the sound connected.
    await poll(async () => mainTrack((await projectOf(page))!).clips.map((c) => Math.round(c.duration * 1000))).toEqual([4000]);
    const p = (await projectOf(page))!;
    const sound = p.tracks.find((t) => t.kind === "audio" && t.clips.length > 0)!;
    expect(Math.round(sound.clips[0].duration * 1000)).toBe(6000);
    // One step added the media; undo takes the clips back but never shows a placeholder.
    await page.keyboard.press("Control+z");
    await poll(async () => (await layout(page)).length).toBe(0);
    expect((await projectOf(page))!.assets.every((a) => a.hash !== "")).toBe(true);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("places a dropped file the project already holds as that asset, by its path or by its content", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    const files = makeMedia("twins");
    // The same bytes under another name, as a copy on the desktop would be.
    const copy = join(dirname(files.clip), "take.mp4");
    copyFileSync(files.clip, copy);
    const drop = async (paths: string[]) => {
      const lane = await boxOf(page, `[data-track="${mainTrack((await projectOf(page))!).id}"]`);
      const ratio = await page.evaluate(() => window.devicePixelRatio);
      await host.test("drop", { paths, x: (lane.x + 30) * ratio, y: (lane.y + lane.height / 2) * ratio });
    };
    const held = async () => {
      const p = (await projectOf(page))!;
      const clips = mainTrack(p).clips;
      // A drop inside a clip splits it there, so the lengths are summed.
      return {
        assets: p.assets.map((a) => [a.name, a.hash !== ""]),
        ofTheAsset: clips.every((c) => c.assetId === p.assets[0]?.id),
        length: Math.round(clips.reduce((t, c) => t + c.duration, 0) * 1000),
      };
    };
    await drop([files.clip]);
    await expect.poll(held, { timeout: 60_000 }).toEqual({ assets: [["clip.mp4", true]], ofTheAsset: true, length: 4000 });
    // Dropped again from the same place.
    await drop([files.clip]);
    await expect.poll(held, { timeout: 60_000 }).toEqual({ assets: [["clip.mp4", true]], ofTheAsset: true, length: 8000 });
    // Under another name: read, found to be the same content, and placed as the asset already held.
    await drop([copy]);
    await expect.poll(held, { timeout: 60_000 }).toEqual({ assets: [["clip.mp4", true]], ofTheAsset: true, length: 12000 });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("sorts, searches, labels from the menu and keeps its view across a reload", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await importThree(page, makeMedia("browse"));
    await page.getByRole("radio", { name: "List" }).click();
    await page.getByRole("button", { name: "Sort by date added" }).click();
    await page.getByRole("menuitem", { name: "Length" }).click();
    const names = () =>
      media(page)
        .locator("[data-asset] .mb-name__text")
        .evaluateAll((els) => els.map((e) => e.textContent));
    await poll(names).toEqual(["song.wav", "clip.mp4", "other.mp4"]);
    await page.getByRole("button", { name: "Length", exact: true }).click();
    await poll(names).toEqual(["other.mp4", "clip.mp4", "song.wav"]);

    // The codec finds the videos though their names do not hold it.
    await page.getByPlaceholder("Search media").fill("h264");
    await poll(names).toEqual(["other.mp4", "clip.mp4"]);
    await page.getByPlaceholder("Search media").fill("");

    await tile(page, "song.wav").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Label: Gold" }).click();
    await poll(async () => (await projectOf(page))!.assets.find((a) => a.name === "song.wav")!.label).toBe("gold");
    expect(await undoLabel(page)).toBe("Label");

    await page.reload();
    await page.getByRole("button", { name: "New project" }).click();
    await page.getByRole("radio", { name: "List" }).waitFor();
    expect(await page.getByRole("radio", { name: "List" }).getAttribute("aria-checked")).toBe("true");
    await page.getByRole("button", { name: "Sort by length" }).waitFor();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("fennlow.mediaView")))!)).toEqual({
      view: "list",
      sort: "duration",
      descending: true,
    });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("finds a file that was renamed after the project was saved", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    const files = makeMedia("moved");
    await importThree(page, files);
    await tile(page, "clip.mp4").click();
    await page.keyboard.press("e");
    await poll(async () => (await layout(page)).length).toBe(1);
    await page.keyboard.press("Control+s");
    await page.getByTestId("save-state").getByText("Saved").waitFor();
    const path = (await editorState<{ path: string }>(page)).path;

    const renamed = join(realpathSync(host.home), "moved", "clip renamed.mp4");
    renameSync(files.clip, renamed);
    await host.test("dialogs", { answers: [[path]] });
    await page.keyboard.press("Control+o");
    await poll(async () => (await editorState<{ missing: string[] }>(page)).missing?.length ?? -1).toBe(1);
    const clipId = (await projectOf(page))!.tracks.flatMap((t) => t.clips)[0].id;
    await poll(() => timeline(page).locator(`[data-clip="${clipId}"].is-missing`).count()).toBe(1);

    await page.locator(".missing-notice").getByRole("button", { name: "Find missing file" }).click();
    const sheet = page.getByRole("dialog", { name: "Find missing file" });
    await sheet.getByText("Fennlow can't find clip.mp4.").waitFor();
    await host.test("dialogs", { answers: [[renamed]] });
    await sheet.getByRole("button", { name: "Find it" }).click();
    await sheet.waitFor({ state: "detached" });

    const p = (await projectOf(page))!;
    expect(p.assets.find((a) => a.name === "clip.mp4")!.path).toBe(renamed);
    expect((await editorState<{ missing: string[]; undoLabel: string }>(page)).undoLabel).toBe("Find file");
    // The clip draws again and its picture comes from the file at its new place.
    await poll(() => timeline(page).locator(`[data-clip="${clipId}"].is-missing`).count()).toBe(0);
    await tile(page, "clip.mp4").locator("img").first().waitFor({ timeout: 60_000 });
    // A picture of the screen for a person to look at, when asked for.
    if (process.env.FENNLOW_SHOT_DIR) await page.screenshot({ path: join(process.env.FENNLOW_SHOT_DIR, "media-browser.png") });
    // While the file was missing, the player may have asked for it at its old place.
    expect(errors.filter((e) => !e.includes("status of 404"))).toEqual([]);
    await page.context().close();
  });
});
