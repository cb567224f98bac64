// The Fonts page with 2,000 installed families: a private font configuration holds copies of one
// DejaVu face, each renamed in place, which the native side, Chromium and fc-list all read. The
// aim is rows shown within 1.5× the time `fc-list : family` takes on the same machine; the test
// reports both figures and holds the page to a limit a person would still call quick.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { median } from "./settings_switch";

const FAMILIES = 2000;
const SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf";
const OLD = "DejaVu Sans Mono";

let dir = "";
let env: Record<string, string> = {};
let host: Host;
let browser: Browser;

/** Every occurrence of `from` replaced by `to` (same length), in one and two bytes per character. */
function rename(font: Buffer, from: string, to: string): Buffer {
  const out = Buffer.from(font);
  for (const [a, b] of [
    [Buffer.from(from, "latin1"), Buffer.from(to, "latin1")],
    [Buffer.from(from, "utf16le").swap16(), Buffer.from(to, "utf16le").swap16()],
  ]) {
    for (let at = out.indexOf(a); at >= 0; at = out.indexOf(a, at + a.length)) b.copy(out, at);
  }
  return out;
}

beforeAll(async () => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), "fennlow-fonts-")));
  const fonts = join(dir, "fonts");
  mkdirSync(fonts);
  const face = readFileSync(SOURCE);
  for (let i = 0; i < FAMILIES; i++) {
    const name = `Fennlow Fam ${String(i).padStart(4, "0")}`;
    writeFileSync(join(fonts, `f${i}.ttf`), rename(face, OLD, name));
  }
  const conf = join(dir, "fonts.conf");
  writeFileSync(
    conf,
    `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n  <dir>${fonts}</dir>\n  <cachedir>${join(dir, "cache")}</cachedir>\n</fontconfig>\n`,
  );
  env = { FONTCONFIG_FILE: conf };
  // Everyone reads a built cache, as on a computer whose fonts were installed earlier.
  expect(spawnSync("fc-cache", [], { env: { ...process.env, ...env } }).status).toBe(0);
  host = await startHost({ env });
  browser = await launchBrowser({ env });
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function fcListMs(): number {
  const t0 = performance.now();
  const r = spawnSync("fc-list", [":", "family"], { env: { ...process.env, ...env }, encoding: "utf8" });
  const ms = performance.now() - t0;
  expect(r.stdout.trim().split("\n").length).toBe(FAMILIES);
  return ms;
}

