// The Library panel and the easy workspace's drawer against the real native side: an effect, a
// transition and a template applied from the panel change the project's record, a click with
// nothing selected changes nothing, transition pictures are kept in the native text store, and
// the format rail changes the project's shape as one undo step.
import { realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ENGINE_VERSION, type Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { clipMiddle, dragTo, editorState, makeClipAndSong, newProject, projectOf, waitForMedia } from "./editor_page";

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

const runAction = (page: Page, id: string) =>
  page.evaluate((id) => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run(id), id);

/** A project with the test clip twice on the main track. */
async function openWithClips(): Promise<{ page: Page; errors: string[] }> {
  const { page, errors } = await newProject(browser, host, "dadurid");
  const paths = makeClipAndSong(join(realpathSync(host.home), "media"));
  await host.test("dialogs", { answers: [paths] });
  await page.keyboard.press("Control+i");
  // Keys place what the media list shows; wait until the files are read, not placeholders.
  await waitForMedia(page, 2);
  const media = page.getByRole("list", { name: "Project media" });
  await media.getByRole("button", { name: "clip.mp4" }).click();
  await page.keyboard.press("e");
  await page.keyboard.press("e");
  await expect.poll(async () => (await projectOf(page))!.tracks.find((t) => t.main)!.clips.length).toBe(2);
  return { page, errors };
}

const mainClips = (p: Project) => p.tracks.find((t) => t.main)!.clips;
const clipCount = (p: Project) => p.tracks.reduce((n, t) => n + t.clips.length, 0);

async function selectClip(page: Page, clipId: string): Promise<void> {
  await page.locator(`[data-clip="${clipId}"]`).first().click();
  await expect.poll(async () => (await editorState(page)).selection).toEqual([clipId]);
}

describe("library panel", () => {
  it("applies an effect, a transition and a template to the project", { timeout: 180_000 }, async () => {
    const { page, errors } = await openWithClips();
    await runAction(page, "window.preset.effects");
    const library = page.getByRole("tabpanel", { name: "Library" });
    await library.getByRole("radio", { name: "Effects" }).waitFor();

    // Nothing selected: the click says what to do and changes nothing.
    await page.keyboard.press("Escape");
    const before = await projectOf(page);
    const effects = library.getByRole("group", { name: "Effects" });
    const firstTile = effects.getByRole("button").first();
    const effectName = (await firstTile.getAttribute("aria-label"))!;
    await library.getByPlaceholder("Search effects").fill(effectName);
    await effects.getByRole("button", { name: effectName, exact: true }).click();
    await expect.poll(() => page.getByText("Select a clip, or drag the effect onto one.").count()).toBeGreaterThan(0);
    expect(await projectOf(page)).toEqual(before);

    // With the second clip selected the effect lands on it.
    const second = mainClips(before!)[1];
    await selectClip(page, second.id);
    await effects.getByRole("button", { name: effectName, exact: true }).click();
    await expect.poll(async () => mainClips((await projectOf(page))!)[1].effects?.length ?? 0).toBe(1);
    await expect.poll(() => page.getByText(`${effectName} added.`).count()).toBeGreaterThan(0);

    // A cross dissolve into the second clip, at a dissolve's one second.
    await library.getByRole("radio", { name: "Transitions" }).click();
    await library.getByPlaceholder("Search transitions").fill("Cross dissolve");
    await library.getByRole("button", { name: "Cross dissolve", exact: true }).click();
    await expect.poll(async () => mainClips((await projectOf(page))!)[1].transitionIn?.kind).toBe("cross-dissolve");
    expect(mainClips((await projectOf(page))!)[1].transitionIn!.duration).toBeCloseTo(1, 3);
    await expect.poll(() => library.getByRole("button", { name: "Cross dissolve", exact: true }).getAttribute("aria-pressed")).toBe("true");

    // A template of the text category at the playhead: its three numbers as text clips, one step.
    await library.getByRole("radio", { name: "Titles" }).click();
    const clipsBefore = clipCount((await projectOf(page))!);
    await library.getByRole("button", { name: "Countdown", exact: true }).click();
    await expect.poll(async () => clipCount((await projectOf(page))!)).toBe(clipsBefore + 3);
    const texts = (await projectOf(page))!.tracks.flatMap((t) => t.clips.filter((c) => c.text).map((c) => c.text!.text));
    expect(texts).toEqual(expect.arrayContaining(["3", "2", "1"]));
    await runAction(page, "edit.undo");
    await expect.poll(async () => clipCount((await projectOf(page))!)).toBe(clipsBefore);

    // Where the page can draw, the pictures that do not depend on the project are kept for the
    // next run (on a slow machine only those drawn before previews turned plain).
    const drawable = await page.evaluate(() => document.createElement("canvas").getContext("webgl2") !== null);
    if (drawable) {
      const name = ("thumbs-" + ENGINE_VERSION.replace(/[^A-Za-z0-9]+/g, "-")).toLowerCase();
      const kept = async () => {
        const text = (await host.call("kv_read", { name })).value;
        return typeof text === "string" ? Object.entries(JSON.parse(text) as Record<string, string>) : [];
      };
      await expect.poll(async () => (await kept()).length, { timeout: 60_000 }).toBeGreaterThan(0);
      for (const [key, picture] of await kept()) {
        expect(key.startsWith("tr|") || key.endsWith("|")).toBe(true);
        expect(picture.startsWith("data:image/jpeg")).toBe(true);
      }
    }
    await page.screenshot({ path: join(process.env.FENNLOW_SHOTS ?? host.home, "library.png") });
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("library drags", () => {
  it("drags an effect, a transition and a title onto the timeline with the mouse", { timeout: 180_000 }, async () => {
    const { page, errors } = await openWithClips();
    await runAction(page, "window.preset.effects");
    const library = page.getByRole("tabpanel", { name: "Library" });
    await library.getByRole("radio", { name: "Effects" }).waitFor();
    const [first, second] = mainClips((await projectOf(page))!);
    const effects = library.getByRole("group", { name: "Effects" });
    const effect = effects.getByRole("button").first();

    // Onto a clip: the clip gets it.
    let spot = await clipMiddle(page, second.id);
    expect(await dragTo(page, effect, spot.x, spot.y, "Add to clip")).toBe("Add to clip");
    await expect.poll(async () => mainClips((await projectOf(page))!)[1].effects?.length ?? 0).toBe(1);

    // Off any clip: the first selected clip gets it, and is selected.
    await selectClip(page, first.id);
    spot = await clipMiddle(page, second.id);
    const audioLane = (await page.locator(".tl-lane.is-audio").first().boundingBox())!;
    await dragTo(page, effect, spot.x, audioLane.y + audioLane.height / 2, "Add to clip");
    await expect.poll(async () => mainClips((await projectOf(page))!)[0].effects?.length ?? 0).toBe(1);
    expect((await editorState(page)).selection).toEqual([first.id]);

    // A transition onto the second clip goes into it.
    await library.getByRole("radio", { name: "Transitions" }).click();
    const dissolve = library.getByRole("group", { name: "Transitions" }).getByRole("button", { name: "Cross dissolve", exact: true });
    spot = await clipMiddle(page, second.id);
    await dragTo(page, dissolve, spot.x, spot.y, "Into clip");
    await expect.poll(async () => mainClips((await projectOf(page))!)[1].transitionIn?.kind).toBe("cross-dissolve");

    // A title style over the clips becomes a text clip above them.
    await library.getByRole("radio", { name: "Titles" }).click();
    const title = library.getByRole("group", { name: "Title styles" }).getByRole("button").first();
    const texts = async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips.filter((c) => c.text)).length;
    expect(await texts()).toBe(0);
    spot = await clipMiddle(page, first.id);
    await dragTo(page, title, spot.x, spot.y, "Add above the clips");
    await expect.poll(texts).toBe(1);
    expect(mainClips((await projectOf(page))!).length).toBe(2);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("easy workspace", () => {
  it("changes the project's shape from the format rail as one undo step", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host, "darazav");
    await expect.poll(async () => (await projectOf(page))?.settings.width ?? 0).toBeGreaterThan(0);
    const start = (await projectOf(page))!.settings;
    const tall = start.width === 1080 && start.height === 1920;
    const [from, to] = tall ? ["9:16", "16:9"] : ["16:9", "9:16"];
    const target = tall ? { width: 1920, height: 1080 } : { width: 1080, height: 1920 };
    const card = (id: string) => page.getByRole("group", { name: "Format" }).getByRole("button", { name: new RegExp(`^${id} `) });
    if (start.width === 1920 || tall) await expect.poll(() => card(from).getAttribute("aria-pressed")).toBe("true");

    await card(to).click();
    await expect.poll(async () => (await projectOf(page))!.settings).toMatchObject({ ...target, presetId: to });
    await expect.poll(() => card(to).getAttribute("aria-pressed")).toBe("true");
    expect(await card(from).getAttribute("aria-pressed")).toBe("false");

    await runAction(page, "edit.undo");
    await expect.poll(async () => (await projectOf(page))!.settings).toMatchObject({ width: start.width, height: start.height });
    expect((await editorState(page)).canUndo).toBe(false);

    // The drawer opens a tool's contents; a look with nothing selected says what to do.
    await page.getByRole("button", { name: "Filters" }).click();
    const drawer = page.getByRole("complementary", { name: "Filters" });
    await drawer.getByPlaceholder("Search looks").waitFor();
    await drawer.locator(".lib-tile").first().click();
    await expect.poll(() => page.getByText("Select a clip to give it a look.").count()).toBeGreaterThan(0);
    await page.screenshot({ path: join(process.env.FENNLOW_SHOTS ?? host.home, "easy.png") });

    // Every tool opens its own drawer, and choosing the open tool again closes it.
    const tools: [string, string][] = [
      ["Media", "Yours"],
      ["Text", "Styles"],
      ["Stickers", "Search stickers"],
      ["Effects", "Search effects"],
      ["Transitions", "Search transitions"],
      ["Music", "Add your own music"],
      ["Beat sync", "Add some music first, then Fennlow finds its beat."],
      ["Captions", "Add captions from a file"],
      ["Adjust", "Tap a clip in the timeline to adjust its light, colour, speed and sound."],
    ];
    for (const [tool, shows] of tools) {
      await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: tool, exact: true }).click();
      const open = page.getByRole("complementary", { name: tool });
      await expect
        .poll(() => open.getByText(shows, { exact: true }).or(open.getByPlaceholder(shows)).count(), { message: tool })
        .toBeGreaterThan(0);
    }
    await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Adjust", exact: true }).click();
    await expect.poll(() => page.getByRole("complementary", { name: "Adjust" }).count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
