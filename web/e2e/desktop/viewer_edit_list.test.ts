// The viewers in the desktop window (WebKitGTK) with an MP4 cut by a stream copy, whose edit list
// starts inside its first GOP: the element's engine counts from the list's start, so a picture
// the list cuts into would be its first, where ffmpeg drops it. The program viewer at each
// playhead frame and the source viewer as it opens and where it is scrubbed to show the pictures
// the export holds there.
import { resolve } from "node:path";
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { EDIT_LIST_CASES, ffmpegFrames, openFromRecent, placedWhole, saveNumberedProject, viewerFrameSteps } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

const FPS = 30;
const FRAMES = [0, 70, 131, 220];

describe.skipIf(!process.env.DISPLAY)("the viewers in the desktop window with an mp4 whose edit list starts inside its first GOP", () => {
  it.each(EDIT_LIST_CASES)("show the export's pictures of $what", { timeout: 300_000 }, async ({ what, numbered }) => {
    const home = makeHome();
    homes.push(home);
    const index = EDIT_LIST_CASES.findIndex((c) => c.what === what) + 1;
    const name = "Edit list " + index;
    await saveNumberedProject(home, name, placedWhole, numbered);
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: `try {${openFromRecent(name)}${viewerFrameSteps(FRAMES, FPS)}} catch (e) { return { error: String(e && e.message || e) }; }`,
    });
    try {
      const line = await app.line("probe ", 240_000);
      const answer = JSON.parse(line.slice("probe ".length)) as {
        program: (number | string)[];
        source: { time: number; shown: number | string }[];
        path: string;
        error?: string;
      };
      // The window as it stands, the source viewer on the file, kept beside the test programs.
      const shot = resolve(binDir, `../native/tests/viewer-edit-list-${index}.png`);
      spawnSync("import", ["-window", "root", shot]);
      expect(answer.error).toBeUndefined();
      const program = ffmpegFrames(
        answer.path,
        FRAMES.map((n) => n / FPS),
      );
      const source = ffmpegFrames(
        answer.path,
        answer.source.map((s) => Math.floor(s.time * FPS + 1e-6) / FPS),
      );
      console.log(
        `${what}: program ${JSON.stringify(answer.program)} (export ${JSON.stringify(program)}), source ${JSON.stringify(answer.source)} (export ${JSON.stringify(source)}); the window in ${shot}`,
      );
      expect(answer.program).toEqual(program);
      expect(answer.source.map((s) => s.shown)).toEqual(source);
    } finally {
      await app.stop();
    }
  });
});
