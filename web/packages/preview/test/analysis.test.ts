// Beat and loudness analysis on sound made by ffmpeg: click tracks at known tempos and
// loudness against ffmpeg's own ebur128 measurement.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import {
  analyseSamples,
  analyseSound,
  ANALYSIS_RATE,
  ANALYSIS_WINDOW,
  NO_SOUND,
  SoundAnalyser,
  type AnalysisProgress,
} from "../src/analysis/analyse";
import { detectBeats } from "../src/analysis/beats";
import { integratedLoudness } from "../src/analysis/loudness";

const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";
const dir = mkdtempSync(join(tmpdir(), "fennlow-analysis-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Raw floats from ffmpeg (what decode_pcm answers). */
function pcm(args: string[], rate: number, channels: number): Float32Array {
  const out = execFileSync(FFMPEG, ["-v", "error", ...args, "-f", "f32le", "-ac", String(channels), "-ar", String(rate), "-"], {
    maxBuffer: 1 << 28,
  });
  return new Float32Array(out.buffer, out.byteOffset, out.byteLength / 4);
}

/** A click track: a short 1 kHz burst every beat from `from` seconds; before that a steady hum. */
function clicks(bpm: number, seconds: number, from = 0): { file: string; times: number[] } {
  const p = 60 / bpm;
  const file = join(dir, `click-${bpm}-${from}.wav`);
  const click = `if(gte(t,${from}),if(lt(mod(t-${from},${p}),0.02),sin(2*PI*1000*t)*exp(-200*mod(t-${from},${p})),0),0)`;
  const hum = `if(lt(t,${from}),0.2*sin(2*PI*220*t),0)`;
  execFileSync(FFMPEG, ["-v", "error", "-y", "-f", "lavfi", "-i", `aevalsrc='${click}*0.8+${hum}':s=44100:d=${seconds}`, file]);
  const times: number[] = [];
  for (let t = from; t < seconds - 0.05; t += p) times.push(t);
  return { file, times };
}

/** ffmpeg's integrated loudness of a file. */
function ebur128(file: string): number {
  const r = spawnSync(FFMPEG, ["-hide_banner", "-nostats", "-i", file, "-af", "ebur128", "-f", "null", "-"], {
    encoding: "utf8",
    maxBuffer: 1 << 26,
  });
  const m = /Integrated loudness:\s*I:\s*(-?[\d.]+) LUFS/.exec(r.stderr);
  if (!m) throw new Error("no loudness from ffmpeg: " + r.stderr.slice(-400));
  return Number(m[1]);
}

describe("beat detection", () => {
  it.each([
    { bpm: 90, from: 0 },
    { bpm: 120, from: 0 },
    { bpm: 128, from: 0 },
    { bpm: 120, from: 6 },
  ])("finds $bpm BPM clicks (intro $from s)", ({ bpm, from }) => {
    const { file, times } = clicks(bpm, 30, from);
    const r = detectBeats(pcm(["-i", file], ANALYSIS_RATE, 1), ANALYSIS_RATE);
    expect(Math.abs(r.bpm - bpm)).toBeLessThanOrEqual(1);
    // Every beat found lies on a click, and nearly every click is found.
    const offs = r.beats.map((b) => Math.min(...times.map((t) => Math.abs(t - b))));
    expect(Math.max(...offs)).toBeLessThan(0.025);
    expect(r.beats.length).toBeGreaterThanOrEqual(times.length - 2);
    expect(r.beats[0]).toBeGreaterThan(from - 0.03);
    expect(r.confidence).toBeGreaterThan(0.3);
    // Bars of four.
    for (let i = 1; i < r.downbeats.length; i++) expect(r.downbeats[i] - r.downbeats[i - 1]).toBeCloseTo((4 * 60) / bpm, 1);
  });

  it("gives the empty result for silence and for one second of sound", () => {
    const silence = new Float32Array(ANALYSIS_RATE * 5);
    expect(detectBeats(silence, ANALYSIS_RATE)).toEqual({ bpm: 0, beats: [], downbeats: [], confidence: 0 });
    const { file } = clicks(120, 1);
    expect(detectBeats(pcm(["-i", file], ANALYSIS_RATE, 1), ANALYSIS_RATE)).toEqual({ bpm: 0, beats: [], downbeats: [], confidence: 0 });
    expect(detectBeats(silence, 0).bpm).toBe(0);
  });
});

describe("integrated loudness", () => {
  it("reads a stereo 1 kHz sine at -23 dBFS as -23 LUFS", () => {
    // A sine whose peak is -23 dBFS on both channels.
    const amp = Math.pow(10, -23 / 20);
    const file = join(dir, "sine.wav");
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `aevalsrc='${amp}*sin(2*PI*1000*t)|${amp}*sin(2*PI*1000*t)':s=48000:d=10`,
      "-af",
      "aformat=channel_layouts=stereo",
      "-c:a",
      "pcm_f32le",
      file,
    ]);
    const lufs = integratedLoudness(pcm(["-i", file], 48000, 2), 48000, 2);
    expect(Math.abs(lufs - -23)).toBeLessThanOrEqual(0.2);
    expect(Math.abs(lufs - ebur128(file))).toBeLessThanOrEqual(0.2);
  });

  it.each([
    ["pink noise", ["-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.3:r=48000:d=12:s=7", "-af", "pan=stereo|c0=c0|c1=c0"]],
    [
      "a music-like mix",
      [
        "-f",
        "lavfi",
        "-i",
        "aevalsrc='0.3*sin(2*PI*110*t)*(0.6+0.4*sin(2*PI*2*t))+0.2*sin(2*PI*440*t)*exp(-4*mod(t,0.5))|0.25*sin(2*PI*165*t)+0.15*sin(2*PI*880*t)*exp(-6*mod(t,0.25))':s=48000:d=12",
        "-f",
        "lavfi",
        "-i",
        "anoisesrc=c=white:a=0.05:r=48000:d=12:s=3",
        "-filter_complex",
        "[1]pan=stereo|c0=c0|c1=c0[n];[0][n]amix=inputs=2:normalize=0,volume=-8dB,aformat=channel_layouts=stereo",
      ],
    ],
  ])("agrees with ffmpeg's ebur128 on %s", (name, args) => {
    const file = join(dir, name.replace(/\W+/g, "-") + ".wav");
    execFileSync(FFMPEG, ["-v", "error", "-y", ...(args as string[]), "-c:a", "pcm_f32le", file]);
    const ours = integratedLoudness(pcm(["-i", file], 48000, 2), 48000, 2);
    expect(Math.abs(ours - ebur128(file))).toBeLessThanOrEqual(0.5);
  });

  it("keeps silence out (no block passes the gate)", () => {
    expect(integratedLoudness(new Float32Array(48000 * 4), 48000, 2)).toBe(-Infinity);
  });
});

