// The timeline's waveform in the desktop window, for files whose sound and picture start at
// different times: a click lies under the ruler where it is heard, the picture's time of the
// clip plus where the click falls in its source, counted from the first picture.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { make_clip, new_project, serialize_project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../../packages/preview/src/media/asset_record";
import { startHost } from "../host";
import { FFMPEG } from "../preview_media";
import { binDir, type Home, makeHome, probePath, Program, removeHomesAfterAll } from "./program";
import { openFromRecent } from "./viewer_page";

const homes: Home[] = [];

removeHomesAfterAll(homes);

/** Pixels a second on the timeline: a peak's bucket (a fiftieth of a second) is 4 of them. */
const ZOOM = 200;
const LENGTH = 2.5;

/** 2.5 s of picture from `pictureAt` and a click 1 s into a sound that starts at `soundAt`. */
function clicked(file: string, pictureAt: string, soundAt: string, codecs: string[]): void {
  execFileSync(FFMPEG, [
    ...["-v", "error", "-y", "-itsoffset", pictureAt, "-f", "lavfi", "-i", `testsrc=size=320x180:rate=25:duration=${LENGTH}`],
    ...["-itsoffset", soundAt, "-f", "lavfi", "-i", "aevalsrc='if(between(t,1,1.01),0.8,0)':s=48000:d=2.2"],
    // As written: a constant-rate muxer would fill the picture's late start with copies.
    ...["-map", "0:v", "-map", "1:a", "-fps_mode", "passthrough", ...codecs, file],
  ]);
}

const cases = [
  { clip: "clip_first", file: "first.mts", pictureAt: "0.4", soundAt: "0", click: 0.6, codecs: ["-c:v", "libx264", "-c:a", "mp2"] },
  { clip: "clip_late", file: "late.mp4", pictureAt: "0", soundAt: "0.3", click: 1.3, codecs: ["-c:v", "libx264", "-c:a", "aac"] },
];

describe.skipIf(!process.env.DISPLAY)("the timeline's waveform in the desktop window", () => {
  it("draws a click where it is heard where sound and picture start apart", { timeout: 240_000 }, async () => {
    const home = makeHome();
    homes.push(home);
    const media = join(home.env.XDG_CACHE_HOME, "com.tolvdevelopers.fennlow", "waveform-test");
    mkdirSync(media, { recursive: true });
    const files = cases.map((c) => {
      const file = join(media, c.file);
      clicked(file, c.pictureAt, c.soundAt, [...c.codecs.slice(0, 2), "-pix_fmt", "yuv420p", ...c.codecs.slice(2)]);
      return file;
    });
    const host = await startHost({ home: home.dir });
    try {
      const probed = await host.call("probe_media", { paths: files });
      const assets = (probed.value as { ok?: ProbeRecord }[]).map((r) => {
        if (!r.ok) throw new Error("probe failed: " + JSON.stringify(probed.value));
        return assetFromProbe(r.ok);
      });
      const p = new_project({ name: "Clicks", width: 320, height: 180, fps: { num: 25, den: 1 } });
      p.assets.push(...assets);
      const main = p.tracks.find((t) => t.main)!;
      cases.forEach((c, i) =>
        main.clips.push(
          make_clip({ id: c.clip, name: c.file, start: i * LENGTH, duration: LENGTH, in: 0, out: LENGTH, assetId: assets[i].id }),
        ),
      );
      const path = (await host.call("new_project_path", { name: "Clicks" })).value as string;
      const saved = await host.call("save_project", { path, json: serialize_project(p) });
      if (!saved.ok) throw new Error("save failed: " + JSON.stringify(saved.value));
    } finally {
      await host.stop();
    }

    // In the full workspace a video clip draws its sound under its pictures: each clip's
    // waveform canvas is read back and its tallest bar taken, in seconds of the clip.
    const app = new Program(probePath, home, {
      FENNLOW_SIDECAR_DIR: binDir,
      FENNLOW_PROBE_SCRIPT: `try {${openFromRecent("Clicks")}
window.__fennlowActions.run("view.dadurid");
await until(() => window.__fennlowViewer.store.getState().workspace === "dadurid");
window.__fennlowViewer.store.setState({ zoom: ${ZOOM} });
const wave = (id) => document.querySelector('[data-clip="' + id + '"] canvas.tl-wave');
const tallest = (id) => {
  const c = wave(id);
  if (!c || c.width < ${ZOOM * LENGTH - 2} * window.devicePixelRatio) return null;
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let best = 0, at = null;
  for (let x = 0; x < c.width; x++) {
    let n = 0;
    for (let y = 0; y < c.height; y++) if (d[(y * c.width + x) * 4 + 3] > 0) n++;
    if (n > best) { best = n; at = x; }
  }
  // Bars of silence are a pixel high; the click's reaches most of the strip.
  return best > c.height / 2 ? (at / window.devicePixelRatio + parseFloat(c.style.left)) / ${ZOOM} : null;
};
const out = {};
for (const id of ${JSON.stringify(cases.map((c) => c.clip))}) {
  await until(() => tallest(id) !== null);
  out[id] = tallest(id);
}
return { out };
} catch (e) { return { error: String(e && e.message || e) }; }`,
    });
    try {
      const answer = JSON.parse((await app.line("probe ", 200_000)).slice("probe ".length)) as {
        out?: Record<string, number>;
        error?: string;
      };
      expect(answer.error).toBeUndefined();
      console.log("clicks drawn at " + JSON.stringify(answer.out));
      // Within a peak's bucket and a bar's width.
      for (const c of cases) expect(Math.abs(answer.out![c.clip] - c.click), c.file).toBeLessThanOrEqual(0.03);
    } finally {
      await app.stop();
    }
  });
});
