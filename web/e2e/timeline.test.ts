// The timeline with real mouse events against the real native side: a clip dragged along its
// track, an edge trimmed, a clip split at the playhead, each one undo step that undo takes back;
// a press without movement only selects.
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, new_project, serialize_project, type Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { makeVideos, newProject, placeClipAndSong, waitForMedia } from "./editor_page";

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

interface Shown {
  project: Project | null;
  zoom: number;
  selection: string[];
  playhead: number;
  canUndo: boolean;
}

const state = (page: Page) => page.evaluate(() => (window as unknown as { __fennlowPerf: { state(): Shown } }).__fennlowPerf.state());

/** Every clip as [track index, start, duration] rounded to milliseconds, in track order. */
async function layout(page: Page): Promise<[number, number, number][]> {
  const p = (await state(page)).project!;
  return p.tracks.flatMap((t, i) =>
    t.clips.map((c) => [i, Math.round(c.start * 1000) / 1000, Math.round(c.duration * 1000) / 1000] as [number, number, number]),
  );
}

async function openWithClips(): Promise<{ page: Page; errors: string[] }> {
  const { page, errors } = await newProject(browser, host);
  await placeClipAndSong(page, host);
  await expect.poll(async () => (await layout(page)).length).toBe(3);
  // A known scale: 40 pixels per second.
  await page.getByRole("slider", { name: "Timeline zoom" }).fill(String(Math.log(20) / Math.log(400)));
  await expect.poll(async () => Math.round((await state(page)).zoom)).toBe(40);
  return { page, errors };
}

const timeline = (page: Page) => page.getByRole("region", { name: "Timeline" });

async function box(page: Page, clipId: string) {
  const b = await timeline(page).locator(`[data-clip="${clipId}"]`).boundingBox();
  if (!b) throw new Error(`clip ${clipId} is not drawn`);
  return b;
}

/** A press, moves in a few steps with a frame between them, and a release. */
async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / 5, from.y + ((to.y - from.y) * i) / 5);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
  }
  await page.mouse.up();
}

