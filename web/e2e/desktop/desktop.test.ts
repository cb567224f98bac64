import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import {
  binDir,
  dragSourcePath,
  fakeBrowser,
  geometry,
  HOME_BAR,
  lastLine,
  makeHome,
  mainWindow,
  probePath,
  Program,
  sleep,
  x,
  type Home,
} from "./program";

// What the page does from inside the window: calls of the shell's own
// commands that the capability table refuses or allows, links, and a video
// played through the shell's URL for a local file.
const pageScript = (clip: string) => `
const b64 = (t) => btoa(String.fromCharCode(...new TextEncoder().encode(t))).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
const call = async (command, args) => {
  const r = await fetch("fennlow-ipc://localhost/" + encodeURIComponent(command), {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args ?? {}) });
  return [r.headers.get("x-fennlow-ipc"), await r.json()];
};
const out = {};
out.version = await call("plugin:app|version");
out.minimize = await call("plugin:window|minimize");
out.close = await call("plugin:window|close");
out.http = await call("plugin:opener|open_url", { url: "http://example.com/" });
out.mailto = await call("plugin:opener|open_url", { url: "mailto:someone@example.com" });
out.file = await call("plugin:opener|open_url", { url: "file:///etc/passwd" });
out.https = await call("plugin:opener|open_url", { url: "https://example.com/help" });
// The page's policy lets it reach no other host.
out.external = await fetch("https://example.com/").then(() => "loaded", () => "blocked");
const video = document.createElement("video");
video.muted = true;
video.crossOrigin = "anonymous";
out.video = await new Promise((ok) => {
  video.onloadeddata = () => ok([video.videoWidth, video.videoHeight]);
  video.onerror = () => ok(["error", video.error && video.error.code]);
  video.src = window.__FENNLOW_FILE_BASE__ + b64(${JSON.stringify(clip)});
});
return out;`;

const homes: Home[] = [];
const programs: Program[] = [];

function start(home: Home, env: Record<string, string> = {}): Program {
  const p = new Program(probePath, home, env);
  programs.push(p);
  return p;
}

// One window on the display at a time.
afterEach(async () => {
  await Promise.all(programs.splice(0).map((p) => p.stop()));
});

