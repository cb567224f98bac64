// The converter screen in Chromium against the real native side.
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import { ffmpegFile } from "./media_cache";

let host: Host;
let browser: Browser;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

async function openConverter(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.getByRole("button", { name: "Convert", exact: true }).click();
  await page.getByRole("heading", { name: "Convert", exact: true }).waitFor();
  return page;
}

describe("the converter screen", () => {
  it("opens from Home with the drop zone, the presets and the starting summary, and Escape goes back", async () => {
    const page = await openConverter();
    await page.getByRole("button", { name: /Drop videos, sound or pictures/ }).waitFor();
    const presets = page.getByRole("radiogroup", { name: "Presets" }).getByRole("radio");
    expect(await presets.count()).toBe(7);
    expect(await page.getByRole("radio", { name: /Smaller file/ }).getAttribute("aria-checked")).toBe("true");
    await page.getByText("MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s").waitFor();
    expect(await page.getByRole("button", { name: "Convert", exact: true }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    await page.context().close();
  });

  it("switches to posters with their own controls and back to the starting preset", async () => {
    const page = await openConverter();
    const ops = page.getByRole("radiogroup", { name: "Operation" });
    await ops.getByRole("radio", { name: "Poster" }).click();
    await page.getByText("JPG picture, the best frame").waitFor();
    expect(await page.getByRole("radiogroup", { name: "Presets" }).count()).toBe(0);
    await page.getByRole("radio", { name: "PNG" }).click();
    await page.getByText("PNG picture, the best frame").waitFor();
    await ops.getByRole("radio", { name: "Convert" }).click();
    await page.getByText("MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s").waitFor();
    await page.getByRole("radio", { name: /Social ready/ }).click();
    await page.getByText("MP4 · H.264 · 1080×1920 · 30 fps · AAC 192 kb/s · -14 LUFS").waitFor();
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.getByRole("combobox", { name: "File" }).waitFor();
    // The engine's encoder list has loaded: the graphics-chip switch shows only where a chip encoder works.
    await page.getByRole("combobox", { name: "Picture" }).selectOption("hevc");
    await page.getByText("MP4 · HEVC (H.265) · 1080×1920").waitFor();
    await page.context().close();
  });
});

// Small generated media in a folder of the host's home; a drop grants the page its files. Two
// tests use the same long source under names of their own: it is encoded once (media_cache).
function media(name: string, ...args: string[]): string {
  return ffmpegFile(join(host.home, "media", name), ["-v", "error", "-y", ...args], "ffmpeg");
}

function probe(path: string): { streams: Record<string, string | number>[] } {
  return JSON.parse(execFileSync("ffprobe", ["-v", "error", "-print_format", "json", "-show_streams", path], { encoding: "utf8" }));
}

/** Integrated loudness as ffmpeg's ebur128 measures it. */
function loudness(path: string): number {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-nostats", "-i", path, "-map", "0:a:0", "-af", "ebur128", "-f", "null", "-"], {
    encoding: "utf8",
  });
  const m = /I:\s*(-?[\d.]+) LUFS\s*\n\s*Threshold/.exec(run.stderr);
  return m ? Number(m[1]) : NaN;
}

interface Snapshot {
  id: string;
  state: string;
  output: string;
}

async function jobs(): Promise<Snapshot[]> {
  return (await host.call("convert_list")).value as Snapshot[];
}

/** Drops files and waits until each row shows its facts. */
async function drop(page: Page, paths: string[]): Promise<void> {
  // The screen starts listening for drops as it opens; a drop before that is dropped again
  // (the list takes each file once).
  await expect
    .poll(async () => {
      await host.test("drop", { paths, x: 300, y: 300 });
      return page.locator("li.convert-file").count();
    })
    .toBeGreaterThanOrEqual(paths.length);
  for (const p of paths) await page.locator(`li[data-path="${p}"] .convert-file__facts`).waitFor();
}

/** Presses the footer's button and waits until the queue's new jobs are finished. */
async function submit(page: Page, label: string | RegExp, count = 1): Promise<Snapshot[]> {
  const before = new Set((await jobs()).map((j) => j.id));
  await page.locator(".convert-footer").getByRole("button", { name: label }).click();
  let fresh: Snapshot[] = [];
  await expect
    .poll(
      async () => {
        fresh = (await jobs()).filter((j) => !before.has(j.id));
        return fresh.length === count && fresh.every((j) => ["done", "failed", "cancelled"].includes(j.state));
      },
      { timeout: 120_000 },
    )
    .toBe(true);
  for (const j of fresh) await page.locator(`li[data-job="${j.id}"].is-${j.state}`).waitFor();
  return fresh;
}

