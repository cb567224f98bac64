// Text contrast (WCAG AA) and accessible names on every screen, in both themes: the sign-in gate,
// Home, the editing screen, the export sheet, the converter, each settings section and the posts.
import { readFileSync, realpathSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startServices } from "../fakes/services";
import { startHost, type Host } from "./host";
import { makeClipAndSong } from "./editor_page";
import { openFromMenu } from "./posts_steps";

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

/**
 * Every visible text whose contrast with the background behind it is under 4.5:1 (3:1 for
 * large text), as "text (ratio)": text nodes and what is typed in fields alike. Backgrounds are
 * blended up the ancestors, and the opacity of the text's box and its ancestors fades the text
 * into its background; pictures and gradients behind text are not judged.
 */
function lowContrast(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const parse = (c: string): number[] => {
      const m = c.match(/[\d.]+/g);
      if (!m) return [0, 0, 0, 0];
      const [r, g, b, a] = m.map(Number);
      return [r, g, b, a === undefined ? 1 : a];
    };
    const over = (top: number[], bottom: number[]) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
    };
    const lum = (c: number[]) => {
      const f = (v: number) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
    };
    const background = (el: Element | null): number[] | null => {
      const layers: number[][] = [];
      for (let e = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.backgroundImage !== "none") return null;
        const c = parse(style.backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      let result = [255, 255, 255, 1];
      for (const layer of layers.reverse()) result = over(layer, result);
      return result;
    };
    /** The opacity the text is drawn with: its box's and every ancestor's up to its opaque background. */
    const opacityOf = (el: Element | null): number => {
      let o = 1;
      for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const out: string[] = [];
    const judge = (text: string, el: Element, ink?: string) => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (box.width === 0 || box.height === 0 || style.visibility === "hidden" || opacityOf(el) === 0) return;
      if (el.closest("[aria-hidden='true'], :disabled, [aria-disabled='true']")) return;
      // The label of a control that is off is part of an inactive component too.
      if (el.closest("label")?.querySelector(":disabled")) return;
      const bg = background(el);
      if (!bg) return;
      const color = parse(ink ?? style.color);
      const fg = over([color[0], color[1], color[2], color[3] * opacityOf(el)], bg);
      const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) out.push(`${text.slice(0, 40)} (${ratio.toFixed(2)})`);
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent?.trim();
      const el = n.parentElement;
      if (text && el) judge(text, el);
    }
    for (const field of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")) {
      if (["checkbox", "radio", "range", "color", "hidden"].includes(field.type)) continue;
      const text = field.value.trim();
      if (text) judge(text, field);
      // An empty field shows its placeholder, drawn in the colour of its ::placeholder.
      else if (field.placeholder.trim()) judge(field.placeholder.trim(), field, getComputedStyle(field, "::placeholder").color);
    }
    return [...new Set(out)];
  });
}

/** Buttons, inputs and other controls without an accessible name. */
function unnamedControls(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [
      ...document.querySelectorAll<HTMLElement>(
        "button, input, select, textarea, [role='slider'], [role='tab'], [role='separator'][tabindex]",
      ),
    ]
      .filter((el) => el.getClientRects().length > 0)
      .filter((el) => {
        const label = el.getAttribute("aria-label") ?? el.getAttribute("aria-labelledby") ?? el.textContent?.trim() ?? "";
        const named = label !== "" || (el as HTMLInputElement).labels?.length;
        return !named;
      })
      .map((el) => el.outerHTML.slice(0, 80)),
  );
}

/**
 * Controls whose given name does not hold the words they show (label in name): the text a
 * control shows must be found in its aria-label, so a user who says what they see reaches it.
 */
function nameWithoutLabel(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const plain = (t: string) => t.replace(/\s+/g, " ").trim().toLowerCase();
    /** The text a control shows that assistive technology reads too (not what is aria-hidden). */
    const spokenText = (el: HTMLElement) => {
      const parts: string[] = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const parent = n.parentElement;
        if (parent && !parent.closest("[aria-hidden='true']") && parent.getClientRects().length > 0) parts.push(n.textContent ?? "");
      }
      return parts.join(" ");
    };
    return [
      ...document.querySelectorAll<HTMLElement>(
        "button[aria-label], a[aria-label], [role='button'][aria-label], [role='tab'][aria-label], [role='menuitem'][aria-label]",
      ),
    ]
      .filter((el) => el.getClientRects().length > 0)
      .filter((el) => {
        const shown = plain(spokenText(el));
        // Words only: a glyph or a number alone is not a label to speak.
        if (!/\p{L}/u.test(shown)) return false;
        return !plain(el.getAttribute("aria-label") ?? "").includes(shown);
      })
      .map((el) => `${el.getAttribute("aria-label")} shows "${plain(spokenText(el))}"`);
  });
}

