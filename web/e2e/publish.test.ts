// Publishing from the export sheet against the real native side and the fake
// networks: the "Then publish to" chips, "Export and publish" opening the
// publish sheet with its account chosen, "Make it fit" for TikTok writing a
// vertical copy beside the untouched original, and a build without client ids.
import { execFile, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { promisify } from "node:util";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, new_project, type Project } from "@fennlow/engine";
import { startSocialNetworks, type SocialNetworks } from "../fakes/social";
import type { UploadFake } from "../fakes/uploads_common";
import { startYoutubeUploads, type YoutubeUploads } from "../fakes/uploads_youtube";
import { ffmpegFileAsync } from "./media_cache";
import { openSavedProject, probeAsset, startExportBench, type ExportBench } from "./export_page";
import { startHost, type Host } from "./host";
import { connectAccount } from "./social_steps";
import { FFMPEG } from "./preview_media";
import { networkAccounts, startNetworkFakes, uploadEnv, uploadHome, youtubeAccount } from "./upload_fakes";

const FFPROBE = process.env.FENNLOW_TEST_FFPROBE ?? "/usr/bin/ffprobe";
const NETWORKS = ["YouTube", "TikTok", "Instagram", "Facebook", "X", "LinkedIn"];

let networks: SocialNetworks;
let bench: ExportBench;
const extraHosts: Host[] = [];

beforeAll(async () => {
  networks = await startSocialNetworks();
  bench = await startExportBench("publish-test", networks.env);
  await connectAccount(bench.host, "tiktok");
});

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
  for (const h of extraHosts) await h.stop();
  await networks?.close();
});

const sha256 = (path: string) => createHash("sha256").update(readFileSync(path)).digest("hex");

