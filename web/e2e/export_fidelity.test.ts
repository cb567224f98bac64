// The exported picture is the viewer's picture: one project (graded video, a transition the
// page draws, a title that moves by keyframes) exported near-losslessly through the sheet, and
// the file's frames compared with the viewer's read-back at the same times.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { add_text, default_grade, make_clip, new_project, project_duration, type Project } from "@fennlow/engine";
import { exportThroughSheet, openSavedProject, probeAsset, startExportBench, viewerPicture, type ExportBench } from "./export_page";
import { ffmpegFile } from "./media_cache";
import { FFMPEG } from "./preview_media";

const W = 320;
const H = 180;
const FPS = 25;
/** Mean difference per channel (/255) of the two pictures. */
const GOAL = 2;
/**
 * Where the graded clip shows: the file grades in 8-bit RGB between two YUV conversions, the
 * viewer in floating point, and the test picture's sharp, saturated edges and noise show it most.
 */
const GRADED = 3;
const BT709 = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"];

let bench: ExportBench;
let media: string;

beforeAll(async () => {
  bench = await startExportBench("fidelity-test", {}, undefined, { gpuCompositing: true });
  media = bench.media;
});

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
});

const made = new Map<string, string>();

/** A 3-second clip tagged Rec. 709 as cameras write it; both projects use the same file. */
function clip(name: string, source: string): string {
  const path = join(media, name);
  if (made.get(path) !== source) {
    ffmpegFile(
      path,
      [
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        source + ":r=" + FPS + ":d=3",
        "-vf",
        "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
        "-c:v",
        "libx264",
        "-crf",
        "10",
        ...BT709,
      ],
      FFMPEG,
    );
    made.set(path, source);
  }
  return path;
}

// In points on whole source frames: between two frames the viewer shows the earlier one and
// the encoder's rate conversion the nearer one.
/** Graded A, B coming in through a drawn wipe from 1.5 s to 2.5 s, and a title sliding across. */
async function buildProject(name: string, withTitle: boolean): Promise<Project> {
  const [a, b] = await Promise.all([
    probeAsset(bench.host, clip("a.mp4", "testsrc2=s=" + W + "x" + H)),
    probeAsset(bench.host, clip("b.mp4", "smptebars=s=" + W + "x" + H)),
  ]);
  let p = new_project({ name, width: W, height: H, fps: { num: FPS, den: 1 } });
  p.assets.push(a, b);
  // A warm gain and a lifted gamma: the grade's table and the clip's own picture both matter.
  const grade = default_grade();
  grade.gain = { r: 0.12, g: 0.02, b: -0.08, y: 0 };
  grade.gamma = { r: 0, g: 0, b: 0, y: 0.1 };
  p.tracks[0].clips.push(
    make_clip({ id: "clip_0000000000a1", name: "A", start: 0, duration: 2, in: 0.4, out: 2.4, assetId: a.id, grade }),
    make_clip({
      id: "clip_0000000000b1",
      name: "B",
      start: 2,
      duration: 2,
      in: 0.4,
      out: 2.4,
      assetId: b.id,
      transitionIn: { kind: "gl-directionalwipe", duration: 1 },
    }),
  );
  if (withTitle) {
    p = add_text(p, { at: 0.4, duration: 3.2, text: "Fidelity", id: "clip_0000000000c1" });
    for (const t of p.tracks) {
      for (const c of t.clips)
        if (c.id === "clip_0000000000c1")
          c.keyframes = {
            x: [
              { t: 0, v: -90, ease: "linear" },
              { t: 3.2, v: 90, ease: "linear" },
            ],
          };
    }
  }
  return p;
}

const openProject = (project: Project) => openSavedProject(bench, project);

/** Exports through the sheet as ProRes 4444 at the project's size (colour kept at full resolution); answers the file. */
const exportProRes = (page: Page, name: string) =>
  exportThroughSheet(bench, page, name, async (sheet) => {
    await sheet
      .locator("label.field", { hasText: /^Video/ })
      .locator("select")
      .selectOption("prores");
    await sheet
      .locator("label.field", { hasText: /^ProRes profile/ })
      .locator("select")
      .selectOption("4444");
    await expect.poll(() => sheet.textContent()).toContain(W + "×" + H + " · " + FPS + " fps · ProRes");
  });