/** Focusable splitters without the value a screen reader needs to say where they stand. */
function separatorsWithoutValue(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("[role='separator'][tabindex]")]
      .filter((el) => el.getClientRects().length > 0)
      .filter((el) => ["aria-valuenow", "aria-valuemin", "aria-valuemax"].some((a) => !el.hasAttribute(a)))
      .map((el) => el.outerHTML.slice(0, 120)),
  );
}

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/**
 * The critical and serious findings of axe-core on the screen as it stands, as "rule: element"
 * lines. The check of a name against the text a control shows is asked for by name: it is one of
 * the rules axe leaves out unless told.
 */
async function axeFindings(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    type Result = { violations: { id: string; impact: string | null; nodes: { target: unknown[] }[] }[] };
    const axe = (window as unknown as { axe: { run(context: Document, options: unknown): Promise<Result> } }).axe;
    const { violations } = await axe.run(document, {
      resultTypes: ["violations"],
      rules: { "label-content-name-mismatch": { enabled: true } },
    });
    return violations
      .filter((v) => v.impact === "critical" || v.impact === "serious")
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
  });
}

/** What a screen must hold in either theme: readable text, named controls, names that hold their labels. */
async function expectAccessible(page: Page): Promise<void> {
  // Colours are read once the screen's transitions have ended, however long a loaded machine takes.
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  expect(await lowContrast(page)).toEqual([]);
  expect(await unnamedControls(page)).toEqual([]);
  expect(await nameWithoutLabel(page)).toEqual([]);
  expect(await separatorsWithoutValue(page)).toEqual([]);
  expect(await axeFindings(page)).toEqual([]);
}

/** Whether focusing `target` by keyboard changes how it and the pixels around it look. */
async function showsFocus(page: Page, target: Locator): Promise<boolean> {
  const box = (await target.boundingBox())!;
  const clip = { x: Math.max(0, box.x - 4), y: Math.max(0, box.y - 4), width: box.width + 8, height: box.height + 8 };
  await page.mouse.move(1, 1);
  const before = await page.screenshot({ clip, animations: "disabled" });
  // A key first: focus that follows keyboard use is shown as :focus-visible.
  await page.keyboard.press("Shift");
  await target.focus();
  await page.waitForFunction(() => document.activeElement?.matches(":focus-visible"));
  const after = await page.screenshot({ clip, animations: "disabled" });
  return !before.equals(after);
}

type Scheme = "light" | "dark";

/** A page of `on` in a theme chosen under Appearance (the system's matching it), loaded at `/`. */
async function load(on: Host, scheme: Scheme, workspace?: "darazav" | "dadurid"): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: scheme, reducedMotion: "reduce" });
  await context.addInitScript(
    ([ws, theme]) => {
      localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
      localStorage.setItem("fennlow.theme", theme!);
      if (ws) localStorage.setItem("fennlow.workspace", ws);
    },
    [workspace ?? null, scheme] as const,
  );
  const page = await context.newPage();
  await page.goto(on.pageUrl("/"));
  return page;
}

async function open(scheme: Scheme, workspace?: "darazav" | "dadurid"): Promise<Page> {
  const page = await load(host, scheme, workspace);
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  // The recent list has answered: its placeholders are gone.
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  await page.locator("[aria-busy='true']").waitFor({ state: "detached" });
  return page;
}

async function openEditor(scheme: Scheme, workspace?: "darazav" | "dadurid"): Promise<Page> {
  const page = await open(scheme, workspace);
  await page.getByRole("button", { name: "New project" }).click();
  await page.getByRole("textbox", { name: "Project name" }).waitFor();
  return page;
}

const SCHEMES = ["light", "dark"] as const;

