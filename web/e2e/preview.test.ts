import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { previewBundle } from "./preview_bundle";
import { makeCountingVideo, makePicture } from "./preview_media";

let host: Host;
let browser: Browser;
let media: string;

const b64 = (text: string) => Buffer.from(text, "utf8").toString("base64url");

beforeAll(async () => {
  host = await startHost({ env: { FENNLOW_MEDIA_SERVER: "1" } });
  media = join(host.home, "cache", "com.tolvdevelopers.fennlow", "preview-test");
  mkdirSync(media, { recursive: true });
  browser = await launchBrowser({ gpu: true });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe("the preview compositor in Chromium", () => {
  it("draws known layers, transitions, grades and a project frame that match their pixels", { timeout: 240_000 }, async () => {
    const picture = makePicture(media);
    const video = makeCountingVideo(media);
    const base = (await host.call("media_base")).value as string;
    expect(typeof base).toBe("string");
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(host.pageUrl());
    await page.evaluate(await previewBundle());
    const result = await page.evaluate(
      (input) => (globalThis as unknown as { __fennlowPreviewCheck: (i: unknown) => Promise<unknown> }).__fennlowPreviewCheck(input),
      // The picture through the shell's file URL, the video through the media server.
      { pictureUrl: `/file/${b64(picture)}?token=${encodeURIComponent(host.token)}`, videoUrl: base + b64(video) },
    ) as { samples: { name: string; x: number; y: number; got: number[]; want: number[]; tolerance: number }[]; renderer: string; ms: Record<string, number> };
    console.log("renderer:", result.renderer, "; first decoded frames (ms):", JSON.stringify(result.ms));
    const wrong = result.samples.filter((s) => s.got.some((v, i) => Math.abs(v - s.want[i]) > s.tolerance));
    expect(wrong).toEqual([]);
    expect(result.samples.length).toBeGreaterThan(80);
    expect(errors).toEqual([]);
  });

  it("says so when WebGL2 is not available", async () => {
    const page = await browser.newPage();
    await page.goto(host.pageUrl());
    await page.evaluate(await previewBundle());
    const message = await page.evaluate(async () => {
      // A canvas whose context is already 2D cannot give WebGL2.
      const canvas = document.createElement("canvas");
      canvas.getContext("2d");
      const g = globalThis as unknown as { __fennlowCompositor: new (c: HTMLCanvasElement) => unknown };
      try {
        new g.__fennlowCompositor(canvas);
        return "made";
      } catch (e) {
        return (e as Error).message;
      }
    });
    expect(message).toBe("WebGL2 is not available");
  });
});
