// The timeline in Chromium against the headless host, on the 2,000-clip bench project (8 tracks):
//  1. dragging a clip and trimming an edge: the time between animation frames while the pointer
//     moves, p50 / p95 / worst, against the 60 Hz frame (16.7 ms);
//  2. zooming with the wheel from the whole project to single frames, the same figures;
//  3. how many clips are built in the page against how many the project holds and how many
//     overlap the view.
// Frame times are the page's own requestAnimationFrame timestamps: a frame that took long shows
// as a long gap. Usage: node bench/timeline/run.mjs   (after scripts/build; ROUNDS repeats each gesture)
import { signedInEnv } from "../headless.mjs";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { build_project } from "../bench_project.mjs";
import { printLongTasks, startTrace } from "../page_trace.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("rolldown");
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const BUDGET = 1000 / 60;

async function bundle(entry) {
  const out = await build({ input: entry, write: false, platform: "node", logLevel: "silent", output: { format: "esm" } });
  return out.output[0].code;
}

async function startHost(home) {
  const child = spawn(join(root, "build/bin/fennlow-headless"), [], {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), ...signedInEnv(home) },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok));
  const { url, token } = JSON.parse(line);
  const call = async (cmd, args = {}) => {
    const r = await fetch(`${url}/ipc/${cmd}`, { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: JSON.stringify(args) });
    return r.json();
  };
  return { child, call, page: (p = "/") => `${url}${p}?token=${encodeURIComponent(token)}` };
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const fmt = (x) => x.toFixed(1).padStart(6);

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-timeline-"));
const engine = await import("data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/engine/src/index.ts"))).toString("base64"));
const host = await startHost(home);
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-renderer-backgrounding"],
});

const project = build_project(engine);
const total = project.tracks.reduce((n, t) => n + t.clips.length, 0);
const path = await host.call("new_project_path", { name: project.name });
await host.call("save_project", { path, json: engine.serialize_project(project) });
const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
await context.addInitScript(() => {
  window.__FENNLOW_E2E__ = true;
  window.__fennlowNoAutoProxy = true;
  localStorage.setItem("fennlow.workspace", "dadurid");
  localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
});
const page = await context.newPage();
await page.goto(host.page("/"));
await page.locator(".recent-card", { hasText: project.name }).first().click();
const lanes = page.locator("[data-timeline-lanes]");
await lanes.waitFor();

/** Records the gaps between animation frames while `gesture` runs. */
async function frames(gesture) {
  await page.evaluate(() => {
    const w = window;
    w.__gaps = [];
    w.__frameOn = true;
    let last = null;
    const tick = (t) => {
      if (last !== null) w.__gaps.push(t - last);
      last = t;
      if (w.__frameOn) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await gesture();
  return page.evaluate(() => {
    window.__frameOn = false;
    return window.__gaps;
  });
}

const setZoom = async (z) => {
  await page.getByRole("slider", { name: "Timeline zoom" }).fill(String(Math.log(z / 2) / Math.log(400)));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
};
const counts = () =>
  page.evaluate(() => {
    const lanesEl = document.querySelector("[data-timeline-lanes]");
    const box = lanesEl.getBoundingClientRect();
    const clips = [...document.querySelectorAll(".tl-clip")];
    const inView = clips.filter((c) => {
      const b = c.getBoundingClientRect();
      return b.right >= box.left && b.left <= box.right;
    }).length;
    return { built: clips.length, inView, nodes: document.querySelector('[aria-label="Timeline"]').querySelectorAll("*").length };
  });

/** A clip of the given track in view, as its box. */
async function clipBox(trackIndex, nth = 3) {
  const id = await page.evaluate(
    ({ trackIndex, nth }) => {
      const lane = document.querySelectorAll(".tl-lane")[trackIndex];
      const box = document.querySelector("[data-timeline-lanes]").getBoundingClientRect();
      const clips = [...lane.querySelectorAll(".tl-clip")].filter((c) => {
        const b = c.getBoundingClientRect();
        return b.left > box.left + 20 && b.right < box.right - 200;
      });
      // The nth of the wider clips in view: at the smallest zoom clips are a few pixels wide.
      const widest = Math.max(...clips.map((c) => c.getBoundingClientRect().width));
      const wide = clips.filter((c) => c.getBoundingClientRect().width >= Math.min(30, widest * 0.8));
      return wide[Math.min(nth, wide.length - 1)]?.dataset.clip;
    },
    { trackIndex, nth },
  );
  return page.locator(`[data-clip="${id}"]`).boundingBox();
}

/** A press, the pointer moved over `steps` events (only these are measured), a release and an undo. */
async function dragGesture(from, dx, steps = 90) {
  await page.mouse.move(from.x, from.y);
  await mark("press");
  await page.mouse.down();
  await mark("moves");
  const gaps = await frames(async () => {
    for (let i = 1; i <= steps; i++) {
      await page.mouse.move(from.x + (dx * i) / steps, from.y);
      await page.waitForTimeout(8);
    }
  });
  await mark("release");
  await page.mouse.up();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  await mark("undo");
  await page.keyboard.press("Control+z");
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  await mark("after");
  return gaps;
}

/**
 * With TRACE set, a Chromium trace of the gesture: each task of the page's thread over 50 ms with
 * the phase it fell in (the marks the gesture leaves) and the functions it spent most time in.
 */
const mark = (name) => (process.env.TRACE ? page.evaluate((n) => performance.mark(n), name) : undefined);
async function traced(name, gesture) {
  if (!process.env.TRACE) return gesture();
  const trace = await startTrace(page);
  const out = await gesture();
  printLongTasks(name, await trace.stop());
  return out;
}

/** With PROFILE set, the functions that took the most time during a gesture. */
async function profiled(name, gesture) {
  if (!process.env.PROFILE) return gesture();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.start");
  const out = await gesture();
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const dt = (profile.endTime - profile.startTime) / 1000 / Math.max(1, profile.samples.length);
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  for (const id of profile.samples) {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + dt);
  }
  console.log(`profile of ${name}:`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 18)) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);
  return out;
}

