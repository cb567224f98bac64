// Export memory: the peak resident size of ffmpeg running compiled export jobs that use one
// file more than once. A file cut into pieces that play out of order, or placed several times,
// must not make ffmpeg hold the frames of the pieces still to come.
//
// 1. One 640×360 file placed three times on the main track (40 s each, the same 40 s).
// 2. Two 60 s pieces of one 640×360 file, in order and reordered, cut and then joined by a
//    one-second dissolve. Goal: reordered ≤ 1.5 × in order, for each.
// 3. A 30-minute export of a 640×360 file of 3 minutes placed whole ten times, with the
//    resident size sampled as it runs. Goal: the last tenth's largest sample ≤ 1.25 × the
//    second tenth's.
// 4. A 60 s file (640×360 and 1920×1080) cut into 10 and into 100 pieces, exported in the
//    file's order and reversed (the fastest encoder setting: the graph is what is measured).
//    Goal: reversed ≤ 1.5 × in order, for each.
//
// Run with `node bench/export_memory.mjs` after `bash bench/run` has bundled the engine (or
// the rolldown line of bench/run); `taskset -c 0,1 node …` for a two-core figure.
// BENCH_MEMORY_PARTS picks the parts by name (three, two, long, pieces; all by default);
// BENCH_MEMORY_LONG=0 leaves out the 30-minute export; BENCH_ENGINE names another bundle of
// the engine (another build's, to compare).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const engine = await import(process.env.BENCH_ENGINE ? pathToFileURL(process.env.BENCH_ENGINE).href : "./out/engine.mjs");
const { compile_export, export_settings_for, no_overlays, new_project, make_clip } = engine;
const parts = new Set((process.env.BENCH_MEMORY_PARTS ?? "three,two,long,pieces").split(","));
const out = join(here, "out", "export_memory");
const FFMPEG = process.env.FENNLOW_BENCH_FFMPEG ?? "/usr/bin/ffmpeg";
mkdirSync(out, { recursive: true });

function make_source(name, w, h, seconds) {
  const path = join(out, name);
  if (!existsSync(path)) {
    const r = spawnSync(FFMPEG, [
      "-hide_banner", "-nostdin", "-v", "error", "-y",
      "-f", "lavfi", "-i", `testsrc2=s=${w}x${h}:r=30:d=${seconds}`,
      "-f", "lavfi", "-i", `sine=f=440:d=${seconds}`,
      "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path,
    ]);
    if (r.status !== 0) throw new Error("could not make " + name + ": " + r.stderr);
  }
  return path;
}

/** A main track of pieces [in, out) of one file, back to back, or joined by one-second dissolves. */
function project_of(path, w, h, seconds, pieces, dissolve = false) {
  const p = new_project({ name: "Memory", width: w, height: h, fps: { num: 30, den: 1 } });
  p.assets = [{ id: "a", kind: "video", name: "a", path, hash: "", size: 0, duration: seconds, hasAudio: true, width: w, height: h, codec: "h264" }];
  let t = 0;
  for (const [a, b] of pieces) {
    const transition = dissolve && t > 0 ? { transitionIn: { kind: "cross-dissolve", duration: 1 } } : {};
    p.tracks[0].clips.push(make_clip({ assetId: "a", start: t, duration: b - a, in: a, out: b, ...transition }));
    t += b - a;
  }
  return p;
}

/** Runs the compiled job; answers the peak resident size (MB) and samples of the resident size over time. */
function measure(name, project, preset = "medium") {
  const tempDir = join(out, "job-" + name);
  mkdirSync(tempDir, { recursive: true });
  const settings = { ...export_settings_for("custom", project), width: project.settings.width, height: project.settings.height };
  const job = compile_export(project, settings, no_overlays(), { output: join(out, name + ".mp4"), encoders: ["libx264", "aac"], filters: [], tempDir });
  // A faster encoder setting for the long run only: the graph is what is measured.
  job.args[job.args.indexOf("-preset") + 1] = preset;
  writeFileSync(join(tempDir, "filter.txt"), job.filterScript);
  for (const f of job.files ?? []) writeFileSync(join(tempDir, f.name), f.text);
  const inputs = job.args.filter((a) => a === "-i").length;
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const child = spawn(FFMPEG, ["-nostdin", ...job.args.slice(3)], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    let peak = 0;
    const samples = [];
    const poll = setInterval(() => {
      try {
        const status = readFileSync(`/proc/${child.pid}/status`, "utf8");
        const kb = (key) => Number(new RegExp(key + ":\\s+(\\d+)").exec(status)?.[1] ?? 0);
        peak = Math.max(peak, kb("VmHWM"));
        samples.push([(Date.now() - t0) / 1000, kb("VmRSS")]);
      } catch {
        // The process just ended.
      }
    }, 100);
    child.on("close", (code) => {
      clearInterval(poll);
      rmSync(tempDir, { recursive: true, force: true });
      if (code !== 0) reject(new Error(name + ": ffmpeg exited " + code + ": " + stderr.slice(-800)));
      else resolve({ peakMB: peak / 1024, samples, seconds: (Date.now() - t0) / 1000, inputs });
    });
  });
}