describe("the Fonts page with 2,000 families", () => {
  it("shows its rows in their faces, timed beside fc-list", async () => {
    const fcList = median(Array.from({ length: 5 }, fcListMs));
    const runs: number[] = [];
    for (let round = 0; round < 3; round++) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      await page.goto(host.pageUrl("/"));
      await page.getByRole("button", { name: "Settings" }).click();
      const nav = page.getByRole("navigation", { name: "Settings sections" });
      await nav.waitFor();
      const ms = await page.evaluate(async () => {
        const item = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find(
          (b) => b.textContent?.trim() === "Fonts",
        ) as HTMLButtonElement;
        const t0 = performance.now();
        item.click();
        const listed = () =>
          /^\d+ ready/.test(document.querySelector(".settings-tools__status")?.textContent ?? "") &&
          document.querySelector(".font-row:not(.font-row--empty)");
        while (!listed()) await new Promise((ok) => setTimeout(ok, 0));
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        return performance.now() - t0;
      });
      runs.push(ms);
      // The list holds the 400 rows shown, built near the view.
      expect(await page.locator(".font-row").first().getAttribute("aria-setsize")).toBe("400");
      // Drawn in the interface's face first, the rows take their own faces just after.
      await expect
        .poll(() =>
          page
            .locator(".font-row__family")
            .nth(20)
            .evaluate((el) => getComputedStyle(el).fontFamily),
        )
        .toMatch(/^"Fennlow Fam \d{4}"/);
      expect(await page.locator(".settings-tools__status").innerText()).toMatch(/^20\d\d ready, \d+ free to download$/);
      await context.close();
    }
    const rows = median(runs);
    console.log(
      `fonts page, ${FAMILIES} families: rows shown ${rows.toFixed(1)} ms (runs ${runs.map((r) => r.toFixed(0)).join(", ")}), fc-list : family ${fcList.toFixed(1)} ms, ${(rows / fcList).toFixed(2)}×`,
    );
    expect(rows).toBeLessThanOrEqual(Math.max(10_000, 1.5 * fcList));
  });

  it("asks for the families as the settings open, so choosing Fonts draws its rows from the first frame", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    const answered = page.waitForResponse((r) => r.url().endsWith("/fonts_system"), { timeout: 20_000 });
    await page.getByRole("button", { name: "Settings" }).click();
    // The answer comes while another page shows; then the Fonts page has no empty rows to show.
    await answered;
    await page.locator('.settings-main[data-section="general"]').waitFor();
    const drawn = await page.evaluate(async () => {
      const item = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find(
        (b) => b.textContent?.trim() === "Fonts",
      ) as HTMLButtonElement;
      let waiting = false;
      const seen = new MutationObserver(() => (waiting ||= document.querySelector(".font-row--empty") !== null));
      seen.observe(document.body, { subtree: true, childList: true });
      item.click();
      await new Promise((ok) => requestAnimationFrame(ok));
      seen.disconnect();
      const rows = [...document.querySelectorAll(".font-row:not(.font-row--empty)")];
      return { waiting, filled: rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom >= innerHeight };
    });
    expect(drawn.waiting).toBe(false);
    // Its rows fill the window from the first frame.
    expect(drawn.filled).toBe(true);
    await context.close();
  });

  it("names the rows at once and gives every built row its own face after, the rows in view first; a page opened again draws them in their faces at once", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("button", { name: "Settings" }).click();
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    // Each row's family and face as the rows are drawn, from the first frame with rows on until
    // every built row has its face.
    const frames = await page.evaluate(async () => {
      const item = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find(
        (b) => b.textContent?.trim() === "Fonts",
      ) as HTMLButtonElement;
      const seen: { inView: boolean; own: boolean }[][] = [];
      item.click();
      for (let n = 0; n < 600; n++) {
        await new Promise((ok) => requestAnimationFrame(ok));
        const rows = [...document.querySelectorAll(".font-row:not(.font-row--empty) .font-row__family")];
        if (rows.length === 0) continue;
        const frame = rows.map((el) => {
          const box = el.getBoundingClientRect();
          return {
            inView: box.bottom > 0 && box.top < innerHeight,
            own: getComputedStyle(el).fontFamily.split(",")[0].replace(/"/g, "").trim() === el.textContent,
          };
        });
        seen.push(frame);
        if (frame.every((r) => r.own)) break;
      }
      return seen;
    });
    // The names first, none in its own face: matching faces among 2,000 fonts waits for the frame.
    expect(frames[0].some((r) => r.own)).toBe(false);
    // Then all of them, each row keeping its face once it has it, the rows in view before the others.
    const last = frames[frames.length - 1];
    expect(last.length).toBeGreaterThan(20);
    expect(last.every((r) => r.own)).toBe(true);
    const firstOwn = (i: number) => frames.findIndex((f) => f[i]?.own);
    const inView = last.map((r, i) => i).filter((i) => last[i].inView);
    const below = last.map((r, i) => i).filter((i) => !last[i].inView);
    expect(below.length).toBeGreaterThan(0);
    expect(Math.max(...inView.map(firstOwn))).toBeLessThanOrEqual(Math.min(...below.map(firstOwn)));
    // The first frame builds the rows in view only; those around them follow once it is drawn.
    expect(Math.max(...inView)).toBeLessThan(frames[0].length);
    expect(frames[0].length).toBeLessThan(last.length);
    for (let i = 0; i < last.length; i++) expect(frames.slice(firstOwn(i)).every((f) => !f[i] || f[i].own)).toBe(true);

    // Another page and back: the faces drawn before come at once.
    await nav.getByRole("button", { name: "About" }).click();
    await page.locator('.settings-main[data-section="about"]').waitFor();
    const again = await page.evaluate(async () => {
      const item = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find(
        (b) => b.textContent?.trim() === "Fonts",
      ) as HTMLButtonElement;
      item.click();
      while (!document.querySelector(".font-row:not(.font-row--empty)")) await new Promise((ok) => setTimeout(ok, 0));
      return [...document.querySelectorAll(".font-row__family")].map(
        (el) => getComputedStyle(el).fontFamily.split(",")[0].replace(/"/g, "").trim() === el.textContent,
      );
    });
    expect(again.length).toBeGreaterThan(Math.max(...inView));
    expect(again.every(Boolean)).toBe(true);
    await context.close();
  });

  it("builds the rows near the view in their faces; scrolling reaches the last family and Tab walks on past the built rows", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Fonts" }).click();
    const rows = page.locator(".font-row:not(.font-row--empty)");
    const row = (n: number) => page.locator(`.font-row[aria-posinset="${n}"]`);
    const face = (n: number) =>
      row(n)
        .locator(".font-row__family")
        .evaluate((el) => getComputedStyle(el).fontFamily);
    await expect.poll(() => rows.count()).toBeGreaterThan(10);
    expect(await rows.first().getAttribute("aria-setsize")).toBe("400");
    // Far below the view: not built.
    expect(await row(400).count()).toBe(0);
    expect(await rows.count()).toBeLessThan(100);

    // The wheel over the list, as a person scrolls, to the end: the last family is there, in view
    // and in its face.
    await rows.first().hover();
    const wheelUntil = async (dy: number, there: () => Promise<boolean>) => {
      for (let i = 0; i < 40 && !(await there()); i++) await page.mouse.wheel(0, dy);
      expect(await there()).toBe(true);
    };
    await wheelUntil(4000, async () => (await row(400).count()) > 0 && (await row(400).isVisible()));
    await expect.poll(() => face(400)).toMatch(/^"Fennlow Fam \d{4}"/);
    const box = (await row(400).boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(900);
    expect(box.height).toBeGreaterThan(30);
    // Tab goes on from the next-to-last row's switch to the last row's; Space turns it off.
    const last = (await row(400).locator(".font-row__family").textContent())!;
    await row(399).getByRole("switch").focus();
    await page.keyboard.press("Tab");
    const lastSwitch = page.getByRole("switch", { name: `Show ${last}` });
    await expect.poll(() => lastSwitch.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Space");
    await expect.poll(() => lastSwitch.isChecked()).toBe(false);
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("fennlow.prefs") ?? "{}").hiddenFonts)).toEqual([last]);

    // Back at the top, the first rows keep their faces; Tab from the first switch walks on into
    // rows that were not built when it started, each scrolled into view.
    await wheelUntil(-4000, async () => (await row(1).count()) > 0 && (await row(1).boundingBox())!.y > 0);
    const fifth = (await row(5).locator(".font-row__family").textContent())!;
    expect((await face(5)).replace(/"/g, "").startsWith(`${fifth},`)).toBe(true);
    const walked = 60;
    expect(await row(walked + 1).count()).toBe(0);
    await row(1).getByRole("switch").focus();
    for (let i = 0; i < walked; i++) await page.keyboard.press("Tab");
    const target = row(walked + 1).getByRole("switch");
    await expect.poll(() => target.evaluate((el) => el === document.activeElement)).toBe(true);
    const focused = (await row(walked + 1).boundingBox())!;
    expect(focused.y).toBeGreaterThanOrEqual(0);
    expect(focused.y + focused.height).toBeLessThanOrEqual(900);
    await context.close();
  });
});
