// The viewer in the desktop window after the scene is built anew, by an edit, a reopen from Home
// or a switch of workspace: once the picture has settled (the viewer's own settled state, held
// over the next frames) it is the frame the export writes at the playhead. The clip carries its
// frame number as stripes; at 30 fps on a 30 fps project that frame is the playhead's own.
import { describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { NUMBERED, openFromRecent, saveNumberedProject, settledPicture, type Numbered } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

const FPS = 30;
/** 30 s at 30 fps: ten bits of frame number. */
const SMALL: Numbered = { ...NUMBERED, fps: FPS, seconds: 30, bits: 10 };
const FULL_HD: Numbered = { ...SMALL, seconds: 24, width: 1920, height: 1080 };
// A wrong picture came about once in ten rebuilds, at random: enough of them for a run to meet one.
const REOPENS = 16;
const SWITCHES = 8;
const SPLITS = 20;

/** The clip from half a second into its file, so that the timeline's frame and the file's differ. */
const fromHalfASecond = (p: Project) => {
  const clip = p.tracks.find((t) => t.main)!.clips[0];
  clip.in = 0.5;
  clip.duration = SMALL.seconds - 0.5;
  return p;
};

// The page's side after the project opened: `shown(want)` keeps what was shown against what was wanted.
const helpers = `${settledPicture}const results = [];
const shown = async (what, want) => results.push({ what, want, shown: await settled() });
const at = async (seconds) => {
  live().store.setState({ playhead: seconds });
  await until(() => live().viewer.status().time === seconds);
};
`;

const cases: { what: string; numbered: Numbered; more?: (p: Project) => Project; steps: string }[] = [
  {
    what: "a split at 2.00 s",
    numbered: SMALL,
    steps: `await at(2);
await shown("before the split", 60);
window.__fennlowActions.run("edit.split");
await until(() => live().store.getState().project.tracks.find((t) => t.main).clips.length === 2);
await shown("after the split", 60);`,
  },
  {
    what: `${REOPENS} reopens from Home`,
    numbered: SMALL,
    steps: `await shown("opened", 0);
for (let i = 1; i <= ${REOPENS}; i++) {
  const old = live();
  window.__fennlowActions.run("file.home");
  await until(card);
  card().click();
  await until(() => live() !== old && live().store.getState().project);
  await shown("reopened " + i, 0);
}`,
  },
  {
    what: "switches of workspace at 00:00:23:04",
    numbered: SMALL,
    more: fromHalfASecond,
    steps: `await at(23 + 4 / 30);
await shown("in " + live().store.getState().workspace, 709);
for (let i = 1; i <= ${SWITCHES}; i++) {
  const old = live();
  window.__fennlowActions.run(live().store.getState().workspace === "darazav" ? "view.dadurid" : "view.darazav");
  await until(() => live() !== old);
  await shown("switched to " + live().store.getState().workspace, 709);
}`,
  },
  {
    what: `${SMALL.seconds - 2} splits, a second apart`,
    numbered: SMALL,
    steps: `for (let i = 0; i < ${SMALL.seconds - 2}; i++) {
  const t = i + 1;
  await at(t);
  window.__fennlowActions.run("edit.split");
  await until(() => live().store.getState().project.tracks.find((t) => t.main).clips.length === i + 2);
  await shown("split at " + t + " s", t * 30);
}`,
  },
  {
    what: `${SPLITS} splits at 1920 × 1080, a second apart`,
    numbered: FULL_HD,
    steps: `for (let i = 0; i < ${SPLITS}; i++) {
  const t = i + 1;
  await at(t);
  window.__fennlowActions.run("edit.split");
  await until(() => live().store.getState().project.tracks.find((t) => t.main).clips.length === i + 2);
  await shown("split at " + t + " s", t * 30);
}`,
  },
];

describe.skipIf(!process.env.DISPLAY)("the viewer in the desktop window after the scene is built anew", () => {
  it.each(cases)("shows the playhead's frame after $what", { timeout: 480_000 }, async ({ what, numbered, more, steps }) => {
    const home = makeHome();
    homes.push(home);
    const name = what.slice(0, 20);
    await saveNumberedProject(home, name, more, numbered);
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: `try {${openFromRecent(name, numbered.bits)}${helpers}${steps}
return { results };
} catch (e) { return { error: String(e && e.message || e), results }; }`,
    });
    try {
      const line = await app.line("probe ", 420_000);
      const answer = JSON.parse(line.slice("probe ".length)) as {
        results: { what: string; want: number; shown: number }[];
        error?: string;
      };
      const wrong = answer.results.filter((r) => r.shown !== r.want);
      console.log(
        `${what}: ${answer.results.length - wrong.length} of ${answer.results.length} right` +
          wrong.map((r) => `; ${r.what}: ${r.shown} for ${r.want}`).join(""),
      );
      expect(answer.error).toBeUndefined();
      expect(answer.results.map((r) => [r.what, r.shown])).toEqual(answer.results.map((r) => [r.what, r.want]));
    } finally {
      await app.stop();
    }
  });
});
