// Starts the real native side (the headless host) with a home of its own.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export const binDir = process.env.FENNLOW_BIN_DIR ?? resolve(__dirname, "../../build/bin");

export interface Host {
  url: string;
  token: string;
  home: string;
  process: ChildProcess;
  /** The address that opens the page with its token. */
  pageUrl(path?: string): string;
  /** Calls a command as the page does. */
  call(command: string, args?: unknown): Promise<{ ok: boolean; value: unknown }>;
  test(what: string, body?: unknown): Promise<unknown>;
  stop(signal?: NodeJS.Signals): Promise<void>;
}

export interface HostOptions {
  home?: string;
  env?: Record<string, string>;
  args?: string[];
  /** Start with a stored e-mail account session (the default), or signed out. */
  signedIn?: boolean;
}

/** The account a signed-in start holds. */
export const testUser = { sub: "", accountId: "acc-e2e", email: "tester@example.com", name: "Tess Tester", picture: null };

/** What a signed-in start holds: the account file as a log-in leaves it, and the stored entry. */
export function signedInEnv(dataHome: string): Record<string, string> {
  const dataDir = join(dataHome, "com.tolvdevelopers.fennlow");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dataDir, "fennlow-account.json"),
    JSON.stringify({ id: testUser.accountId, email: testUser.email, name: testUser.name }),
    { mode: 0o600 },
  );
  return {
    // Credentials stay in the process: a test never touches a keyring.
    FENNLOW_TEST_SECRETS: "memory",
    FENNLOW_TEST_SECRETS_SEED: JSON.stringify([["com.tolvdevelopers.fennlow", "fennlow_session", "e2e-refresh"]]),
  };
}

/**
 * Each request on a connection of its own: the host closes a kept connection that idles past its
 * limit (counted from its last answer), and a request sent as that close crosses it is lost. A
 * test's synchronous ffmpeg run, holding this process, can end right at that limit.
 */
function send(url: string, init: RequestInit): Promise<Response> {
  return fetch(url, { ...init, headers: { ...(init.headers as Record<string, string>), connection: "close" } });
}

export async function startHost(options: HostOptions = {}): Promise<Host> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), "fennlow-e2e-"));
  // The data folder the program will use: a test may move it, or clear XDG_DATA_HOME for the default.
  const given = options.env?.XDG_DATA_HOME;
  const dataHome = given === undefined ? join(home, "data") : given === "" ? join(home, ".local", "share") : given;
  const child = spawn(join(binDir, "fennlow-headless"), options.args ?? [], {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: join(home, "run"),
      FENNLOW_TEST_SECRETS: "memory",
      ...(options.signedIn === false ? {} : signedInEnv(dataHome)),
      ...options.env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise<string>((ok, fail) => {
    const rl = createInterface({ input: child.stdout! });
    rl.once("line", (l) => ok(l));
    child.once("exit", (code) => fail(new Error(`fennlow-headless exited with ${code} before it was ready`)));
  });
  const { url, token } = JSON.parse(line) as { url: string; token: string };
  const auth = { authorization: `Bearer ${token}`, "content-type": "application/json" };
  const exited = new Promise<void>((ok) => child.once("exit", () => ok()));
  return {
    url,
    token,
    home,
    process: child,
    pageUrl: (path = "/") => `${url}${path}?token=${encodeURIComponent(token)}`,
    async call(command, args) {
      const r = await send(`${url}/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: auth,
        body: JSON.stringify(args ?? {}),
      });
      return { ok: r.headers.get("x-fennlow-ipc") === "ok", value: await r.json() };
    },
    async test(what, body) {
      const r = await send(`${url}/test/${what}`, {
        method: body === undefined ? "GET" : "POST",
        headers: auth,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return r.json();
    },
    async stop(signal = "SIGTERM") {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      await exited;
      if (!options.home) rmSync(home, { recursive: true, force: true });
    },
  };
}
