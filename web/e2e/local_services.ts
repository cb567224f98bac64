// The services program of web/packages/services (identity provider, account service, Drive,
// relay), built, started for a test on a state folder of its own, as the run script starts it.
import { spawn, type ChildProcess } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import type { Browser } from "playwright-core";
import { expect } from "vitest";
import type { Host } from "./host";

export const servicesMain = resolve(__dirname, "../packages/services/dist/main.js");
export const CLIENT_ID = "fnl_desktopB7q2Kx9mWp4Lz3R";
const SCOPE = "openid profile email offline_access api.drive.appfolder";

export interface Person {
  email: string;
  password: string;
  name: string;
}

/** A person nobody has used yet. */
export function person(stem: string): Person {
  const tag = randomBytes(4).toString("hex");
  return { email: `${stem}-${tag}@example.com`, password: `long secret ${tag}`, name: `${stem[0]!.toUpperCase()}${stem.slice(1)} ${tag}` };
}

/** One record the identity provider keeps (sessions, grants, codes, tokens) in its state file. */
export interface OidcRecord {
  model: string;
  id: string;
  payload: Record<string, unknown>;
}

export interface LocalServices {
  url: string;
  stateDir: string;
  /** The environment that points the program at these services. */
  env: Record<string, string>;
  /** What the services logged so far. */
  log(): string;
  /** The provider's records of one kind ("AccessToken", "RefreshToken", …), as on disk now. */
  records(model: string): OidcRecord[];
  stop(): Promise<void>;
}

/**
 * Starts the services with `env` added to a bare environment. Without `XDG_DATA_HOME` in it they
 * keep their state in a temporary folder that `stop` removes; with it, where the run script's
 * start leaves it, under that folder. `port` 0 takes any free port.
 */
