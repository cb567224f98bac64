// The preview against ffmpeg, side by side in one run, through the real page in Chromium
// (WebGL2 on SwiftShader) against the headless host:
//  1. an exact frame at random times of a 1080p H.264 file with 2 s GOPs, cold: request to
//     bitmap, beside `ffmpeg -ss T -i F -frames:v 1 -f null -` on the same times;
//  2. effect fidelity: each effect step, LUT, transform, opacity and blend drawn on the GPU
//     beside ffmpeg running the export's filter text on the same picture;
//  3. the compositor's frame time at 1920 × 1080 with 4 layers and a grade.
// Usage: node bench/preview/run.mjs   (after scripts/build; ROUNDS, TIMES change the runs)
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("rolldown");
const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";
const TIMES = Number(process.env.TIMES ?? 8);
// Which parts run: PARTS=frames,fidelity,time (all by default).
const PARTS = new Set((process.env.PARTS ?? "frames,fidelity,time").split(","));

const ff = (...args) => execFileSync(FFMPEG, ["-v", "error", "-y", ...args], { maxBuffer: 256 << 20 });
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const b64 = (t) => Buffer.from(t, "utf8").toString("base64url");

async function bundle(entry, plain = false) {
  const out = await build({
    input: entry,
    write: false,
    platform: plain ? "node" : "browser",
    logLevel: "silent",
    treeshake: { moduleSideEffects: false },
    output: { format: plain ? "esm" : "iife", minify: !plain },
  });
  return out.output[0].code;
}

async function startHost(home) {
  const child = spawn(join(root, "build/bin/fennlow-headless"), [], {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), FENNLOW_MEDIA_SERVER: "1" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok));
  const { url, token } = JSON.parse(line);
  const call = async (cmd) => (await (await fetch(`${url}/ipc/${cmd}`, { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: "{}" })).json());
  return { url, token, child, call };
}

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-preview-"));
const media = join(home, "cache", "com.tolvdevelopers.fennlow", "bench");
mkdirSync(media, { recursive: true });
const engineFile = join(home, "engine.mjs");
writeFileSync(engineFile, await bundle(join(web, "packages/engine/src/index.ts"), true));
const E = await import(engineFile);

