// The inspector against the real native side: each section changes the clip's record and the
// viewer's picture follows; a slider dragged with the real mouse, slowly, is one undo step; a
// burst of typing is one step too.
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Clip, Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { newProject, placeClipAndSong, projectOf } from "./editor_page";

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

type Hook = {
  viewer: { status(): { waiting: number; inexact: number; time: number }; readSmall(w: number, h: number): Uint8Array | null };
  store: { getState(): { history: { steps: unknown[] } | null; project: Project | null } };
};

/** Two copies of the clip on the main track and the song under them; the first clip selected. */
async function openWithClips(): Promise<{ page: Page; errors: string[] }> {
  const { page, errors } = await newProject(browser, host);
  await placeClipAndSong(page, host);
  await page.waitForFunction(() => !!(window as unknown as { __fennlowViewer?: unknown }).__fennlowViewer);
  return { page, errors };
}

const mainClips = async (page: Page) => (await projectOf(page))!.tracks.find((t) => t.main)!.clips;
const clipById = async (page: Page, id: string): Promise<Clip> => {
  for (const t of (await projectOf(page))!.tracks) for (const c of t.clips) if (c.id === id) return c;
  throw new Error(`no clip ${id}`);
};
const steps = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.store.getState().history!.steps.length);

async function selectClip(page: Page, id: string) {
  const b = await page.getByRole("region", { name: "Timeline" }).locator(`[data-clip="${id}"]`).boundingBox();
  if (!b) throw new Error(`clip ${id} is not drawn`);
  await page.mouse.click(b.x + Math.min(20, b.width / 2), b.y + b.height / 2);
  await expect.poll(async () => page.locator(`.inspector[data-clip="${id}"]`).count()).toBe(1);
}

