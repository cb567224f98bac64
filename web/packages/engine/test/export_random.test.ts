/// <reference types="node" />
// Documents reached by random edit sequences, exported through the real ffmpeg at their own
// frame rate and at another: whatever the edits made of the timeline, the file's picture has
// exactly its length in frames of the export's rate and its sound lasts as long, to within a
// frame; and wherever the main track's clip of a frame-coded file is all there is to see, the
// frame shows the source frame the viewer shows there.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  EditError,
  compile_export,
  export_settings_for,
  frame_at,
  no_overlays,
  project_duration,
  type Clip,
  type ExportOverlays,
  type FrameRate,
  type Project,
  default_colour_adjust,
  default_transform,
  picture_time_at,
} from "../src/index";
import { ffmpeg, probe, run_job } from "./export_tool";
import { expected_frames, make_coded_source, read_frames, read_text } from "./frame_coded";
import { all_clips, generator, random_edit, start_project } from "./random_project";

const W = 96;
const H = 54;
const ENCODERS = ["libx264", "aac"];
/** Edits per document: about what a short session makes. */
const STEPS = 200;
/** Fixed seeds, so that a failure names the document that shows it; 1014 joins one-frame clips. */
const SEEDS = [1000, 1001, 1003, 1004, 1007, 1009, 1013, 1014, 1018, 1023, 1032, 1033];
/** The documents' own rate is 30 fps; each is also exported at one of these, in turn. */
const OTHER_RATES: FrameRate[] = [
  { num: 24000, den: 1001 },
  { num: 24, den: 1 },
  { num: 25, den: 1 },
  { num: 30000, den: 1001 },
  { num: 50, den: 1 },
  { num: 60, den: 1 },
];
const CASES = SEEDS.flatMap(
  (seed, i) =>
    [
      [seed, "its own rate", undefined],
      [
        seed,
        `${OTHER_RATES[i % OTHER_RATES.length].num}/${OTHER_RATES[i % OTHER_RATES.length].den} fps`,
        OTHER_RATES[i % OTHER_RATES.length],
      ],
    ] as const,
);

/** The frame-coded files: their rates and the ids their frames hold. */
const CODED: Record<string, { rate: FrameRate; id: number }> = {
  v: { rate: { num: 30, den: 1 }, id: 1 },
  w: { rate: { num: 25, den: 1 }, id: 2 },
};

let dir = "";
const files = { v: "", w: "", song: "", pic: "", drawn: "" };

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "fennlow-random-export-"));
  files.v = join(dir, "v.mkv");
  files.w = join(dir, "w.mkv");
  files.song = join(dir, "song.wav");
  files.pic = join(dir, "pic.png");
  files.drawn = join(dir, "drawn.png");
  // The project's media as the edits know them: "v" 12 s with sound, "w" 4 s of picture only at
  // another rate, both frame-coded; a 30 s song, a picture; and one transparent picture for
  // every title, shape and sticker.
  const lossless = { video: ["-c:v", "ffv1"], audio: ["-c:a", "pcm_s16le"] };
  await Promise.all([
    make_coded_source(files.v, { width: W, height: H, rate: CODED.v.rate, seconds: 12, id: CODED.v.id, ...lossless }),
    make_coded_source(files.w, { width: W, height: H, rate: CODED.w.rate, seconds: 4, id: CODED.w.id, sound: false, ...lossless }),
    ffmpeg(["-f", "lavfi", "-i", "sine=f=220:d=30", "-c:a", "pcm_s16le", files.song]),
    ffmpeg(["-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1", files.pic]),
    ffmpeg(["-f", "lavfi", "-i", "color=c=yellow@0.5:s=96x54,format=rgba", "-frames:v", "1", files.drawn]),
  ]);
}, 120_000);

afterAll(() => {
  if (dir !== "") rmSync(dir, { recursive: true, force: true });
});

/** The document a seed's edits reach, its assets pointing at the generated files. */
function document(seed: number): Project {
  const r = generator(seed);
  let p = start_project();
  for (let step = 0; step < STEPS; step++) {
    try {
      p = random_edit(p, r);
    } catch (e) {
      if (!(e instanceof EditError)) throw e;
    }
  }
  const known: Record<string, object> = {
    v: { path: files.v, width: 96, height: 54, fps: CODED.v.rate, startTime: 0 },
    w: { path: files.w, width: 96, height: 54, fps: CODED.w.rate, startTime: 0 },
    song: { path: files.song },
    pic: { path: files.pic, width: 64, height: 48 },
  };
  // The edits name a transition no catalogue holds: the page would offer a cross-dissolve.
  const tracks = p.tracks.map((t) => ({
    ...t,
    clips: t.clips.map((c) => (c.transitionIn ? { ...c, transitionIn: { ...c.transitionIn, kind: "cross-dissolve" } } : c)),
  }));
  return { ...p, tracks, assets: p.assets.map((a) => ({ ...a, ...known[a.id] })) };
}

