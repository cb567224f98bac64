// The viewers in the desktop window (WebKitGTK) with an MP4 cut by a stream copy, whose edit list
// starts inside its first GOP: the element's engine counts from the list's start, so a picture
// the list cuts into would be its first, where ffmpeg drops it. The program viewer at each
// playhead frame and the source viewer as it opens and where it is scrubbed to show the pictures
// the export holds there.
import { resolve } from "node:path";
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { append_clip, type Project } from "@fennlow/engine";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { ffmpegFrames, NUMBERED, openFromRecent, saveNumberedProject, viewerFrameSteps, type Numbered } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

const FPS = 30;
const FRAMES = [0, 70, 131, 220];

/** Cut at 2.32 s of a 30 fps file with a key frame every 2 s: the list skips 0.32 s, into picture 69. */
const cases: { what: string; numbered: Numbered }[] = [
  { what: "an mp4 cut at 2.32 s, inside a picture", numbered: { ...NUMBERED, fps: FPS, seconds: 10, cutAt: 2.32 } },
  { what: "an mp4 cut at 2.3 s, on a picture's edge", numbered: { ...NUMBERED, fps: FPS, seconds: 10, cutAt: 2.3 } },
  { what: "a plain mp4", numbered: { ...NUMBERED, fps: FPS, seconds: 10 } },
];

/** The clip placed from the probed file, as the editor places it. */
const placed = (p: Project) => {
  p.tracks.find((t) => t.main)!.clips = [];
  return append_clip(p, p.assets[0].id);
};

describe.skipIf(!process.env.DISPLAY)("the viewers in the desktop window with an mp4 whose edit list starts inside its first GOP", () => {
  it.each(cases)("show the export's pictures of $what", { timeout: 300_000 }, async ({ what, numbered }) => {
    const home = makeHome();
    homes.push(home);
    const index = cases.findIndex((c) => c.what === what) + 1;
    const name = "Edit list " + index;
    await saveNumberedProject(home, name, placed, numbered);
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
