// A new user's first project in the desktop window, in the workspace a new project opens in:
// New project, two clips brought in through the system's file dialog, the first placed by a
// double click on its tile. The viewer shows the clip from then on, through a save and a title,
// and Home's card shows it: after the save, after Ctrl+W with the playhead past the end, and after
// a restart.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { FFMPEG } from "../preview_media";
import { binDir, lastLine, makeHome, PAGE_HELPERS, probePath, Program, sleep, x, type Home } from "./program";
import { tidyUp } from "./tidy";

const { homes, programs } = tidyUp();

/** The clip's colour: an orange the black of an empty frame cannot be taken for. */
const ORANGE = [0xe0, 0x60, 0x20];

/** A 360 × 640 clip of one colour with a tone, three seconds. */
function clip(dir: string, name: string, colour: string): string {
  const out = join(dir, name);
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `color=c=0x${colour}:s=360x640:r=30:d=3`,
    "-f",
    "lavfi",
    "-i",
    "sine=f=440:r=48000:d=3",
    "-vf",
    "format=yuv420p",
    "-c:v",
    "libx264",
    "-c:a",
    "aac",
    "-shortest",
    out,
  ]);
  return out;
}

// The page's side: it says by events where the test acts (the file dialog, the tile's place) and
// waits for what each act did. `shows()` is the viewer's picture near the clip's colour, read back
// small. It comes within a second on a quiet machine (the first picture waits for the file to
// load); the bounds leave room for a loaded one.
const pageScript = `
${PAGE_HELPERS}
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
(await until(() => button("New project"), "Home")).click();
const h = await until(() => window.__fennlowViewer, "the editor");
const state = () => h.store.getState();
const want = ${JSON.stringify(ORANGE)};
const shows = () => {
  const px = h.viewer.readSmall(9, 16);
  if (!px) return false;
  // Near the top, clear of the title's letters.
  const i = (2 * 9 + 4) * 4;
  return want.every((v, c) => Math.abs(px[i + c] - v) <= 40);
};
const within = async (what, ms = 3000) => {
  const from = performance.now();
  while (!shows()) {
    if (performance.now() - from > ms) throw new Error("the viewer did not show the clip " + what);
    await new Promise((ok) => setTimeout(ok, 15));
  }
  return Math.round(performance.now() - from);
};
const importButton = await until(() => document.querySelector(".mb-import"), "the media drawer's Import");
for (let n = 1; n <= 2; n++) {
  importButton.click();
  await tell("dialog", n);
  await until(() => state().project.assets.length === n && state().project.assets.every((a) => a.hash !== ""), "clip " + n);
}
const tile = await until(() => [...document.querySelectorAll(".mb-item")].find((e) => e.textContent.includes("first.mp4")), "the tile");
await tell("tile", rect(tile));
await until(() => state().project.tracks.some((t) => t.clips.length > 0), "the placed clip");
const workspace = state().workspace;
const placed = await within("once placed", 5000);
await window.__fennlowActions.runToEnd("file.save");
h.store.setState({ playhead: 1 });
await within("after a save and a seek");
window.__fennlowActions.run("add.title");
await until(() => state().project.tracks.some((t) => t.clips.some((c) => c.text)), "the title");
await within("under a title");
await window.__fennlowActions.runToEnd("file.save");
// At the timeline's end the viewer shows nothing: the card still shows the clip.
const end = Math.max(...state().project.tracks.flatMap((t) => t.clips.map((c) => c.start + c.duration)));
h.store.setState({ playhead: end });
await tell("closing", state().project.id);
return { workspace, placed };`;

/** Home's first card once its picture has loaded, where it is on the page. */
const cardScript = `
${PAGE_HELPERS}
const card = await until(() => { const c = document.querySelector(".recent-card"); return c?.querySelector("img")?.complete && c.querySelector("img").naturalWidth > 0 && c; }, "the card with its picture");
// Where it stays: the same place for ten frames in a row.
const place = () => { const r = card.querySelector(".recent-card__thumb").getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
let last = "", same = 0;
while (same < 10) {
  await new Promise((ok) => requestAnimationFrame(ok));
  const now = JSON.stringify(place());
  same = now === last ? same + 1 : 0;
  last = now;
}
return place();`;