describe("analyseSamples", () => {
  // Results as first measured on these sounds: faster code must find exactly the same, on the
  // plain path (clicks) and the bass-heavy one (a low thump under the beat).
  it.each([
    {
      name: "clicks at 120 BPM",
      source: "aevalsrc='if(lt(mod(t,0.5),0.02),sin(2*PI*1000*t)*exp(-200*mod(t,0.5)),0)*0.8':s=44100:d=20",
      expected: {
        bpm: 120,
        loudness: -23.95,
        count: 39,
        confidence: 0.998,
        first: [0.5008, 1.0007, 1.5006, 2.0005],
        downbeats: [0.5008, 2.5003, 4.5008],
      },
    },
    {
      name: "a bass-heavy beat at 128 BPM",
      source:
        "aevalsrc='0.5*sin(2*PI*60*t)*exp(-8*mod(t,0.46875))+0.3*sin(2*PI*3000*t)*exp(-30*mod(t+0.234375,0.46875))+0.1*sin(2*PI*330*t)':s=44100:d=30",
      expected: {
        bpm: 128,
        loudness: -15.24,
        count: 63,
        confidence: 0.982,
        first: [0.4696, 0.9379, 1.407, 1.8762],
        downbeats: [0.4696, 2.3447, 4.2194],
      },
    },
  ])("finds the same beats and loudness in $name", ({ source, expected }) => {
    const r = analyseSamples(pcm(["-f", "lavfi", "-i", source], ANALYSIS_RATE, 1), ANALYSIS_RATE);
    expect({
      bpm: r.beats.bpm,
      loudness: r.loudness,
      count: r.beats.beats.length,
      confidence: r.beats.confidence,
      first: r.beats.beats.slice(0, 4),
      downbeats: r.beats.downbeats.slice(0, 3),
    }).toEqual(expected);
  });
});

