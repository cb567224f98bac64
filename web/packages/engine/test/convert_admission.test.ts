// Every compiled conversion of a matrix of operations and settings passes the native step
// check's rules, and every filter it uses is in the filter table with the options it uses.
import { describe, expect, it } from "vitest";
import {
  type ConvertOperation,
  type ConvertSettings,
  type ConvertInput,
  CONVERT_PRESETS,
  apply_convert_preset,
  compile_conversion,
  default_convert_settings,
} from "../src/index";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll } from "vitest";
import { build_convert_requests } from "../src/index";
import { graph_problems, native_convert_admission, step_problems } from "./convert_admission";
import { FFMPEG } from "./ffmpeg_tool";
import { caps, input, video_info } from "./convert_fixtures";

const all = caps(["hevc_nvenc", "h264_vaapi", "hevc_qsv", "av1_amf", "h264_videotoolbox", "prores_videotoolbox", "libaom-av1"]);
const lean = caps([], ["rubberband", "vidstabdetect", "bwdif", "nlmeans"]);

function with_(change: (s: ConvertSettings) => void, base = default_convert_settings()): ConvertSettings {
  const s = structuredClone(base);
  change(s);
  return s;
}

const clip = input(video_info({ keyframes: [0, 2, 4, 6, 8], subtitles: [{}] }, { fieldOrder: "top first", sar: { num: 4, den: 3 } }));
const hdr = input(
  video_info({ name: "hdr.mkv" }, { codec: "hevc", hdr: "hdr10", pixFmt: "yuv420p10le", bitDepth: 10, profile: "Main 10" }),
);
const pic = (n: string) =>
  input(
    {
      name: n,
      kind: "image",
      duration: 0,
      video: { ...video_info().video!, codec: "png", width: 801, height: 601, displayWidth: 801, displayHeight: 601 },
    },
    "/p/" + n,
  );
const silent = input(
  { name: "song.mp3", kind: "audio", duration: 5, audio: { index: 0, codec: "mp3", sampleRate: 44100, channels: 2 } },
  "/m/song.mp3",
);

