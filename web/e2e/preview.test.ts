import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { xfade_filter } from "@fennlow/engine";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { previewBundle } from "./preview_bundle";
import { FFMPEG, makeCountingVideo, makePicture } from "./preview_media";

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
    const result = (await page.evaluate(
      (input) => (globalThis as unknown as { __fennlowPreviewCheck: (i: unknown) => Promise<unknown> }).__fennlowPreviewCheck(input),
      // The picture through the shell's file URL, the video through the media server.
      { pictureUrl: `/file/${b64(picture)}?token=${encodeURIComponent(host.token)}`, videoUrl: base + b64(video) },
    )) as {
      samples: { name: string; x: number; y: number; got: number[]; want: number[]; tolerance: number }[];
      renderer: string;
      ms: Record<string, number>;
    };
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

describe("transitions this ffmpeg lacks", () => {
  // Cover, reveal and the winds: the export writes them as xfade's custom expressions; the
  // preview must draw the same pictures.
  const lacking = [
    "cover-left",
    "cover-right",
    "cover-up",
    "cover-down",
    "reveal-left",
    "reveal-right",
    "reveal-up",
    "reveal-down",
    "wind-left",
    "wind-right",
    "wind-up",
    "wind-down",
  ];

  it("are drawn as the export's expressions draw them", { timeout: 240_000 }, async () => {
    const picture = join(media, "transition.png");
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=320x180:rate=1",
      "-frames:v",
      "1",
      "-pix_fmt",
      "rgb24",
      picture,
    ]);
    const page = await browser.newPage();
    await page.goto(host.pageUrl());
    await page.evaluate(await previewBundle("bench"));
    const cases = lacking.flatMap((kind) => [0.2, 0.6].map((p) => ({ name: kind + "@" + p, transition: { kind, p } })));
    const drawn = (await page.evaluate(
      ([u, c]) =>
        (
          globalThis as unknown as { __fennlowBench: { draw: (u: string, c: unknown) => Promise<Record<string, string>> } }
        ).__fennlowBench.draw(u, c),
      [`/file/${b64(picture)}?token=${encodeURIComponent(host.token)}`, cases] as const,
    )) as Record<string, string>;
    const means: Record<string, number> = {};
    for (const c of cases) {
      // Frame n of a 1 s transition at 25 frames a second is at progress n / 25.
      const n = Math.round(c.transition.p * 25);
      const ref = execFileSync(
        FFMPEG,
        [
          "-v",
          "error",
          "-loop",
          "1",
          "-t",
          "2",
          "-framerate",
          "25",
          "-i",
          picture,
          "-f",
          "lavfi",
          "-i",
          "color=c=blue:s=320x180:r=25:d=2",
          "-filter_complex",
          `[0:v]format=gbrap,fps=25[a];[1:v]format=gbrap[b];[a][b]${xfade_filter(c.transition.kind, 1, 0)},select=eq(n\\,${n}),format=rgba[o]`,
          "-map",
          "[o]",
          "-frames:v",
          "1",
          "-f",
          "rawvideo",
          "-",
        ],
        { maxBuffer: 16 << 20 },
      );
      const got = Buffer.from(drawn[c.name], "base64");
      let sum = 0;
      for (let i = 0; i < 320 * 180; i++) for (let ch = 0; ch < 3; ch++) sum += Math.abs(got[i * 4 + ch] - ref[i * 4 + ch]);
      means[c.name] = Math.round((sum / (320 * 180 * 3)) * 100) / 100;
    }
    expect(Object.entries(means).filter(([, m]) => m > 1)).toEqual([]);
  });
});
