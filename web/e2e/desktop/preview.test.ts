import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { previewBundle } from "../preview_bundle";
import { makeCountingVideo, makePicture } from "../preview_media";
import { makeHome, probePath, Program } from "./program";

let program: Program | undefined;
let home: ReturnType<typeof makeHome> | undefined;

afterAll(async () => {
  await program?.stop();
  if (home) rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

describe.skipIf(!process.env.DISPLAY)("the preview compositor in the desktop program", () => {
  it("draws the same known layers and project frame with WebKitGTK's WebGL2", { timeout: 240_000 }, async () => {
    home = makeHome();
    const media = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "preview-test");
    mkdirSync(media, { recursive: true });
    const picture = makePicture(media);
    const video = makeCountingVideo(media);
    const script =
      (await previewBundle("desktop")) +
      `;const b64 = (t) => btoa(String.fromCharCode(...new TextEncoder().encode(t))).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
const base = window.__FENNLOW_FILE_BASE__;
try {
  return await globalThis.__fennlowPreviewCheck({ pictureUrl: base + b64(${JSON.stringify(picture)}), videoUrl: base + b64(${JSON.stringify(video)}), frames: false });
} catch (e) { return { error: String(e && e.message || e) }; }`;
    program = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: script });
    const line = await program.line("probe ", 180_000);
    const result = JSON.parse(line.slice("probe ".length)) as {
      error?: string;
      renderer: string;
      samples: { name: string; got: number[]; want: number[]; tolerance: number }[];
    };
    expect(result.error).toBeUndefined();
    console.log("desktop renderer:", result.renderer);
    const wrong = result.samples.filter((s) => s.got.some((v, i) => Math.abs(v - s.want[i]) > s.tolerance));
    expect(wrong).toEqual([]);
    expect(result.samples.length).toBeGreaterThan(70);
  });
});
