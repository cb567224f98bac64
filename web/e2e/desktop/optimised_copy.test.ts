import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { binDir, dragSourcePath, type Home, lastLine, makeHome, probePath, Program, removeHomesAfterAll, sleep, x } from "./program";

// The page's side: opens the editor (a new project, or the last one from Recent) with the test
// hooks on and tells the test where to drop; then waits for the clip to play from its optimised
// copy with no copy running, and answers what the user sees.
const pageScript = (open: "new" | "recent") => `
const tell = (event, payload) => fetch("fennlow-ipc://localhost/" + encodeURIComponent("plugin:event|emit"), {
  method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ event, payload }) });
const tasks = () => document.querySelector(".task-button")?.getAttribute("aria-label") ?? "";
const until = async (test, what) => {
  const end = performance.now() + 90000;
  for (;;) {
    const found = test();
    if (found) return found;
    if (performance.now() > end) throw new Error("never saw " + what + "; " + tasks() + "; " + state());
    await new Promise((ok) => setTimeout(ok, 20));
  }
};
const state = () => {
  const s = window.__fennlowViewer?.store.getState();
  return JSON.stringify({ assets: s?.project?.assets, missing: s?.missing, playing: s?.playing, ready: window.__fennlowViewer?.viewer.ready.get(), proxying: s?.proxying, copies: window.__fennlowViewer?.autoCopies.get() });
};
const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
window.__FENNLOW_E2E__ = true;
await until(() => document.querySelector(".home-hero"), "Home");
if (${JSON.stringify(open)} === "new") byText("button", "New project").click();
else (await until(() => document.querySelector(".recent-card"), "the recent project")).click();
await until(() => document.querySelector(".tl-lanes"), "the timeline");
// The editor has settled (its drop listener too) once the viewer drew its first whole picture.
const hooks = await until(() => window.__fennlowViewer, "the viewer's hooks");
await until(() => hooks.viewer.ready.get().ready, "the viewer's first picture");
// Over the viewer: the clip goes to the end of the empty timeline, under the playhead.
const view = (await until(() => document.querySelector(".viewer__stage"), "the viewer")).getBoundingClientRect();
await tell("page-editor", { x: Math.round(view.left + view.width / 2), y: Math.round(view.top + view.height / 2) });
const asset = () => hooks.store.getState().project?.assets.find((a) => a.name === "clipA.mp4" && a.kind === "video");
await until(() => asset() && hooks.playedPath(asset()) !== asset().path && Object.keys(hooks.store.getState().proxying).length === 0, "the clip playing from its copy");
// The button follows the store on the next frames (a run that starts before the editor follows
// its copies shows no task at all).
await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
await until(() => !/Optimising|Adding/.test(tasks()), "the task button settled");
return { tasks: tasks(), played: hooks.playedPath(asset()), toasts: [...document.querySelectorAll(".toast")].map((t) => t.textContent.trim()) };`;

const homes: Home[] = [];
const programs: Program[] = [];

function start(home: Home, script: string): Program {
  // A locale that writes decimals with a comma: the copy's numbers must not go through it.
  const p = new Program(probePath, home, { LC_ALL: "de_DE.UTF-8", FENNLOW_SIDECAR_DIR: binDir, FENNLOW_PROBE_SCRIPT: script });
  programs.push(p);
  return p;
}

/** Drags `file` from a source window and lets go over the page at (px, py) of the page. */
async function dragIn(app: Program, home: Home, file: string, px: number, py: number): Promise<void> {
  const [vx, vy] = await lastLine<number[]>(app, "web-view ", () => true, "the page on the screen");
  const source = new Program(dragSourcePath, home, {}, [file]);
  programs.push(source);
  await source.line("ready");
  x("xdotool", "mousemove", "100", "100");
  x("xdotool", "mousedown", "1");
  for (const [mx, my] of [
    [120, 120],
    [180, 180],
    [400, 300],
    [vx + px - 20, vy + py - 10],
    [vx + px, vy + py],
  ]) {
    x("xdotool", "mousemove", String(mx), String(my));
    await sleep(150);
  }
  x("xdotool", "mouseup", "1");
  await app.line("event media-dropped ");
}

type Answer = { tasks: string; played: string; toasts: string[]; error?: string };
/** The page's answer; a page that gave up fails with what the program said meanwhile. */
async function answer(app: Program): Promise<Answer> {
  const got = JSON.parse((await app.line("probe ", 150_000)).slice(6)) as Answer;
  if (got.error) throw new Error(got.error + "\n" + app.lines.filter((l) => !l.startsWith("menu-bar ")).join("\n"));
  return got;
}

afterEach(async () => {
  await Promise.all(programs.splice(0).map((p) => p.stop()));
});

removeHomesAfterAll(homes);

describe.skipIf(!process.env.DISPLAY)("a clip too heavy to play smoothly, dragged into the desktop program", () => {
  it("plays from its automatic copy with no failure shown, then and after reopening", { timeout: 300_000 }, async () => {
    const home = makeHome();
    homes.push(home);
    // 120 frames a second: heavy, so the viewer asks for a copy by itself.
    const clip = join(home.dir, "clipA.mp4");
    const made = spawnSync(join(binDir, "ffmpeg"), [
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=320x180:rate=120",
      "-t",
      "2",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      clip,
    ]);
    expect(made.status).toBe(0);
    const proxies = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "proxies");

    const first = start(home, pageScript("new"));
    expect(await first.line("decimal-point ")).toBe("decimal-point ,");
    const drop = JSON.parse((await first.line("event page-editor ", 90_000)).slice("event page-editor ".length));
    await dragIn(first, home, clip, drop.x, drop.y);
    const made1 = await answer(first);
    // The whole copy, under the content's fingerprint, is what plays.
    const copies = readdirSync(proxies);
    expect(copies).toEqual([expect.stringMatching(/^[0-9a-f]{64}-v2\.mp4$/)]);
    expect(made1).toEqual({ tasks: "Background tasks: All done", played: join(proxies, copies[0]), toasts: [] });
    // The project on disk holds the probed clip (its frame rate makes it heavy) before the quit.
    const saved = join(home.env.XDG_DATA_HOME, "com.tolvdevelopers.fennlow", "Fennlow", "Untitled.fennlow");
    const fps = () => {
      try {
        return (JSON.parse(readFileSync(saved, "utf8")).assets ?? []).map((a: { fps?: { num: number; den: number } }) => a.fps);
      } catch {
        return [];
      }
    };
    await expect.poll(fps, { timeout: 60_000 }).toEqual([{ num: 120, den: 1 }]);
    await first.stop();

    // Reopened in a new run: the copy is found in the cache and plays, and nothing failed.
    const again = start(home, pageScript("recent"));
    const reopened = await answer(again);
    expect(reopened).toMatchObject({ played: join(proxies, copies[0]), toasts: [] });
    expect(reopened.tasks).not.toMatch(/failed/);
    expect(readdirSync(proxies)).toEqual(copies);
  });
});
