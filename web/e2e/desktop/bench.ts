// The desktop window beside Chromium through the same steps, signed in: start-up to the first
// screen drawn, each settings page, New project to the editor drawn, the Fonts page with 2,000
// installed families (beside `fc-list : family` on the same fonts), the Accounts sheet (beside its
// slowest call alone), the export sheet opened, Play to the first moving frame, and one call's
// round trip from the page (a cheap command, 200 calls one at a time). Each pair is printed with
// its ratio and the machine's load; medians of RUNS (at least 5). ONLY=step,... runs some steps:
// startup, settings, fonts, accounts, editor (export sheet and Play), ipc.
// Bundled and run by bench/desktop under Xvfb; a benchmark, not a test.
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { make_clip, new_project, serialize_project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../../packages/preview/src/media/asset_record";
import { launchBrowser } from "../browser";
import { startHost, type Host } from "../host";
import { median, SWITCH_TIMING_SCRIPT } from "../settings_switch";
import { binDir, makeHome, probePath, Program, sessionBusEnv, type Home } from "./program";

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

// What each step script starts with: frames, waiting for a state, and a call to the native side
// from the page (the desktop window's command scheme, or the headless host's with its token).
const HELPERS = `
const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
const until = async (test, what) => {
  const limit = performance.now() + 60000;
  let value;
  while (!(value = test())) {
    if (performance.now() > limit) throw new Error("waited too long for " + (what || test));
    await new Promise((ok) => setTimeout(ok, 0));
  }
  return value;
};
const button = (label, within = document) => [...within.querySelectorAll("button")].find(
  (b) => b.getAttribute("aria-label") === label || b.textContent.trim() === label);
const call = async (command, args) => {
  const desktop = location.protocol === "fennlow:";
  const response = await fetch(desktop ? "fennlow-ipc://localhost/" + command : "/ipc/" + command, {
    method: "POST",
    headers: desktop ? { "content-type": "application/json" }
      : { "content-type": "application/json", authorization: "Bearer " + sessionStorage.getItem("fennlow.session-token") },
    body: JSON.stringify(args || {}),
  });
  return response.json();
};
`;

// One call's round trip as the page's transport makes it: a cheap command 200 times, one at a
// time, after the first screen (20 calls first, as the page makes at its start); the median.
const IPC_SCRIPT = `${HELPERS}
await until(() => document.querySelector(${JSON.stringify(FIRST_SCREEN)}));
for (let i = 0; i < 20; i++) await call("settings_get");
const times = [];
for (let i = 0; i < 200; i++) {
  const t = performance.now();
  await call("settings_get");
  times.push(performance.now() - t);
}
times.sort((a, b) => a - b);
return (times[99] + times[100]) / 2;
`;

// The Fonts page opened from Home's settings in a fresh page: the click to the second frame after
// the list of the computer's families is there (its status counts them).
const FONTS_SCRIPT = `${HELPERS}
await until(() => button("Settings") || document.querySelector('button[data-tooltip="Settings"]'));
(button("Settings") || document.querySelector('button[data-tooltip="Settings"]')).click();
const nav = await until(() => document.querySelector('nav[aria-label="Settings sections"]'));
await until(() => document.querySelector('.settings-main[data-section="general"]'));
await frame();
await frame();
const t0 = performance.now();
button("Fonts", nav).click();
await until(() => {
  const status = document.querySelector(".settings-main[data-section=fonts] .settings-tools__status");
  const m = status && /^(\\d+) ready/.exec(status.textContent);
  return m && Number(m[1]) >= FAMILIES && document.querySelector(".font-row:not(.font-row--empty)");
}, "the fonts listed");
await frame();
await frame();
return performance.now() - t0;
`;

// The posts screen (from its menu item), then the Accounts sheet: the click on "Accounts" to the
// second frame after every network's section is in the sheet. Then each call the sheet's list
// is made of, alone, five times: the slowest one's median.
const ACCOUNTS_SCRIPT = `${HELPERS}
await until(() => document.querySelector(${JSON.stringify(FIRST_SCREEN)}));
// The menu item, as the shell reports its click; again until the page has its menu in place.
const posts = () => [...document.querySelectorAll("h1")].find((h) => h.textContent === "Posts and insights");
for (let tries = 0; !posts(); tries++) {
  if (tries === 60) throw new Error("the posts screen never opened");
  if (window.__FENNLOW_EVENT__) window.__FENNLOW_EVENT__("menu", "app.posts");
  else await fetch("/test/menu-click", { method: "POST", headers: { "content-type": "application/json",
    authorization: "Bearer " + sessionStorage.getItem("fennlow.session-token") }, body: JSON.stringify({ id: "app.posts" }) });
  const asked = performance.now();
  while (!posts() && performance.now() - asked < 1000) await new Promise((ok) => setTimeout(ok, 20));
}
await until(() => button("Accounts"));
await frame();
await frame();
const t0 = performance.now();
button("Accounts").click();
await until(() => {
  const sheet = document.querySelector('[role=dialog][aria-label="Accounts"]');
  return sheet && sheet.querySelectorAll("section.social-network").length >= 6;
}, "the accounts listed");
await frame();
await frame();
const sheet = performance.now() - t0;
const alone = {};
for (const command of ["social_providers", "social_accounts", "social_uploads", "social_posts"]) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    await call(command);
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  alone[command] = times[2];
}
return { sheet, alone };
`;

// A saved project with one clip opened from Home's recent projects; then the export sheet
// (the click on Export to the second frame after its presets are there; closed again) and
// Play: the click to the first picture the viewer draws that differs from the paused one.
const EDITOR_SCRIPT = `${HELPERS}
window.__FENNLOW_E2E__ = true;
const card = await until(() => [...document.querySelectorAll(".recent-card")].find((c) => c.textContent.includes(PROJECT)), "the recent project");
card.click();
const hook = await until(() => document.querySelector("[data-testid=viewer-canvas]") && window.__fennlowViewer, "the viewer");
await until(() => { const s = hook.viewer.status(); return s.width > 2 && s.waiting === 0 && s.inexact === 0; }, "the first picture");
await until(() => document.querySelector(".title-bar") && button("Export", document.querySelector(".title-bar")));
for (let i = 0; i < 10; i++) await frame();

let t0 = performance.now();
button("Export", document.querySelector(".title-bar")).click();
await until(() => {
  const sheet = document.querySelector('[role=dialog][aria-label="Export"]');
  return sheet && [...sheet.querySelectorAll("button")].some((b) => b.textContent.includes("Custom"));
}, "the export sheet");
await frame();
await frame();
const exportSheet = performance.now() - t0;
button("Close", document.querySelector('[role=dialog][aria-label="Export"]')).click();
await until(() => !document.querySelector('[role=dialog][aria-label="Export"]'), "the export sheet closed");
for (let i = 0; i < 10; i++) await frame();

const small = () => hook.viewer.readSmall(32, 18);
const still = small();
const differs = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 6);
t0 = performance.now();
button("Play").click();
let play = 0;
for (;;) {
  await frame();
  const now = small();
  if (now && differs(now, still)) { play = performance.now() - t0; break; }
  if (performance.now() - t0 > 30000) throw new Error("no moving picture within 30 s");
}
hook.clock.pause();
return { exportSheet, play };
`;

const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(", ");
const fmt = (v: number) => `${v.toFixed(1)} ms`.padStart(11);
const ONLY = new Set((process.env.ONLY ?? "startup,settings,fonts,accounts,editor,ipc").split(",").map((s) => s.trim()));
const root = resolve(binDir, "../..");
const out = join(root, "bench", "out");

interface Figures {
  startup: number[];
  newProject: number[];
  settings: Record<string, number[]>;
  fonts: number[];
  accounts: number[];
  accountsAlone: number[];
  exportSheet: number[];
  play: number[];
  ipc: number[];
}
const empty = (): Figures => ({
  startup: [],
  newProject: [],
  settings: {},
  fonts: [],
  accounts: [],
  accountsAlone: [],
  exportSheet: [],
  play: [],
  ipc: [],
});

// ---- 2,000 installed families: copies of one font the machine has, each with a name of its own.

const FAMILIES = 2000;

/** The font's bytes with a new naming table (family, style, full and PostScript names) at its end. */
function renamed(font: Buffer, family: string): Buffer {
  const tables = font.readUInt16BE(4);
  let entry = -1;
  for (let i = 0; i < tables; i++) if (font.toString("latin1", 12 + i * 16, 16 + i * 16) === "name") entry = 12 + i * 16;
  if (entry < 0) throw new Error("the font has no naming table");
  const names: [number, string][] = [
    [1, family],
    [2, "Regular"],
    [3, family],
    [4, family],
    [6, family.replace(/ /g, "")],
  ];
  const texts = names.map(([, t]) => Buffer.from(t, "utf16le").swap16());
  const head = 6 + names.length * 12;
  const table = Buffer.alloc(head + texts.reduce((n, t) => n + t.length, 0));
  table.writeUInt16BE(0, 0);
  table.writeUInt16BE(names.length, 2);
  table.writeUInt16BE(head, 4);
  let at = 0;
  names.forEach(([id], i) => {
    const r = 6 + i * 12;
    table.writeUInt16BE(3, r); // Windows, Unicode BMP, US English
    table.writeUInt16BE(1, r + 2);
    table.writeUInt16BE(0x409, r + 4);
    table.writeUInt16BE(id, r + 6);
    table.writeUInt16BE(texts[i].length, r + 8);
    table.writeUInt16BE(at, r + 10);
    texts[i].copy(table, head + at);
    at += texts[i].length;
  });
  const offset = Math.ceil(font.length / 4) * 4;
  const result = Buffer.alloc(offset + Math.ceil(table.length / 4) * 4);
  font.copy(result);
  table.copy(result, offset);
  result.writeUInt32BE(offset, entry + 8);
  result.writeUInt32BE(table.length, entry + 12);
  return result;
}

/** A fontconfig file listing only the 2,000 generated families (made once, kept in bench/out). */
function fontsConfig(): string {
  const dir = join(out, "fonts2000");
  const config = join(dir, "fonts.conf");
  if (existsSync(join(dir, "done"))) return config;
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(join(dir, "files"), { recursive: true });
  const source = execFileSync("fc-match", ["-f", "%{file}", "DejaVu Sans Mono:oblique"], { encoding: "utf8" }).trim();
  const font = readFileSync(source);
  for (let i = 1; i <= FAMILIES; i++) {
    const family = `Bench Family ${String(i).padStart(4, "0")}`;
    writeFileSync(join(dir, "files", `bench-${i}.ttf`), renamed(font, family));
  }
  writeFileSync(
    config,
    `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n  <dir>${join(dir, "files")}</dir>\n  <cachedir>${join(dir, "cache")}</cachedir>\n</fontconfig>\n`,
  );
  execFileSync("fc-cache", ["-f"], { env: { ...process.env, FONTCONFIG_FILE: config } });
  const listed = execFileSync("fc-list", [":", "family"], { env: { ...process.env, FONTCONFIG_FILE: config }, encoding: "utf8" });
  if (listed.trim().split("\n").length !== FAMILIES)
    throw new Error(`fc-list lists ${listed.trim().split("\n").length} families, not ${FAMILIES}`);
  writeFileSync(join(dir, "done"), "");
  return config;
}

/** `fc-list : family` on the same fonts, RUNS times. */
function fcList(config: string): number[] {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t = performance.now();
    const r = spawnSync("fc-list", [":", "family"], { env: { ...process.env, FONTCONFIG_FILE: config } });
    if (r.status !== 0) throw new Error("fc-list failed");
    times.push(performance.now() - t);
  }
  return times;
}

