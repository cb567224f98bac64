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
import { build_project } from "./bench_project.mjs";

const { serialize_project, parse_project } = engine;

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 30);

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
const project = build_project(engine);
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
