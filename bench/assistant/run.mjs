// The assistants' control API through the headless host, side by side on loopback:
//  1. a flood of requests without a token, CONNECTIONS (default 200) at once, each a new
//     connection closed after its answer, for DURATION seconds (default 5): 401s per second
//     against the reference server answering 401 with "Connection: close" too (nginx with
//     keepalive_timeout 0, as bench/media_server uses it; when nginx is not installed, a stand-in
//     of ours: fennlow-bench-reference-401, a blocking accept loop per core writing a fixed 401
//     and closing). Goal: ours at least 0.8x the reference.
//  2. "app.status" through POST /v1/call (the host hands it to the page in Chromium, which
//     answers with `control_reply`) against a round trip of `settings_get` from that page, CALLS
//     (default 200) of each one at a time, in turns. Goal: p50 of ours at most 2x the page's.
// ROUNDS (default 3) repeats both in turns; figures are medians, each ratio the median of the
// ratios within a round. The load generator is ours (worker threads with raw sockets).
// Usage: node bench/assistant/run.mjs   (after scripts/build; bench/run calls it)
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const require = createRequire(join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const CONNECTIONS = Number(process.env.CONNECTIONS ?? 200);
const DURATION = Number(process.env.DURATION ?? 5);
const CALLS = Number(process.env.CALLS ?? 200);
const THREADS = Number(process.env.THREADS ?? Math.min(4, availableParallelism()));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.floor((s.length - 1) / 2)];
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

function which(name) {
  for (const dir of [...(process.env.PATH ?? "").split(":"), "/usr/sbin", "/sbin"]) {
    if (dir && existsSync(join(dir, name))) return join(dir, name);
  }
  return null;
}

async function waitFor(what, ok, limitMs = 20_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await what().catch(() => undefined);
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error("bench/assistant: gave up waiting");
    await new Promise((r) => setTimeout(r, 50));
  }
}

const work = mkdtempSync(join(tmpdir(), "fennlow-bench-assistant-"));
const children = [];
let browser = null;
async function cleanup() {
  await browser?.close().catch(() => undefined);
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill(c.quitSignal ?? "SIGTERM");
  await Promise.all(children.map((c) => (c.exitCode === null && c.signalCode === null ? new Promise((r) => c.once("exit", r)) : null)));
  rmSync(work, { recursive: true, force: true });
}

async function startHost() {
  const home = join(work, "home");
  mkdirSync(home, { recursive: true });
  const child = spawn(join(root, "build/bin/fennlow-headless"), [], {
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run"), FENNLOW_TEST_SECRETS: "memory" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(child);
  const line = await new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok));
  const { url, token } = JSON.parse(line);
  const control = JSON.parse(readFileSync(join(home, "data", "com.tolvdevelopers.fennlow", "control.json"), "utf8"));
  return { url, token, control, page: (p = "/") => `${url}${p}?token=${encodeURIComponent(token)}` };
}

// The reference: nginx answering 401 and closing each connection, with its own configuration,
// pid and logs here; or the stand-in when nginx is missing.
async function startReference() {
  const port = await freePort();
  const nginx = which("nginx");
  let child;
  let name;
  if (nginx) {
    const dir = join(work, "nginx");
    mkdirSync(dir);
    writeFileSync(
      join(dir, "nginx.conf"),
      `worker_processes auto;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server { listen 127.0.0.1:${port}; keepalive_timeout 0; location / { return 401; } }
}
`,
    );
    child = spawn(nginx, ["-p", dir, "-e", join(dir, "error.log"), "-c", join(dir, "nginx.conf")], { stdio: "inherit" });
    child.quitSignal = "SIGQUIT";
    name = "nginx, close";
  } else {
    child = spawn(join(root, "build/native/bench/fennlow-bench-reference-401"), [String(port), String(availableParallelism())], { stdio: "inherit" });
    name = "stand-in, close";
    console.error("bench/assistant: nginx is not installed (bench/setup installs it); the reference is fennlow-bench-reference-401");
  }
  children.push(child);
  await waitFor(() => fetch(`http://127.0.0.1:${port}/`).then((r) => r.status), (s) => s === 401);
  return { port, name };
}

