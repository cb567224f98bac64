// The converter screen in Chromium against the real native side.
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

async function openConverter(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await page.getByRole("heading", { name: "Convert", exact: true }).waitFor();
  return page;
}

describe("the converter screen", () => {
  it("opens from Home with the drop zone, the presets and the starting summary, and Escape goes back", async () => {
    const page = await openConverter();
    await page.getByRole("button", { name: /Drop videos, sound or pictures/ }).waitFor();
    const presets = page.getByRole("radiogroup", { name: "Presets" }).getByRole("radio");
    expect(await presets.count()).toBe(7);
    expect(await page.getByRole("radio", { name: /Smaller file/ }).getAttribute("aria-checked")).toBe("true");
    await page.getByText("MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s").waitFor();
    expect(await page.getByRole("button", { name: "Convert", exact: true }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    await page.context().close();
  });

  it("switches to posters with their own controls and back to the starting preset", async () => {
    const page = await openConverter();
    const ops = page.getByRole("radiogroup", { name: "Operation" });
    await ops.getByRole("radio", { name: "Poster" }).click();
    await page.getByText("JPG picture, the best frame").waitFor();
    expect(await page.getByRole("radiogroup", { name: "Presets" }).count()).toBe(0);
    await page.getByRole("radio", { name: "PNG" }).click();
    await page.getByText("PNG picture, the best frame").waitFor();
    await ops.getByRole("radio", { name: "Convert" }).click();
    await page.getByText("MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s").waitFor();
    await page.getByRole("radio", { name: /Social ready/ }).click();
    await page.getByText("MP4 · H.264 · 1080×1920 · 30 fps · AAC 192 kb/s · -14 LUFS").waitFor();
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.getByRole("combobox", { name: "File" }).waitFor();
    // The engine's encoder list has loaded: the graphics-chip switch shows only where a chip encoder works.
    await page.getByRole("combobox", { name: "Picture" }).selectOption("hevc");
    await page.getByText("MP4 · HEVC (H.265) · 1080×1920").waitFor();
    await page.context().close();
  });
});
