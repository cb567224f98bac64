// The export's pictures inside the desktop program: WebKitGTK encodes the drawing canvas (and
// an offscreen one, through a copy), and ffmpeg must read back exactly the pixels each held.
import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "rolldown";
import { afterAll, describe, expect, it } from "vitest";
import { makeHome, probePath, Program } from "./program";

const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";

let program: Program | undefined;
let home: ReturnType<typeof makeHome> | undefined;

afterAll(async () => {
  await program?.stop();
  if (home) rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

describe.skipIf(!process.env.DISPLAY)("the export's pictures in the desktop program", () => {
  it("encodes the drawing canvas and an offscreen one so that ffmpeg reads back every pixel", { timeout: 120_000 }, async () => {
    const bundle = await build({
      input: resolve(__dirname, "../../packages/app/src/export/png.ts"),
      write: false,
      platform: "browser",
      logLevel: "silent",
      treeshake: { moduleSideEffects: false },
      output: { format: "iife", name: "fennlowPng", minify: true },
    });
    // Text, a soft shadow and a half-covered band: pixels at every level of alpha.
    const script =
      bundle.output[0].code +
      `;const b64 = (bytes) => { let s = ""; for (const x of bytes) s += String.fromCharCode(x); return btoa(s); };
const out = {};
for (const [name, c] of [["drawing", fennlowPng.exportCanvas(96, 40)], ["offscreen", new OffscreenCanvas(96, 40)]]) {
  const g = c.getContext("2d", { willReadFrequently: true });
  g.fillStyle = "rgba(30, 120, 220, 0.5)"; g.fillRect(0, 24, 96, 10);
  g.shadowColor = "rgba(0, 0, 0, 0.6)"; g.shadowBlur = 4; g.fillStyle = "#ffd400"; g.font = "bold 22px sans-serif"; g.fillText("Fen", 8, 26);
  out[name] = { png: b64(await fennlowPng.canvasPng(c)), pixels: b64(g.getImageData(0, 0, 96, 40).data) };
}
return out;`;
    home = makeHome();
    program = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: script });
    const line = await program.line("probe ", 90_000);
    // The window closes as the user would close it only once it is there.
    await program.line("shown ", 30_000);
    const result = JSON.parse(line.slice("probe ".length)) as Record<string, { png: string; pixels: string }> & { error?: string };
    expect(result.error).toBeUndefined();
    for (const name of ["drawing", "offscreen"]) {
      const file = join(home.dir, name + ".png");
      writeFileSync(file, Buffer.from(result[name].png, "base64"));
      const read = execFileSync(FFMPEG, ["-v", "error", "-f", "png_pipe", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgba", "-"]);
      const pixels = Buffer.from(result[name].pixels, "base64");
      expect(pixels.length).toBe(96 * 40 * 4);
      // Something was drawn, at more than one level of alpha.
      expect(new Set([...pixels.filter((_, i) => i % 4 === 3)]).size).toBeGreaterThan(3);
      expect(read.equals(pixels), name).toBe(true);
    }
  });
});
