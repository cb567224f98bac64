// The captions and markers panels against the real native side: captions imported from an SRT
// file, edited and saved again as SRT and WebVTT through the native dialogs; a marker named,
// coloured, made a to-do and deleted through its row, each step taken back by undo.
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { editorState, makeClipAndSong, newProject, projectOf, waitForMedia } from "./editor_page";
import { startHost, type Host } from "./host";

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

const run = (page: Page, id: string) =>
  page.evaluate((action) => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run(action), id);

/** Takes focus out of the panel's fields, so that keys reach the editor's actions. */
const leaveFields = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

const toasts = (page: Page) => page.locator(".toast").allInnerTexts();

/**
 * Subtitles as we write them: SubRip text as typed (it has no references), an arrow that must not
 * read as a cue timing (an invisible joiner between "--" and ">"), a blank line inside a caption
 * (kept as a line holding only a zero-width space), and scripts other than Latin.
 */
const BLOCKS = [
  "1\n00:00:01,000 --> 00:00:02,500\n5 < 6 & 7 > 3\n",
  "2\n00:00:03,000 --> 00:00:04,210\nAn arrow --\u2060> points on\n\u200B\nafter a blank line\n",
  "3\n00:00:05,000 --> 00:00:06,000\n日本語の字幕\nПривет, мир\n",
  "4\n00:00:07,000 --> 00:00:08,000\nEdit me\n",
];
const SRT = BLOCKS.join("\n");

const VTT = [
  "WEBVTT\n",
  "00:00:01.000 --> 00:00:02.500\n5 &lt; 6 &amp; 7 &gt; 3\n",
  "00:00:03.000 --> 00:00:04.210\nAn arrow --&gt; points on\n\u200B\nafter a blank line\n",
  "00:00:05.000 --> 00:00:06.000\n日本語の字幕\nПривет, мир\n",
  "00:00:07.000 --> 00:00:08.500\nEdited — 編集済み &amp; done\n",
].join("\n");

async function saveAs(page: Page, item: "Save as SRT" | "Save as WebVTT", path: string): Promise<string> {
  await host.test("dialogs", { answers: [[path]] });
  await page.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: item }).click();
  const file = path + (item === "Save as SRT" ? ".srt" : ".vtt");
  // Waits for the file itself, which is written whole or not at all (a toast of an earlier save
  // may still show when this one has not been written yet).
  await expect.poll(() => existsSync(file), { timeout: 30_000 }).toBe(true);
  return readFileSync(file, "utf8");
}