/** The mean colour of a picture file, or of a box of the screen, as [r, g, b] (0..255). */
function meanColour(file: string, crop?: string): number[] {
  const args = crop ? [file, "-crop", crop, "+repage"] : [file];
  return x("convert", ...args, "-resize", "1x1!", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:")
    .trim()
    .split(",")
    .map(Number);
}

const near = (seen: number[], want: number[], by = 40) => seen.length === 3 && seen.every((v, i) => Math.abs(v - want[i]) <= by);

/** Answers a file dialog titled "Add media" with `file`: typed into its location, then Return. */
async function answerDialog(file: string): Promise<void> {
  let dialog = "";
  for (let i = 0; i < 300 && !dialog; i++) {
    dialog = x("xdotool", "search", "--onlyvisible", "--name", "^Add media$").trim().split("\n")[0] ?? "";
    if (!dialog) await sleep(100);
  }
  expect(dialog, "the file dialog").not.toBe("");
  x("xdotool", "windowfocus", "--sync", dialog);
  x("xdotool", "key", "ctrl+l");
  x("xdotool", "type", "--delay", "20", file);
  // The name's completion may take the first Return: pressed again while the dialog stays.
  const open = () => x("xdotool", "search", "--onlyvisible", "--name", "^Add media$").trim() !== "";
  for (let i = 0; i < 10 && open(); i++) {
    x("xdotool", "key", "--window", dialog, "Return");
    for (let j = 0; j < 20 && open(); j++) await sleep(100);
  }
  expect(open(), "the file dialog answered").toBe(false);
}

/** The cached cards of a home. */
function cards(home: Home): string[] {
  const dir = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "thumbs");
  return existsSync(dir)
    ? readdirSync(dir)
        .filter((f) => f.endsWith(".jpg"))
        .map((f) => join(dir, f))
    : [];
}

/** Home's card as the screen shows it, in a program started afresh. */
async function cardOnScreen(home: Home): Promise<number[]> {
  const app = new Program(probePath, home, { FENNLOW_PROBE_INIT: "window.__FENNLOW_E2E__ = true;", FENNLOW_PROBE_SCRIPT: cardScript });
  programs.push(app);
  const box = JSON.parse((await app.line("probe ", 180_000)).slice("probe ".length)) as number[];
  const [vx, vy] = await lastLine<number[]>(app, "web-view ", () => true, "the page on the screen");
  const shot = join(home.dir, "card.png");
  let seen: number[] = [];
  for (let i = 0; i < 100 && !near(seen, ORANGE); i++) {
    if (i > 0) await sleep(100);
    // The middle of the card's picture box, which a 9:16 picture covers whatever the box's shape.
    x(
      "import",
      "-window",
      "root",
      "-crop",
      `8x8+${vx + box[0] + Math.round(box[2] / 2) - 4}+${vy + box[1] + Math.round(box[3] / 2) - 4}`,
      shot,
    );
    seen = meanColour(shot);
  }
  await app.stop();
  return seen;
}

describe.skipIf(!process.env.DISPLAY)("a new user's first project in the window", () => {
  it("shows the placed clip in the viewer at once, and on Home's card", { timeout: 480_000 }, async () => {
    const home = makeHome();
    homes.push(home);
    const media = join(home.dir, "Videos");
    mkdirSync(media, { recursive: true });
    const files = [clip(media, "first.mp4", "e06020"), clip(media, "second.mp4", "20a060")];
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_INIT: "window.__FENNLOW_E2E__ = true;",
      FENNLOW_PROBE_SCRIPT: `try {${pageScript}} catch (e) { return { error: String(e && e.message || e) }; }`,
    });
    programs.push(app);
    for (const [n, file] of files.entries()) {
      await app.line(`event dialog ${n + 1}`, 180_000);
      await answerDialog(file);
    }
    const [vx, vy] = await lastLine<number[]>(app, "web-view ", () => true, "the page on the screen");
    const tile = JSON.parse((await app.line("event tile ", 120_000)).slice("event tile ".length)) as number[];
    x("xdotool", "mousemove", String(vx + tile[0] + Math.round(tile[2] / 2)), String(vy + tile[1] + Math.round(tile[3] / 2)));
    x("xdotool", "click", "--repeat", "2", "--delay", "80", "1");
    const answer = JSON.parse((await app.line("probe ", 180_000)).slice("probe ".length)) as {
      workspace?: string;
      placed?: number;
      error?: string;
    };
    console.log(`the clip's first picture came ${answer.placed} ms after it was placed`);
    expect(answer).toEqual({ workspace: "darazav", placed: expect.any(Number) });

    // Saved twice within the minute; closed with Ctrl+W while the playhead stands past the end.
    await app.line("event closing ", 10_000);
    const [card] = cards(home);
    expect(card, "a card after the first save").toBeDefined();
    const window = x("xdotool", "search", "--onlyvisible", "--name", "^Fennlow$").trim().split("\n")[0];
    x("xdotool", "windowfocus", "--sync", window);
    // The second save came within the minute of the first card: the close takes it again.
    const before = statSync(card).mtimeMs;
    x("xdotool", "key", "ctrl+w");
    for (let i = 0; i < 300 && statSync(card).mtimeMs === before; i++) await sleep(100);
    expect(statSync(card).mtimeMs, "the card taken again at the close").not.toBe(before);
    expect(meanColour(card), "the card's picture").toSatisfy((s: number[]) => near(s, ORANGE));
    await app.stop();

    // And a restart shows it on Home.
    expect(await cardOnScreen(home), "the card on Home after a restart").toSatisfy((s: number[]) => near(s, ORANGE));
  });
});
