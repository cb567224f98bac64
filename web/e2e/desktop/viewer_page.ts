// The editor's viewer inside the desktop window: a project saved through the native side with a
// clip that carries its frame number as stripes, opened from Home's recent list by a script that
// runs in the page and reports when the picture itself changed.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { add_track, append_clip, make_clip, new_project, serialize_project, type Clip, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../../packages/preview/src/media/asset_record";
import { startHost } from "../host";
import { FFMPEG } from "../preview_media";
import type { Home } from "./program";

export const FPS = 25;
export const SECONDS = 8;

/** What a numbered clip is made as: the defaults are the viewer tests' own. */
export interface Numbered {
  fps: number;
  seconds: number;
  /** Bits of the frame number drawn (a tenth of 320 pixels each at nine). */
  bits: number;
  /** The file's picture size, the stripes drawn at 320 × 180 and scaled up without smoothing. */
  width: number;
  height: number;
  /** Where the picture stops, where the sound goes on past it; else both last `seconds`. */
  pictureSeconds?: number;
  /** The file's container: "mp4" unless told. */
  container?: "mp4" | "mkv" | "webm";
  /** Where the file's timestamps start, in seconds: 0 unless told. */
  startSeconds?: number;
  /**
   * Sound that starts before the first picture, as a codec's priming puts it where the container
   * keeps it (AAC in Matroska or MP4, Opus in WebM); else the sound starts with the picture.
   */
  soundFirst?: boolean;
  /** One picture of this number (a cover) and sound for `seconds`, as a song with its cover is made. */
  cover?: number;
  /** The cover's codec: H.264 unless told. */
  coverCodec?: "h264" | "mjpeg";
  /**
   * A stream copy of the file from this many seconds on, as `ffmpeg -ss T -c copy` cuts it (an
   * MP4 whose edit list starts inside its first GOP, at a picture's edge or inside one).
   */
  cutAt?: number;
}

export const NUMBERED: Numbered = { fps: FPS, seconds: SECONDS, bits: 9, width: 320, height: 180 };

/**
 * At `fps` with a 440 Hz tone: frame n shows n in binary as stripes (bit 0 on the left; white for
 * 1) and one more always white, above and below a grey band.
 */
export function numberedClip(dir: string, o: Numbered): string {
  if (o.cutAt !== undefined) {
    const whole = numberedClip(dir, { ...o, cutAt: undefined });
    const out = whole.replace(/(\.\w+)$/, `-from-${o.cutAt}$1`);
    execFileSync(FFMPEG, ["-v", "error", "-y", "-ss", String(o.cutAt), "-i", whole, "-c", "copy", out]);
    return out;
  }
  const picture = o.pictureSeconds ?? o.seconds;
  const container = o.container ?? "mp4";
  const name = [
    o.fps,
    o.seconds,
    picture,
    o.bits,
    `${o.width}x${o.height}`,
    o.startSeconds ?? 0,
    o.soundFirst ? "first" : "with",
    o.cover ?? "moving",
    ...(o.coverCodec === "mjpeg" ? ["mjpeg"] : []),
  ];
  const out = join(dir, `numbered-${name.join("-")}.${container}`);
  const stripe = `(X*${o.bits + 1}/320)`;
  const number = o.cover === undefined ? "N" : String(o.cover);
  const bit = `if(gte(${stripe},${o.bits}),1,mod(floor(${number}/pow(2,floor(${stripe}))),2))`;
  const scale = o.width === 320 && o.height === 180 ? "" : `,scale=${o.width}:${o.height}:flags=neighbor`;
  const stripes = `format=gray,geq=lum='if(between(Y,60,119),80,if(${bit},235,16))'${scale},format=yuv420p`;
  // In Matroska, AAC's priming would start the picture a millisecond-count after the sound: FLAC
  // starts with it, where the sound is not to come first.
  const sound = container === "webm" ? "libopus" : container === "mkv" && !o.soundFirst ? "flac" : "aac";
  const video =
    container === "webm"
      ? ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"]
      : ["-c:v", "libx264", "-crf", "16"];
  const tone = ["-f", "lavfi", "-i", `sine=f=440:r=48000:d=${o.seconds}`];
  const timing = o.startSeconds ? ["-output_ts_offset", String(o.startSeconds)] : [];
  if (o.cover !== undefined) {
    // The cover as a picture file first, then muxed as one frame beside the song.
    const cover = join(dir, `cover-${o.cover}-${o.width}x${o.height}.png`);
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "color=c=black:s=320x180",
      "-frames:v",
      "1",
      "-vf",
      stripes + ",format=rgb24",
      cover,
    ]);
    execFileSync(FFMPEG, [
      "-v",
      "error",
      "-y",
      "-i",
      cover,
      ...tone,
      "-map",
      "0:v",
      "-map",
      "1:a",
      ...(o.coverCodec === "mjpeg" ? ["-c:v", "mjpeg", "-q:v", "2"] : video),
      "-c:a",
      sound,
      ...timing,
      out,
    ]);
    return out;
  }
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `color=c=black:s=320x180:r=${o.fps}:d=${picture}`,
    ...tone,
    "-vf",
    stripes,
    ...video,
    "-g",
    String(2 * o.fps),
    ...(container === "webm" ? [] : ["-bf", "2"]),
    "-c:a",
    sound,
    ...(picture < o.seconds ? [] : ["-shortest"]),
    ...timing,
    out,
  ]);
  return out;
}