describe("captions panel", () => {
  it("imports an SRT file, edits a caption and saves files that differ only where it was edited", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    const home = realpathSync(host.home);
    const dir = join(home, "subtitles");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "Talk.SRT"), SRT);
    // Eight seconds of picture, so that the playhead can reach every caption.
    await host.test("dialogs", { answers: [makeClipAndSong(join(home, "media"))] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 2);
    await page.getByRole("list", { name: "Project media" }).getByRole("button", { name: "clip.mp4" }).click();
    await page.keyboard.press("e");
    await page.keyboard.press("e");
    await expect.poll(async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).length).toBe(2);

    await run(page, "window.captions");
    await page.getByText("Add captions from an .srt or .vtt file, or start a track and type them.").waitFor();
    await host.test("dialogs", { answers: [[join(dir, "Talk.SRT")]] });
    await page.getByRole("button", { name: "Import captions" }).click();
    await expect.poll(() => toasts(page)).toContain("4 captions added.");
    await expect
      .poll(() => page.getByRole("combobox", { name: "Caption track" }).locator("option:checked").innerText())
      .toBe("\u2068Talk\u2069 (4)");

    const rows = page.getByRole("list", { name: "Captions" }).getByRole("listitem");
    const texts = () =>
      rows.getByRole("textbox", { name: "Caption text" }).evaluateAll((els) => els.map((e) => (e as HTMLTextAreaElement).value));
    expect(await texts()).toEqual([
      "5 < 6 & 7 > 3",
      "An arrow --> points on\n\nafter a blank line",
      "日本語の字幕\nПривет, мир",
      "Edit me",
    ]);
    const out = join(home, "out");
    mkdirSync(out, { recursive: true });
    // Nothing edited: the same bytes come back.
    expect(await saveAs(page, "Save as SRT", join(out, "unchanged"))).toBe(SRT);

    // A click on a row takes the playhead to its caption, which is then the highlighted one.
    await rows.nth(1).click({ position: { x: 4, y: 4 } });
    await expect.poll(async () => (await editorState(page)).playhead).toBeCloseTo(3, 3);
    await expect.poll(() => rows.nth(1).getAttribute("aria-current")).toBe("true");

    // Typing into a caption is one step, a new end time another.
    const last = rows.nth(3);
    await last.getByRole("textbox", { name: "Caption text" }).fill("Edited — 編集済み & done");
    const ends = last.getByRole("textbox", { name: "Ends" });
    expect(await ends.inputValue()).toBe("00:00:08:00");
    await ends.fill("00:00:08:15");
    await ends.press("Enter");
    await expect.poll(async () => (await projectOf(page))!.captions[0].captions[3].end).toBeCloseTo(8.5, 6);
    // Visiting a time field without typing leaves a time between frames (4.21 s at 30 fps) alone.
    await rows.nth(1).getByRole("textbox", { name: "Ends" }).focus();
    await rows.nth(1).getByRole("textbox", { name: "Ends" }).press("Enter");

    const edited = BLOCKS.slice(0, 3).join("\n") + "\n4\n00:00:07,000 --> 00:00:08,500\nEdited — 編集済み & done\n";
    expect(await saveAs(page, "Save as SRT", join(out, "edited"))).toBe(edited);
    expect(await saveAs(page, "Save as WebVTT", join(out, "edited"))).toBe(VTT);

    // Undo takes the time and then the text back; the file is the imported one again.
    await leaveFields(page);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await projectOf(page))!.captions[0].captions[3].end).toBe(8);
    await page.keyboard.press("Control+z");
    await expect.poll(texts).toContain("Edit me");
    expect(await saveAs(page, "Save as SRT", join(out, "undone"))).toBe(SRT);

    // Split at the playhead: refused at the caption's start, done a third of the way in.
    const third = rows.nth(2);
    await third.click({ position: { x: 4, y: 4 } });
    await expect.poll(async () => (await editorState(page)).playhead).toBeCloseTo(5, 3);
    await third.getByRole("button", { name: "Split at playhead" }).click();
    await expect.poll(() => toasts(page)).toContain("Put the playhead inside this caption to split it.");
    await leaveFields(page);
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowRight");
    await expect.poll(async () => (await editorState(page)).playhead).toBeCloseTo(5 + 10 / 30, 3);
    await third.getByRole("button", { name: "Split at playhead" }).click();
    await expect
      .poll(texts)
      .toEqual(["5 < 6 & 7 > 3", "An arrow --> points on\n\nafter a blank line", "日本語の字幕", "Привет, мир", "Edit me"]);
    await leaveFields(page);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await texts()).length).toBe(4);
    expect(await saveAs(page, "Save as SRT", join(out, "split undone"))).toBe(SRT);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("markers panel", () => {
  it("names, colours, makes a to-do of and deletes a marker, undoing each", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host);
    await run(page, "window.markers");
    const panel = page.locator(".markers-panel");
    await panel.getByText("Press M while playing to drop a marker. Name them to make chapters.").waitFor();
    await panel.getByRole("button", { name: "Add a marker" }).click();
    await expect.poll(async () => (await projectOf(page))!.markers.length).toBe(1);

    type Seen = { name: string; colour: string; todo?: boolean; done?: boolean; note?: string } | undefined;
    const seen = async (): Promise<Seen> => {
      const m = (await projectOf(page))!.markers[0];
      return m && { name: m.name, colour: m.colour, todo: m.todo, done: m.done, note: m.note };
    };
    const history: Seen[] = [await seen()];
    const step = async (want: Partial<NonNullable<Seen>> | undefined) => {
      if (want === undefined) await expect.poll(seen).toBeUndefined();
      else await expect.poll(seen).toMatchObject(want);
      history.push(await seen());
    };

    const row = panel.getByRole("list", { name: "Markers" }).getByRole("listitem").first();
    await row.getByRole("textbox", { name: "Marker name" }).fill("Harbour");
    await step({ name: "Harbour" });
    await row.getByRole("button", { name: "Colour: Red" }).click();
    await step({ colour: "gold" });
    await row.click({ button: "right", position: { x: 4, y: 4 } });
    await page.getByRole("menuitem", { name: "Blue" }).click();
    await step({ colour: "blue" });
    await row.click({ button: "right", position: { x: 4, y: 4 } });
    await page.getByRole("menuitem", { name: "Make it a to-do" }).click();
    await step({ todo: true });
    await expect.poll(() => panel.getByRole("radio", { name: "To do 1" }).count()).toBe(1);
    await row.getByRole("button", { name: "Done" }).click();
    await step({ done: true });
    await row.getByRole("button", { name: "Note" }).click();
    await row.getByRole("textbox", { name: "Marker note" }).fill("Wait for the ferry");
    await step({ note: "Wait for the ferry" });
    await row.click({ button: "right", position: { x: 4, y: 4 } });
    await page.getByRole("menuitem", { name: "Delete marker" }).click();
    await step(undefined);
    await panel.getByRole("button", { name: "Add a marker" }).waitFor();

    await leaveFields(page);
    for (let i = history.length - 2; i >= 0; i--) {
      await page.keyboard.press("Control+z");
      await expect.poll(seen).toEqual(history[i]);
    }
    expect((await editorState(page)).canUndo).toBe(true);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