const calls = new Map();
page.on("request", (r) => {
  const u = new URL(r.url());
  if (u.pathname.startsWith("/ipc/")) calls.set(u.pathname, (calls.get(u.pathname) ?? 0) + 1);
});
const rows = [];
const report = (name, gaps) => {
  rows.push({ name, n: gaps.length, p50: quantile(gaps, 0.5), p95: quantile(gaps, 0.95), worst: Math.max(...gaps) });
};

for (const zoom of [2, 40]) {
  await setZoom(zoom);
  for (let r = 0; r < ROUNDS; r++) {
    // Dragging a clip of an overlay track along its track.
    let b = await clipBox(2);
    report(`drag a clip at ${zoom} px/s`, await traced(`drag at ${zoom}`, () => profiled(`drag at ${zoom}`, () => dragGesture({ x: b.x + b.width / 2, y: b.y + b.height / 2 }, 160))));
    // Trimming a clip's end edge.
    b = await clipBox(2, 4);
    report(`trim an edge at ${zoom} px/s`, await traced(`trim at ${zoom}`, () => dragGesture({ x: b.x + b.width - 2, y: b.y + b.height / 2 }, -Math.min(40, b.width / 2))));
  }
}

// Zooming with Ctrl and the wheel from the whole project to single frames (800 px/s).
for (let r = 0; r < ROUNDS; r++) {
  await setZoom(2);
  const box = await lanes.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 60);
  const gaps = await traced("zoom", () => profiled("zoom", () => frames(async () => {
    await page.keyboard.down("Control");
    for (let i = 0; i < 40; i++) {
      await page.mouse.wheel(0, -15);
      await page.waitForTimeout(16);
    }
    await page.keyboard.up("Control");
    await page.waitForTimeout(300);
  })));
  const z = await page.evaluate(() => window.__fennlowPerf.state().zoom);
  if (z < 799) console.log(`timeline: zoom reached ${z.toFixed(1)} px/s, not 800`);
  report("zoom whole project → frames", gaps);
}

console.log(`\ntimeline bench: ${total} clips on ${project.tracks.length} tracks, ${ROUNDS} rounds; frame gaps in ms (budget ${BUDGET.toFixed(1)} ms at p95)`);
console.log("gesture                          frames    p50    p95  worst");
let ok = true;
const byName = new Map();
for (const row of rows) byName.set(row.name, [...(byName.get(row.name) ?? []), row]);
for (const [name, list] of byName) {
  const p95 = quantile(list.map((x) => x.p95), 0.5);
  ok &&= p95 <= BUDGET + 0.5;
  console.log(`${name.padEnd(32)} ${String(list.reduce((n, x) => n + x.n, 0)).padStart(6)} ${fmt(quantile(list.map((x) => x.p50), 0.5))} ${fmt(p95)} ${fmt(Math.max(...list.map((x) => x.worst)))}`);
}
for (const zoom of [2, 40, 800]) {
  await setZoom(zoom);
  const c = await counts();
  console.log(`clips built at ${String(zoom).padStart(3)} px/s: ${c.built} of ${total} (${c.inView} in view), ${c.nodes} elements in the timeline`);
}
if (process.env.PROFILE) console.log("page calls:", JSON.stringify([...calls]));
console.log(ok ? "timeline: within the 60 Hz budget" : "timeline: over the 60 Hz budget");
await browser.close();
host.child.kill();
rmSync(home, { recursive: true, force: true });
process.exit(ok ? 0 : 1);
