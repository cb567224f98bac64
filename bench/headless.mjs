// The headless host as the upload benchmarks start it: a home of its own, the
// test secret store, its address read from its first line, a caller of its
// commands, and its resident memory read from /proc.
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { closeSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

// FENNLOW_BIN_DIR measures another build's host.
const bin = process.env.FENNLOW_BIN_DIR ?? join(resolve(new URL("..", import.meta.url).pathname), "build/bin");

/**
 * Signs the host in as the page tests do (the editor and converter sit behind the sign-in
 * gate): an e-mail account in `home`'s data folder and its session in the test secret store.
 * Answers the environment to add to the host's.
 */
export function signedInEnv(home) {
  const dataDir = join(home, "data", "com.tolvdevelopers.fennlow");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dataDir, "fennlow-account.json"), JSON.stringify({ id: "acc-bench", email: "bench@example.com", name: "Bench" }), { mode: 0o600 });
  return {
    FENNLOW_TEST_SECRETS: "memory",
    FENNLOW_TEST_SECRETS_SEED: JSON.stringify([["com.tolvdevelopers.fennlow", "fennlow_session", "bench-refresh"]]),
  };
}

export async function startHeadless(home, env) {
  const host = spawn(join(bin, "fennlow-headless"), [], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: join(home, "run"),
      FENNLOW_TEST_SECRETS: "memory",
      ...env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((ok) => createInterface({ input: host.stdout }).once("line", ok));
  const { url, token } = JSON.parse(line);
  const call = async (command, args = {}) => {
    const r = await fetch(`${url}/ipc/${command}`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify(args),
    });
    return r.json();
  };
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${host.pid}/status`, "utf8"))[1]) * 1024;
  return { host, url, token, call, rss };
}

/** Writes `size` random bytes to `path` in 8 MiB blocks; answers their SHA-256 in hex. */
export function writeRandomFile(path, size) {
  const hash = createHash("sha256");
  const fd = openSync(path, "w");
  try {
    const block = randomBytes(8 << 20);
    for (let n = 0; n < size; n += block.length) {
      writeSync(fd, block);
      hash.update(block);
    }
  } finally {
    closeSync(fd);
  }
  return hash.digest("hex");
}