describe("conversions", () => {
  it("makes a clip social ready: upright 1080×1920 at 30 fps and -14 LUFS", async () => {
    const clip = media(
      "wide.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=640x360:r=25:d=3",
      "-f",
      "lavfi",
      "-i",
      "sine=f=440:d=3,volume=-30dB",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
    );
    const page = await openConverter();
    await drop(page, [clip]);
    await page.getByRole("radio", { name: /Social ready/ }).click();
    const [job] = await submit(page, "Convert");
    expect(job.state).toBe("done");
    const streams = probe(job.output).streams;
    const video = streams.find((s) => s.codec_type === "video")!;
    expect([video.width, video.height, video.avg_frame_rate]).toEqual([1080, 1920, "30/1"]);
    expect(Math.abs(loudness(job.output) - -14)).toBeLessThan(1.5);
    // What the compiler decided shows with the job.
    await page
      .locator(`li[data-job="${job.id}"]`)
      .getByRole("list", { name: "Notes" })
      .getByText("Smart fit puts the picture on a blurred copy of itself.")
      .waitFor();
    await page.context().close();
  });

  it("makes a poster after the GIF preset at the full size the panel names", async () => {
    const clip = media("wide poster.mp4", "-f", "lavfi", "-i", "testsrc2=s=960x540:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p");
    const page = await openConverter();
    await drop(page, [clip]);
    await page.getByRole("radio", { name: /GIF/ }).click();
    await page.getByRole("radiogroup", { name: "Operation" }).getByRole("radio", { name: "Poster" }).click();
    expect(await page.getByRole("combobox", { name: "Picture size" }).inputValue()).toBe("0");
    await page.locator(`li[data-path="${clip}"] .convert-file__out`).getByText("JPG · 960×540").waitFor();
    const [poster] = await submit(page, "Save poster");
    expect(probe(poster.output).streams[0]).toMatchObject({ width: 960, height: 540 });
    await page.context().close();
  });

  it("says the folder is the problem when the data folder is chosen for the new files", async () => {
    const page = await openConverter();
    await host.test("dialogs", { answers: [[join(host.home, "data", "com.tolvdevelopers.fennlow")]] });
    await page.getByRole("button", { name: "Beside the originals" }).click();
    await page.getByText("Fennlow can't save converted files in that folder. Choose another one.").waitFor();
    expect(await page.getByRole("button", { name: "Beside the originals" }).count()).toBe(1);
    await page.context().close();
  });

  it("saves a poster and a contact sheet, and shows and opens the poster", async () => {
    const clip = media(
      "still source.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=320x180:r=30:d=4",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "30",
    );
    const page = await openConverter();
    await drop(page, [clip]);
    const ops = page.getByRole("radiogroup", { name: "Operation" });
    await ops.getByRole("radio", { name: "Poster" }).click();
    const [poster] = await submit(page, "Save poster");
    expect(poster.output).toMatch(/still source poster\.jpg$/);
    expect(probe(poster.output).streams[0]).toMatchObject({ codec_name: "mjpeg", width: 320, height: 180 });
    await page.locator(`li[data-job="${poster.id}"]`).getByRole("button", { name: "Show in folder" }).click();
    await page.locator(`li[data-job="${poster.id}"]`).getByRole("button", { name: "Open" }).click();
    await expect.poll(async () => JSON.stringify(await host.test("opened"))).toContain("still source poster.jpg");
    await ops.getByRole("radio", { name: "Sheet" }).click();
    await page.getByRole("radio", { name: "PNG" }).click();
    const [sheet] = await submit(page, "Make contact sheets");
    expect(sheet.output).toMatch(/still source contact sheet\.png$/);
    const tile = probe(sheet.output).streams[0];
    // Four tiles of 360 across with 8 between them and 16 around.
    expect(tile).toMatchObject({ codec_name: "png", width: 4 * 360 + 3 * 8 + 2 * 16 });
    await page.context().close();
  });

  it("joins two clips as they are and by re-encoding, and loops a GIF", async () => {
    const make = (name: string, colour: string) =>
      media(
        name,
        "-f",
        "lavfi",
        "-i",
        `color=c=${colour}:s=320x240:r=30:d=1`,
        "-f",
        "lavfi",
        "-i",
        "sine=d=1",
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        "-c:a",
        "aac",
        "-shortest",
      );
    const a = make("join a.mp4", "red");
    const b = make("join b.mp4", "blue");
    const page = await openConverter();
    await drop(page, [a, b]);
    await page.getByRole("radiogroup", { name: "Operation" }).getByRole("radio", { name: "Join" }).click();
    await page.getByRole("heading", { name: "Join in this order" }).waitFor();
    await page.getByRole("radio", { name: /Web/ }).click();
    const [encoded] = await submit(page, "Join");
    expect(encoded.output).toMatch(/join a and 1 more\.mp4$/);
    const frames = (path: string) =>
      Number(
        execFileSync(
          "ffprobe",
          ["-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
          { encoding: "utf8" },
        ).trim(),
      );
    // Two seconds at 30 fps; the re-encoded join may hold one more frame for the sound's tail.
    expect(frames(encoded.output)).toBeGreaterThanOrEqual(60);
    expect(frames(encoded.output)).toBeLessThanOrEqual(61);
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.getByRole("combobox", { name: "Picture" }).selectOption("copy");
    await page.getByRole("combobox", { name: "Sound codec" }).selectOption("copy");
    const [copied] = await submit(page, "Join");
    expect(copied.output).toMatch(/join a and 1 more 2\.mp4$/);
    expect(frames(copied.output)).toBe(60);
    await page.getByRole("combobox", { name: "File" }).selectOption("gif");
    await page.getByRole("radiogroup", { name: "Operation" }).getByRole("radio", { name: "Convert" }).click();
    await page.getByRole("radio", { name: /GIF/ }).click();
    const gifs = await submit(page, "Convert 2 files", 2);
    for (const g of gifs) expect(probe(g.output).streams[0]).toMatchObject({ codec_name: "gif", width: 320 });
    await page.context().close();
  });

  it("tries a cancelled job again under a new id", async () => {
    const long = media(
      "long.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=1280x720:r=30:d=20",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
    );
    const page = await openConverter();
    await drop(page, [long]);
    await page.getByRole("radio", { name: /Archive master/ }).click();
    const before = new Set((await jobs()).map((j) => j.id));
    await page.locator(".convert-footer").getByRole("button", { name: "Convert" }).click();
    let job: Snapshot | undefined;
    await expect.poll(async () => (job = (await jobs()).find((j) => !before.has(j.id)))?.state).toBe("running");
    await page.locator(`li[data-job="${job!.id}"]`).getByRole("button", { name: "Cancel" }).click();
    await page.locator(`li[data-job="${job!.id}"].is-cancelled`).getByRole("button", { name: "Try again" }).click();
    await page.locator(`li[data-job="${job!.id}"]`).waitFor({ state: "detached" });
    let again: Snapshot | undefined;
    await expect
      .poll(async () => (again = (await jobs()).find((j) => !before.has(j.id) && j.id !== job!.id))?.state, { timeout: 120_000 })
      .toBe("done");
    expect((await jobs()).some((j) => j.id === job!.id)).toBe(false);
    await page.locator(`li[data-job="${again!.id}"].is-done`).waitFor();
    await page.context().close();
  });

  it("smart-cuts H.264: decodes cleanly and copies the middle frames unchanged", async () => {
    // Keyframes every second at 30 fps; the cut 1.5 s to 4.5 s copies 2 s to 4 s as it is.
    const clip = media(
      "smart.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=320x240:r=30:d=6",
      "-f",
      "lavfi",
      "-i",
      "sine=d=6",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "30",
      "-keyint_min",
      "30",
      "-sc_threshold",
      "0",
      "-c:a",
      "aac",
      "-shortest",
    );
    const page = await openConverter();
    await drop(page, [clip]);
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.locator("label.fen-switch", { hasText: "Keep only part of each file" }).click();
    const field = (name: string) => page.getByRole("textbox", { name, exact: true });
    await field("To").fill("4.5");
    await field("To").press("Enter");
    await field("From").fill("1.5");
    await field("From").press("Enter");
    await page.getByRole("radiogroup", { name: "Cut mode" }).getByRole("radio", { name: "Smart" }).click();
    // A copied picture keeps its size.
    await page.getByRole("combobox", { name: "Frame size" }).selectOption("original");
    await page.getByText("0:02 to 0:05, smart cut").waitFor();
    const [job] = await submit(page, "Convert");
    expect(job.state).toBe("done");
    const decode = spawnSync("ffmpeg", ["-v", "error", "-i", job.output, "-f", "null", "-"], { encoding: "utf8" });
    expect(decode.stderr).toBe("");
    const hashes = (path: string) =>
      execFileSync("ffmpeg", ["-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"], { encoding: "utf8" })
        .split("\n")
        .filter((l) => l !== "" && !l.startsWith("#"))
        .map((l) => l.split(",").pop()!.trim());
    const source = hashes(clip);
    const cut = hashes(job.output);
    expect(cut.length).toBe(90);
    expect(cut.slice(15, 75)).toEqual(source.slice(60, 120));
    await page.context().close();
  });
});

/** Presses the footer's button and answers the new jobs as `convert_add` answered them. */
async function press(page: Page, label: string | RegExp, count = 1): Promise<Snapshot[]> {
  const before = new Set((await jobs()).map((j) => j.id));
  await page.locator(".convert-footer").getByRole("button", { name: label }).click();
  let fresh: Snapshot[] = [];
  await expect.poll(async () => (fresh = (await jobs()).filter((j) => !before.has(j.id))).length).toBe(count);
  return fresh;
}

/** The loop count of an animated WebP (its ANIM chunk) and its number of frames (ANMF chunks). */
function webpAnimation(path: string): { loops: number; frames: number } {
  const b = readFileSync(path);
  expect(b.toString("latin1", 0, 4)).toBe("RIFF");
  expect(b.toString("latin1", 8, 12)).toBe("WEBP");
  let loops = -1;
  let frames = 0;
  for (let at = 12; at + 8 <= b.length;) {
    const kind = b.toString("latin1", at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (kind === "ANIM") loops = b.readUInt16LE(at + 8 + 4);
    if (kind === "ANMF") frames++;
    at += 8 + size + (size % 2);
  }
  return { loops, frames };
}

describe("the queue, animations and the information sheet", () => {
  it("holds the queue: a job added while held waits through a start, and Resume all starts it", async () => {
    const long = media(
      "hold long.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=1280x720:r=30:d=20",
      "-c:v",
      "libx264",
      "-preset",
      "ultrafast",
      "-pix_fmt",
      "yuv420p",
    );
    const short = media("hold short.mp4", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p");
    const page = await openConverter();
    await drop(page, [long]);
    await page.getByRole("radio", { name: /Archive master/ }).click();
    const [first] = await press(page, "Convert");
    const firstRow = page.locator(`li[data-job="${first.id}"]`);
    await page.locator(`li[data-job="${first.id}"].is-running`).waitFor();
    await page.getByRole("button", { name: "Pause all" }).click();
    await page
      .locator(`li[data-job="${first.id}"].is-paused`)
      .getByText(/^Paused at \d+%$/)
      .waitFor();
    await page.getByTestId("queue-status").getByText("Paused", { exact: true }).waitFor();

    // Added while held: it waits, even through a start that raising "At once" makes.
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await drop(page, [short]);
    await page.getByRole("radio", { name: /Web/ }).click();
    const [held] = await press(page, "Convert");
    expect(held.state).toBe("queued");
    const heldRow = page.locator(`li[data-job="${held.id}"]`);
    await heldRow.getByText("Waiting", { exact: true }).waitFor();
    const raised = page.waitForResponse((r) => r.url().includes("/ipc/convert_set_concurrency"));
    await page.getByRole("combobox", { name: "At once" }).selectOption("3");
    await raised;
    const states = Object.fromEntries((await jobs()).map((j) => [j.id, j.state]));
    expect([states[first.id], states[held.id]]).toEqual(["paused", "queued"]);

    // Released, both go on: the held one to its end, the paused one from where it was.
    await page.getByRole("button", { name: "Resume all" }).click();
    await page.locator(`li[data-job="${held.id}"].is-done`).waitFor({ timeout: 120_000 });
    expect(probe((await jobs()).find((j) => j.id === held.id)!.output).streams[0]).toMatchObject({ codec_type: "video" });
    await expect.poll(async () => ["running", "queued", "done"].includes((await jobs()).find((j) => j.id === first.id)!.state)).toBe(true);
    await firstRow
      .getByRole("button", { name: "Cancel" })
      .click({ timeout: 5_000 })
      .catch(() => undefined);
    await page.context().close();
  });

  it("makes animated WebPs that loop forever or play once", async () => {
    const clip = media("anim.mp4", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p");
    const page = await openConverter();
    await drop(page, [clip]);
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.getByRole("combobox", { name: "File" }).selectOption("webp");
    const cases: [boolean, number][] = [
      [true, 0],
      [false, 1],
    ];
    for (const [forever, loops] of cases) {
      const loop = page.getByRole("switch", { name: "Loop forever" });
      if ((await loop.isChecked()) !== forever) await page.locator("label.fen-switch", { hasText: "Loop forever" }).click();
      await expect.poll(() => loop.isChecked()).toBe(forever);
      const [job] = await submit(page, "Convert");
      expect(job.state).toBe("done");
      expect(job.output).toMatch(/\.webp$/);
      const anim = webpAnimation(job.output);
      expect(anim.loops).toBe(loops);
      expect(anim.frames).toBeGreaterThan(1);
    }
    await page.context().close();
  });

  it("keeps a file's 3,000-character tag inside the information sheet, and the whole of it", async () => {
    const long = "x".repeat(2000) + " " + "y".repeat(999);
    const clip = media(
      "long tag.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=160x90:r=25:d=1",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-metadata",
      `comment=${long}`,
    );
    const page = await openConverter();
    await drop(page, [clip]);
    await page.locator(`li[data-path="${clip}"]`).getByRole("button", { name: "Info" }).click();
    const sheet = page.getByRole("dialog", { name: "Media info" });
    const details = sheet.getByRole("region", { name: "Details" });
    const value = details.locator("dt", { hasText: /^Comment$/ }).locator("xpath=following-sibling::dd[1]");
    await value.waitFor();
    expect(await value.textContent()).toBe(long);
    const fits = await sheet.evaluate(
      (card, cell) => {
        const edge = card.getBoundingClientRect().right;
        const box = cell.getBoundingClientRect();
        return {
          inside: box.right <= edge + 0.5 && cell.closest("section")!.getBoundingClientRect().right <= edge + 0.5,
          // Nothing in the sheet runs past its edge, and the value's last line can be scrolled to.
          sheetOverflows: card.scrollWidth > card.clientWidth,
          reachable: cell.scrollHeight <= cell.clientHeight || getComputedStyle(cell).overflowY === "auto",
        };
      },
      await value.elementHandle(),
    );
    expect(fits).toEqual({ inside: true, sheetOverflows: false, reachable: true });
    await page.context().close();
  });

  it("keeps Tab inside the information sheet and gives the focus back to its Info button", async () => {
    const clip = media("focus.mp4", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p");
    const page = await openConverter();
    await drop(page, [clip]);
    const info = page.locator(`li[data-path="${clip}"]`).getByRole("button", { name: "Info" });
    await info.focus();
    await page.keyboard.press("Enter");
    const sheet = page.getByRole("dialog", { name: "Media info" });
    await sheet.getByRole("button", { name: "Done" }).waitFor();
    const focusInSheet = () => sheet.evaluate((el) => el.contains(document.activeElement));
    await expect.poll(focusInSheet).toBe(true);
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      expect(await focusInSheet(), `Tab ${i + 1}`).toBe(true);
    }
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await expect.poll(() => info.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.context().close();
  });

  it("shows a rotated 29.97 fps clip's shown size and frame rate in the information sheet", async () => {
    const plain = media(
      "phone plain.mp4",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=320x240:r=30000/1001:d=2",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
    );
    // The display matrix's angle as ffprobe reads it, and the turn the sheet shows (the other way round).
    const cases: [number, string][] = [
      [90, "270°"],
      [-90, "90°"],
    ];
    const page = await openConverter();
    for (const [matrix, shown] of cases) {
      const clip = join(host.home, "media", `phone ${matrix}.mp4`);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0", `rotate=${(matrix + 360) % 360}`, clip]);
      const side = probe(clip).streams[0] as unknown as { side_data_list?: { rotation?: number }[] };
      expect(side.side_data_list?.find((d) => d.rotation !== undefined)?.rotation).toBe(matrix);
      await drop(page, [clip]);
      await page.locator(`li[data-path="${clip}"]`).getByRole("button", { name: "Info" }).click();
      const sheet = page.getByRole("dialog", { name: "Media info" });
      const picture = sheet.getByRole("region", { name: "Picture" });
      const row = (label: string) => picture.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("xpath=following-sibling::dd[1]");
      await row("Frame size").getByText("320 × 240, shown as 240 × 320", { exact: true }).waitFor();
      expect(await row("Frame rate").textContent()).toBe("29.97 fps");
      expect(await row("Rotation").textContent()).toBe(shown);
      await sheet.getByRole("button", { name: "Done" }).click();
      await sheet.waitFor({ state: "detached" });
    }
    await page.context().close();
  });
});