describe("timeline", () => {
  it("moves, trims and splits clips with the mouse, each one undo step", async () => {
    const { page, errors } = await openWithClips();
    const before = await layout(page);
    const p = (await state(page)).project!;
    const main = p.tracks.findIndex((t) => t.main);
    const [first, second] = p.tracks[main].clips;
    const songTrack = p.tracks.findIndex((t) => t.kind === "audio" && t.clips.length > 0);
    const song = p.tracks[songTrack].clips[0];
    expect(second.start).toBeCloseTo(4, 3);

    // A press without movement selects and adds no step.
    const undoBefore = (await state(page)).canUndo;
    let b = await box(page, song.id);
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    expect((await state(page)).selection).toContain(song.id);
    expect(await layout(page)).toEqual(before);
    expect((await state(page)).canUndo).toBe(undoBefore);

    // Move the song 100 pixels (2.5 s) right; its ends land away from every snap point.
    await drag(page, { x: b.x + b.width / 2, y: b.y + b.height / 2 }, { x: b.x + b.width / 2 + 100, y: b.y + b.height / 2 });
    await expect.poll(async () => (await state(page)).project!.tracks[songTrack].clips[0].start).toBeCloseTo(2.5, 1);
    const moved = await layout(page);

    // Trim the second clip's end 40 pixels (1 s) left.
    b = await box(page, second.id);
    await drag(page, { x: b.x + b.width - 2, y: b.y + b.height / 2 }, { x: b.x + b.width - 42, y: b.y + b.height / 2 });
    await expect.poll(async () => (await state(page)).project!.tracks[main].clips[1].duration).toBeCloseTo(3, 1);
    const trimmed = await layout(page);

    // Put the playhead at 1 s from the ruler, select the first clip and split it.
    const ruler = await page.getByRole("slider", { name: "Playhead" }).boundingBox();
    const firstBox = await box(page, first.id);
    await page.mouse.click(firstBox.x + 40, ruler!.y + ruler!.height / 2);
    await expect.poll(async () => (await state(page)).playhead).toBeCloseTo(1, 1);
    await page.mouse.click(firstBox.x + firstBox.width / 2, firstBox.y + firstBox.height / 2);
    await page.keyboard.press("Control+b");
    await expect.poll(async () => (await state(page)).project!.tracks[main].clips.length).toBe(3);

    // Undo takes each edit back, one step at a time.
    await page.keyboard.press("Control+z");
    await expect.poll(() => layout(page)).toEqual(trimmed);
    await page.keyboard.press("Control+z");
    await expect.poll(() => layout(page)).toEqual(moved);
    await page.keyboard.press("Control+z");
    await expect.poll(() => layout(page)).toEqual(before);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("snaps a dragged clip's end to the playhead within 8 pixels, not beyond", async () => {
    const { page } = await openWithClips();
    const p = (await state(page)).project!;
    const songTrack = p.tracks.findIndex((t) => t.kind === "audio" && t.clips.length > 0);
    const song = p.tracks[songTrack].clips[0];
    // The playhead at 7 s; the 6-second song dragged so that its end lands 5 pixels short of
    // it, with its start far from every other point.
    const ruler = (await page.getByRole("slider", { name: "Playhead" }).boundingBox())!;
    const b = await box(page, song.id);
    await page.mouse.click(b.x + 280, ruler.y + ruler.height / 2);
    await expect.poll(async () => (await state(page)).playhead).toBeCloseTo(7, 1);
    const y = b.y + b.height / 2;
    await drag(page, { x: b.x + 20, y }, { x: b.x + 20 + 40 - 5, y });
    await expect.poll(async () => (await state(page)).project!.tracks[songTrack].clips[0].start).toBeCloseTo(1, 3);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await state(page)).project!.tracks[songTrack].clips[0].start).toBeCloseTo(0, 3);
    // 12 pixels short stays where the pointer put it (0.7 s).
    await drag(page, { x: b.x + 20, y }, { x: b.x + 20 + 40 - 12, y });
    await expect.poll(async () => (await state(page)).project!.tracks[songTrack].clips[0].start).toBeCloseTo(0.7, 1);
    await page.context().close();
  });

  it("adds a marker from a lane's menu and deletes a clip from its own, each undone", async () => {
    const { page, errors } = await openWithClips();
    const p = (await state(page)).project!;
    const main = p.tracks.findIndex((t) => t.main);
    const [first, second] = p.tracks[main].clips;
    const a = await box(page, first.id);
    // Past the clips of the main track, 9 s along its lane.
    const lane = (await timeline(page).locator(`[data-track="${p.tracks[main].id}"]`).boundingBox())!;
    await page.mouse.click(a.x + 360, lane.y + lane.height / 2, { button: "right" });
    await page.getByRole("menuitem", { name: /Add marker here/ }).click();
    await expect.poll(async () => (await state(page)).project!.markers.map((m) => Math.round(m.t * 10) / 10)).toEqual([9]);

    await page.mouse.click(a.x + a.width / 2, a.y + a.height / 2, { button: "right" });
    expect((await state(page)).selection).toContain(first.id);
    await page.getByRole("menuitem", { name: /^Delete/ }).click();
    // The main track closes the gap: the second clip moves to 0.
    await expect.poll(async () => (await state(page)).project!.tracks[main].clips.map((c) => c.id)).toEqual([second.id]);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await state(page)).project!.tracks[main].clips.length).toBe(2);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await state(page)).project!.markers.length).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("moves a clip across sound tracks but never onto a video track, ripple deletes and snaps to a marker, each undone", async () => {
    const { page, errors } = await openWithClips();
    await page.getByRole("button", { name: "Add track" }).click();
    await page.getByRole("menuitem", { name: "Add audio track" }).click();
    await expect.poll(async () => (await state(page)).project!.tracks.filter((t) => t.kind === "audio").length).toBeGreaterThan(1);
    const p = (await state(page)).project!;
    const main = p.tracks.find((t) => t.main)!;
    const song = p.tracks.flatMap((t) => t.clips).find((c) => c.name.startsWith("song"))!;
    const from = p.tracks.find((t) => t.clips.some((c) => c.id === song.id))!;
    const other = p.tracks.find((t) => t.kind === "audio" && t.id !== from.id)!;
    const trackOf = async (id: string) => (await state(page)).project!.tracks.find((t) => t.clips.some((c) => c.id === id))!.id;
    const laneBox = async (id: string) => (await timeline(page).locator(`[data-track="${id}"]`).boundingBox())!;

    // Down onto the other sound track: the clip changes track at the same time.
    let b = await box(page, song.id);
    const target = await laneBox(other.id);
    await drag(page, { x: b.x + 30, y: b.y + b.height / 2 }, { x: b.x + 30, y: target.y + target.height / 2 });
    await expect.poll(() => trackOf(song.id)).toBe(other.id);
    expect((await state(page)).project!.tracks.find((t) => t.id === other.id)!.clips[0].start).toBeCloseTo(0, 3);

    // Up onto the main video track: it stays on a sound track.
    b = await box(page, song.id);
    const video = await laneBox(main.id);
    await drag(page, { x: b.x + 30, y: b.y + b.height / 2 }, { x: b.x + 30, y: video.y + video.height / 2 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect((await state(page)).project!.tracks.find((t) => t.id === main.id)!.clips.some((c) => c.id === song.id)).toBe(false);

    // A marker at 9 s; the song's end dragged to 5 pixels short of it snaps onto it (start 3 s).
    const mainLane = await laneBox(main.id);
    b = await box(page, song.id);
    await page.mouse.click(b.x + 360, mainLane.y + mainLane.height / 2, { button: "right" });
    await page.getByRole("menuitem", { name: /Add marker here/ }).click();
    await expect.poll(async () => (await state(page)).project!.markers.length).toBe(1);
    const songStart = async () => (await state(page)).project!.tracks.flatMap((t) => t.clips).find((c) => c.id === song.id)!.start;
    const startBefore = await songStart();
    b = await box(page, song.id);
    await drag(page, { x: b.x + 20, y: b.y + b.height / 2 }, { x: b.x + 20 + 120 - 5, y: b.y + b.height / 2 });
    await expect.poll(songStart).toBeCloseTo(3, 3);

    // Ripple delete of the first main clip: the one after it closes up to 0.
    const [first, second] = main.clips;
    const fb = await box(page, first.id);
    await page.mouse.click(fb.x + fb.width / 2, fb.y + fb.height / 2);
    await page.keyboard.press("Shift+Delete");
    await expect
      .poll(async () =>
        (await state(page)).project!.tracks.find((t) => t.main)!.clips.map((c) => [c.id, Math.round(c.start * 1000) / 1000]),
      )
      .toEqual([[second.id, 0]]);

    // Undo: the deleted clip, the snapped move, the marker, the track change, one at a time.
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await state(page)).project!.tracks.find((t) => t.main)!.clips.length).toBe(2);
    await page.keyboard.press("Control+z");
    await expect.poll(songStart).toBeCloseTo(startBefore, 3);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await state(page)).project!.markers.length).toBe(0);
    await page.keyboard.press("Control+z");
    await expect.poll(() => trackOf(song.id)).toBe(from.id);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);

  it("draws filmstrips and waveforms from the caches, and marker buttons on the ruler with their colour menu", async () => {
    const { page, errors } = await openWithClips();
    const p = (await state(page)).project!;
    const main = p.tracks.find((t) => t.main)!;
    const song = p.tracks.flatMap((t) => t.clips).find((c) => c.name.startsWith("song"))!;
    const first = main.clips[0];
    // Video clips fill their tiles with filmstrip frames; sound clips draw their peaks.
    const tiles = timeline(page).locator(`[data-clip="${first.id}"] .tl-tile`);
    await expect.poll(() => tiles.count(), { timeout: 30_000 }).toBeGreaterThan(0);
    await expect
      .poll(async () => (await tiles.first().evaluate((el) => (el as HTMLElement).style.backgroundImage)).startsWith("url("), {
        timeout: 30_000,
      })
      .toBe(true);
    const wave = timeline(page).locator(`[data-clip="${song.id}"] canvas.tl-wave`);
    await expect.poll(() => wave.getAttribute("data-peaks"), { timeout: 30_000 }).toBe("ready");
    // The canvas holds drawn bars, not an empty picture.
    const inked = await wave.evaluate((c) => {
      const canvas = c as HTMLCanvasElement;
      const d = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
    expect(inked).toBeGreaterThan(100);
    // The main clip in the full workspace carries its sound's waveform too.
    await expect
      .poll(() => timeline(page).locator(`[data-clip="${first.id}"] canvas.tl-wave`).getAttribute("data-peaks"), { timeout: 30_000 })
      .toBe("ready");

    // A marker at the playhead (M); its button on the ruler recolours it through its menu.
    await timeline(page).getByRole("button", { name: "Add marker" }).click();
    await expect.poll(async () => (await state(page)).project!.markers.length).toBe(1);
    const marker = timeline(page).locator("[data-ruler-marker]");
    await marker.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Sky" }).click();
    await expect.poll(async () => (await state(page)).project!.markers[0].colour).toBe("blue");
    await expect.poll(() => marker.getAttribute("class")).toMatch(/is-blue/);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await state(page)).project!.markers[0].colour).toBe("ember");
    await marker.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete marker" }).click();
    await expect.poll(async () => (await state(page)).project!.markers.length).toBe(0);
    if (process.env.FENNLOW_SHOTS) await page.screenshot({ path: join(process.env.FENNLOW_SHOTS, "timeline-full.png") });
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);

  it("says why a clip whose frames cannot be drawn stays without pictures", async () => {
    // A 2-second video whose index is whole but whose pictures are noise: it probes, yet no
    // frame comes out where the strip looks.
    const dir = join(realpathSync(host.home), "media-long");
    mkdirSync(dir, { recursive: true });
    const [made] = makeVideos(dir, [2]);
    const bytes = readFileSync(made);
    const box = bytes.indexOf("mdat") - 4;
    bytes.fill(0x5a, box + 8, box + bytes.readUInt32BE(box));
    const path = join(dir, "long.mp4");
    writeFileSync(path, bytes);

    const { page } = await newProject(browser, host);
    await host.test("dialogs", { answers: [[path]] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 1);
    expect((await state(page)).project!.assets[0].duration).toBeCloseTo(2, 1);
    await page.getByRole("list", { name: "Project media" }).getByRole("button", { name: "long.mp4" }).click();
    await page.keyboard.press("e");
    await expect.poll(async () => (await state(page)).project!.tracks.some((t) => t.clips.length > 0)).toBe(true);
    await expect
      .poll(() => page.locator(".toast").allInnerTexts(), { timeout: 120_000 })
      .toContainEqual(expect.stringContaining("Fennlow couldn’t draw the frames of long.mp4."));
    await page.context().close();
  }, 240_000);

  it("zooms about the pointer with Ctrl and the wheel, clips drawn at the zoom while it turns and laid out at it once it stops", async () => {
    const { page, errors } = await openWithClips();
    const p = (await state(page)).project!;
    const clip = p.tracks.find((t) => t.main)!.clips[1];
    const before = await box(page, clip.id);
    const pointer = { x: before.x + before.width / 2 + 7, y: before.y + before.height / 2 };
    await page.mouse.move(pointer.x, pointer.y);
    await page.keyboard.down("Control");
    for (let i = 0; i < 4; i++) {
      await page.mouse.wheel(0, -25);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    }
    await page.keyboard.up("Control");
    const zoom = (await state(page)).zoom;
    expect(zoom).toBeGreaterThan(60);
    // On screen the clip is where the zoom puts it whether it is still scaled or laid out
    // again: the time under the pointer stays put.
    const fits = (b: { x: number; width: number }) => {
      expect(b.width).toBeCloseTo(clip.duration * zoom, -0.5);
      expect(b.x - pointer.x).toBeCloseTo(((before.x - pointer.x) * zoom) / 40, -0.5);
    };
    fits(await box(page, clip.id));
    // Once the wheel has stopped, the clip's box is laid out at the new zoom, unscaled.
    const content = timeline(page).locator(".tl-content");
    await expect.poll(() => content.evaluate((el) => (el as HTMLElement).style.transform)).not.toContain("scale");
    const laid = await timeline(page)
      .locator(`[data-clip="${clip.id}"]`)
      .evaluate((el) => parseFloat((el as HTMLElement).style.width));
    expect(laid).toBeCloseTo(clip.duration * zoom, 1);
    fits(await box(page, clip.id));
    expect((await state(page)).zoom).toBe(zoom);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("presses the clip under the pointer inside a span of narrow clips at the farthest zoom", async () => {
    // 40 one-second colour clips: 2 pixels each at 2 pixels a second, drawn as one span.
    const project = new_project({ name: "Narrow clips" });
    const main = project.tracks.find((t) => t.main)!;
    main.clips = Array.from({ length: 40 }, (_, i) =>
      make_clip({ id: `clip_n${i}`, name: `n${i}`, start: i, duration: 1, colour: i % 2 ? "#3366ff" : "#ff6633" }),
    );
    const path = (await host.call("new_project_path", { name: project.name })).value as string;
    expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
      localStorage.setItem("fennlow.workspace", "dadurid");
      localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    });
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(host.pageUrl("/"));
    await page.locator(".recent-card", { hasText: project.name }).first().click();
    await page.getByRole("slider", { name: "Timeline zoom" }).fill("0");
    await expect.poll(async () => (await state(page)).zoom).toBe(2);
    const lane = timeline(page).locator(`[data-track="${main.id}"]`);
    await expect.poll(() => lane.locator("[data-span]").count()).toBe(1);
    expect(await lane.locator("[data-clip]").count()).toBe(0);

    // The middle of clip 10 (20 to 22 pixels in) selects it, and it is drawn on its own.
    const lanes = (await timeline(page).locator("[data-timeline-lanes]").boundingBox())!;
    const box = (await lane.boundingBox())!;
    const at = (i: number) => ({ x: lanes.x + 2 * i + 1, y: box.y + box.height / 2 });
    await page.mouse.click(at(10).x, at(10).y);
    await expect.poll(async () => (await state(page)).selection).toEqual(["clip_n10"]);
    await expect.poll(() => lane.locator('[data-clip="clip_n10"]').count()).toBe(1);

    // Another clip's menu, from inside a span, deletes that clip and no other.
    await page.mouse.click(at(20).x, at(20).y, { button: "right" });
    expect((await state(page)).selection).toEqual(["clip_n20"]);
    await page.getByRole("menuitem", { name: /^Delete/ }).click();
    await expect
      .poll(async () => (await state(page)).project!.tracks.find((t) => t.main)!.clips.map((c) => c.id))
      .toEqual(main.clips.filter((c) => c.id !== "clip_n20").map((c) => c.id));
    expect(errors).toEqual([]);
    await context.close();
  });
});
