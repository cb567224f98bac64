// Pasting many clips in the real editor page in Chromium against the headless host: the bench
// project at 5,000 clips (8 tracks) is opened, every clip selected and copied, and the copies
// pasted at the project's end; then the same clips are duplicated. For each it prints the time
// from the key's action to the frame that shows the new clips, and the longest gap between
// animation frames meanwhile (goal: paste within 3 × duplicate, no frame gap over 2 s).
// Each edit is undone before the next; ROUNDS (3) repeats the pair, figures are medians.
// Usage: node bench/paste/run.mjs   (after scripts/build); SCALE (2.5) sizes the project.
import { signedInEnv, startHeadless } from "../headless.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build_project } from "../bench_project.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const web = join(root, "web");
const require = createRequire(join(web, "package.json"));
const { chromium } = require("playwright-core");
const { build } = require("rolldown");
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const SCALE = Number(process.env.SCALE ?? 2.5);

async function bundle(entry) {
  const out = await build({ input: entry, write: false, platform: "node", logLevel: "silent", output: { format: "esm" } });
  return out.output[0].code;
}

const home = mkdtempSync(join(tmpdir(), "fennlow-bench-paste-"));
const engine = await import(
  "data:text/javascript;base64," + Buffer.from(await bundle(join(web, "packages/engine/src/index.ts"))).toString("base64")
);
const { host: child, url, token, call } = await startHeadless(home, signedInEnv(home));
const browser = await chromium.launch({
  executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-background-networking", "--disable-renderer-backgrounding"],
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const project = build_project(engine, SCALE);
  const total = project.tracks.reduce((n, t) => n + t.clips.length, 0);
  const path = await call("new_project_path", { name: project.name });
  await call("save_project", { path, json: engine.serialize_project(project) });
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  await context.addInitScript(() => {
    window.__FENNLOW_E2E__ = true;
    window.__fennlowNoAutoProxy = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  await page.goto(`${url}/?token=${encodeURIComponent(token)}`);
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.locator("[data-timeline-lanes]").waitFor();
  await page.waitForFunction(() => !!window.__fennlowActions && !!window.__fennlowViewer);

  const run = (id) => page.evaluate((id) => window.__fennlowActions.run(id), id);
  const settle = (count) =>
    page.waitForFunction(
      (count) => window.__fennlowViewer.store.getState().project?.tracks.reduce((n, t) => n + t.clips.length, 0) === count,
      count,
      { timeout: 600_000, polling: 200 },
    );

  /**
   * Runs an action inside a frame recorder: the ms from the action to the second frame after the
   * project's clips changed in number (the first that follows their drawing), the longest gap between frames until then, and the clips
   * then held (none added after two minutes ends the wait).
   */
  const measure = (id) =>
    page.evaluate(
      (id) =>
        new Promise((done) => {
          const held = () => window.__fennlowViewer.store.getState().project?.tracks.reduce((n, t) => n + t.clips.length, 0) ?? 0;
          const before = held();
          const began = performance.now();
          // Times are read in each callback: a frame's own time stamp can date from before a long
          // task that delayed it, which hid the whole stall.
          let last = began;
          let gap = 0;
          let seen = -1;
          const tick = () => {
            const t = performance.now();
            gap = Math.max(gap, t - last);
            last = t;
            const now = held();
            // The frame after the one that first saw the new clips comes once they were drawn.
            if (seen >= 0 || t - began > 120_000) done({ ms: t - began, gap, added: now - before });
            else {
              if (now !== before) seen = now;
              requestAnimationFrame(tick);
            }
          };
          requestAnimationFrame(tick);
          // The action runs in a task of its own, as a key press's does.
          setTimeout(() => window.__fennlowActions.run(id), 0);
        }),
      id,
    );

  const step = (what) => console.log(`${(performance.now() / 1000).toFixed(1).padStart(6)} s: ${what}`);
  step(`opened ${total} clips`);
  await run("edit.selectAll");
  await run("edit.copy");
  await page.keyboard.press("End");
  step("copied");
  const cdp = await context.newCDPSession(page);
  if (process.env.PROFILE === "1") {
    // Where a paste's time goes: the functions that took most of it by their own time.
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
    await run("edit.selectAll");
    const m = await measure("edit.paste");
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const f = nodes.get(id).callFrame;
      const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
    });
    console.log(`profiled paste: ${m.ms.toFixed(0)} ms, ${m.added} added`);
    for (const [k, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${ms.toFixed(0).padStart(7)} ms ${k}`);
    if (m.added !== 0) {
      await run("edit.undo");
      await settle(total);
    }
  }
  const figures = { paste: [], duplicate: [] };
  for (let r = 0; r < ROUNDS; r++) {
    for (const id of ["edit.paste", "edit.duplicate"]) {
      await run("edit.selectAll");
      const m = await measure(id);
      figures[id.slice(5)].push(m);
      console.log(
        `${id.slice(5).padEnd(9)} ${total} clips: ${m.ms.toFixed(0)} ms to the frame that shows them, longest frame gap ${m.gap.toFixed(0)} ms, ${m.added} clips added`,
      );
      if (m.added !== 0) {
        await run("edit.undo");
        await settle(total);
      }
    }
  }
  const paste = median(figures.paste.map((m) => m.ms));
  const duplicate = median(figures.duplicate.map((m) => m.ms));
  const gap = Math.max(...figures.paste.map((m) => m.gap));
  console.log(
    `Pasting ${total} clips (median of ${ROUNDS}, load ${loadavg()[0].toFixed(1)}): paste ${paste.toFixed(0)} ms, duplicate ${duplicate.toFixed(0)} ms, ` +
      `ratio ${(paste / duplicate).toFixed(2)} (goal ≤ 3); longest frame gap while pasting ${gap.toFixed(0)} ms (goal ≤ 2000)`,
  );
  await context.close();
} finally {
  await browser.close();
  child.kill();
  rmSync(home, { recursive: true, force: true });
}
