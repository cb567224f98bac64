// A job per network through the headless host: the video is published to
// one account on each of TikTok, Instagram, Facebook, X and LinkedIn, and
// each network's fake ends up holding the whole file.
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { clientIds } from "../fakes/social";
import type { UploadFake } from "../fakes/uploads_common";
import { startFacebookUploads } from "../fakes/uploads_facebook";
import { startInstagramUploads } from "../fakes/uploads_instagram";
import { startLinkedInUploads } from "../fakes/uploads_linkedin";
import { startTikTokUploads } from "../fakes/uploads_tiktok";
import { startXUploads } from "../fakes/uploads_x";
import { startHost, type Host } from "./host";

const accounts = [
  { key: "tiktok:tt-open-1", platform: "tiktok", remoteId: "tt-open-1", handle: "@tikmaker", kind: "profile" },
  { key: "instagram:17841400000", platform: "instagram", remoteId: "17841400000", handle: "@gram", kind: "profile" },
  { key: "facebook:page-1", platform: "facebook", remoteId: "page-1", kind: "page" },
  { key: "x:x-42", platform: "x", remoteId: "x-42", handle: "@ex", kind: "profile" },
  { key: "linkedin:urn:li:person:li-sub", platform: "linkedin", remoteId: "urn:li:person:li-sub", kind: "profile" },
];

let fakes: UploadFake[] = [];
let host: Host;
const video = randomBytes(9 * 1024 * 1024 + 17);
const sha = createHash("sha256").update(video).digest("hex");
let file = "";

beforeAll(async () => {
  fakes = await Promise.all([
    startTikTokUploads(),
    startInstagramUploads(),
    startFacebookUploads(),
    startXUploads(),
    startLinkedInUploads(),
  ]);
  const env: Record<string, string> = { ...clientIds };
  for (const f of fakes) Object.assign(env, f.env);
  env.FENNLOW_TEST_HOSTS = fakes.map((f) => f.host).join(",");
  const secrets = accounts.map((a) => [
    "com.tolvdevelopers.fennlow.social",
    a.key,
    JSON.stringify({ access_token: `tok-${a.platform}`, expires_at: 0 }),
  ]);
  env.FENNLOW_TEST_SECRETS_SEED = JSON.stringify([
    ["com.tolvdevelopers.fennlow", "fennlow_session", "e2e-refresh"],
    ...secrets,
  ]);
  const home = mkdtempSync(join(tmpdir(), "fennlow-e2e-up-"));
  const social = join(home, "data", "com.tolvdevelopers.fennlow", "social");
  mkdirSync(social, { recursive: true });
  writeFileSync(
    join(social, "accounts.json"),
    JSON.stringify(accounts.map((a) => ({ ...a, name: a.remoteId, connectedAt: 100, needsReconnect: false }))),
  );
  mkdirSync(join(home, "Videos"), { recursive: true });
  file = join(realpathSync(home), "Videos", "clip.mp4");
  writeFileSync(file, video);
  host = await startHost({ home, env });
});

afterAll(async () => {
  await host?.stop();
  rmSync(host?.home ?? "", { recursive: true, force: true });
  await Promise.all(fakes.map((f) => f.close()));
});

test("every network's fake receives the whole video through the host", async () => {
  const targets = accounts.map((a) => ({
    account: a.key,
    request: {
      caption: "Launch day #launch",
      title: "Launch",
      privacy: a.platform === "tiktok" ? "PUBLIC_TO_EVERYONE" : a.platform === "linkedin" ? "PUBLIC" : "",
    },
  }));
  // The file is the user's pick, as the page's publish sheet has it.
  await host.test("dialogs", { answers: [[file]] });
  expect((await host.call("pick_media", {})).value).toEqual([file]);
  const made = await host.call("social_publish", { file, targets });
  expect(made.ok, JSON.stringify(made.value)).toBe(true);
  await expect
    .poll(
      async () => {
        const list = (await host.call("social_uploads")).value as { platform: string; state: string; error: string | null }[];
        return list.map((j) => `${j.platform}:${j.state}${j.error ? `:${j.error}` : ""}`).sort();
      },
      { timeout: 120_000, interval: 500 },
    )
    .toEqual(["facebook:done", "instagram:done", "linkedin:done", "tiktok:done", "x:done"]);
  for (const f of fakes) {
    const stored = f.stored();
    expect(stored.map((s) => s.sha256), f.network).toEqual([sha]);
  }
  const publishing: [UploadFake, string][] = [
    [fakes[1], "publish"],
    [fakes[2], "video-finish"],
    [fakes[3], "post"],
    [fakes[4], "post"],
  ];
  for (const [f, step] of publishing) expect(f.count(step), f.network).toBe(1);
});
