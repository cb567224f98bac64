import { copyFileSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { newProject, projectOf } from "./editor_page";
import { renamedSerif } from "./font_files";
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

  // The families that are no CSS identifier (a leading digit, a quotation mark) are named
  // to the canvas and the document quoted and escaped, or the canvas would keep 10px sans-serif.
  it.each(["Fennlow Test", "04b03Fennlow", 'Fenn"low Tst'])(
    "draws a title in the imported font %s, not the fallback",
    { timeout: 120_000 },
    async (family) => {
      const dir = join(realpathSync(host.home), "fonts-title");
      mkdirSync(dir, { recursive: true });
      await host.test("dialogs", { answers: [[renamedSerif(dir, family)]] });
      const imported = await host.call("fonts_import");
      expect((imported.value as { font: { family: string } }[])[0].font.family).toBe(family);

      const page = await browser.newPage();
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(e.message));
      await page.goto(host.pageUrl());
      await page.evaluate(await previewBundle("fonts"));
      const canvasFont = await page.evaluate(
        (f) => (globalThis as unknown as { __fennlowCanvasFonts: (f: string[]) => string[] }).__fennlowCanvasFonts([f])[0],
        family,
      );
      expect(canvasFont).toContain("160px");
      const result = (await page.evaluate(
        (f) => (globalThis as unknown as { __fennlowFontCheck: (f: string) => Promise<unknown> }).__fennlowFontCheck(f),
        family,
      )) as {
        listed: unknown;
        loaded: boolean;
        failed: string[];
        checked: boolean;
        beforeVsFallback: number;
        afterVsFallback: number;
        ink: number;
      };
      expect(result.listed).toContainEqual({ family, weights: [400], styles: ["normal"] });
      expect(result.loaded).toBe(true);
      expect(result.failed).toEqual([]);
      expect(result.checked).toBe(true);
      // Before loading, the family is unknown and the title falls back; after, its glyphs differ.
      expect(result.beforeVsFallback).toBe(0);
      expect(result.ink).toBeGreaterThan(2000);
      expect(result.afterVsFallback).toBeGreaterThan(1000);
      expect(errors).toEqual([]);
      await page.close();
    },
  );
});

describe("the pickers of a title's font", () => {
  it("offer an imported font after the built-in ones and before the computer's, less the hidden ones, in the title's list and by its row under Your fonts", async () => {
    const family = "Fennlow Pick";
    const prefs = JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, hiddenFonts: ["Lobster", "DejaVu Serif"] });
    const { page, errors } = await newProject(browser, host, "dadurid", undefined, { "fennlow.prefs": prefs });
    await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("gfx.text"));
    const titleFont = async () => (await projectOf(page))!.tracks.flatMap((t) => t.clips).find((c) => c.text)?.text?.style.font;
    await expect.poll(titleFont).toBe("Inter");
    const picker = page.locator(".inspector").getByRole("combobox", { name: "Font" });
    await picker.waitFor();

    // The import from the Fonts tab, as the user makes it.
    const panel = page.getByRole("tabpanel", { name: "Media" });
    await panel.getByRole("radio", { name: "Fonts", exact: true }).click();
    const dir = join(realpathSync(host.home), "fonts-picker");
    mkdirSync(dir, { recursive: true });
    await host.test("dialogs", { answers: [[renamedSerif(dir, family)]] });
    await panel.getByRole("button", { name: "Import fonts" }).click();
    await page.getByText("1 font imported.").waitFor();

    // The title's list: the built-in families in their order, then the imported one, then the
    // computer's; the hidden ones left out.
    const offered = () => picker.locator("option").allTextContents();
    await expect.poll(async () => (await offered()).includes(family), { timeout: 30_000 }).toBe(true);
    const names = await offered();
    const builtin = [
      "Inter",
      "Montserrat",
      "Poppins",
      "Oswald",
      "Bebas Neue",
      "Anton",
      "Archivo Black",
      "Abril Fatface",
      "Lobster",
      "Playfair Display",
      "DM Serif Display",
      "Pacifico",
      "Dancing Script",
      "Caveat",
    ];
    expect(names.slice(0, builtin.length - 1)).toEqual(builtin.filter((f) => f !== "Lobster"));
    // After the built-in ones, the user's (the file's other tests imported some too).
    expect(names.indexOf(family)).toBeGreaterThanOrEqual(builtin.length - 1);
    expect(names).toContain("DejaVu Sans");
    expect(names.indexOf("DejaVu Sans")).toBeGreaterThan(names.indexOf(family));
    expect(names).not.toContain("Lobster");
    expect(names).not.toContain("DejaVu Serif");
    await picker.selectOption(family);
    await expect.poll(titleFont).toBe(family);
    await picker.selectOption("Inter");
    await expect.poll(titleFont).toBe("Inter");

    // Its row under Your fonts puts it on the selected title too.
    const yours = panel.getByRole("list", { name: "Your fonts" });
    await yours.getByRole("button", { name: `Use ${family} for the selected text` }).click();
    await expect.poll(titleFont).toBe(family);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
