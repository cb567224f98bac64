// Playback figures through the real editor page in Chromium against the headless host:
//  1. A/V sync: over 30 s of playback, how far each presented video frame (frame callbacks)
//     is from the playback clock, in frames;
//  2. dropped frames while playing a 1280 × 720, 30 fps project with two video layers and a
//     title at "full" quality;
//  3. beat and loudness analysis of 5 minutes of sound beside `decode_pcm` of the same sound.
// Usage: node bench/playback/run.mjs   (after scripts/build; SECONDS changes the playing time)
import { signedInEnv } from "../headless.mjs";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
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
const SECONDS = Number(process.env.SECONDS_PLAYED ?? 30);
const PARTS = new Set((process.env.PARTS ?? "sync,dropped,analysis").split(","));
const ff = (...args) => execFileSync(FFMPEG, ["-v", "error", "-y", ...args], { maxBuffer: 256 << 20 });

async function bundle(entry) {
  const out = await build({ input: entry, write: false, platform: "node", logLevel: "silent", output: { format: "esm" } });
  return out.output[0].code;
}

async function startHost(home) {
  const child = spawn(join(root, "build/bin/fennlow-headless"), [], {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), ...signedInEnv(home), FENNLOW_MEDIA_SERVER: "1" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok));
  const { url, token } = JSON.parse(line);
  const call = async (cmd, args = {}) => {
    const r = await fetch(`${url}/ipc/${cmd}`, { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: JSON.stringify(args) });
    return r.headers.get("content-type")?.includes("json") ? r.json() : new Uint8Array(await r.arrayBuffer());
  };
  return { url, token, child, call, page: (p = "/") => `${url}${p}?token=${encodeURIComponent(token)}` };
}

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-playback-"));
const media = join(home, "cache", "com.tolvdevelopers.fennlow", "bench");
mkdirSync(media, { recursive: true });
const engine = await import("data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/engine/src/index.ts"))).toString("base64"));
const analysis = await import("data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/preview/src/analysis/analyse.ts"))).toString("base64"));
const host = await startHost(home);
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist", "--autoplay-policy=no-user-gesture-required", "--disable-background-networking"],
});

async function asset(path) {
  const [r] = await host.call("probe_media", { paths: [path] });
  if (!r?.ok) throw new Error("probe failed: " + JSON.stringify(r));
  const p = r.ok;
  return { id: engine.make_id("asset"), kind: p.kind, name: p.name, path: p.path, hash: p.hash, size: p.size, duration: p.duration, width: p.width ?? undefined, height: p.height ?? undefined, fps: p.fps ?? undefined, hasAudio: p.hasAudio, audioChannels: p.audioChannels ?? undefined, codec: p.codec ?? undefined };
}