const MB = (x) => x.toFixed(0) + " MB";
// Under `taskset -c 0,1` this says 2.
const available = availableParallelism();
console.log(`load average at the start ${loadavg()[0].toFixed(1)}`);
const missed = [];

const src = make_source("source360.mp4", 640, 360, 130);
if (parts.has("three")) {
  const three = await measure("three", project_of(src, 640, 360, 130, [[0, 40], [0, 40], [0, 40]]));
  console.log(`one file placed three times (3 × 40 s, 640×360): peak ${MB(three.peakMB)}, ${three.inputs} inputs, ${three.seconds.toFixed(1)} s`);
}

for (const dissolve of parts.has("two") ? [false, true] : []) {
  const how = dissolve ? "joined by a dissolve" : "cut";
  const inOrder = await measure("in-order", project_of(src, 640, 360, 130, [[0, 60], [60, 120]], dissolve));
  const reordered = await measure("reordered", project_of(src, 640, 360, 130, [[60, 120], [0, 60]], dissolve));
  console.log(`two 60 s pieces ${how}, in order:  peak ${MB(inOrder.peakMB)}, ${inOrder.inputs} inputs, ${inOrder.seconds.toFixed(1)} s`);
  console.log(`two 60 s pieces ${how}, reordered: peak ${MB(reordered.peakMB)}, ${reordered.inputs} inputs, ${reordered.seconds.toFixed(1)} s`);
  const ratio = reordered.peakMB / inOrder.peakMB;
  console.log(`  reordered / in order ${ratio.toFixed(2)}× (goal ≤ 1.5×)`);
  if (ratio > 1.5) missed.push("reordered memory (" + how + ")");
}

if (parts.has("long") && process.env.BENCH_MEMORY_LONG !== "0") {
  // Ten placements of the whole of a 180 s file: 30 minutes of export.
  const small = make_source("source360-180.mp4", 640, 360, 181);
  const long = await measure("long", project_of(small, 640, 360, 181, Array.from({ length: 10 }, () => [0, 180])), "ultrafast");
  const n = long.samples.length;
  const tenth = (k) => Math.max(...long.samples.slice(Math.floor((k * n) / 10), Math.floor(((k + 1) * n) / 10)).map((s) => s[1])) / 1024;
  const tenths = Array.from({ length: 10 }, (_, k) => tenth(k));
  const at = (f) => long.samples[Math.min(n - 1, Math.floor(f * n))][1] / 1024;
  console.log(`30 min export, one 640×360 file used ten times: peak ${MB(long.peakMB)}, ${long.inputs} inputs, ${long.seconds.toFixed(1)} s`);
  console.log(`  resident size at 5 %, 50 %, 95 % of the run: ${MB(at(0.05))}, ${MB(at(0.5))}, ${MB(at(0.95))}`);
  console.log(`  largest resident size by tenth of the run: ${tenths.map((x) => x.toFixed(0)).join(" ")} MB`);
  const growth = tenths[9] / tenths[1];
  console.log(`  last tenth / second tenth ${growth.toFixed(2)}× (goal ≤ 1.25×)`);
  if (growth > 1.25) missed.push("long export memory");
}

for (const [w, h] of parts.has("pieces") ? [[640, 360], [1920, 1080]] : []) {
  const file = make_source(`source${h}-60.mp4`, w, h, 60);
  for (const count of [10, 100]) {
    const length = 60 / count;
    const cuts = Array.from({ length: count }, (_, k) => [k * length, (k + 1) * length]);
    const name = `${count} pieces of ${length} s, ${w}×${h}`;
    const inOrder = await measure(`pieces-${h}-${count}-in-order`, project_of(file, w, h, 60, cuts), "ultrafast");
    const reversed = await measure(`pieces-${h}-${count}-reversed`, project_of(file, w, h, 60, [...cuts].reverse()), "ultrafast");
    console.log(`${name}, in order: peak ${MB(inOrder.peakMB)}, ${inOrder.inputs} inputs, ${inOrder.seconds.toFixed(1)} s`);
    console.log(`${name}, reversed: peak ${MB(reversed.peakMB)}, ${reversed.inputs} inputs, ${reversed.seconds.toFixed(1)} s`);
    const ratio = reversed.peakMB / inOrder.peakMB;
    console.log(`  reversed / in order ${ratio.toFixed(2)}× (goal ≤ 1.5×), load average ${loadavg()[0].toFixed(1)}`);
    if (ratio > 1.5) missed.push(`reversed memory (${name})`);
  }
}

console.log(`machine: ${cpus().length} cores, ${available} of them for this run, load average ${loadavg()[0].toFixed(1)}`);
console.log(missed.length === 0 ? "all goals met" : `goals missed: ${missed.join(", ")}`);
process.exit(missed.length === 0 ? 0 : 1);