/** A still white title from `start` for `duration` seconds on a track of its own. */
export function stillTitle(start: number, duration: number): Clip {
  return make_clip({
    id: "clip_title",
    name: "Title",
    start,
    duration,
    text: {
      text: "TITLE",
      style: {
        font: "Inter",
        weight: 800,
        italic: false,
        size: 60,
        colour: "#FFFFFF",
        align: "centre",
        lineHeight: 1.15,
        letterSpacing: 0,
      },
      animIn: "none",
      animOut: "none",
      animInDuration: 0,
      animOutDuration: 0,
    },
  } as Parameters<typeof make_clip>[0]);
}

/**
 * Saves a project named `name` with the numbered clip from 0 s (and what `more` adds) into the
 * home; the project has the clip's size and rate.
 */
export async function saveNumberedProject(
  home: Home,
  name: string,
  more: (p: Project) => Project = (p) => p,
  numbered: Numbered = NUMBERED,
): Promise<void> {
  const host = await startHost({ home: home.dir });
  try {
    const media = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "viewer-test");
    mkdirSync(media, { recursive: true });
    const probed = await host.call("probe_media", { paths: [numberedClip(media, numbered)] });
    const [first] = probed.value as { ok?: ProbeRecord }[];
    if (!first?.ok) throw new Error("probe failed: " + JSON.stringify(probed.value));
    const asset = assetFromProbe(first.ok);
    const { fps, seconds } = numbered;
    let p = new_project({ name, width: numbered.width, height: numbered.height, fps: { num: fps, den: 1 } });
    p.assets.push(asset);
    p.tracks
      .find((t) => t.main)!
      .clips.push(
        make_clip({ id: "clip_numbered", name: asset.name, start: 0, duration: seconds, in: 0, out: seconds, assetId: asset.id }),
      );
    p = more(p);
    const path = (await host.call("new_project_path", { name })).value as string;
    const saved = await host.call("save_project", { path, json: serialize_project(p) });
    if (!saved.ok) throw new Error("save failed: " + JSON.stringify(saved.value));
  } finally {
    await host.stop();
  }
}

/**
 * The page side, put before each case's own steps: opens the project from Home's recent list and
 * defines `picture()` (the frame number the viewer shows, "black" without the clip's picture),
 * `titled()` (white letters in the grey band) and `until(test, ms)`, which answers how long the
 * test took to hold, in milliseconds, or throws.
 */
