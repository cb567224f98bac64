// What is kept under a file's content while the file is replaced: the poster, filmstrip,
// optimised copy and waveform of file A (red, a quiet tone) are asked for through the headless
// host while file B (blue, a loud tone) is put at A's name, at a moment spread evenly over the
// time an undisturbed request takes; then A is put back and asked for again. A run counts as
// wrong when that second answer is not all A's (it came from the cache, made of B, or of both).
// RUNS runs per product (default 24); MODE=rename (a new file renamed over the name, default) or
// MODE=rewrite (the file written over in place); ONLY=NAME one product. FENNLOW_BIN_DIR names
// another build's programs.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { startHeadless } from "./headless.mjs";

const bin = process.env.FENNLOW_BIN_DIR ?? join(resolve(new URL("..", import.meta.url).pathname), "build/bin");
const runs = Number(process.env.RUNS ?? 24);
const mode = process.env.MODE ?? "rename";
const only = process.env.ONLY ?? "";
const ffmpeg = join(bin, "ffmpeg");

const home = mkdtempSync(join(tmpdir(), "fennlow-held-race-"));
const { host, call } = await startHeadless(home, {});
const cache = join(home, "cache", "com.tolvdevelopers.fennlow");
const a = join(cache, "a.mp4");
const b = join(cache, "b.mp4");
const p = join(cache, "clip.mp4");

const make = (colour, level, out) =>
  execFileSync(ffmpeg, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `color=c=${colour}:s=320x240:r=25:d=10`,
    "-f",
    "lavfi",
    "-i",
    `aevalsrc=${level}*sin(2*PI*440*t):s=44100:d=10`,
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    "-g",
    "50",
    "-c:a",
    "aac",
    out,
  ]);
make("red", "0.25", a);
make("blue", "0.9", b);

const put = (from) => {
  copyFileSync(from, `${p}.next`);
  renameSync(`${p}.next`, p);
};
const replace = () => (mode === "rewrite" ? copyFileSync(b, p) : put(b));

// "A", "B" or "mixed" by every frame's colour (one pixel each), or by the loudest peak.
const colours = (file) => {
  const raw = execFileSync(ffmpeg, [
    "-v",
    "error",
    "-i",
    file,
    "-map",
    "0:v:0",
    "-vf",
    "scale=1:1",
    "-fps_mode",
    "passthrough",
    "-f",
    "rawvideo",
    "-pix_fmt",
    "rgb24",
    "-",
  ]);
  const seen = new Set();
  for (let i = 0; i + 3 <= raw.length; i += 3) {
    const [r, , bl] = raw.subarray(i, i + 3);
    seen.add(r > 150 && bl < 100 ? "A" : bl > 150 && r < 100 ? "B" : "?");
  }
  return seen.size === 1 ? [...seen][0] : "mixed";
};
const all = (parts) => (new Set(parts).size === 1 ? parts[0] : "mixed");
const peaks = (list) => {
  const top = Math.max(...list);
  return top > 0.15 && top < 0.4 ? "A" : top > 0.7 ? "B" : "?";
};

const products = [
  { name: "poster", folder: "posters", ask: () => call("poster_frame", { path: p, kind: "video", height: 180 }), holds: (v) => colours(v) },
  {
    name: "filmstrip",
    folder: "filmstrips",
    ask: () => call("filmstrip", { path: p, count: 8, height: 54 }),
    holds: (v) => all(v.map(colours)),
  },
  { name: "optimised copy", folder: "proxies", ask: () => call("make_proxy", { assetId: "clip", path: p }), holds: (v) => colours(v) },
  { name: "waveform", folder: "waveforms", ask: () => call("waveform", { path: p, peaksPerSecond: 50 }), holds: (v) => peaks(v) },
];
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
// The answer's value, or its error message.
const answer = async (ask) => {
  const r = await ask();
  return r && typeof r === "object" && !Array.isArray(r) && "message" in r ? { error: r.message } : { value: r };
};

console.log(`mode ${mode}, ${runs} runs per product`);
for (const product of products) {
  if (only && !product.name.startsWith(only)) continue;
  const clear = () => rmSync(join(cache, product.folder), { recursive: true, force: true });
  // How long an undisturbed request takes: the replacements are spread over it.
  const spans = [];
  for (let i = 0; i < 3; i++) {
    clear();
    put(a);
    const t0 = performance.now();
    const r = await answer(product.ask);
    if (r.error) throw new Error(`${product.name}: ${r.error}`);
    spans.push(performance.now() - t0);
  }
  const span = spans.sort((x, y) => x - y)[1];
  let wrong = 0;
  let refused = 0;
  for (let i = 0; i < runs; i++) {
    clear();
    put(a);
    const asked = answer(product.ask);
    await sleep(((i + 0.5) / runs) * span);
    replace();
    const r = await asked;
    if (r.error) refused++;
    put(a);
    const again = await answer(product.ask);
    if (again.error || product.holds(again.value) !== "A") wrong++;
  }
  if (wrong > 0) process.exitCode = 1;
  console.log(
    `${product.name}: ${wrong} of ${runs} wrong once A is back (${refused} refused while replaced; a request takes ${Math.round(span)} ms)`,
  );
}
host.kill("SIGTERM");
rmSync(home, { recursive: true, force: true });
