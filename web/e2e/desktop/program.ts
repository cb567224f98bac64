// Starts the desktop program (or its test build, which reports on standard
// output) with a home of its own on the virtual display.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll } from "vitest";
import { signedInEnv } from "../host";

export const binDir = process.env.FENNLOW_BIN_DIR ?? resolve(__dirname, "../../../build/bin");
export const probePath = process.env.FENNLOW_GTK_PROBE ?? resolve(binDir, "../native/tests/fennlow-gtk-probe");
export const dragSourcePath = resolve(probePath, "../fennlow-drag-source");
/** Closes a window by its id as a window manager's close button does. */
export const closeWindowPath = resolve(probePath, "../fennlow-close-window");

export interface Home {
  dir: string;
  env: Record<string, string>;
}

/** A home with its XDG folders and a private runtime folder; signed in unless told otherwise. */
export function makeHome(options: { signedIn?: boolean } = {}): Home {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "fennlow-desktop-")));
  const run = join(dir, "run");
  mkdirSync(run);
  chmodSync(run, 0o700);
  const env: Record<string, string> = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    DISPLAY: process.env.DISPLAY ?? "",
    HOME: dir,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CACHE_HOME: join(dir, "cache"),
    XDG_CONFIG_HOME: join(dir, "config"),
    XDG_RUNTIME_DIR: run,
    // No accessibility bus or session bus is needed for these tests.
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    // The software renderer's shader cache would outlive the program in its home.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  if (process.env.XAUTHORITY) env.XAUTHORITY = process.env.XAUTHORITY;
  // The program starts signed in, as after an e-mail log-in.
  if (options.signedIn !== false) Object.assign(env, signedInEnv(env.XDG_DATA_HOME));
  return { dir, env };
}

/**
 * The session bus the benchmarks run under, handed to the program as a user's desktop hands it
 * one. Without an address, GLib starts a bus through dbus-launch when the web view first plays
 * media, a fork of the web process on its main thread: that alone held Play for about a second.
 */
export function sessionBusEnv(): Record<string, string> {
  const address = process.env.DBUS_SESSION_BUS_ADDRESS;
  return address ? { DBUS_SESSION_BUS_ADDRESS: address } : {};
}