// ---- A project with one clip, saved so that Home lists it.

const PROJECT = "Bench playback";

/** A 20 s 1280x720 clip with sound whose every frame differs (made once, kept in bench/out). */
function clip(): string {
  const file = join(out, "desktop-clip.mp4");
  if (existsSync(file)) return file;
  const ffmpeg = existsSync(join(binDir, "ffmpeg")) ? join(binDir, "ffmpeg") : "ffmpeg";
  execFileSync(ffmpeg, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=s=1280x720:r=25:d=20",
    "-f",
    "lavfi",
    "-i",
    "sine=f=440:r=48000:d=20",
    "-c:v",
    "libx264",
    "-g",
    "25",
    "-pix_fmt",
    "yuv420p",
    "-c:a",
    "aac",
    "-shortest",
    file + ".part.mp4",
  ]);
  execFileSync("mv", [file + ".part.mp4", file]);
  return file;
}

/** Saves the project through `host` (whose home the program then uses) with the clip in its cache. */
async function saveProject(host: Host): Promise<void> {
  const media = join(realpathSync(host.home), "cache", "com.tolvdevelopers.fennlow", "bench");
  mkdirSync(media, { recursive: true });
  const path = join(media, "clip.mp4");
  copyFileSync(clip(), path);
  const r = await host.call("probe_media", { paths: [path] });
  const [first] = r.value as { ok?: ProbeRecord }[];
  if (!first?.ok) throw new Error("probe failed: " + JSON.stringify(r.value));
  const asset = assetFromProbe(first.ok);
  const p = new_project({ name: PROJECT, width: 1280, height: 720, fps: { num: 25, den: 1 } });
  p.assets.push(asset);
  p.tracks[0].clips.push(make_clip({ id: "clip_video", name: asset.name, start: 0, duration: 20, in: 0, out: 20, assetId: asset.id }));
  const saved = await host.call("new_project_path", { name: PROJECT });
  if (!(await host.call("save_project", { path: saved.value as string, json: serialize_project(p) })).ok)
    throw new Error("the project was not saved");
}

