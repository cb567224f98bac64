// An hour-long sound in the real editor page in Chromium against the headless host: placed on
// the timeline, played for a minute, then left idle for three. Every half second it reads the
// page's renderer memory (resident, from /proc) and JavaScript heap (CDP), and the host's
// resident memory; the page records its long tasks from the moment Play is pressed. It prints
// the peaks, the longest task and every decode_pcm the page asked for.
// Usage: node bench/long_sound/run.mjs   (after scripts/build)
//   PLAY_SECONDS (60) and IDLE_SECONDS (180) change the two stretches;
//   PAGE_DIST=folder serves the page's files from another build of web/dist (an earlier commit's,
//   for a figure before and after) in place of the embedded page;
//   PROFILE=1 samples the page's main thread while it plays and idles and prints, for each stretch
//   of 50 ms or more without a rest, the functions that took its time (where a long task goes);
//   TRACE=1 records a Chromium trace of the page meanwhile and prints, for each task of the page's
//   main thread over 100 ms, the trace events that took its time by name (parsing, collection,
//   audio, compiled code), which names what a sampling profile only calls "(program)".
import { signedInEnv } from "../headless.mjs";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("rolldown");
const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";
const PLAY = Number(process.env.PLAY_SECONDS ?? 60);
const IDLE = Number(process.env.IDLE_SECONDS ?? 180);
const DIST = process.env.PAGE_DIST;
const PROFILE = process.env.PROFILE === "1";
const TRACE = process.env.TRACE === "1";
const BUDGET = 402_653_184;
const MB = 1e6;

async function bundle(entry) {
  const out = await build({ input: entry, write: false, platform: "node", logLevel: "silent", output: { format: "esm" } });
  return out.output[0].code;
}

/** Resident kilobytes of a process, and its peak, from /proc. */
function memoryOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
    return { rss: kb("VmRSS") * 1024, hwm: kb("VmHWM") * 1024 };
  } catch {
    return { rss: 0, hwm: 0 };
  }
}

/** The renderer processes started below this one (the browser's pages). */
function renderers() {
  const parent = new Map();
  const renderer = new Set();
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      parent.set(pid, readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) renderer.add(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== "0" && p !== "1"; p = parent.get(p)) if (p === String(process.pid)) return true;
    return false;
  };
  return [...renderer].filter(ours);
}

/**
 * The stretches of a CPU profile of 50 ms or more without an idle sample, each with the
 * functions that took most of it by their own time (name, file and line).
 */
function busyStretches(profile) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const idle = (n) => n.callFrame.functionName === "(idle)";
  const stretches = [];
  let run = null;
  let t = profile.startTime;
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i];
    const node = nodes.get(profile.samples[i]);
    if (idle(node)) {
      if (run && run.end - run.start >= 50_000) stretches.push(run);
      run = null;
      continue;
    }
    run ??= { start: t, end: t, self: new Map() };
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    run.end = t;
    const f = node.callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    run.self.set(key, (run.self.get(key) ?? 0) + ms);
  }
  if (run && run.end - run.start >= 50_000) stretches.push(run);
  return stretches.map((r) => ({
    at: (r.start - profile.startTime) / 1e6,
    ms: (r.end - r.start) / 1000,
    top: [...r.self].sort((a, b) => b[1] - a[1]).slice(0, 6),
  }));
}

/**
 * The tasks of a trace's page main thread over 100 ms, each with the events inside it that took
 * most of its time by their own time (an event's length less its children's), by name.
 */
function longTraceTasks(events) {
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) return [];
  const spans = [];
  const open = [];
  for (const e of events) {
    if (e.pid !== main.pid || e.tid !== main.tid) continue;
    if (e.ph === "X") spans.push({ name: e.name, ts: e.ts, end: e.ts + (e.dur ?? 0) });
    else if (e.ph === "B") open.push(e);
    else if (e.ph === "E" && open.length) {
      const b = open.pop();
      spans.push({ name: b.name, ts: b.ts, end: e.ts });
    }
  }
  // Outer before inner: by start, the longer first.
  spans.sort((a, b) => a.ts - b.ts || b.end - a.end);
  const first = spans.length ? spans[0].ts : 0;
  const out = [];
  const stack = [];
  let task = null;
  const close = (until) => {
    while (stack.length && stack[stack.length - 1].end <= until) {
      const s = stack.pop();
      if (task) task.self.set(s.name, (task.self.get(s.name) ?? 0) + (s.end - s.ts - s.inner) / 1000);
      if (stack.length) stack[stack.length - 1].inner += s.end - s.ts;
      else task = null;
    }
  };
  for (const s of spans) {
    close(s.ts);
    if (stack.length === 0) {
      if (s.end - s.ts <= 100_000) continue;
      task = { at: (s.ts - first) / 1e6, ms: (s.end - s.ts) / 1000, self: new Map() };
      out.push(task);
    } else if (s.end > stack[stack.length - 1].end) continue;
    stack.push({ ...s, inner: 0 });
  }
  close(Infinity);
  return out.map((t) => ({ ...t, top: [...t.self].sort((a, b) => b[1] - a[1]).slice(0, 8) }));
}

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-long-sound-"));
const media = join(home, "cache", "com.tolvdevelopers.fennlow", "bench");
mkdirSync(media, { recursive: true });
const engine = await import(
  "data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/engine/src/index.ts"))).toString("base64")
);

