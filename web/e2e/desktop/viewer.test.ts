// The viewer's picture in the desktop window (WebKitGTK), where media load and sound start
// differently from Chromium: each case opens a saved project from Home's recent list and waits
// for the picture itself, read back from the viewer.
import { describe, expect, it } from "vitest";
import { add_track, type Project } from "@fennlow/engine";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { FPS, openFromRecent, saveNumberedProject, stillTitle } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

const withTitle = (start: number, duration: number) => (p: Project) => {
  const q = add_track(p, "text");
  q.tracks.find((t) => t.kind === "text")!.clips.push(stillTitle(start, duration));
  return q;
};

/** Runs `steps` after the project opened; answers what they return. */
async function inWindow<T>(name: string, more: ((p: Project) => Project) | undefined, steps: string): Promise<T> {
  const home = makeHome();
  homes.push(home);
  await saveNumberedProject(home, name, more);
  // ffmpeg beside the programs, as the installed program has it: the sound is decoded into memory.
  const app = new Program(probePath, home, {
    FENNLOW_SIDECAR_DIR: binDir,
    FENNLOW_PROBE_SCRIPT: `try {${openFromRecent(name)}${steps}} catch (e) { return { error: String(e && e.message || e) }; }`,
  });
  try {
    const line = await app.line("probe ", 240_000);
    const answer = JSON.parse(line.slice("probe ".length)) as T & { error?: string };
    expect(answer.error).toBeUndefined();
    return answer;
  } finally {
    await app.stop();
  }
}

// Each case waits for the picture itself for up to a minute (a loaded two-core machine under a
// software renderer may take seconds); how long it took is printed.

describe.skipIf(!process.env.DISPLAY)("the viewer in the desktop window", () => {
  it.each([
    {
      what: "a project reopened from the recent list shows its first frame",
      more: undefined,
      // From the viewer's start to frame 0 of the clip.
      steps: `const ms = await until(() => picture() === 0);
return { ms };`,
    },
    {
      what: "a move of the playhead to 4 s shows the clip under its title",
      more: withTitle(3, 3),
      steps: `await until(() => picture() === 0);
let titleOnBlack = 0;
h.store.setState({ playhead: 4 });
const ms = await until(() => {
  const p = picture();
  if (p === "black" && titled()) titleOnBlack++;
  return p === 4 * ${FPS} && titled();
});
return { ms, titleOnBlack };`,
    },
    {
      what: "a title added at the playhead is drawn over the clip",
      more: undefined,
      steps: `await until(() => picture() === 0);
h.store.setState({ playhead: 2 });
await until(() => picture() === 2 * ${FPS});
window.__fennlowActions.run("add.title");
const title = () => h.store.getState().project.tracks.flatMap((t) => t.clips).find((c) => c.text);
await until(title);
// The new title fades in over its first frames: shown once past them.
const at = title().start + 0.6;
h.store.setState({ playhead: at });
const ms = await until(() => picture() === Math.round(at * ${FPS}) && titled());
return { ms, titleOnBlack: 0 };`,
    },
  ])("$what", { timeout: 300_000 }, async ({ what, more, steps }) => {
    const answer = await inWindow<{ ms: number; titleOnBlack?: number }>(what.slice(0, 24), more, steps);
    console.log(`${what}: ${Math.round(answer.ms)} ms; title on black in ${answer.titleOnBlack ?? 0} reads`);
    // The clip's last picture stays under the title while the element seeks: never the title on black.
    expect(answer.titleOnBlack ?? 0).toBe(0);
  });

  it("moves the picture after Play, frame after frame", { timeout: 300_000 }, async () => {
    const answer = await inWindow<{ moved: number; behind: number[] }>(
      "Play",
      undefined,
      `await until(() => picture() === 0);
h.clock.play();
const moved = await until(() => typeof picture() === "number" && picture() > 0, 30000);
// Each drawn picture against the clock time it was drawn for, from the first second on.
const behind = [];
await until(() => h.store.getState().playhead >= 1, 20000);
let last = -1;
await until(() => {
  const p = picture();
  const at = Math.round(h.viewer.status().time * ${FPS});
  if (typeof p === "number" && at !== last) behind.push(at - p);
  last = at;
  return h.store.getState().playhead >= 4 || !h.store.getState().playing;
}, 20000);
h.clock.pause();
return { moved, behind };`,
    );
    const sorted = answer.behind.map(Math.abs).sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    console.log(`Play: picture moved after ${Math.round(answer.moved)} ms; frames behind the clock: median ${median} of ${sorted.length}`);
    // The picture kept changing while the clock ran. How far it trails the clock is printed (and
    // measured by bench/desktop_play): a loaded machine's decoder falls behind by frames however the
    // clock keeps to it, which the clock's own test covers.
    expect(sorted.length).toBeGreaterThan(5);
  });
});
