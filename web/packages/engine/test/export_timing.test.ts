/// <reference types="node" />
// Which source frame each exported frame shows, read from frame-coded sources: at every frame
// of the export's grid the main track shows what the viewer shows at that instant (the clip on
// the timeline there, and its last source frame begun by then), forwards, backwards and at
// other speeds, at every pair of common rates; never the background where a clip is; and an
// export of a range shows frame for frame what the whole export shows over the same times.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";
import {
  type Asset,
  type Clip,
  type ExportSettings,
  type FrameRate,
  type Project,
  compile_export,
  export_settings_for,
  frame_at,
  make_clip,
  make_track,
  new_project,
  no_overlays,
  picture_time_at,
} from "./export_fixtures";
import { admission_problems } from "./export_admission";
import { run_job } from "./export_tool";
import { expected_frames, luma_frames, make_coded_source, read_frame_code, read_text } from "./frame_coded";

const ENCODERS = ["libx264", "aac"];

const RATES: [string, FrameRate][] = [
  ["23.976", { num: 24000, den: 1001 }],
  ["24", { num: 24, den: 1 }],
  ["25", { num: 25, den: 1 }],
  ["29.97", { num: 30000, den: 1001 }],
  ["30", { num: 30, den: 1 }],
  ["50", { num: 50, den: 1 }],
  ["60", { num: 60, den: 1 }],
];

/** The frame-coded files: an mp4 stamped exactly and a Matroska file stamped by the millisecond. */
const SOURCES: Record<string, { file: string; id: number; rate: FrameRate; width: number; height: number }> = {
  a: { file: "a.mp4", id: 1, rate: { num: 30, den: 1 }, width: 96, height: 54 },
  b: { file: "b.mkv", id: 2, rate: { num: 25, den: 1 }, width: 96, height: 54 },
  // Upright, for the portrait project.
  p: { file: "p.mp4", id: 3, rate: { num: 30, den: 1 }, width: 54, height: 96 },
  // Laid over the main track.
  o: { file: "o.mp4", id: 0, rate: { num: 24000, den: 1001 }, width: 96, height: 54 },
};
const SECONDS = 24;

let dir = "";
/** Each export's frames and those that differ from the viewer's, printed when any does. */
const tally: { what: string; frames: number; wrong: number; black: number }[] = [];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-timing-"));
  await Promise.all(
    Object.values(SOURCES).map((s) =>
      make_coded_source(join(dir, s.file), { width: s.width, height: s.height, rate: s.rate, seconds: SECONDS, id: s.id, sound: false }),
    ),
  );
}, 120_000);

afterAll(() => {
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
  if (tally.some((t) => t.wrong > 0)) {
    const rows = tally.sort((a, b) => a.what.localeCompare(b.what)).map((t) => `${t.what.padEnd(28)} ${t.frames} ${t.wrong} ${t.black}`);
    console.log(["Frames unlike the viewer's:", "export  frames  wrong  black", ...rows].join("\n"));
  }
});

function asset(id: string): Asset {
  const s = SOURCES[id];
  return {
    id,
    kind: "video",
    name: id,
    path: join(dir, s.file),
    hash: "",
    size: 0,
    duration: SECONDS,
    hasAudio: false,
    width: s.width,
    height: s.height,
    fps: s.rate,
    codec: "h264",
  };
}

/** A main-track clip: `frames` frames of the project's rate, from `at` seconds of the source. */
interface Cut {
  src: string;
  frames: number;
  at: number;
  speed?: number;
  reverse?: boolean;
  /** Drawn smaller than the frame, over the background. */
  small?: boolean;
  /** Goes on from where the cut before it ended in the same file (`at` unused), as a split leaves it. */
  follows?: boolean;
}

/** Short cuts forwards, backwards, fast and slow, at source times on no frame grid, one a frame long. */
const CUTS: Cut[] = [
  { src: "a", frames: 7, at: 0.517 },
  { src: "b", frames: 3, at: 1.23 },
  { src: "a", frames: 9, at: 2.0, speed: 2 },
  { src: "b", frames: 8, at: 0.4, reverse: true },
  { src: "a", frames: 1, at: 3.3 },
  { src: "a", frames: 6, at: 4.01, speed: 0.5 },
  { src: "b", frames: 11, at: 5.5 },
  { src: "a", frames: 5, at: 1.1, speed: 2, reverse: true },
  { src: "b", frames: 4, at: 6.123, small: true },
  { src: "a", frames: 2, at: 7.0 },
  { src: "b", frames: 13, at: 2.77, speed: 1.5 },
  { src: "a", frames: 5, at: 9.01 },
  { src: "a", frames: 3, at: 0, follows: true },
  { src: "a", frames: 1, at: 0, follows: true },
  { src: "a", frames: 4, at: 0, follows: true },
  { src: "b", frames: 3, at: 11.5 },
  { src: "b", frames: 2, at: 0, follows: true },
];

