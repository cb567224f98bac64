// A song with its cover (one picture of an mp4, H.264 or JPEG, 8 s of sound) in the desktop window
// (WebKitGTK, which never shows a one-frame H.264 track from its element): the program viewer and
// the source viewer show the cover over the clip's whole length, and no error is shown for it but
// the filmstrip's own.
import { resolve } from "node:path";
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { append_clip, type Project } from "@fennlow/engine";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { NUMBERED, openFromRecent, saveNumberedProject, settledPicture, type Numbered } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

/** The cover's number, drawn as the numbered clips' stripes. */
const COVER = 341;
/** As large as a phone's or a shop's cover: larger than the frames the viewers decode. */
const SONG: Numbered = { ...NUMBERED, cover: COVER, width: 1920, height: 1080 };
const TIMES = [0, 0.5, 4, 7.9];

/** The clip placed from the probed file, as the editor places it: as long as the song. */
const placed = (p: Project) => {
  p.tracks.find((t) => t.main)!.clips = [];
  return append_clip(p, p.assets[0].id);
};

// Toasts are kept as they come; then the program viewer at each time, then the source viewer,
// read from what it draws over its element (the element's own picture cannot be read back).
const steps = `${settledPicture}const toasts = [];
new MutationObserver(() => {
  for (const t of document.querySelectorAll(".toasts > *")) if (!toasts.includes(t.textContent)) toasts.push(t.textContent);
}).observe(document.body, { subtree: true, childList: true, characterData: true });
const state = () => live().store.getState();
const program = [];
for (const t of ${JSON.stringify(TIMES)}) {
  live().store.setState({ playhead: t });
  await until(() => live().viewer.status().time === t);
  program.push(await settled());
}
const length = state().project.tracks.find((t) => t.main).clips[0].duration;
const source = [];
let box = null;
if (WANT_SOURCE) {
  window.__fennlowActions.run("view.dadurid");
  window.__fennlowActions.run("view.source");
  live().store.setState({ browserAsset: state().project.assets[0].id });
  const video = () => document.querySelector(".source-monitor video");
  await until(video);
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const g = c.getContext("2d", { willReadFrequently: true });
  const still = () => {
    const s = document.querySelector(".source-monitor__still");
    if (!s || !s.width) return "none";
    g.drawImage(s, 0, 0, W, H);
    px = g.getImageData(0, 0, W, H).data;
    if (!white(stripe(${NUMBERED.bits}), 5)) return "black";
    let n = 0;
    for (let bit = 0; bit < ${NUMBERED.bits}; bit++) if (white(stripe(bit), 5)) n |= 1 << bit;
    return n;
  };
  for (const t of ${JSON.stringify(TIMES)}) {
    const v = video();
    if (v.readyState >= 1 && v.currentTime !== t) {
      v.currentTime = t;
      await new Promise((ok) => v.addEventListener("seeked", ok, { once: true }));
    }
    try {
      await until(() => still() === ${COVER}, 20000);
    } catch {}
    source.push(still());
  }
  const v = video().getBoundingClientRect();
  const area = document.querySelector(".source-monitor__picture").getBoundingClientRect();
  // Where the cover itself is drawn: the still's box, and the picture inside it as it is fitted.
  const s = document.querySelector(".source-monitor__still");
  const r = s.getBoundingClientRect();
  const fit = getComputedStyle(s).objectFit === "contain" ? Math.min(r.width / s.width, r.height / s.height) : NaN;
  const drawn = fit > 0 ? { width: s.width * fit, height: s.height * fit } : { width: r.width, height: r.height };
  // The painted part of the still, a part of its canvas.
  const alpha = s.getContext("2d").getImageData(0, 0, s.width, s.height).data;
  let [x0, y0, x1, y1] = [s.width, s.height, 0, 0];
  for (let y = 0; y < s.height; y += 4)
    for (let x = 0; x < s.width; x += 4)
      if (alpha[(y * s.width + x) * 4 + 3] > 0) [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x + 4), Math.max(y1, y + 4)];
  const scale = drawn.width / s.width;
  const cover = {
    x: r.left + (r.width - drawn.width) / 2 - area.left + x0 * scale,
    y: r.top + (r.height - drawn.height) / 2 - area.top + y0 * scale,
    width: (x1 - x0) * scale,
    height: (y1 - y0) * scale,
  };
  box = { width: Math.round(v.width), height: Math.round(v.height), areaWidth: Math.round(area.width), areaHeight: Math.round(area.height), cover };
}
// Drawn on screen before the window is looked at.
await frames(10);
const workspace = state().workspace + "/" + state().monitor;
return { program, source, box, length, toasts, workspace };`;

describe.skipIf(!process.env.DISPLAY)("a song with its cover in the desktop window", () => {
  it.each([
    ["program", "h264"],
    ["source", "h264"],
    // A JPEG picture, marked as nothing: a video the web view cannot decode, shown by its copy.
    ["program", "mjpeg"],
    ["source", "mjpeg"],
  ] as const)("shows the cover in the %s viewer over the clip's whole length (%s)", { timeout: 300_000 }, async (viewer, codec) => {
    const home = makeHome();
    homes.push(home);
    const name = `Cover ${viewer} ${codec}`;
    await saveNumberedProject(home, name, placed, { ...SONG, coverCodec: codec });
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: `try {const WANT_SOURCE = ${viewer === "source"};${openFromRecent(name)}${steps}} catch (e) { return { error: String(e && e.message || e) }; }`,
    });
    try {
      const line = await app.line("probe ", 240_000);
      const answer = JSON.parse(line.slice("probe ".length)) as {
        program: number[];
        source: (number | string)[];
        box: {
          width: number;
          height: number;
          areaWidth: number;
          areaHeight: number;
          cover: { x: number; y: number; width: number; height: number };
        } | null;
        length: number;
        toasts: string[];
        error?: string;
      };
      // The window as it stands, kept beside the test programs for a look.
      const shot = resolve(binDir, `../native/tests/viewer-cover-${viewer}-${codec}.png`);
      spawnSync("import", ["-window", "root", shot]);
      console.log(`${viewer} ${codec}: ${JSON.stringify(answer)}; the window in ${shot}`);
      expect(answer.error).toBeUndefined();
      expect(answer.length).toBeCloseTo(8, 1);
      expect(answer.program).toEqual(TIMES.map(() => COVER));
      if (viewer === "source") {
        expect(answer.source).toEqual(TIMES.map(() => COVER));
        // The element fills the picture's box one way at least, never a box of its own default size.
        const { width, height, areaWidth, areaHeight } = answer.box!;
        expect(width === areaWidth || height === areaHeight).toBe(true);
        // The cover sits in the middle of the source viewer, as large as it fits there.
        const { cover } = answer.box!;
        expect(Math.abs(cover.x + cover.width / 2 - areaWidth / 2)).toBeLessThanOrEqual(1);
        expect(Math.abs(cover.y + cover.height / 2 - areaHeight / 2)).toBeLessThanOrEqual(1);
        expect(Math.abs(cover.width - areaWidth) <= 1 || Math.abs(cover.height - areaHeight) <= 1).toBe(true);
      }
      // The filmstrip's own failure on such a file is told apart; nothing else goes wrong.
      expect(answer.toasts.filter((t) => !t.includes("draw the frames"))).toEqual([]);
    } finally {
      await app.stop();
    }
  });
});