describe("a sound that arrives in pieces", () => {
  // Longer than the low pass's backward run takes at a time, so its pieces are joined too.
  const BASS = "aevalsrc='0.5*sin(2*PI*60*t)*exp(-8*mod(t,0.46875))+0.3*sin(2*PI*3000*t)*exp(-30*mod(t+0.234375,0.46875))':s=44100:d=100";
  const CLICKS = "aevalsrc='if(lt(mod(t,0.5),0.02),sin(2*PI*1000*t)*exp(-200*mod(t,0.5)),0)*0.8':s=44100:d=100";
  it.each([
    { name: "a bass-heavy beat", source: BASS, piece: 7919 },
    { name: "clicks", source: CLICKS, piece: ANALYSIS_WINDOW * ANALYSIS_RATE },
  ])("finds in $name fed $piece samples at a time what it finds in the whole", ({ source, piece }) => {
    const samples = pcm(["-f", "lavfi", "-i", source], ANALYSIS_RATE, 1);
    const analyser = new SoundAnalyser(ANALYSIS_RATE);
    for (let i = 0; i < samples.length; i += piece) analyser.feed(samples.subarray(i, i + piece));
    const whole = analyseSamples(samples, ANALYSIS_RATE);
    expect(whole.beats.beats.length).toBeGreaterThan(150);
    expect(analyser.finish()).toEqual(whole);
  });
});

describe("analyseSound", () => {
  it("decodes a long sound a window at a time and finds what the whole sound holds", async () => {
    const file = join(dir, "long-clicks.wav");
    const source = "aevalsrc='if(lt(mod(t,0.5),0.02),sin(2*PI*1000*t)*exp(-200*mod(t,0.5)),0)*0.8':s=44100:d=150";
    execFileSync(FFMPEG, ["-v", "error", "-y", "-f", "lavfi", "-i", source, file]);
    const asked: [number, number][] = [];
    const steps: number[] = [];
    const r = await analyseSound(
      { kind: "audio", hasAudio: true, name: "long-clicks.wav", path: file, duration: 150 },
      {
        decode: async (p, rate, start, duration) => {
          asked.push([start, duration]);
          return pcm(["-ss", String(start), "-t", String(duration), "-i", p], rate, 1);
        },
        progress: (s) => steps.push(s.progress),
      },
    );
    expect(asked).toEqual([
      [0, ANALYSIS_WINDOW],
      [ANALYSIS_WINDOW, ANALYSIS_WINDOW],
      [2 * ANALYSIS_WINDOW, ANALYSIS_WINDOW],
    ]);
    // Progress only goes forward.
    expect(steps).toEqual([...steps].sort((a, b) => a - b));
    const whole = analyseSamples(pcm(["-i", file], ANALYSIS_RATE, 1), ANALYSIS_RATE);
    expect(r.beats.bpm).toBeCloseTo(whole.beats.bpm, 1);
    expect(r.beats.beats.length).toBe(whole.beats.beats.length);
    expect(Math.max(...r.beats.beats.map((t, i) => Math.abs(t - whole.beats.beats[i])))).toBeLessThan(0.002);
    expect(Math.abs(r.loudness! - whole.loudness!)).toBeLessThanOrEqual(0.02);
  });

  it("ends at a last window that has nothing in it when the length given is a little long", async () => {
    const { file } = clicks(120, 61);
    const asked: number[] = [];
    const r = await analyseSound(
      { kind: "audio", hasAudio: true, name: "click.wav", path: file, duration: 60.5 },
      {
        decode: async (p, rate, start, duration) => {
          asked.push(start);
          if (start > 0) throw new Error("couldn't read the sound");
          return pcm(["-t", String(duration), "-i", p], rate, 1);
        },
      },
    );
    expect(asked).toEqual([0, ANALYSIS_WINDOW]);
    expect(Math.round(r.beats.bpm)).toBe(120);
  });

  it("reports its steps and answers beats and loudness", async () => {
    const { file } = clicks(120, 12);
    const steps: AnalysisProgress[] = [];
    const r = await analyseSound(
      { kind: "audio", hasAudio: true, name: "click.wav", path: file },
      { decode: async (p, rate) => pcm(["-i", p], rate, 1), progress: (s) => steps.push(s) },
    );
    expect(Math.round(r.beats.bpm)).toBe(120);
    expect(r.loudness).toBeTypeOf("number");
    expect(steps.map((s) => [s.detail, s.progress, s.state])).toEqual([
      ["Finding the beat", 0, "running"],
      ["Measuring loudness", 0.7, "running"],
      ["120 beats a minute", 1, "done"],
    ]);
    expect(steps[0].label).toBe("Listening to click.wav");
  });

  it.each([
    { kind: "image" as const, hasAudio: false },
    { kind: "video" as const, hasAudio: false },
  ])("refuses a $kind without sound before adding a task", async (a) => {
    const steps: AnalysisProgress[] = [];
    await expect(
      analyseSound({ ...a, name: "x", path: "/x" }, { decode: async () => new Float32Array(), progress: (s) => steps.push(s) }),
    ).rejects.toThrow(NO_SOUND);
    expect(steps).toEqual([]);
  });

  it("marks the task failed with the decoder's sentence and passes the error on", async () => {
    const steps: AnalysisProgress[] = [];
    await expect(
      analyseSound(
        { kind: "audio", hasAudio: true, name: "gone.wav", path: "/gone.wav" },
        {
          decode: async () => {
            throw new Error("That file is missing.");
          },
          progress: (s) => steps.push(s),
        },
      ),
    ).rejects.toThrow("That file is missing.");
    expect(steps.at(-1)).toMatchObject({ state: "failed", detail: "That file is missing." });
  });
});