const settings: [string, ConvertSettings][] = [
  ...CONVERT_PRESETS.map((p) => ["preset " + p.id, apply_convert_preset(p.id)] as [string, ConvertSettings]),
  [
    "everything on",
    with_((s) => {
      Object.assign(s, {
        rotate: 270,
        flipH: true,
        flipV: true,
        deinterlace: "on",
        denoise: "strong",
        stabilise: true,
        toneMap: "on",
        speed: 3,
      });
      s.crop = { x: 10.4, y: 5, width: 1001, height: 601 };
      s.size = { width: 1280, height: 720, fit: "bars" };
      s.fps = { rate: { num: 30000, den: 1001 }, smooth: true };
      s.loudness = { target: -23, truePeak: -2 };
      s.subtitles = { mode: "burn", path: "/s/Subs.SRT", language: "en" };
      s.trim = { start: 2, end: 40 };
    }),
  ],
  [
    "added subtitles, other sound",
    with_((s) => {
      s.container = "mkv";
      s.subtitles = { mode: "add", path: "/s/a.ass", language: "deu" };
      s.replaceAudio = "/m/song.mp3";
      s.loudness = { target: -16, truePeak: -1 };
      s.speed = 0.5;
    }),
  ],
  [
    "vp9 by size",
    with_((s) => {
      s.container = "webm";
      s.video.codec = "vp9";
      s.audio.codec = "opus";
      s.video.quality = { mode: "size", megabytes: 40 };
    }),
  ],
  [
    "hevc by size, strip",
    with_((s) => {
      s.video.codec = "hevc";
      s.metadata = "strip";
      s.video.quality = { mode: "size", megabytes: 40 };
      s.size = { width: 720, height: 720, fit: "crop" };
    }),
  ],
  [
    "av1 10-bit",
    with_((s) => {
      s.container = "mkv";
      s.video.codec = "av1";
      s.video.tenBit = true;
      s.video.hardware = false;
    }),
  ],
  [
    "prores 4444 alpha",
    with_((s) => {
      s.container = "mov";
      s.video.codec = "prores";
      s.video.alpha = true;
      s.video.prores = "4444";
      s.video.hardware = false;
    }),
  ],
  [
    "dnxhr in mxf",
    with_((s) => {
      s.container = "mxf";
      s.video.codec = "dnxhr";
      s.audio.codec = "pcm24";
    }),
  ],
  [
    "cineform",
    with_((s) => {
      s.container = "mov";
      s.video.codec = "cineform";
      s.audio.codec = "pcm16";
    }),
  ],
  [
    "mjpeg in avi",
    with_((s) => {
      s.container = "avi";
      s.video.codec = "mjpeg";
      s.audio.codec = "mp3";
    }),
  ],
  [
    "ffv1 blur",
    with_((s) => {
      s.container = "mkv";
      s.video.codec = "ffv1";
      s.size = { width: 1080, height: 1920, fit: "blur" };
    }),
  ],
  [
    "webp",
    with_((s) => {
      s.container = "webp";
      s.gif.loop = false;
    }),
  ],
  ["apng", with_((s) => (s.container = "apng"))],
  ["png frames", with_((s) => (s.container = "png"))],
  ["jpg frames", with_((s) => (s.container = "jpg"))],
  [
    "tiff frames",
    with_((s) => {
      s.container = "tiff";
      s.video.alpha = true;
    }),
  ],
  [
    "gif pattern",
    with_((s) => {
      s.container = "gif";
      s.gif.dither = "pattern";
    }),
  ],
  [
    "aiff",
    with_((s) => {
      s.container = "aiff";
      s.video.codec = "none";
      s.audio = { codec: "pcm24", kbps: 0, sampleRate: 44100, channels: 1 };
    }),
  ],
  [
    "mp3",
    with_((s) => {
      s.container = "mp3";
      s.video.codec = "none";
      s.audio = { codec: "mp3", kbps: 192 };
    }),
  ],
  [
    "wav",
    with_((s) => {
      s.container = "wav";
      s.video.codec = "none";
      s.audio = { codec: "pcm16", kbps: 0 };
    }),
  ],
  [
    "flac",
    with_((s) => {
      s.container = "flac";
      s.video.codec = "none";
      s.audio = { codec: "flac", kbps: 0 };
    }),
  ],
  [
    "fast cut",
    with_((s) => {
      s.container = "mkv";
      s.video.codec = "copy";
      s.audio.codec = "copy";
      s.cut = "fast";
      s.trim = { start: 3, end: 7 };
    }),
  ],
  [
    "fast cut of the sound alone",
    with_((s) => {
      s.container = "m4a";
      s.video.codec = "none";
      s.audio.codec = "copy";
      s.cut = "fast";
      s.trim = { start: 3, end: 7 };
    }),
  ],
  [
    "smart cut",
    with_((s) => {
      s.video.codec = "copy";
      s.audio.codec = "copy";
      s.cut = "smart";
      s.trim = { start: 1, end: 7.5 };
    }),
  ],
  [
    "copy",
    with_((s) => {
      s.video.codec = "copy";
      s.audio.codec = "copy";
      s.deinterlace = "off";
    }),
  ],
];

const stills: [string, ConvertSettings][] = [
  ["jpg best", with_((s) => (s.container = "jpg"))],
  [
    "png at a time, turned, sized",
    with_((s) => {
      s.container = "png";
      s.still = { at: 4 };
      s.rotate = 90;
      s.size = { width: 640, height: 0, fit: "fit" };
    }),
  ],
  ["webp", with_((s) => (s.container = "webp"))],
];

function jobs_matrix(): [string, ConvertOperation, ConvertInput[], ConvertSettings][] {
  const out: [string, ConvertOperation, ConvertInput[], ConvertSettings][] = [];
  for (const [n, s] of settings) {
    out.push(["convert " + n, "convert", [n.includes("tone") || n.includes("10-bit") ? hdr : clip], s]);
    if (!n.includes("cut") && !n.includes("subtitles")) out.push(["join " + n, "merge", [clip, silent, hdr], s]);
  }
  out.push(["convert hdr", "convert", [hdr], default_convert_settings()]);
  out.push([
    "join as they are",
    "merge",
    [clip, clip],
    with_((s) => {
      s.video.codec = "copy";
      s.audio.codec = "copy";
    }),
  ]);
  out.push([
    "join sound as it is",
    "merge",
    [silent, silent],
    with_((s) => {
      s.container = "mp3";
      s.video.codec = "none";
      s.audio.codec = "copy";
    }),
  ]);
  for (const [n, s] of stills) {
    out.push(["poster " + n, "poster", [clip], s]);
    out.push(["sheet " + n, "sheet", [input(video_info({ duration: 600, keyframeInterval: 2 }))], s]);
  }
  for (const [n, s] of [
    ...settings.slice(0, 7),
    ...settings.filter(([k]) => ["webp", "apng", "gif pattern", "prores 4444 alpha"].includes(k)),
  ]) {
    out.push(["frames " + n, "images", [pic("1.png"), pic("it's 2.png")], s]);
  }
  return out;
}

