/// <reference types="node" />
// A small corpus of projects compiled and exported through the real ffmpeg on media made
// with lavfi: every output has exactly duration × rate frames and sound as long as its
// picture; chosen frames show what the timeline says; loudness lands on its target; and
// every job keeps to the argument shapes the native admission takes.
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  type Clip,
  type ExportOverlays,
  type ExportSettings,
  type FfmpegJob,
  type Project,
  type Track,
  audio_effects,
  compile_export,
  estimate_export_size,
  export_settings_for,
  format_file_size,
  make_asset_for_test,
  make_clip,
  make_track,
  new_audio_effect,
  new_effect,
  new_project,
  no_overlays,
  transitions,
  video_effects,
} from "./export_fixtures";
import { admission_problems, native_admission } from "./export_admission";
import { channel_levels, ffmpeg, frames, integrated_loudness, job_peak_kb, mean_at, probe, run_job, sound_channels } from "./export_tool";

const W = 160;
const H = 90;
const ENCODERS = ["libx264", "aac", "png", "flac", "pcm_s16le", "prores_ks"];

let dir = "";
const media: Record<string, string> = {};

// Pictures are BT.709 as a camera's are, and read back as such.
const TO_709 = ",format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";

/** The lavfi recipes of the corpus's media: name → ffmpeg arguments after the output's name is known. */
const RECIPES: Record<string, (out: string) => string[]> = {
  red: (o) => av("color=c=red:s=160x90:r=30:d=4" + TO_709, "sine=f=440:d=4", o),
  blue: (o) => av("color=c=blue:s=160x90:r=30:d=4" + TO_709, "sine=f=660:d=4", o),
  // Frame k of the ramp has the luma k + 32: the picture tells which source frame it is.
  ramp: (o) => av("color=c=black:s=160x90:r=30:d=4,format=yuv420p,geq=lum='N+32':cb=128:cr=128", "sine=f=880:d=4", o),
  // The same ramp in lossless H.264: a codec known to be opaque, so its cuts need no canvas.
  ramp264: (o) => [
    "-f",
    "lavfi",
    "-i",
    "color=c=black:s=160x90:r=30:d=4,format=yuv420p,geq=lum='N+32':cb=128:cr=128",
    "-f",
    "lavfi",
    "-i",
    "sine=f=880:d=4",
    "-c:v",
    "libx264",
    "-qp",
    "0",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "pcm_s16le",
    "-shortest",
    o,
  ],
  // Two steps of luma a frame, lossless: a picture one frame early or late shows.
  steep264: (o) => [
    "-f",
    "lavfi",
    "-i",
    "color=c=black:s=160x90:r=30:d=3,format=yuv420p,geq=lum='2*N+32':cb=128:cr=128",
    "-c:v",
    "libx264",
    "-qp",
    "0",
    "-pix_fmt",
    "yuv420p",
    o,
  ],
  portrait25: (o) => av("testsrc2=s=90x160:r=25:d=3", "sine=f=330:d=3", o),
  wide60: (o) => ["-f", "lavfi", "-i", "testsrc2=s=320x180:r=60:d=3", "-c:v", "ffv1", o],
  tone: (o) => ["-f", "lavfi", "-i", "sine=f=220:d=4", "-c:a", "pcm_s16le", o],
  noise: (o) => ["-f", "lavfi", "-i", "anoisesrc=d=8:c=pink:a=0.02", "-ac", "2", "-c:a", "pcm_s16le", o],
  // Stereo with a louder left: a channel lost, swapped or mixed into the other shows.
  duet: (o) => ["-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*220*t)|0.125*sin(2*PI*330*t):d=4", "-c:a", "pcm_s16le", o],
  picture: (o) => ["-f", "lavfi", "-i", "color=c=green:s=120x80", "-frames:v", "1", o],
  title: (o) => [
    "-f",
    "lavfi",
    "-i",
    "color=c=yellow:s=160x90,format=rgba,geq=r=255:g=255:b=0:a='if(lt(X,80),255,0)'",
    "-frames:v",
    "1",
    o,
  ],
  // A soft-edged yellow patch inside a transparent frame, and the same frame's box around it.
  patch: (o) => ["-f", "lavfi", "-i", PATCH, "-frames:v", "1", o],
  patchBox: (o) => ["-f", "lavfi", "-i", PATCH + ",crop=w=76:h=50:x=34:y=18", "-frames:v", "1", o],
  pattern: (o) => av("testsrc2=s=160x90:r=30:d=4" + TO_709, "sine=f=550:d=4", o),
  caption: (o) => [
    "-f",
    "lavfi",
    "-i",
    "color=c=white:s=160x90,format=rgba,geq=r=255:g=255:b=255:a='if(gt(Y,70),255,0)'",
    "-frames:v",
    "1",
    o,
  ],
  sticker: (o) => ["-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=1,format=rgba", "-start_number", "0", o],
  wipe: (o) => ["-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.4", "-start_number", "0", o],
  // Four files: red, green, green, white.
  held: (o) => [
    "-f",
    "lavfi",
    "-i",
    "color=c=black:s=160x90:r=30,format=rgba,geq=r='if(eq(N,0)+eq(N,3),255,0)':g='if(gte(N,1),255,0)':b='if(eq(N,3),255,0)':a=255",
    "-frames:v",
    "4",
    "-start_number",
    "0",
    o,
  ],
  // Frame k has the luma k + 32; sample n of the sound is (n mod 4000) × 0.9 / 4000 on the left
  // and its time / 8 on the right: the picture and the sound each tell where in the file they
  // come from, to the frame and to the sample. H.264 with B-frames and
  // a key frame every half second, in a container that indexes them.
  pieces264: (o) => [
    "-f",
    "lavfi",
    "-i",
    "color=c=black:s=160x90:r=30:d=6,format=yuv420p,geq=lum='N+32':cb=128:cr=128",
    "-f",
    "lavfi",
    "-i",
    "aevalsrc=mod(n\\,4000)*0.9/4000|t/8:s=48000:d=6",
    "-c:v",
    "libx264",
    "-qp",
    "0",
    "-bf",
    "2",
    "-g",
    "15",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "pcm_s16le",
    "-shortest",
    o,
  ],
};