export const openFromRecent = (name: string, bits = NUMBERED.bits) => `
window.__FENNLOW_E2E__ = true;
const until = async (test, ms = 60000) => {
  const from = performance.now();
  for (;;) {
    if (test()) return performance.now() - from;
    if (performance.now() - from > ms) throw new Error("never held within " + ms + " ms: " + test);
    await new Promise((ok) => setTimeout(ok, 15));
  }
};
const card = () => [...document.querySelectorAll(".recent-card")].find((c) => c.textContent.includes(${JSON.stringify(name)}));
await until(card);
const clicked = performance.now();
card().click();
await until(() => window.__fennlowViewer);
let h = window.__fennlowViewer;
const W = 160, H = 90;
let px = null;
const read = () => (px = window.__fennlowViewer.viewer.readSmall(W, H));
const white = (x, y) => px[(y * W + x) * 4 + 1] > 160;
const stripe = (bit) => Math.floor(((bit + 0.5) * W) / ${bits + 1});
const picture = () => {
  if (!read()) return "none";
  if (!white(stripe(${bits}), 5)) return "black";
  let n = 0;
  for (let bit = 0; bit < ${bits}; bit++) if (white(stripe(bit), 5)) n |= 1 << bit;
  return n;
};
const titled = () => {
  if (!read()) return false;
  let n = 0;
  for (let y = 32; y < 58; y++) for (let x = 0; x < W; x++) if (px[(y * W + x) * 4] > 200 && px[(y * W + x) * 4 + 1] > 200) n++;
  return n > 20;
};
`;

/**
 * After `openFromRecent`: `live()` (the viewer's test hook), `frames(n)` (waits n animation frames)
 * and `settled()`, which waits for the viewer's settled state and for it to hold, with the same
 * picture, over the next three frames, then answers the picture.
 */
export const settledPicture = `
const live = () => window.__fennlowViewer;
const frames = (n) => new Promise((ok) => { const step = () => (n-- <= 0 ? ok() : requestAnimationFrame(step)); step(); });
const settled = async () => {
  for (;;) {
    await until(() => live().viewer.settled() && typeof picture() === "number");
    const seen = picture();
    await frames(3);
    if (live().viewer.settled() && picture() === seen) return seen;
  }
};
`;

/** A project with a title, in the recent list; answers its file. */
export async function titledProject(home: Home): Promise<string> {
  const host = await startHost({ home: home.dir });
  try {
    const project = add_track(new_project({ name: "Journey" }), "text");
    project.tracks.find((t) => t.kind === "text")!.clips.push(stillTitle(0, 4));
    const path = (await host.call("new_project_path", { name: "Journey" })).value as string;
    const saved = await host.call("save_project", { path, json: serialize_project(project) });
    if (!saved.ok) throw new Error(`the project was not saved: ${JSON.stringify(saved)}`);
    return path;
  } finally {
    await host.stop();
  }
}

/**
 * The numbers of the pictures ffmpeg reads at these times of a numbered file, each sought as the
 * export's compiler seeks its input (`-ss` before it): what an export holds there.
 */
export function ffmpegFrames(path: string, times: number[], bits = NUMBERED.bits): number[] {
  return times.map((t) => {
    const gray = execFileSync(FFMPEG, [
      "-v",
      "error",
      "-ss",
      String(t),
      "-i",
      path,
      "-frames:v",
      "1",
      "-vf",
      "scale=320:180",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "gray",
      "-",
    ]);
    const white = (bit: number) => gray[20 * 320 + Math.floor(((bit + 0.5) * 320) / (bits + 1))] > 128;
    if (!white(bits)) throw new Error(`no numbered picture at ${t} s of ${path}`);
    let n = 0;
    for (let bit = 0; bit < bits; bit++) if (white(bit)) n |= 1 << bit;
    return n;
  });
}

/**
 * After `openFromRecent` and `settledPicture`, for a project of one numbered clip at `fps`: the
 * picture the program viewer shows at each of these frames of the playhead, then the source
 * viewer's when it opens on the clip's file and at a third of each of these frames, scrubbed to as
 * a user does (the source viewer's picture read from its element). Answers
 * { program, source: [{ time, shown }], path }.
 */