function document(rate: FrameRate, cuts: readonly Cut[], width = 96, height = 54): Project {
  const p = new_project({ name: "Timing", width, height, fps: rate });
  p.assets = [...new Set(cuts.map((c) => c.src))].map(asset);
  const main = p.tracks.find((t) => t.main)!;
  const F = rate.den / rate.num;
  let at = 0;
  for (const c of cuts) {
    const duration = c.frames * F;
    const speed = c.speed ?? 1;
    const from = c.follows ? main.clips[main.clips.length - 1].out : c.at;
    const clip: Clip = make_clip({
      assetId: c.src,
      name: c.src,
      start: at * F,
      duration,
      in: from,
      out: from + duration * speed,
      speed,
      reverse: c.reverse === true,
    });
    if (c.small) clip.transform.scale = 0.5;
    main.clips.push(clip);
    at += c.frames;
  }
  return p;
}

async function export_frames(p: Project, settings: ExportSettings, name: string, expect: (v: unknown) => { toEqual(x: unknown): void }) {
  const tempDir = join(dir, "job-" + name);
  const output = join(dir, name + ".mp4");
  const job = compile_export(p, settings, no_overlays(), { output, encoders: ENCODERS, filters: [], tempDir });
  expect(admission_problems(job, tempDir)).toEqual([]);
  await run_job(job, tempDir);
  return luma_frames(output, settings.width, settings.height);
}

/**
 * Each frame that shows something else than the viewer at its instant, as "frame: shown
 * (allowed)"; `black` counts those of them that show the background where a clip is. A clip
 * drawn at half size is read in its box.
 */
function mismatches(p: Project, settings: ExportSettings, pictures: Buffer[], what: string): { wrong: string[]; black: number } {
  const main = p.tracks.find((t) => t.main)!;
  const E = settings.fps;
  const first = settings.range ? frame_at(settings.range.start, E) : 0;
  const wrong: string[] = [];
  let black = 0;
  const { width: W, height: H } = settings;
  pictures.forEach((picture, k) => {
    const t = ((first + k) * E.den) / E.num;
    const clip = main.clips.find((c) => c.start <= t + 1e-9 && t + 1e-9 < c.start + c.duration);
    if (!clip || clip.assetId === undefined) return;
    const s = SOURCES[clip.assetId];
    const box = clip.transform.scale === 0.5 ? { x: W / 4, y: H / 4, w: W / 2, h: H / 2 } : undefined;
    const r = read_frame_code(picture, W, H, box);
    const frames = expected_frames(picture_time_at(clip, t), s.rate);
    if (typeof r !== "string" && r.id === s.id && frames.includes(r.frame)) return;
    if (r === "black") black++;
    wrong.push(`${k}: ${read_text(r)} (${s.id}:${frames.join("|")})`);
  });
  tally.push({ what, frames: pictures.length, wrong: wrong.length, black });
  return { wrong, black };
}

function settings_at(p: Project, rate: FrameRate, width: number, height: number, preset = "custom"): ExportSettings {
  return { ...export_settings_for(preset, p), fps: rate, width, height, quality: { mode: "crf", value: 18 } };
}

describe.concurrent("each exported frame shows the source frame the viewer shows at its time", () => {
  const pairs = RATES.flatMap(([pn, pr]) => RATES.map(([en, er]) => [pn, en, pr, er] as const));
  it.for(pairs)("a %s fps project of short cuts exported at %s fps", async ([pn, en, pr, er], { expect }) => {
    const p = document(pr, CUTS);
    const settings = settings_at(p, er, 96, 54);
    const read = await export_frames(p, settings, `cuts-${pn}-${en}`, expect);
    const total = CUTS.reduce((n, c) => n + c.frames, 0);
    expect(read.length).toBe(frame_at((total * pr.den) / pr.num, er));
    const { wrong, black } = mismatches(p, settings, read, `cuts ${pn} at ${en}`);
    expect({ black, wrong }).toEqual({ black: 0, wrong: [] });
  });

  it("seven short cuts of a 30 fps file in a 24 fps portrait project on the TikTok preset", async ({ expect }) => {
    const cuts: Cut[] = [5, 3, 7, 2, 9, 4, 6].map((frames, i) => ({ src: "p", frames, at: 0.37 + 1.13 * i }));
    const p = document({ num: 24, den: 1 }, cuts, 1080, 1920);
    const settings = settings_at(p, export_settings_for("tiktok", p).fps, 54, 96, "tiktok");
    expect(settings.fps).toEqual({ num: 30, den: 1 });
    const read = await export_frames(p, settings, "tiktok", expect);
    expect(mismatches(p, settings, read, "tiktok 24 at 30")).toEqual({ wrong: [], black: 0 });
  });
});

