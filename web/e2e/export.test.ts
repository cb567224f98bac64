// Exporting from the page against the real native side: a project of generated media with a
// grade and a LUT file, an animated title, an animated sticker, a cross-dissolve, a keyframed
// move and music with fades goes through the export sheet, and ffprobe checks the file.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, realpathSync, statSync, writeFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  add_sticker,
  add_text,
  cssFontFamily,
  default_grade,
  estimate_export_size,
  export_settings_for,
  make_clip,
  new_project,
  project_duration,
  type Project,
} from "@fennlow/engine";
import { exportThroughSheet, openSavedProject, probeAsset, startExportBench, viewerPicture, type ExportBench } from "./export_page";
import { renamedSerif } from "./font_files";
import { FFMPEG } from "./preview_media";

const FFPROBE = process.env.FENNLOW_TEST_FFPROBE ?? "/usr/bin/ffprobe";

let bench: ExportBench;
let host: ExportBench["host"];
let media: string;
let out: string;

beforeAll(async () => {
  bench = await startExportBench("export-test");
  ({ host, media, out } = bench);
});

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
});

function ff(args: string[]): void {
  execFileSync(FFMPEG, ["-v", "error", "-y", ...args]);
}

function footage(): { a: string; b: string; music: string; lut: string } {
  const a = join(media, "a.mp4");
  const b = join(media, "b.mp4");
  const music = join(media, "music.m4a");
  ff(["-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", a]);
  ff(["-f", "lavfi", "-i", "smptebars=s=320x180:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", b]);
  ff(["-f", "lavfi", "-i", "sine=f=330:r=48000:d=6", "-c:a", "aac", music]);
  // A 2 × 2 × 2 cube that warms the picture a little.
  const lut = join(media, "warm.cube");
  const rows: string[] = [];
  for (let bl = 0; bl < 2; bl++)
    for (let g = 0; g < 2; g++) for (let r = 0; r < 2; r++) rows.push(`${Math.min(1, r + 0.1)} ${g} ${bl * 0.9}`);
  writeFileSync(lut, `TITLE "warm"\nLUT_3D_SIZE 2\n${rows.join("\n")}\n`);
  return { a, b, music, lut };
}

async function buildProject(): Promise<Project> {
  const f = footage();
  const [a, b, music] = await Promise.all([probeAsset(host, f.a), probeAsset(host, f.b), probeAsset(host, f.music)]);
  let p = new_project({ name: "Export run", width: 320, height: 180, fps: { num: 25, den: 1 } });
  p.assets.push(a, b, music);
  const grade = default_grade();
  grade.lut = { kind: "file", path: f.lut, name: "warm", strength: 0.8 };
  const main = p.tracks[0];
  main.clips.push(
    make_clip({ id: "clip_00000000000a", name: "A", start: 0, duration: 2, in: 0.5, out: 2.5, assetId: a.id, grade }),
    make_clip({
      id: "clip_00000000000b",
      name: "B",
      start: 2,
      duration: 2,
      in: 0.5,
      out: 2.5,
      assetId: b.id,
      transitionIn: { kind: "cross-dissolve", duration: 0.5 },
    }),
  );
  p.tracks[1].clips.push(
    make_clip({ id: "clip_00000000000c", name: "Music", start: 0, duration: 4, in: 0, out: 4, assetId: music.id, fadeIn: 0.5, fadeOut: 1 }),
  );
  p = add_text(p, { at: 0.5, duration: 1.2, text: "Hello", id: "clip_0000000000d1" });
  p = add_sticker(p, { at: 1, duration: 2, set: "fluent", stickerId: "1f606", animation: "bounce", id: "clip_0000000000e1" });
  // The sticker drifts to the right over its life.
  for (const t of p.tracks) {
    for (const c of t.clips)
      if (c.id === "clip_0000000000e1")
        c.keyframes = {
          x: [
            { t: 0, v: -80, ease: "linear" },
            { t: 2, v: 80, ease: "linear" },
          ],
        };
  }
  expect(p.tracks.some((t) => t.kind === "audio")).toBe(true);
  return p;
}

const openProject = (project: Project) => openSavedProject(bench, project);

function streams(path: string): {
  format: { duration: string };
  streams: { codec_type: string; codec_name: string; width?: number; height?: number; nb_frames?: string }[];
} {
  return JSON.parse(
    execFileSync(FFPROBE, ["-v", "error", "-count_frames", "-show_format", "-show_streams", "-of", "json", path], { encoding: "utf8" }),
  );
}

/** Exports with the custom preset as it stands: H.264 at the project's size. */
const exportH264 = (page: Page, name: string) =>
  exportThroughSheet(bench, page, name, async (sheet) => {
    await expect.poll(() => sheet.textContent()).toContain("320×180 · 25 fps · H.264");
  });

