/// <reference types="node" />
// A project at each common frame rate exported at each of them through the real ffmpeg:
// the file has exactly the timeline's length in frames of the export's rate, its sound lasts
// as long to within a frame, and each frame shows the clip the timeline has at its time.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";
import {
  type Asset,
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
  split_clips,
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

// ---------------------------------------------------------------------------------------------
// Sound placed to the sample: a tone split at frames that fall between samples (and between
// milliseconds) sounds as the whole clip does, sample for sample; a click lies within half a
// sample of the time the timeline gives it.

/** The sound files: a tone of 0.25 (-12 dBFS) at 1 kHz, and a click of 0.5 at 0.5 s, at each rate. */
const SOUNDS: Record<string, { expr: string; rate: number; seconds: number }> = {
  tone48: { expr: "0.25*sin(2*PI*1000*t)", rate: 48000, seconds: 6 },
  tone44: { expr: "0.25*sin(2*PI*1000*t)", rate: 44100, seconds: 6 },
  click48: { expr: "0.5*eq(n\\,24000)", rate: 48000, seconds: 3 },
  click44: { expr: "0.5*eq(n\\,22050)", rate: 44100, seconds: 3 },
};
const sounds: Record<string, string> = {};

function sound_asset(name: string): Asset {
  const { seconds } = SOUNDS[name];
  return {
    id: name,
    kind: "audio",
    name,
    path: sounds[name],
    hash: "",
    size: 0,
    duration: seconds,
    hasAudio: true,
    startTime: 0,
    audioChannels: 1,
  };
}

/** A project at the rate with one clip of the sound on Audio 1, `start` and `length` in frames. */
function sound_project(
  rate: FrameRate,
  sampleRate: 48000 | 44100,
  name: string,
  start: number,
  length: number,
  extra: Partial<Clip>,
): Project {
  const p = new_project({ name: "Sound", width: W, height: H, fps: rate });
  p.settings.sampleRate = sampleRate;
  p.assets = [sound_asset(name)];
  const F = rate.den / rate.num;
  const speed = extra.speed ?? 1;
  const inPoint = extra.in ?? 0;
  p.tracks
    .find((t) => t.kind === "audio")!
    .clips.push(
      make_clip({ assetId: name, name, start: start * F, duration: length * F, in: inPoint, out: inPoint + length * F * speed, ...extra }),
    );
  return p;
}

/** The project's sound exported as 16-bit PCM: its left channel, as numbers from -1 to 1. */
async function exported_sound(p: Project, label: string): Promise<Float64Array> {
  const tempDir = join(dir, "sound-" + label);
  const output = join(dir, "sound-" + label + ".wav");
  const settings = {
    ...export_settings_for("custom", p),
    container: "wav" as const,
    videoCodec: "none" as const,
    audioCodec: "pcm" as const,
  };
  const job = compile_export(p, settings, no_overlays(), { output, encoders: ENCODERS, filters: [], tempDir });
  await run_job(job, tempDir);
  const { stdout } = await ffmpeg(["-i", output, "-map", "0:a:0", "-f", "s16le", "-ac", "2", "pipe:1"]);
  const pcm = new Int16Array(stdout.buffer, stdout.byteOffset, stdout.length >> 1);
  const left = new Float64Array(pcm.length >> 1);
  for (let i = 0; i < left.length; i++) left[i] = pcm[2 * i] / 32768;
  return left;
}

describe.concurrent("places every clip's sound to the sample", () => {
  beforeAll(async () => {
    await Promise.all(
      Object.entries(SOUNDS).map(async ([name, s]) => {
        sounds[name] = join(dir, name + ".wav");
        await ffmpeg(["-f", "lavfi", "-i", `aevalsrc=${s.expr}:s=${s.rate}:d=${s.seconds}`, "-c:a", "pcm_s16le", "-y", sounds[name]]);
      }),
    );
  }, 120_000);

  const rate = (name: string): FrameRate => RATES.find(([n]) => n === name)![1];
  // [rate, project sample rate, sound, clip start and length in frames, cut frames, clip's own settings]
  const SPLITS: [string, 48000 | 44100, string, number, number, number[], Partial<Clip>][] = [
    ["30", 48000, "tone48", 4, 80, [78], {}],
    ["29.97", 44100, "tone44", 5, 70, [41, 50], {}],
    ["29.97", 48000, "tone44", 7, 90, [40], { in: 2.2 }],
    ["23.976", 48000, "tone48", 3, 60, [17, 40], {}],
    ["25", 44100, "tone48", 1, 60, [31], {}],
    ["60", 48000, "tone48", 7, 120, [61], { speed: 2, keepPitch: false }],
    ["30", 44100, "tone44", 2, 60, [29], { speed: 0.5, keepPitch: false }],
    ["24", 48000, "tone44", 5, 50, [23], { speed: 1.5, keepPitch: true }],
    ["29.97", 48000, "tone48", 4, 60, [37], { reverse: true, in: 1 }],
    ["50", 44100, "tone44", 3, 80, [44], { reverse: true, speed: 2, keepPitch: false }],
  ];
  it.for(SPLITS)(
    "at %s fps and %d Hz, %s cut as one clip sounds as the whole clip, sample for sample",
    async ([rateName, SR, name, start, length, cuts, extra], { expect }) => {
      const whole = sound_project(rate(rateName), SR, name, start, length, extra);
      const F = rate(rateName).den / rate(rateName).num;
      let cut = whole;
      for (const k of cuts) cut = split_clips(cut, (start + k) * F);
      expect(cut.tracks.find((t) => t.kind === "audio")!.clips).toHaveLength(cuts.length + 1);
      const label = [rateName, SR, name, start, cuts.join("-"), JSON.stringify(extra)].join("_").replace(/\W+/g, "-");
      const [a, b] = await Promise.all([exported_sound(whole, label + "-whole"), exported_sound(cut, label + "-cut")]);
      expect(b.length).toBe(a.length);
      // No gap, no overlap, no phase jump: every sample as the whole clip's.
      let worst = 0;
      let at = -1;
      for (let i = 0; i < a.length; i++) {
        const d = Math.abs(a[i] - b[i]);
        if (d > worst) [worst, at] = [d, i];
      }
      expect(worst, "sample " + at + " of " + a.length).toBeLessThanOrEqual(2 / 32768);
      // The peak stays the tone's own.
      const peak = (x: Float64Array): number => x.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      expect(Math.abs(20 * Math.log10(peak(b)) - 20 * Math.log10(0.25))).toBeLessThan(0.05);
      // And the sound is there from the clip's first sample to its last.
      const first = Math.floor(start * F * SR + 0.5 + 0.0001);
      const last = Math.floor((start + length) * F * SR + 0.5 + 0.0001) - 1;
      const loud = (i: number): boolean => Math.max(...Array.from(b.subarray(i - 24, i + 24), Math.abs)) > 0.2;
      expect([loud(first + 24), loud(last - 24), loud(first - 25), loud(last + 25)]).toEqual([true, true, false, false]);
    },
  );

  // [rate, project sample rate, sound, clip start in frames, clip's own settings, where the click belongs in seconds of the clip]
  const CLICKS: [string, 48000 | 44100, string, number, Partial<Clip>, number][] = [
    ["30", 48000, "click48", 4, {}, 0.5],
    ["29.97", 44100, "click48", 5, {}, 0.5],
    ["29.97", 48000, "click44", 7, { in: 0.2 }, 0.3],
    ["23.976", 44100, "click44", 3, {}, 0.5],
    ["60", 48000, "click48", 7, { speed: 2, keepPitch: false }, 0.25],
    ["30", 44100, "click44", 2, { speed: 0.5, keepPitch: false, in: 0.4 }, 0.2],
    ["25", 44100, "click48", 1, { reverse: true, in: 0.1 }, 1.9 - 0.5],
  ];
  it.for(CLICKS)(
    "at %s fps and %d Hz, %s starting at frame %d lies within half a sample of its place",
    async ([rateName, SR, name, start, extra, place], { expect }) => {
      const length = 45;
      const p = sound_project(rate(rateName), SR, name, start, length, extra);
      const F = rate(rateName).den / rate(rateName).num;
      const label = ["click", rateName, SR, name, start, JSON.stringify(extra)].join("_").replace(/\W+/g, "-");
      const x = await exported_sound(p, label);
      let k = 0;
      for (let i = 0; i < x.length; i++) if (Math.abs(x[i]) > Math.abs(x[k])) k = i;
      // Between samples (a click from another rate), the top of the parabola through the peak.
      const [l, c, r] = [x[k - 1], x[k], x[k + 1]];
      const found = k + (l - r) / (2 * (l - 2 * c + r));
      // A reversed sample is heard over the sample before the time its end is given.
      const want = (start * F + place) * SR - (extra.reverse ? 1 : 0);
      expect(Math.abs(found - want), "click at sample " + found.toFixed(2) + ", not " + want.toFixed(2)).toBeLessThanOrEqual(0.55);
    },
  );
});
