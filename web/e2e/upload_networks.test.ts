// A job per network through the headless host: the video is published to
// one account on each of TikTok, Instagram, Facebook, X and LinkedIn, and
// each network's fake ends up holding the whole file.
import { createHash, randomBytes } from "node:crypto";
import { realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import type { UploadFake } from "../fakes/uploads_common";
import { startHost, type Host } from "./host";
import { networkAccounts as accounts, startNetworkFakes, uploadEnv, uploadHome } from "./upload_fakes";

let fakes: UploadFake[] = [];
let host: Host;
const video = randomBytes(9 * 1024 * 1024 + 17);
const sha = createHash("sha256").update(video).digest("hex");
let file = "";

beforeAll(async () => {
  fakes = await startNetworkFakes();
  const home = uploadHome(accounts);
  file = join(realpathSync(home), "Videos", "clip.mp4");
  writeFileSync(file, video);
  host = await startHost({ home, env: uploadEnv(fakes, accounts) });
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
