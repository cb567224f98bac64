// The command palette and the editing sheets against the real native side: an action found by
// part of its name runs and comes first next time, a template placed from its sheet, sequence
// settings changed and undone in one step, Share opening the export sheet set for a network, and
// the export sheet's fields and its one scroller in a short window.
import { mkdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { makeClipAndSong, newProject, projectOf, waitForMedia } from "./editor_page";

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

/** Pictures of the sheets for a person to look at, when FENNLOW_SHOTS names a folder. */
async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.FENNLOW_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

const runAction = (page: Page, id: string) =>
  page.evaluate((action) => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run(action), id);

const openEditor = async (page: Page) => {
  await page.getByRole("region", { name: "Left dock" }).waitFor();
};

describe("command palette", () => {
  it("finds an action by part of its name, runs it, and offers it first after a reload", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await openEditor(page);
    const tracksBefore = (await projectOf(page))!.tracks.filter((t) => t.kind === "video").length;

    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    const search = palette.getByRole("textbox", { name: "Find an action" });
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
    await search.fill("video tr");
    const options = palette.getByRole("option");
    await expect.poll(() => options.first().textContent()).toContain("Add video track");
    await shot(page, "palette-search");
    await page.keyboard.press("Enter");
    await expect.poll(() => palette.count()).toBe(0);
    await expect.poll(async () => (await projectOf(page))!.tracks.filter((t) => t.kind === "video").length).toBe(tracksBefore + 1);

    // Nothing found says so; Escape and Ctrl+K both close.
    await page.keyboard.press("Control+k");
    await search.fill("zzqq");
    await expect.poll(() => palette.textContent()).toContain("No action called “zzqq”.");
    await page.keyboard.press("Control+k");
    await expect.poll(() => palette.count()).toBe(0);
    await page.keyboard.press("Control+k");
    await page.keyboard.press("Escape");
    await expect.poll(() => palette.count()).toBe(0);

    await page.reload();
    await page.getByRole("button", { name: "New project" }).click();
    await openEditor(page);
    await page.keyboard.press("Control+k");
    const recent = palette.getByRole("group", { name: "Recent" });
    await expect.poll(() => recent.getByRole("option").first().textContent()).toContain("Add video track");
    await expect.poll(() => palette.getByRole("option").first().getAttribute("aria-selected")).toBe("true");
    await shot(page, "palette-recent");
    // The arrows move the highlight; Enter runs the highlighted action.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    const before = (await projectOf(page))!.tracks.length;
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await projectOf(page))!.tracks.length).toBe(before + 1);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("fennlow.palette.recent") ?? "[]"))).toEqual(["seq.addVideo"]);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("editing sheets", () => {
  it("places a template from its sheet and selects its first piece", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await openEditor(page);
    expect(await runAction(page, "gfx.templates")).toBe(true);
    const sheet = page.getByRole("dialog", { name: "Templates" });
    await sheet.getByRole("radio", { name: "Titles" }).waitFor();
    await shot(page, "templates");
    await sheet.locator('[data-template="lower-third"]').click();
    // The toast first: it leaves after a few seconds, which a loaded machine can spend on the rest.
    await page.getByText("Lower third added. Select any part to change it.").waitFor();
    await expect.poll(() => sheet.count()).toBe(0);
    // The project is waited for itself, not taken to be ready when the toast shows.
    const names = async () =>
      (await projectOf(page))!.tracks
        .flatMap((t) => t.clips)
        .map((c) => c.name)
        .sort();
    await expect.poll(names).toEqual(["Bar", "Name", "Role"]);
    const clips = (await projectOf(page))!.tracks.flatMap((t) => t.clips);
    const selection = () =>
      page.evaluate(() => (window as unknown as { __fennlowPerf: { state(): { selection: string[] } } }).__fennlowPerf.state().selection);
    await expect.poll(selection).toEqual([clips.find((c) => c.name === "Bar")!.id]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("changes the sequence settings in one step that undo takes back", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await openEditor(page);
    const before = (await projectOf(page))!.settings;
    await runAction(page, "seq.settings");
    const sheet = page.getByRole("dialog", { name: "Sequence settings" });
    const apply = sheet.getByRole("button", { name: "Apply" });
    await sheet.getByRole("spinbutton", { name: "Width" }).fill("1081");
    await expect.poll(() => sheet.getByRole("alert").textContent()).toBe("Use even numbers, so every video format can encode it.");
    expect(await apply.isDisabled()).toBe(true);
    await sheet.getByRole("spinbutton", { name: "Width" }).fill("1080");
    await sheet.getByRole("spinbutton", { name: "Height" }).fill("1350");
    await expect.poll(() => sheet.getByLabel("Aspect ratio").textContent()).toBe("4:5");
    await expect.poll(() => sheet.getByRole("combobox", { name: "Format" }).inputValue()).toBe("4:5");
    await sheet.getByRole("combobox", { name: "Frame rate" }).selectOption("25");
    await expect.poll(() => sheet.textContent()).toContain("Clips move to the nearest frame of the new rate.");
    await sheet.getByRole("radio", { name: "44.1 kHz" }).click();
    await sheet.getByLabel("Background colour").fill("#224466");
    await shot(page, "sequence");
    await apply.click();
    await expect.poll(() => page.getByText("Sequence settings changed.").count()).toBe(1);
    const after = (await projectOf(page))!.settings;
    expect(after).toMatchObject({
      width: 1080,
      height: 1350,
      fps: { num: 25, den: 1 },
      sampleRate: 44100,
      background: "#224466",
      presetId: "4:5",
    });

    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await projectOf(page))!.settings).toEqual(before);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("opens the export sheet set for the chosen network from Share", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await openEditor(page);
    const { width, height } = (await projectOf(page))!.settings;
    await runAction(page, "file.share");
    const sheet = page.getByRole("dialog", { name: "Share" });
    // A portrait project starts on the first tall network, any other on the first wide one.
    const first = height > width ? ["TikTok", "1080×1920, H264"] : ["YouTube", "1920×1080, H264"];
    await expect.poll(() => sheet.getByRole("radio", { checked: true }).textContent()).toContain(first[0]);
    await expect.poll(() => sheet.textContent()).toContain(first[1]);
    await sheet.locator('[data-target="x"]').click();
    await expect.poll(() => sheet.textContent()).toContain("1920×1080, H264");
    await sheet.locator('[data-target="tiktok"]').click();
    await expect.poll(() => sheet.textContent()).toContain("1080×1920, H264");
    await shot(page, "share");
    await sheet.getByRole("button", { name: "Export for TikTok" }).click();
    const exportSheet = page.getByRole("dialog", { name: "Export" });
    await expect.poll(() => exportSheet.textContent()).toContain("1080×1920 · 30 fps · H.264");
    await expect.poll(() => exportSheet.getByRole("button", { name: "Export for TikTok" }).count()).toBe(1);
    await shot(page, "share-export");
    await exportSheet.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => exportSheet.count()).toBe(0);
    // Closed, the export sheet forgets the network.
    await runAction(page, "file.export");
    await expect.poll(() => exportSheet.getByRole("button", { name: "Export", exact: true }).count()).toBe(1);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it(
    "fills the export sheet's fields, and in a short window scrolls only its body, the actions staying in view",
    { timeout: 180_000 },
    async () => {
      const height = 520;
      const { page, errors } = await newProject(browser, host, "dadurid", { width: 1280, height });
      await openEditor(page);
      await page.locator(".title-bar").getByRole("button", { name: "Export", exact: true }).click();
      const sheet = page.getByRole("dialog", { name: "Export" });
      await expect.poll(() => sheet.getByTestId("export-size").textContent()).toMatch(/^About \d/);
      expect(await sheet.locator(".export-stats dd").first().textContent()).toMatch(/\d/);
      expect((await sheet.locator(".export-sheet__main > .sheet-text").first().textContent())!.length).toBeGreaterThan(5);
      // The body scrolls; the card around it does not.
      const body = sheet.locator(".export-sheet__body");
      const scrolls = (el: Element) => el.scrollHeight > el.clientHeight + 1;
      expect(await body.evaluate(scrolls)).toBe(true);
      expect(await sheet.evaluate(scrolls)).toBe(false);
      // Wheeled to its end, the last preset shows, and Cancel and Export are in the window.
      await body.hover();
      for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 400);
      const last = sheet.locator(".export-preset").last();
      await expect.poll(async () => (await last.boundingBox())!.y + (await last.boundingBox())!.height).toBeLessThanOrEqual(height);
      for (const name of ["Cancel", "Export"]) {
        const box = (await sheet.locator(".sheet-actions").getByRole("button", { name, exact: true }).boundingBox())!;
        expect(box.y).toBeGreaterThanOrEqual(0);
        expect(box.y + box.height).toBeLessThanOrEqual(height);
      }
      await sheet.locator(".sheet-actions").getByRole("button", { name: "Cancel" }).click();
      await expect.poll(() => sheet.count()).toBe(0);
      expect(errors).toEqual([]);
      await page.context().close();
    },
  );

  it("reframes the project to another shape in one step and shows the media list", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await openEditor(page);
    await runAction(page, "gfx.text");
    await expect.poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).length).toBe(1);
    await runAction(page, "seq.reframe");
    const sheet = page.getByRole("dialog", { name: "Auto reframe" });
    const { width, height } = (await projectOf(page))!.settings;
    // The project's own shape is not offered; a vertical project starts on wide, any other on vertical.
    const own = width * 16 === height * 9 ? "9:16" : width * 9 === height * 16 ? "16:9" : null;
    if (own) expect(await sheet.locator(`[data-target="${own}"]`).isDisabled()).toBe(true);
    const target = own === "9:16" ? { name: "Wide 16:9", width: 1920, height: 1080 } : { name: "Vertical 9:16", width: 1080, height: 1920 };
    await expect
      .poll(() => sheet.getByRole("radiogroup", { name: "New shape" }).getByRole("radio", { checked: true }).textContent())
      .toContain(target.name);
    await shot(page, "reframe");
    await sheet.getByRole("button", { name: "Reframe" }).click();
    await expect.poll(async () => (await projectOf(page))!.settings).toMatchObject({ width: target.width, height: target.height });
    await expect.poll(() => page.getByText(`Reframed to ${target.name}.`).count()).toBe(1);

    await runAction(page, "file.media");
    const media = page.getByRole("dialog", { name: "Media management" });
    await media.getByRole("radio", { name: "Missing 0" }).click();
    await expect.poll(() => media.textContent()).toContain("Every file is where Fennlow expects it.");
    await media.getByRole("radio", { name: "All 0" }).click();
    await expect.poll(() => media.textContent()).toContain("Nothing here.");
    await expect.poll(() => media.getByRole("button", { name: "All optimised" }).isDisabled()).toBe(true);
    await media.getByRole("button", { name: "Done" }).click();

    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await projectOf(page))!.settings).toMatchObject({ width, height });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("lists the project's media and makes and drops an optimised copy", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await openEditor(page);
    const paths = makeClipAndSong(join(realpathSync(host.home), "media-sheet"));
    await host.test("dialogs", { answers: [paths] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 2);
    await runAction(page, "file.media");
    const sheet = page.getByRole("dialog", { name: "Media management" });
    const clipRow = sheet.locator("li", { hasText: "clip.mp4" });
    await expect.poll(() => clipRow.textContent()).toContain("4.0s · 320×180 · H264 · Not used");
    await expect.poll(() => sheet.getByRole("radio", { name: "Not used 2" }).count()).toBe(1);
    await expect.poll(() => sheet.locator("li", { hasText: "song.wav" }).textContent()).toContain("Original");
    await shot(page, "media");
    await sheet.getByRole("button", { name: "Optimise 1" }).click();
    await expect
      .poll(async () => (await projectOf(page))!.assets.find((a) => a.name === "clip.mp4")!.proxyPath ?? "", { timeout: 60_000 })
      .toMatch(/\.mp4$/);
    await expect.poll(() => clipRow.textContent()).toContain("Optimised");
    await expect.poll(() => sheet.getByRole("button", { name: "All optimised" }).isDisabled()).toBe(true);
    await shot(page, "media-optimised");
    await sheet.getByRole("button", { name: "Use the original of clip.mp4" }).click();
    await expect.poll(async () => (await projectOf(page))!.assets.find((a) => a.name === "clip.mp4")!.proxyPath).toBeUndefined();
    await expect.poll(() => clipRow.getByRole("button", { name: "Optimise" }).count()).toBe(1);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
