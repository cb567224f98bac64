/// <reference types="node" />
// A project at each common frame rate exported at each of them through the real ffmpeg:
// the file has exactly the timeline's length in frames of the export's rate, its sound lasts
// as long to within a frame, and each frame shows the clip the timeline has at its time.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";
import {
  type Clip,
  type FrameRate,
  type Project,
  compile_export,
  RATES,
  export_settings_for,
  make_asset_for_test,
  make_clip,
  new_project,
  no_overlays,
} from "./export_fixtures";
import { admission_problems } from "./export_admission";
import { ffmpeg, frames, mean_at, probe, run_job } from "./export_tool";

const W = 64;
const H = 36;
const ENCODERS = ["libx264", "aac"];

const RED = [254, 0, 0];
const BLUE = [0, 0, 254];
const GREY = [64, 64, 64];

/**
 * The main track in frames of the project's rate: cuts between two files of other rates, clips
 * one frame long, a gap, and three transitions at the end, the last of one frame into a clip of
 * two. At another export rate most of these lengths are no whole number of its frames.
 */
const LAYOUT: { file?: "red" | "blue"; frames: number; transition?: [string, number] }[] = [
  { file: "red", frames: 11 },
  { file: "blue", frames: 1 },
  { frames: 7 },
  { file: "red", frames: 13 },
  { file: "blue", frames: 1 },
  { file: "red", frames: 9 },
  { file: "blue", frames: 12 },
  { file: "red", frames: 14, transition: ["cross-dissolve", 4] },
  { file: "blue", frames: 10, transition: ["wipe-left", 3] },
  { file: "red", frames: 2, transition: ["cross-dissolve", 1] },
  { file: "blue", frames: 1 },
];
/** A range over plain cuts and the gap, from inside the first clip to inside the seventh. */
const RANGE = [5, 47];

let dir = "";
const media = { red: "", blue: "" };
const written: { project: string; exported: string; what: string; expected: number; frames: number }[] = [];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-rates-"));
  media.red = join(dir, "red.mkv");
  media.blue = join(dir, "blue.mkv");
  const to709 = ",format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
  const file = (video: string, sound: string, out: string) =>
    ffmpeg(["-f", "lavfi", "-i", video + to709, "-f", "lavfi", "-i", sound, "-c:v", "ffv1", "-c:a", "pcm_s16le", "-shortest", out]);
  await Promise.all([
    file("color=c=red:s=160x90:r=30:d=4", "sine=f=440:d=4", media.red),
    file("color=c=blue:s=160x90:r=25:d=4", "sine=f=660:d=4", media.blue),
  ]);
}, 120_000);

afterAll(() => {
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
  if (written.some((r) => r.frames !== r.expected)) {
    const rows = written
      .sort((a, b) => (a.project + a.exported + a.what).localeCompare(b.project + b.exported + b.what))
      .map(
        (r) =>
          `${r.project.padStart(7)} ${r.exported.padStart(7)} ${r.what.padEnd(6)} ${String(r.expected).padStart(8)} ${String(r.frames).padStart(8)}`,
      );
    console.log(["Frames at each pair of rates:", "project  export  what   expected  written", ...rows].join("\n"));
  }
});

/** The frame of rate `b` on which frame k of rate `a` begins, halves to the later one, in whole numbers. */
function frame_of(k: number, a: FrameRate, b: FrameRate): number {
  const q = k * a.den * b.num;
  const d = a.num * b.den;
  return Math.floor((2 * q + d) / (2 * d));
}

