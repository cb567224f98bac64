// How quickly the publish sheet is ready, against the same ffprobe and ffmpeg runs made by hand.
// A benchmark (bench/run runs it): exports and clips of up to five minutes are too heavy to run
// beside the other page tests, and a ratio of two timings on a machine full of other work says
// little. Set FENNLOW_PUBLISH_BENCH=1 to run it here (ROUNDS, default 5).
//
// Each round exports a small project with "Export and publish" and TikTok chosen; the clip takes
// the exported file's place (and the cover frames' cache is emptied) while the sheet's first
// requests are held. "Sheet" is from the sheet's appearing to the page's frame showing the file's
// facts, the ten cover frames drawn and TikTok's checks, in the page's clock, less that copy. "By hand" is one ffprobe of the file and the
// very ffmpeg runs the native side made for the sheet (read from a log kept by a wrapper of the
// sidecars), one after another, writing to a folder of their own. Medians of the rounds.
import { execFile, execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, join } from "node:path";
import { promisify } from "node:util";
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, new_project } from "@fennlow/engine";
import { startSocialNetworks, type SocialNetworks } from "../fakes/social";
import { openSavedProject, probeAsset, startExportBench, type ExportBench } from "./export_page";
import { binDir } from "./host";
import { FFMPEG } from "./preview_media";
import { connectAccount } from "./social_steps";

const BENCH = !!process.env.FENNLOW_PUBLISH_BENCH;
const ROUNDS = Number(process.env.ROUNDS ?? 5);
/** Clip lengths in seconds: a short export, a medium one, a long one. */
const LENGTHS = [3, 20, 300];
const FFPROBE = process.env.FENNLOW_TEST_FFPROBE ?? "/usr/bin/ffprobe";
const run = promisify(execFile);

let networks: SocialNetworks;
let bench: ExportBench;
let sidecars: string;
const log = () => join(sidecars, "runs.log");

/**
 * A sidecar folder whose ffmpeg and ffprobe write their arguments to one log (a record per run,
 * written at once so that runs side by side do not mix) and then become the real programs. The
 * record is one builtin printf, ending in a record separator of its own, with no subshell: the
 * runs by hand are not logged, so the sheet's should cost no more than the shell and the exec.
 */
function loggedSidecars(): string {
  const dir = mkdtempSync(join(tmpdir(), "fennlow-publish-sidecars-"));
  for (const [name, fallback] of [
    ["ffmpeg", FFMPEG],
    ["ffprobe", FFPROBE],
  ]) {
    const real = existsSync(join(binDir, name)) ? join(binDir, name) : fallback;
    const script = join(dir, name);
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\037' ${name} "$@" '\x1e' >> '${join(dir, "runs.log")}'\nexec '${real}' "$@"\n`);
    chmodSync(script, 0o755);
  }
  return dir;
}

/** The runs logged after `offset` bytes: program name and arguments. */
function runsSince(offset: number): { program: string; args: string[] }[] {
  const text = readFileSync(log(), "utf8").slice(offset);
  return text
    .split("\x1e\x1f")
    .filter((r) => r.length > 0)
    .map((r) => {
      const [program, ...args] = r.split("\x1f");
      args.pop(); // after the last separator
      return { program, args };
    });
}

beforeAll(async () => {
  if (!BENCH) return;
  sidecars = loggedSidecars();
  networks = await startSocialNetworks();
  bench = await startExportBench("publish-bench", { ...networks.env, FENNLOW_SIDECAR_DIR: sidecars });
  await connectAccount(bench.host, "tiktok");
}, 600_000);

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
  await networks?.close();
  if (sidecars) rmSync(sidecars, { recursive: true, force: true });
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * A clip as an export writes it: 1280×720 at 30 fps, H.264 with its default key frames, AAC
 * sound. Clips over 20 s repeat the 20 s one without encoding again (a key frame where each
 * repeat starts).
 */
function makeClip(seconds: number): string {
  const path = join(bench.media, `clip-${seconds}s.mp4`);
  if (existsSync(path)) return path;
  if (seconds > 20) {
    const loops = Math.ceil(seconds / 20) - 1;
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-stream_loop",
      String(loops),
      "-i",
      makeClip(20),
      "-t",
      String(seconds),
      "-c",
      "copy",
      path,
    ]);
    return path;
  }
  const source = [`testsrc2=s=1280x720:r=30:d=${seconds}`, `sine=f=440:d=${seconds}`].flatMap((s) => ["-f", "lavfi", "-i", s]);
  const codecs = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"];
  execFileSync(FFMPEG, ["-v", "error", "-y", ...source, ...codecs, path]);
  return path;
}

/**
 * One round: "Export and publish" of the small project with TikTok chosen; the clip takes the
 * exported file's place before the sheet's first look at it. Answers the sheet's time, from its
 * appearing to the frame that shows facts, ten frames and checks, and the log's offset before.
 */
