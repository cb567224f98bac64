import { copyFileSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { previewBundle } from "./preview_bundle";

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
 * DejaVu Serif renamed "Fennlow Test" (the same length in its name table), so that no installed
 * family can stand in for it: drawn in that family, a title shows the imported file or nothing.
 */
function renamedSerif(dir: string): string {
  const font = readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  const swap = (from: Buffer, to: Buffer) => {
    for (let i = font.indexOf(from); i >= 0; i = font.indexOf(from, i + to.length)) to.copy(font, i);
  };
  const utf16 = (s: string) => Buffer.from(s, "utf16le").swap16();
  swap(utf16("DejaVu Serif"), utf16("Fennlow Test"));
  swap(Buffer.from("DejaVu Serif"), Buffer.from("Fennlow Test"));
  swap(utf16("DejaVuSerif"), utf16("FennlowTest"));
  swap(Buffer.from("DejaVuSerif"), Buffer.from("FennlowTest"));
  const out = join(dir, "Fennlow-Test.ttf");
  writeFileSync(out, font);
  return out;
}

describe("imported fonts in the page", () => {
  it("imports, lists and removes a real font through the native side", async () => {
    const dir = join(realpathSync(host.home), "fonts-in");
    mkdirSync(dir, { recursive: true });
    copyFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", join(dir, "Bold.ttf"));
    writeFileSync(join(dir, "broken.ttf"), readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").subarray(0, 3000));
    await host.test("dialogs", { answers: [[join(dir, "Bold.ttf"), join(dir, "broken.ttf")]] });
    const imported = await host.call("fonts_import");
    expect(imported.ok).toBe(true);
    const [good, bad] = imported.value as [
      { font: { id: string; family: string; weight: number } },
      { name: string; error: { message: string } },
    ];
    expect(good.font).toMatchObject({ family: "DejaVu Sans", weight: 700, italic: false });
    expect(bad).toEqual({ name: "broken.ttf", error: { code: "invalid", message: "That font file is damaged." } });
    const removed = await host.call("fonts_remove", { id: good.font.id });
    expect(removed.value).toEqual([]);
  });

  it("draws a title in an imported font, not the fallback", { timeout: 120_000 }, async () => {
    const dir = join(realpathSync(host.home), "fonts-title");
    mkdirSync(dir, { recursive: true });
    await host.test("dialogs", { answers: [[renamedSerif(dir)]] });
    const imported = await host.call("fonts_import");
    expect((imported.value as { font: { family: string } }[])[0].font.family).toBe("Fennlow Test");

    const page = await browser.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(host.pageUrl());
    await page.evaluate(await previewBundle("fonts"));
    const result = (await page.evaluate(
      (family) => (globalThis as unknown as { __fennlowFontCheck: (f: string) => Promise<unknown> }).__fennlowFontCheck(family),
      "Fennlow Test",
    )) as {
      listed: unknown;
      loaded: boolean;
      failed: string[];
      checked: boolean;
      beforeVsFallback: number;
      afterVsFallback: number;
      ink: number;
    };
    expect(result.listed).toEqual([{ family: "Fennlow Test", weights: [400], styles: ["normal"] }]);
    expect(result.loaded).toBe(true);
    expect(result.failed).toEqual([]);
    expect(result.checked).toBe(true);
    // Before loading, the family is unknown and the title falls back; after, its glyphs differ.
    expect(result.beforeVsFallback).toBe(0);
    expect(result.ink).toBeGreaterThan(2000);
    expect(result.afterVsFallback).toBeGreaterThan(1000);
    expect(errors).toEqual([]);
  });
});
