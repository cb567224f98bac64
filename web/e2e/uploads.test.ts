// A video from `social_publish` to the fake YouTube upload server through the
// real native side: it survives a SIGKILL and a restart, continues at the
// offset YouTube confirmed, and YouTube ends up with the source's bytes.
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startYoutubeUploads, type YoutubeUploads } from "../fakes/uploads_youtube";
import type { Host } from "./host";
import { job, KEY, MiB, prepareHome, publish, startOn } from "./uploads_host";

let youtube: YoutubeUploads;
const hosts: Host[] = [];
const homes: string[] = [];

beforeAll(async () => {
  youtube = await startYoutubeUploads();
});

afterEach(async () => {
  while (hosts.length > 0) await hosts.pop()!.stop("SIGKILL");
  while (homes.length > 0) rmSync(homes.pop()!, { recursive: true, force: true });
  youtube.chunkDelayMs = 0;
});

afterAll(async () => {
  await youtube?.close();
});

async function start(home: string): Promise<Host> {
  const h = await startOn(home, youtube);
  hosts.push(h);
  return h;
}

function prepare(videoBytes: number) {
  const prepared = prepareHome(videoBytes);
  homes.push(prepared.home);
  return prepared;
}

describe("uploads through the headless host", () => {
  it("resumes after a kill at the offset YouTube confirmed", async () => {
    const { home, video, sha256 } = prepare(40 * MiB + 4321);
    youtube.chunkDelayMs = 150;
    let h = await start(home);
    const created = await publish(h, video);
    expect(created.state).toBe("queued");
    // Two chunks confirmed, then the program dies without warning.
    await expect.poll(() => youtube.received(), { timeout: 60_000 }).toBeGreaterThanOrEqual(16 * MiB);
    h.process.kill("SIGKILL");
    await new Promise((ok) => h.process.once("exit", ok));
    hosts.pop();
    // A chunk sent whole before the kill still arrives: what YouTube confirmed is known once it is in.
    await expect.poll(() => youtube.taking(), { timeout: 30_000 }).toBe(0);
    const confirmed = youtube.received();
    const chunksBefore = youtube.chunkStarts().length;
    const stored = JSON.parse(readFileSync(join(home, "data", "com.tolvdevelopers.fennlow", "social", "uploads.json"), "utf8"));
    expect(stored[0].state).toBe("uploading");
    // Progress on disk may lag (it is saved at most once a second), never lead.
    expect(stored[0].sent).toBeLessThanOrEqual(confirmed);
    expect(stored[0].session.uri).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/upload\/session\/\d+$/);
    expect(JSON.stringify(stored)).not.toContain("yt-access");

    youtube.chunkDelayMs = 0;
    h = await start(home);
    await expect.poll(async () => (await job(h, created.id))?.state, { timeout: 120_000, interval: 200 }).toBe("done");
    const done = (await job(h, created.id))!;
    // The first chunk after the restart starts where YouTube said it stood.
    expect(youtube.chunkStarts()[chunksBefore]).toBe(confirmed);
    expect(youtube.sessions()).toBe(1);
    expect(youtube.sha256()).toBe(sha256);
    expect(done.sent).toBe(done.size);
    expect(done.result).toEqual({ postId: "vid-e2e", url: `${youtube.url}/watch?v=vid-e2e` });
  });

  it("gets the whole video through drops, short ranges and a lost session", async () => {
    const { home, video, sha256 } = prepare(17 * MiB + 99);
    youtube.trick("drop", "short", "gone410", "short");
    const sessions = youtube.sessions();
    const h = await start(home);
    const created = await publish(h, video);
    await expect.poll(async () => (await job(h, created.id))?.state, { timeout: 120_000, interval: 200 }).toBe("done");
    expect(youtube.sessions()).toBe(sessions + 2);
    expect(youtube.sha256()).toBe(sha256);
    // No credential ever reaches the page's view or the file.
    const text = readFileSync(join(home, "data", "com.tolvdevelopers.fennlow", "social", "uploads.json"), "utf8");
    expect(text).not.toContain("yt-access");
    expect(youtube.authorizations().every((a) => a === "" || a === "Bearer yt-access")).toBe(true);
  });

  it("refuses a publish with a bad target and makes no job", async () => {
    const { home, video } = prepare(1000);
    const h = await start(home);
    const ok = { account: KEY, request: { title: "Trip", privacy: "public" } };
    const bad = { account: KEY, request: { title: "Trip", privacy: "everyone" } };
    const r = await h.call("social_publish", { file: video, targets: [ok, bad] });
    expect(r.ok).toBe(false);
    expect(r.value).toEqual({ code: "invalid", message: "Choose who can watch it on YouTube." });
    expect((await h.call("social_uploads")).value).toEqual([]);
  });
});