async function sheetOnce(page: Page, clip: string, round: string): Promise<{ ms: number; offset: number }> {
  await bench.host.test("dialogs", { answers: [[join(bench.out, round)]] });
  const written = join(bench.out, round + ".mp4");
  const offset = existsSync(log()) ? statSync(log()).size : 0;
  let copying = 0;
  let swapped = false;
  // The sheet's probe and frames are held while the clip is put in place (a copy, left out of the time).
  const swap = async (route: Route) => {
    if (!swapped) {
      const t = performance.now();
      copyFileSync(clip, written);
      // Cold frames every round: the strips are kept by content.
      rmSync(join(bench.host.home, "cache", "com.tolvdevelopers.fennlow", "filmstrips"), { recursive: true, force: true });
      copying = performance.now() - t;
      swapped = true;
    }
    await route.continue();
  };
  await page.route(/\/ipc\/(probe_media|filmstrip)$/, swap);
  await page.evaluate(() => {
    const w = window as unknown as { __sheetTimes?: Promise<{ open: number; shown: number }> };
    w.__sheetTimes = new Promise((resolve) => {
      let open = 0;
      const shown = () => {
        const form = document.querySelector('.publish-form[data-ready="yes"]');
        if (!form || !form.querySelector('[data-testid="publish-facts"]') || !form.querySelector('[aria-label="Checks for TikTok"]'))
          return false;
        const frames = [...form.querySelectorAll<HTMLImageElement>(".publish-frames img")];
        return frames.length === 10 && frames.every((f) => f.complete && f.naturalWidth > 0);
      };
      // Checked at every frame: pictures finish loading without changing the document.
      const tick = () => {
        if (!open && document.querySelector('[role="dialog"][aria-label="Publish"]')) open = performance.now();
        if (open && shown()) resolve({ open, shown: performance.now() });
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  });
  await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.export"));
  const sheet = page.getByRole("dialog", { name: "Export" });
  await sheet.getByRole("radio", { name: "Custom Your settings" }).click();
  const tiktok = sheet.getByRole("button", { name: "TikTok", exact: true });
  await tiktok.click();
  await expect.poll(() => tiktok.getAttribute("aria-pressed")).toBe("true");
  await sheet.getByRole("button", { name: "Export and publish" }).click();
  const times = await page.evaluate(() => (window as unknown as { __sheetTimes: Promise<{ open: number; shown: number }> }).__sheetTimes);
  await page.unroute(/\/ipc\/(probe_media|filmstrip)$/, swap);
  const publish = page.getByRole("dialog", { name: "Publish" });
  await page.keyboard.press("Escape");
  await publish.waitFor({ state: "detached" });
  return { ms: times.shown - times.open - copying, offset };
}

/** The sheet's ffprobe and the native side's ffmpeg runs of the round, by hand, one after another. */
async function byHand(clip: string, offset: number): Promise<{ ms: number; runs: number }> {
  // The frames' runs only (the key frames' listing, then the frames): the round's export ran ffmpeg too.
  const runs = runsSince(offset).filter(
    (r) =>
      r.program === "ffmpeg" &&
      (r.args[r.args.length - 1].includes("/filmstrips/") || (r.args.includes("nokey") && r.args.includes("framecrc"))),
  );
  if (runs.length === 0) throw new Error("the native side made no cover frames");
  const dir = mkdtempSync(join(bench.media, "hand-"));
  const start = performance.now();
  await run(FFPROBE, ["-v", "error", "-show_format", "-show_streams", "-of", "json", clip]);
  for (const r of runs) {
    // The same run, writing to a folder of its own.
    const args = [...r.args];
    args[args.length - 1] = join(dir, basename(args[args.length - 1]));
    await run(FFMPEG, args);
  }
  const ms = performance.now() - start;
  rmSync(dir, { recursive: true, force: true });
  return { ms, runs: runs.length };
}

describe.skipIf(!BENCH)("the publish sheet's readiness", () => {
  it("shows facts, ten cover frames and checks within 1.2x the same ffprobe and ffmpeg runs by hand", { timeout: 3_600_000 }, async () => {
    const small = join(bench.media, "small.mp4");
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=320x180:r=25:d=1",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      small,
    ]);
    const asset = await probeAsset(bench.host, small);
    const project = new_project({ name: "Publish bench", width: 320, height: 180, fps: { num: 25, den: 1 } });
    project.assets.push(asset);
    project.tracks[0].clips.push(
      make_clip({ id: "clip_0000000000b1", name: "A", start: 0, duration: 1, in: 0, out: 1, assetId: asset.id }),
    );
    const page = await openSavedProject(bench, project);
    mkdirSync(bench.out, { recursive: true });

    const lines: string[] = [];
    const ratios: number[] = [];
    for (const seconds of LENGTHS) {
      const clip = makeClip(seconds);
      const sheet: number[] = [];
      const hand: number[] = [];
      let runs = 0;
      // Sheet and hand in turns, so that both meet the same load.
      for (let r = 0; r < ROUNDS; r++) {
        const once = await sheetOnce(page, clip, `round ${seconds}-${r}`);
        sheet.push(once.ms);
        const h = await byHand(clip, once.offset);
        hand.push(h.ms);
        runs = h.runs;
      }
      const ratio = median(sheet) / median(hand);
      ratios.push(ratio);
      lines.push(
        `  ${seconds} s clip: sheet ${median(sheet).toFixed(0)} ms (${sheet.map((t) => t.toFixed(0)).join("/")}), ` +
          `by hand ${median(hand).toFixed(0)} ms (${hand.map((t) => t.toFixed(0)).join("/")}; ffprobe + ${runs} ffmpeg run${runs === 1 ? "" : "s"}), ratio ${ratio.toFixed(2)}`,
      );
    }
    console.log(
      `publish sheet ready (facts, 10 cover frames, checks), 1280×720 30 fps H.264 clips, medians of ${ROUNDS}, load ${loadavg()
        .map((l) => l.toFixed(1))
        .join(" ")}\n${lines.join("\n")}\n  goal: each ratio ≤ 1.2`,
    );
    for (const ratio of ratios) expect(ratio).toBeLessThanOrEqual(1.2);
    await page.close();
  });
});
