// Posts benchmarks through the headless host.
// 1. `social_refresh` of 6 fake accounts (two YouTube channels, TikTok,
//    Instagram, two Facebook Pages) with 25 posts each and their numbers
//    requests, against a curl script sending the same requests (the same
//    addresses, headers and bodies, recorded from the refresh) to the same
//    fakes, one curl after another. Goal: at most 1.3x curl.
// 2. The first `social_posts` of a "posts.json" of 2,000 posts x 400
//    snapshots, against `jq -c .` of the same file. Goal: at most 2x jq.
// Usage: node bench/social_posts/run.mjs  (after scripts/build; ROUNDS, default 5)
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { tmpdir } from "node:os";

const root = resolve(new URL("../..", import.meta.url).pathname);
const rounds = Number(process.env.ROUNDS ?? 5);
process.env.FENNLOW_BIN_DIR ??= join(root, "build/bin");
mkdirSync(join(root, "bench/out"), { recursive: true });
const bundle = join(root, "bench/out/social_posts_fakes.mjs");
execFileSync("npx", ["rolldown", "../bench/social_posts/fakes.ts", "--format", "esm", "--platform", "node", "--file", bundle], {
  cwd: join(root, "web"),
  stdio: ["ignore", "ignore", "inherit"],
});
const { startSocialNetworks, installPostFakes, startHost } = await import(bundle);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;
let status = 0;

// --- 1. refresh against curl ---------------------------------------------------
{
  const networks = await startSocialNetworks();
  const host = await startHost({ env: networks.env });
  let opened = 0;
  const connect = async (platform) => {
    const connecting = host.call("social_connect", { platform });
    let list = [];
    while ((list = await host.test("opened")).length <= opened) await new Promise((ok) => setTimeout(ok, 20));
    await (await fetch(list[opened++])).text();
    const answer = await connecting;
    if (!answer.ok) throw new Error(JSON.stringify(answer.value));
  };
  for (const p of ["youtube", "tiktok", "instagram", "facebook"]) {
    console.error(`connecting ${p}...`);
    await connect(p);
  }
  const accounts = (await host.call("social_accounts")).value;
  if (accounts.length !== 6) throw new Error(`expected 6 accounts, got ${accounts.length}`);
  installPostFakes(networks, 25);
  // Every reading request as it reached the fakes, for curl to send again.
  let log = [];
  networks.apiRoutes.unshift((req, url, _res, body) => {
    log.push({ method: req.method, url: url.href, headers: { ...req.headers }, body });
    return false;
  });
  // The first refresh stores the 150 pictures; the rounds measure readings alone.
  console.error("first refresh...");
  await host.call("social_refresh", { account: null });
  const host_ms = [];
  const curl_ms = [];
  let requests = [];
  for (let r = 0; r < rounds; r++) {
    log = [];
    let t = performance.now();
    const answer = await host.call("social_refresh", { account: null });
    host_ms.push(performance.now() - t);
    if (!answer.ok || answer.value.posts.length !== 150) throw new Error("the refresh did not read 150 posts");
    requests = log;
    const script = requests
      .map((q) => {
        const args = [`curl -s -o /dev/null -X ${q.method}`];
        for (const name of ["authorization", "content-type", "linkedin-version", "x-restli-protocol-version"]) {
          if (q.headers[name]) args.push(`-H '${name}: ${q.headers[name]}'`);
        }
        if (q.method === "POST") args.push(`--data-binary '${q.body}'`);
        args.push(`'${q.url}'`);
        return args.join(" ");
      })
      .join("\n");
    const file = join(tmpdir(), "fennlow-bench-posts-curl.sh");
    writeFileSync(file, `set -e\n${script}\n`, { mode: 0o600 });
    // Not a blocking call: the fakes answer from this process.
    t = performance.now();
    await promisify(execFile)("sh", [file]);
    curl_ms.push(performance.now() - t);
    rmSync(file);
  }
  const ratio = median(host_ms) / median(curl_ms);
  console.log(
    `social_refresh, 6 accounts x 25 posts (${requests.length} requests): ${ms(median(host_ms))}; ` +
      `curl script: ${ms(median(curl_ms))}; ratio ${ratio.toFixed(2)} (goal <= 1.3)`,
  );
  if (ratio > 1.3) status = 1;
  await host.stop();
  await networks.close();
}

// --- 2. first social_posts of a large posts.json against jq ----------------------
{
  const home = mkdtempSync(join(tmpdir(), "fennlow-bench-posts-"));
  const social = join(home, "data", "com.tolvdevelopers.fennlow", "social");
  mkdirSync(social, { recursive: true, mode: 0o700 });
  const file = join(social, "posts.json");
  const platforms = ["youtube", "tiktok", "instagram", "facebook", "x", "linkedin"];
  const parts = [];
  const start = 1_700_000_000;
  for (let i = 0; i < 2000; i++) {
    const platform = platforms[i % 6];
    const history = [];
    for (let s = 0; s < 400; s++) {
      const v = i * 10 + s * 7;
      history.push(
        `{"at":${start + s * 3600},"views":${v},"likes":${v >> 3},"comments":${s},"shares":${s >> 2},"saves":${s >> 3},` +
          `"reach":${v >> 1},"watchMinutes":${(v * 0.37).toFixed(2)},"subscribers":${s >> 4}}`,
      );
    }
    parts.push(
      `{"key":"${platform}:post-${i}","platform":"${platform}","account":"${platform}:acct","remoteId":"post-${i}",` +
        `"title":"Post number ${i}","url":"https://example.com/p/${i}","thumbUrl":"https://example.com/t/${i}.jpg",` +
        `"publishedAt":${start + i * 60},"duration":${30 + (i % 50)},"vertical":${i % 2 === 0},"fromFennlow":false,` +
        `"history":[${history.join(",")}]}`,
    );
  }
  const refreshed = platforms.map((p) => `"${p}:acct":${start}`).join(",");
  writeFileSync(file, `{"posts":[${parts.join(",")}],"refreshed":{${refreshed}},"notes":{}}`, { mode: 0o600 });
  const size = statSync(file).size;
  const host_ms = [];
  const jq_ms = [];
  for (let r = 0; r < rounds; r++) {
    // A fresh host each round: the first load reads the file.
    const host = await startHost({ home, env: { FENNLOW_TEST_SECRETS: "memory" } });
    let t = performance.now();
    const r1 = await fetch(`${host.url}/ipc/social_posts`, {
      method: "POST",
      headers: { authorization: `Bearer ${host.token}`, "content-type": "application/json" },
      body: "{}",
    });
    const text = await r1.text();
    host_ms.push(performance.now() - t);
    if (!text.startsWith('{"posts":[{"key":"youtube:post-0"')) throw new Error("social_posts did not answer the file");
    await host.stop();
    t = performance.now();
    execFileSync("sh", ["-c", `jq -c . '${file}' > /dev/null`]);
    jq_ms.push(performance.now() - t);
  }
  rmSync(home, { recursive: true, force: true });
  const ratio = median(host_ms) / median(jq_ms);
  console.log(
    `first social_posts of ${(size / 1e6).toFixed(1)} MB posts.json (2,000 x 400): ${ms(median(host_ms))}; ` +
      `jq -c .: ${ms(median(jq_ms))}; ratio ${ratio.toFixed(2)} (goal <= 2)`,
  );
  if (ratio > 2) status = 1;
}
process.exit(status);