/** About 19 s of cuts of both files, each some frames of the project's rate, none on a grid of the others. */
function long_cuts(rate: FrameRate): Cut[] {
  const m = Math.max(1, Math.round(rate.num / rate.den / 25));
  const cuts: Cut[] = [];
  for (let i = 0; i < 36; i++) {
    const src = i % 3 === 1 ? "b" : "a";
    const frames = m * (i % 4 === 3 ? 7 + (i % 5) * 3 : 9 + (i % 7) * 2);
    cuts.push(i % 4 === 3 ? { src, frames, at: 0, follows: true } : { src, frames, at: 0.31 + 0.57 * i });
  }
  return cuts;
}

describe.concurrent("a range export is the whole export over the same times", () => {
  const CASES: [string, string, number, number][] = [
    ["25", "30", 3.36, 17.88],
    ["30", "25", 1.01, 9.99],
    ["24", "29.97", 2.5, 15.3],
    ["60", "23.976", 0.7, 12.34],
  ];
  const rate = (name: string) => RATES.find(([n]) => n === name)![1];
  it.for(CASES)("a %s fps project at %s fps from %d s to %d s", async ([pn, en, from, to], { expect }) => {
    const p = document(rate(pn), long_cuts(rate(pn)));
    const whole = settings_at(p, rate(en), 96, 54);
    const range = { ...whole, range: { start: from, end: to } };
    const [all, part] = await Promise.all([
      export_frames(p, whole, `whole-${pn}-${en}`, expect),
      export_frames(p, range, `range-${pn}-${en}`, expect),
    ]);
    const first = frame_at(from, whole.fps);
    expect(part.length).toBe(frame_at(to, whole.fps) - first);
    const text = (b: Buffer) => read_text(read_frame_code(b, 96, 54));
    const moved = part.map((b, k) => [k, text(b), text(all[first + k])]).filter(([, a, b]) => a !== b);
    tally.push({ what: `range ${pn} at ${en} unlike whole`, frames: part.length, wrong: moved.length, black: 0 });
    expect(moved).toEqual([]);
    // And both show the viewer's frames.
    expect(mismatches(p, range, part, `range ${pn} at ${en}`)).toEqual({ wrong: [], black: 0 });
    expect(mismatches(p, whole, all, `whole ${pn} at ${en}`)).toEqual({ wrong: [], black: 0 });
  });
});

describe.concurrent("a clip on a track above the main track shows the viewer's frames for its time", () => {
  const CASES: [string, string][] = [
    ["24", "30"],
    ["25", "60"],
    ["30", "23.976"],
    ["29.97", "25"],
  ];
  const rate = (name: string) => RATES.find(([n]) => n === name)![1];
  it.for(CASES)("a %s fps project at %s fps", async ([pn, en], { expect }) => {
    const pr = rate(pn);
    const F = pr.den / pr.num;
    const p = document(pr, [{ src: "a", frames: 60, at: 1.013 }]);
    p.assets.push(asset("o"));
    const above = make_track("video", "Video 2");
    const laid: [number, number, number, Partial<Clip>][] = [
      [3, 7, 2.31, {}],
      [13, 1, 0.5, {}],
      [19, 9, 4.07, { reverse: true }],
      [33, 11, 1.5, { speed: 2 }],
    ];
    for (const [at, frames, from, fields] of laid) {
      const speed = fields.speed ?? 1;
      const clip = make_clip({ assetId: "o", start: at * F, duration: frames * F, in: from, out: from + frames * F * speed, ...fields });
      clip.transform.scale = 0.5;
      above.clips.push(clip);
    }
    p.tracks.unshift(above);
    const settings = settings_at(p, rate(en), 96, 54);
    const pictures = await export_frames(p, settings, `above-${pn}-${en}`, expect);
    const E = settings.fps;
    const wrong: string[] = [];
    pictures.forEach((picture, k) => {
      const t = (k * E.den) / E.num;
      const over = above.clips.find((c) => c.start <= t + 1e-9 && t + 1e-9 < c.start + c.duration);
      const clip = over ?? p.tracks.find((tr) => tr.main)!.clips[0];
      const s = SOURCES[clip.assetId!];
      const r = read_frame_code(picture, 96, 54, over ? { x: 24, y: 13.5, w: 48, h: 27 } : undefined);
      const frames = expected_frames(picture_time_at(clip, t), s.rate);
      if (typeof r === "string" || r.id !== s.id || !frames.includes(r.frame))
        wrong.push(`${k}: ${read_text(r)} (${s.id}:${frames.join("|")})`);
    });
    tally.push({ what: `above ${pn} at ${en}`, frames: pictures.length, wrong: wrong.length, black: 0 });
    expect(wrong).toEqual([]);
  });
});
