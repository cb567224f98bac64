// Six 256 MiB uploads through the headless host, one per network (YouTube, TikTok,
// Instagram, Facebook, X, LinkedIn), each to its upload fake of web/fakes with the
// network's own steps, all started by one `social_publish`; against the same six
// files sent by `curl -T` in one PUT each to the same fakes' "/plain", three at a time.
// On both sides the fakes hash what arrives as it comes and keep nothing on disk: the
// comparison is of the transfers, not of the fakes' disk.
// The host's peak memory growth while its six jobs run is read from /proc.
// The fakes' videos are ready at the first status request (pollsBeforeDone = 0, where the
// tests' default is 1): curl's PUT waits for no processing, so neither do our jobs, and
// the comparison is of the transfers alone, not of the networks' waits between status
// requests (3 s, or X's 2 s), which a real network's processing would decide anyway.
// Goal: at most 1.3x curl's time; memory growth at most 200 MiB.
// Beside the times, CPU seconds, which hold under load: the host's and curl's (each
// curl's own, as its shell reaped it), and this process's, where the fakes answer both.
// Usage: node bench/uploads_networks.mjs  (after scripts/build and bench/run's fake bundles; ROUNDS, default 3)
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { startHeadless, writeRandomFile } from "./headless.mjs";

const root = resolve(new URL("..", import.meta.url).pathname);
const rounds = Number(process.env.ROUNDS ?? 3);
// SIZE_MIB makes the file smaller (or larger) for a quick look; the goal is for 256.
const sizeMib = Number(process.env.SIZE_MIB ?? 256);
const size = sizeMib * (1 << 20);
const log = (text) => console.error(`[${(performance.now() / 1000).toFixed(1)} s] ${text}`);
const { startYoutubeUploads } = await import(join(root, "bench/out/uploads_youtube.mjs"));
const { networkAccounts, startNetworkFakes, uploadEnv, uploadHome, youtubeAccount } = await import(join(root, "bench/out/upload_fakes.mjs"));

const accounts = [youtubeAccount, ...networkAccounts];
const home = uploadHome(accounts);
// In the program's own videos folder, where an export lands: the host reads files there
// without a pick in a dialog (a file elsewhere is refused as "path_not_allowed").
const folder = join(realpathSync(home), "Videos", "Fennlow");
mkdirSync(folder, { recursive: true });
const source = join(folder, "quarter-gib.mp4");
log(`making the ${sizeMib} MiB file...`);
const sha256 = writeRandomFile(source, size);

const youtube = await startYoutubeUploads();
const fakes = await startNetworkFakes();
for (const f of fakes) f.pollsBeforeDone = 0;
const servers = [youtube, ...fakes];
const { host, call, rss } = await startHeadless(home, uploadEnv(servers, accounts));
// A failure ends the host too: left running, it would hold the output pipe open and
// whoever reads this script's output would wait for ever.
const stop = () => {
  if (host.exitCode === null && host.signalCode === null) host.kill("SIGTERM");
};
process.on("exit", stop);
process.on("uncaughtException", (e) => {
  console.error(e);
  stop();
  process.exit(1);
});
const request = (platform) => ({
  title: "Bench",
  caption: "Bench run",
  privacy: { youtube: "private", tiktok: "PUBLIC_TO_EVERYONE", linkedin: "PUBLIC" }[platform] ?? "",
});