afterAll(() => {
  // The web view's helper processes may still be writing as they end; a
  // temporary folder left behind is no failure of the program.
  for (const h of homes) {
    try {
      rmSync(h.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // left for the system's temporary-folder cleaning
    }
  }
});

describe.skipIf(!process.env.DISPLAY)("the desktop program", () => {
  it("shows the page in a centred 1440×900 window once the page is ready; refuses what the table does not grant", async () => {
    const home = makeHome();
    homes.push(home);
    const opened = fakeBrowser(home);
    const clip = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "clip.mp4");
    mkdirSync(join(clip, ".."), { recursive: true });
    const made = spawnSync(join(binDir, "ffmpeg"), [
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=320x240:rate=25",
      "-t",
      "1",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      clip,
    ]);
    expect(made.status).toBe(0);
    const app = start(home, { FENNLOW_PROBE_SCRIPT: pageScript(clip), FENNLOW_PROBE_PAINTED: ".home-hero" });

    await app.line("shown ");
    await app.line("ready-called");
    // The window stayed hidden until the page asked for it, or, on a machine
    // so busy that the page took longer, until the 3 s fallback.
    const shown = app.index("shown ");
    const askedFirst = app.index("ready-called") < shown;
    if (!askedFirst) expect(app.times[shown]).toBeGreaterThanOrEqual(3000);
    // Home is drawn in the shown window, with the faces it uses loaded before it was shown. On a
    // machine so busy that they took longer than the page waits for them (400 ms), or than the
    // window's fallback, the window shows without them.
    const painted = JSON.parse((await app.line("painted ")).slice(8));
    if (painted.fonts !== "loaded") expect(app.times[askedFirst ? app.index("ready-called") : shown]).toBeGreaterThanOrEqual(400);
    expect(painted.painted).toBeGreaterThanOrEqual(painted.selector);
    expect(app.lines).toContain("shown 1440 900");
    const id = mainWindow();
    expect(id).toBeDefined();
    const screen = x("xdotool", "getdisplaygeometry").trim().split(" ").map(Number);
    const g = geometry(id!);
    expect(g).toEqual({ x: (screen[0] - 1440) / 2, y: (screen[1] - 900) / 2, width: 1440, height: 900 });

    // The user sees the page: a screenshot of the window is not one flat colour.
    const shot = resolve(binDir, "../native/tests/desktop-window.png");
    let colours = 0;
    for (let i = 0; i < 40 && colours < 2; i++) {
      await sleep(250);
      x("import", "-window", "root", "-crop", `${g.width}x${g.height}+${g.x}+${g.y}`, shot);
      colours = Number(x("identify", "-format", "%k", shot));
    }
    expect(colours).toBeGreaterThan(1);

    const answer = JSON.parse((await app.line("probe ")).slice(6));
    expect(answer.version).toEqual(["ok", "1.4.0"]);
    expect(answer.minimize).toEqual(["error", "Command plugin:window|minimize not allowed by ACL"]);
    expect(answer.close).toEqual(["error", "Command plugin:window|close not allowed by ACL"]);
    expect(answer.http).toEqual(["error", "Not allowed to open url http://example.com/"]);
    expect(answer.mailto).toEqual(["error", "Not allowed to open url mailto:someone@example.com"]);
    expect(answer.file).toEqual(["error", "Not allowed to open url file:///etc/passwd"]);
    expect(answer.https).toEqual(["ok", null]);
    expect(answer.video).toEqual([320, 240]);
    expect(answer.external).toBe("blocked");
    // Only the https link reached the browser.
    await expect.poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : "")).toBe("https://example.com/help\n");

    // It cannot be made smaller than 1024×680.
    x("xdotool", "windowsize", id!, "700", "500");
    await sleep(500);
    await expect.poll(() => geometry(id!)).toMatchObject({ width: 1024, height: 680 });

    // A second launch with a project file hands it over and ends with 0.
    const project = join(home.dir, "Cut one.fennlow");
    writeFileSync(project, "{}");
    const second = spawnSync(join(binDir, "fennlow"), [project], { env: home.env, timeout: 10_000 });
    expect(second.status).toBe(0);
    expect(await app.line("event open-project ")).toBe(`event open-project ${JSON.stringify(project)}`);
    expect(mainWindow()).toBe(id);
  });

  it("writes and reads the numbers of sound work with a point under a locale that writes decimals with a comma", async () => {
    const home = makeHome();
    homes.push(home);
    const tone = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "tone.wav");
    mkdirSync(join(tone, ".."), { recursive: true });
    const made = spawnSync(join(binDir, "ffmpeg"), [
      "-loglevel",
      "error",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:sample_rate=48000:duration=2",
      tone,
    ]);
    expect(made.status).toBe(0);
    const script = `
const call = async (command, args) => {
  const r = await fetch("fennlow-ipc://localhost/" + command, {
    method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args) });
  const raw = r.headers.get("content-type") === "application/octet-stream";
  return [r.headers.get("x-fennlow-ipc"), raw ? (await r.arrayBuffer()).byteLength : await r.json()];
};
return {
  pcm: await call("decode_pcm", { path: ${JSON.stringify(tone)}, sampleRate: 8000, start: 0.5, duration: 1.5, channels: null }),
  peaks: await call("waveform", { path: ${JSON.stringify(tone)}, peaksPerSecond: 10 }),
};`;
    const app = start(home, { LC_ALL: "de_DE.UTF-8", FENNLOW_SIDECAR_DIR: binDir, FENNLOW_PROBE_SCRIPT: script });
    expect(await app.line("decimal-point ")).toBe("decimal-point ,");
    const answer = JSON.parse((await app.line("probe ", 60_000)).slice(6));
    // 1.5 s from 0.5 s, mono at 8 kHz: 12,000 samples of 4 bytes.
    expect(answer.pcm).toEqual(["ok", 48000]);
    expect(answer.peaks[0]).toBe("ok");
    expect(answer.peaks[1]).toHaveLength(20);
    for (const p of answer.peaks[1]) expect(p).toBeCloseTo(0.125, 2);
  });

  it("answers the page's calls as its transport sends them, with no preflight per call", async () => {
    const home = makeHome();
    homes.push(home);
    // Each kind of call the transport makes, 40 times one after another: a JSON body, no body, and
    // raw bytes with an x- header (whose answer shows the bytes and the header arrived).
    const script = `
const call = async (command, body, headers) => {
  const r = await fetch("fennlow-ipc://localhost/" + encodeURIComponent(command), { method: "POST", headers, body });
  return [r.headers.get("x-fennlow-ipc"), await r.json()];
};
const out = { json: [], empty: [], bytes: [] };
for (let i = 0; i < 40; i++) {
  out.json.push(await call("settings_get", "{}", { "content-type": "application/json" }));
  out.empty.push(await call("plugin:app|version"));
  out.bytes.push(await call("save_project_thumb", new Uint8Array([0xff, 0xd8, 0xff, i]),
    { "content-type": "application/octet-stream", "x-project": "p" + i }));
}
return out;`;
    const app = start(home, { FENNLOW_PROBE_SCRIPT: script });
    const answer = JSON.parse((await app.line("probe ", 60_000)).slice(6));
    const preflights = Number((await app.line("ipc-preflights ")).slice("ipc-preflights ".length));
    for (const [status, value] of answer.json) expect([status, typeof value.notifications]).toEqual(["ok", "boolean"]);
    for (const a of answer.empty) expect(a).toEqual(["ok", "1.4.0"]);
    answer.bytes.forEach(([status, value]: [string, string], i: number) => {
      expect(status).toBe("ok");
      expect(value).toContain(`p${i}`);
    });
    // WebKit may ask once per command before its first call (the page's own start-up calls
    // count too), never once per call: that would be 120 for these calls alone.
    expect(preflights).toBeLessThan(40);
  });

  it("comes back with the size it had when it was closed", async () => {
    const home = makeHome();
    homes.push(home);
    const first = start(home);
    await first.line("shown ");
    const id = mainWindow()!;
    x("xdotool", "windowsize", id, "1200", "800");
    await expect.poll(() => geometry(id)).toMatchObject({ width: 1200, height: 800 });
    // Ended by the session as at log-out: the window closes as with its button.
    first.process.kill("SIGTERM");
    expect(await first.exit()).toBe(0);
    const saved = JSON.parse(readFileSync(join(home.env.XDG_DATA_HOME, "com.tolvdevelopers.fennlow/.window-state.json"), "utf8"));
    expect(saved.main).toMatchObject({ width: 1200, height: 800, maximized: false, fullscreen: false });

    const again = start(home);
    expect(await again.line("shown ")).toBe("shown 1200 800");
  });

  it("shows the window after 3 s when the page never says it is ready", async () => {
    const home = makeHome();
    homes.push(home);
    const app = start(home, { FENNLOW_PROBE_IGNORE_READY: "1" });
    // Before 3 s nothing shows, whenever the page got to say it was ready.
    await sleep(2000);
    expect(app.index("shown ")).toBe(-1);
    await app.line("shown ", 10_000);
    expect(app.times[app.index("shown ")]).toBeGreaterThanOrEqual(3000);
    await app.line("ready-called");
    expect(mainWindow()).toBeDefined();
  });

  it("runs a save dialog beside the page and confirms replacing a file", async () => {
    const home = makeHome();
    homes.push(home);
    const folder = join(home.dir, "Documents");
    mkdirSync(folder);
    writeFileSync(join(folder, "notes.txt"), "old");
    const request = {
      kind: "save",
      title: "Save notes",
      fileName: "notes.txt",
      startFolder: folder,
      filters: [{ name: "TXT", extensions: ["txt"] }],
    };
    const app = start(home, {
      FENNLOW_PROBE_DIALOG: JSON.stringify(request),
      FENNLOW_PROBE_SCRIPT: `const r = await fetch("fennlow-ipc://localhost/plugin%3Aapp%7Cversion", { method: "POST", body: "{}" }); return await r.json();`,
    });
    // The page loads and is answered while the dialog is open.
    expect(await app.line("probe ")).toBe('probe "1.4.0"');
    let dialog = "";
    await expect.poll(() => (dialog = x("xdotool", "search", "--onlyvisible", "--name", "^Save notes$").trim())).not.toBe("");
    x("xdotool", "windowfocus", "--sync", dialog.split("\n")[0]);
    x("xdotool", "key", "Return");
    // The file exists: the dialog asks before answering.
    await sleep(1000);
    expect(app.index("dialog ")).toBe(-1);
    x("xdotool", "key", "Return");
    expect(await app.line("dialog ")).toBe(`dialog ${JSON.stringify([join(folder, "notes.txt")])}`);
  });

  it("takes files dragged in from the desktop: projects open, other files are reported with the drop position", async () => {
    const home = makeHome();
    homes.push(home);
    const project = join(home.dir, "Trip.FENNLOW");
    const clip = join(home.dir, "take 1.mov");
    writeFileSync(project, "{}");
    writeFileSync(clip, "not really a movie");
    const app = start(home);
    await app.line("shown ");
    await app.line("ready-called");
    // Home's bar is up, so the page sits where it stays.
    type Menu = { label: string; rect?: number[] };
    const bar = await lastLine<Menu[]>(
      app,
      "menu-bar ",
      // A bar not laid out yet reads 1×1.
      (m) => JSON.stringify(m.map((menu) => menu.label)) === JSON.stringify(HOME_BAR) && (m[0].rect?.[3] ?? 0) > 1,
      "the bar of Home",
    );
    const barBottom = bar[0].rect![1] + bar[0].rect![3];
    const [vx, vy] = await lastLine<number[]>(app, "web-view ", (v) => v[1] >= barBottom, "the page below the bar");
    const source = new Program(dragSourcePath, home, {}, [project, clip, join(home.dir, "gone.mp4")]);
    programs.push(source);
    await source.line("ready");
    // Press on the source window at the top left, and let go over the page.
    x("xdotool", "mousemove", "100", "100");
    x("xdotool", "mousedown", "1");
    for (const [px, py] of [
      [120, 120],
      [180, 180],
      [400, 300],
      [vx + 300, vy + 200],
      [vx + 400, vy + 250],
    ]) {
      x("xdotool", "mousemove", String(px), String(py));
      await sleep(150);
    }
    x("xdotool", "mouseup", "1");
    expect(await app.line("event open-project ")).toBe(`event open-project ${JSON.stringify(project)}`);
    const dropped = JSON.parse((await app.line("event media-dropped ")).slice("event media-dropped ".length));
    // The vanished file is left out; the position is the page's, in physical pixels.
    expect(dropped).toEqual({ paths: [clip], x: 400, y: 250 });
    expect(app.index("event fennlow://drag-drop ")).toBeGreaterThanOrEqual(0);
  });
});