/** A picture for every drawn clip, as the page hands the compiler its drawings. */
function drawings(p: Project): ExportOverlays {
  const o = no_overlays();
  for (const c of all_clips(p)) {
    if (c.text !== undefined) o.text[c.id] = { kind: "still", path: files.drawn };
    else if (c.shape !== undefined || c.sticker !== undefined) o.drawn[c.id] = { kind: "still", path: files.drawn };
  }
  return o;
}

const PLAIN_TRANSFORM = JSON.stringify(default_transform());
const PLAIN_COLOUR = JSON.stringify(default_colour_adjust());

/**
 * The main track's clip of a frame-coded file at timeline time t where nothing else changes
 * what it shows: no other picture over it, no blend, fade, move or colour; undefined elsewhere.
 * Times within a millisecond of a cut are left out: there either clip may be the one on screen.
 */
function plain_clip_at(p: Project, t: number, frame: number): Clip | undefined {
  const main = p.tracks.find((tr) => tr.main);
  if (!main || main.hidden) return undefined;
  const i = main.clips.findIndex((c) => c.start <= t && t < c.start + c.duration);
  const clip = main.clips[i];
  if (!clip || clip.assetId === undefined || !(clip.assetId in CODED)) return undefined;
  if (t - clip.start < 0.001 || clip.start + clip.duration - t < 0.001) return undefined;
  const near = (a: number, b: number) => a - frame < t && t < b + frame;
  const next = main.clips[i + 1];
  if (clip.transitionIn && near(clip.start - clip.transitionIn.duration, clip.start + clip.transitionIn.duration)) return undefined;
  if (next?.transitionIn && near(next.start - next.transitionIn.duration, next.start + next.transitionIn.duration)) return undefined;
  if (t < clip.start + clip.fadeIn + frame || t > clip.start + clip.duration - clip.fadeOut - frame) return undefined;
  if (Object.entries(clip.keyframes ?? {}).some(([k, v]) => k !== "volume" && Array.isArray(v) && v.length > 0)) return undefined;
  if (JSON.stringify(clip.transform) !== PLAIN_TRANSFORM || JSON.stringify(clip.colourAdjust) !== PLAIN_COLOUR) return undefined;
  if ((clip.effects ?? []).length > 0 || clip.grade !== undefined) return undefined;
  const covered = p.tracks.some(
    (tr) => tr !== main && tr.kind !== "audio" && !tr.hidden && tr.clips.some((c) => near(c.start, c.start + c.duration)),
  );
  if (covered || p.captions.some((k) => k.captions.some((c) => near(c.start, c.end)))) return undefined;
  return clip;
}

describe.concurrent("random documents through ffmpeg", () => {
  it.each(CASES)(
    "last the timeline's length in frames and in sound, and show the viewer's frames of the main track (seed %d at %s)",
    async (seed, label, rate) => {
      const p = document(seed);
      const own = export_settings_for("custom", p);
      const settings = { ...own, fps: rate ?? own.fps, width: W, height: H, quality: { mode: "crf" as const, value: 30 } };
      const name = seed + "-" + label.replace(/\W+/g, "-");
      const tempDir = join(dir, "job-" + name);
      mkdirSync(tempDir, { recursive: true });
      const output = join(dir, name + ".mp4");
      const job = compile_export(p, settings, drawings(p), { output, encoders: ENCODERS, filters: [], tempDir });
      await run_job(job, tempDir);
      const streams = await probe(output);
      const fps = settings.fps.num / settings.fps.den;
      const frames = frame_at(project_duration(p), settings.fps);
      const video = streams.find((s) => s.codec_type === "video");
      const audio = streams.find((s) => s.codec_type === "audio");
      expect({ frames: Number(video?.nb_read_frames), sound: Math.abs(Number(audio?.duration) - frames / fps) <= 1 / fps + 1e-6 }).toEqual({
        frames,
        sound: true,
      });
      const wrong: string[] = [];
      let checked = 0;
      (await read_frames(output, W, H)).forEach((got, k) => {
        const t = k / fps;
        const clip = plain_clip_at(p, t, 1 / fps);
        if (!clip) return;
        checked++;
        const coded = CODED[clip.assetId!];
        const want = expected_frames(picture_time_at(clip, t), coded.rate);
        if (typeof got === "string" || got.id !== coded.id || !want.includes(got.frame))
          wrong.push(`${k}: ${read_text(got)}, not ${coded.id}:${want.join(" or ")}`);
      });
      expect(wrong.slice(0, 12), `${wrong.length} of ${checked} frames wrong`).toEqual([]);
    },
    300_000,
  );
});