export const viewerFrameSteps = (frames: number[], fps: number) => `${settledPicture}
const state = () => live().store.getState();
const program = [];
for (const n of ${JSON.stringify(frames)}) {
  live().store.setState({ playhead: n / ${fps} });
  await until(() => live().viewer.status().time === n / ${fps});
  program.push(await settled());
}
const asset = state().project.assets[0];
window.__fennlowActions.run("view.dadurid");
window.__fennlowActions.run("view.source");
live().store.setState({ browserAsset: asset.id });
const video = () => document.querySelector(".source-monitor video");
await until(() => video() && video().readyState >= 2);
const c = document.createElement("canvas");
c.width = W;
c.height = H;
const g = c.getContext("2d", { willReadFrequently: true });
const element = () => {
  const v = video();
  if (v.readyState < 2 || v.seeking) return "none";
  g.drawImage(v, 0, 0, W, H);
  px = g.getImageData(0, 0, W, H).data;
  if (!white(stripe(${NUMBERED.bits}), 5)) return "black";
  let n = 0;
  for (let bit = 0; bit < ${NUMBERED.bits}; bit++) if (white(stripe(bit), 5)) n |= 1 << bit;
  return n;
};
const steady = async () => {
  for (;;) {
    await until(() => typeof element() === "number");
    const seen = element();
    await frames(3);
    if (element() === seen) return seen;
  }
};
const slider = () => document.querySelector(".source-monitor__scrub");
const sourceTime = () => Number(slider().getAttribute("aria-valuenow"));
const source = [{ time: sourceTime(), shown: await steady() }];
for (const n of ${JSON.stringify(frames.filter((n) => n > 0))}) {
  const box = slider().getBoundingClientRect();
  const clientX = box.left + (box.width * (n + 1 / 3)) / ${fps} / asset.duration;
  const sought = new Promise((ok) => video().addEventListener("seeked", ok, { once: true }));
  slider().dispatchEvent(new PointerEvent("pointermove", { bubbles: true, buttons: 1, clientX, clientY: box.top + box.height / 2 }));
  await sought;
  source.push({ time: sourceTime(), shown: await steady() });
}
return { program, source, path: asset.path };`;

/**
 * Numbered files at 30 fps with a key frame every 2 s, cut by a stream copy at 2.32 s (the edit
 * list skips 0.32 s of the GOP, into picture 69) and at 2.3 s (on a picture's edge), and uncut;
 * and one in Matroska, whose times in whole milliseconds put a third of its frames just after
 * their start.
 */
export const EDIT_LIST_CASES: { what: string; numbered: Numbered }[] = [
  { what: "an mp4 cut at 2.32 s, inside a picture", numbered: { ...NUMBERED, fps: 30, seconds: 10, cutAt: 2.32 } },
  { what: "an mp4 cut at 2.3 s, on a picture's edge", numbered: { ...NUMBERED, fps: 30, seconds: 10, cutAt: 2.3 } },
  { what: "a plain mp4", numbered: { ...NUMBERED, fps: 30, seconds: 10 } },
  { what: "a plain mkv, its times in milliseconds", numbered: { ...NUMBERED, fps: 30, seconds: 10, container: "mkv" } },
];

/**
 * The playhead frames those cases are read at: starts kept a little late and a little early.
 * Chromium keeps a picture's time in microseconds rounded to the nearest (131, 200 and 221 at
 * 30 fps round up, 70, 130 and 220 down), Matroska in milliseconds; an element sought to the exact
 * start of a frame kept late shows the frame before.
 */
export const EDIT_LIST_FRAMES = [0, 70, 130, 131, 200, 220, 221];

/** A project's clip placed anew from its probed file, as the editor places it: the file's whole length. */
export const placedWhole = (p: Project) => {
  p.tracks.find((t) => t.main)!.clips = [];
  return append_clip(p, p.assets[0].id);
};
