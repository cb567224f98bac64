// Assistants drive the real editor: an MCP client over stdio runs the shipped script, which
// reaches the headless host's control API through control.json, and the page in Chromium carries
// out each call. A web assistant does the same through a fake relay of our own. The Connections
// settings are looked at with and without the bundle among the resources.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startRelay, type Relay } from "../fakes/relay";
import { launchBrowser } from "./browser";
import { binDir, startHost, type Host } from "./host";

const SCRIPT = join(binDir, "resources", "mcp", "fennlow-mcp.mjs");
const TURN_ON = "Turn on Settings > Connections > Let AI assistants use Fennlow.";

let host: Host;
let browser: Browser;
let relay: Relay;
let page: Page;
let client: Client;
let home: string;
let media: string;

function ff(args: string[]): void {
  execFileSync(join(binDir, "ffmpeg"), ["-v", "error", "-y", ...args]);
}

async function openPage(h: Host): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const p = await context.newPage();
  await p.goto(h.pageUrl("/"));
  await p.getByRole("button", { name: "New project" }).waitFor();
  return p;
}

async function showConnections(p: Page): Promise<void> {
  await p.waitForFunction(() => typeof (window as { __fennlowGo?: unknown }).__fennlowGo === "function");
  await p.evaluate(() => (window as unknown as { __fennlowGo(s: string, section: string): void }).__fennlowGo("settings", "connections"));
  await p.getByRole("switch", { name: "Let AI assistants use Fennlow" }).waitFor();
}

type ToolAnswer = { isError: boolean; text: string; value: unknown };

async function tool(name: string, args: Record<string, unknown> = {}): Promise<ToolAnswer> {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 150_000 });
  const text = (r.content as { text: string }[])[0].text;
  let value: unknown = null;
  try {
    value = JSON.parse(text);
  } catch {
    value = null;
  }
  return { isError: r.isError === true, text, value };
}

async function until<T>(what: () => Promise<T>, ok: (v: T) => boolean, limitMs = 120_000): Promise<T> {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await what();
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error("gave up waiting: " + JSON.stringify(v));
    await new Promise((r) => setTimeout(r, 200));
  }
}

beforeAll(async () => {
  relay = await startRelay({ holdMs: 2_000 });
  home = realpathSync(mkdtempSync(join(tmpdir(), "fennlow-assistant-")));
  mkdirSync(join(home, "Videos"));
  media = join(home, "Videos", "clips");
  mkdirSync(media);
  ff(["-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", join(media, "a.mp4")]);
  ff([
    "-f",
    "lavfi",
    "-i",
    "testsrc2=s=1280x720:r=25:d=40",
    "-c:v",
    "libx264",
    "-preset",
    "ultrafast",
    "-pix_fmt",
    "yuv420p",
    join(media, "long.mp4"),
  ]);
  host = await startHost({ home, env: relay.env });
  browser = await launchBrowser();
  page = await openPage(host);
  client = new Client({ name: "e2e", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [SCRIPT],
      env: { HOME: home, XDG_DATA_HOME: join(home, "data"), PATH: process.env.PATH ?? "" },
    }),
  );
});

