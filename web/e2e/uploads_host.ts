// What the upload page tests share: a home with a connected YouTube channel
// and a video in the projects folder, a headless host started on it against
// the fake YouTube upload server, and the jobs as the native side lists them.
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect } from "vitest";
import type { YoutubeUploads } from "../fakes/uploads_youtube";
import { startHost, type Host } from "./host";

export const MiB = 1024 * 1024;
export const KEY = "youtube:UC-uploads";

/** A home with a connected YouTube channel and a video in the projects folder. */
export function prepareHome(videoBytes: number): { home: string; video: string; sha256: string } {
  const home = mkdtempSync(join(tmpdir(), "fennlow-uploads-"));
  const social = join(home, "data", "com.tolvdevelopers.fennlow", "social");
  mkdirSync(social, { recursive: true, mode: 0o700 });
  const account = {
    key: KEY,
    platform: "youtube",
    remoteId: "UC-uploads",
    name: "Upload channel",
    kind: "channel",
    connectedAt: 100,
    needsReconnect: false,
  };
  writeFileSync(join(social, "accounts.json"), JSON.stringify([account]), { mode: 0o600 });
  const folder = join(home, "Videos", "Fennlow");
  mkdirSync(folder, { recursive: true });
  const video = join(folder, "trip.mp4");
  const bytes = randomBytes(videoBytes);
  writeFileSync(video, bytes);
  return { home, video, sha256: createHash("sha256").update(bytes).digest("hex") };
}

export async function startOn(home: string, youtube: YoutubeUploads): Promise<Host> {
  const credential = JSON.stringify({ access_token: "yt-access", refresh_token: "yt-refresh", expires_at: 4102444800 });
  const h = await startHost({
    home,
    env: {
      ...youtube.env,
      FENNLOW_TEST_SECRETS_SEED: JSON.stringify([
        ["com.tolvdevelopers.fennlow", "fennlow_session", "e2e-refresh"],
        ["com.tolvdevelopers.fennlow.social", KEY, credential],
      ]),
    },
  });
  return h;
}

export interface View {
  id: string;
  state: string;
  sent: number;
  size: number;
  error: string | null;
  result: { postId: string; url?: string } | null;
}

export async function job(h: Host, id: string): Promise<View | undefined> {
  const r = await h.call("social_uploads");
  return (r.value as View[]).find((v) => v.id === id);
}

export async function publish(h: Host, video: string): Promise<View> {
  const target = { account: KEY, request: { title: "Trip", caption: "Holiday", privacy: "public" } };
  const r = await h.call("social_publish", { file: video, targets: [target] });
  expect(r.ok, JSON.stringify(r.value)).toBe(true);
  return (r.value as View[])[0];
}
