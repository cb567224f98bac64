// Text contrast (WCAG AA) and accessible names on Home and the editing screen, in both themes.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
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

/**
 * Every visible text whose contrast with the background behind it is under 4.5:1 (3:1 for
 * large text), as "text (ratio)". Backgrounds are blended up the ancestors; pictures and
 * gradients behind text are not judged.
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
    const out: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent?.trim();
      const el = n.parentElement;
      if (!text || !el) continue;
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (box.width === 0 || box.height === 0 || style.visibility === "hidden" || Number(style.opacity) === 0) continue;
      if (el.closest("[aria-hidden='true'], :disabled, [aria-disabled='true']")) continue;
      const bg = background(el);
      if (!bg) continue;
      const fg = over(parse(style.color), bg);
      const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (ratio < (large ? 3 : 4.5)) out.push(`${text.slice(0, 40)} (${ratio.toFixed(2)})`);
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

async function open(scheme: "light" | "dark", workspace?: "darazav" | "dadurid"): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: scheme, reducedMotion: "reduce" });
  await context.addInitScript((ws) => {
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    if (ws) localStorage.setItem("fennlow.workspace", ws);
  }, workspace ?? null);
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  // The recent list has answered: its placeholders are gone.
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  await page.locator("[aria-busy='true']").waitFor({ state: "detached" });
  return page;
}

describe("accessibility", () => {
  it.each(["light", "dark"] as const)("Home's text meets AA contrast in the %s theme", async (scheme) => {
    const page = await open(scheme);
    expect(await lowContrast(page)).toEqual([]);
    expect(await unnamedControls(page)).toEqual([]);
    await page.context().close();
  });

  it.each([
    ["light", "darazav"],
    ["dark", "darazav"],
    ["light", "dadurid"],
    ["dark", "dadurid"],
  ] as const)("the editing screen meets AA contrast in the %s theme, %s workspace", async (scheme, workspace) => {
    const page = await open(scheme, workspace);
    await page.getByRole("button", { name: "New project" }).click();
    await page.getByRole("textbox", { name: "Project name" }).waitFor();
    // Colours are read once the screen's transitions have ended, however long a loaded machine takes.
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
    );
    expect(await lowContrast(page)).toEqual([]);
    expect(await unnamedControls(page)).toEqual([]);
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
});