const ours = [];
const curls = [];
// CPU seconds per round: the host's, curl's and the fakes' (this process) on each side.
const hostCpu = [];
const curlCpu = [];
const fakesOurs = [];
const fakesCurl = [];
const ticks = Number((await promisify(execFile)("getconf", ["CLK_TCK"])).stdout.trim()) || 100;
// utime + stime of a /proc stat line, or with `children` cutime + cstime, in seconds.
const statCpu = (line, children = false) => {
  const f = line.slice(line.lastIndexOf(")") + 2).split(" ");
  const at = children ? 13 : 11;
  return (Number(f[at]) + Number(f[at + 1])) / ticks;
};
const selfCpu = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
};
let growth = 0;
for (let round = 0; round < rounds; round++) {
  const before = rss();
  let peak = before;
  const hostBefore = statCpu(readFileSync(`/proc/${host.pid}/stat`, "utf8"));
  const selfBefore = selfCpu();
  const start = performance.now();
  const made = await call("social_publish", { file: source, targets: accounts.map((a) => ({ account: a.key, request: request(a.platform) })) });
  if (!Array.isArray(made)) throw new Error("social_publish refused: " + JSON.stringify(made));
  const ids = made.map((j) => j.id);
  log(`round ${round + 1}: ${ids.length} jobs made`);
  const seen = new Map();
  for (;;) {
    peak = Math.max(peak, rss());
    const list = (await call("social_uploads")).filter((j) => ids.includes(j.id));
    for (const j of list) {
      const phase = `${j.state}${j.state === "uploading" ? ` ${Math.floor((10 * j.sent) / j.size) * 10}%` : ""}`;
      if (seen.get(j.id) !== phase) log(`${j.platform}: ${phase}`);
      seen.set(j.id, phase);
    }
    const failed = list.find((j) => j.state === "failed");
    if (failed) throw new Error(`the ${failed.platform} upload failed: ${failed.error}`);
    if (list.length === ids.length && list.every((j) => j.state === "done")) break;
    await new Promise((ok) => setTimeout(ok, 20));
  }
  ours.push(performance.now() - start);
  hostCpu.push(statCpu(readFileSync(`/proc/${host.pid}/stat`, "utf8")) - hostBefore);
  fakesOurs.push(selfCpu() - selfBefore);
  growth = Math.max(growth, peak - before);
  if (youtube.sha256() !== sha256) throw new Error("the YouTube fake holds other bytes than the file");
  for (const f of fakes) if (f.stored().at(-1)?.sha256 !== sha256) throw new Error(`the ${f.network} fake holds other bytes than the file`);
  for (const id of ids) await call("social_upload_control", { id, action: "forget" });

  log(`round ${round + 1}: ours done; curl now`);
  // Asynchronous: the fakes answer from this same process. Three at a time, as a careful script would.
  const selfCurlBefore = selfCpu();
  let curlSeconds = 0;
  const t = performance.now();
  const queue = [...servers];
  const worker = async () => {
    for (let s; (s = queue.shift()); ) {
      // The shell's stat, read once curl is reaped and before cat is, holds curl's CPU time alone.
      const { stdout } = await promisify(execFile)("sh", ["-c", 'curl -sS -o /dev/null -T "$1" "$2" && cat /proc/$$/stat', "sh", source, `${s.url}/plain`]);
      curlSeconds += statCpu(stdout.trim(), true);
    }
  };
  await Promise.all([worker(), worker(), worker()]);
  curls.push(performance.now() - t);
  curlCpu.push(curlSeconds);
  fakesCurl.push(selfCpu() - selfCurlBefore);
  log(`round ${round + 1}: ours ${Math.round(ours.at(-1))} ms, host ${hostCpu.at(-1).toFixed(2)} CPU s, fakes ${fakesOurs.at(-1).toFixed(2)} CPU s; curl ${Math.round(curls.at(-1))} ms, curl ${curlSeconds.toFixed(2)} CPU s, fakes ${fakesCurl.at(-1).toFixed(2)} CPU s`);
  log(`round ${round + 1}: curl done`);
  for (const s of servers) if (s.plain().sha256 !== sha256) throw new Error(`curl's copy at ${s.url} differs`);
}
host.kill("SIGTERM");
await youtube.close();
await Promise.all(fakes.map((f) => f.close()));
rmSync(home, { recursive: true, force: true });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ratio = median(ours) / median(curls);
console.log(
  JSON.stringify({
    bench: "uploads_six_networks_256mib",
    ours_ms: Math.round(median(ours)),
    curl_ms: Math.round(median(curls)),
    ratio: Number(ratio.toFixed(2)),
    memory_growth_mib: Number((growth / (1 << 20)).toFixed(1)),
    host_cpu_s: Number(median(hostCpu).toFixed(2)),
    curl_cpu_s: Number(median(curlCpu).toFixed(2)),
    fakes_cpu_s_ours: Number(median(fakesOurs).toFixed(2)),
    fakes_cpu_s_curl: Number(median(fakesCurl).toFixed(2)),
    rounds,
  }),
);
if (ratio > 1.3 || growth > 200 * (1 << 20)) process.exitCode = 1;
