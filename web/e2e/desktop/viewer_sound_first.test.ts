// The viewer in the desktop window (WebKitGTK) with files whose sound starts before their first
// picture: sought to a frame of the clip, it shows that frame, as the export holds it. The
// element's engine counts a Matroska or WebM file's time from its first sample, the sound's.
import { describe, expect, it } from "vitest";
import { append_clip, type Project } from "@fennlow/engine";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { NUMBERED, openFromRecent, saveNumberedProject, settledPicture, type Numbered } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

const FRAMES = [1, 70, 95, 179];

/** The clip placed from the probed file, as the editor places it. */
const placed = (p: Project) => {
  p.tracks.find((t) => t.main)!.clips = [];
  return append_clip(p, p.assets[0].id);
};

const steps = `${settledPicture}const shown = [];
await until(() => typeof picture() === "number");
for (const n of ${JSON.stringify(FRAMES)}) {
  live().store.setState({ playhead: n / ${NUMBERED.fps} });
  await until(() => live().viewer.status().time === n / ${NUMBERED.fps});
  shown.push(await settled());
}
const asset = live().store.getState().project.assets[0];
return { shown, startTime: asset.startTime, videoStart: asset.videoStart };`;

const cases: { what: string; numbered: Numbered }[] = [
  {
    what: "an mkv whose timestamps start at 3 s, AAC first",
    numbered: { ...NUMBERED, container: "mkv", startSeconds: 3, soundFirst: true },
  },
  { what: "an mkv with AAC first", numbered: { ...NUMBERED, container: "mkv", soundFirst: true } },
  {
    what: "a webm whose timestamps start at 3 s, Opus first",
    numbered: { ...NUMBERED, container: "webm", startSeconds: 3, soundFirst: true },
  },
];

describe.skipIf(!process.env.DISPLAY)("the viewer in the desktop window with sound before the first picture", () => {
  it.each(cases)("shows the frames sought in $what", { timeout: 300_000 }, async ({ what, numbered }) => {
    const home = makeHome();
    homes.push(home);
    const name = "Sound first " + (cases.findIndex((c) => c.what === what) + 1);
    await saveNumberedProject(home, name, placed, numbered);
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: `try {${openFromRecent(name)}${steps}} catch (e) { return { error: String(e && e.message || e) }; }`,
    });
    try {
      const line = await app.line("probe ", 240_000);
      const answer = JSON.parse(line.slice("probe ".length)) as {
        shown: number[];
        startTime?: number;
        videoStart?: number;
        error?: string;
      };
      console.log(`${what}: ${JSON.stringify(answer)}`);
      expect(answer.error).toBeUndefined();
      // The sound comes first: the file's start time is before its first picture.
      expect(answer.videoStart! - answer.startTime!).toBeGreaterThan(0.005);
      expect(answer.shown).toEqual(FRAMES);
    } finally {
      await app.stop();
    }
  });
});