async function open(project) {
  const path = await host.call("new_project_path", { name: project.name });
  await host.call("save_project", { path, json: engine.serialize_project(project) });
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(() => (window.__FENNLOW_E2E__ = true));
  const page = await context.newPage();
  await page.goto(host.page("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.waitForFunction(() => !!window.__fennlowViewer);
  return page;
}

/** Plays for `seconds` and measures each presented frame against the clock. */
async function measure(page, seconds, fps) {
  return page.evaluate(async ({ seconds, fps }) => {
    const h = window.__fennlowViewer;
    const offsets = [];
    const steps = [];
    let last = -1;
    let watching = true;
    const hooked = new Set();
    const hook = () => {
      for (const el of h.viewer.pool.stats.elements) {
        if (hooked.has(el) || !(el instanceof HTMLVideoElement)) continue;
        hooked.add(el);
        const onFrame = (now, meta) => {
          if (!watching) return;
          const at = h.clock.clockTime(meta.expectedDisplayTime);
          if (at !== undefined) offsets.push((meta.mediaTime - at) * fps);
          el.requestVideoFrameCallback(onFrame);
        };
        el.requestVideoFrameCallback(onFrame);
      }
    };
    h.store.setState({ playhead: 0 });
    h.clock.play();
    const started = performance.now();
    while (performance.now() - started < seconds * 1000 && h.store.getState().playing) {
      hook();
      const n = Math.round(h.store.getState().playhead * fps);
      if (last >= 0 && n > last + 1) steps.push(n - last - 1);
      last = n;
      await new Promise((r) => requestAnimationFrame(r));
    }
    watching = false;
    h.clock.pause();
    let dropped = 0;
    let total = 0;
    for (const el of hooked) {
      const q = el.getVideoPlaybackQuality?.();
      if (q) {
        dropped += q.droppedVideoFrames;
        total += q.totalVideoFrames;
      }
    }
    const stats = h.viewer.pool.stats;
    return { offsets, skipped: steps.reduce((a, b) => a + b, 0), dropped, total, renders: stats.renders, renderMs: stats.renderMs, hardResyncs: stats.hardResyncs, memory: stats.soundFromMemory, elements: stats.soundFromElements };
  }, { seconds, fps });
}

const summary = (xs) => {
  const a = xs.map(Math.abs).sort((x, y) => x - y);
  const at = (p) => a[Math.min(a.length - 1, Math.floor(p * a.length))] ?? NaN;
  return { n: a.length, within1: a.length ? a.filter((x) => x <= 1).length / a.length : NaN, mean: a.reduce((s, x) => s + x, 0) / Math.max(1, a.length), p95: at(0.95), max: a[a.length - 1] ?? NaN };
};
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : "-");

try {
  if (PARTS.has("sync")) {
    const file = join(media, "sync.mp4");
    ff("-f", "lavfi", "-i", `testsrc2=s=640x360:r=30:d=${SECONDS + 5}`, "-f", "lavfi", "-i", `sine=f=440:r=48000:d=${SECONDS + 5}`, "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file);
    const a = await asset(file);
    const p = engine.new_project({ name: "Sync", width: 640, height: 360, fps: { num: 30, den: 1 } });
    p.assets.push(a);
    p.tracks[0].clips.push(engine.make_clip({ name: "v", start: 0, duration: SECONDS + 4, in: 0, out: SECONDS + 4, assetId: a.id }));
    const page = await open(p);
    await page.waitForTimeout(1500);
    const r = await measure(page, SECONDS, 30);
    const s = summary(r.offsets);
    console.log(`A/V sync (Chromium, ${SECONDS} s at 30 fps): ${s.n} presented frames, ${(s.within1 * 100).toFixed(1)} % within one frame of the clock, mean ${f2(s.mean)} frames, p95 ${f2(s.p95)}, max ${f2(s.max)}; hard resyncs ${r.hardResyncs}; sound from memory ${r.memory}, from elements ${r.elements}`);
    await page.context().close();
  }
  if (PARTS.has("dropped")) {
    const v1 = join(media, "layer1.mp4");
    const v2 = join(media, "layer2.mp4");
    ff("-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=25", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", v1);
    ff("-f", "lavfi", "-i", "mandelbrot=s=1280x720:r=30", "-t", "25", "-c:v", "libx264", "-g", "30", "-pix_fmt", "yuv420p", v2);
    const a1 = await asset(v1);
    const a2 = await asset(v2);
    let p = engine.new_project({ name: "Layers", width: 1280, height: 720, fps: { num: 30, den: 1 } });
    p.assets.push(a1, a2);
    p.tracks[0].clips.push(engine.make_clip({ name: "base", start: 0, duration: 24, in: 0, out: 24, assetId: a1.id }));
    p = engine.add_track(p, "video");
    const over = p.tracks.find((t) => t.kind === "video" && !t.main);
    over.clips.push(engine.make_clip({ name: "over", start: 0, duration: 24, in: 0, out: 24, assetId: a2.id, transform: { ...engine.default_transform(), scale: 0.5, x: 300, y: -150 } }));
    p = engine.add_track(p, "text");
    const text = p.tracks.find((t) => t.kind === "text");
    text.clips.push(engine.make_clip({ name: "Title", start: 0, duration: 24, text: { text: "Fennlow", style: engine.default_text_style ? engine.default_text_style() : undefined, animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0 } }));
    const page = await open(p);
    await page.waitForTimeout(2000);
    const seconds = Math.min(20, SECONDS);
    const r = await measure(page, seconds, 30);
    console.log(`Dropped frames (1280 × 720, 30 fps, two video layers and a title, "full", ${seconds} s): the elements dropped ${r.dropped} of ${r.total}; the viewer skipped ${r.skipped} of ${seconds * 30} project frames; ${r.renders} pictures at ${f2(r.renderMs / Math.max(1, r.renders))} ms each`);
    await page.context().close();
  }
  if (PARTS.has("analysis")) {
    const file = join(media, "five-minutes.m4a");
    ff("-f", "lavfi", "-i", "aevalsrc='0.6*if(lt(mod(t,0.5),0.02),sin(2*PI*1000*t),0)+0.2*sin(2*PI*110*t)':s=44100:d=300", "-c:a", "aac", file);
    let t0 = performance.now();
    const bytes = await host.call("decode_pcm", { path: file, sampleRate: 22050, start: null, duration: null, channels: null });
    const decodeMs = performance.now() - t0;
    const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
    t0 = performance.now();
    const result = analysis.analyseSamples(samples, 22050);
    const analyseMs = performance.now() - t0;
    console.log(`Analysis of 5 minutes: decode_pcm ${decodeMs.toFixed(0)} ms, beats and loudness ${analyseMs.toFixed(0)} ms (ratio ${(analyseMs / decodeMs).toFixed(2)}); ${result.beats.bpm} BPM, ${result.loudness} LUFS`);
  }
} finally {
  await browser.close();
  host.child.kill();
  rmSync(home, { recursive: true, force: true });
}