const child = spawn(join(root, "build/bin/fennlow-headless"), [], {
  env: {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: join(home, "run"),
    ...signedInEnv(home),
    FENNLOW_MEDIA_SERVER: "1",
  },
  stdio: ["ignore", "pipe", "inherit"],
});
const { url, token } = JSON.parse(await new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok)));
const call = async (cmd, args = {}) => {
  const r = await fetch(`${url}/ipc/${cmd}`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  return r.json();
};
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required", "--disable-background-networking", "--enable-precise-memory-info"],
});

try {
  // A podcast's hour: stereo AAC at 48 kHz, a quiet tone on the left and another on the right.
  const file = join(media, "hour.m4a");
  let t0 = performance.now();
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=220:sample_rate=48000:duration=3600",
    "-f",
    "lavfi",
    "-i",
    "sine=frequency=330:sample_rate=48000:duration=3600",
    "-filter_complex",
    "[0][1]amerge=inputs=2",
    "-c:a",
    "aac",
    "-b:a",
    "64k",
    file,
  ]);
  console.log(`made an hour of stereo AAC in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  const [probe] = await call("probe_media", { paths: [file] });
  const p = probe.ok;
  const asset = {
    id: engine.make_id("asset"),
    kind: p.kind,
    name: p.name,
    path: p.path,
    hash: p.hash,
    size: p.size,
    duration: p.duration,
    hasAudio: p.hasAudio,
    audioChannels: p.audioChannels ?? undefined,
    codec: p.codec ?? undefined,
  };
  const project = engine.new_project({ name: "An hour", width: 640, height: 360, fps: { num: 25, den: 1 } });
  project.assets.push(asset);
  project.tracks[1].clips.push(
    engine.make_clip({ name: "hour", start: 0, duration: asset.duration, in: 0, out: asset.duration, assetId: asset.id }),
  );
  const path = await call("new_project_path", { name: project.name });
  await call("save_project", { path, json: engine.serialize_project(project) });

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    window.__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  if (DIST) {
    // The page's own files from the other build; commands and media still go to the host.
    const types = {
      ".html": "text/html",
      ".js": "text/javascript",
      ".css": "text/css",
      ".woff2": "font/woff2",
      ".json": "application/json",
      ".png": "image/png",
      ".svg": "image/svg+xml",
      ".wasm": "application/wasm",
    };
    await context.route(`${url}/**`, (route) => {
      const at = new URL(route.request().url()).pathname;
      const local = join(DIST, at === "/" ? "index.html" : decodeURIComponent(at));
      if (at.startsWith("/ipc/") || at.startsWith("/events") || !local.startsWith(DIST) || !existsSync(local)) return route.continue();
      return route.fulfill({ body: readFileSync(local), contentType: types[extname(local)] ?? "application/octet-stream" });
    });
  }
  const page = await context.newPage();
  const asked = [];
  page.on("request", (r) => {
    if (r.url().includes("/ipc/decode_pcm")) asked.push({ at: performance.now(), ...JSON.parse(r.postData() ?? "{}") });
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.goto(`${url}/?token=${encodeURIComponent(token)}`);
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();
  await page.waitForFunction(() => !!window.__fennlowViewer);

  const peaks = { renderer: 0, heap: 0, pcm: 0, host: 0 };
  const sample = async () => {
    const rss = renderers().reduce((s, pid) => s + memoryOf(pid).rss, 0);
    const { metrics } = await cdp.send("Performance.getMetrics");
    const heap = metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
    const pcm = await page.evaluate(() => window.__fennlowViewer.viewer.pool.pcmBytes ?? 0).catch(() => 0);
    peaks.renderer = Math.max(peaks.renderer, rss);
    peaks.heap = Math.max(peaks.heap, heap);
    peaks.pcm = Math.max(peaks.pcm, pcm);
    peaks.host = Math.max(peaks.host, memoryOf(child.pid).rss);
    return { rss, heap, pcm };
  };
  const before = await sample();
  const start = performance.now();
  const mark = await page.evaluate(() => performance.now());
  if (PROFILE) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 1000 });
    await cdp.send("Profiler.start");
  }
  if (TRACE) {
    await cdp.send("Tracing.start", {
      transferMode: "ReturnAsStream",
      traceConfig: {
        includedCategories: [
          "toplevel",
          "devtools.timeline",
          "disabled-by-default-devtools.timeline",
          "v8",
          "v8.execute",
          "disabled-by-default-v8.gc",
          "blink.user_timing",
          "loading",
          "webaudio",
          "media",
        ],
      },
    });
  }
  await page.getByRole("button", { name: "Play", exact: true }).click();
  const stretch = async (seconds, label) => {
    const end = performance.now() + seconds * 1000;
    let next = performance.now();
    while (performance.now() < end) {
      const s = await sample();
      if (performance.now() >= next) {
        console.log(
          `${label} ${((performance.now() - start) / 1000).toFixed(0).padStart(4)} s: renderer ${(s.rss / MB).toFixed(0)} MB, JS heap ${(s.heap / MB).toFixed(0)} MB, PCM held ${(s.pcm / MB).toFixed(0)} MB, decodes asked ${asked.length}`,
        );
        next += 15_000;
      }
      await new Promise((ok) => setTimeout(ok, 500));
    }
  };
  await stretch(PLAY, "playing");
  await page.getByRole("button", { name: "Pause", exact: true }).click();
  await stretch(IDLE, "idle   ");
  if (PROFILE) {
    const { profile } = await cdp.send("Profiler.stop");
    for (const b of busyStretches(profile)) {
      console.log(`busy ${b.ms.toFixed(0)} ms at ${b.at.toFixed(1)} s: ` + b.top.map(([k, ms]) => `${k} ${ms.toFixed(0)} ms`).join("; "));
    }
  }
  if (TRACE) {
    const done = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
    await cdp.send("Tracing.end");
    const { stream } = await done;
    const parts = [];
    for (;;) {
      const chunk = await cdp.send("IO.read", { handle: stream, size: 1 << 22 });
      parts.push(chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString("utf8") : chunk.data);
      if (chunk.eof) break;
    }
    await cdp.send("IO.close", { handle: stream });
    const trace = JSON.parse(parts.join(""));
    for (const t of longTraceTasks(trace.traceEvents ?? trace)) {
      console.log(`task ${t.ms.toFixed(0)} ms at ${t.at.toFixed(1)} s: ` + t.top.map(([k, ms]) => `${k} ${ms.toFixed(0)} ms`).join("; "));
    }
  }
  const tasks = await page.evaluate((mark) => window.__longTasks.filter((t) => t.start >= mark), mark);
  const longest = tasks.reduce((m, t) => Math.max(m, t.ms), 0);
  const seconds = asked.map((a) => a.duration ?? 3600);
  console.log(
    `An hour-long sound played ${PLAY} s, then idle ${IDLE} s${DIST ? ` (page from ${DIST})` : ""}:\n` +
      `  page (renderer) memory: ${(before.rss / MB).toFixed(0)} MB before Play, peak ${(peaks.renderer / MB).toFixed(0)} MB (budget + 200 MB = ${((BUDGET + 200 * MB) / MB).toFixed(0)} MB); JS heap peak ${(peaks.heap / MB).toFixed(0)} MB; PCM held peak ${(peaks.pcm / MB).toFixed(0)} MB\n` +
      `  host memory: peak resident ${(peaks.host / MB).toFixed(0)} MB (high-water mark ${(memoryOf(child.pid).hwm / MB).toFixed(0)} MB)\n` +
      `  main thread: ${tasks.length} long tasks, the longest ${longest.toFixed(0)} ms; over 100 ms: ${tasks.filter((t) => t.ms > 100).length}\n` +
      `  decode_pcm asked ${asked.length} times, ${seconds.reduce((a, b) => a + b, 0).toFixed(0)} s of sound in all, the longest ${Math.max(0, ...seconds).toFixed(1)} s; ` +
      `at ${asked.map((a) => ((a.at - start) / 1000).toFixed(0) + " s").join(", ")}`,
  );
  await context.close();
} finally {
  await browser.close();
  child.kill();
  rmSync(home, { recursive: true, force: true });
}
