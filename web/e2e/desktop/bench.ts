// The desktop window beside Chromium through the same steps, signed in: start-up to the first
// screen drawn, each settings page, and New project to the editor drawn. Each pair is printed
// with its ratio (desktop / Chromium) and the machine's load; medians of RUNS (at least 5).
// Bundled and run by bench/desktop under Xvfb; a benchmark, not a test.
import { rmSync } from "node:fs";
import { loadavg } from "node:os";
import type { Page } from "playwright-core";
import { launchBrowser } from "../browser";
import { startHost } from "../host";
import { median, SWITCH_TIMING_SCRIPT } from "../settings_switch";
import { makeHome, probePath, Program } from "./program";

const RUNS = Math.max(5, Number(process.env.RUNS ?? 5));
// The first screen a user sees: Home when signed in (as here), else the sign-in gate.
const FIRST_SCREEN = ".signin-gate, .home-hero";

// From the click on New project on Home to the second frame after the editor's bar is in place.
const NEW_PROJECT_SCRIPT = `
const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
const until = async (test) => {
  const limit = performance.now() + 60000;
  while (!test()) {
    if (performance.now() > limit) throw new Error("waited too long");
    await new Promise((ok) => setTimeout(ok, 0));
  }
};
const button = () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "New project");
await until(button);
await frame();
await frame();
const t0 = performance.now();
button().click();
await until(() => document.querySelector(".title-bar"));
await frame();
await frame();
return performance.now() - t0;
`;

// Waits for the first screen in the page and two frames after it.
const FIRST_SCREEN_SCRIPT = `
while (!document.querySelector(${JSON.stringify(FIRST_SCREEN)})) await new Promise((ok) => setTimeout(ok, 4));
await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
`;

const load = () => loadavg().map((v) => v.toFixed(2)).join(", ");
const fmt = (v: number) => `${v.toFixed(1)} ms`.padStart(11);

interface Figures {
  startup: number[];
  newProject: number[];
  settings: Record<string, number[]>;
}

/** One start of the desktop program: spawn to the first screen painted, then what `script` answers. */
async function desktopRun(script: string): Promise<{ startup: number; answer: unknown }> {
  const home = makeHome();
  const app = new Program(probePath, home, { FENNLOW_PROBE_PAINTED: FIRST_SCREEN, FENNLOW_PROBE_SCRIPT: script });
  try {
    const painted = await app.line("painted ", 60_000);
    const paintedAt = app.times[app.lines.indexOf(painted)];
    if (JSON.parse(painted.slice("painted ".length)).error) throw new Error(painted);
    const probe = JSON.parse((await app.line("probe ", 180_000)).slice("probe ".length)) as { error?: string } | unknown;
    if (probe && typeof probe === "object" && "error" in probe) throw new Error(`desktop page script: ${(probe as { error: string }).error}`);
    return { startup: paintedAt, answer: probe };
  } finally {
    await app.stop();
    rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

async function desktop(): Promise<Figures> {
  const out: Figures = { startup: [], newProject: [], settings: {} };
  // One start first: the web view's caches exist afterwards, as for a user.
  await desktopRun("return 0;");
  for (let i = 0; i < RUNS; i++) {
    const run = await desktopRun(NEW_PROJECT_SCRIPT);
    out.startup.push(run.startup);
    out.newProject.push(run.answer as number);
  }
  // The settings pages from Home: five timed rounds after a warm-up round.
  const run = await desktopRun(`return await (async () => {${SWITCH_TIMING_SCRIPT}})();`);
  out.settings = run.answer as Record<string, number[]>;
  return out;
}

async function chromium(): Promise<Figures> {
  const out: Figures = { startup: [], newProject: [], settings: {} };
  const browser = await launchBrowser();
  try {
    // From the host's spawn to the first screen drawn in a fresh tab of a running browser.
    const start = async (): Promise<{ page: Page; stop: () => Promise<void>; ms: number }> => {
      const t0 = performance.now();
      const host = await startHost();
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      await page.goto(host.pageUrl("/"), { waitUntil: "commit" });
      await page.evaluate(`(async () => {${FIRST_SCREEN_SCRIPT}})()`);
      const ms = performance.now() - t0;
      return { page, ms, stop: async () => { await context.close(); await host.stop(); } };
    };
    await (await start()).stop();
    for (let i = 0; i < RUNS; i++) {
      const s = await start();
      try {
        out.startup.push(s.ms);
        out.newProject.push((await s.page.evaluate(`(async () => {${NEW_PROJECT_SCRIPT}})()`)) as number);
      } finally {
        await s.stop();
      }
    }
    const s = await start();
    try {
      out.settings = (await s.page.evaluate(`(async () => {${SWITCH_TIMING_SCRIPT}})()`)) as Record<string, number[]>;
    } finally {
      await s.stop();
    }
  } finally {
    await browser.close();
  }
  return out;
}

async function main(): Promise<void> {
  const loadBefore = load();
  // Side by side in one run: Chromium's figures, then the window's.
  const web = await chromium();
  const win = await desktop();
  console.log(`desktop window (WebKitGTK) against Chromium, signed in, medians of ${RUNS}`);
  console.log(`load average before: ${loadBefore}; after: ${load()}`);
  const row = (what: string, w: number[], c: number[]) => {
    const a = median(w);
    const b = median(c);
    console.log(`  ${what.padEnd(36)} desktop ${fmt(a)}   chromium ${fmt(b)}   ${(a / b).toFixed(2)}x`);
    if (process.env.SAMPLES) console.log(`    desktop [${w.map((v) => Math.round(v)).join(", ")}]  chromium [${c.map((v) => Math.round(v)).join(", ")}]`);
  };
  row("start-up to the first screen drawn", win.startup, web.startup);
  for (const page of Object.keys(web.settings)) row(`settings page: ${page}`, win.settings[page] ?? [NaN], web.settings[page]);
  row("New project to the editor drawn", win.newProject, web.newProject);
  console.log("  (goals: at most 1.5x)");
}

main().catch((e: unknown) => {
  console.error(e);
  process.exit(1);
});
