// The media panel's tabs, the library's drags and the easy workspace's drawers with real mouse
// events, against the real native side and a fake stock service of our own on 127.0.0.1: a folder
// is watched, stock pictures arrive, fonts are imported and removed, a project tile dragged from
// the easy Media drawer lands on the timeline with its hint, and the Beat sync drawer draws its
// waveform and the beats it found.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, realpathSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { clipMiddle, dragTo, makeClipAndSong, newProject, placeClipAndSong, projectOf, waitForMedia } from "./editor_page";
import { startHost, type Host } from "./host";
import { FFMPEG } from "./preview_media";

let host: Host;
let browser: Browser;
let service: Server;
let origin = "";
const PICTURE = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47]), Buffer.alloc(2000, 7)]);
const shots = process.env.FENNLOW_SHOTS;

beforeAll(async () => {
  service = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (url.pathname === "/api/stock") {
      return json(200, {
        providers: [
          { id: "pexels", available: true, kinds: ["video", "photo"] },
          { id: "jamendo", available: true, kinds: ["audio"] },
        ],
      });
    }
    if (url.pathname === "/api/stock/pexels/search") {
      const kind = url.searchParams.get("kind");
      return json(200, {
        available: true,
        hasMore: false,
        items: ["Sea", "Sand", "Pines"].map((title, i) => ({
          id: `${kind}${i}`,
          provider: "pexels",
          kind,
          title,
          author: "Ana",
          duration: kind === "video" ? 12 : undefined,
          previewUrl: `${origin}/pictures/${kind}${i}.png`,
          // Plain http: the page refuses to download it.
          downloads: [{ url: `${origin}/files/${i}.mp4`, quality: "hd", width: 1920, height: 1080, format: "mp4" }],
        })),
      });
    }
    if (url.pathname === "/api/stock/jamendo/search") {
      return json(200, {
        available: true,
        hasMore: false,
        items: ["Morning walk", "Night drive"].map((title, i) => ({
          id: `m${i}`,
          provider: "jamendo",
          kind: "audio",
          title,
          author: "Bo",
          duration: 95 + i,
          tags: ["calm", "piano"],
        })),
      });
    }
    if (url.pathname.startsWith("/pictures/")) {
      res.writeHead(200, { "content-type": "image/png", "content-length": PICTURE.length });
      return res.end(PICTURE);
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((ok) => service.listen(0, "127.0.0.1", ok));
  origin = `http://127.0.0.1:${(service.address() as AddressInfo).port}`;
  host = await startHost({ env: { FENNLOW_SITE_URL: origin, FENNLOW_TEST_HOSTS: origin.slice("http://".length) } });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise((ok) => service?.close(ok));
});

const mainClips = (p: Project) => p.tracks.find((t) => t.main)!.clips;
const shot = (page: Page, name: string) => (shots ? page.screenshot({ path: join(shots, `${name}.png`) }) : Promise.resolve(undefined));

const toastText = (page: Page, text: string) => expect.poll(() => page.getByText(text, { exact: true }).count()).toBeGreaterThan(0);

describe("media panel tabs", () => {
  it("browses every tab: a watched folder, stock, fonts imported and removed, stickers", { timeout: 180_000 }, async () => {
    const { page, errors } = await newProject(browser, host, "dadurid");
    const home = realpathSync(host.home);
    await host.test("dialogs", { answers: [makeClipAndSong(join(home, "media"))] });
    await page.keyboard.press("Control+i");
    await waitForMedia(page, 2);
    const panel = page.getByRole("tabpanel", { name: "Media" });
    await panel.getByRole("list", { name: "Project media" }).getByRole("button", { name: "clip.mp4" }).click();
    await page.keyboard.press("e");
    await page.keyboard.press("e");
    await expect.poll(async () => mainClips((await projectOf(page))!).length).toBe(2);
    await shot(page, "tab-project");

    // Files: a watched folder lists the video put there before it was watched.
    const folder = join(home, "watched");
    mkdirSync(folder, { recursive: true });
    // A take of its own (not a copy of the clip, which the project would see as the same file).
    execFileSync(FFMPEG, [
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=320x180:rate=30:duration=2",
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      join(folder, "take.mp4"),
    ]);
    await panel.getByRole("radio", { name: "Files", exact: true }).click();
    await host.test("dialogs", { answers: [[folder]] });
    await panel.getByRole("button", { name: "Add folder" }).click();
    await toastText(page, "Fennlow is watching that folder.");
    await panel.getByRole("button", { name: "Stop watching watched" }).waitFor();
    const take = panel.getByRole("group", { name: "Your files" }).getByRole("button", { name: /^take/ });
    await take.waitFor({ timeout: 60_000 });
    await shot(page, "tab-files");

    // The file dragged with the mouse just after the main track's end (the whole timeline in view)
    // is fetched, added and placed there.
    await page.keyboard.press("Shift+Z");
    const [, second] = mainClips((await projectOf(page))!);
    const lanes = (await page.locator(".tl-lanes").boundingBox())!;
    await expect.poll(async () => (await clipMiddle(page, second.id)).right).toBeLessThan(lanes.x + lanes.width - 10);
    const end = await clipMiddle(page, second.id);
    expect(await dragTo(page, take, end.right, end.y)).toBe("Insert");
    await expect.poll(async () => (await projectOf(page))!.assets.some((a) => a.name === "take"), { timeout: 60_000 }).toBe(true);
    await expect.poll(async () => mainClips((await projectOf(page))!).length, { timeout: 30_000 }).toBe(3);
    const placed = mainClips((await projectOf(page))!);
    const takeId = (await projectOf(page))!.assets.find((a) => a.name === "take")!.id;
    expect(placed.map((c) => c.assetId === takeId)).toEqual([false, false, true]);

    // Stock: the fake service's pictures as tiles; a file offered only over http is refused with its message.
    await panel.getByRole("radio", { name: "Stock", exact: true }).click();
    const stock = panel.getByRole("group", { name: "Free stock" });
    await stock.getByRole("button", { name: "Sea" }).waitFor();
    await expect.poll(() => stock.locator("img").count()).toBe(3);
    await shot(page, "tab-stock");

    // Fonts: the built-in families, and a font file of the user's imported and removed again.
    await panel.getByRole("radio", { name: "Fonts", exact: true }).click();
    const fonts = panel.getByRole("list", { name: "All fonts" });
    await fonts.getByRole("listitem", { name: "Montserrat" }).waitFor();
    const fontDir = join(home, "fonts-in");
    mkdirSync(fontDir, { recursive: true });
    copyFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", join(fontDir, "Bold.ttf"));
    await host.test("dialogs", { answers: [[join(fontDir, "Bold.ttf")]] });
    await panel.getByRole("button", { name: "Import fonts" }).click();
    await toastText(page, "1 font imported.");
    const yours = panel.getByRole("list", { name: "Your fonts" });
    await yours.getByText("DejaVu Sans").waitFor();
    await shot(page, "tab-fonts");
    await yours.getByRole("button", { name: "Remove DejaVu Sans" }).click();
    await yours.waitFor({ state: "detached" });

    // Stickers and Photos show what they hold or why they hold nothing.
    await panel.getByRole("radio", { name: "Stickers", exact: true }).click();
    await panel.getByRole("group", { name: "Stickers" }).getByRole("button").first().waitFor();
    await shot(page, "tab-stickers");
    await panel.getByRole("radio", { name: "Photos", exact: true }).click();
    await panel.getByRole("region", { name: "Photos" }).waitFor();
    await shot(page, "tab-photos");

    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("easy drawers", () => {
  it("drags a tile from the Media drawer, lists free stock and music, and finds the music's beat", { timeout: 180_000 }, async () => {
    // The clip twice and the song under them, placed in the full workspace; then the easy one.
    const { page, errors } = await newProject(browser, host, "dadurid");
    await placeClipAndSong(page, host);
    await page.getByRole("radio", { name: "Darazav" }).click();
    await page.locator('section.tl[data-workspace="darazav"]').waitFor();
    const tools = page.getByRole("navigation", { name: "Tools" });
    const drawer = page.getByRole("complementary", { name: "Media" });
    if ((await drawer.count()) === 0) await tools.getByRole("button", { name: "Media" }).click();
    await drawer.waitFor();

    // The song under the clips draws its waveform.
    const songClip = (await projectOf(page))!.tracks.find((t) => t.kind === "audio")!.clips[0];
    await page.locator(`[data-clip="${songClip.id}"] canvas.tl-wave`).waitFor();

    // Yours: big tiles with their pictures, the sound too (with its chip); one dragged after the clips lands at the end.
    const media = drawer.getByRole("list", { name: "Project media" });
    const tile = media.getByRole("button", { name: "clip.mp4" });
    await tile.waitFor();
    const songTile = media.getByRole("button", { name: "song.wav" });
    await songTile.waitFor();
    await drawer.getByRole("group", { name: "Show" }).getByRole("button", { name: "Sound" }).waitFor();
    await expect.poll(() => tile.locator("img").count(), { timeout: 30_000 }).toBe(1);
    const [, second] = mainClips((await projectOf(page))!);
    const end = await clipMiddle(page, second.id);
    expect(await dragTo(page, tile, end.right, end.y)).toBe("Insert");
    await expect.poll(async () => mainClips((await projectOf(page))!).length).toBeGreaterThan(2);
    const placed = mainClips((await projectOf(page))!).length;
    await tile.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Add to the end" }).click();
    await expect.poll(async () => mainClips((await projectOf(page))!).length).toBe(placed + 1);
    await shot(page, "drawer-media");
    // The sound tile dragged onto the timeline lands under the clips.
    const soundClips = async () =>
      (await projectOf(page))!.tracks.filter((t) => t.kind === "audio").reduce((n, t) => n + t.clips.length, 0);
    const sounds = await soundClips();
    const first = await clipMiddle(page, mainClips((await projectOf(page))!)[0].id);
    await dragTo(page, songTile, first.x, first.y);
    await expect.poll(soundClips).toBe(sounds + 1);

    await drawer.getByRole("radio", { name: "Free stock", exact: true }).click();
    await drawer.getByRole("group", { name: "Free stock" }).getByRole("button", { name: "Pines" }).waitFor();
    await shot(page, "drawer-stock");

    // Music: the catalogue's tracks with their details.
    await tools.getByRole("button", { name: "Music" }).click();
    const music = page.getByRole("complementary", { name: "Music" });
    const row = music.getByRole("listitem", { name: "Morning walk" });
    await row.waitFor();
    expect(await row.textContent()).toContain("Calm, Piano · Bo · Jamendo");
    // The project's own sound: a click puts it under the clips, a drag places it where it lands.
    const own = music.getByRole("list", { name: "Music in the project" }).getByRole("listitem", { name: "song.wav" });
    await own.click();
    await expect.poll(soundClips).toBe(sounds + 2);
    const again = await clipMiddle(page, mainClips((await projectOf(page))!)[0].id);
    await dragTo(page, own, again.x, again.y);
    await expect.poll(soundClips).toBe(sounds + 3);
    await shot(page, "drawer-music");

    // Beat sync: the song's waveform drawn, then its beat found and ticked.
    await tools.getByRole("button", { name: "Beat sync" }).click();
    const beat = page.getByRole("complementary", { name: "Beat sync" });
    const strip = beat.getByRole("img", { name: /^Waveform/ });
    await expect.poll(() => strip.locator(".beat-strip__bars > span").count(), { timeout: 30_000 }).toBeGreaterThan(50);
    await beat.getByRole("button", { name: "Find the beat" }).click();
    await expect.poll(() => strip.getAttribute("aria-label"), { timeout: 60_000 }).toMatch(/^Waveform with \d+ beats$/);
    await shot(page, "drawer-beat");
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
