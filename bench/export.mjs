// Export compiler benchmark, side by side in one run.
//
// 1. Compile: compile_export of the 2,000-clip bench project against serialize_project of the
//    same project, interleaved rounds, medians. Goal: compiling takes at most 3× as long.
// 2. Encode: a 200-cut main track of generated media, exported with the compiled job, against
//    the same cuts joined by ffmpeg's concat demuxer (inpoint/outpoint, re-encoded with the
//    same encoder options, no stream copy). Goal: our job's speed at least 0.9× the reference.
//
// Run with `bash bench/run` (it bundles the engine into bench/out first).
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import * as engine from "./out/engine.mjs";
import { build_project } from "./bench_project.mjs";

const { compile_export, serialize_project, export_settings_for, no_overlays, new_project, make_clip } = engine;
const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "out", "export");
const FFMPEG = process.env.FENNLOW_BENCH_FFMPEG ?? "/usr/bin/ffmpeg";
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 15);
const ENCODE_ROUNDS = Number(process.env.BENCH_ENCODE_ROUNDS ?? 3);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// --- 1. compile against serialise ------------------------------------------------------------

const project = build_project(engine);
// The bench project names a transition that the catalogue calls cross-dissolve; titles come
// with pictures as the driver would have drawn them.
const overlays = no_overlays();
for (const track of project.tracks) {
  for (const clip of track.clips) {
    if (clip.transitionIn) clip.transitionIn = { ...clip.transitionIn, kind: "cross-dissolve" };
    if (clip.text) overlays.text[clip.id] = { kind: "still", path: `/tmp/fennlow-bench/${clip.id}.png` };
  }
}
const settings = export_settings_for("youtube-1080", project);
const options = { output: "/tmp/fennlow-bench/out.mp4", encoders: ["libx264", "aac"], filters: [], tempDir: "/tmp/fennlow-bench" };
const clipCount = project.tracks.reduce((n, t) => n + t.clips.length, 0);
let sink = 0;
const cases = [
  () => (sink += compile_export(project, settings, overlays, options).filterScript.length),
  () => (sink += serialize_project(project).length),
];
const times = cases.map(() => []);
for (let r = 0; r < ROUNDS + 3; r++) {
  cases.forEach((fn, i) => {
    const t0 = performance.now();
    fn();
    if (r >= 3) times[i].push(performance.now() - t0);
  });
}
const [compileMs, serializeMs] = times.map(median);
const job = compile_export(project, settings, overlays, options);
console.log(`compile: ${clipCount} clips, graph ${(job.filterScript.length / 1024).toFixed(0)} KiB, ${job.args.length} arguments, ${(job.files ?? []).length} side files`);
console.log(`  compile_export     ${compileMs.toFixed(1)} ms`);
console.log(`  serialize_project  ${serializeMs.toFixed(1)} ms`);
const compileRatio = compileMs / serializeMs;
console.log(`  ratio ${compileRatio.toFixed(2)}× (goal ≤ 3×; median of ${ROUNDS} interleaved rounds)`);

// --- 2. encode against the concat demuxer ----------------------------------------------------

const W = 640;
const H = 360;
const SOURCES = 4;
const CUTS = 200;
const CUT = 0.5;
mkdirSync(out, { recursive: true });

function ffmpeg(args) {
  const r = spawnSync(FFMPEG, ["-hide_banner", "-nostdin", "-v", "error", ...args], { encoding: "utf8", maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error("ffmpeg failed (" + (r.error ?? r.signal ?? r.status) + "): " + r.stderr.slice(-1000));
  return r.stdout;
}

const media = [];
for (let i = 0; i < SOURCES; i++) {
  const path = join(out, `source${i}.mp4`);
  const seconds = (CUTS / SOURCES) * CUT + 2;
  if (!existsSync(path)) {
    ffmpeg([
      "-f", "lavfi", "-i", `testsrc2=s=${W}x${H}:r=30:d=${seconds}`,
      "-f", "lavfi", "-i", `sine=f=${220 * (i + 1)}:d=${seconds}`,
      "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path,
    ]);
  }
  media.push({ path, seconds });
}

// The same cuts for both: clip k plays source k mod 4 from its next half second.
const cuts = Array.from({ length: CUTS }, (_, k) => ({ source: k % SOURCES, in: Math.floor(k / SOURCES) * CUT + 0.5 }));

const p = new_project({ name: "Cuts", width: W, height: H, fps: { num: 30, den: 1 } });
p.assets = media.map((m, i) => ({ id: "src" + i, kind: "video", name: "src" + i, path: m.path, hash: "", size: 0, duration: m.seconds, hasAudio: true, width: W, height: H, codec: "h264" }));
cuts.forEach((c, k) => p.tracks[0].clips.push(make_clip({ assetId: "src" + c.source, start: k * CUT, duration: CUT, in: c.in, out: c.in + CUT })));
const encodeSettings = { ...export_settings_for("custom", p), width: W, height: H };
const tempDir = join(out, "job");
mkdirSync(tempDir, { recursive: true });
const ours = compile_export(p, encodeSettings, no_overlays(), { output: join(out, "ours.mp4"), encoders: ["libx264", "aac"], filters: [], tempDir });
writeFileSync(join(tempDir, "filter.txt"), ours.filterScript);

const list = cuts.map((c) => `file '${media[c.source].path}'\ninpoint ${c.in}\noutpoint ${c.in + CUT}`).join("\n") + "\n";
writeFileSync(join(out, "cuts.txt"), list);
const codec = ours.args.slice(ours.args.indexOf("-c:v"), ours.args.indexOf("-movflags"));
const reference = ["-y", "-f", "concat", "-safe", "0", "-i", join(out, "cuts.txt"), "-fps_mode", "cfr", ...codec, "-t", String(CUTS * CUT), join(out, "reference.mp4")];

function timed(args) {
  const t0 = performance.now();
  ffmpeg(args);
  return (performance.now() - t0) / 1000;
}

const oursTimes = [];
const refTimes = [];
for (let r = 0; r < ENCODE_ROUNDS; r++) {
  oursTimes.push(timed(ours.args.slice(3)));
  refTimes.push(timed(reference));
}
const oursS = median(oursTimes);
const refS = median(refTimes);
const seconds = CUTS * CUT;
const frames = (file) =>
  execFileSync("/usr/bin/ffprobe", ["-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file], { encoding: "utf8" }).trim();
console.log(`encode: ${CUTS} cuts of ${CUT} s from ${SOURCES} files, ${W}×${H} at 30 fps, libx264 crf 20 medium + aac (median of ${ENCODE_ROUNDS} rounds, in turns)`);
console.log(`  compiled job     ${oursS.toFixed(2)} s, ${(seconds / oursS).toFixed(1)}× real time, ${frames(join(out, "ours.mp4"))} frames`);
console.log(`  concat demuxer   ${refS.toFixed(2)} s, ${(seconds / refS).toFixed(1)}× real time, ${frames(join(out, "reference.mp4"))} frames`);
const speedRatio = refS / oursS;
console.log(`  speed ratio ${speedRatio.toFixed(2)}× (goal ≥ 0.9×)`);
console.log(`machine: ${cpus().length} cores, load average ${loadavg()[0].toFixed(1)} (times above are wall time)`);
rmSync(tempDir, { recursive: true, force: true });

const missed = [];
if (compileRatio > 3) missed.push("compile ratio");
if (speedRatio < 0.9) missed.push("encode speed");
console.log(missed.length === 0 ? "all goals met" : `goals missed: ${missed.join(", ")}`);
if (sink === 0) console.log("");
process.exit(missed.length === 0 ? 0 : 1);