const NAMES: Record<string, string> = {
  red: "red.mkv",
  blue: "blue.mkv",
  ramp: "ramp.mkv",
  ramp264: "ramp264.mkv",
  steep264: "steep264.mp4",
  pieces264: "pieces264.mov",
  portrait25: "portrait25.mkv",
  wide60: "wide60.mkv",
  tone: "tone.wav",
  noise: "noise.wav",
  duet: "duet.wav",
  picture: "picture.png",
  title: "title.png",
  caption: "caption.png",
  patch: "patch.png",
  patchBox: "patch-box.png",
  pattern: "pattern.mkv",
  sticker: "sticker/%05d.png",
  wipe: "wipe/%05d.png",
  held: "held/%05d.png",
};

function av(video: string, sound: string, out: string): string[] {
  return ["-f", "lavfi", "-i", video, "-f", "lavfi", "-i", sound, "-c:v", "ffv1", "-c:a", "pcm_s16le", "-shortest", out];
}

// Transparent pixels are transparent black, as a canvas reads them back.
const PATCH_ALPHA = "255*clip(min(min(X-40,99-X),min(Y-22,63-Y))/6,0,1)";
const PATCH =
  "color=c=black:s=160x90,format=rgba,geq=r='if(" +
  PATCH_ALPHA +
  ",255,0)':g='if(" +
  PATCH_ALPHA +
  ",200+X/4,0)':b='if(" +
  PATCH_ALPHA +
  ",Y,0)':a='" +
  PATCH_ALPHA +
  "'";
/** Where patch-box.png sits in patch.png. */
const PATCH_BOX = { x: 34, y: 18, w: 76, h: 50 };

// An inverting 3D LUT.
const INVERT_CUBE =
  "LUT_3D_SIZE 2\n" + [0, 1].flatMap((b) => [0, 1].flatMap((g) => [0, 1].map((r) => `${1 - r} ${1 - g} ${1 - b}`))).join("\n") + "\n";
const LUT_PATH = "/luts/invert.cube";

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-export-"));
  await Promise.all(
    Object.entries(RECIPES).map(async ([name, recipe]) => {
      const out = join(dir, NAMES[name]);
      if (out.includes("/%05d")) rmSync(out.slice(0, out.lastIndexOf("/")), { force: true, recursive: true });
      if (out.includes("/%05d")) (await import("node:fs")).mkdirSync(out.slice(0, out.lastIndexOf("/")), { recursive: true });
      await ffmpeg(recipe(out));
      media[name] = out;
    }),
  );
}, 120_000);

afterAll(() => {
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
  if (sizes.length > 0) {
    const lines = sizes.map(
      (r) =>
        `${r.name.padEnd(28)} ${format_file_size(r.estimate).padStart(8)} ${format_file_size(r.actual).padStart(8)} ${((r.estimate / r.actual - 1) * 100).toFixed(0).padStart(7)}%`,
    );
    console.log(
      [
        "Size estimate against the real file:",
        `${"project".padEnd(28)} ${"estimate".padStart(8)} ${"actual".padStart(8)} ${"error".padStart(8)}`,
        ...lines,
      ].join("\n"),
    );
  }
});

const sizes: { name: string; estimate: number; actual: number }[] = [];

/** A project of W × H at 30 fps with the media of the corpus as assets. */
function corpus_project(fps = { num: 30, den: 1 }): Project {
  const p = new_project({ name: "Corpus", width: W, height: H, fps });
  p.settings.background = "#404040";
  p.assets = Object.keys(RECIPES)
    .filter((k) => !NAMES[k].includes("%"))
    .map((k) => make_asset_for_test(k, media[k]));
  return p;
}

function settings_for(p: Project, patch: Partial<ExportSettings> = {}): ExportSettings {
  return { ...export_settings_for("custom", p), width: W, height: H, quality: { mode: "crf", value: 16 }, ...patch };
}

function track(p: Project, kind: "main" | "video" | "audio" | "text"): Track {
  if (kind === "main") return p.tracks.find((t) => t.main)!;
  if (kind === "audio") return p.tracks.find((t) => t.kind === "audio")!;
  const t = make_track(kind, kind === "video" ? "Video 2" : "Text 1");
  p.tracks.unshift(t);
  return t;
}

function clip(asset: string, start: number, duration: number, extra: Partial<Clip> = {}): Clip {
  return make_clip({ assetId: asset, name: asset, start, duration, in: 0, out: duration, ...extra });
}

interface Exported {
  job: FfmpegJob;
  output: string;
  settings: ExportSettings;
}

