// The converter screen in Chromium against the headless host, side by side in one run:
//  1. Submit: FILES (default 200) dropped files, from pressing "Convert 200 files" until every
//     job row of the queue reads "Waiting" (timed in the page: from the press as the page
//     receives it to the frame that paints the last row), against the very `convert_add`
//     call the page sent (ids renamed) made by curl, timed around curl. The queue is held so
//     nothing starts, and emptied between runs, so both sides add to an empty queue.
//     Goal: page at most 1.5x curl.
//  2. Frames: requestAnimationFrame deltas on the converter screen for SECONDS (default 5), idle
//     and while four jobs run and report progress; p95 of each. Goal: busy at most 1.2x idle.
//     The idle screen is measured twice: alone, and while the same four ffmpeg runs go on by
//     hand, which shows how much of the difference is the machine's load rather than the page.
// ROUNDS (default 5) turns of the submit sides; PROFILE=1 prints the page's busiest functions
// during one submit (a CPU profile through the DevTools protocol).
// Usage: node bench/convert_page/run.mjs   (after scripts/build)
import { signedInEnv } from "../headless.mjs";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");
const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const FILES = Number(process.env.FILES ?? 200);
const SECONDS = Number(process.env.SECONDS ?? 5);
const PROFILE = process.env.PROFILE === "1";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ff = (...args) => execFileSync(FFMPEG, ["-v", "error", "-y", ...args]);

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-convert-page-"));
const mediaDir = join(home, "media");
mkdirSync(mediaDir, { recursive: true });

// Signed in, as the page tests start: the converter sits behind the gate.
const child = spawn(join(root, "build/bin/fennlow-headless"), [], {
  env: {
    PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"),
    ...signedInEnv(home),
  },
  stdio: ["ignore", "pipe", "inherit"],
});
const { url, token } = JSON.parse(await new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok)));
const auth = { authorization: `Bearer ${token}`, "content-type": "application/json" };
const call = async (cmd, args = {}) => (await fetch(`${url}/ipc/${cmd}`, { method: "POST", headers: auth, body: JSON.stringify(args) })).json();
const test = async (route, body) => (await fetch(`${url}/test/${route}`, { method: "POST", headers: auth, body: JSON.stringify(body) })).json();

const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});

async function waitFor(what, limitMs = 300_000, say = "") {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await what()) return;
    if (Date.now() > end) throw new Error("bench/convert_page: gave up waiting " + say);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Cancels every job left in the queue and clears the page's list with its own button. */
async function emptyQueue(page) {
  const left = await call("convert_list");
  // One at a time: the host caps its connections.
  for (const j of left) if (["queued", "running", "paused"].includes(j.state)) await call("convert_cancel", { id: j.id });
  await waitFor(async () => (await call("convert_list")).every((j) => ["done", "failed", "cancelled"].includes(j.state)));
  await waitFor(async () => (await page.locator("li.convert-job").count()) === left.length);
  if (left.length > 0) await page.getByRole("button", { name: "Clear finished" }).click();
  await waitFor(async () => (await page.locator("li.convert-job").count()) === 0 && (await call("convert_list")).length === 0);
}

/** requestAnimationFrame deltas in the page for `seconds`. */
function frameDeltas(page, seconds) {
  return page.evaluate(
    (ms) =>
      new Promise((ok) => {
        const deltas = [];
        let last = -1;
        let end = 0;
        const frame = (t) => {
          if (last >= 0) deltas.push(t - last);
          else end = t + ms;
          last = t;
          if (t < end || deltas.length === 0) requestAnimationFrame(frame);
          else ok(deltas);
        };
        requestAnimationFrame(frame);
      }),
    seconds * 1000,
  );
}

