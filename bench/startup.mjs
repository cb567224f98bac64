// Start-up of the desktop program against the smallest GTK + WebKitGTK window
// of our own that loads an empty page, on the same display, in turns.
// Each run is timed from the spawn to the line "painted": the page has drawn
// (the first screen the user sees for ours: the sign-in gate, or Home when
// signed in; the empty page for the reference) in the mapped window.
// Run by bench/startup under Xvfb; prints medians, the ratio and where our time goes.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const root = resolve(import.meta.dirname, "..");
const runs = Number(process.argv[2] ?? process.env.RUNS ?? 10);
const probe = process.env.FENNLOW_GTK_PROBE ?? join(root, "build/native/tests/fennlow-gtk-probe");
const reference = join(root, "build/native/bench/fennlow-bench-webview-window");
// The selectors of the first screens a user can see: the sign-in gate (a new
// user, as here), or Home when a session is kept.
const FIRST_SCREEN = ".signin-gate, .home-hero";

function makeHome() {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "fennlow-startup-")));
  const run = join(dir, "run");
  mkdirSync(run);
  chmodSync(run, 0o700);
  return {
    dir,
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      DISPLAY: process.env.DISPLAY ?? "",
      ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}),
      ...(process.env.DBUS_SESSION_BUS_ADDRESS ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
      HOME: dir,
      XDG_DATA_HOME: join(dir, "data"),
      XDG_CACHE_HOME: join(dir, "cache"),
      XDG_CONFIG_HOME: join(dir, "config"),
      XDG_RUNTIME_DIR: run,
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
      MESA_SHADER_CACHE_DISABLE: "true",
    },
  };
}

/** One launch: the times (ms since spawn) of each line's first arrival, and the "painted" payload. */
function launch(path, env, args = []) {
  return new Promise((done, fail) => {
    const started = performance.now();
    const startedEpoch = Date.now();
    const child = spawn(path, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    const at = {};
    let painted = null;
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      fail(new Error(`${path}: no "painted" within 30 s`));
    }, 30_000);
    createInterface({ input: child.stdout }).on("line", (line) => {
      const word = line.split(" ")[0];
      if (!(word in at)) at[word] = performance.now() - started;
      if (word !== "painted") return;
      const text = line.slice(8);
      painted = text.startsWith("{") ? JSON.parse(text) : {};
      if (painted.error) {
        clearTimeout(timer);
        child.kill("SIGKILL");
        fail(new Error(`${path}: ${painted.error}`));
        return;
      }
      if (child.exitCode === null) child.kill("SIGTERM");
    });
    child.once("exit", () => {
      clearTimeout(timer);
      if (painted) done({ at, painted, startedEpoch });
      else fail(new Error(`${path} ended before painting`));
    });
  });
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
};
const ms = (v) => `${Math.round(v)} ms`.padStart(8);

const load = () => loadavg().map((v) => v.toFixed(2)).join(", ");
const loadBefore = load();
const ours = makeHome();
const minimal = makeHome();
const oursEnv = { ...ours.env, FENNLOW_PROBE_PAINTED: FIRST_SCREEN };
// What `make run` does after its build: the run script starts the local services beside
// the same program (fresh HOMEs: the services make their keys on a first start).
const runScript = join(root, "scripts/run");
const scriptEnv = (home) => ({ ...home.env, FENNLOW_PROBE_PAINTED: FIRST_SCREEN, FENNLOW_RUN_EDITOR: probe });
try {
  // One start of each first: the web view's caches and the program's folders exist afterwards, as for a user.
  await launch(probe, oursEnv);
  await launch(reference, minimal.env);
  const oursRuns = [];
  const minimalRuns = [];
  for (let i = 0; i < runs; i++) {
    minimalRuns.push(await launch(reference, minimal.env));
    oursRuns.push(await launch(probe, oursEnv));
  }
  const oursPainted = median(oursRuns.map((r) => r.at.painted));
  const minimalPainted = median(minimalRuns.map((r) => r.at.painted));
  console.log(`start-up to the page painted in the shown window, median of ${runs} runs in turns`);
  console.log(`  load average before: ${loadBefore}; after: ${load()}`);
  console.log(`  ours (first screen)          ${ms(oursPainted)}`);
  console.log(`  minimal window (empty page)  ${ms(minimalPainted)}`);
  console.log(`  ratio                        ${(oursPainted / minimalPainted).toFixed(2)}x (goal: at most 1.5x)`);

  // A new user's first start, each on a fresh HOME: the program alone, then through the run script.
  const aloneRuns = [];
  const scriptRuns = [];
  for (let i = 0; i < runs; i++) {
    const a = makeHome();
    const b = makeHome();
    try {
      aloneRuns.push((await launch(probe, { ...a.env, FENNLOW_PROBE_PAINTED: FIRST_SCREEN })).at.painted);
      scriptRuns.push((await launch(runScript, scriptEnv(b))).at.painted);
    } finally {
      rmSync(a.dir, { recursive: true, force: true });
      rmSync(b.dir, { recursive: true, force: true });
    }
  }
  console.log(`fresh HOME to the gate painted, median of ${runs} runs in turns`);
  console.log(`  the program alone            ${ms(median(aloneRuns))}`);
  console.log(`  through the run script       ${ms(median(scriptRuns))} (the local services start beside it)`);
  console.log(`  ratio                        ${(median(scriptRuns) / median(aloneRuns)).toFixed(2)}x (goal: at most 1.2x)`);

  // Where our time goes: the page's own clock starts at its navigation, which the spawn precedes.
  const step = (name, pick) => {
    const values = oursRuns.map(pick).filter((v) => Number.isFinite(v));
    if (values.length) console.log(`  ${name.padEnd(44)}${ms(median(values))}`);
  };
  const nav = (r) => r.painted.origin - r.startedEpoch;
  console.log("ours, median time since the spawn:");
  step("navigation starts (program and web process up)", nav);
  step("document received", (r) => nav(r) + r.painted.html);
  step("document interactive", (r) => nav(r) + r.painted.interactive);
  step("page loaded (scripts run)", (r) => r.at.loaded);
  step("page asked for the window (window_ready)", (r) => r.at["ready-called"]);
  step("window mapped", (r) => r.at.shown);
  step("first screen in the page", (r) => nav(r) + r.painted.selector);
  step("first screen painted in the window", (r) => r.at.painted);
  step("first frame after the window mapped", (r) => nav(r) + r.painted.frame);
  const early = oursRuns.filter((r) => r.at.shown < r.at["ready-called"]).length;
  console.log(`  runs in which the 3 s fallback showed the window first: ${early} of ${runs}`);
} finally {
  rmSync(ours.dir, { recursive: true, force: true });
  rmSync(minimal.dir, { recursive: true, force: true });
}