function videoSize(path: string): { width: number; height: number } {
  const out = JSON.parse(
    execFileSync(FFPROBE, ["-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path], { encoding: "utf8" }),
  );
  return { width: out.streams[0].width, height: out.streams[0].height };
}

/** A project of one 4 s generated clip at its own size (480 × 270 is too small and too wide for TikTok). */
async function oneClipProject(name: string, width: number, height: number, on: ExportBench = bench): Promise<Project> {
  // Made once for every test that asks for this size (see media_cache), each under its own name.
  const clip = await ffmpegFileAsync(
    join(on.media, name + ".mp4"),
    ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=s=${width}x${height}:r=25:d=4`, "-c:v", "libx264", "-pix_fmt", "yuv420p"],
    FFMPEG,
  );
  const asset = await probeAsset(on.host, clip);
  const p = new_project({ name, width, height, fps: { num: 25, den: 1 } });
  p.assets.push(asset);
  p.tracks[0].clips.push(make_clip({ id: "clip_0000000000a1", name: "A", start: 0, duration: 4, in: 0, out: 4, assetId: asset.id }));
  return p;
}

/** The entrance animations of a sheet's scrim and of its card, by name. */
const entrances = (sheet: Locator) =>
  sheet.evaluate((card) => [card.parentElement!, card].map((e) => e.getAnimations().map((a) => (a as CSSAnimation).animationName)));

/** From now on, the transitions the publish sheet's switches start (their label and property). */
const watchSwitches = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __switchMoves: string[] };
    w.__switchMoves = [];
    document.addEventListener("transitionrun", (e) => {
      const track = e.target as Element;
      if (track.matches('[role="dialog"][aria-label="Publish"] .fen-switch__track'))
        w.__switchMoves.push(track.parentElement!.querySelector("input")!.getAttribute("aria-label") + " " + e.propertyName);
    });
  });
const switchMoves = (page: Page) => page.evaluate(() => (window as unknown as { __switchMoves: string[] }).__switchMoves);

async function openExportSheet(page: Page): Promise<Locator> {
  await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.export"));
  const sheet = page.getByRole("dialog", { name: "Export" });
  await sheet.getByRole("radio", { name: "Custom Your settings" }).click();
  return sheet;
}

/**
 * The sheet's facts and cover frames made by hand, the way the media engine makes them for a
 * short file (fewer key frames than frames): the probe, then one run over every frame taking
 * the first at or after the middle of each tenth. Answers the milliseconds taken.
 */
async function framesByHand(path: string, duration: number): Promise<number> {
  const run = promisify(execFile);
  const start = performance.now();
  await run(FFPROBE, ["-v", "error", "-show_format", "-show_streams", "-of", "json", path]);
  const dir = mkdtempSync(join(bench.media, "hand-"));
  const vf = `select='gte(t,(selected_n+0.5)*${(duration / 10).toFixed(6)})',scale=-2:220:flags=bilinear`;
  await run(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-i",
    path,
    "-an",
    "-vf",
    vf,
    "-fps_mode",
    "vfr",
    "-frames:v",
    "10",
    "-q:v",
    "5",
    "-start_number",
    "0",
    join(dir, "%03d.jpg"),
  ]);
  expect(readdirSync(dir).length).toBe(10);
  return performance.now() - start;
}

/** A picture of the page to look at, when FENNLOW_SHOTS names a folder. */
async function shoot(page: Page, name: string): Promise<void> {
  if (process.env.FENNLOW_SHOTS) await page.screenshot({ path: `${process.env.FENNLOW_SHOTS}/${name}.png` });
}

describe("publishing from the export sheet", () => {
  it(
    "exports and publishes: chips, the account chosen, and a TikTok version made to fit beside the original",
    { timeout: 420_000 },
    async () => {
      const page = await openSavedProject(bench, await oneClipProject("Fit", 480, 270));
      // A file already carries the fitted version's name: it must stay as it is.
      const squatter = join(bench.out, "Fit (TikTok).mp4");
      writeFileSync(squatter, "not a video, and not to be replaced");

      await bench.host.test("dialogs", { answers: [[join(bench.out, "Fit")]] });
      const sheet = await openExportSheet(page);
      expect(await entrances(sheet)).toEqual([["fen-fade-in"], ["fen-sheet-in"]]);
      const chips = sheet.getByRole("region", { name: "Then publish to" }).getByRole("button");
      await expect.poll(() => chips.allInnerTexts()).toEqual(NETWORKS);
      const tiktok = sheet.getByRole("button", { name: "TikTok", exact: true });
      expect(await tiktok.getAttribute("data-tooltip")).toBe("Choose the TikTok account and words after the export");
      await tiktok.click();
      expect(await tiktok.getAttribute("aria-pressed")).toBe("true");
      await shoot(page, "publish-export-chips");
      await watchSwitches(page);
      // The sheet's readiness as the page sees it: from the sheet's appearing to facts, frames and checks.
      await page.evaluate(() => {
        const w = window as unknown as { __publishTimes: { open?: number; ready?: number } };
        w.__publishTimes = {};
        const seen = () => {
          if (w.__publishTimes.open === undefined && document.querySelector('[role="dialog"][aria-label="Publish"]'))
            w.__publishTimes.open = performance.now();
          if (
            w.__publishTimes.ready === undefined &&
            document.querySelector('.publish-form[data-ready="yes"] [aria-label="Checks for TikTok"]')
          ) {
            w.__publishTimes.ready = performance.now();
            observer.disconnect();
          }
        };
        const observer = new MutationObserver(seen);
        observer.observe(document.body, { childList: true, subtree: true, attributes: true });
      });
      await sheet.getByRole("button", { name: "Export and publish" }).click();
      // The pointer leaves the button it pressed: no switch of the sheet to come is under it.
      await page.mouse.move(1, 1);

      const publish = page.getByRole("dialog", { name: "Publish" });
      await publish.waitFor({ timeout: 300_000 });
      // It takes the export sheet's place under the scrim already there: nothing fades or rises in again.
      expect(await entrances(publish)).toEqual([[], []]);
      const original = join(bench.out, "Fit.mp4");
      const originalHash = sha256(original);
      expect(await publish.getByRole("switch", { name: "Tik Maker on TikTok" }).isChecked()).toBe(true);
      const checks = publish.getByRole("group", { name: "Checks for TikTok" });
      await expect.poll(() => checks.innerText()).toContain("TikTok needs at least 360 pixels on the short side.");
      expect(await checks.innerText()).toContain("TikTok looks best vertical (9:16).");
      expect(await checks.innerText()).toContain("Choose who can watch it on TikTok.");
      expect(await publish.getByTestId("publish-facts").innerText()).toContain("480×270");
      // TikTok's answer turns Duet off: the switch takes it at once, without a transition's frames.
      const duet = publish.getByRole("switch", { name: "Duet" });
      await expect.poll(() => duet.isDisabled()).toBe(true);
      expect(await duet.isChecked()).toBe(false);
      expect(await switchMoves(page)).toEqual([]);
      const main = publish.getByRole("button", { name: "Publish to Tik Maker" });
      expect(await main.isDisabled()).toBe(true);
      await shoot(page, "publish-sheet-opening");
      await expect
        .poll(() => page.evaluate(() => (window as unknown as { __publishTimes: { ready?: number } }).__publishTimes.ready ?? 0), {
          timeout: 60_000,
        })
        .toBeGreaterThan(0);
      const times = await page.evaluate(() => (window as unknown as { __publishTimes: { open: number; ready: number } }).__publishTimes);
      const byHand = await framesByHand(original, 4);
      console.log(
        `publish sheet ready ${(times.ready - times.open).toFixed(0)} ms after it appeared; ffprobe and ffmpeg by hand ${byHand.toFixed(0)} ms`,
      );
      await shoot(page, "publish-sheet-tiktok");

      await checks.getByRole("button", { name: "Make it fit" }).click();
      await expect.poll(() => checks.innerText(), { timeout: 300_000 }).toContain("Using a version made for TikTok: Fit (TikTok) 2.mp4");
      const fitted = join(bench.out, "Fit (TikTok) 2.mp4");
      const size = videoSize(fitted);
      expect(size.height).toBeGreaterThan(size.width);
      expect(Math.min(size.width, size.height)).toBeGreaterThanOrEqual(360);
      // The original export and the file that had the name are both as they were.
      expect(sha256(original)).toBe(originalHash);
      expect(readFileSync(squatter, "utf8")).toBe("not a video, and not to be replaced");
      // The checks now read the fitted version's facts: only the choice of audience is left.
      expect(await checks.innerText()).not.toContain("pixels on the short side");
      expect(await checks.innerText()).not.toContain("looks best vertical");
      await publish.getByRole("combobox", { name: "Who can watch" }).selectOption({ label: "Everyone" });
      await expect.poll(() => main.isEnabled()).toBe(true);
      await shoot(page, "publish-sheet-fitted");
      await page.close();
    },
  );

  it("publishes from the done view; a refusal of the native side stands in the footer and makes no job", { timeout: 300_000 }, async () => {
    const page = await openSavedProject(bench, await oneClipProject("Tall", 720, 1280));
    await bench.host.test("dialogs", { answers: [[join(bench.out, "Tall")]] });
    const sheet = await openExportSheet(page);
    await sheet.getByRole("button", { name: "Export", exact: true }).click();
    const done = page.getByRole("dialog", { name: "Exported" });
    await done.waitFor({ timeout: 300_000 });
    await done.getByRole("button", { name: "Publish", exact: true }).click();

    const publish = page.getByRole("dialog", { name: "Publish" });
    const account = publish.getByRole("switch", { name: "Tik Maker on TikTok" });
    // Nothing was chosen before the export: the account starts off.
    await account.waitFor();
    expect(await entrances(publish)).toEqual([[], []]);
    expect(await account.isChecked()).toBe(false);
    // A switch the user flips still moves.
    await watchSwitches(page);
    await publish.locator("label", { hasText: "Tik Maker" }).click();
    await expect.poll(() => account.isChecked()).toBe(true);
    await expect.poll(() => switchMoves(page)).toContain("Tik Maker on TikTok transform");
    await publish.getByRole("combobox", { name: "Who can watch" }).selectOption({ label: "Everyone" });
    await publish.getByRole("radio", { name: "Schedule" }).click();
    // Forty days ahead: the page lets it through, TikTok's window on the native side does not.
    const later = new Date(Date.now() + 40 * 86_400_000);
    const two = (n: number) => String(n).padStart(2, "0");
    await publish.getByLabel("When to post").fill(`${later.getFullYear()}-${two(later.getMonth() + 1)}-${two(later.getDate())}T12:00`);
    const main = publish.getByRole("button", { name: "Schedule to Tik Maker" });
    await expect.poll(() => main.isEnabled()).toBe(true);
    await main.click();
    await expect
      .poll(() => publish.getByRole("alert").allInnerTexts())
      .toContain("Pick a time for TikTok between a minute from now and 30 days ahead.");
    expect((await bench.host.call("social_uploads")).value).toEqual([]);
    expect(await publish.getByRole("heading", { name: "Publish" }).isVisible()).toBe(true);
    await page.close();
  });

  it(
    "publishes to one channel of two: the Publishing view lists the job, which carries the words, tags and cover",
    { timeout: 300_000 },
    async () => {
      await connectAccount(bench.host, "youtube");
      const page = await openSavedProject(bench, await oneClipProject("Both", 720, 1280));
      await bench.host.test("dialogs", { answers: [[join(bench.out, "Both")]] });
      const sheet = await openExportSheet(page);
      await sheet.getByRole("button", { name: "YouTube", exact: true }).click();
      await sheet.getByRole("button", { name: "Export and publish" }).click();

      const publish = page.getByRole("dialog", { name: "Publish" });
      await publish.waitFor({ timeout: 300_000 });
      const second = publish.getByRole("switch", { name: "Second channel on YouTube" });
      await expect.poll(() => second.isChecked()).toBe(true);
      expect(await publish.getByRole("switch", { name: "Tik Maker on TikTok" }).isChecked()).toBe(false);
      // Two channels of one network make one tab; the second channel is switched off again.
      await publish.locator("label", { hasText: "Second channel" }).click();
      await expect.poll(() => second.isChecked()).toBe(false);
      expect(await publish.getByRole("tab").allInnerTexts()).toEqual(["YouTube"]);
      await publish.getByRole("textbox", { name: "Caption", exact: true }).fill("Hello");
      await publish.getByRole("textbox", { name: "Hashtags" }).fill("#travel, porto  summer");
      const main = publish.getByRole("button", { name: "Publish to First channel" });
      await expect.poll(() => main.isEnabled(), { timeout: 60_000 }).toBe(true);
      await main.click();

      // Publishing first takes the cover at full size for YouTube's thumbnail.
      const publishing = page.getByRole("dialog", { name: /^Publish(ing|ed)$/ });
      await expect
        .poll(async () => ((await publishing.count()) > 0 ? "view" : await publish.locator(".publish-error").innerText()), {
          timeout: 120_000,
        })
        .toBe("view");
      await publishing.getByText("It carries on if you close this, and picks up where it left off if Fennlow quits.").waitFor();
      const jobs = (await bench.host.call("social_uploads")).value as { account: string }[];
      expect(jobs.map((j) => j.account)).toEqual(["youtube:UC-first"]);
      await shoot(page, "publish-publishing");

      const stored = JSON.parse(
        readFileSync(join(bench.host.home, "data", "com.tolvdevelopers.fennlow", "social", "uploads.json"), "utf8"),
      );
      const [job] = (Array.isArray(stored) ? stored : stored.jobs) as { file: string; request: Record<string, unknown> }[];
      expect(job.file).toBe(join(realpathSync(bench.out), "Both.mp4"));
      expect(job.request).toMatchObject({
        title: "Both",
        caption: "Hello",
        tags: ["travel", "porto", "summer"],
        privacy: "public",
        categoryId: "22",
        coverMs: 600,
      });
      expect(String(job.request.thumbnail)).toMatch(/\.jpg$/);
      await page.close();
    },
  );

  it("a share target's upload page opens after the export, and again from the done view", { timeout: 300_000 }, async () => {
    const page = await openSavedProject(bench, await oneClipProject("Wide", 480, 270));
    await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.share"));
    const share = page.getByRole("dialog", { name: "Share" });
    await share.getByRole("radio", { name: /^X/ }).click();
    await share.getByRole("button", { name: "Export for X" }).click();
    await bench.host.test("dialogs", { answers: [[join(bench.out, "Wide")]] });
    const sheet = page.getByRole("dialog", { name: "Export" });
    await sheet.getByRole("button", { name: "Export for X" }).click();
    const done = page.getByRole("dialog", { name: "Exported" });
    await done.waitFor({ timeout: 300_000 });
    expect(await done.innerText()).toContain("X is open in your browser. Drag the file from the folder into it.");
    const openedX = async () => ((await bench.host.test("opened")) as string[]).filter((u) => u === "https://x.com/compose/post").length;
    await expect.poll(openedX).toBe(1);
    await done.getByRole("button", { name: "Open X" }).click();
    await expect.poll(openedX).toBe(2);
    await page.close();
  });

  it("a build without client ids says publishing isn't set up, and exports plainly", { timeout: 300_000 }, async () => {
    const plain = await startHost({ env: { FENNLOW_MEDIA_SERVER: "1" } });
    extraHosts.push(plain);
    const page = await openSavedProject({ ...bench, host: plain }, await oneClipProject("Plain", 480, 270));
    const sheet = await openExportSheet(page);
    const publishTo = sheet.getByRole("region", { name: "Then publish to" });
    await expect.poll(() => publishTo.innerText()).toContain("Publishing isn't set up in this build yet.");
    expect(await publishTo.getByRole("button").count()).toBe(0);
    expect(await sheet.getByRole("button", { name: "Export", exact: true }).isEnabled()).toBe(true);
    // The done view offers only what works here: no Publish.
    await plain.test("dialogs", { answers: [[join(realpathSync(plain.home), "Plain")]] });
    await sheet.getByRole("button", { name: "Export", exact: true }).click();
    const done = page.getByRole("dialog", { name: "Exported" });
    await done.waitFor({ timeout: 300_000 });
    expect(await done.locator(".sheet-actions").getByRole("button").allInnerTexts()).toEqual(["Show in folder", "Done"]);
    await page.close();
  });
});

describe("publishing to every network from the sheet", () => {
  let youtube: YoutubeUploads;
  let fakes: UploadFake[] = [];
  let uploads: ExportBench;
  const accounts = [youtubeAccount, ...networkAccounts];

  beforeAll(async () => {
    [youtube, fakes] = await Promise.all([startYoutubeUploads(), startNetworkFakes()]);
    uploads = await startExportBench("publish-networks", uploadEnv([youtube, ...fakes], accounts), uploadHome(accounts), {
      browser: bench.browser,
    });
  });

  afterAll(async () => {
    await uploads?.host.stop();
    if (uploads) rmSync(uploads.host.home, { recursive: true, force: true });
    await youtube?.close();
    await Promise.all(fakes.map((f) => f.close()));
  });

  it("exports, publishes to one account per network, and every network receives the whole file", { timeout: 420_000 }, async () => {
    const page = await openSavedProject(uploads, await oneClipProject("Everywhere", 720, 1280, uploads));
    await uploads.host.test("dialogs", { answers: [[join(uploads.out, "Everywhere")]] });
    const sheet = await openExportSheet(page);
    const chips = sheet.getByRole("region", { name: "Then publish to" }).getByRole("button");
    await expect.poll(() => chips.allInnerTexts()).toEqual(NETWORKS);
    for (const name of NETWORKS) await sheet.getByRole("button", { name, exact: true }).click();
    await sheet.getByRole("button", { name: "Export and publish" }).click();

    const publish = page.getByRole("dialog", { name: "Publish" });
    await publish.waitFor({ timeout: 300_000 });
    // One account on each network, each chosen by its chip.
    for (const [a, network] of accounts.map((a, i) => [a, NETWORKS[i]] as const)) {
      await expect.poll(() => publish.getByRole("switch", { name: `${a.name} on ${network}` }).isChecked()).toBe(true);
    }
    expect(await publish.getByRole("tab").allInnerTexts()).toEqual(NETWORKS);
    await publish.getByRole("textbox", { name: "Title", exact: true }).fill("Launch");
    await publish.getByRole("textbox", { name: "Caption", exact: true }).fill("Launch day");
    await publish.getByRole("tab", { name: /^TikTok/ }).click();
    await publish.getByRole("combobox", { name: "Who can watch" }).selectOption({ label: "Everyone" });
    const main = publish.getByRole("button", { name: "Publish to 6 accounts" });
    await expect.poll(() => main.isEnabled(), { timeout: 60_000 }).toBe(true);
    await shoot(page, "publish-every-network");
    await main.click();

    const published = page.getByRole("dialog", { name: "Published" });
    const rows = page.locator(".publish-jobs .upload-row");
    await expect
      .poll(
        async () =>
          (await published.count()) > 0
            ? (await rows.evaluateAll((r) => r.map((e) => e.getAttribute("data-state")))).join()
            : await publish.locator(".publish-error").innerText(),
        {
          timeout: 300_000,
          interval: 500,
        },
      )
      .toBe(Array(6).fill("done").join());
    await shoot(page, "published-every-network");

    const hash = sha256(join(uploads.out, "Everywhere.mp4"));
    expect(youtube.sha256(), "YouTube").toBe(hash);
    for (const f of fakes)
      expect(
        f.stored().map((s) => s.sha256),
        f.network,
      ).toEqual([hash]);
    const jobs = (await uploads.host.call("social_uploads")).value as { account: string; state: string }[];
    expect(jobs.map((j) => j.account).sort()).toEqual(accounts.map((a) => a.key).sort());
    await page.close();
  });
});