try {
  const clip = join(mediaDir, "source.mp4");
  ff("-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip);
  const paths = Array.from({ length: FILES }, (_, i) => {
    const p = join(mediaDir, `clip ${String(i).padStart(3, "0")}.mp4`);
    copyFileSync(clip, p);
    return p;
  });

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${url}/?token=${encodeURIComponent(token)}`);
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await page.getByRole("heading", { name: "Convert", exact: true }).waitFor();
  await call("convert_hold", { held: true });
  await waitFor(async () => {
    await test("drop", { paths, x: 300, y: 300 });
    return (await page.locator("li.convert-file").count()) >= FILES;
  });
  await waitFor(async () => {
    const facts = await page.locator(".convert-file__facts").count();
    const errors = await page.locator("li.convert-file .convert-error").count();
    if (errors > 0) throw new Error(`${errors} files could not be read: ` + (await page.locator("li.convert-file .convert-error").first().textContent()));
    return facts === FILES;
  });
  const submit = page.locator(".convert-footer").getByRole("button", { name: `Convert ${FILES} files` });
  await waitFor(() => submit.isEnabled());

  let sent = null;
  page.on("request", (r) => {
    if (r.url().includes("/ipc/convert_add")) sent = r.postData();
  });
  const cdp = await context.newCDPSession(page);

  const pageTimes = [];
  const phases = [];
  const curlTimes = [];
  const body = join(home, "body.json");
  const curlSide = async (r) => {
    const request = JSON.parse(sent);
    for (const job of request.jobs) job.id = `${job.id}-c${r}`;
    writeFileSync(body, JSON.stringify(request));
    const t0 = performance.now();
    const run = spawnSync("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", `Authorization: Bearer ${token}`, "-H", "Content-Type: application/json", "--data-binary", `@${body}`, `${url}/ipc/convert_add`], { encoding: "utf8" });
    curlTimes.push(performance.now() - t0);
    if (run.stdout !== "200") throw new Error("convert_add by curl answered " + run.stdout);
    if ((await call("convert_list")).filter((j) => j.state === "queued").length !== FILES) throw new Error("curl's jobs are not all waiting");
    await emptyQueue(page);
  };
  const pageSide = async (profile) => {
    // From the press as the page receives it to the frame that paints the last waiting row.
    await page.evaluate((n) => {
      window.__bench = { pressed: 0, shown: 0, seen: false };
      document.addEventListener("click", () => (window.__bench.pressed = performance.now()), { capture: true, once: true });
      const seen = () => {
        const lines = document.querySelectorAll("li.convert-job.is-queued .convert-job__line");
        let waiting = 0;
        for (const l of lines) if (l.textContent === "Waiting") waiting++;
        return waiting === n;
      };
      const watch = new MutationObserver(() => {
        if (!window.__bench.seen && seen()) {
          window.__bench.seen = performance.now();
          watch.disconnect();
          // Shown: the frame that paints the change has been produced.
          requestAnimationFrame(() => setTimeout(() => (window.__bench.shown = performance.now()), 0));
        }
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    }, FILES);
    if (profile) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    await submit.click();
    await page.waitForFunction(() => window.__bench.shown > 0, null, { timeout: 120_000 });
    const { pressed, seen, shown, sent: at, answered } = await page.evaluate(() => {
      const add = performance.getEntriesByType("resource").filter((e) => e.name.includes("/ipc/convert_add")).pop();
      performance.clearResourceTimings();
      return { ...window.__bench, sent: add?.startTime ?? NaN, answered: add?.responseEnd ?? NaN };
    });
    phases.push([at - pressed, answered - at, seen - answered, shown - seen]);
    if (profile) {
      const { profile: p } = await cdp.send("Profiler.stop");
      printProfile(p);
    } else pageTimes.push(shown - pressed);
    await emptyQueue(page);
  };

  await pageSide(false); // a first run warms both sides up and records the request
  pageTimes.length = 0;
  phases.length = 0;
  for (let r = 0; r < ROUNDS; r++) {
    if (r % 2) {
      await curlSide(r);
      await pageSide(false);
    } else {
      await pageSide(false);
      await curlSide(r);
    }
  }
  if (PROFILE) await pageSide(true);
  const ratios = pageTimes.map((p, i) => p / curlTimes[i]);
  console.log(`submit of ${FILES} files until every row shows "Waiting", load ${loadavg()[0].toFixed(1)}`);
  console.log(`  page: ${pageTimes.map((t) => t.toFixed(0)).join(", ")} ms; median ${median(pageTimes).toFixed(0)} ms`);
  const phase = (i) => median(phases.map((p) => p[i])).toFixed(0);
  console.log(`    of which: press to request sent ${phase(0)} ms, request to answer ${phase(1)} ms, answer to rows in the DOM ${phase(2)} ms, to the painted frame ${phase(3)} ms (medians)`);
  console.log(`  curl: ${curlTimes.map((t) => t.toFixed(0)).join(", ")} ms; median ${median(curlTimes).toFixed(0)} ms`);
  console.log(`  ratio ${median(ratios).toFixed(2)} (median of the ratios of runs side by side; goal ≤ 1.5)`);

  // Frames: four clips long enough to keep four jobs running through the measurement.
  await page.getByRole("button", { name: "Clear", exact: true }).click();
  const long = join(mediaDir, "long.mp4");
  ff("-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=120", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", long);
  const four = [0, 1, 2, 3].map((i) => {
    const p = join(mediaDir, `long ${i}.mp4`);
    copyFileSync(long, p);
    return p;
  });
  await waitFor(async () => {
    await test("drop", { paths: four, x: 300, y: 300 });
    return (await page.locator("li.convert-file").count()) >= 4;
  });
  await waitFor(async () => (await page.locator(".convert-file__facts").count()) === 4);
  const idle = await frameDeltas(page, SECONDS);

  await call("convert_hold", { held: false });
  await call("convert_set_concurrency", { n: 4 });
  await page.locator(".convert-footer").getByRole("button", { name: "Convert 4 files" }).click();
  await waitFor(async () => (await page.locator("li.convert-job.is-running").count()) === 4 && (await call("convert_list")).filter((j) => j.state === "running" && j.fraction > 0).length === 4);
  const busy = await frameDeltas(page, SECONDS);
  const stillRunning = (await call("convert_list")).filter((j) => j.state === "running").length;
  const steps = JSON.parse(sent).jobs.map((j) => j.steps[0].args);
  await emptyQueue(page);

  // The same four ffmpeg runs by hand while the idle screen is measured again.
  const scratch = join(home, "by-hand");
  mkdirSync(scratch, { recursive: true });
  const runs = steps.map((args, i) =>
    spawn(FFMPEG, ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-progress", "pipe:1", "-nostats", ...args.map((a) => (a === "{out}" ? join(scratch, `out${i}.${JSON.parse(sent).jobs[i].extension}`) : a)).filter((a, k, all) => !(a === "-progress" || all[k - 1] === "-progress"))], { cwd: scratch, stdio: ["ignore", "ignore", "inherit"] }),
  );
  await new Promise((r) => setTimeout(r, 1000));
  const idleLoaded = await frameDeltas(page, SECONDS);
  for (const r of runs) r.kill("SIGKILL");

  const p95 = (xs) => quantile(xs, 0.95);
  console.log(`frame time on the converter screen over ${SECONDS} s (requestAnimationFrame deltas), load ${loadavg()[0].toFixed(1)}`);
  console.log(`  idle:                                  p50 ${quantile(idle, 0.5).toFixed(1)} ms, p95 ${p95(idle).toFixed(1)} ms (${idle.length} frames)`);
  console.log(`  four jobs reporting progress:          p50 ${quantile(busy, 0.5).toFixed(1)} ms, p95 ${p95(busy).toFixed(1)} ms (${busy.length} frames; ${stillRunning} still running at the end)`);
  console.log(`  idle, the same four ffmpeg runs by hand: p50 ${quantile(idleLoaded, 0.5).toFixed(1)} ms, p95 ${p95(idleLoaded).toFixed(1)} ms (${idleLoaded.length} frames)`);
  console.log(`  ratio to idle ${(p95(busy) / p95(idle)).toFixed(2)}; to idle under the same load ${(p95(busy) / p95(idleLoaded)).toFixed(2)} (goal ≤ 1.2)`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}

/** The page's functions by their own time in a CPU profile, busiest first. */
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas ?? [];
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const f = n.callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`page CPU profile of one submit (${total.toFixed(0)} ms sampled), busiest functions by own time:`);
  for (const [k, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${ms.toFixed(1).padStart(7)} ms  ${k}`);
}
