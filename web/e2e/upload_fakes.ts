// What the tests that publish to every network share: an upload fake per
// network on 127.0.0.1, a home whose accounts file holds one account on each,
// and the environment that points the host at the fakes with those accounts'
// tokens in its in-memory secret store.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { clientIds } from "../fakes/social";
import type { UploadFake } from "../fakes/uploads_common";
import { startFacebookUploads } from "../fakes/uploads_facebook";
import { startInstagramUploads } from "../fakes/uploads_instagram";
import { startLinkedInUploads } from "../fakes/uploads_linkedin";
import { startTikTokUploads } from "../fakes/uploads_tiktok";
import { startXUploads } from "../fakes/uploads_x";

export interface UploadAccount {
  key: string;
  platform: string;
  remoteId: string;
  name: string;
  handle?: string;
  kind: string;
}

/** One account on each network whose fake lives in uploads_common's shape (YouTube has its own). */
export const networkAccounts: UploadAccount[] = [
  { key: "tiktok:tt-open-1", platform: "tiktok", remoteId: "tt-open-1", name: "Tik Maker", handle: "@tikmaker", kind: "profile" },
  { key: "instagram:17841400000", platform: "instagram", remoteId: "17841400000", name: "Gram", handle: "@gram", kind: "profile" },
  { key: "facebook:page-1", platform: "facebook", remoteId: "page-1", name: "Bakery", kind: "page" },
  { key: "x:x-42", platform: "x", remoteId: "x-42", name: "Ex", handle: "@ex", kind: "profile" },
  { key: "linkedin:urn:li:person:li-sub", platform: "linkedin", remoteId: "urn:li:person:li-sub", name: "Lin Ked", kind: "profile" },
];

export const youtubeAccount: UploadAccount = {
  key: "youtube:UC-publish",
  platform: "youtube",
  remoteId: "UC-publish",
  name: "Tube Channel",
  kind: "channel",
};

/** The fakes of TikTok, Instagram, Facebook, X and LinkedIn, in networkAccounts' order. */
export function startNetworkFakes(): Promise<UploadFake[]> {
  return Promise.all([startTikTokUploads(), startInstagramUploads(), startFacebookUploads(), startXUploads(), startLinkedInUploads()]);
}

/** The host's environment: client ids, every fake's addresses, and a stored token per account. */
export function uploadEnv(servers: { env: Record<string, string>; host: string }[], accounts: UploadAccount[]): Record<string, string> {
  const env: Record<string, string> = { ...clientIds };
  for (const s of servers) Object.assign(env, s.env);
  env.FENNLOW_TEST_HOSTS = servers.map((s) => s.host).join(",");
  const secrets = accounts.map((a) => [
    "com.tolvdevelopers.fennlow.social",
    a.key,
    JSON.stringify(
      a.platform === "youtube"
        ? { access_token: "tok-youtube", refresh_token: "ref-youtube", expires_at: 4102444800 }
        : { access_token: `tok-${a.platform}`, expires_at: 0 },
    ),
  ]);
  env.FENNLOW_TEST_SECRETS_SEED = JSON.stringify([["com.tolvdevelopers.fennlow", "fennlow_session", "e2e-refresh"], ...secrets]);
  return env;
}

/** A fresh home whose social accounts file holds the accounts, connected and in order. */
export function uploadHome(accounts: UploadAccount[]): string {
  const home = mkdtempSync(join(tmpdir(), "fennlow-e2e-up-"));
  const social = join(home, "data", "com.tolvdevelopers.fennlow", "social");
  mkdirSync(social, { recursive: true, mode: 0o700 });
  writeFileSync(join(social, "accounts.json"), JSON.stringify(accounts.map((a) => ({ ...a, connectedAt: 100, needsReconnect: false }))), {
    mode: 0o600,
  });
  mkdirSync(join(home, "Videos"), { recursive: true });
  return home;
}