/** The viewer's settled picture as 32×18 RGBA, rows from the top. */
async function picture(page: Page): Promise<number[]> {
  await page.waitForFunction(
    () => {
      const s = (window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.status();
      return s.waiting === 0 && s.inexact === 0;
    },
    undefined,
    { timeout: 30_000 },
  );
  // One more drawn frame after the edit reached the store.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));
  return page.evaluate(() => Array.from((window as unknown as { __fennlowViewer: Hook }).__fennlowViewer.viewer.readSmall(32, 18) ?? []));
}

const rowMean = (px: number[], row: number) => {
  let sum = 0;
  for (let x = 0; x < 32; x++) {
    const i = (row * 32 + x) * 4;
    sum += (px[i] + px[i + 1] + px[i + 2]) / 3;
  }
  return sum / 32;
};

/** Where the clip shows: the rows that are lit in the untouched picture (the rest is background). */
function clipRows(px: number[]): number[] {
  const rows: number[] = [];
  for (let r = 0; r < 18; r++) if (rowMean(px, r) > 20) rows.push(r);
  return rows;
}

interface Shot {
  /** Mean level over the clip's rows. */
  mean: number;
  /** How many of the clip's rows are still lit. */
  lit: number;
  /** Red minus blue over the clip's rows, per pixel. */
  warmth: number;
}

function measure(px: number[], rows: number[]): Shot {
  let mean = 0;
  let warmth = 0;
  let lit = 0;
  for (const r of rows) {
    const m = rowMean(px, r);
    mean += m;
    if (m > 20) lit += 1;
    for (let x = 0; x < 32; x++) warmth += px[(r * 32 + x) * 4] - px[(r * 32 + x) * 4 + 2];
  }
  return { mean: mean / rows.length, lit, warmth: warmth / (rows.length * 32) };
}

/** Polls until the picture satisfies the check (the viewer redraws after the store). */
async function pictureBecomes(page: Page, rows: number[], check: (p: Shot) => boolean) {
  let last: Shot | null = null;
  await expect
    .poll(async () => check((last = measure(await picture(page), rows))), {
      timeout: 30_000,
      message: "the picture did not change as expected",
    })
    .toBe(true)
    .catch((e: unknown) => {
      throw new Error(`${String(e)}; last picture ${JSON.stringify(last)}`);
    });
}

const inspector = (page: Page) => page.locator(".inspector:not(.inspector--colour)").first();
const section = (page: Page, name: string) => inspector(page).locator(`section[data-section="${name}"]`);

/** Clicks a slider's track at a fraction of its width. */
async function clickSlider(slider: Locator, fraction: number) {
  await slider.evaluate((el) => el.scrollIntoView({ block: "center" }));
  const b = (await slider.boundingBox())!;
  await slider.page().mouse.click(b.x + b.width * fraction, b.y + b.height / 2);
}

describe("inspector", () => {
  it("changes each section of a clip; the record and the picture follow", async () => {
    const { page, errors } = await openWithClips();
    const [first, second] = await mainClips(page);
    await selectClip(page, first.id);
    const startPx = await picture(page);
    const rows = clipRows(startPx);
    expect(rows.length).toBeGreaterThan(2);
    const start = measure(startPx, rows);
    const same = (p: Shot) => Math.abs(p.mean - start.mean) < 6;

    // Transform: opacity down to a fifth darkens the picture over the black background.
    await clickSlider(section(page, "transform").getByRole("slider", { name: "Opacity" }), 0.2);
    await expect.poll(async () => (await clipById(page, first.id)).transform.opacity).toBeCloseTo(0.2, 1);
    await pictureBecomes(page, rows, (p) => p.mean < start.mean * 0.4);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await clipById(page, first.id)).transform.opacity).toBe(1);
    await pictureBecomes(page, rows, same);

    // Crop starts closed; opened, half the top goes and the top of the picture turns black.
    const crop = section(page, "crop");
    await expect(crop.getByRole("slider", { name: "Top" }).count()).resolves.toBe(0);
    await crop.getByRole("button", { name: "Crop", exact: true }).click();
    await clickSlider(crop.getByRole("slider", { name: "Top" }), 0.5 / 0.9);
    await expect.poll(async () => (await clipById(page, first.id)).transform.crop.top).toBeCloseTo(0.5, 1);
    await pictureBecomes(page, rows, (p) => p.lit <= Math.ceil(rows.length * 0.6));
    await crop.getByRole("button", { name: "Reset crop" }).click();
    await expect.poll(async () => (await clipById(page, first.id)).transform.crop.top).toBe(0);
    await pictureBecomes(page, rows, same);

    // Effects: an inverted picture; switched off, the picture comes back.
    const effects = section(page, "effects");
    await effects.getByRole("combobox", { name: "Add effect" }).selectOption("invert");
    await expect.poll(async () => (await clipById(page, first.id)).effects?.map((e) => e.kind)).toEqual(["invert"]);
    await pictureBecomes(page, rows, (p) => Math.abs(p.mean - (255 - start.mean)) < 25);
    await effects.getByRole("switch", { name: "Switch effect off" }).click();
    await expect.poll(async () => (await clipById(page, first.id)).effects?.[0].enabled).toBe(false);
    await pictureBecomes(page, rows, same);
    await effects.getByRole("button", { name: "Remove", exact: true }).click();
    await expect.poll(async () => (await clipById(page, first.id)).effects).toBeUndefined();

    // Colour, basic: brightness up lifts the picture.
    const colour = section(page, "colour");
    await clickSlider(colour.getByRole("slider", { name: "Brightness" }), 0.8);
    await expect.poll(async () => (await clipById(page, first.id)).colourAdjust.brightness).toBeGreaterThan(0.4);
    await pictureBecomes(page, rows, (p) => p.mean > start.mean + 15);
    await colour.getByRole("button", { name: "Reset colour" }).click();
    await expect.poll(async () => (await clipById(page, first.id)).colourAdjust.brightness).toBe(0);
    await pictureBecomes(page, rows, same);

    // Colour, wheels: the highlights wheel pushed towards red by the keys, one grade step.
    await colour.getByRole("radio", { name: "Wheels" }).click();
    const gain = colour.getByRole("slider", { name: "Highlights" });
    await gain.focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press("Shift+ArrowRight");
    await expect.poll(async () => (await clipById(page, first.id)).grade?.gain.r ?? 0).toBeCloseTo(0.5, 2);
    await pictureBecomes(page, rows, (p) => p.warmth > start.warmth + 8);
    await colour.getByRole("button", { name: "Reset grade" }).click();
    await expect.poll(async () => (await clipById(page, first.id)).grade).toBeUndefined();

    // Colour, curves: a press in the box adds a point; the first point dragged up and to the
    // right stays on the left edge and lifts the blacks.
    await colour.getByRole("radio", { name: "Curves" }).click();
    const curve = colour.getByRole("img", { name: "Curve" });
    await curve.evaluate((el) => el.scrollIntoView({ block: "center" }));
    const box = (await curve.boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.3);
    await expect.poll(async () => (await clipById(page, first.id)).grade?.curves.master?.length).toBe(3);
    await page.mouse.move(box.x + 1, box.y + box.height - 1);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.6, { steps: 4 });
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.5, { steps: 2 });
    await page.mouse.up();
    await expect.poll(async () => (await clipById(page, first.id)).grade?.curves.master?.[0]).toEqual([0, expect.closeTo(0.5, 1)]);
    await pictureBecomes(page, rows, (p) => p.mean > start.mean + 15);
    await colour.getByRole("button", { name: "Reset", exact: true }).click();
    await expect.poll(async () => (await clipById(page, first.id)).grade?.curves.master).toBeUndefined();
    await pictureBecomes(page, rows, same);

    // Colour, HSL: a band's lightness is stored.
    await colour.getByRole("radio", { name: "HSL" }).click();
    await clickSlider(colour.getByRole("slider", { name: "Lightness" }), 0.9);
    await expect.poll(async () => (await clipById(page, first.id)).grade?.hsl.red?.lightness ?? 0).toBeGreaterThan(0.6);

    // Audio: volume by the keys, and a sound effect.
    const audio = section(page, "audio");
    await audio.getByRole("slider", { name: "Volume" }).focus();
    await page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(async () => (await clipById(page, first.id)).volume).toBeCloseTo(0.9, 5);
    await audio.getByRole("combobox", { name: "Add audio effect" }).selectOption("eq-3");
    await expect.poll(async () => (await clipById(page, first.id)).audioEffects?.map((e) => e.kind)).toEqual(["eq-3"]);

    // Speed: twice as fast halves the clip.
    const speed = section(page, "speed");
    await speed.getByRole("slider", { name: "Speed" }).focus();
    for (let i = 0; i < 2; i++) await page.keyboard.press("Shift+ArrowRight");
    await expect.poll(async () => (await clipById(page, first.id)).speed).toBeCloseTo(2, 5);
    await expect.poll(async () => (await clipById(page, first.id)).duration).toBeCloseTo(2, 2);

    // Transition in, on the second clip.
    await selectClip(page, second.id);
    await section(page, "transition").getByRole("button", { name: "Add a dissolve" }).click();
    await expect.poll(async () => (await clipById(page, second.id)).transitionIn?.kind).toBe("dissolve");
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);

  it("a slow slider drag with the real mouse is one undo step", async () => {
    const { page, errors } = await openWithClips();
    const [first] = await mainClips(page);
    await selectClip(page, first.id);
    const startPx = await picture(page);
    const rows = clipRows(startPx);
    const start = measure(startPx, rows);
    const before = await steps(page);
    const slider = section(page, "transform").getByRole("slider", { name: "Opacity" });
    await slider.evaluate((el) => el.scrollIntoView({ block: "center" }));
    const b = (await slider.boundingBox())!;
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + b.width * 0.95, y);
    await page.mouse.down();
    // Pauses longer than the history's merging window between moves.
    for (const f of [0.8, 0.6, 0.4, 0.25]) {
      await page.mouse.move(b.x + b.width * f, y, { steps: 3 });
      await page.waitForTimeout(700);
    }
    // While held, the picture already shows the value and the history has no new step.
    await pictureBecomes(page, rows, (p) => p.mean < start.mean * 0.5);
    expect(await steps(page)).toBe(before);
    await page.mouse.up();
    await expect.poll(() => steps(page)).toBe(before + 1);
    expect((await clipById(page, first.id)).transform.opacity).toBeCloseTo(0.25, 1);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await clipById(page, first.id)).transform.opacity).toBe(1);
    await pictureBecomes(page, rows, (p) => Math.abs(p.mean - start.mean) < 6);
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);

  it("edits a title's text in one step per typing burst and remembers closed sections", async () => {
    const { page, errors } = await openWithClips();
    await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("gfx.text"));
    let title: Clip | undefined;
    await expect
      .poll(async () => {
        title = (await projectOf(page))!.tracks.flatMap((t) => t.clips).find((c) => c.text);
        return title?.text?.text;
      })
      .toBe("Your text");
    await selectClip(page, title!.id);
    const before = await steps(page);
    const box = section(page, "text").getByRole("textbox", { name: "Edit text" });
    // One burst: the box emptied, then typed into a letter at a time, all within one task of the
    // page, so no wait on a crowded machine can stretch it past the merge window as keys sent one
    // by one from the test could.
    await box.evaluate((el: HTMLTextAreaElement, typed: string) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      for (let n = 0; n <= typed.length; n++) {
        setValue.call(el, typed.slice(0, n));
        el.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }, "Hello");
    await expect.poll(async () => (await clipById(page, title!.id)).text?.text).toBe("Hello");
    expect(await steps(page)).toBe(before + 1);
    await page.locator(".insp-header__name").click();
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await clipById(page, title!.id)).text?.text).toBe("Your text");

    // Three clips selected: the first one's settings, with a badge for the count.
    const ids = (await projectOf(page))!.tracks.flatMap((t) => t.clips).map((c) => c.id);
    const firstOf = [title!.id, ...ids.filter((id) => id !== title!.id).slice(0, 2)];
    await page.evaluate(
      (sel) =>
        (window as unknown as { __fennlowViewer: { store: { setState(p: unknown): void } } }).__fennlowViewer.store.setState({
          selection: sel,
        }),
      firstOf,
    );
    await expect.poll(() => inspector(page).locator(".insp-header__badge").textContent()).toBe("3 clips");
    expect(await inspector(page).getAttribute("data-clip")).toBe(title!.id);
    await expect.poll(() => inspector(page).locator(".insp-header__name").textContent()).toBe(title!.name || "Text");

    // Closing Transform is remembered in local storage.
    await section(page, "transform").getByRole("button", { name: "Transform", exact: true }).click();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("fennlow.inspector.open") ?? "{}"));
    expect(stored).toEqual({ transform: false });
    expect(errors).toEqual([]);
    await page.context().close();
  }, 180_000);
});