describe("exporting from the page", () => {
  it("exports a project with a grade, a LUT, a title, a sticker, a dissolve, a move and music", { timeout: 420_000 }, async () => {
    const project = await buildProject();
    const page = await openProject(project);
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));

    const file = await exportH264(page, "Export run");
    expect(file).toBe(join(out, "Export run.mp4"));
    const info = streams(file);
    const video = info.streams.find((s) => s.codec_type === "video")!;
    const audio = info.streams.find((s) => s.codec_type === "audio")!;
    expect([video.codec_name, video.width, video.height, audio.codec_name]).toEqual(["h264", 320, 180, "aac"]);
    // The length to the frame: every frame of the timeline, no more.
    const frames = Math.round(project_duration(project) * 25);
    expect(Number(video.nb_frames)).toBe(frames);
    expect(Math.abs(Number(info.format.duration) - frames / 25)).toBeLessThan(0.05);
    // The sheet's estimate is a ceiling for this short, simple picture.
    const estimate = estimate_export_size(export_settings_for("custom", project), project_duration(project));
    expect(statSync(file).size).toBeLessThanOrEqual(estimate);

    // The title was drawn (animated: one picture per frame) and the job ran: its scratch folder is gone.
    const scratch = join(realpathSync(host.home), "cache", "com.tolvdevelopers.fennlow", "export-tmp");
    const left = (() => {
      try {
        return readdirSync(scratch);
      } catch {
        return [];
      }
    })();
    expect(left).toEqual([]);

    // A second export to the same name, confirmed in the save dialog, replaces the file whole.
    // The name is answered as the dialog shows it once taken: with its extension (typed without
    // one, the dialog would come again with the final name before anything is replaced).
    const second = await exportH264(page, "Export run.mp4");
    expect(second).toBe(file);
    expect(Number(streams(second).streams.find((s) => s.codec_type === "video")!.nb_frames)).toBe(frames);
    expect(readdirSync(out).sort()).toEqual(["Export run.mp4"]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("draws its pictures while the page has no idle time", { timeout: 240_000 }, async () => {
    // A title that fades in and out over a second each: 25 pictures of its own to encode.
    let p = new_project({ name: "Busy page", width: 320, height: 180, fps: { num: 25, den: 1 } });
    p.tracks[0].clips.push(make_clip({ id: "clip_0000000000b1", name: "Plate", start: 0, duration: 4, in: 0, out: 4, colour: "#203040" }));
    p = add_text(p, { at: 0, duration: 4, text: "Busy", id: "clip_0000000000b2" });
    for (const t of p.tracks) for (const c of t.clips) if (c.text) Object.assign(c.text, { animInDuration: 1, animOutDuration: 1 });
    const page = await openProject(p);
    // A page kept busy with small tasks has no idle time (a blurred sheet over a window the
    // compositor draws in software did the same): Chromium's own canvas encoder waits a second
    // for idle time before each picture.
    await page.evaluate(() => {
      const w = window as unknown as { __busy: boolean };
      w.__busy = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        if (w.__busy) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
    });
    let pressed = 0;
    let sent = 0;
    page.on("request", (r) => {
      if (r.url().includes("/ipc/start_export")) sent = performance.now();
    });
    const file = await exportThroughSheet(bench, page, "Busy page", async (sheet) => {
      await expect.poll(() => sheet.textContent()).toContain("320×180 · 25 fps · H.264");
      pressed = performance.now();
    });
    await page.evaluate(() => ((window as unknown as { __busy: boolean }).__busy = false));
    expect(Number(streams(file).streams.find((s) => s.codec_type === "video")!.nb_frames)).toBe(100);
    // Waiting for idle time, the 25 pictures took 25 seconds or more; a loaded two-core machine
    // takes about 9 s without waiting.
    expect(sent).toBeGreaterThan(pressed);
    expect(sent - pressed).toBeLessThan(15_000);
    await page.context().close();
  });

  it("draws titles at their size in imported families that are no CSS name, in the viewer and the file", { timeout: 300_000 }, async () => {
    // A family with a leading digit and one with a quotation mark, each a title of its own second.
    const families = ["04b03Fennlow", 'Fenn"low Tst'];
    const dir = join(realpathSync(host.home), "title-fonts");
    mkdirSync(dir, { recursive: true });
    await host.test("dialogs", { answers: [families.map((f) => renamedSerif(dir, f))] });
    const imported = (await host.call("fonts_import")).value as { font?: { family: string } }[];
    expect(imported.map((i) => i.font?.family)).toEqual(families);
    const SIZE = 80;
    let p = new_project({ name: "Title fonts", width: 320, height: 180, fps: { num: 25, den: 1 } });
    p.tracks[0].clips.push(make_clip({ id: "clip_0000000000a9", name: "Plate", start: 0, duration: 2, in: 0, out: 2, colour: "#000000" }));
    families.forEach((font, i) => {
      p = add_text(p, { at: i, duration: 1, text: "BIG", id: "clip_0000000000c" + i, style: { font, size: SIZE, colour: "#FFFFFF" } });
    });
    const page = await openProject(p);
    // Both families are in the document's fonts before the viewer's picture is read.
    await page.waitForFunction((names) => names.every((n) => document.fonts.check("80px " + n, "BIG")), families.map(cssFontFamily), {
      timeout: 60_000,
    });
    /** How many rows of the picture hold the title's white ink (channels per pixel: `step`). */
    const inkRows = (pixels: Uint8Array, step: number) => {
      let rows = 0;
      for (let y = 0; y < 180; y++) {
        let inked = false;
        for (let x = 0; x < 320 && !inked; x++) inked = pixels[(y * 320 + x) * step] > 128;
        if (inked) rows++;
      }
      return rows;
    };
    const file = await exportH264(page, "Title fonts");
    for (const [i, family] of families.entries()) {
      const t = i + 0.5;
      const viewer = inkRows(await viewerPicture(page, t, 320, 180), 4);
      const frame = execFileSync(FFMPEG, [
        "-v",
        "error",
        "-ss",
        String(t),
        "-i",
        file,
        "-frames:v",
        "1",
        "-f",
        "rawvideo",
        "-pix_fmt",
        "gray",
        "-",
      ]);
      const exported = inkRows(new Uint8Array(frame), 1);
      // Capitals stand about 0.73 of the size; the canvas's 10px default would stand 7 rows.
      for (const [where, rows] of [
        ["the viewer", viewer],
        ["the file", exported],
      ] as const) {
        expect(rows, family + " in " + where).toBeGreaterThan(SIZE * 0.6);
        expect(rows, family + " in " + where).toBeLessThan(SIZE);
      }
    }
    await page.context().close();
  });

  it("cancelling mid-export goes back to the sheet and leaves no working file", { timeout: 240_000 }, async () => {
    const long = join(media, "long.mp4");
    ff(["-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=40", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", long]);
    const asset = await probeAsset(host, long);
    const p = new_project({ name: "Cancel run", width: 1280, height: 720, fps: { num: 25, den: 1 } });
    p.assets.push(asset);
    p.tracks[0].clips.push(make_clip({ id: "clip_0000000000f1", name: "Long", start: 0, duration: 40, in: 0, out: 40, assetId: asset.id }));
    const page = await openProject(p);
    await host.test("dialogs", { answers: [[join(out, "Cancel run")]] });
    await page.evaluate(() =>
      (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.export"),
    );
    await page.getByRole("dialog", { name: "Export" }).getByRole("button", { name: "Export", exact: true }).click();
    const running = page.getByRole("dialog", { name: "Exporting" });
    await running.waitFor();
    // Wait for the encoder to have written something, then stop it.
    await expect.poll(() => readdirSync(out).some((n) => n.startsWith("Cancel run")), { timeout: 60_000 }).toBe(true);
    await running.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("dialog", { name: "Export" }).getByRole("button", { name: "Export", exact: true }).waitFor({ timeout: 30_000 });
    expect(readdirSync(out).filter((n) => n.startsWith("Cancel run"))).toEqual([]);
    await page.context().close();
  });

  it("an export into a folder the system refuses says so once, and the next one starts elsewhere", { timeout: 240_000 }, async () => {
    const short = join(media, "short.mp4");
    ff(["-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", short]);
    const asset = await probeAsset(host, short);
    const p = new_project({ name: "Refused run", width: 160, height: 90, fps: { num: 25, den: 1 } });
    p.assets.push(asset);
    p.tracks[0].clips.push(make_clip({ id: "clip_0000000000e1", name: "Short", start: 0, duration: 1, in: 0, out: 1, assetId: asset.id }));
    const page = await openProject(p);
    const exportTo = async (path: string) => {
      await host.test("dialogs", { answers: [[path]] });
      await page.getByRole("dialog", { name: "Export" }).getByRole("button", { name: "Export", exact: true }).click();
    };
    await page.evaluate(() =>
      (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.export"),
    );
    // /sys refuses every writer, root too.
    await exportTo("/sys/Refused run.mp4");
    const failed = page.getByRole("dialog", { name: "Export stopped" });
    await failed.waitFor({ timeout: 60_000 });
    expect(await failed.getByRole("alert").textContent()).toBe("Fennlow can't write to /sys.");
    expect((await failed.textContent())!.match(/stopped/gi)).toHaveLength(1);
    await failed.getByRole("button", { name: "Try again" }).click();

    await exportTo(join(out, "Refused run"));
    const done = page.getByRole("dialog", { name: "Exported" });
    await done.waitFor({ timeout: 120_000 });
    const shown = (await host.test("dialogs")) as Array<{ title: string | null; startFolder: string | null }>;
    const asked = shown.filter((d) => d.title === "Export");
    expect(asked.length).toBeGreaterThanOrEqual(2);
    expect(asked[asked.length - 1].startFolder).not.toBe("/sys");
    await done.getByRole("button", { name: "Done" }).click();
    await page.context().close();
  });
});