describe("beats of a video's sound", () => {
  /** The sound as decode_pcm reads it: from the file's start time, silence before a late sound. */
  const placed = (path: string, rate: number, start: number, duration: number): Float32Array =>
    pcm(
      [
        "-itsoffset",
        "1",
        ...(start > 0 ? ["-ss", start.toFixed(4)] : []),
        "-i",
        path,
        "-vn",
        "-af",
        "atrim=start=1,asetpts=PTS-1/TB,aresample=min_comp=0.005:min_hard_comp=0.005:first_pts=0",
        "-t",
        duration.toFixed(4),
      ],
      rate,
      1,
    );
  const probe = (path: string): { format: { start_time?: string }; streams: { codec_type: string; start_time?: string }[] } =>
    JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=start_time:stream=codec_type,start_time", "-of", "json", path], {
        encoding: "utf8",
      }),
    );
  const start_of = (path: string, type: string): number => Number(probe(path).streams.find((s) => s.codec_type === type)?.start_time);

  // Clicks at 120 BPM from 1 s of the sound's own clock; the picture starts with it, 0.4 s after
  // it, at 3 s of the container's time, or a cut keeps the file's timestamps.
  const click = "if(gte(t,1),if(lt(mod(t-1,0.5),0.02),sin(2*PI*1000*t)*exp(-200*mod(t-1,0.5)),0),0)*0.8";
  const x264 = ["-c:v", "libx264", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"];
  const kinds = [
    { kind: "mp4", ext: "mp4", lead: 0, audio: ["-c:a", "aac"], extra: [] as string[] },
    { kind: "mkv at 3 s", ext: "mkv", lead: 0, audio: ["-c:a", "flac"], extra: ["-output_ts_offset", "3"] },
    { kind: "mp4, sound first", ext: "mp4", lead: 0.4, audio: ["-c:a", "aac"], extra: [] },
    { kind: "MPEG-TS, sound first", ext: "ts", lead: 0.4, audio: ["-c:a", "mp2"], extra: [] },
    { kind: "webm cut", ext: "webm", lead: 0, audio: ["-c:a", "libopus"], extra: [] },
  ];
  it.each(kinds)("in a $kind lie where the clicks are heard against the picture", async ({ kind, ext, lead, audio, extra }) => {
    const name = kind.replace(/\W+/g, "-");
    const whole = join(dir, `${name}-whole.${ext}`);
    const cut = ext === "webm";
    const seconds = cut ? 16 : 10;
    const video = cut ? ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-g", "50", "-keyint_min", "50"] : x264;
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-itsoffset",
      String(lead),
      "-f",
      "lavfi",
      "-i",
      `testsrc=s=64x48:r=25:d=${seconds}`,
      "-f",
      "lavfi",
      "-i",
      `aevalsrc='${click}':s=48000:d=${seconds + lead}`,
      "-map",
      "0:v",
      "-map",
      "1:a",
      "-fps_mode",
      "passthrough",
      ...video,
      ...audio,
      ...extra,
      whole,
    ]);
    const file = cut ? join(dir, `${name}.${ext}`) : whole;
    if (cut) execFileSync(FFMPEG, ["-v", "error", "-y", "-ss", "5.3", "-copyts", "-i", whole, "-c", "copy", file]);
    // Where the sound's own second 0 and the first picture lie in the file's timestamps.
    const soundZero = start_of(whole, "audio");
    const picture = start_of(file, "video");
    const startTime = Number(probe(file).format.start_time);
    const clicks: number[] = [];
    for (let s = 1; s < seconds + lead - 0.05; s += 0.5) {
      if (soundZero + s >= picture) clicks.push(soundZero + s - picture);
    }
    const r = await analyseSound(
      { kind: "video", hasAudio: true, name: kind, path: file, duration: seconds - (cut ? 4 : 0), startTime, videoStart: picture },
      { decode: async (p, rate, start, duration) => placed(p, rate, start, duration) },
    );
    expect(Math.round(r.beats.bpm)).toBe(120);
    // Each beat found is a click as heard against the picture, to a few milliseconds.
    const offs = r.beats.beats.map((b) => Math.min(...clicks.map((t) => Math.abs(t - b))));
    expect(Math.max(...offs)).toBeLessThan(0.025);
    expect(r.beats.beats.length).toBeGreaterThanOrEqual(clicks.length - 3);
  });
});
