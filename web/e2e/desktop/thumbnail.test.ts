// A project's thumbnail made in the desktop window holds the whole frame: a 9:16 clip of four
// coloured quarters, saved from the editor, gives a picture with each quarter in its place.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { make_clip, new_project, serialize_project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../../packages/preview/src/media/asset_record";
import { startHost } from "../host";
import { FFMPEG } from "../preview_media";
import { choose, makeHome, PAGE_HELPERS, probePath, Program, x } from "./program";
import { tidyUp } from "./tidy";

const { homes, programs } = tidyUp();

/** 1080 × 1920, two seconds: red top left, green top right, blue bottom left, white bottom right. */
function quarters(dir: string): string {
  const out = join(dir, "quarters.mp4");
  const box = (px: number, py: number, colour: string) => `drawbox=x=${px}:y=${py}:w=540:h=960:color=${colour}:t=fill`;
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "color=c=red:s=1080x1920:r=30:d=2",
    "-vf",
    [box(540, 0, "lime"), box(0, 960, "blue"), box(540, 960, "white"), "format=yuv420p"].join(","),
    "-c:v",
    "libx264",
    out,
  ]);
  return out;
}

const INIT = `window.__FENNLOW_E2E__ = true;
localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
localStorage.setItem("fennlow.workspace", "dadurid");`;

// The page's side: opens the project, waits for its whole picture and makes an edit; then saves,
// or leaves that to the window's close.
const pageScript = (save: boolean) => `
${PAGE_HELPERS}
(await until(() => document.querySelector(".recent-card"), "the recent project")).click();
const hooks = await until(() => window.__fennlowViewer, "the editor");
await until(() => hooks.viewer.ready.get().ready, "the first picture");
hooks.store.setState({ playhead: 1 });
window.__fennlowActions.run("mark.marker");
return ${save} ? await window.__fennlowActions.runToEnd("file.save") : true;`;

/** The colour of a pixel of a picture file as [r, g, b] (0..255). */
function pixel(file: string, px: number, py: number): number[] {
  return x("convert", file, "-crop", `1x1+${px}+${py}`, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:")
    .trim()
    .split(",")
    .map(Number);
}

describe.skipIf(!process.env.DISPLAY)("a project's thumbnail made in the window", () => {
  it.each([
    ["File › Save", true],
    ["the save of File › Exit", false],
  ])("made by %s holds the whole 9:16 frame, each quarter in its place", { timeout: 300_000 }, async (_how, save) => {
    const home = makeHome();
    homes.push(home);
    const host = await startHost({ home: home.dir });
    let id = "";
    try {
      // In the cache folder, which the program may read without a dialog.
      const media = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "thumbnail-test");
      mkdirSync(media, { recursive: true });
      const probed = await host.call("probe_media", { paths: [quarters(media)] });
      const [first] = probed.value as { ok?: ProbeRecord }[];
      expect(first?.ok).toBeDefined();
      const asset = assetFromProbe(first.ok!);
      const project = new_project({ name: "Quarters", width: 1080, height: 1920 });
      project.assets.push(asset);
      project.tracks
        .find((t) => t.main)!
        .clips.push(make_clip({ id: "clip_quarters", name: asset.name, start: 0, duration: 2, in: 0, out: 2, assetId: asset.id }));
      id = project.id;
      const path = (await host.call("new_project_path", { name: "Quarters" })).value as string;
      expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
    } finally {
      await host.stop();
    }

    const thumb = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "thumbs", `${id}.jpg`);
    const app = new Program(probePath, home, { FENNLOW_PROBE_INIT: INIT, FENNLOW_PROBE_SCRIPT: pageScript(save) });
    programs.push(app);
    expect((await app.line("probe ", 180_000)).slice("probe ".length)).toBe("true");
    if (!save) {
      await choose(app, "File", "Exit");
      expect(await app.exit()).toBe(0);
    }
    // The picture follows the save that sent it.
    for (let i = 0; i < 300 && !(existsSync(thumb) && statSync(thumb).size > 0); i++) await new Promise((ok) => setTimeout(ok, 100));
    const size = x("identify", "-format", "%w %h", thumb).trim();
    expect(size).toBe("480 853");
    const want: Array<[number, number, number[]]> = [
      [120, 213, [255, 0, 0]],
      [360, 213, [0, 255, 0]],
      [120, 640, [0, 0, 255]],
      [360, 640, [255, 255, 255]],
    ];
    const seen = want.map(([px, py]) => pixel(thumb, px, py));
    for (const [i, [, , colour]] of want.entries()) {
      for (let c = 0; c < 3; c++) expect(Math.abs(seen[i][c] - colour[c]), `quarter ${i}: ${seen[i]}`).toBeLessThanOrEqual(48);
    }
  });
});