const script = (body: string, values: Record<string, unknown> = {}) =>
  Object.entries(values)
    .map(([k, v]) => `const ${k} = ${JSON.stringify(v)};\n`)
    .join("") + body;

// ---- The desktop window.

/** One start of the desktop program: spawn to the first screen painted, then what `body` answers. */
async function desktopRun(
  body: string,
  options: { env?: Record<string, string>; prepare?: (home: Home) => Promise<void> } = {},
): Promise<{ startup: number; answer: unknown }> {
  const home = makeHome();
  try {
    await options.prepare?.(home);
    const app = new Program(probePath, home, {
      ...sessionBusEnv(),
      FENNLOW_PROBE_PAINTED: FIRST_SCREEN,
      // The step starts once the first screen is reported painted: a step that left it sooner
      // would keep that report from ever coming.
      FENNLOW_PROBE_SCRIPT: `while (!window.__FENNLOW_PROBE_PAINTED__) await new Promise((ok) => setTimeout(ok, 4));\n${body}`,
      ...options.env,
    });
    try {
      const painted = await app.line("painted ", 60_000);
      const paintedAt = app.times[app.lines.indexOf(painted)];
      if (JSON.parse(painted.slice("painted ".length)).error) throw new Error(painted);
      const probe = JSON.parse((await app.line("probe ", 180_000)).slice("probe ".length)) as { error?: string } | unknown;
      if (probe && typeof probe === "object" && "error" in probe)
        throw new Error(`desktop page script: ${(probe as { error: string }).error}`);
      return { startup: paintedAt, answer: probe };
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

/** The project saved in the program's home by a headless host on the same folders. */
async function withProject(home: Home): Promise<void> {
  const host = await startHost({ home: home.dir });
  try {
    await saveProject(host);
  } finally {
    await host.stop();
  }
}

async function desktop(fontsConf: string | null): Promise<Figures> {
  const figures = empty();
  // One start first: the web view's caches exist afterwards, as for a user.
  await desktopRun("return 0;");
  if (ONLY.has("startup")) {
    for (let i = 0; i < RUNS; i++) {
      const run = await desktopRun(NEW_PROJECT_SCRIPT);
      figures.startup.push(run.startup);
      figures.newProject.push(run.answer as number);
    }
  }
  if (ONLY.has("settings")) {
    // The settings pages from Home: five timed rounds after a warm-up round.
    const run = await desktopRun(`return await (async () => {${SWITCH_TIMING_SCRIPT}})();`);
    figures.settings = run.answer as Record<string, number[]>;
  }
  if (fontsConf) {
    for (let i = 0; i < RUNS; i++) {
      const run = await desktopRun(script(FONTS_SCRIPT, { FAMILIES }), { env: { FONTCONFIG_FILE: fontsConf } });
      figures.fonts.push(run.answer as number);
    }
  }
  if (ONLY.has("accounts")) {
    for (let i = 0; i < RUNS; i++) {
      const { sheet, alone } = (await desktopRun(ACCOUNTS_SCRIPT)).answer as { sheet: number; alone: Record<string, number> };
      figures.accounts.push(sheet);
      figures.accountsAlone.push(Math.max(...Object.values(alone)));
    }
  }
  if (ONLY.has("ipc")) {
    for (let i = 0; i < RUNS; i++) figures.ipc.push((await desktopRun(IPC_SCRIPT)).answer as number);
  }
  if (ONLY.has("editor")) {
    for (let i = 0; i < RUNS; i++) {
      const run = await desktopRun(script(EDITOR_SCRIPT, { PROJECT }), { prepare: withProject });
      const { exportSheet, play } = run.answer as { exportSheet: number; play: number };
      figures.exportSheet.push(exportSheet);
      figures.play.push(play);
    }
  }
  return figures;
}

// ---- Chromium.

/** From the host's spawn to the first screen drawn in a fresh tab of a running browser. */
async function chromiumStart(browser: Browser, options: { env?: Record<string, string>; prepare?: (host: Host) => Promise<void> } = {}) {
  const t0 = performance.now();
  const host = await startHost({ env: options.env });
  await options.prepare?.(host);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"), { waitUntil: "commit" });
  await page.evaluate(`(async () => {${FIRST_SCREEN_SCRIPT}})()`);
  const ms = performance.now() - t0;
  return {
    page,
    ms,
    host,
    stop: async () => {
      await context.close();
      await host.stop();
    },
  };
}

async function inPage(page: Page, body: string): Promise<unknown> {
  return page.evaluate(`(async () => {${body}})()`);
}

async function chromium(fontsConf: string | null): Promise<Figures> {
  const figures = empty();
  const browser = await launchBrowser();
  try {
    await (await chromiumStart(browser)).stop();
    if (ONLY.has("startup")) {
      for (let i = 0; i < RUNS; i++) {
        const s = await chromiumStart(browser);
        try {
          figures.startup.push(s.ms);
          figures.newProject.push((await inPage(s.page, NEW_PROJECT_SCRIPT)) as number);
        } finally {
          await s.stop();
        }
      }
    }
    if (ONLY.has("settings")) {
      const s = await chromiumStart(browser);
      try {
        figures.settings = (await inPage(s.page, SWITCH_TIMING_SCRIPT)) as Record<string, number[]>;
      } finally {
        await s.stop();
      }
    }
    if (ONLY.has("accounts")) {
      for (let i = 0; i < RUNS; i++) {
        const s = await chromiumStart(browser);
        try {
          const { sheet, alone } = (await inPage(s.page, ACCOUNTS_SCRIPT)) as { sheet: number; alone: Record<string, number> };
          figures.accounts.push(sheet);
          figures.accountsAlone.push(Math.max(...Object.values(alone)));
        } finally {
          await s.stop();
        }
      }
    }
    if (ONLY.has("ipc")) {
      for (let i = 0; i < RUNS; i++) {
        const s = await chromiumStart(browser);
        try {
          figures.ipc.push((await inPage(s.page, IPC_SCRIPT)) as number);
        } finally {
          await s.stop();
        }
      }
    }
  } finally {
    await browser.close();
  }
  if (fontsConf) {
    // Chromium draws the rows' families through the same fontconfig file.
    const fontsBrowser = await launchBrowser({ env: { FONTCONFIG_FILE: fontsConf } });
    try {
      for (let i = 0; i < RUNS; i++) {
        const s = await chromiumStart(fontsBrowser, { env: { FONTCONFIG_FILE: fontsConf } });
        try {
          figures.fonts.push((await inPage(s.page, script(FONTS_SCRIPT, { FAMILIES }))) as number);
        } finally {
          await s.stop();
        }
      }
    } finally {
      await fontsBrowser.close();
    }
  }
  if (ONLY.has("editor")) {
    // WebGL for the viewer, and sound that may start without a gesture (as in the window).
    const gl = await launchBrowser({ gpu: true, args: ["--autoplay-policy=no-user-gesture-required"] });
    try {
      for (let i = 0; i < RUNS; i++) {
        const s = await chromiumStart(gl, { prepare: saveProject });
        try {
          const { exportSheet, play } = (await inPage(s.page, script(EDITOR_SCRIPT, { PROJECT }))) as { exportSheet: number; play: number };
          figures.exportSheet.push(exportSheet);
          figures.play.push(play);
        } finally {
          await s.stop();
        }
      }
    } finally {
      await gl.close();
    }
  }
  return figures;
}

async function main(): Promise<void> {
  const loadBefore = load();
  const fontsConf = ONLY.has("fonts") ? fontsConfig() : null;
  // Side by side in one run: Chromium's figures, then the window's, then fc-list's.
  const web = await chromium(fontsConf);
  const win = await desktop(fontsConf);
  const fc = fontsConf ? fcList(fontsConf) : [];
  console.log(`desktop window (WebKitGTK) against Chromium, signed in, medians of ${RUNS}`);
  console.log(`load average before: ${loadBefore}; after: ${load()}`);
  const samples = (w: number[], c: number[]) => {
    if (process.env.SAMPLES)
      console.log(`    [${w.map((v) => Math.round(v)).join(", ")}]  against [${c.map((v) => Math.round(v)).join(", ")}]`);
  };
  const row = (what: string, w: number[], c: number[]) => {
    const a = median(w);
    const b = median(c);
    console.log(`  ${what.padEnd(36)} desktop ${fmt(a)}   chromium ${fmt(b)}   ${(a / b).toFixed(2)}x`);
    samples(w, c);
  };
  const against = (what: string, w: number[], c: number[], other: string) => {
    const a = median(w);
    const b = median(c);
    console.log(`  ${what.padEnd(36)} ${fmt(a)}   ${other} ${fmt(b)}   ${(a / b).toFixed(2)}x`);
    samples(w, c);
  };
  if (ONLY.has("startup")) row("start-up to the first screen drawn", win.startup, web.startup);
  for (const page of Object.keys(web.settings)) row(`settings page: ${page}`, win.settings[page] ?? [NaN], web.settings[page]);
  if (ONLY.has("startup")) row("New project to the editor drawn", win.newProject, web.newProject);
  if (ONLY.has("editor")) row("export sheet opened", win.exportSheet, web.exportSheet);
  if (ONLY.has("ipc")) row("one call's round trip", win.ipc, web.ipc);
  console.log("  (goals: at most 1.5x)");
  if (fontsConf) {
    console.log(`  Fonts page with ${FAMILIES} installed families against fc-list : family (goal: at most 1.5x)`);
    against("  desktop window", win.fonts, fc, "fc-list");
    against("  chromium", web.fonts, fc, "fc-list");
  }
  if (ONLY.has("accounts")) {
    console.log("  Accounts sheet listed against its slowest call alone, same page (goal: at most 2x)");
    against("  desktop window", win.accounts, win.accountsAlone, "call");
    against("  chromium", web.accounts, web.accountsAlone, "call");
  }
  if (ONLY.has("editor")) {
    console.log("  Play to the first moving frame (goal: at most 200 ms in the desktop window)");
    row("  Play", win.play, web.play);
  }
}

main().catch((e: unknown) => {
  console.error(e);
  process.exit(1);
});