/** Compiles, checks against the admission list, exports, and checks the frame count and sound length. */
async function export_project(
  name: string,
  p: Project,
  settings: ExportSettings,
  overlays: ExportOverlays = no_overlays(),
  ext = "mp4",
  direct = true,
  folder = "job-" + name.replace(/\W+/g, "-"),
): Promise<Exported> {
  const tempDir = join(dir, folder);
  const output = join(dir, name.replace(/\W+/g, "-") + "." + ext);
  const job = compile_export(p, settings, overlays, { output, encoders: ENCODERS, filters: [], tempDir, direct });
  expect(admission_problems(job, tempDir)).toEqual([]);
  const native = native_admission(job, tempDir);
  if (native !== null) expect(native).toBe("admitted");
  await run_job(job, tempDir);
  const streams = await probe(output);
  const fps = settings.fps.num / settings.fps.den;
  const video = streams.find((s) => s.codec_type === "video");
  const audio = streams.find((s) => s.codec_type === "audio");
  if (settings.videoCodec !== "none") {
    expect(Number(video?.nb_read_frames)).toBe(Math.round(job.duration * fps));
  }
  if (settings.audioCodec !== "none" && settings.videoCodec !== "none") {
    expect(Math.abs(Number(audio?.duration) - job.duration)).toBeLessThanOrEqual(1 / fps + 1e-6);
  }
  sizes.push({ name, estimate: estimate_export_size(settings, job.duration), actual: statSync(output).size });
  return { job, output, settings };
}

/** RGB of the frame's centre (or another point). */
async function rgb_frames(path: string): Promise<Buffer[]> {
  return frames(path, W, H, "rgb24");
}

function near(actual: number[], want: number[], tolerance: number): boolean {
  const ok = actual.every((v, i) => Math.abs(v - want[i]) <= tolerance);
  if (!ok) throw new Error("got " + actual.map((v) => v.toFixed(1)).join(" ") + ", want " + want.join(" ") + " ± " + tolerance);
  return ok;
}