console.log("preparing media …");
const video = join(media, "gop2s-1080p.mp4");
ff("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "20", "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p", video);
const picture = join(media, "picture.png");
ff("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-frames:v", "1", "-pix_fmt", "rgb24", picture);

const host = await startHost(home);
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist", "--disable-background-networking", "--no-first-run"],
});
let status = 0;
try {
  const page = await browser.newPage();
  await page.goto(`${host.url}/?token=${encodeURIComponent(host.token)}`);
  await page.evaluate(await bundle(join(web, "packages/preview/testpage/bench.ts")));
  const base = await host.call("media_base");
  const videoUrl = base + b64(video);
  const pictureUrl = `/file/${b64(picture)}?token=${encodeURIComponent(host.token)}`;

  // 1. Exact frames, cold.
  if (PARTS.has("frames")) {
  let seed = 20261214;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const times = Array.from({ length: TIMES }, () => Math.round(rand() * 19.5 * 1000) / 1000);
  // In turns, so that both see the same load of the machine.
  const ours = [];
  const theirs = [];
  for (const t of times) {
    const start = process.hrtime.bigint();
    const r = spawnSync(FFMPEG, ["-v", "error", "-ss", String(t), "-i", video, "-frames:v", "1", "-f", "null", "-"]);
    if (r.status !== 0) throw new Error("ffmpeg failed at " + t);
    theirs.push(Number(process.hrtime.bigint() - start) / 1e6);
    ours.push((await page.evaluate(([u, tt]) => globalThis.__fennlowBench.exactFrames(u, [tt]), [videoUrl, t]))[0]);
  }
  console.log("\nExact frame, cold, 1080p H.264 with 2 s GOPs (ms):");
  console.log("  time (s)   preview   ffmpeg -ss   ratio");
  times.forEach((t, i) => console.log(`  ${t.toFixed(3).padStart(8)} ${ours[i].toFixed(1).padStart(9)} ${theirs[i].toFixed(1).padStart(12)} ${(ours[i] / theirs[i]).toFixed(2).padStart(7)}`));
  const ratios = ours.map((o, i) => o / theirs[i]);
  console.log(`  median   ${median(ours).toFixed(1).padStart(9)} ${median(theirs).toFixed(1).padStart(12)} ${median(ratios).toFixed(2).padStart(7)}   (goal ≤ 1.5)`);
  if (median(ratios) > 1.5) status = 1;
  }

  // 2. Effect fidelity.
  if (PARTS.has("fidelity")) {
  const [w, h] = [320, 180];
  const cases = [];
  for (const def of E.video_effects) {
    if (def.export !== "steps") continue;
    const effects = [E.new_effect(def.kind)];
    let n = 0;
    const f = E.effects_filter(effects, { w, h, frameHeight: h, fps: 25, fpsText: "25", head: 0, length: 1, label: () => "l" + n++ });
    if (!f.filter) continue;
    const pad = (f.w - w) / 2;
    // Grain is random noise on both sides: its pattern differs by design.
    const steps = E.effect_steps(effects, { w, h, frameHeight: h, fps: 25 }).flatMap((g) => g.steps);
    const design = steps.some((st) => st.op === "grain") ? "noise" : undefined;
    cases.push({ name: def.kind, group: "effect " + def.category, design, effects, filter: f.filter + (pad > 0 ? `,crop=${w}:${h}:${pad}:${pad}` : "") });
  }
  const grade = { ...E.default_grade(), gain: { r: 0.2, g: 0, b: -0.1, y: 0.3 }, gamma: { r: 0, g: 0.1, b: 0, y: -0.2 }, curves: { master: [[0, 0.05], [0.5, 0.55], [1, 0.95]] } };
  const table = E.grade_table(grade);
  const lutLook = E.looks[3].id;
  const lattice = E.grade_lattice({ ...E.default_grade(), hsl: { red: { hue: 20, saturation: 0.3, lightness: 0.1 } }, lut: { kind: "look", id: lutLook, strength: 0.8 } });
  writeFileSync(join(media, "table.cube"), E.write_cube_lut(table));
  writeFileSync(join(media, "lattice.cube"), E.write_cube_lut(lattice));
  cases.push({ name: "grade table (1D)", group: "grade", tables: { key: "t", table: Array.from(table.data) }, filter: `lut1d=file=${join(media, "table.cube")}:interp=linear` });
  cases.push({ name: "look and bands (3D LUT)", group: "LUT", tables: { key: "l", lattice: { size: lattice.size, data: Array.from(lattice.data) } }, filter: `lut3d=file=${join(media, "lattice.cube")}:interp=trilinear` });
  cases.push({ name: "crop a quarter each side", group: "crop", layer: { crop: { top: 0.25, right: 0.25, bottom: 0.25, left: 0.25 } }, filter: `crop=${w / 2}:${h / 2}:${w / 4}:${h / 4},scale=${w}:${h}:flags=bilinear` });
  cases.push({ name: "flip across", group: "transform", layer: { flipH: true }, filter: "hflip" });
  cases.push({ name: "turned 180", group: "transform", layer: { rotationDeg: 180 }, filter: "hflip,vflip" });
  cases.push({ name: "scaled to half", group: "transform", layer: { scale: 0.5 }, filter: `scale=${w / 2}:${h / 2}:flags=bilinear,pad=${w}:${h}:${w / 4}:${h / 4}:black` });
  cases.push({ name: "opacity 0.6 over black", group: "opacity", layer: { opacity: 0.6 }, filter: "format=rgba,colorchannelmixer=aa=0.6[f];color=black:s=320x180[bg];[bg][f]overlay=format=auto:shortest=1" });
  cases.push({ name: "half over red", group: "blend", under: [255, 0, 0], layer: { opacity: 0.5 }, filter: "format=rgba,colorchannelmixer=aa=0.5[f];color=red:s=320x180[bg];[bg][f]overlay=format=auto:shortest=1" });
  // Transitions at 0.4 of the way from the picture to blue, as the export's xfade draws them.
  for (const t of E.transitions) {
    if (!("xfade" in t.export)) continue;
    const xf = E.xfade_filter(t.id, 1, 0);
    cases.push({
      name: t.id, group: "transition", transition: { kind: t.id, p: 0.4 },
      design: t.export.xfade === "dissolve" ? "random pattern" : t.export.xfade === "hblur" ? "sampled box" : undefined,
      input: ["-loop", "1", "-t", "2", "-framerate", "25", "-i", picture, "-f", "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=2"],
      graph: `[0:v]format=gbrap,fps=25[a];[1:v]format=gbrap[b];[a][b]${xf},select=eq(n\\,10),format=rgba[o]`,
    });
  }
  const gpu = await page.evaluate(([u, c]) => globalThis.__fennlowBench.draw(u, c), [pictureUrl, cases.map(({ name, effects, tables, layer, under, transition }) => ({ name, effects, tables, layer, under, transition }))]);
  console.log("\nEffect fidelity, GPU pass against ffmpeg on the same 320×180 picture (difference in 1/255):");
  console.log("  " + "step".padEnd(28) + "group".padEnd(18) + "mean".padStart(7) + "max".padStart(6));
  const rows = [];
  for (const c of cases) {
    let ref;
    try {
      ref = c.graph
        ? ff(...c.input, "-filter_complex", c.graph, "-map", "[o]", "-frames:v", "1", "-f", "rawvideo", "-")
        : ff("-i", picture, "-filter_complex", `[0:v]format=gbrap,${c.filter},format=rgba[o]`, "-map", "[o]", "-frames:v", "1", "-f", "rawvideo", "-");
    } catch (e) {
      console.log("  " + c.name.padEnd(28) + c.group.padEnd(18) + "  ffmpeg refused: " + String(e.stderr ?? e).trim().split("\n")[0]);
      continue;
    }
    const got = Buffer.from(gpu[c.name], "base64");
    let sum = 0;
    let max = 0;
    for (let i = 0; i < w * h; i++) {
      const a = ref[i * 4 + 3] / 255;
      for (let ch = 0; ch < 3; ch++) {
        const d = Math.abs(got[i * 4 + ch] - ref[i * 4 + ch] * a);
        sum += d;
        if (d > max) max = d;
      }
    }
    const mean = sum / (w * h * 3);
    rows.push({ ...c, mean, max });
    console.log("  " + c.name.padEnd(28) + c.group.padEnd(18) + mean.toFixed(2).padStart(7) + String(Math.round(max)).padStart(6) + (c.design ? "   differs by design: " + c.design : ""));
  }
  const held = rows.filter((r) => !r.design && ["grade", "LUT", "crop", "transform", "opacity", "blend", "effect colour"].includes(r.group));
  const worst = Math.max(...held.map((r) => r.mean));
  console.log(`  colour, grade, LUT, transform, crop, opacity and blend: worst mean ${worst.toFixed(2)} (goal ≤ 2)`);
  if (worst > 2) status = 1;
  }

  // 3. Frame time.
  if (PARTS.has("time")) {
  const ft = await page.evaluate(([p, v]) => globalThis.__fennlowBench.frameTime(p, v, 60), [pictureUrl, videoUrl]);
  console.log(`\nCompositor at 1920×1080, 4 layers and a grade: ${ft.ms.toFixed(1)} ms a frame (first frame ${ft.first.toFixed(1)} ms), SwiftShader`);
  }
} finally {
  await browser.close();
  host.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
process.exit(status);