/** Every frame of the file as RGB bytes, read with the Rec. 709 matrix it is tagged with. */
function decodeFrames(path: string): Buffer[] {
  const raw = execFileSync(
    FFMPEG,
    [
      "-v",
      "error",
      "-i",
      path,
      "-vf",
      "scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=rgb24",
      "-f",
      "rawvideo",
      "-",
    ],
    { maxBuffer: 1 << 30 },
  );
  const size = W * H * 3;
  const frames: Buffer[] = [];
  for (let i = 0; i + size <= raw.length; i += size) frames.push(raw.subarray(i, i + size));
  return frames;
}

/** The viewer's full-size picture at frame n once it is complete and exact. */
const viewerAt = (page: Page, n: number) => viewerPicture(page, n / FPS, W, H);

interface Row {
  frame: number;
  time: number;
  mean: [number, number, number];
  max: number;
}

function compare(frame: number, viewer: Uint8Array, file: Buffer): Row {
  if (process.env.FIDELITY_DUMP) {
    writeFileSync(join(process.env.FIDELITY_DUMP, "v" + frame + ".rgba"), viewer);
    writeFileSync(join(process.env.FIDELITY_DUMP, "f" + frame + ".rgb"), file);
  }
  const sum = [0, 0, 0];
  let max = 0;
  for (let i = 0; i < W * H; i++) {
    for (let c = 0; c < 3; c++) {
      const d = Math.abs(viewer[i * 4 + c] - file[i * 3 + c]);
      sum[c] += d;
      if (d > max) max = d;
    }
  }
  const mean = sum.map((s) => Math.round((s / (W * H)) * 100) / 100) as [number, number, number];
  return { frame, time: frame / FPS, mean, max };
}

function table(rows: Row[]): string {
  return [
    "time s | mean R | mean G | mean B | max",
    ...rows.map((r) => [r.time.toFixed(2), ...r.mean.map((m) => m.toFixed(2)), r.max].join(" | ")),
  ].join("\n");
}

describe("preview equals export", () => {
  it("a transition the page draws is exported as the viewer shows it", { timeout: 480_000 }, async () => {
    const project = await buildProject("Drawn wipe", false);
    const page = await openProject(project);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const file = await exportProRes(page, "Drawn wipe");
    const frames = decodeFrames(file);
    expect(frames.length).toBe(Math.round(project_duration(project) * FPS));
    // The middle of the wipe, where both pictures show.
    const rows: Row[] = [];
    for (const n of [44, 48, 50, 52, 56]) rows.push(compare(n, await viewerAt(page, n), frames[n]));
    console.log("drawn wipe, viewer against export (/255)\n" + table(rows));
    for (const r of rows) expect(Math.max(...r.mean), table([r])).toBeLessThanOrEqual(GOAL);
    // The wipe is really drawn: half way it differs from both sides.
    const mid = frames[50];
    expect(
      compare(
        50,
        new Uint8Array((frames[37].length / 3) * 4).map((_, i) => (i % 4 === 3 ? 255 : frames[37][Math.floor(i / 4) * 3 + (i % 4)])),
        mid,
      ).mean[0],
    ).toBeGreaterThan(5);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("ten chosen frames of a graded, titled, moving project match the viewer", { timeout: 480_000 }, async () => {
    const project = await buildProject("Preview equals export", true);
    const page = await openProject(project);
    const file = await exportProRes(page, "Preview equals export");
    const frames = decodeFrames(file);
    const rows: Row[] = [];
    for (const n of [3, 12, 25, 38, 45, 50, 55, 63, 80, 97]) rows.push(compare(n, await viewerAt(page, n), frames[n]));
    console.log("preview equals export (/255)\n" + table(rows));
    // The graded clip A shows until the wipe's middle at 2 s; from there on B, the title and the
    // wipe's second half.
    for (const r of rows) expect(Math.max(...r.mean), table([r])).toBeLessThanOrEqual(r.time < 2 ? GRADED : GOAL);
    await page.context().close();
  });
});