export async function startLocalServices(env: Record<string, string> = {}, port = 0): Promise<LocalServices> {
  if (!existsSync(servicesMain)) throw new Error(`${servicesMain} is missing: cd web && npm run build -w @fennlow/services`);
  const root = env.XDG_DATA_HOME === undefined ? mkdtempSync(join(tmpdir(), "fennlow-services-e2e-")) : undefined;
  const stateDir = root === undefined ? join(env.XDG_DATA_HOME!, "fennlow-services") : join(root, "state");
  const child: ChildProcess = spawn(
    process.execPath,
    [servicesMain, ...(root === undefined ? [] : ["--state", stateDir]), "--port", String(port)],
    {
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: root ?? tmpdir(), ...env },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let log = "";
  child.stderr!.on("data", (d: Buffer) => (log += d.toString()));
  const exited = new Promise<void>((ok) => child.once("exit", () => ok()));
  const url = await new Promise<string>((ok, fail) => {
    createInterface({ input: child.stdout! }).once("line", (line) => {
      try {
        ok((JSON.parse(line) as { url: string }).url);
      } catch {
        fail(new Error(`not the services' ready line: ${line}`));
      }
    });
    void exited.then(() => fail(new Error(`the services exited before they were ready:\n${log}`)));
  });
  return {
    url,
    stateDir,
    // As the run script points the program at them: a configured loopback address over plain
    // http, which every build accepts (no test hosts).
    env: { FENNLOW_IDENTITY_URL: url, FENNLOW_SITE_URL: url },
    log: () => log,
    records(model) {
      const doc = JSON.parse(readFileSync(join(stateDir, "oidc.json"), "utf8")) as {
        records: Record<string, { payload: Record<string, unknown> }>;
      };
      return Object.entries(doc.records)
        .filter(([key]) => key.startsWith(`${model}:`))
        .map(([key, r]) => ({ model, id: key.slice(model.length + 1), payload: r.payload }));
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      if (root !== undefined) rmSync(root, { recursive: true, force: true });
    },
  };
}

async function postJson(url: string, body: unknown): Promise<{ status: number; body: Record<string, unknown> }> {
  const res = await fetch(url, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  return { status: res.status, body: (await res.json().catch(() => ({}))) as Record<string, unknown> };
}

/** Creates the account through the account service's sign-up; answers its id. */
export async function signUp(services: LocalServices, who: Person): Promise<string> {
  const { status, body } = await postJson(`${services.url}/api/account/signup`, {
    email: who.email,
    password: who.password,
    name: who.name,
    device: "e2e",
    deviceId: "e2e",
  });
  if (status !== 200) throw new Error(`sign-up refused (${status}): ${JSON.stringify(body)}`);
  return String((body.user as { id: string }).id);
}

/** A refresh-token request as the program makes it. */
export async function refreshGrant(
  services: LocalServices,
  refreshToken: string,
): Promise<{ status: number; body: Record<string, unknown> }> {
  const res = await fetch(`${services.url}/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json" },
    body: new URLSearchParams({ client_id: CLIENT_ID, grant_type: "refresh_token", refresh_token: refreshToken }).toString(),
  });
  return { status: res.status, body: (await res.json()) as Record<string, unknown> };
}

/** The Drive's answer to a bearer token: 200 while it is live. */
export async function driveStatus(services: LocalServices, accessToken: string): Promise<number> {
  const res = await fetch(`${services.url}/api/apps/v1/drive/usage`, { headers: { authorization: `Bearer ${accessToken}` } });
  await res.body?.cancel();
  return res.status;
}

/**
 * An identity access token of the test's own for `who`, through the provider's pages walked with
 * fetch and a cookie jar: the test reads the Drive with it, beside the programs.
 */
export async function ownAccessToken(services: LocalServices, who: Person): Promise<string> {
  const base = services.url;
  const cookies = new Map<string, string>();
  const go = async (url: string, form?: Record<string, string>): Promise<Response> => {
    const headers: Record<string, string> = { cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join("; ") };
    if (form) Object.assign(headers, { "content-type": "application/x-www-form-urlencoded", origin: base });
    const res = await fetch(url, {
      method: form ? "POST" : "GET",
      headers,
      body: form ? new URLSearchParams(form).toString() : undefined,
      redirect: "manual",
    });
    for (const line of res.headers.getSetCookie()) {
      const pair = line.split(";")[0]!;
      const eq = pair.indexOf("=");
      cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
    }
    return res;
  };
  const verifier = randomBytes(32).toString("base64url");
  const redirectUri = "http://127.0.0.1:9/callback";
  const start = new URLSearchParams({
    response_type: "code",
    client_id: CLIENT_ID,
    redirect_uri: redirectUri,
    scope: SCOPE,
    state: "e2e",
    nonce: "e2e",
    prompt: "consent",
    code_challenge_method: "S256",
    code_challenge: createHash("sha256").update(verifier).digest("base64url"),
  });
  let res = await go(`${base}/authorize?${start}`);
  for (let step = 0; step < 12; step++) {
    if (res.status >= 300 && res.status < 400) {
      const next = new URL(res.headers.get("location")!, base);
      if (next.origin !== base) {
        const code = next.searchParams.get("code");
        if (!code) throw new Error(`no code came back: ${next.href}`);
        const token = await fetch(`${base}/token`, {
          method: "POST",
          headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json" },
          body: new URLSearchParams({
            client_id: CLIENT_ID,
            grant_type: "authorization_code",
            code,
            redirect_uri: redirectUri,
            code_verifier: verifier,
          }).toString(),
        });
        return String(((await token.json()) as { access_token: string }).access_token);
      }
      res = await go(next.href);
      continue;
    }
    const page = await res.text();
    const action = (name: string) => new RegExp(`action="(/interaction/[^"]+/${name})"`).exec(page)?.[1];
    if (action("login")) res = await go(`${base}${action("login")}`, { email: who.email, password: who.password });
    else if (action("confirm")) res = await go(`${base}${action("confirm")}`, {});
    else throw new Error(`unexpected page (${res.status}): ${page.slice(0, 300)}`);
  }
  throw new Error("the sign-in went round in circles");
}

/** The user's browser: opens the address the program opened last, signs in at the provider and allows Fennlow. */
export async function approveInBrowser(browser: Browser, host: Host, who: Person): Promise<void> {
  let opened: string[] = [];
  await expect.poll(async () => (opened = (await host.test("opened")) as string[]).length).toBeGreaterThan(0);
  const tab = await (await browser.newContext()).newPage();
  try {
    await tab.goto(opened[opened.length - 1]!);
    await expect.poll(() => tab.title()).toBe("Sign in");
    await tab.getByLabel("Email").fill(who.email);
    await tab.getByLabel("Password").fill(who.password);
    await tab.getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => tab.title()).toBe("Allow Fennlow?");
    await tab.getByRole("button", { name: "Allow" }).click();
    // The program's loopback listener answers the browser.
    await tab.getByText("You're signed in").waitFor();
  } finally {
    await tab.context().close();
  }
}
