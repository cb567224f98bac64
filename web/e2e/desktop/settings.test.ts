// The settings screen in the desktop window: recording a shortcut hears the keys before the
// native menu does (Ctrl+Q leaves the window open, Ctrl+O opens no dialog), while keys the
// page leaves alone still reach the menu; and how fast its pages switch there and in Chromium.
import { rmSync } from "node:fs";
import { afterAll, describe, expect, it } from "vitest";
import { launchBrowser } from "../browser";
import { startHost } from "../host";
import { median, SWITCH_TIMING_SCRIPT } from "../settings_switch";
import { HOME_BAR, lastLine, mainWindow, makeHome, probePath, Program, sleep, x, type Home } from "./program";

// Runs in the window: opens a new project (so the editor's menu bar goes up), waits for the test
// to bring up the shortcuts page and to press keys, and reports each step as an event.
const pageScript = `
const call = (command, args) => fetch("fennlow-ipc://localhost/" + encodeURIComponent(command), {
  method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args ?? {}) });
const tell = (step, payload) => call("plugin:event|emit", { event: "settings-" + step, payload });
const until = async (test, ms = 60000) => {
  const limit = Date.now() + ms;
  while (!test()) {
    if (Date.now() > limit) throw new Error("waited too long");
    await new Promise((ok) => setTimeout(ok, 20));
  }
};
const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
await until(() => button("New project"));
button("New project").click();
await until(() => document.querySelector(".title-bar"));
await tell("editor", navigator.userAgent);
await until(() => document.querySelectorAll(".shortcut-row").length >= 133);
await tell("shortcuts", null);
const keys = (id) => document.querySelector('[data-action="' + id + '"] .shortcut-keys');
// The test presses F8 once it has seen a key reach the menu.
await new Promise((ok) => window.addEventListener("keydown", (e) => e.key === "F8" && ok()));
for (const id of ["tl.fit", "mark.marker"]) {
  keys(id).click();
  await until(() => keys(id).classList.contains("is-recording"));
  await tell("recording", id);
  await until(() => !keys(id).classList.contains("is-recording"));
  await tell("recorded", keys(id).textContent);
}
const times = await (async () => {${SWITCH_TIMING_SCRIPT}})();
return { times };
`;

let program: Program | undefined;
let home: Home | undefined;

afterAll(async () => {
  await program?.stop();
  if (home) rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

/** The payload of the next "event settings-STEP" line after `from`. */
async function step(app: Program, name: string, from: number): Promise<{ payload: unknown; at: number }> {
  const prefix = `event settings-${name} `;
  const deadline = Date.now() + 60_000;
  for (;;) {
    const at = app.lines.findIndex((l, i) => i >= from && l.startsWith(prefix));
    if (at >= 0) return { payload: JSON.parse(app.lines[at].slice(prefix.length)), at };
    if (Date.now() > deadline) throw new Error(`no step ${name}:\n${app.lines.slice(-5).join("\n")}`);
    await sleep(50);
  }
}

const menuEvents = (app: Program, id: string) => app.lines.filter((l) => l === `event menu "${id}"`).length;

describe.skipIf(!process.env.DISPLAY)("the settings screen in the desktop window", () => {
  it("records Ctrl+Q and Ctrl+S without the menu acting on them; times its pages beside Chromium", { timeout: 300_000 }, async () => {
    // Chromium's figures first, on the same machine, same run.
    const host = await startHost();
    const browser = await launchBrowser();
    let chromium: Record<string, number> = {};
    try {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      await page.goto(host.pageUrl("/"));
      await page.getByRole("heading", { name: "What are you making?" }).waitFor();
      const times = (await page.evaluate(`(async () => {${SWITCH_TIMING_SCRIPT}})()`)) as Record<string, number[]>;
      chromium = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
    } finally {
      await browser.close();
      await host.stop();
    }

    home = makeHome();
    program = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: pageScript });
    const app = program;
    const editor = await step(app, "editor", 0);
    console.log("desktop user agent:", editor.payload);
    await lastLine<{ label: string }[]>(app, "menu-bar ", (m) => m.some((menu) => menu.label === "Sequence"), "the editor's bar");
    const id = mainWindow()!;
    x("xdotool", "windowfocus", "--sync", id);
    // The editor's own key brings up the shortcuts page.
    x("xdotool", "key", "ctrl+alt+k");
    const shown = await step(app, "shortcuts", 0);
    // Settings has the bar of what works without a project.
    await lastLine<{ label: string }[]>(
      app,
      "menu-bar ",
      (m) => JSON.stringify(m.map((menu) => menu.label)) === JSON.stringify(HOME_BAR),
      "the bar of Settings",
    );

    // Control: on the settings screen a key the page leaves alone reaches the menu (and keeps
    // the shortcuts page up).
    const before = menuEvents(app, "app.shortcuts");
    x("xdotool", "key", "ctrl+alt+k");
    await expect.poll(() => menuEvents(app, "app.shortcuts"), { timeout: 10_000 }).toBe(before + 1);
    x("xdotool", "key", "F8");

    // Recording: Ctrl+Q becomes the action's key and the window stays open …
    let r = await step(app, "recording", shown.at);
    expect(r.payload).toBe("tl.fit");
    x("xdotool", "key", "ctrl+q");
    let done = await step(app, "recorded", r.at);
    expect(done.payload).toBe("Ctrl+Q");
    expect(app.process.exitCode).toBeNull();
    expect(mainWindow()).toBe(id);
    // … and Ctrl+O opens no dialog.
    r = await step(app, "recording", done.at);
    expect(r.payload).toBe("mark.marker");
    x("xdotool", "key", "ctrl+o");
    done = await step(app, "recorded", r.at);
    expect(done.payload).toBe("Ctrl+O");
    await sleep(500);
    expect(menuEvents(app, "file.open")).toBe(0);
    expect(app.lines.filter((l) => l.startsWith("dialog ") || l.includes("pick_open_project"))).toEqual([]);

    // The page switches, side by side with Chromium's.
    const result = JSON.parse((await app.line("probe ", 120_000)).slice("probe ".length)) as {
      times?: Record<string, number[]>;
      error?: string;
    };
    expect(result.error).toBeUndefined();
    const desktop = Object.fromEntries(Object.entries(result.times!).map(([k, v]) => [k, median(v)]));
    const rows = Object.keys(chromium).map(
      (k) => `${k}: chromium ${chromium[k].toFixed(1)} ms, desktop ${desktop[k].toFixed(1)} ms, ${(desktop[k] / chromium[k]).toFixed(2)}×`,
    );
    console.log("settings page switch, medians:\n" + rows.join("\n"));
    // A figure to report, not a gate: the window's engine and its software drawing on a shared
    // machine set these numbers more than the page does.
    expect(Object.keys(desktop).sort()).toEqual(Object.keys(chromium).sort());
  });
});