describe.concurrent("export corpus through ffmpeg", () => {
  it("cuts on the right frame, shows gaps as the background and mixes a sound-only track", async () => {
    const p = corpus_project();
    const main = track(p, "main");
    main.clips.push(clip("red", 0, 1, { in: 0.5, out: 1.5 }), make_clip({ start: 1, duration: 0.5 }), clip("blue", 1.5, 1));
    track(p, "audio").clips.push(clip("tone", 0.25, 2));
    const { output } = await export_project("cuts and gaps", p, settings_for(p));
    const f = await rgb_frames(output);
    expect(f).toHaveLength(75);
    const at = (k: number): number[] => mean_at(f[k], W, W / 2, H / 2);
    expect(near(at(29), [254, 0, 0], 12)).toBe(true);
    expect(near(at(30), [64, 64, 64], 12)).toBe(true);
    expect(near(at(44), [64, 64, 64], 12)).toBe(true);
    expect(near(at(45), [0, 0, 254], 12)).toBe(true);
  }, 120_000);

  it("blends a cross-dissolve to half at its midpoint", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(
      clip("red", 0, 1, { in: 1, out: 2 }),
      clip("blue", 1, 1, { in: 1, out: 2, transitionIn: { kind: "cross-dissolve", duration: 0.4 } }),
    );
    const { output } = await export_project("cross-dissolve", p, settings_for(p));
    const f = await rgb_frames(output);
    const mid = mean_at(f[30], W, W / 2, H / 2);
    expect(near(mid, [127, 0, 127], 16)).toBe(true);
    expect(near(mean_at(f[23], W, W / 2, H / 2), [254, 0, 0], 12)).toBe(true);
    expect(near(mean_at(f[37], W, W / 2, H / 2), [0, 0, 254], 12)).toBe(true);
  }, 120_000);

  it("exports every transition kind, drawn ones over a fade", async () => {
    const p = corpus_project();
    const main = track(p, "main");
    const kinds = transitions.filter((t) => "xfade" in t.export).map((t) => t.id);
    kinds.push("gl-fade");
    main.clips.push(clip("red", 0, 0.4, { in: 1, out: 1.4 }));
    kinds.forEach((kind, i) => {
      main.clips.push(clip(i % 2 === 0 ? "blue" : "red", 0.4 * (i + 1), 0.4, { in: 1, out: 1.4, transitionIn: { kind, duration: 0.2 } }));
    });
    const overlays = no_overlays();
    overlays.transitions[main.clips[main.clips.length - 1].id] = { pattern: media.wipe, frames: 12 };
    await export_project("every transition", p, settings_for(p), overlays);
  }, 300_000);

  it("exports every video and sound effect at its defaults, and an adjustment layer", async () => {
    const p = corpus_project();
    const main = track(p, "main");
    const kinds = video_effects.filter((d) => d.export === "steps").map((d) => d.kind);
    kinds.forEach((kind, i) => main.clips.push(clip("ramp", 0.2 * i, 0.2, { in: 1, out: 1.2, effects: [new_effect(kind)] })));
    const length = 0.2 * kinds.length;
    const above = track(p, "video");
    above.clips.push(
      make_clip({
        start: 0.5,
        duration: 1,
        adjustment: true,
        effects: [new_effect(kinds[0])],
        colourAdjust: { ...main.clips[0].colourAdjust, saturation: -1 },
      }),
    );
    const sound = track(p, "audio");
    audio_effects.forEach((d, i) => {
      const at = (length / audio_effects.length) * i;
      sound.clips.push(clip("tone", at, Math.min(0.5, length - at), { audioEffects: [new_audio_effect(d.kind)] }));
    });
    await export_project("every effect", p, settings_for(p));
  }, 300_000);

  it("keyframes opacity, position, scale and rotation of a clip above the main track", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("blue", 0, 2));
    const above = track(p, "video");
    const red = clip("red", 0, 2);
    red.keyframes = {
      opacity: [
        { t: 0, v: 0, ease: "linear" },
        { t: 1, v: 1, ease: "linear" },
      ],
    };
    above.clips.push(red);
    const spin = clip("picture", 0, 2, { transform: { ...red.transform, scale: 0.3, x: 50 } });
    spin.keyframes = {
      rotation: [
        { t: 0, v: 0, ease: "easeInOut" },
        { t: 2, v: 180, ease: "linear" },
      ],
      scale: [
        { t: 0, v: 0.2, ease: "easeOut" },
        { t: 1, v: 0.4, ease: "hold" },
      ],
      y: [
        { t: 0, v: -20, ease: "easeIn" },
        { t: 2, v: 20, ease: "linear" },
      ],
    };
    const text = track(p, "video");
    text.clips.push(spin);
    const { output } = await export_project("keyframes", p, settings_for(p));
    const f = await rgb_frames(output);
    // Left of the spinning picture: the red clip over blue at its opacity keyframes and between.
    const at = (k: number): number[] => mean_at(f[k], W, 30, H / 2);
    expect(near(at(0), [0, 0, 254], 14)).toBe(true);
    expect(near(at(15), [127, 0, 127], 16)).toBe(true);
    expect(near(at(30), [254, 0, 0], 14)).toBe(true);
    expect(near(at(59), [254, 0, 0], 14)).toBe(true);
  }, 120_000);

  it("plays clips fast, slow, reversed and frozen from the right source frames", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(
      clip("ramp", 0, 1, { in: 0, out: 2, speed: 2 }),
      clip("ramp", 1, 1, { in: 0, out: 0.25, speed: 0.25 }),
      clip("ramp", 2, 1, { in: 1, out: 2, reverse: true }),
      clip("ramp", 3, 1, { in: 1, out: 1, freeze: true }),
    );
    const { output } = await export_project("speed reverse freeze", p, settings_for(p));
    const f = await frames(output, W, H, "y");
    const luma = (k: number): number => mean_at(f[k], W, W / 2, H / 2, 1)[0];
    for (const j of [0, 10, 29]) expect(Math.abs(luma(j) - (2 * j + 32))).toBeLessThanOrEqual(2);
    for (const j of [0, 9, 28]) expect(Math.abs(luma(30 + j) - (Math.floor(j / 4) + 32))).toBeLessThanOrEqual(2);
    for (const j of [0, 15, 29]) expect(Math.abs(luma(60 + j) - (59 - j + 32))).toBeLessThanOrEqual(2);
    for (const j of [0, 29]) expect(Math.abs(luma(90 + j) - 62)).toBeLessThanOrEqual(2);
  }, 120_000);

  it("cuts one file at the edges of its clips' windows, reads a window out of order in another run of the file, and shows each window's own frames", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(
      clip("ramp", 0, 0.5, { in: 0, out: 0.5 }),
      clip("ramp", 0.5, 0.5, { in: 1, out: 1.5 }),
      clip("ramp", 1, 0.5, { in: 0.5, out: 1 }),
      clip("ramp", 1.5, 0.5, { in: 2.5, out: 3 }),
    );
    const { job, output } = await export_project("windows of one file", p, settings_for(p));
    expect(job.filterScript).toContain(
      "[0:v]segment=timestamps=0.5|1.5|8[s0][s1][s2r][s3r];[s2r]setpts=PTS-7/TB[s2];[s3r]setpts=PTS-7/TB[s3];",
    );
    // Matroska stamps sound by the millisecond: its pieces out of order each open the file,
    // whose sound is brought to the project's rate once for all the pieces read through it.
    const resampled = "aresample=48000:osf=fltp:min_comp=0.00001:min_hard_comp=0.005:first_pts=0";
    expect(job.filterScript).toContain("[1:a]" + resampled + ",asegment=timestamps=0.5|1.5[s4][s5][s7];[2:a]" + resampled + ",anull[s6];");
    const f = await frames(output, W, H, "y");
    const luma = (k: number): number => mean_at(f[k], W, W / 2, H / 2, 1)[0];
    const source = (j: number): number => [0, 30, 15, 75][Math.floor(j / 15)] + (j % 15);
    for (const j of [0, 14, 15, 29, 30, 44, 45, 59]) expect(Math.abs(luma(j) - (source(j) + 32))).toBeLessThanOrEqual(2);
  }, 120_000);

  it.each([false, true])(
    "exports thirty pieces of one file in reverse order with each frame and sample from its place, reading the file once for each stream (dissolves: %s)",
    async (dissolve) => {
      const p = corpus_project();
      const n = 30;
      const L = 0.2;
      // Piece i of the timeline is piece n - 1 - i of the file.
      const from = (i: number): number => (n - 1 - i) * L;
      track(p, "main").clips.push(
        ...Array.from({ length: n }, (_, i) =>
          clip("pieces264", i * L, L, {
            in: from(i),
            out: from(i) + L,
            ...(dissolve && i > 0 ? { transitionIn: { kind: "cross-dissolve" as const, duration: 0.1 } } : {}),
          }),
        ),
      );
      const settings = settings_for(p, { container: "mov", audioCodec: "pcm" });
      const { job, output } = await export_project(
        "thirty reversed pieces" + (dissolve ? " dissolving" : ""),
        p,
        settings,
        no_overlays(),
        "mov",
      );
      const lists = job.args.filter((a, i) => a === "-i" && job.args[i + 1] !== media.pieces264);
      // Each stream reads its pieces one after another through one list of the file; blending
      // neighbours each read another list, and each piece's sound is mixed from its own opening.
      expect(lists.length).toBe(2);
      expect(job.args.filter((a) => a === "-i").length).toBe(dissolve ? 2 + n : 2);
      if (!dissolve) {
        // However they are ordered, the pieces cost ffmpeg about the memory they cost in the file's order.
        const inOrder = corpus_project();
        track(inOrder, "main").clips.push(
          ...Array.from({ length: n }, (_, i) => clip("pieces264", i * L, L, { in: i * L, out: i * L + L })),
        );
        const job_of = (q: Project, folder: string) =>
          compile_export(q, settings, no_overlays(), {
            output: join(dir, folder + ".mov"),
            encoders: ENCODERS,
            filters: [],
            tempDir: join(dir, folder),
          });
        const reversed = await job_peak_kb(job_of(p, "peak-reversed"), join(dir, "peak-reversed"));
        const ordered = await job_peak_kb(job_of(inOrder, "peak-in-order"), join(dir, "peak-in-order"));
        expect(reversed).toBeLessThanOrEqual(1.5 * ordered);
      }
      const f = await frames(output, W, H, "y");
      expect(f.length).toBe(180);
      const luma = (k: number): number => mean_at(f[k], W, W / 2, H / 2, 1)[0];
      // Away from the blends (three frames either side of a cut), frame k is source frame
      // 30 × from(i) + (k - 6i).
      for (let k = 0; k < 180; k++) {
        const i = Math.floor(k / 6);
        if (dissolve && (k % 6 < 2 || k % 6 > 3)) continue;
        expect(Math.abs(luma(k) - (Math.round(30 * from(i)) + (k % 6) + 32)), "frame " + k).toBeLessThanOrEqual(1);
      }
      const { stdout } = await ffmpeg(["-i", output, "-map", "0:a:0", "-f", "s16le", "-ac", "2", "pipe:1"]);
      const pcm = new Int16Array(stdout.buffer, stdout.byteOffset, stdout.length >> 1);
      expect(pcm.length).toBe(2 * 6 * 48000);
      // Sample j of piece i is the file's sample at from(i) seconds plus j.
      // (The last piece starts the file: with nothing before it to blend from, its sound fades in later.)
      for (let i = 0; i < (dissolve ? n - 1 : n); i++) {
        for (const j of dissolve ? [2000, 4000, 6000] : [0, 1, 4800, 9598, 9599]) {
          const s = Math.round(i * L * 48000) + j;
          const source = Math.round(from(i) * 48000) + j;
          const want = [(((source % 4000) * 0.9) / 4000) * 32768, (source / 48000 / 8) * 32768];
          // The left channel tells the very sample where pieces are joined; blended, their
          // cross-fades change it, and the right channel still tells the piece.
          if (!dissolve) expect(Math.abs(pcm[2 * s] - want[0]), "piece " + i + " sample " + j + " left").toBeLessThanOrEqual(1);
          expect(Math.abs(pcm[2 * s + 1] - want[1]), "piece " + i + " sample " + j + " right").toBeLessThanOrEqual(dissolve ? 3 : 1);
        }
      }
    },
    180_000,
  );

  it.each([true, false])(
    "gives the same frames and sound when cuts skip their canvas and their sounds are joined (transition: %s)",
    async (transition) => {
      const p = corpus_project();
      track(p, "main").clips.push(
        clip("ramp264", 0, 0.5, { in: 1, out: 1.5 }),
        clip("ramp264", 0.5, 0.5, { in: 0, out: 1, speed: 2 }),
        clip("red", 1, 0.5),
        clip("ramp264", 1.5, 0.5, { in: 2, out: 2.5, reverse: true }),
        clip("ramp264", 2, 0.5, { in: 0.5, out: 1, ...(transition ? { transitionIn: { kind: "cross-dissolve", duration: 0.2 } } : {}) }),
        clip("ramp264", 2.5, 0.5, { in: 3, out: 3, freeze: true }),
        // Fitted with bars: it keeps its canvas.
        clip("portrait25", 3, 0.5),
      );
      const name = "covering cuts" + (transition ? " and a transition" : "");
      // Sound as PCM, so that the comparison sees the samples and not the encoder's frames.
      const settings = settings_for(p, { container: "mov", audioCodec: "pcm" });
      const fast = await export_project(name, p, settings, no_overlays(), "mov");
      const slow = await export_project(name + " over canvases", p, settings, no_overlays(), "mov", false);
      const overlays = (j: FfmpegJob): number => j.filterScript!.split("overlay=").length - 1;
      expect(overlays(fast.job)).toBe(2);
      expect(overlays(slow.job)).toBe(8);
      const [a, b] = await Promise.all([frames(fast.output, W, H, "y"), frames(slow.output, W, H, "y")]);
      expect(a.length).toBe(105);
      expect(b.length).toBe(a.length);
      a.forEach((f, k) => expect(f.equals(b[k]), "frame " + k).toBe(true));
      // Without transitions the sounds are joined end to end, not each delayed into the mix.
      expect(fast.job.filterScript!.includes("concat=n=7:v=0:a=1")).toBe(!transition);
      expect(slow.job.filterScript).toContain("adelay=");
      const pcm = async (path: string): Promise<Int16Array> => {
        const { stdout } = await ffmpeg(["-i", path, "-map", "0:a:0", "-f", "s16le", "-ac", "2", "pipe:1"]);
        return new Int16Array(stdout.buffer, stdout.byteOffset, stdout.length >> 1);
      };
      const [x, y] = await Promise.all([pcm(fast.output), pcm(slow.output)]);
      expect(x.length).toBe(y.length);
      // Equal to the sample: joined or mixed, each piece takes the same samples of its file's
      // sound at the project's rate and stops on time.
      const differing: number[] = [];
      for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) differing.push(i >> 1);
      expect(differing).toEqual([]);
    },
    120_000,
  );

  it("blends out of a clip over a canvas and between pieces of one file out of order without losing a frame", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(
      // Fitted with bars: drawn over a canvas.
      clip("portrait25", 0, 1),
      clip("steep264", 1, 0.8, { in: 1.6, out: 2.4, transitionIn: { kind: "cross-dissolve", duration: 0.4 } }),
      // Earlier in the file than the piece before it: read through an opening of its own.
      clip("steep264", 1.8, 1, { in: 0.3, out: 1.3, transitionIn: { kind: "cross-dissolve", duration: 0.4 } }),
    );
    const { job, output } = await export_project("blends through own openings", p, settings_for(p));
    const steep = job.args.filter((a, i) => a === media.steep264 && job.args[i - 1] === "-i" && job.args[i - 2] !== "-vn");
    expect(steep).toHaveLength(2);
    const f = await frames(output, W, H, "y");
    const luma = (k: number): number => mean_at(f[k], W, W / 2, H / 2, 1)[0];
    // Between the blends (1.2 s to 1.6 s) and after the second (from 2 s): each frame its source frame's.
    const source = (k: number): number => (k < 48 ? k + 18 : k - 45);
    for (const k of [36, 40, 47, 60, 61, 70, 83]) expect(Math.abs(luma(k) - (2 * source(k) + 32)), "frame " + k).toBeLessThanOrEqual(1);
  }, 120_000);

  // In on a source frame, and half a source frame later: a window of half a frame that holds
  // no frame's start still shows the frame on screen at its in point, as the viewer does.
  it.each([1, 1 + 1 / 60])(
    "exports a slowed clip one frame long in full, showing its source frame, and the clips after it (in %f)",
    async (from) => {
      const p = corpus_project();
      track(p, "main").clips.push(
        clip("ramp", 0, 2, { in: 0, out: 2 }),
        clip("ramp", 2, 1 / 30, { in: from, out: from + 1 / 60, speed: 0.5 }),
        clip("picture", 2 + 1 / 30, 3),
      );
      const { output } = await export_project("a slowed frame at " + from.toFixed(3), p, settings_for(p));
      const streams = await probe(output);
      expect(streams.find((s) => s.codec_type === "video")?.nb_read_frames).toBe("151");
      expect(Number(streams.find((s) => s.codec_type === "audio")?.duration)).toBeCloseTo(151 / 30, 1);
      const f = await frames(output, W, H, "y");
      // Source frame 30 of the ramp, between the ramp's frame 59 and the green picture.
      const luma = (k: number): number => mean_at(f[k], W, W / 2, H / 2, 1)[0];
      for (const [k, want] of [
        [59, 59 + 32],
        [60, 30 + 32],
      ]) {
        expect(Math.abs(luma(k) - want), "frame " + k).toBeLessThanOrEqual(2);
      }
    },
    120_000,
  );

  it("exports back-to-back cuts of a file without sound, with a silent track of the whole length", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("wide60", 0, 1.5, { in: 0, out: 1.5 }), clip("wide60", 1.5, 1.5, { in: 1.5, out: 3 }));
    const { job, output } = await export_project("cuts without sound", p, settings_for(p));
    expect(job.filterScript).not.toContain("concat=n=2:v=0:a=1");
    const sound = (await probe(output)).find((s) => s.codec_type === "audio");
    expect(Number(sound?.duration)).toBeCloseTo(3, 1);
  }, 120_000);

  it("mixes frame rates and picture sizes into a 25 fps export", async () => {
    const p = corpus_project();
    p.settings.background = "#3366cc";
    const main = track(p, "main");
    main.clips.push(
      clip("portrait25", 0, 1.2),
      clip("wide60", 1.2, 1.3, {
        transform: { ...main.clips[0]?.transform, ...make_clip({ start: 0, duration: 1 }).transform, fit: "fill" },
      }),
    );
    main.clips.push(clip("picture", 2.5, 0.5));
    const { output } = await export_project("mixed rates and sizes", p, settings_for(p, { fps: { num: 25, den: 1 } }));
    const f = await rgb_frames(output);
    // The portrait clip is fitted with bars of the project's colour at its sides.
    expect(near(mean_at(f[5], W, 4, H / 2), [51, 102, 204], 8)).toBe(true);
    expect(near(mean_at(f[70], W, 4, H / 2), [51, 102, 204], 8)).toBe(true);
  }, 120_000);

  it("grades through a LUT file and a grade table written as side files", async () => {
    const p = corpus_project();
    const main = track(p, "main");
    main.clips.push(
      clip("red", 0, 1, {
        grade: {
          lift: { r: 0, g: 0, b: 0, y: 0 },
          gamma: { r: 0, g: 0, b: 0, y: 0 },
          gain: { r: 0, g: 0, b: 0, y: 0 },
          hsl: {},
          curves: {},
          lut: { kind: "file", path: LUT_PATH, name: "Invert", strength: 1 },
        },
      }),
      clip("blue", 1, 1, {
        grade: {
          lift: { r: 0, g: 0, b: 0, y: 0 },
          gamma: { r: 0, g: 0, b: 0, y: 0 },
          gain: { r: 0, g: 0, b: 0, y: -1 },
          hsl: {},
          curves: {},
        },
      }),
    );
    const overlays = no_overlays();
    overlays.luts[LUT_PATH] = INVERT_CUBE;
    const { job, output } = await export_project("LUT grade", p, settings_for(p), overlays);
    expect(job.files?.map((f) => f.name.replace(/[0-9a-f]{16}/, "H"))).toEqual(["grade-H-3d.cube", "grade-H-1d.cube"]);
    const f = await rgb_frames(output);
    expect(near(mean_at(f[10], W, W / 2, H / 2), [0, 255, 255], 16)).toBe(true);
    expect(near(mean_at(f[40], W, W / 2, H / 2), [0, 0, 127], 16)).toBe(true);
  }, 120_000);

  it("grades from a scratch folder whose path holds quotes, separators and a newline", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(
      clip("red", 0, 1, {
        grade: {
          lift: { r: 0, g: 0, b: 0, y: 0 },
          gamma: { r: 0, g: 0, b: 0, y: 0 },
          gain: { r: 0, g: 0, b: 0, y: 0 },
          hsl: {},
          curves: {},
          lut: { kind: "file", path: LUT_PATH, name: "Invert", strength: 1 },
        },
      }),
    );
    const overlays = no_overlays();
    overlays.luts[LUT_PATH] = INVERT_CUBE;
    const folder = "o'neil \\ a:b,c;d[e]f%g\nh";
    const { output } = await export_project("odd folder", p, settings_for(p), overlays, "mp4", true, folder);
    const f = await rgb_frames(output);
    expect(near(mean_at(f[10], W, W / 2, H / 2), [0, 255, 255], 16)).toBe(true);
  }, 120_000);

  it("normalises loudness to its target within 1 LU", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("blue", 0, 4));
    track(p, "audio").clips.push(clip("noise", 0, 4, { in: 2, out: 6 }));
    const { output } = await export_project("loudness", p, settings_for(p, { loudness: -16 }));
    expect(Math.abs((await integrated_loudness(output)) + 16)).toBeLessThanOrEqual(1);
  }, 120_000);

  // The preview plays a mono sound on both channels at its own level, and each channel of a
  // stereo one at its own: each channel of the export must measure the same, after the clip's
  // volume and pan (dB on each side). The sources' channel counts are as the probe records them.
  const LEVELS: [string, string, "main" | "audio", Partial<Clip>, [number, number]][] = [
    ["a mono sound", "tone", "audio", {}, [0, 0]],
    ["a stereo sound", "duet", "audio", {}, [0, 0]],
    ["a stereo sound panned half left", "duet", "audio", { pan: -0.5 }, [0, -6.02]],
    ["a mono sound at half its volume", "tone", "audio", { volume: 0.5 }, [-6.02, -6.02]],
    ["a mono sound panned half right", "tone", "audio", { pan: 0.5 }, [-6.02, 0]],
    ["a mono video's sound cut on the main track", "red", "main", {}, [0, 0]],
  ];
  it.for(LEVELS)("plays %s at the level the preview plays", async ([name, asset, where, extra, gains], { expect }) => {
    const p = corpus_project();
    const a = p.assets.find((x) => x.id === asset)!;
    a.audioChannels = await sound_channels(a.path);
    const t = track(p, where);
    // On the main track, two cuts back to back: their sounds join end to end.
    if (where === "main") t.clips.push(clip(asset, 0, 1, extra), clip(asset, 1, 1, { in: 1, out: 2, ...extra }));
    else t.clips.push(clip(asset, 0, 2, extra));
    const { output } = await export_project("level of " + name, p, settings_for(p));
    const source = await channel_levels(a.path, 0.25, 1.75);
    const want = gains.map((g, c) => source[Math.min(c, source.length - 1)] + g);
    const got = await channel_levels(output, 0.25, 1.75);
    expect(got).toHaveLength(2);
    for (let c = 0; c < 2; c++)
      expect(Math.abs(got[c] - want[c]), `channel ${c + 1}: ${got[c]} dB, not ${want[c]} dB`).toBeLessThanOrEqual(0.5);
  });

  it("lays titles, looping stickers and burned-in captions over the picture", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("blue", 0, 2));
    const t = track(p, "text");
    const title = make_clip({
      start: 0.5,
      duration: 1,
      name: "Title",
      text: { text: "Hi", style: {} as never, animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0 },
    });
    t.clips.push(title);
    const v = track(p, "video");
    const sticker = make_clip({
      start: 0,
      duration: 2,
      sticker: { set: "s", id: "x", size: 1 },
      transform: { ...title.transform, scale: 0.5, x: -40 },
    });
    v.clips.push(sticker);
    p.captions.push({
      id: "ct",
      name: "Captions",
      language: "en",
      burnIn: true,
      style: {} as never,
      position: 0.85,
      captions: [{ id: "c1", start: 1, end: 2, text: "Hello" }],
    });
    const overlays = no_overlays();
    overlays.text[title.id] = { kind: "still", path: media.title };
    overlays.drawn[sticker.id] = { kind: "sequence", pattern: media.sticker, frames: 30, loop: true };
    overlays.captions.c1 = media.caption;
    const { output } = await export_project("titles stickers captions", p, settings_for(p, { burnInCaptions: true }), overlays);
    const f = await rgb_frames(output);
    // The title's opaque left half is yellow while it shows; the right half lets blue through.
    expect(near(mean_at(f[30], W, 60, 10), [254, 254, 0], 16)).toBe(true);
    expect(near(mean_at(f[30], W, 120, 10), [0, 0, 254], 16)).toBe(true);
    expect(near(mean_at(f[10], W, 60, 10), [0, 0, 254], 16)).toBe(true);
    // The caption's band at the bottom from 1 s.
    expect(near(mean_at(f[45], W, 120, 82), [254, 254, 254], 16)).toBe(true);
  }, 120_000);

  it("places a title or caption drawn as its box exactly where its whole frame puts it", async () => {
    // Moves by fractions of a pixel either way, keyed moves, opacity and fades place the box;
    // a scale or a blur pads it back to the whole frame. At 4:2:0 and at full chroma.
    const moved = {
      x: [
        { t: 0, v: -23.7, ease: "linear" },
        { t: 1, v: 31.3, ease: "linear" },
      ],
    };
    // A burned-in caption's box is placed as it is.
    const cases: { name: string; patch: Partial<Clip>; chroma: "420" | "444"; padded: boolean; caption?: boolean }[] = [
      { name: "still", patch: {}, chroma: "420", padded: false },
      { name: "moved", patch: { transform: { x: -7.5, y: 3.25 } as never }, chroma: "420", padded: false },
      { name: "moved full chroma", patch: { transform: { x: -7.5, y: -3.75 } as never }, chroma: "444", padded: false },
      { name: "keyed", patch: { keyframes: moved as never }, chroma: "420", padded: false },
      { name: "faded", patch: { transform: { opacity: 0.6 } as never, fadeIn: 0.3 }, chroma: "420", padded: false },
      { name: "scaled", patch: { transform: { scale: 0.5, x: 5 } as never }, chroma: "420", padded: true },
      { name: "blurred", patch: { transform: { x: 3 } as never, colourAdjust: { blur: 0.05 } as never }, chroma: "444", padded: true },
      { name: "caption", patch: {}, chroma: "420", padded: false, caption: true },
      { name: "caption full chroma", patch: {}, chroma: "444", padded: false, caption: true },
    ];
    const results = await Promise.all(
      cases.map(async (c) => {
        const p = corpus_project();
        track(p, "main").clips.push(clip("pattern", 0, 1.5));
        const title = make_clip({
          start: 0.2,
          duration: 1,
          name: "Title",
          text: { text: "Hi", style: {} as never, animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0 },
        });
        const extra = c.patch as Partial<Clip> & { transform?: Partial<Clip["transform"]>; colourAdjust?: Record<string, number> };
        Object.assign(title, extra, {
          transform: { ...title.transform, ...extra.transform },
          ...(extra.colourAdjust ? { colourAdjust: { ...title.colourAdjust, ...extra.colourAdjust } } : {}),
        });
        if (!c.caption) track(p, "text").clips.push(title);
        else
          p.captions.push({
            id: "ct",
            name: "Captions",
            language: "en",
            burnIn: true,
            style: {} as never,
            position: 0.5,
            captions: [{ id: "c1", start: 0.2, end: 1.2, text: "Hi" }],
          });
        const settings = {
          ...(c.chroma === "444"
            ? settings_for(p, { container: "mov", videoCodec: "prores", proresProfile: "4444", audioCodec: "pcm" })
            : settings_for(p)),
          burnInCaptions: c.caption === true,
        };
        const ext = c.chroma === "444" ? "mov" : "mp4";
        const whole = no_overlays();
        const boxed = no_overlays();
        if (c.caption) {
          whole.captions.c1 = media.patch;
          boxed.captions.c1 = media.patchBox;
          boxed.captionBoxes = { c1: PATCH_BOX };
        } else {
          whole.text[title.id] = { kind: "still", path: media.patch };
          boxed.text[title.id] = { kind: "still", path: media.patchBox, box: PATCH_BOX };
        }
        const a = await export_project("title whole " + c.name, p, settings, whole, ext);
        const b = await export_project("title boxed " + c.name, p, settings, boxed, ext);
        const [fa, fb] = await Promise.all([rgb_frames(a.output), rgb_frames(b.output)]);
        // The patch shows (the title is really there), and every frame is the same in both.
        const [r, , bl] = mean_at(fa[20], W, 80, 45);
        const differing = fb.map((f, k) => (f.equals(fa[k]) ? -1 : k)).filter((k) => k >= 0);
        return { name: c.name, padded: b.job.filterScript!.includes("pad="), frames: fb.length, shows: r > 140 && r - bl > 20, differing };
      }),
    );
    expect(results).toEqual(cases.map((c) => ({ name: c.name, padded: c.padded, frames: 45, shows: true, differing: [] })));
  }, 240_000);

  it("shows a held title file for its held frames and the files after it later", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("blue", 0, 2));
    const title = make_clip({
      start: 0.5,
      duration: 0.3,
      name: "Title",
      text: { text: "Hi", style: {} as never, animIn: "fade", animOut: "none", animInDuration: 0.1, animOutDuration: 0 },
    });
    track(p, "text").clips.push(title);
    const overlays = no_overlays();
    // Nine frames from four files: red, green held for six frames, green, white.
    overlays.text[title.id] = { kind: "sequence", pattern: media.held, frames: 9, holds: [{ file: 1, extra: 5 }] };
    const { output } = await export_project("held title", p, settings_for(p), overlays);
    const f = await rgb_frames(output);
    const colours = f.slice(14, 25).map((frame) => mean_at(frame, W, 80, 45).map((c) => Math.round(c / 64)));
    expect(colours).toEqual([[0, 0, 4], [4, 0, 0], ...Array(7).fill([0, 4, 0]), [4, 4, 4], [0, 0, 4]]);
  }, 120_000);

  it("writes a sound-only WAV and a GIF", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("red", 0, 1));
    track(p, "audio").clips.push(clip("tone", 0, 1.5));
    const wav = await export_project(
      "sound only",
      p,
      settings_for(p, { container: "wav", videoCodec: "none", audioCodec: "pcm" }),
      no_overlays(),
      "wav",
    );
    const streams = await probe(wav.output);
    expect(Math.abs(Number(streams[0].duration) - 1.5)).toBeLessThan(0.001);
    await export_project(
      "gif",
      p,
      settings_for(p, { container: "gif", videoCodec: "gif", audioCodec: "none", fps: { num: 15, den: 1 } }),
      no_overlays(),
      "gif",
    );
  }, 120_000);

  it("writes FLAC sound into an MP4", async () => {
    const p = corpus_project();
    track(p, "main").clips.push(clip("red", 0, 1));
    const { output } = await export_project("flac in mp4", p, settings_for(p, { audioCodec: "flac" }));
    expect((await probe(output)).map((s) => s.codec_name)).toEqual(["h264", "flac"]);
  }, 120_000);
});
