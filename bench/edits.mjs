// Timeline edit benchmark.
//
// Builds a project of 2,000 clips on 8 tracks (titles and overlays anchored to the main track,
// detached sounds linked to main-track clips) and times the edits that run on every drag and
// key press: split, ripple delete, move and trim (goal: median under 5 ms of CPU time each), and an undo
// push that coalesces (goal: under 1 ms). Then times keyframe evaluation and checks that it
// leaves no garbage behind, and pastes 600 and 2,400 copied clips into projects of as many
// (goal: four times the clips in under 8 times the time, as it grows in proportion, not with
// their square). Prints the figures and exits 1 when a goal is missed.
//
// Run with `bash bench/run` (it bundles the engine into bench/out first).
import { cpus, loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import * as engine from "./out/engine.mjs";

const {
  new_project,
  make_clip,
  make_track,
  make_id,
  default_text_style,
  split_clips,
  delete_clips,
  move_clips,
  trim_start,
  trim_end,
  update_clip,
  EditHistory,
  interpolate_lane,
  add_assets,
  deep_copy,
  paste_clips,
} = engine;

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 60);
const F = 1 / 30;

function build_project() {
  const p = new_project({ name: "Bench", presetId: "youtube-1080" });
  const assets = [];
  for (let i = 0; i < 200; i++) {
    assets.push({
      id: make_id("asset"),
      kind: "video",
      name: `shot ${i}.mp4`,
      path: `/home/user/Videos/Trip/shot ${i}.mp4`,
      hash: "",
      size: 10_000_000,
      duration: 60,
      hasAudio: true,
      width: 3840,
      height: 2160,
    });
  }
  p.assets = assets;
  const main = p.tracks[0];
  const text = make_track("text", "Text 1");
  const overlays = [make_track("video", "Video 1"), make_track("video", "Video 2"), make_track("video", "Video 3")];
  const audios = [p.tracks[1], make_track("audio", "Audio 2"), make_track("audio", "Audio 3")];
  p.tracks = [text, ...overlays, main, ...audios];

  // 600 main-track clips of 1 to 4 s.
  let t = 0;
  for (let i = 0; i < 600; i++) {
    const duration = (30 + ((i * 7) % 90)) * F;
    const fields = { start: t, duration, name: `Shot ${i}`, assetId: assets[i % 200].id, in: 1.5, out: 1.5 + duration };
    if (i > 0 && i % 4 === 0) fields.transitionIn = { kind: "fade", duration: 0.5 };
    if (i % 3 === 0) fields.effects = [{ id: make_id("fx"), kind: "blur", params: { amount: 4 }, enabled: true }];
    main.clips.push(make_clip(fields));
    t += duration;
  }
  const length = t;
  // 1,400 more clips spread over the other tracks along the same length.
  const counts = [250, 250, 200, 200, 200, 150, 150];
  const others = [text, ...overlays, ...audios];
  others.forEach((track, ti) => {
    const step = length / counts[ti];
    for (let i = 0; i < counts[ti]; i++) {
      const start = Math.round((i * step) / F) * F;
      const duration = Math.max(F, Math.round((step * 0.8) / F) * F);
      const fields = { start, duration, name: `${track.name} ${i}` };
      if (track.kind === "text") {
        fields.text = {
          text: `Title ${i}`,
          style: default_text_style(),
          animIn: "fade",
          animOut: "fade",
          animInDuration: 0.3,
          animOutDuration: 0.3,
        };
        fields.keyframes = { opacity: [{ t: 0, v: 0, ease: "easeIn" }, { t: 0.5, v: 1, ease: "linear" }] };
      } else {
        fields.assetId = assets[(i * 13 + ti) % 200].id;
        fields.in = 2;
        fields.out = 2 + duration;
      }
      track.clips.push(make_clip(fields));
    }
  });
  // Detached sounds on "Audio 1" follow their main-track pictures.
  audios[0].clips.forEach((c, i) => {
    const m = main.clips[i * 3];
    c.start = m.start;
    c.duration = m.duration;
    c.linkedTo = m.id;
    m.audioDetached = true;
  });
  return p;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/**
 * Runs each case once per round, interleaved, and answers the median wall time and the median
 * CPU time of each in ms. On a busy machine the CPU time is the fairer figure: wall time then
 * also counts the time that other processes hold the cores.
 */
function measure(cases, rounds) {
  const wall = cases.map(() => []);
  const cpu = cases.map(() => []);
  for (let r = 0; r < rounds; r++) {
    cases.forEach(([, fn], i) => {
      const c0 = process.cpuUsage();
      const t0 = performance.now();
      fn();
      wall[i].push(performance.now() - t0);
      const c = process.cpuUsage(c0);
      cpu[i].push((c.user + c.system) / 1000);
    });
  }
  return { wall: wall.map(median), cpu: cpu.map(median) };
}

const project = build_project();
const clipCount = project.tracks.reduce((n, t) => n + t.clips.length, 0);
const main = project.tracks[4];
const middle = main.clips[300];
const overlay = project.tracks[1].clips[100];
const playhead = middle.start + middle.duration / 2;
let sink = 0;

const edits = [
  ["split at the playhead (every track)", () => split_clips(project, playhead)],
  ["ripple delete of a main-track clip", () => delete_clips(project, [middle.id])],
  ["ripple delete of an overlay clip", () => delete_clips(project, [overlay.id], { ripple: true })],
  ["move of a main-track clip", () => move_clips(project, [middle.id], { deltaTime: 20 })],
  ["move of an overlay clip", () => move_clips(project, [overlay.id], { deltaTime: 1 })],
  ["trim of a main-track clip's start", () => trim_start(project, middle.id, middle.start + 0.5)],
  ["trim of a main-track clip's end", () => trim_end(project, middle.id, middle.start + middle.duration - 0.5)],
];
for (const [name, fn] of edits) {
  const r = fn();
  if (r === project) throw new Error(`${name} changed nothing`);
  sink += r.tracks.length;
}
measure(edits, 10); // warm up
const editTimes = measure(edits, ROUNDS);

// Undo: a slider drag on one clip, pushed every 100 ms of a fake clock so that it coalesces.
let clock = 0;
const history = new EditHistory(project, { now: () => clock });
const dragged = [1, 2, 3].map((v) => update_clip(project, middle.id, { volume: v }));
const pushTimes = [];
for (let i = 0; i < 20_000; i++) {
  clock += 100;
  const t0 = performance.now();
  history.push(dragged[i % 3], "Volume", `${middle.id}:volume`);
  pushTimes.push(performance.now() - t0);
}
if (history.steps.length !== 2) throw new Error("the pushes did not coalesce");
const pushMedian = median(pushTimes);
const pushMax = Math.max(...pushTimes.slice(1000));
// And plain pushes that run into the 200-step limit.
const plainTimes = [];
for (let i = 0; i < 2_000; i++) {
  const t0 = performance.now();
  history.push(dragged[i % 3], "Volume");
  plainTimes.push(performance.now() - t0);
}
const plainMedian = median(plainTimes);

// Keyframe evaluation: a lane of 8 keyframes, evaluated across its length. The loop runs in a
// function of its own, warmed up first, so that its sum stays an unboxed number and any heap
// growth is the evaluation's own.
const lane = Array.from({ length: 8 }, (_, i) => ({ t: i, v: i * i, ease: ["linear", "easeIn", "easeOut", "easeInOut"][i % 4] }));
const CALLS = 5_000_000;
function evaluate(n) {
  let acc = 0;
  for (let i = 0; i < n; i++) acc += interpolate_lane(lane, (i % 800) / 100, 0);
  return acc;
}
// Rounds until the optimised code runs (compilation is concurrent, and slow on a busy
// machine); the last round gives the steady figures.
let lerpMs = 0;
let bytesPerCall = 0;
for (let round = 0; round < 4; round++) {
  globalThis.gc?.();
  const heapBefore = process.memoryUsage().heapUsed;
  const t0 = performance.now();
  sink += evaluate(CALLS) > 0 ? 1 : 0;
  lerpMs = performance.now() - t0;
  bytesPerCall = (process.memoryUsage().heapUsed - heapBefore) / CALLS;
}

// Pasting: n copied clips (a third on the main track, a third overlays over them, a third sound
// below) pasted in the middle of the main track of a project of as many, so a clip is cut too.
function paste_case(n) {
  const shot = { id: "asset_v", kind: "video", name: "beach.mp4", path: "/m/beach.mp4", hash: "h1", size: 1, duration: 60, hasAudio: true, width: 1920, height: 1080 };
  const song = { id: "asset_a", kind: "audio", name: "song.mp3", path: "/m/song.mp3", hash: "h2", size: 1, duration: 120, hasAudio: true };
  const clip = (asset, start, duration) => make_clip({ start, duration, in: 0, out: duration, assetId: asset.id, name: asset.name });
  const k = Math.floor(n / 3);
  const p = add_assets(new_project({ name: "Many" }), [shot, song]);
  p.tracks[0].clips = Array.from({ length: k }, (_, i) => clip(shot, i * 2, 2));
  p.tracks.unshift({ ...p.tracks[0], id: "track_over", main: false, name: "Over", clips: Array.from({ length: k }, (_, i) => clip(shot, i * 2, 1)) });
  p.tracks[2].clips = Array.from({ length: n - 2 * k }, (_, i) => clip(song, i * 2, 2));
  const entries = p.tracks.flatMap((t) => t.clips.map((c) => ({ clip: deep_copy(c), offset: c.start, main: t.main, kind: t.kind })));
  return { p, entries, at: k + 1 };
}
// The least time of a few runs: the one least disturbed by other work on the machine.
function least_paste({ p, entries, at }) {
  let best = Infinity;
  for (let i = 0; i < 3; i++) {
    const given = entries.map((e) => ({ ...e, id: make_id("clip") }));
    const t0 = performance.now();
    sink += paste_clips(p, given, at).tracks.length;
    best = Math.min(best, performance.now() - t0);
  }
  return best;
}
const pasteSmall = least_paste(paste_case(600));
const pasteLarge = least_paste(paste_case(2400));
const pasteRatio = pasteLarge / pasteSmall;

console.log(`project: ${project.tracks.length} tracks, ${clipCount} clips (${main.clips.length} on the main track)`);
console.log(`median of ${ROUNDS} interleaved rounds:`);
edits.forEach(([name], i) =>
  console.log(`  ${name.padEnd(38)} ${editTimes.wall[i].toFixed(2)} ms wall, ${editTimes.cpu[i].toFixed(2)} ms CPU`),
);
console.log(`undo push, coalescing (20,000 pushes)     median ${(pushMedian * 1000).toFixed(1)} µs, worst after warm-up ${(pushMax * 1000).toFixed(0)} µs`);
console.log(`undo push at the 200-step limit           median ${(plainMedian * 1000).toFixed(1)} µs`);
console.log(
  `interpolate_lane (8 keyframes)            ${((lerpMs * 1e6) / CALLS).toFixed(1)} ns a call, ` +
    `heap growth ${bytesPerCall.toFixed(3)} bytes a call over ${CALLS.toLocaleString("en-GB")} calls`,
);
console.log(
  `paste 600 / 2,400 clips                   ${pasteSmall.toFixed(0)} / ${pasteLarge.toFixed(0)} ms, ${pasteRatio.toFixed(2)}x for 4x the clips`,
);
console.log(`machine: ${cpus().length} cores, load average ${loadavg()[0].toFixed(1)} (times above are wall time)`);

const missed = [];
edits.forEach(([name], i) => {
  if (editTimes.cpu[i] >= 5) missed.push(name);
});
if (pushMedian >= 1) missed.push("undo push");
if (bytesPerCall > 0.1) missed.push("interpolate_lane allocates");
if (pasteRatio >= 8) missed.push("paste grows faster than its clips");
console.log(missed.length === 0 ? "all goals met" : `goals missed: ${missed.join(", ")}`);
if (sink === 0) console.log("");
process.exit(missed.length === 0 ? 0 : 1);
