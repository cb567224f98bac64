// A 1 GiB YouTube upload through the headless host (`social_publish` to the fake
// YouTube upload server of web/fakes, 8 MiB chunks), against `curl -T` of the
// same file to the same server in one PUT, in turns. The host's peak memory
// growth during the upload is read from /proc.
// Goal: at least 0.8x curl's throughput; memory growth at most 3 chunks (24 MiB).
// Usage: node bench/uploads.mjs  (after scripts/build and bench/run's fake bundle; ROUNDS, default 3)
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { startHeadless, writeRandomFile } from "./headless.mjs";

const root = resolve(new URL("..", import.meta.url).pathname);
const rounds = Number(process.env.ROUNDS ?? 3);
const size = 1 << 30;
const KEY = "youtube:UC-bench";
const { startYoutubeUploads } = await import(join(root, "bench/out/uploads_youtube.mjs"));

const work = mkdtempSync("/var/tmp/fennlow-bench-uploads.");
const home = join(work, "home");
const videos = join(home, "Videos", "Fennlow");
const social = join(home, "data", "com.tolvdevelopers.fennlow", "social");
mkdirSync(videos, { recursive: true });
mkdirSync(social, { recursive: true, mode: 0o700 });
mkdirSync(join(home, "run"), { recursive: true, mode: 0o700 });
const source = join(videos, "one-gib.mp4");
console.error("making the 1 GiB file...");
const sha256 = writeRandomFile(source, size);
writeFileSync(
  join(social, "accounts.json"),
  JSON.stringify([{ key: KEY, platform: "youtube", remoteId: "UC-bench", name: "Bench", kind: "channel", connectedAt: 1, needsReconnect: false }]),
);

const youtube = await startYoutubeUploads();
const credential = JSON.stringify({ access_token: "bench-access", refresh_token: "bench-refresh", expires_at: 4102444800 });
const { host, call, rss } = await startHeadless(home, {
  ...youtube.env,
  FENNLOW_TEST_SECRETS_SEED: JSON.stringify([["com.tolvdevelopers.fennlow.social", KEY, credential]]),
});

const ours = [];
const curls = [];
let growth = 0;
for (let round = 0; round < rounds; round++) {
  const before = rss();
  let peak = before;
  const start = performance.now();
  const [job] = await call("social_publish", {
    file: source,
    targets: [{ account: KEY, request: { title: "Bench", privacy: "private" } }],
  });
  for (;;) {
    peak = Math.max(peak, rss());
    const list = await call("social_uploads");
    const state = list.find((j) => j.id === job.id)?.state;
    if (state === "done") break;
    if (state === "failed" || state === undefined) throw new Error(`the upload ended ${state}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
  ours.push(performance.now() - start);
  growth = Math.max(growth, peak - before);
  if (youtube.sha256() !== sha256) throw new Error("the fake holds other bytes than the file");
  await call("social_upload_control", { id: job.id, action: "forget" });

  const t = performance.now();
  // Asynchronous: the fake server answers from this same process.
  await promisify(execFile)("curl", ["-sS", "-o", "/dev/null", "-T", source, `${youtube.url}/plain`]);
  curls.push(performance.now() - t);
  if (youtube.plain().sha256 !== sha256) throw new Error("curl's copy differs");
}
host.kill("SIGTERM");
await youtube.close();
rmSync(work, { recursive: true, force: true });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const mibs = (ms) => (size / (1 << 20)) / (ms / 1000);
const ratio = mibs(median(ours)) / mibs(median(curls));
console.log(
  JSON.stringify({
    bench: "uploads_youtube_1gib",
    ours_mib_s: Math.round(mibs(median(ours))),
    curl_mib_s: Math.round(mibs(median(curls))),
    ratio: Number(ratio.toFixed(2)),
    memory_growth_mib: Number((growth / (1 << 20)).toFixed(1)),
    rounds,
  }),
);
if (ratio < 0.8 || growth > 24 * (1 << 20)) process.exitCode = 1;
