// Leaving the desktop program right after typing loses nothing: the title's text typed with the
// keyboard is in the project's file after File › Exit, and in the recovery copy of a project
// without a file after the session ends the program. Autosave is five minutes and focus loss saves
// nothing (opening the menu takes the focus from the page), so only the close can have saved.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { new_project, parse_project, serialize_project, type Project } from "@fennlow/engine";
import { startHost } from "../host";
import { choose, closeWindowPath, lastLine, makeHome, PAGE_HELPERS, probePath, Program, x, type Home } from "./program";
import { tidyUp } from "./tidy";
import { titledProject } from "./viewer_page";

const TYPED = "Hello journey";
const { homes, programs } = tidyUp();

// Before the page's own scripts: its preferences and the test hooks.
const INIT = `localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
localStorage.setItem("fennlow.workspace", "dadurid");
window.__FENNLOW_E2E__ = true;`;

// The page's side: opens the project (from Recent, or the offered copy), selects its title, tells
// the test where the title's text field is and waits until the test has typed the text into it.
// With \`lag\`, each key then holds the page's thread that many milliseconds, as on a loaded
// machine, and the script answers at once: the window takes the keys faster than the page.
const pageScript = (open: "recent" | "restore", lag = 0) => `
${PAGE_HELPERS}
const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
if (${JSON.stringify(open)} === "recent") (await until(() => document.querySelector(".recent-card"), "the recent project")).click();
else (await until(() => byText("button", "Restore changes"), "the offered copy")).click();
const hooks = await until(() => window.__fennlowViewer, "the editor");
const title = () => hooks.store.getState().project?.tracks.flatMap((t) => t.clips).find((c) => c.text);
if (!title()) window.__fennlowActions.run("gfx.text");
hooks.store.setState({ selection: [(await until(title, "the title")).id] });
const field = await until(() => document.querySelector('textarea[aria-label="Edit text"]'), "the title's text field");
field.scrollIntoView({ block: "center" });
await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const r = field.getBoundingClientRect();
await tell("page-field", [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]);
if (${lag} > 0) {
  window.addEventListener("keydown", () => {
    const end = performance.now() + ${lag};
    while (performance.now() < end);
  }, true);
  return { lagging: ${lag} };
}
await until(() => field.value === ${JSON.stringify(TYPED)}, "the typed text");
return { typed: field.value };`;

/** Starts the program on `home` with the page's side above. */
function start(home: Home, open: "recent" | "restore", lag = 0): Program {
  const p = new Program(probePath, home, { FENNLOW_PROBE_INIT: INIT, FENNLOW_PROBE_SCRIPT: pageScript(open, lag) });
  programs.push(p);
  return p;
}

/**
 * Clicks into the title's text field, selects what it holds and types as a person does; with a
 * lagging page, as fast as a quick typist and without waiting for the page to show it.
 */
async function typeIntoTitle(app: Program, lag = 0): Promise<string> {
  const [px, py] = JSON.parse((await app.line("event page-field ", 180_000)).slice("event page-field ".length)) as number[];
  const [vx, vy] = await lastLine<number[]>(app, "web-view ", () => true, "the page on the screen");
  const id = x("xdotool", "search", "--onlyvisible", "--name", "^Fennlow$").trim().split("\n")[0];
  x("xdotool", "windowfocus", "--sync", id);
  x("xdotool", "mousemove", String(vx + px), String(vy + py));
  x("xdotool", "click", "1");
  if (lag > 0) {
    // The lag starts once the script has answered: the click and Ctrl+A are handled at once.
    expect(JSON.parse((await app.line("probe ", 60_000)).slice("probe ".length))).toEqual({ lagging: lag });
    x("xdotool", "key", "ctrl+a");
    x("xdotool", "type", "--delay", "40", TYPED);
    return id;
  }
  x("xdotool", "key", "ctrl+a");
  x("xdotool", "type", "--delay", "60", TYPED);
  const answer = JSON.parse((await app.line("probe ", 60_000)).slice("probe ".length)) as { typed?: string; error?: string };
  expect(answer).toEqual({ typed: TYPED });
  return id;
}

const titleText = (project: Project) => project.tracks.flatMap((t) => t.clips).find((c) => c.text)?.text?.text;

describe.skipIf(!process.env.DISPLAY)("leaving the desktop program right after typing", () => {
  it("File › Exit saves the text typed just before into the project's file", { timeout: 300_000 }, async () => {
    const home = makeHome();
    homes.push(home);
    const path = await titledProject(home);

    const app = start(home, "recent");
    await typeIntoTitle(app);
    await choose(app, "File", "Exit");
    expect(await app.exit()).toBe(0);
    expect(app.lines).toContain('event close-requested {"inputMark":true}');
    expect(titleText(parse_project(readFileSync(path, "utf8")))).toBe(TYPED);
  });

  // Each key holds the page 100 ms while the window takes one every 40 ms: when the close comes,
  // much of the text is still on its way to the page.
  it.each([
    ["File › Exit", (app: Program) => choose(app, "File", "Exit")],
    ["the window's close button", async (_app: Program, id: string) => void expect(spawnSync(closeWindowPath, [id]).status).toBe(0)],
    ["the session's end (SIGTERM)", async (app: Program) => void app.process.kill("SIGTERM")],
  ])("%s right after fast typing on a lagging page saves every key typed before it", { timeout: 300_000 }, async (_how, close) => {
    const home = makeHome();
    homes.push(home);
    const path = await titledProject(home);

    const app = start(home, "recent", 100);
    const id = await typeIntoTitle(app, 100);
    await close(app, id);
    expect(await app.exit()).toBe(0);
    expect(titleText(parse_project(readFileSync(path, "utf8")))).toBe(TYPED);
  });

  it("the session's end writes the whole text into the recovery copy of a project without a file", { timeout: 300_000 }, async () => {
    const home = makeHome();
    homes.push(home);
    const host = await startHost({ home: home.dir });
    try {
      const draft = JSON.stringify({
        path: null,
        name: "Draft",
        savedAt: Date.now(),
        json: serialize_project(new_project({ name: "Draft" })),
      });
      expect((await host.call("kv_write", { name: "recovery", text: draft })).ok).toBe(true);
    } finally {
      await host.stop();
    }

    const app = start(home, "restore");
    await typeIntoTitle(app);
    // As the session's end (or the window manager's close) closes the window.
    app.process.kill("SIGTERM");
    expect(await app.exit()).toBe(0);
    const after = await startHost({ home: home.dir });
    try {
      const copy = JSON.parse((await after.call("kv_read", { name: "recovery" })).value as string) as { path: unknown; json: string };
      expect(copy.path).toBeNull();
      expect(titleText(parse_project(copy.json))).toBe(TYPED);
    } finally {
      await after.stop();
    }
  });
});
