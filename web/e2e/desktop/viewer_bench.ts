// The viewer in the desktop window, timed: a project reopened from the recent list to its first
// frame, and Play to the first moving picture with how far the drawn frames trail the clock
// after the first second. Medians of RUNS (at least 5) fresh starts, with the machine's load.
// Bundled and run by bench/desktop_play under Xvfb; a benchmark, not a test.
import { rmSync } from "node:fs";
import { loadavg } from "node:os";
import { binDir, makeHome, probePath, Program, sessionBusEnv } from "./program";
import { FPS, openFromRecent, saveNumberedProject } from "./viewer_page";

const RUNS = Math.max(5, Number(process.env.RUNS ?? 5));
const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(", ");
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

const STEPS = `
const viewerAt = performance.now();
const open = await until(() => picture() === 0);
const fromClick = performance.now() - clicked;
await new Promise((ok) => setTimeout(ok, 1000));
const played = performance.now();
h.clock.play();
await until(() => typeof picture() === "number" && picture() > 0);
const moved = performance.now() - played;
const behind = [];
await until(() => h.store.getState().playhead >= 1, 20000);
let last = -1;
await until(() => {
  const p = picture();
  const at = Math.round(h.viewer.status().time * ${FPS});
  if (typeof p === "number" && at !== last) behind.push(Math.abs(at - p));
  last = at;
  return h.store.getState().playhead >= 4 || !h.store.getState().playing;
}, 20000);
h.clock.pause();
behind.sort((a, b) => a - b);
return { open, fromClick, moved, behind: behind[Math.floor(behind.length / 2)], within1: behind.filter((b) => b <= 1).length / Math.max(1, behind.length) };`;

async function run(): Promise<{ open: number; fromClick: number; moved: number; behind: number; within1: number }> {
  const home = makeHome();
  try {
    await saveNumberedProject(home, "Bench");
    const app = new Program(probePath, home, {
      ...sessionBusEnv(),
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: openFromRecent("Bench") + STEPS,
    });
    try {
      const answer = JSON.parse((await app.line("probe ", 240_000)).slice("probe ".length));
      if (answer?.error) throw new Error(answer.error);
      return answer;
    } finally {
      await app.stop();
    }
  } finally {
    rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

async function main(): Promise<void> {
  const loadBefore = load();
  const all: Awaited<ReturnType<typeof run>>[] = [];
  for (let i = 0; i < RUNS; i++) all.push(await run());
  const f = (k: keyof (typeof all)[number], unit = " ms") =>
    `${median(all.map((a) => a[k])).toFixed(unit ? 0 : 2)}${unit}  [${all.map((a) => a[k].toFixed(unit ? 0 : 2)).join(", ")}]`;
  console.log(`viewer in the desktop window, medians of ${RUNS} fresh starts`);
  console.log(`load average before: ${loadBefore}; after: ${load()}`);
  console.log(`  reopened project, viewer to first frame   ${f("open")}`);
  console.log(`  reopened project, click to first frame    ${f("fromClick")}`);
  console.log(`  Play to the first moving picture          ${f("moved")}`);
  console.log(`  frames behind the clock after 1 s, median ${f("behind", "")}`);
  console.log(`  share of pictures within one frame        ${f("within1", "")}`);
}

main().catch((e: unknown) => {
  console.error(e);
  process.exit(1);
});
