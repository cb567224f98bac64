// Export through the page against the compiled job run by hand, side by side in one run.
// The bench project: 1920 × 1080 at 30 fps, 60 s, 20 graded clips on the main track and four
// titles above. "Page" is from pressing Export in the sheet to the sheet's "Exported" (the
// pictures drawn, the job compiled, ffmpeg run by the native side, the file moved into place).
// "By hand" is the very job the page sent (its arguments, graph file and pictures, kept aside
// while the page's export ran) run with ffmpeg directly. Goal: page ≤ 1.10 × by hand.
// Usage: node bench/export_page/run.mjs   (after scripts/build; ROUNDS, default 1)
import { signedInEnv } from "../headless.mjs";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("rolldown");
const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";
const ROUNDS = Number(process.env.ROUNDS ?? 1);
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
  const auth = { authorization: `Bearer ${token}`, "content-type": "application/json" };
  const call = async (cmd, args = {}) => {
    const r = await fetch(`${url}/ipc/${cmd}`, { method: "POST", headers: auth, body: JSON.stringify(args) });
    return r.json();
  };
  const test = (route, body) => fetch(`${url}/test/${route}`, { method: "POST", headers: auth, body: JSON.stringify(body) });
  return { child, call, test, page: (p = "/") => `${url}${p}?token=${encodeURIComponent(token)}` };
}

// CPU seconds (user + system) of all the live descendants of a process (without those under
// `skip`), from /proc: a figure that holds on a loaded machine where wall-clock times do not.
const TICK = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
function treeCpu(root, skip = -1) {
  const stats = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = readFileSync(`/proc/${name}/stat`, "utf8");
      const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
      stats.set(Number(name), { ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / TICK });
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const todo = [root];
  while (todo.length > 0) {
    const pid = todo.pop();
    if (pid !== root) total += stats.get(pid)?.cpu ?? 0;
    for (const [child, s] of stats) if (s.ppid === pid && child !== skip) todo.push(child);
  }
  return total;
}

/** CPU seconds of one process and of its children that ended (the host's finished ffmpeg runs). */
function ownCpu(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) / TICK;
  } catch {
    return 0;
  }
}

/** CPU seconds of this process's finished children (ffmpeg by hand). */
function childrenCpu() {
  const text = readFileSync("/proc/self/stat", "utf8");
  const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return (Number(f[13]) + Number(f[14])) / TICK;
}

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-export-"));
const media = join(home, "cache", "com.tolvdevelopers.fennlow", "bench");
const outDir = join(home, "exports");
const kept = join(home, "kept");
mkdirSync(media, { recursive: true });
mkdirSync(outDir, { recursive: true });
const engine = await import("data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/engine/src/index.ts"))).toString("base64"));
const host = await startHost(home);
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  // The test machine has no GPU: WebGL runs on SwiftShader, but the page itself is composited in
  // software, as compositing through an emulated GPU is an artefact no user's desktop has.
  args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist", "--disable-gpu-compositing", "--disable-background-networking"],
});