/** Removes the homes a test file made once its tests have ended. */
export function removeHomesAfterAll(homes: Home[]): void {
  afterAll(() => {
    for (const h of homes) {
      try {
        rmSync(h.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        // left for the system's temporary-folder cleaning
      }
    }
  });
}

/** Makes `Exec` the user's browser for https links: it writes each link to a file. */
export function fakeBrowser(home: Home): string {
  const record = join(home.dir, "opened.txt");
  const script = join(home.dir, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  mkdirSync(join(home.env.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(
    join(home.env.XDG_DATA_HOME, "applications", "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n",
  );
  return record;
}

export class Program {
  readonly lines: string[] = [];
  /** When each line arrived, in milliseconds since the start. */
  readonly times: number[] = [];
  readonly started = Date.now();
  readonly process: ChildProcess;
  private readonly exited: Promise<number | null>;
  private waiters: Array<() => void> = [];

  constructor(path: string, home: Home, extraEnv: Record<string, string> = {}, args: string[] = []) {
    this.process = spawn(path, args, { env: { ...home.env, ...extraEnv }, stdio: ["ignore", "pipe", "pipe"] });
    createInterface({ input: this.process.stdout! }).on("line", (line) => {
      this.lines.push(line);
      this.times.push(Date.now() - this.started);
      for (const w of this.waiters.splice(0)) w();
    });
    this.process.stderr!.on("data", () => undefined);
    this.exited = new Promise((ok) => this.process.once("exit", (code) => ok(code)));
  }

  /** The first line that starts with `prefix`, waiting for it. */
  async line(prefix: string, timeoutMs = 20_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const hit = this.lines.find((l) => l.startsWith(prefix));
      if (hit !== undefined) return hit;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no line "${prefix}" in:\n${this.lines.join("\n")}`);
      await new Promise<void>((ok) => {
        const timer = setTimeout(ok, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          ok();
        });
      });
    }
  }

  index(prefix: string): number {
    return this.lines.findIndex((l) => l.startsWith(prefix));
  }

  async exit(): Promise<number | null> {
    return this.exited;
  }

  async stop(): Promise<void> {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill("SIGTERM");
    await this.exited;
  }
}

/** Runs an X tool and answers its standard output. */
export function x(tool: string, ...args: string[]): string {
  const r = spawnSync(tool, args, { encoding: "utf8" });
  return r.status === 0 ? r.stdout : "";
}

/** The mapped window titled "Fennlow", if any. */
export function mainWindow(): string | undefined {
  return x("xdotool", "search", "--onlyvisible", "--name", "^Fennlow$").trim().split("\n").filter(Boolean)[0];
}

export function geometry(id: string): { x: number; y: number; width: number; height: number } {
  const vars = Object.fromEntries(
    x("xdotool", "getwindowgeometry", "--shell", id)
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  return { x: Number(vars.X), y: Number(vars.Y), width: Number(vars.WIDTH), height: Number(vars.HEIGHT) };
}

/** The last "PREFIX JSON" line the program wrote that `ready` accepts, waiting up to ten seconds. */
export async function lastLine<T>(app: Program, prefix: string, ready: (value: T) => boolean, what: string): Promise<T> {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const lines = app.lines.filter((l) => l.startsWith(prefix));
    const last = lines.length ? (JSON.parse(lines[lines.length - 1].slice(prefix.length)) as T) : null;
    if (last !== null && ready(last)) return last;
    if (Date.now() > deadline) throw new Error(`never saw ${what}:\n${lines.slice(-3).join("\n")}`);
    await sleep(50);
  }
}

/** The top labels of the bar of the screens without a project, as GTK shows it. */
export const HOME_BAR = ["File", "Help"];

export const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

/** A menu of the bar or one of its items as GTK shows it, with its place on the screen once laid out. */
export interface Shown {
  label: string;
  enabled: boolean;
  checked?: boolean;
  accel?: string;
  items?: Shown[];
  rect?: [number, number, number, number];
  /** Where a menu of the bar that is open drops down, on the screen. */
  popup?: [number, number, number, number];
}

/** The bar as GTK last showed it, once `ready` holds for it (a menu not laid out yet reads 1×1). */
export const bar = (app: Program, ready: (menus: Shown[]) => boolean, what: string) => lastLine<Shown[]>(app, "menu-bar ", ready, what);

export const find = (menus: Shown[], path: string[]): Shown | undefined => {
  let level: Shown[] | undefined = menus;
  let hit: Shown | undefined;
  for (const label of path) {
    hit = level?.find((m) => m.label === label);
    level = hit?.items;
  }
  return hit;
};

/** Clicks the middle of a rectangle of the screen. */
export function click(rect: [number, number, number, number]) {
  x("xdotool", "mousemove", String(Math.round(rect[0] + rect[2] / 2)), String(Math.round(rect[1] + rect[3] / 2)));
  x("xdotool", "click", "1");
}

/** Opens a menu of the bar and clicks one of its items. */
export async function choose(app: Program, menu: string, item: string) {
  const closed = await bar(app, (m) => (find(m, [menu])?.rect?.[3] ?? 0) > 1, `the menu ${menu}`);
  click(find(closed, [menu])!.rect!);
  const open = await bar(app, (m) => (find(m, [menu, item])?.rect?.[3] ?? 0) > 1, `${menu} › ${item} open`);
  click(find(open, [menu, item])!.rect!);
}

/**
 * The start of a script run in the page: tell(event, payload) emits an event the test reads as
 * "event NAME PAYLOAD"; until(test, what) waits (up to two minutes) for test() to answer something.
 */
export const PAGE_HELPERS = `
const tell = (event, payload) => fetch("fennlow-ipc://localhost/" + encodeURIComponent("plugin:event|emit"), {
  method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ event, payload }) });
const until = async (test, what) => {
  const end = performance.now() + 120000;
  for (;;) {
    const found = test();
    if (found) return found;
    if (performance.now() > end) throw new Error("never saw " + what);
    await new Promise((ok) => setTimeout(ok, 20));
  }
};`;
