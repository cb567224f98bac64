// The window under a window manager that does not composite (openbox): what a menu of the bar
// covered is the page's again once the menu closes, by Escape or by a choice, on Home and in the
// editor, in the window's first size and maximised. The screen where the menu was is compared
// with the same place before the menu opened, while the page itself stays still: a click the
// page would answer is dropped in the page, so whatever is drawn there after a choice is the
// window's own redraw.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  bar,
  binDir,
  click,
  fakeBrowser,
  find,
  HOME_BAR,
  lastLine,
  makeHome,
  mainWindow,
  PAGE_HELPERS,
  probePath,
  Program,
  sleep,
  x,
  type Shown,
} from "./program";
import { tidyUp } from "./tidy";

const { homes, programs } = tidyUp();

type Rect = [number, number, number, number];

// The page's side: menu clicks stop at the page's door; "home" tells that Home is on the screen;
// F8 (pressed once Home's menus are through) opens a new project, and "editor" tells that the
// editor is on the screen. A second animation frame comes once the first has been shown.
const pageScript = `
${PAGE_HELPERS}
const shown = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
await until(() => document.querySelector(".home-hero") && window.__FENNLOW_EVENT__, "Home");
const hear = window.__FENNLOW_EVENT__;
window.__FENNLOW_EVENT__ = (event, payload) => { if (event !== "menu") hear(event, payload); };
await shown();
await tell("home", true);
await new Promise((ok) => window.addEventListener("keydown", (e) => e.key === "F8" && ok()));
const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
(await until(() => button("New project"), "Home's New project")).click();
await until(() => window.__fennlowViewer, "the editor");
await shown();
await tell("editor", true);
return "done";`;

/** Items the window carries out itself, changing what is on the screen: never chosen here. */
const WINDOW_OWN = new Set(["Exit", "Minimize", "Zoom"]);