describe("compiled conversions pass the step check", () => {
  const cases = jobs_matrix();
  it.each(cases)("%s", (_name, op, inputs, s) => {
    for (const engine of [all, lean]) {
      let c;
      try {
        c = compile_conversion(op, inputs, s, engine);
      } catch (e) {
        // Some corners refuse to compile (an animation join); what compiles must pass.
        expect((e as Error).name).toBe("ConvertError");
        continue;
      }
      const lists = c.files.filter((f) => "text" in f).map((f) => f.name);
      expect(step_problems(c.steps, lists)).toEqual([]);
      if (c.fallback) expect(step_problems(c.fallback, lists)).toEqual([]);
    }
  });

  it("compiles most of the matrix", () => {
    let ok = 0;
    for (const [, op, inputs, s] of cases) {
      try {
        compile_conversion(op, inputs, s, all);
        ok++;
      } catch {
        // counted below
      }
    }
    expect(ok).toBeGreaterThan(cases.length * 0.8);
  });

  it("the table check catches a filter or option the table lacks", () => {
    expect(graph_problems("[0:0]drawtext=text=x[v0]")).toEqual(["filter drawtext is not in the table"]);
    expect(graph_problems("scale=2:2:eval=frame")).toEqual(["scale has no option eval"]);
    expect(graph_problems("vidstabdetect=result=/tmp/x.trf")).toEqual(["vidstabdetect writes result=/tmp/x.trf"]);
  });
});

describe("the native step check admits what the compiler makes", () => {
  const root = mkdtempSync(join(tmpdir(), "fennlow-admit-"));
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  // The check reads the inputs, so the matrix's paths become small real files here.
  function make_files(): void {
    for (const d of ["media", "m", "p", "s"]) mkdirSync(join(root, d));
    const ff = (...args: string[]) => execFileSync(FFMPEG, ["-v", "error", "-y", ...args]);
    ff(
      "-f",
      "lavfi",
      "-i",
      "testsrc=s=64x48:r=30:d=1",
      "-f",
      "lavfi",
      "-i",
      "sine=d=1",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
      join(root, "media", "Holiday.mov"),
    );
    ff(
      "-f",
      "lavfi",
      "-i",
      "testsrc=s=64x48:r=30:d=1",
      "-c:v",
      "libx265",
      "-pix_fmt",
      "yuv420p10le",
      "-x265-params",
      "log-level=error",
      join(root, "media", "hdr.mkv"),
    );
    ff("-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", join(root, "m", "song.mp3"));
    ff("-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", join(root, "p", "1.png"));
    ff("-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v", "1", join(root, "p", "it's 2.png"));
    writeFileSync(join(root, "s", "Subs.SRT"), "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    writeFileSync(join(root, "s", "a.ass"), "[Script Info]\nScriptType: v4.00+\n");
  }

  const rooted = (job: unknown): unknown =>
    JSON.parse(JSON.stringify(job).replace(/(["'])\/(media|m|p|s)\//g, (_m, q: string, d: string) => q + root + "/" + d + "/"));

  it("runs every compiled job of the matrix through the native check", () => {
    const tool = native_convert_admission([]);
    if (tool === null) return;
    make_files();
    const jobs: unknown[] = [];
    const names: string[] = [];
    for (const [name, op, inputs, s] of jobs_matrix()) {
      for (const engine of [all, lean]) {
        const items = inputs.map((x, i) => ({ id: String(i), name: x.info.name, path: x.path, info: x.info }));
        const { requests } = build_convert_requests(op, items, s, engine);
        for (const r of requests) {
          jobs.push(rooted(r));
          names.push(name + (engine === all ? " (every encoder)" : " (few filters)"));
        }
      }
    }
    expect(jobs.length).toBeGreaterThan(50);
    const verdicts = native_convert_admission(jobs)!;
    const refused = verdicts.map((v, i) => [names[i], v]).filter(([, v]) => v !== "admitted");
    expect(refused).toEqual([]);
    // Making the inputs with ffmpeg takes a while on a busy machine.
  }, 180_000);
});
