// Times parse_cube_lut on one ".cube" file in a fresh process, as the page receives a LUT:
// one text read whole. Prints one JSON line {first, warm, cpu} in milliseconds.
// Used by project_text.mjs; run with `node bench/lut_parse.mjs FILE`.
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { parse_cube_lut } from "./out/engine.mjs";

const text = readFileSync(process.argv[2], "utf8");
const c0 = process.cpuUsage();
let t0 = performance.now();
let entries = parse_cube_lut(text).data.length / 3;
const first = performance.now() - t0;
const c = process.cpuUsage(c0);
const runs = [];
for (let i = 0; i < 5; i++) {
  t0 = performance.now();
  entries += parse_cube_lut(text).data.length / 3 - entries;
  runs.push(performance.now() - t0);
}
runs.sort((a, b) => a - b);
console.log(JSON.stringify({ first, warm: runs[2], cpu: (c.user + c.system) / 1000, entries }));