afterAll(async () => {
  await client?.close();
  await browser?.close();
  await host?.stop();
  await relay?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("assistants", () => {
  it("are refused until the user lets them in, then make, edit and export a project", async () => {
    expect((await tool("app_status")).text).toBe(TURN_ON);
    await showConnections(page);
    await page.getByRole("switch", { name: "Let AI assistants use Fennlow" }).locator("..").click();
    const status = await until(
      () => tool("app_status"),
      (a) => !a.isError,
    );
    expect(status.value).toEqual({ screen: "settings", workspace: expect.any(String), project: null });

    expect((await tool("project_summary")).text).toBe("No project is open. Open or create one first (project.open or project.new).");
    // A size no project can have, or a format there is not, makes nothing: no file, no recent entry.
    const recent = (await tool("project_list")).value;
    const projects = join(home, "Videos", "Fennlow");
    const files = () => (existsSync(projects) ? readdirSync(projects).sort() : []);
    const filesBefore = files();
    for (const [args, refusal] of [
      [{ width: -640, height: 0 }, "The smallest size is 16 by 16."],
      [{ format: "no-such-format" }, "There is no project format called no-such-format. Ask catalogue.list for formats."],
    ] as const) {
      expect(await tool("project_new", args)).toMatchObject({ isError: true, text: refusal });
    }
    expect((await tool("project_list")).value).toEqual(recent);
    expect(files()).toEqual(filesBefore);
    expect((await tool("app_status")).value).toMatchObject({ project: null });
    const made = await tool("project_new", { name: "Assistant cut", width: 640, height: 360 });
    expect(made.isError).toBe(false);
    expect(made.value).toMatchObject({ name: "Assistant cut", format: { width: 640, height: 360 } });

    const imported = await tool("media_import", { paths: [join(media, "a.mp4"), join(media, "long.mp4")] });
    expect(imported.isError).toBe(false);
    const assets = imported.value as { id: string; name: string; duration: number }[];
    expect(assets.map((a) => a.name)).toEqual(["a.mp4", "long.mp4"]);
    expect(assets[0].duration).toBeCloseTo(2, 1);

    const added = await tool("timeline_add", { assetId: assets[0].id });
    expect(added.value).toMatchObject([{ kind: "media", assetId: assets[0].id, start: 0 }]);
    // Only a sticker its set has goes in: one that is not there would fail every export.
    expect(await tool("sticker_add", { stickerId: "nope-nope-nope" })).toMatchObject({
      isError: true,
      text: "There is no sticker called nope-nope-nope in Twemoji. Stickers are named by their emoji's code points, such as 1f600.",
    });
    expect(await tool("sticker_add", { stickerId: "1f600", set: "nope" })).toMatchObject({
      isError: true,
      text: "There is no sticker set called nope. Ask catalogue.list for stickerSets.",
    });
    const sticker = await tool("sticker_add", { stickerId: "1f600", at: 0, duration: 1 });
    expect(sticker.isError).toBe(false);
    const title = await tool("text_add", { text: "Hello from an assistant", at: 0, duration: 1 });
    expect(title.value).toMatchObject([{ kind: "text", text: "Hello from an assistant" }]);
    // The user can undo the assistant's step like their own.
    expect(
      await page.evaluate(
        () => (window as unknown as { __fennlowPerf: { state(): { undoLabel: string } } }).__fennlowPerf.state().undoLabel,
      ),
    ).toBe("Add text");

    const started = await tool("export_start", { name: "Assistant cut", preset: "youtube-1080" });
    expect(started.isError).toBe(false);
    const { jobId, output } = started.value as { jobId: string; output: string };
    expect(output).toMatch(/\/Videos\/Fennlow\/Exports\/Assistant cut \d+\.mp4$/);
    const fractions: number[] = [];
    const done = await until(
      () => tool("export_status", { jobId }),
      (a) => {
        const r = a.value as { state: string; fraction: number };
        fractions.push(r.fraction);
        return r.state !== "running";
      },
    );
    expect(done.value).toMatchObject({ state: "done", fraction: 1 });
    expect(existsSync((done.value as { output: string }).output)).toBe(true);
    expect([...fractions].sort((a, b) => a - b)).toEqual(fractions);

    const summary = (await tool("project_summary")).value as { tracks: { clips: unknown[] }[]; media: unknown[] };
    expect(summary.media).toHaveLength(2);
    expect((await tool("app_status")).value).toMatchObject({ screen: "editor", project: { name: "Assistant cut" } });
  });

  it("cancel a running export", async () => {
    await tool("timeline_add", {
      assetId: ((await tool("media_list")).value as { id: string; name: string }[]).find((m) => m.name === "long.mp4")!.id,
    });
    const { jobId } = (await tool("export_start", { name: "Long one" })).value as { jobId: string };
    // The job is cancellable once the native side has admitted it.
    await until(
      () => tool("export_cancel", { jobId }),
      (a) => (a.value as { cancelled: boolean }).cancelled === true,
    );
    const ended = await until(
      () => tool("export_status", { jobId }),
      (a) => (a.value as { state: string }).state !== "running",
    );
    expect(ended.value).toMatchObject({ state: "cancelled", fraction: 0 });
    // Neither the finished export (with its drawn title) nor the cancelled one left its pictures behind.
    const scratch = join(home, "cache", "com.tolvdevelopers.fennlow", "export-tmp");
    await until(
      async () => (existsSync(scratch) ? readdirSync(scratch) : []),
      (left) => left.length === 0,
    );
  });

  it("stop an export cancelled right after its start, leaving no file", async () => {
    const folder = join(home, "Videos", "Fennlow", "Exports");
    const output = join(folder, "cancel-at-once.mp4");
    const started = await tool("export_start", { output });
    expect(started.isError).toBe(false);
    const { jobId } = started.value as { jobId: string };
    // Sent while the page still prepares the job: the answer waits for the export's end.
    expect((await tool("export_cancel", { jobId })).value).toEqual({ cancelled: true });
    expect((await tool("export_status", { jobId })).value).toMatchObject({ state: "cancelled" });
    expect(readdirSync(folder).filter((name) => name.startsWith("cancel-at-once"))).toEqual([]);
    expect(await tool("export_cancel", { jobId: "nope" })).toMatchObject({ isError: true, text: "There is no export with that id." });
  });

  it("replace the named file once the export is whole when told to overwrite, and name the file written", async () => {
    const output = join(home, "Videos", "Fennlow", "Exports", "mcp-out.mp4");
    writeFileSync(output, "the old export");
    const short = { width: 320, height: 180, range: { start: 0, end: 1 } };
    const odd = join(home, "Videos", "Fennlow", "Exports", "odd.mp4");
    expect(await tool("export_start", { output: odd, settings: { ...short, width: 321 } })).toMatchObject({
      isError: true,
      text: "Use even numbers, so every video format can encode it.",
    });
    expect(await tool("export_start", { output, settings: short })).toMatchObject({
      isError: true,
      text: "\u2068" + output + "\u2069 already exists. Choose another name, or say to replace it.",
    });
    const started = await tool("export_start", { output, overwrite: true, settings: short });
    expect(started.value).toMatchObject({ output });
    const { jobId } = started.value as { jobId: string };
    const done = await until(
      () => tool("export_status", { jobId }),
      (a) => (a.value as { state: string }).state !== "running",
    );
    expect(done.value).toMatchObject({ state: "done", output });
    expect(readFileSync(output).subarray(4, 8).toString("latin1")).toBe("ftyp");
    expect(existsSync(join(home, "Videos", "Fennlow", "Exports", "mcp-out 2.mp4"))).toBe(false);
  });

  it("write each file as its name says, whichever way its file type was chosen", async () => {
    const folder = join(home, "Videos", "Fennlow", "Exports");
    const range = { start: 0, end: 1 };
    const probe = (path: string) =>
      JSON.parse(
        execFileSync("ffprobe", ["-v", "error", "-print_format", "json", "-show_format", "-show_streams", path], { encoding: "utf8" }),
      ) as { format: { format_name: string }; streams: { codec_name: string }[] };
    expect(await tool("export_start", { output: join(folder, "wrong.mp4"), preset: "gif", settings: { range } })).toMatchObject({
      isError: true,
      text: "This export writes a .gif file, so its name must end in .gif, not .mp4.",
    });
    for (const [args, extension, format, codecs] of [
      [{ name: "By preset", preset: "gif", settings: { range } }, "gif", "gif", ["gif"]],
      [{ name: "By settings", settings: { container: "wav", videoCodec: "none", audioCodec: "pcm", range } }, "wav", "wav", ["pcm_s16le"]],
      [
        { name: "Lossless sound", settings: { audioCodec: "flac", width: 320, height: 180, range } },
        "mp4",
        "mov,mp4,m4a,3gp,3g2,mj2",
        ["h264", "flac"],
      ],
    ] as const) {
      const started = await tool("export_start", args);
      expect(started.isError, started.text).toBe(false);
      const { jobId, output } = started.value as { jobId: string; output: string };
      expect(output).toMatch(new RegExp(`/Exports/${args.name} \\d+\\.${extension}$`));
      const done = await until(
        () => tool("export_status", { jobId }),
        (a) => (a.value as { state: string }).state !== "running",
      );
      expect(done.value, JSON.stringify(args)).toMatchObject({ state: "done", output });
      const read = probe(output);
      expect(read.format.format_name).toBe(format);
      expect(read.streams.map((s) => s.codec_name)).toEqual(codecs);
    }
    expect(existsSync(join(folder, "wrong.mp4"))).toBe(false);
  });

  it("refuse what cannot be done with a sentence of their own, before any export starts or the project changes", async () => {
    type Summary = { duration: number; tracks: { clips: { id: string; kind: string; start: number; end: number }[] }[] };
    const summary = async () => (await tool("project_summary")).value as Summary;
    const before = await summary();
    const folder = join(home, "Videos", "Fennlow", "Exports");
    const output = join(folder, "never.mp4");
    const fps = "fps goes from 1 to 120 frames a second, given as {num, den} in whole numbers, such as {num: 30000, den: 1001}.";
    const end = before.duration;
    for (const [settings, text] of [
      [{ fps: { num: 0, den: 1 } }, fps],
      [{ fps: { num: 30, den: 0 } }, fps],
      [{ quality: { mode: "crf", value: 1000 } }, "quality value goes from 0 to 51 (lower is better)."],
      [{ range: { start: 5, end: 1 } }, "range end must come after its start."],
      [{ range: { start: end + 5, end: end + 10 } }, `The project ends at ${end} s, so the range must start before that.`],
    ] as const) {
      expect(await tool("export_start", { output, settings }), JSON.stringify(settings)).toMatchObject({ isError: true, text });
    }
    const clip = before.tracks.flatMap((t) => t.clips).find((c) => c.kind === "media")!;
    for (const [args, text] of [
      [{ end: clip.start }, `The clip starts at ${clip.start} s, so end must come after that.`],
      [{ start: clip.end }, `The clip ends at ${clip.end} s, so start must come before that.`],
    ] as const) {
      expect(await tool("timeline_trim", { clipId: clip.id, ...args })).toMatchObject({ isError: true, text });
    }
    expect(await tool("clip_update", { clipId: clip.id, volume: "0x1" })).toMatchObject({
      isError: true,
      text: "volume must be a number.",
    });
    expect(await summary()).toEqual(before);
    expect(readdirSync(folder).filter((name) => name.startsWith("never"))).toEqual([]);
  });

  it("reach the editor from the web through the relay once paired, only for the user's media", async () => {
    await showConnections(page);
    await page.getByRole("button", { name: "Get a code" }).click();
    await page.getByRole("button", { name: "Disconnect" }).waitFor();
    expect(await page.getByTitle("Copy").textContent()).toMatch(/^\d{6}$/);
    // The fake relay is on this computer: no connector address that web assistants could not reach.
    await page.getByText("Type this code in the web assistant when it asks. It works once, within ten minutes").waitFor();
    relay.send({ id: "r1", method: "app.status" });
    expect(await relay.answer("r1")).toMatchObject({ ok: true, result: { screen: "settings" } });
    // A relayed import of a file outside the library and media folders is refused.
    const outside = join(home, "outside.mp4");
    ff(["-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", outside]);
    relay.send({ id: "r2", method: "media.import", params: { paths: [outside] } });
    expect(await relay.answer("r2")).toEqual({ error: "\u2068" + outside + "\u2069 is not in your library or media folders.", ok: false });

    // Turning access off refuses the assistants on both ways in.
    await page.getByRole("switch", { name: "Let AI assistants use Fennlow" }).locator("..").click();
    expect(
      (
        await until(
          () => tool("app_status"),
          (a) => a.isError,
        )
      ).text,
    ).toBe(TURN_ON);

    // Disconnecting has the relay forget this computer, so that its assistants are refused.
    const paired = relay.credentials.size;
    expect(paired).toBeGreaterThan(0);
    await page.getByRole("button", { name: "Disconnect" }).click();
    await page.getByRole("button", { name: "Disconnect" }).waitFor({ state: "detached" });
    expect((await host.call("relay_status")).value).toBe(false);
    await until(
      async () => relay.credentials.size,
      (left) => left === paired - 1,
    );
  });

  it("offer the extension's install button only when the bundle is shipped", async () => {
    await showConnections(page);
    await page.getByRole("button", { name: "Install in Claude Desktop" }).click();
    await until(
      () => host.test("opened"),
      (opened) => JSON.stringify(opened).includes("fennlow.mcpb"),
    );

    const empty = mkdtempSync(join(tmpdir(), "fennlow-no-resources-"));
    const bare = await startHost({ env: { FENNLOW_RESOURCE_DIR: empty } });
    try {
      const other = await openPage(bare);
      await showConnections(other);
      await other.getByRole("button", { name: "How to install" }).waitFor();
      expect(await other.getByRole("button", { name: "Install in Claude Desktop" }).count()).toBe(0);
      await other.context().close();
    } finally {
      await bare.stop();
      rmSync(empty, { recursive: true, force: true });
    }
  });
});
