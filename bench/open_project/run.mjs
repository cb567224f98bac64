// Opening a 60 MB project (5,000 titles of 10,000 characters) in Chromium against the headless
// host, from the editor with another project open (File > Open, the dialog answered at once):
//  - the time from the key press to the first sign of the opening on screen (goal: 100 ms);
//  - the time to the opened project shown in the editor, against the same file opened through the
//    command alone (`open_project` called from the same page and its answer read; goal: at most 2x);
//  - the page's longest frame gap while it opens and the long tasks it ran.
// Rounds interleave (`ROUNDS`, default 3); figures are medians. `TITLES` and `CHARS` change the
// fixture; `TRACE=1` prints each long task of the page's thread with the functions it spent time in.
// Usage: node bench/open_project/run.mjs   (after scripts/build; `taskset -c 0,1` for two cores)
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { signedInEnv, startHeadless } from "../headless.mjs";
import { printLongTasks, startTrace } from "../page_trace.mjs";
import { titlesProject } from "./titles.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("rolldown");
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const TITLES = Number(process.env.TITLES ?? 5000);
const CHARS = Number(process.env.CHARS ?? 10_000);

const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0).padStart(6)} ms`;

async function bundle(entry) {
  const out = await build({ input: entry, write: false, platform: "node", logLevel: "silent", output: { format: "esm" } });
  return out.output[0].code;
}

async function startHost(home) {
  const { host: child, url, token, call } = await startHeadless(home, signedInEnv(home));
  const test = (what, body) => fetch(`${url}/test/${what}`, { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: JSON.stringify(body) });
  return { child, call, test, token, page: (p = "/") => `${url}${p}?token=${encodeURIComponent(token)}` };
}

console.log(`open_project: load average at start ${loadavg()}`);
const home = mkdtempSync(join(tmpdir(), "fennlow-bench-open-"));
const engine = await import("data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/engine/src/index.ts"))).toString("base64"));
const host = await startHost(home);
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-renderer-backgrounding"],
});

const big = titlesProject(engine, { titles: TITLES, chars: CHARS });
const bigPath = await host.call("new_project_path", { name: big.name });
await host.call("save_project", { path: bigPath, json: engine.serialize_project(big) });
const old = engine.new_project({ name: "Old project" });
const oldPath = await host.call("new_project_path", { name: old.name });
await host.call("save_project", { path: oldPath, json: engine.serialize_project(old) });
console.log(`open_project: ${TITLES} titles of ${CHARS} characters, ${(statSync(bigPath).size / 1e6).toFixed(1)} MB`);

async function freshPage() {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(() => {
    window.__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.workspace", "dadurid");
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  await page.goto(host.page("/"));
  return page;
}

/** The command alone, called and read as the page's transport does. */
async function commandAlone(page) {
  return page.evaluate(
    async ({ path, token }) => {
      const t0 = performance.now();
      const r = await fetch("/ipc/open_project", { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: JSON.stringify({ path }) });
      const answer = await r.json();
      if (typeof answer.json !== "string") throw new Error("open_project failed");
      return performance.now() - t0;
    },
    { path: bigPath, token: host.token },
  );
}

/** From the editor with the old project open: Ctrl+O, the dialog answers the big file. */
async function openThroughPage(page) {
  await page.locator(".recent-card", { hasText: old.name }).first().click();
  await page.locator("[data-timeline-lanes]").waitFor();
  await host.test("dialogs", { answers: [[bigPath]] });
  await page.evaluate((name) => {
    const w = window;
    w.__open = { gaps: [], longTasks: [] };
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__open.longTasks.push(e.duration);
    }).observe({ type: "longtask" });
    addEventListener("keydown", (e) => {
      if (e.key === "o" && w.__open.pressed === undefined) w.__open.pressed = performance.now();
    }, true);
    // Read from the screen alone: reading the editor's state each frame would cost the page.
    const projectShown = () => document.querySelector('input[aria-label="Project name"]')?.value === name;
    // The first sign: anything on screen saying that this project opens, or the project itself.
    const signShown = () => [...document.querySelectorAll("[role=status]")].some((el) => el.textContent.includes(name)) || projectShown();
    let last = null;
    const tick = (t) => {
      if (last !== null && w.__open.pressed !== undefined) w.__open.gaps.push(t - last);
      last = t;
      if (w.__open.pressed !== undefined && w.__open.sign === undefined && signShown()) w.__open.sign = t;
      if (w.__open.shown === undefined && projectShown() && document.querySelector("[data-timeline-lanes] .tl-clip")) w.__open.shown = t;
      if (w.__open.shown === undefined || t - w.__open.shown < 2000) requestAnimationFrame(tick);
      else w.__open.done = true;
    };
    requestAnimationFrame(tick);
  }, big.name);
  await page.keyboard.press("Control+o");
  await page.waitForFunction(() => window.__open.done === true, null, { timeout: 600_000, polling: 200 });
  return page.evaluate(() => {
    const o = window.__open;
    return { sign: o.sign - o.pressed, shown: o.shown - o.pressed, worstGap: Math.max(...o.gaps), longTasks: o.longTasks };
  });
}

const rows = { alone: [], sign: [], shown: [], gap: [] };
for (let r = 0; r < ROUNDS; r++) {
  let page = await freshPage();
  await page.locator(".recent-card").first().waitFor();
  rows.alone.push(await commandAlone(page));
  await page.context().close();
  page = await freshPage();
  const trace = process.env.TRACE ? await startTrace(page) : null;
  const o = await openThroughPage(page);
  if (trace) printLongTasks(`open, round ${r + 1}`, await trace.stop());
  rows.sign.push(o.sign);
  rows.shown.push(o.shown);
  rows.gap.push(o.worstGap);
  console.log(`  round ${r + 1}: alone ${ms(rows.alone[r])}, first sign ${ms(o.sign)}, shown ${ms(o.shown)}, worst frame gap ${ms(o.worstGap)}, long tasks ${o.longTasks.map((d) => d.toFixed(0)).join(" ")}`);
  await page.context().close();
}

const ratio = median(rows.shown) / median(rows.alone);
console.log(`open_project: command alone ${ms(median(rows.alone))}`);
console.log(`open_project: first sign      ${ms(median(rows.sign))}  (goal 100 ms)`);
console.log(`open_project: project shown   ${ms(median(rows.shown))}  ${ratio.toFixed(2)}x the command alone (goal 2x)`);
console.log(`open_project: worst frame gap ${ms(median(rows.gap))}`);
console.log(`open_project: load average at end ${loadavg()}`);
await browser.close();
host.child.kill("SIGTERM");
await new Promise((ok) => host.child.once("exit", ok));
rmSync(home, { recursive: true, force: true });
process.exit(median(rows.sign) <= 100 && ratio <= 2 ? 0 : 1);