describe("accessibility", () => {
  it.each(SCHEMES)("Home's text meets AA contrast in the %s theme", async (scheme) => {
    const page = await open(scheme);
    await expectAccessible(page);
    await page.context().close();
  });

  it.each([
    ["light", "darazav"],
    ["dark", "darazav"],
    ["light", "dadurid"],
    ["dark", "dadurid"],
  ] as const)("the editing screen meets AA contrast in the %s theme, %s workspace", async (scheme, workspace) => {
    const page = await openEditor(scheme, workspace);
    await expectAccessible(page);
    // Controls are reachable by Tab and show where focus is.
    await page.getByRole("textbox", { name: "Project name" }).focus();
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const s = getComputedStyle(el);
      return s.boxShadow !== "none" || s.outlineStyle !== "none";
    });
    expect(ring).toBe(true);
    await page.context().close();
  });

  it.each(SCHEMES)(
    "the editing screen with media, two panel groups in a column and the captions panel meets AA in the %s theme",
    async (scheme) => {
      const page = await openEditor(scheme, "dadurid");
      await host.test("dialogs", { answers: [makeClipAndSong(join(realpathSync(host.home), "media"))] });
      await page.keyboard.press("Control+i");
      // Both files are read: their tiles show what they hold, not placeholders.
      await expect
        .poll(() => page.evaluate(() => [...document.querySelectorAll(".mb-asset")].filter((t) => !t.matches(".is-probing")).length), {
          timeout: 120_000,
        })
        .toBe(2);
      // The folded group under the inspector opens: a splitter now stands between the two.
      await page.getByRole("button", { name: "Expand", exact: true }).click();
      const handle = page.getByRole("separator", { name: "Resize panel groups" });
      await handle.waitFor();
      await page.getByRole("tab", { name: "Captions" }).click();
      await page.getByRole("button", { name: "Or start an empty track" }).waitFor();
      await expectAccessible(page);
      // The media list as a list: each row is named by all the text it shows.
      await page.getByRole("radio", { name: "List", exact: true }).click();
      const rows = page.getByRole("list", { name: "Project media" }).locator(".mb-asset");
      await expect.poll(() => rows.count()).toBe(2);
      await expect.poll(() => rows.first().getAttribute("aria-label")).toBe("clip.mp4, H264, 4.0s, 320×180 · 30 fps");
      await expectAccessible(page);
      for (const splitter of [handle, page.getByRole("separator", { name: "Resize the timeline" })]) {
        expect(await showsFocus(page, splitter), (await splitter.getAttribute("aria-label")) ?? "").toBe(true);
      }
      await page.context().close();
    },
  );

  it("the export sheet takes the focus, keeps Tab inside and gives the focus back on closing", async () => {
    const page = await openEditor("dark", "dadurid");
    await host.test("dialogs", { answers: [makeClipAndSong(join(realpathSync(host.home), "media"))] });
    await page.keyboard.press("Control+i");
    // A clip on the timeline, so that there is something to export.
    const origin = page.getByRole("list", { name: "Project media" }).getByRole("button", { name: "clip.mp4" });
    await origin.click();
    await page.keyboard.press("e");
    await page.locator(".timeline-clip").first().waitFor();
    await origin.focus();
    await page.keyboard.press("Control+e");
    const sheet = page.getByRole("dialog", { name: "Export" });
    await sheet.getByRole("button", { name: "Export", exact: true }).waitFor();
    const focusInSheet = () => sheet.evaluate((el) => el.contains(document.activeElement));
    await expect.poll(focusInSheet).toBe(true);
    // Forwards and back, every step stays in the sheet; going round reaches its Export button.
    const exportButton = sheet.getByRole("button", { name: "Export", exact: true });
    let reached = 0;
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press(key);
        expect(await focusInSheet(), `${key} ${i + 1}`).toBe(true);
        if (await exportButton.evaluate((el) => el === document.activeElement)) reached++;
      }
    }
    expect(reached).toBeGreaterThanOrEqual(2);
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await expect.poll(() => origin.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.context().close();
  });

  it("the export presets are one group of choices: the chosen one takes Tab, the arrows move the choice", async () => {
    const page = await openEditor("dark", "dadurid");
    await page.keyboard.press("Control+e");
    const sheet = page.getByRole("dialog", { name: "Export" });
    const presets = sheet.locator(".export-preset");
    await presets.first().waitFor();
    const order = await presets.evaluateAll((els) => els.map((el) => el.getAttribute("data-preset")!));
    const chosen = () => sheet.getByRole("radio", { checked: true }).getAttribute("data-preset");
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-preset") ?? null);
    const start = (await chosen())!;
    expect(await presets.evaluateAll((els) => els.filter((el) => el.tabIndex === 0).map((el) => el.getAttribute("data-preset")))).toEqual([
      start,
    ]);
    await sheet.getByRole("radio", { checked: true }).focus();
    const at = order.indexOf(start);
    await page.keyboard.press("ArrowDown");
    await expect.poll(chosen).toBe(order[(at + 1) % order.length]);
    expect(await focused()).toBe(order[(at + 1) % order.length]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await expect.poll(chosen).toBe(order[(at - 1 + order.length) % order.length]);
    // Round the ends, and to either end at once.
    await page.keyboard.press("Home");
    await expect.poll(chosen).toBe(order[0]);
    await page.keyboard.press("ArrowUp");
    await expect.poll(chosen).toBe(order[order.length - 1]);
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowRight");
    await expect.poll(chosen).toBe(order[1]);
    expect(await sheet.locator(".export-sheet__main h3").first().textContent()).toBe(
      await sheet.getByRole("radio", { checked: true }).locator(".export-preset__name").textContent(),
    );
    await page.context().close();
  });

  it.each(SCHEMES)("the export sheet, its custom settings open, meets AA contrast in the %s theme", async (scheme) => {
    const page = await openEditor(scheme, "dadurid");
    await page.keyboard.press("Control+e");
    const sheet = page.getByRole("dialog");
    await sheet
      .getByRole("button", { name: /^Export/ })
      .first()
      .waitFor();
    await expectAccessible(page);
    await sheet
      .getByRole("button", { name: /^Custom/ })
      .first()
      .click();
    await sheet.getByText("Frame rate").first().waitFor();
    await expectAccessible(page);
    await page.context().close();
  });

  it.each(SCHEMES)("the converter meets AA contrast in the %s theme", async (scheme) => {
    const page = await open(scheme);
    await page.getByRole("button", { name: "Convert", exact: true }).click();
    await page.getByRole("button", { name: "Back" }).waitFor();
    await expectAccessible(page);
    await page.context().close();
  });

  it.each(SCHEMES)("every settings section meets AA contrast in the %s theme", async (scheme) => {
    const page = await open(scheme);
    await page.getByRole("button", { name: "Settings" }).click();
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    await nav.waitFor();
    for (const section of await nav.getByRole("button").allInnerTexts()) {
      await nav.getByRole("button", { name: section.trim() }).click();
      await expect.poll(() => nav.locator("[aria-current='page']").innerText()).toBe(section);
      await page.locator(".settings-main [aria-busy='true']").waitFor({ state: "detached" });
      await expectAccessible(page);
    }
    await page.context().close();
  });

  it.each(SCHEMES)("the posts screen meets AA contrast in the %s theme", async (scheme) => {
    const page = await open(scheme);
    await openFromMenu(host, page.getByRole("heading", { name: "Posts and insights" }));
    await expectAccessible(page);
    await page.context().close();
  });

  it.each(SCHEMES)("the sign-in gate, its fields filled and a refusal shown, meets AA contrast in the %s theme", async (scheme) => {
    const services = await startServices();
    const out = await startHost({ signedIn: false, env: services.env });
    try {
      const page = await load(out, scheme);
      await page.getByText("or with email").waitFor();
      await expectAccessible(page);
      await page.getByRole("radio", { name: "Create account" }).click();
      await page.getByLabel("Your name").fill("Ada Lovelace");
      await page.getByLabel("Email").fill("nobody@example.com");
      await page.getByLabel("Password (10 characters or more)").fill("short");
      await page.getByRole("button", { name: "Create account", exact: true }).click();
      await page.getByText("Use at least 10 characters.").waitFor();
      await page.screenshot({ path: join(process.env.FENNLOW_SHOTS ?? out.home, `gate-${scheme}.png`) });
      await expectAccessible(page);
      await page.context().close();
    } finally {
      await out.stop();
      await services.close();
    }
  });
});