/** The document at a rate, and the times of its cuts (seconds) with what shows between them. */
function document(rate: FrameRate): { p: Project; spans: { from: number; to: number; colour: number[] }[]; blends: number[][] } {
  const p = new_project({ name: "Rates", width: 160, height: 90, fps: rate });
  p.settings.background = "#404040";
  p.assets = [make_asset_for_test("red", media.red), make_asset_for_test("blue", media.blue)];
  const main = p.tracks.find((t) => t.main)!;
  const F = rate.den / rate.num;
  const spans: { from: number; to: number; colour: number[] }[] = [];
  const blends: number[][] = [];
  let at = 0;
  for (const c of LAYOUT) {
    const start = at * F;
    const duration = c.frames * F;
    const clip: Clip = c.file
      ? make_clip({ assetId: c.file, name: c.file, start, duration, in: 1, out: 1 + duration })
      : make_clip({ start, duration });
    if (c.transition) {
      clip.transitionIn = { kind: c.transition[0], duration: c.transition[1] * F };
      blends.push([start - (c.transition[1] * F) / 2, start + (c.transition[1] * F) / 2]);
    }
    main.clips.push(clip);
    spans.push({ from: start, to: start + duration, colour: c.file === "red" ? RED : c.file === "blue" ? BLUE : GREY });
    at += c.frames;
  }
  return { p, spans, blends };
}

describe.concurrent("exports at every pair of frame rates", () => {
  const pairs = RATES.flatMap(([pn, pr]) => RATES.map(([en, er]) => [pn, en, pr, er] as const));
  it.for(pairs)(
    "a %s fps project at %s fps has the timeline's frames, sound and cuts, whole and as a range",
    async ([pn, en, pr, er], { expect }) => {
      const fps = er.num / er.den;
      const { p, spans, blends } = document(pr);
      const total = LAYOUT.reduce((s, c) => s + c.frames, 0);
      const cases = [
        { what: "whole", from: 0, to: total },
        { what: "range", from: RANGE[0], to: RANGE[1] },
      ];
      for (const c of cases) {
        const from = (c.from * pr.den) / pr.num;
        const to = (c.to * pr.den) / pr.num;
        const settings = {
          ...export_settings_for("custom", p),
          fps: er,
          width: W,
          height: H,
          quality: { mode: "crf" as const, value: 30 },
          ...(c.what === "range" ? { range: { start: from, end: to } } : {}),
        };
        const name = `${pn}-${en}-${c.what}`;
        const tempDir = join(dir, "job-" + name);
        const output = join(dir, name + ".mp4");
        const job = compile_export(p, settings, no_overlays(), { output, encoders: ENCODERS, filters: [], tempDir });
        expect(admission_problems(job, tempDir)).toEqual([]);
        await run_job(job, tempDir);
        const streams = await probe(output);
        const video = streams.find((s) => s.codec_type === "video");
        const audio = streams.find((s) => s.codec_type === "audio");
        const expected = frame_of(c.to, pr, er) - frame_of(c.from, pr, er);
        const count = Number(video?.nb_read_frames);
        written.push({ project: pn, exported: en, what: c.what, expected, frames: count });
        expect.soft({ frames: count, sound: Math.abs(Number(audio?.duration) - expected / fps) <= 1 / fps + 1e-6 }, c.what).toEqual({
          frames: expected,
          sound: true,
        });
        // Each frame away from a cut and a blend shows the clip the timeline has at its time.
        const pictures = await frames(output, W, H);
        const start = frame_of(c.from, pr, er) / fps;
        const wrong: string[] = [];
        pictures.forEach((f, k) => {
          const t = start + k / fps;
          const near = (x: number) => Math.abs(t - x) < 1 / fps + 1e-6;
          if (blends.some(([a, b]) => t > a - 1 / fps && t < b + 1 / fps)) return;
          const span = spans.find((s) => t >= s.from && t < s.to);
          if (!span || near(span.from) || near(span.to)) return;
          const got = mean_at(f, W, W / 2, H / 2);
          if (got.some((v, i) => Math.abs(v - span.colour[i]) > 40)) wrong.push(`${k}: ${got.map((v) => v.toFixed(0)).join(" ")}`);
        });
        expect.soft(wrong, c.what).toEqual([]);
      }
    },
  );
});