async function freePort() {
  const net = await import("node:net");
  return new Promise((ok) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// CONNECTIONS clients spread over THREADS workers, each opening a connection, sending a request
// without a token, reading to the end and opening the next, for DURATION seconds.
async function flood(port) {
  const per = Array.from({ length: THREADS }, (_, i) => Math.floor(CONNECTIONS / THREADS) + (i < CONNECTIONS % THREADS ? 1 : 0));
  const results = await Promise.all(
    per.map(
      (connections) =>
        new Promise((ok, fail) => {
          const w = new Worker(join(here, "flood_worker.mjs"), { workerData: { port, connections, seconds: DURATION } });
          w.once("message", ok);
          w.once("error", fail);
        }),
    ),
  );
  const sum = (k) => results.reduce((n, r) => n + r[k], 0);
  const seconds = Math.max(...results.map((r) => r.seconds));
  return { rate: sum("unauthorized") / seconds, other: sum("other"), failed: sum("failed") };
}

const host = await startHost();
const reference = await startReference();
try {
  browser = await chromium.launch({
    executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-renderer-backgrounding"],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, aiAccess: true }));
  });
  const page = await context.newPage();
  await page.goto(host.page("/"));

  const controlUrl = `http://127.0.0.1:${host.control.port}/v1/call`;
  const controlHeaders = { authorization: `Bearer ${host.control.token}`, "content-type": "application/json" };
  const status = async () => {
    const r = await fetch(controlUrl, { method: "POST", headers: controlHeaders, body: JSON.stringify({ method: "app.status", params: {} }) });
    return r.json();
  };
  // The page answers once its bridge listens and has turned access on.
  await waitFor(status, (a) => a?.ok === true, 60_000);

  // One `settings_get` as the page's transport sends it, timed in the page.
  const pageRoundTrip = () =>
    page.evaluate(async (token) => {
      const t0 = performance.now();
      const r = await fetch("/ipc/settings_get", { method: "POST", headers: { "content-type": "application/json", authorization: `Bearer ${token}` }, body: "{}" });
      await r.json();
      return performance.now() - t0;
    }, host.token);
  const statusCall = async () => {
    const t0 = performance.now();
    const a = await status();
    if (a?.ok !== true) throw new Error("bench/assistant: app.status failed: " + JSON.stringify(a));
    return performance.now() - t0;
  };
  for (let i = 0; i < 20; i++) {
    await statusCall();
    await pageRoundTrip();
  }

  const rounds = [];
  console.error(`measuring (${ROUNDS} rounds: ${CONNECTIONS} connections for ${DURATION} s on each server, ${CALLS} calls of each)...`);
  for (let round = 0; round < ROUNDS; round++) {
    const ours = await flood(host.control.port);
    const ref = await flood(reference.port);
    const call = [];
    const trip = [];
    for (let i = 0; i < CALLS; i++) {
      call.push(await statusCall());
      trip.push(await pageRoundTrip());
    }
    rounds.push({ ours, ref, call, trip });
    if (ours.other + ours.failed + ref.other + ref.failed > 0) {
      console.error(`note: round ${round + 1}: ours ${ours.other} other answers, ${ours.failed} without an answer; ${reference.name} ${ref.other} other, ${ref.failed} without`);
    }
  }

  const m = (f) => median(rounds.map(f));
  const floodRatio = m((r) => r.ours.rate / r.ref.rate);
  const callRatio = m((r) => median(r.call) / median(r.trip));
  console.log(`${CONNECTIONS} connections at once without a token, each closed after its answer (401/s)`);
  console.log(`  ${"ours (control API)".padEnd(22)} ${m((r) => r.ours.rate).toFixed(0).padStart(8)} /s`);
  console.log(`  ${reference.name.padEnd(22)} ${m((r) => r.ref.rate).toFixed(0).padStart(8)} /s`);
  console.log(`  ratio ${floodRatio.toFixed(2)} (goal: at least 0.80) ${floodRatio >= 0.8 ? "ok" : "MISSED"}`);
  console.log(`"app.status" through /v1/call against the page's settings_get round trip (ms)`);
  console.log(`  ${"app.status".padEnd(22)} p50 ${m((r) => median(r.call)).toFixed(2).padStart(7)}  p95 ${m((r) => quantile(r.call, 0.95)).toFixed(2).padStart(7)}`);
  console.log(`  ${"settings_get (page)".padEnd(22)} p50 ${m((r) => median(r.trip)).toFixed(2).padStart(7)}  p95 ${m((r) => quantile(r.trip, 0.95)).toFixed(2).padStart(7)}`);
  console.log(`  ratio of p50 ${callRatio.toFixed(2)} (goal: at most 2.00) ${callRatio <= 2 ? "ok" : "MISSED"}`);
  process.exitCode = floodRatio >= 0.8 && callRatio <= 2 ? 0 : 1;
} finally {
  await cleanup();
}
