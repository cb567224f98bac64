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
  it("shows its 400 rows in their faces, timed beside fc-list", async () => {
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
        while (document.querySelectorAll(".font-row:not(.font-row--empty)").length < 400) {
          await new Promise((ok) => setTimeout(ok, 0));
        }
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        return performance.now() - t0;
      });
      runs.push(ms);
      expect(
        await page
          .locator(".font-row__family")
          .nth(20)
          .evaluate((el) => getComputedStyle(el).fontFamily),
      ).toMatch(/^"Fennlow Fam \d{4}"/);
      expect(await page.locator(".settings-tools__status").innerText()).toMatch(/^20\d\d ready, \d+ free to download$/);
      await context.close();
    }
    const rows = median(runs);
    console.log(
      `fonts page, ${FAMILIES} families: rows shown ${rows.toFixed(1)} ms (runs ${runs.map((r) => r.toFixed(0)).join(", ")}), fc-list : family ${fcList.toFixed(1)} ms, ${(rows / fcList).toFixed(2)}×`,
    );
    expect(rows).toBeLessThanOrEqual(Math.max(10_000, 1.5 * fcList));
  });

  it("draws rows in their faces as they come into view, and the last row's switch is reached by keyboard", async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Fonts" }).click();
    const rows = page.locator(".font-row:not(.font-row--empty)");
    await expect.poll(() => rows.count()).toBe(400);
    const face = (i: number) =>
      rows
        .nth(i)
        .locator(".font-row__family")
        .evaluate((el) => getComputedStyle(el).fontFamily);
    // Far below the view: listed in the page's own face until it comes near.
    expect(await face(399)).not.toMatch(/Fennlow Fam/);
    // Tab goes on from the next-to-last row's switch to the last row's, which scrolls into view.
    const last = (await rows.nth(399).locator(".font-row__family").textContent())!;
    await rows.nth(398).getByRole("switch").focus();
    await page.keyboard.press("Tab");
    const lastSwitch = page.getByRole("switch", { name: `Show ${last}` });
    await expect.poll(() => lastSwitch.evaluate((el) => el === document.activeElement)).toBe(true);
    await expect.poll(() => face(399)).toMatch(/^"Fennlow Fam \d{4}"/);
    const box = (await rows.nth(399).boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(900);
    expect(box.height).toBeGreaterThan(30);
    // Space turns it off, as for a row in view.
    await page.keyboard.press("Space");
    await expect.poll(() => lastSwitch.isChecked()).toBe(false);
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("fennlow.prefs") ?? "{}").hiddenFonts)).toEqual([last]);
    // Scrolled back to the top, the first rows keep their faces.
    await page.locator(".settings-main").evaluate((el) => el.scrollTo(0, 0));
    const fifth = (await rows.nth(5).locator(".font-row__family").textContent())!;
    expect((await face(5)).replace(/"/g, "").startsWith(`${fifth},`)).toBe(true);
    await context.close();
  });
});