try {
  // Four 20 s sources with sound; every clip takes 3 s of one of them.
  const sources = ["testsrc2", "smptehdbars", "testsrc", "rgbtestsrc"].map((src, i) => {
    const path = join(media, `src${i}.mp4`);
    ff("-f", "lavfi", "-i", `${src}=s=1920x1080:r=30:d=20`, "-f", "lavfi", "-i", `sine=f=${220 + 110 * i}:d=20`, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path);
    return path;
  });
  const assets = [];
  for (const path of sources) {
    const [r] = await host.call("probe_media", { paths: [path] });
    const p = r.ok;
    assets.push({ id: engine.make_id("asset"), kind: p.kind, name: p.name, path: p.path, hash: p.hash, size: p.size, duration: p.duration, width: p.width, height: p.height, fps: p.fps, hasAudio: p.hasAudio, audioChannels: p.audioChannels, codec: p.codec });
  }
  let project = engine.new_project({ name: "Export bench", width: 1920, height: 1080, fps: { num: 30, den: 1 } });
  project.assets = assets;
  const grade = engine.default_grade();
  grade.gain = { r: 0.08, g: 0.02, b: -0.05, y: 0 };
  for (let k = 0; k < 20; k++) {
    const from = (Math.floor(k / 4) * 3) % 15;
    project.tracks[0].clips.push(engine.make_clip({ name: `Shot ${k}`, assetId: assets[k % 4].id, start: k * 3, duration: 3, in: from, out: from + 3, grade }));
  }
  for (let k = 0; k < 4; k++) project = engine.add_text(project, { at: 2 + k * 15, duration: 5, text: `Chapter ${k + 1}` });

  const path = await host.call("new_project_path", { name: project.name });
  await host.call("save_project", { path, json: engine.serialize_project(project) });
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(() => {
    window.__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, revealAfterExport: false }));
  });
  const page = await context.newPage();
  await page.goto(host.page("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();

  // The job as the page sends it; its scratch folder is copied aside before the native side runs it.
  // Only that one request is held (a page route would pass every request, each drawn picture
  // included, through this process and slow the page down).
  let job = null;
  let compiledAt = 0;
  let cpuAtSend = null;
  let copying = 0;
  const cdp = await context.newCDPSession(page);
  await cdp.send("Fetch.enable", { patterns: [{ urlPattern: "*/ipc/start_export*", requestStage: "Request" }] });
  cdp.on("Fetch.requestPaused", async (e) => {
    compiledAt = performance.now();
    cpuAtSend = cpuNow();
    const body = JSON.parse(e.request.postData ?? "{}");
    job = body;
    rmSync(kept, { recursive: true, force: true });
    cpSync(body.tempDir, kept, { recursive: true });
    // The copy is the bench's own work, not the page's.
    copying = performance.now() - compiledAt;
    await cdp.send("Fetch.continueRequest", { requestId: e.requestId });
  });

  // The browser's processes are this script's children other than the host (ffmpeg by hand
  // runs only between the measured spans); the host's tree includes the ffmpeg it runs.
  const cpuNow = () => ({ browser: treeCpu(process.pid, host.child.pid), host: treeCpu(host.child.pid) + ownCpu(host.child.pid) });
  const drawCpu = [];
  const pageCpu = [];
  const handCpu = [];
  const pageTimes = [];
  const drawTimes = [];
  const handTimes = [];
  for (let r = 0; r < ROUNDS; r++) {
    const name = `Export bench ${r}`;
    await host.test("dialogs", { answers: [[join(outDir, name)]] });
    await page.evaluate(() => window.__fennlowActions.run("file.export"));
    const sheet = page.getByRole("dialog", { name: "Export" });
    await sheet.getByRole("button", { name: "Custom Your settings" }).click();
    // From the press itself, as the page receives it (the driving browser's own checks before
    // a click are not the page's time).
    await page.evaluate(() => document.addEventListener("click", () => (window.__benchPressed = Date.now()), { capture: true, once: true }));
    const button = sheet.getByRole("button", { name: "Export", exact: true });
    const cpu0 = cpuNow();
    await button.click();
    const pressedAt = await page.evaluate(() => window.__benchPressed);
    const t0 = performance.now() - (Date.now() - pressedAt);
    const done = page.getByRole("dialog", { name: "Exported" });
    const failed = page.getByRole("dialog", { name: "Export stopped" });
    await Promise.race([done.waitFor({ timeout: 1_800_000 }), failed.waitFor({ timeout: 1_800_000 })]);
    if (await failed.count()) throw new Error("export failed: " + (await failed.textContent()));
    pageTimes.push((performance.now() - t0 - copying) / 1000);
    drawTimes.push((compiledAt - t0) / 1000);
    const cpu1 = cpuNow();
    drawCpu.push({ browser: cpuAtSend.browser - cpu0.browser, host: cpuAtSend.host - cpu0.host });
    pageCpu.push({ browser: cpu1.browser - cpu0.browser, host: cpu1.host - cpu0.host });
    await done.getByRole("button", { name: "Done" }).click();

    // By hand: the same arguments, graph and pictures, in the same scratch folder.
    const dir = job.tempDir;
    rmSync(dir, { recursive: true, force: true });
    cpSync(kept, dir, { recursive: true });
    const spec = job.job;
    const { writeFileSync } = await import("node:fs");
    const graph = join(dir, "bench-graph.txt");
    writeFileSync(graph, spec.filterScript);
    for (const f of spec.files ?? []) writeFileSync(join(dir, f.name), f.text);
    const args = [...spec.args];
    const at = args.findIndex((a) => a === "-filter_complex_script" || a === "-/filter_complex");
    if (at >= 0) args[at + 1] = graph;
    const output = join(outDir, `by hand ${r}.mp4`);
    args[args.length - 1] = output;
    const t1 = performance.now();
    const c1 = childrenCpu();
    const run = spawnSync(FFMPEG, args.filter((a) => a !== "-progress" && a !== "pipe:1"), { cwd: dir, encoding: "utf8", maxBuffer: 1 << 26 });
    if (run.status !== 0) throw new Error("ffmpeg by hand failed: " + run.stderr);
    handTimes.push((performance.now() - t1) / 1000);
    handCpu.push(childrenCpu() - c1);
    if (!existsSync(output)) throw new Error("ffmpeg by hand wrote nothing");
    rmSync(dir, { recursive: true, force: true });
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const P = median(pageTimes);
  const Hd = median(handTimes);
  console.log(`export of the bench project (1920×1080, 30 fps, 60 s, 20 graded clips, 4 titles; H.264 crf 20 + AAC), load ${loadavg()[0].toFixed(1)}`);
  console.log(`  page (sheet → Exported): ${pageTimes.map((t) => t.toFixed(1)).join(", ")} s; median ${P.toFixed(1)} s`);
  console.log(`  of which drawing and compiling (until the job is sent): ${drawTimes.map((t) => t.toFixed(1)).join(", ")} s`);
  const f = (c) => `browser ${c.browser.toFixed(1)} s, host ${c.host.toFixed(1)} s`;
  console.log(`  CPU until the job is sent: ${drawCpu.map(f).join("; ")}`);
  console.log(`  CPU from the press to Exported (host includes its ffmpeg): ${pageCpu.map(f).join("; ")}`);
  console.log(`  compiled job by hand:    ${handTimes.map((t) => t.toFixed(1)).join(", ")} s; median ${Hd.toFixed(1)} s`);
  console.log(`  CPU of ffmpeg by hand: ${handCpu.map((c) => c.toFixed(1) + " s").join(", ")}`);
  console.log(`  ratio ${(P / Hd).toFixed(3)} (goal ≤ 1.10)`);
} finally {
  await browser.close();
  host.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
