// The viewer in the desktop window (WebKitGTK) with a file whose sound goes on past its last
// picture: placed, the clip lasts as long as the sound; stopped past the picture, the viewer holds
// the last picture (its frame number read from the pixels), as it does while the sound plays on.
import { resolve } from "node:path";
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { append_clip, type Project } from "@fennlow/engine";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { NUMBERED, openFromRecent, saveNumberedProject, settledPicture, type Numbered } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

/** The picture stops at 3 s (frames 0 to 74 at 25 fps); the sound runs to 8 s. */
const PICTURE = 3;
const LAST = PICTURE * NUMBERED.fps - 1;

/** The clip placed from the probed file, as the editor places it: as long as the file. */
const placed = (p: Project) => {
  p.tracks.find((t) => t.main)!.clips = [];
  return append_clip(p, p.assets[0].id);
};

const steps = `${settledPicture}const state = () => live().store.getState();
const clip = () => state().project.tracks.find((t) => t.main).clips[0];
await until(() => picture() === 0);
live().store.setState({ playhead: 2 });
await until(() => live().viewer.status().time === 2);
const before = await settled();
live().store.setState({ playhead: 5 });
await until(() => live().viewer.status().time === 5);
const past = await settled();
const asset = state().project.assets[0];
return { before, past, length: clip().duration, duration: asset.duration, pictureEnd: asset.pictureEnd };`;

describe.skipIf(!process.env.DISPLAY)("the viewer in the desktop window with sound past the last picture", () => {
  // A Matroska file of that kind is left for now: stopped within its picture's last half second,
  // WebKitGTK's Matroska reader answers the seek with the picture the element showed before (frame
  // 62 at 2.9 s, 2.98 s and 5 s after 2.5 s; frame 25 at 5 s after 1 s), as it holds the last
  // pictures until it has read to the file's end, it seems; an MP4 of the same streams shows frame 74.
  it.todo("holds the last picture of an mkv whose picture stops at 3 s of 8");

  it.each(["mp4"] as const)("holds the last picture of an %s whose picture stops at 3 s of 8", { timeout: 300_000 }, async (container) => {
    const numbered: Numbered = { ...NUMBERED, pictureSeconds: PICTURE, container };
    const home = makeHome();
    homes.push(home);
    const name = "Picture end " + container;
    await saveNumberedProject(home, name, placed, numbered);
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: `try {${openFromRecent(name)}${steps}} catch (e) { return { error: String(e && e.message || e) }; }`,
    });
    try {
      const line = await app.line("probe ", 240_000);
      const answer = JSON.parse(line.slice("probe ".length)) as {
        before: number;
        past: number;
        length: number;
        duration: number;
        pictureEnd?: number;
        error?: string;
      };
      // The window as it stands at 5 s, kept beside the test programs for a look.
      const shot = resolve(binDir, `../native/tests/viewer-picture-end-${container}.png`);
      spawnSync("import", ["-window", "root", shot]);
      console.log(`${container}: ${JSON.stringify(answer)}; the window at 5 s in ${shot}`);
      expect(answer.error).toBeUndefined();
      expect(answer.duration).toBeCloseTo(8, 1);
      expect(answer.pictureEnd).toBeCloseTo(PICTURE, 1);
      expect(answer.length).toBeCloseTo(8, 1);
      expect([answer.before, answer.past]).toEqual([2 * NUMBERED.fps, LAST]);
    } finally {
      await app.stop();
    }
  });
});