/** The screen's pixels in a rectangle, as RGB bytes. */
function grab([rx, ry, rw, rh]: Rect): Buffer {
  const r = spawnSync("import", ["-window", "root", "-crop", `${rw}x${rh}+${rx}+${ry}`, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  if (r.status !== 0 || r.stdout.length !== rw * rh * 3) throw new Error(`no screenshot of ${rw}x${rh}+${rx}+${ry}: ${r.stderr}`);
  return r.stdout;
}

/** The part of `whole` (grabbed at `at`) inside `part`. */
function cut(whole: Buffer, at: Rect, part: Rect): Buffer {
  const out = Buffer.alloc(part[2] * part[3] * 3);
  for (let row = 0; row < part[3]; row++) {
    const from = ((part[1] - at[1] + row) * at[2] + (part[0] - at[0])) * 3;
    whole.copy(out, row * part[2] * 3, from, from + part[2] * 3);
  }
  return out;
}

/** How many pixels of two grabs of one rectangle differ by more than a rounding. */
function differing(a: Buffer, b: Buffer): number {
  let n = 0;
  for (let i = 0; i < a.length; i += 3) {
    if (Math.abs(a[i] - b[i]) > 8 || Math.abs(a[i + 1] - b[i + 1]) > 8 || Math.abs(a[i + 2] - b[i + 2]) > 8) n++;
  }
  return n;
}

function intersect(a: Rect, b: Rect): Rect {
  const x0 = Math.max(a[0], b[0]);
  const y0 = Math.max(a[1], b[1]);
  const x1 = Math.min(a[0] + a[2], b[0] + b[2]);
  const y1 = Math.min(a[1] + a[3], b[1] + b[3]);
  return [x0, y0, Math.max(0, x1 - x0), Math.max(0, y1 - y0)];
}

function savePng(pixels: Buffer, [, , w, h]: Rect, path: string) {
  const raw = `${path}.rgb`;
  writeFileSync(raw, pixels);
  spawnSync("convert", ["-size", `${w}x${h}`, "-depth", "8", `rgb:${raw}`, path]);
  rmSync(raw, { force: true });
}

/** Every menu of the bar has its place (a menu not laid out yet reads 1×1). */
const laidOut = (menus: Shown[]) => menus.every((menu) => (menu.rect?.[3] ?? 0) > 1);

/** The page on the screen once it sits right below the bar, as wide as the window. */
function pageBelow(app: Program, menus: Shown[], width: number, where: string): Promise<Rect> {
  const [, y, , h] = menus[0].rect!;
  return lastLine<Rect>(app, "web-view ", (r) => r[1] === y + h && r[2] === width, `the page below the bar of ${where}`);
}

/** The page in the window once it has stopped moving: two grabs 400 ms apart alike. */
async function still(view: Rect): Promise<Buffer> {
  const deadline = Date.now() + 60_000;
  let last = grab(view);
  for (;;) {
    await sleep(400);
    const now = grab(view);
    if (differing(last, now) === 0) return now;
    if (Date.now() > deadline) throw new Error("the page never stood still");
    last = now;
  }
}

const shots = resolve(binDir, "../native/tests");

/**
 * Opens each menu of the bar and closes it by Escape and by a choice (its first item that the
 * page would answer, reached with the arrow keys so that the pointer stays on the bar); answers
 * each close after which the screen where the menu was did not come back to the page.
 */
async function eachMenu(app: Program, where: string, view: Rect): Promise<string[]> {
  const wrong: string[] = [];
  const shownBar = await bar(app, laidOut, `the bar of ${where}`);
  for (const menu of shownBar.map((m) => m.label)) {
    for (const close of ["Escape", "a choice"] as const) {
      const shown = await bar(app, (m) => find(m, [menu])?.popup === undefined, `${menu} closed`);
      const top = find(shown, [menu])!;
      const selectable = (top.items ?? []).filter((i) => i.label !== undefined && i.enabled);
      const pick = selectable.findIndex((i) => i.items === undefined && !WINDOW_OWN.has(i.label));
      if (close === "a choice" && pick < 0) continue;
      const before = await still(view);
      const heard = app.lines.filter((l) => l.startsWith("event menu ")).length;
      click(top.rect!);
      const open = await bar(app, (m) => find(m, [menu])?.popup !== undefined, `${menu} open`);
      const area = intersect(find(open, [menu])!.popup!, view);
      if (close === "Escape") {
        x("xdotool", "key", "Escape");
      } else {
        // From no item selected, each Down goes to the next item that can be chosen.
        for (let i = 0; i <= pick; i++) x("xdotool", "key", "Down");
        x("xdotool", "key", "Return");
      }
      await bar(app, (m) => find(m, [menu])?.popup === undefined, `${menu} closed by ${close}`);
      if (close === "a choice") {
        // The page heard the click (and left it alone).
        await expect.poll(() => app.lines.filter((l) => l.startsWith("event menu ")).length).toBe(heard + 1);
      }
      // The closing menu's area is drawn again at the next frame; a loaded machine gets room.
      const want = cut(before, view, area);
      let seen = grab(area);
      for (const end = Date.now() + 3000; differing(want, seen) > 0 && Date.now() < end; seen = grab(area)) await sleep(50);
      const off = differing(want, seen);
      if (off > 0) {
        const name = `menu-redraw-${where.replace(/\W+/g, "-")}-${menu}-${close.replace(/\W+/g, "-")}`;
        savePng(want, area, join(shots, `${name}-before.png`));
        savePng(seen, area, join(shots, `${name}-after.png`));
        wrong.push(`${where} › ${menu} closed by ${close}: ${off} of ${area[2] * area[3]} pixels not the page's (${name}-*.png)`);
      }
    }
  }
  return wrong;
}

let openbox: ChildProcess | undefined;
let openboxHome: string | undefined;

beforeAll(async () => {
  if (!process.env.DISPLAY) return;
  openboxHome = mkdtempSync(join(tmpdir(), "fennlow-openbox-"));
  const env: Record<string, string> = { PATH: process.env.PATH ?? "/usr/bin:/bin", DISPLAY: process.env.DISPLAY, HOME: openboxHome };
  if (process.env.XAUTHORITY) env.XAUTHORITY = process.env.XAUTHORITY;
  openbox = spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  openbox.stderr!.on("data", (d: Buffer) => (said += d.toString()));
  openbox.once("error", (e) => (said += e.message));
  // Up once it manages the screen's desktops.
  for (let i = 0; i < 200 && x("xdotool", "get_num_desktops").trim() === ""; i++) {
    if (openbox.exitCode !== null) throw new Error(`openbox did not start: ${said}`);
    await sleep(50);
  }
  expect(x("xdotool", "get_num_desktops").trim()).not.toBe("");
});

afterAll(async () => {
  if (openbox && openbox.exitCode === null) {
    openbox.kill("SIGTERM");
    await new Promise((ok) => openbox!.once("exit", ok));
  }
  if (openboxHome) rmSync(openboxHome, { recursive: true, force: true });
});

describe.skipIf(!process.env.DISPLAY)("the window under a window manager that does not composite", () => {
  it.each([
    { size: "its first size", maximized: false },
    { size: "maximised", maximized: true },
  ])(
    "draws the page again where a menu of the bar was, on Home and in the editor, at $size",
    { timeout: 300_000 },
    async ({ maximized }) => {
      const home = makeHome();
      homes.push(home);
      fakeBrowser(home);
      if (maximized) {
        const data = join(home.env.XDG_DATA_HOME, "com.tolvdevelopers.fennlow");
        mkdirSync(data, { recursive: true });
        writeFileSync(
          join(data, ".window-state.json"),
          JSON.stringify({ main: { width: 1440, height: 900, maximized: true, fullscreen: false } }),
        );
      }
      const app = new Program(probePath, home, { FENNLOW_PROBE_INIT: "window.__FENNLOW_E2E__ = true;", FENNLOW_PROBE_SCRIPT: pageScript });
      programs.push(app);
      const screenWidth = Number(x("xdotool", "getdisplaygeometry").trim().split(" ")[0]);
      const width = maximized ? screenWidth : 1440;
      const homeBar = await bar(
        app,
        (m) => JSON.stringify(m.map((menu) => menu.label)) === JSON.stringify(HOME_BAR) && laidOut(m),
        "the bar of Home",
      );
      const view = await pageBelow(app, homeBar, width, "Home");
      await app.line("event home ", 120_000);

      const wrong = await eachMenu(app, "Home", view);

      x("xdotool", "windowfocus", "--sync", mainWindow()!);
      x("xdotool", "key", "F8");
      await app.line("event editor ", 120_000);
      const editorBar = await bar(app, (m) => find(m, ["Clip"]) !== undefined && laidOut(m), "the editor's bar");
      wrong.push(...(await eachMenu(app, "the editor", await pageBelow(app, editorBar, width, "the editor"))));
      expect(wrong).toEqual([]);
    },
  );
});
