// `drive_upload` and `drive_download_media` of a 1 GiB file through the headless host, against
// `curl -T` and `curl -o` of the same file with the same local server, in turns. The server is a
// small identity provider (discovery and a token endpoint, no id token) with a Drive file route:
// a PUT is read to its end and dropped, a GET streams the file from disk. The host's peak memory
// growth over the transfers is read from /proc.
// Goal: at least 0.9x curl's throughput both ways; memory growth under 64 MiB.
// Usage: node bench/drive_transfer.mjs  (after scripts/build; ROUNDS, default 3)
import { execFileSync, spawn } from "node:child_process";
import { createReadStream, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync, closeSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { randomBytes } from "node:crypto";
import { createInterface } from "node:readline";

const root = resolve(new URL("..", import.meta.url).pathname);
const bin = join(root, "build/bin");
const rounds = Number(process.env.ROUNDS ?? 3);
const size = 1 << 30;
const work = mkdtempSync("/var/tmp/fennlow-bench-drive.");

const home = join(work, "home");
const cacheDir = join(home, "cache", "com.tolvdevelopers.fennlow");
mkdirSync(cacheDir, { recursive: true });
mkdirSync(join(home, "run"), { recursive: true, mode: 0o700 });
const source = join(cacheDir, "one-gib.mp4");
console.error("making the 1 GiB file...");
{
  const fd = openSync(source, "w");
  const block = randomBytes(8 << 20);
  for (let n = 0; n < size; n += block.length) writeSync(fd, block);
  closeSync(fd);
}

let base = "";
let received = 0;
const server = createServer((req, res) => {
  const url = new URL(req.url ?? "/", base);
  if (url.pathname === "/.well-known/openid-configuration") {
    return res.end(JSON.stringify({ issuer: base, authorization_endpoint: `${base}/authorize`, token_endpoint: `${base}/token`, jwks_uri: `${base}/jwks` }));
  }
  if (url.pathname === "/token") {
    req.resume();
    return req.on("end", () => res.end(JSON.stringify({ access_token: "bench-access", expires_in: 3600, refresh_token: "bench-refresh" })));
  }
  if (url.pathname.startsWith("/api/apps/v1/drive/files/")) {
    if (req.method === "PUT") {
      let n = 0;
      req.on("data", (c) => (n += c.length));
      return req.on("end", () => {
        received = n;
        res.end(JSON.stringify({ etag: `"${n}"`, size: n }));
      });
    }
    const { size: length } = statSync(source);
    res.writeHead(200, { "content-length": length, etag: '"1"' });
    return createReadStream(source, { highWaterMark: 1 << 20 }).pipe(res);
  }
  req.resume();
  res.writeHead(404);
  res.end();
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const port = server.address().port;
base = `http://127.0.0.1:${port}`;

const host = spawn(join(bin, "fennlow-headless"), [], {
  env: {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: join(home, "run"),
    FENNLOW_IDENTITY_URL: base,
    FENNLOW_SITE_URL: base,
    FENNLOW_TEST_HOSTS: `127.0.0.1:${port}`,
    FENNLOW_TEST_SECRETS: "memory",
    FENNLOW_TEST_SECRETS_SEED: JSON.stringify([["com.tolvdevelopers.fennlow", "refresh_token", "bench-refresh"]]),
  },
  stdio: ["ignore", "pipe", "inherit"],
});
const line = await new Promise((ok) => createInterface({ input: host.stdout }).once("line", ok));
const { url, token } = JSON.parse(line);
const call = async (command, args) => {
  const r = await fetch(`${url}/ipc/${command}`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  const value = await r.json();
  if (r.headers.get("x-fennlow-ipc") !== "ok") throw new Error(`${command}: ${JSON.stringify(value)}`);
  return value;
};
const memory = (key) => Number(/(\d+) kB/.exec(readFileSync(`/proc/${host.pid}/status`, "utf8").split("\n").find((l) => l.startsWith(key)))[1]) * 1024;
const seconds = (run) => async (...a) => {
  const start = process.hrtime.bigint();
  await run(...a);
  return Number(process.hrtime.bigint() - start) / 1e9;
};
const curl = (args) => new Promise((ok, fail) => {
  const c = spawn("curl", ["-s", "-S", "-f", ...args], { stdio: ["ignore", "ignore", "inherit"] });
  c.on("exit", (code) => (code === 0 ? ok() : fail(new Error(`curl ${code}`))));
});

const upOurs = seconds(async (round) => {
  await call("drive_upload", { transferId: `up${round}`, path: `bench/${round}.mp4`, src: source });
  if (received !== size) throw new Error(`the server got ${received} bytes`);
});
const upCurl = seconds(() => curl(["-T", source, "-H", "authorization: Bearer bench-access", `${base}/api/apps/v1/drive/files/bench/curl.mp4`]));
const downloaded = join(home, "cache", "com.tolvdevelopers.fennlow", "drive", "bench");
const downOurs = seconds(async (round) => {
  const path = await call("drive_download_media", { transferId: `down${round}`, projectId: "bench", path: `bench/${round}.mp4` });
  if (statSync(path).size !== size) throw new Error("the downloaded file has the wrong size");
  rmSync(path);
});
const curlOut = join(work, "curl.mp4");
const downCurl = seconds(async (sync) => {
  await curl(["-o", curlOut, `${base}/api/apps/v1/drive/files/bench/curl.mp4`]);
  if (sync) execFileSync("sync", ["-f", curlOut]);
  rmSync(curlOut);
});

// A first small call signs the host in, so the rounds measure transfers only.
await call("drive_usage", {}).catch(() => undefined);
const rssBefore = memory("VmRSS");
const rows = [];
for (let round = 1; round <= rounds; round++) {
  rows.push({
    upOurs: await upOurs(round),
    upCurl: await upCurl(),
    downOurs: await downOurs(round),
    downCurl: await downCurl(false),
    downSynced: await downCurl(true),
  });
}
const growth = memory("VmHWM") - rssBefore;
host.kill("SIGTERM");
server.close();
rmSync(work, { recursive: true, force: true });
rmSync(downloaded, { recursive: true, force: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const col = (key) => median(rows.map((r) => r[key]));
const mibs = (s) => (size / s / 1048576).toFixed(1);
const upRatio = median(rows.map((r) => r.upCurl / r.upOurs));
const downRatio = median(rows.map((r) => r.downCurl / r.downOurs));
const syncedRatio = median(rows.map((r) => r.downSynced / r.downOurs));
console.log(`1 GiB Drive transfers against curl, same local server (${rounds} rounds, medians)`);
console.log(`  drive_upload          ${col("upOurs").toFixed(2)} s  ${mibs(col("upOurs"))} MiB/s`);
console.log(`  curl -T               ${col("upCurl").toFixed(2)} s  ${mibs(col("upCurl"))} MiB/s   ratio ${upRatio.toFixed(2)}x`);
console.log(`  drive_download_media  ${col("downOurs").toFixed(2)} s  ${mibs(col("downOurs"))} MiB/s  (working file, fsync, rename)`);
console.log(`  curl -o               ${col("downCurl").toFixed(2)} s  ${mibs(col("downCurl"))} MiB/s   ratio ${downRatio.toFixed(2)}x`);
console.log(`  curl -o; sync -f      ${col("downSynced").toFixed(2)} s  ${mibs(col("downSynced"))} MiB/s   ratio ${syncedRatio.toFixed(2)}x`);
console.log(`  host memory growth    ${(growth / 1048576).toFixed(1)} MiB peak over the transfers (goal: under 64 MiB)`);
process.exitCode = upRatio >= 0.9 && downRatio >= 0.9 && growth < 64 * 1048576 ? 0 : 1;
