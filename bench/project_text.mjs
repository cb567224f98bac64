// Project text and LUT benchmark (engine base).
//
// Builds a project of 2,000 clips on 8 tracks and times, in the same run and interleaved,
// serialize_project against JSON.stringify of the same object, and parse_project (with every
// check and default) against JSON.parse of the same text. Goals: serialise within 3× and
// parse within 4× of the plain calls. Then times parse_cube_lut on a 129-point 3D ".cube"
// file in a fresh process (goal: under 1 s). Prints the figures and exits 1 when a goal is
// missed.
//
// Run with `bash bench/run` (it bundles the engine into bench/out first).
import { execFileSync } from "node:child_process";
import { existsSync, statSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import * as engine from "./out/engine.mjs";

const {
  new_project,
  make_clip,
  make_track,
  make_id,
  default_text_style,
  serialize_project,
  parse_project,
} = engine;

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 30);

function build_project() {
  const p = new_project({ name: "Bench", presetId: "youtube-1080" });
  p.created = p.modified = "2025-01-01T00:00:00.000Z";
  const assets = [];
  for (let i = 0; i < 200; i++) {
    const kind = i % 5 === 4 ? "audio" : "video";
    assets.push({
      id: make_id("asset"),
      kind,
      name: `shot ${i}.mp4`,
      path: `/home/user/Videos/Trip/shot ${i}.mp4`,
      hash: "9f".repeat(32),
      size: 10_000_000 + i * 12345,
      duration: 30 + (i % 17),
      hasAudio: true,
      width: 3840,
      height: 2160,
      fps: { num: 30000, den: 1001 },
      codec: "h264",
      audioChannels: 2,
    });
  }
  p.assets = assets;

  // 8 tracks: 3 video overlays, 1 text, the main track, 3 audio tracks.
  const main = p.tracks[0];
  const audio1 = p.tracks[1];
  const overlays = [make_track("video", "Video 1"), make_track("video", "Video 2"), make_track("video", "Video 3")];
  const text = make_track("text", "Text 1");
  const audios = [audio1, make_track("audio", "Audio 2"), make_track("audio", "Audio 3")];
  p.tracks = [text, ...overlays, main, ...audios];

  const counts = [150, 200, 200, 150, 600, 300, 200, 200]; // 2,000 clips
  const f = 1 / 30;
  p.tracks.forEach((track, ti) => {
    let t = 0;
    for (let i = 0; i < counts[ti]; i++) {
      const duration = (30 + ((i * 7) % 90)) * f;
      const asset = assets[(i * 13 + ti) % assets.length];
      const fields = { start: t, duration, name: `Clip ${i}` };
      if (track.kind === "text") {
        Object.assign(fields, {
          text: {
            text: `Title ${i}\nSecond line`,
            style: { ...default_text_style(), size: 64 },
            animIn: "fade",
            animOut: "rise",
            animInDuration: 0.3,
            animOutDuration: 0.3,
          },
          keyframes: { opacity: [{ t: 0, v: 0, ease: "easeIn" }, { t: 0.5, v: 1, ease: "linear" }] },
        });
      } else {
        Object.assign(fields, { assetId: asset.id, in: 1.5, out: 1.5 + duration, volume: 0.8, fadeIn: 0.1 });
        if (track.kind === "video" && i % 3 === 0) {
          Object.assign(fields, {
            effects: [{ id: make_id("fx"), kind: "blur", params: { amount: 4, quality: "high" }, enabled: true }],
            grade: {
              lift: { r: 0.01, g: 0, b: -0.02, y: 0 },
              gamma: { r: 0, g: 0, b: 0, y: 0.05 },
              gain: { r: 0, g: 0, b: 0, y: 0.1 },
              hsl: { blue: { hue: -10, saturation: 0.2, lightness: 0 } },
              curves: { master: [[0, 0.02], [0.5, 0.52], [1, 1]] },
              lut: { kind: "look", id: "teal-and-orange", strength: 0.6 },
            },
          });
        }
        if (track.main && i > 0 && i % 4 === 0) Object.assign(fields, { transitionIn: { kind: "fade", duration: 0.5 } });
        if (track.kind === "audio" && i % 5 === 0) {
          Object.assign(fields, { audioEffects: [{ id: make_id("afx"), kind: "eq", params: { low: 2, mid: 0, high: -1 }, enabled: true }] });
        }
      }
      track.clips.push(make_clip(fields));
      t += duration + (track.main ? 0 : 2 * f);
    }
  });
  for (let i = 0; i < 40; i++) p.markers.push({ id: make_id("marker"), t: i * 10, name: `Beat ${i}`, colour: "gold" });
  p.captions.push({
    id: make_id("captions"),
    name: "Captions",
    language: "en",
    burnIn: false,
    style: default_text_style(),
    position: 0.85,
    captions: Array.from({ length: 200 }, (_, i) => ({ id: make_id("cap"), start: i * 3, end: i * 3 + 2.5, text: `Line ${i}` })),
  });
  return p;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/** Runs each case once per round, interleaved, and answers the median ms of each. */
function measure(cases, rounds) {
  const times = cases.map(() => []);
  for (let r = 0; r < rounds; r++) {
    cases.forEach(([, fn], i) => {
      const t0 = performance.now();
      fn();
      times[i].push(performance.now() - t0);
    });
  }
  return times.map(median);
}

let sink = 0;
const project = build_project();
const clipCount = project.tracks.reduce((n, t) => n + t.clips.length, 0);
const text = serialize_project(project);
const plainText = JSON.stringify(project);
if (serialize_project(parse_project(text)) !== text) throw new Error("the canonical text does not read back to itself");

const cases = [
  ["serialize_project", () => (sink += serialize_project(project).length)],
  ["JSON.stringify", () => (sink += JSON.stringify(project).length)],
  ["JSON.stringify (2-space)", () => (sink += JSON.stringify(project, null, 2).length)],
  ["parse_project", () => (sink += parse_project(text).tracks.length)],
  ["JSON.parse", () => (sink += JSON.parse(text).tracks.length)],
];
measure(cases, 5); // warm up
const [ser, str, str2, par, jp] = measure(cases, ROUNDS);

const serRatio = ser / str;
const parRatio = par / jp;
console.log(`project: ${project.tracks.length} tracks, ${clipCount} clips, ${project.assets.length} assets; canonical text ${(text.length / 1024).toFixed(0)} KiB (plain ${(plainText.length / 1024).toFixed(0)} KiB)`);
console.log(`median of ${ROUNDS} interleaved rounds:`);
console.log(`  serialize_project        ${ser.toFixed(2)} ms`);
console.log(`  JSON.stringify           ${str.toFixed(2)} ms`);
console.log(`  JSON.stringify (2-space) ${str2.toFixed(2)} ms`);
console.log(`  parse_project            ${par.toFixed(2)} ms`);
console.log(`  JSON.parse               ${jp.toFixed(2)} ms`);
console.log(`serialise ratio ${serRatio.toFixed(2)}× (goal ≤ 3×; ${(ser / str2).toFixed(2)}× against the indented form)`);
console.log(`parse ratio     ${parRatio.toFixed(2)}× (goal ≤ 4×)`);

// A 129-point 3D LUT, written once to bench/out and read in a fresh process (lut_parse.mjs),
// so that the garbage of this process does not count against the reader.
const here = dirname(fileURLToPath(import.meta.url));
const cubePath = join(here, "out", "lut129.cube");
if (!existsSync(cubePath)) {
  const n = 129;
  const v = Array.from({ length: n }, (_, i) => (i / (n - 1)).toFixed(6));
  const lines = ['TITLE "Bench 129"', "LUT_3D_SIZE 129"];
  for (let b = 0; b < n; b++) for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) lines.push(v[r] + " " + v[g] + " " + v[b]);
  writeFileSync(cubePath, lines.join("\n") + "\n");
}
const lut = JSON.parse(execFileSync(process.execPath, [join(here, "lut_parse.mjs"), cubePath], { encoding: "utf8" }));
if (lut.entries !== 129 ** 3) throw new Error("the 129-point LUT did not read whole");
const lutCold = lut.first;
console.log(
  `parse_cube_lut 129³ (${(statSync(cubePath).size / 1048576).toFixed(1)} MiB, fresh process): first ${lut.first.toFixed(0)} ms ` +
    `(${lut.cpu.toFixed(0)} ms of CPU time), median of 5 more ${lut.warm.toFixed(0)} ms (goal < 1000 ms)`,
);
console.log(`machine: ${cpus().length} cores, load average ${loadavg()[0].toFixed(1)} (times above are wall time)`);

const missed = [];
if (serRatio > 3) missed.push("serialise ratio");
if (parRatio > 4) missed.push("parse ratio");
if (lutCold >= 1000) missed.push("LUT parse time");
console.log(missed.length === 0 ? "all goals met" : `goals missed: ${missed.join(", ")}`);
if (sink === 0) console.log("");
process.exit(missed.length === 0 ? 0 : 1);
