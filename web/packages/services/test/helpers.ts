// What the services' tests share: services in this process or as the built program, and a
// browser of our own (fetch with a cookie jar) that walks the sign-in as a person would.
import { spawn, type ChildProcess } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { DEFAULTS, startServices, type RunningServices, type ServicesOptions } from "../src/server.js";
import { CLIENT_ID } from "../src/provider.js";

export { CLIENT_ID };
export const SCOPE = "openid profile email offline_access api.drive.appfolder";
export const MAIN = fileURLToPath(new URL("../dist/main.js", import.meta.url));

export async function tempDir(): Promise<string> {
  return mkdtemp(join(tmpdir(), "fennlow-services-"));
}

export interface InProcess extends RunningServices {
  stateDir: string;
  dispose(): Promise<void>;
}

/** The services in this process, on a state folder of their own. */
export async function startInProcess(options: Partial<ServicesOptions> = {}): Promise<InProcess> {
  const stateDir = options.stateDir ?? join(await tempDir(), "state");
  const services = await startServices({ ...DEFAULTS, ...options, stateDir });
  return {
    ...services,
    stateDir,
    dispose: async () => {
      await services.close();
      await rm(stateDir, { recursive: true, force: true });
    },
  };
}

export interface Spawned {
  url: string;
  child: ChildProcess;
  stderr: () => string;
  /** SIGTERM, and waits for the exit. */
  stop(): Promise<number | null>;
  /** SIGKILL, and waits for the exit. */
  kill(): Promise<void>;
}

/** The built program, started as the run script starts it; resolves on its ready line. */
export function spawnServices(stateDir: string, env: Record<string, string> = {}, args: string[] = []): Promise<Spawned> {
  const child = spawn(process.execPath, [MAIN, "--state", stateDir, ...args], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  child.stderr!.on("data", (d: Buffer) => (err += d.toString()));
  const exited = new Promise<number | null>((ok) => child.once("exit", (code) => ok(code)));
  return new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => {
      try {
        const { url } = JSON.parse(line) as { url: string };
        ok({
          url,
          child,
          stderr: () => err,
          stop: async () => {
            child.kill("SIGTERM");
            return exited;
          },
          kill: async () => {
            child.kill("SIGKILL");
            await exited;
          },
        });
      } catch {
        fail(new Error(`not a ready line: ${line}`));
      }
    });
    void exited.then((code) => fail(new Error(`the services exited (${code}) before they were ready: ${err}`)));
  });
}

export function pkce(): { verifier: string; challenge: string } {
  const verifier = randomBytes(32).toString("base64url");
  return { verifier, challenge: createHash("sha256").update(verifier).digest("base64url") };
}

/** Cookies by name, as one browser profile keeps them for the provider's origin. */
export class Browser {
  cookies = new Map<string, string>();

  async go(url: string, init: RequestInit = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    if (this.cookies.size > 0) headers.set("cookie", [...this.cookies].map(([k, v]) => `${k}=${v}`).join("; "));
    const res = await fetch(url, { ...init, headers, redirect: "manual" });
    for (const line of res.headers.getSetCookie()) {
      const [pair, ...attrs] = line.split(";");
      const eq = pair!.indexOf("=");
      const name = pair!.slice(0, eq).trim();
      const value = pair!.slice(eq + 1).trim();
      const gone = attrs.some(
        (a) => /^\s*max-age=0\s*$/i.test(a) || (/^\s*expires=/i.test(a) && Date.parse(a.split("=")[1]!) < Date.now()),
      );
      if (gone || value === "") this.cookies.delete(name);
      else this.cookies.set(name, value);
    }
    return res;
  }

  post(url: string, form: Record<string, string>, origin?: string): Promise<Response> {
    return this.go(url, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded", ...(origin ? { origin } : {}) },
      body: new URLSearchParams(form).toString(),
    });
  }
}

export interface Person {
  email: string;
  password: string;
  name?: string;
  /** Creates the account on the sign-in page first. */
  signUp?: boolean;
}

export interface AuthorizeRequest {
  redirectUri?: string;
  scope?: string;
  prompt?: string | null;
  challenge?: string;
  state?: string;
  nonce?: string;
}

export function authorizeUrl(base: string, request: AuthorizeRequest = {}): string {
  const params = new URLSearchParams({
    response_type: "code",
    client_id: CLIENT_ID,
    redirect_uri: request.redirectUri ?? "http://127.0.0.1:45871/callback",
    scope: request.scope ?? SCOPE,
    state: request.state ?? "state-1",
    nonce: request.nonce ?? "nonce-1",
    code_challenge_method: "S256",
  });
  if (request.challenge !== undefined) params.set("code_challenge", request.challenge);
  if (request.prompt !== null) params.set("prompt", request.prompt ?? "consent");
  return `${base}/authorize?${params}`;
}

/**
 * Walks from the authorize address through the provider's pages (sign in or sign up, then
 * consent) until the browser is sent back to the program; answers that address.
 */
export async function walkSignIn(browser: Browser, base: string, start: string, person: Person): Promise<URL> {
  let res = await browser.go(start);
  let signedUp = false;
  for (let step = 0; step < 20; step++) {
    if (res.status >= 300 && res.status < 400) {
      const next = new URL(res.headers.get("location")!, base);
      if (next.origin !== base) return next;
      res = await browser.go(next.href);
      continue;
    }
    const page = await res.text();
    const action = (name: string) => new RegExp(`action="(/interaction/[^"]+/${name})"`).exec(page)?.[1];
    if (person.signUp && !signedUp && action("login")) {
      signedUp = true;
      const uid = /\/interaction\/([^/"]+)\/login/.exec(page)![1];
      res = await browser.go(`${base}/interaction/${uid}?show=signup`);
      const form = await res.text();
      const signup = /action="(\/interaction\/[^"]+\/signup)"/.exec(form)![1];
      res = await browser.post(`${base}${signup}`, { name: person.name ?? "", email: person.email, password: person.password });
      continue;
    }
    if (action("login")) {
      res = await browser.post(`${base}${action("login")}`, { email: person.email, password: person.password });
      continue;
    }
    if (action("confirm")) {
      res = await browser.post(`${base}${action("confirm")}`, {});
      continue;
    }
    throw new Error(`unexpected page (${res.status}): ${page.slice(0, 400)}`);
  }
  throw new Error("the sign-in went round in circles");
}

export interface Tokens {
  access_token: string;
  refresh_token?: string;
  id_token?: string;
  expires_in?: number;
  token_type?: string;
  scope?: string;
}

export async function tokenRequest(base: string, form: Record<string, string>): Promise<{ status: number; body: Record<string, unknown> }> {
  const res = await fetch(`${base}/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json" },
    body: new URLSearchParams({ client_id: CLIENT_ID, ...form }).toString(),
  });
  return { status: res.status, body: (await res.json()) as Record<string, unknown> };
}

/** The whole browser sign-in of the program, from the authorize address to the tokens. */
export async function signIn(base: string, person: Person, browser = new Browser()): Promise<Tokens> {
  const { verifier, challenge } = pkce();
  const redirectUri = `http://127.0.0.1:${40000 + Math.floor(Math.random() * 20000)}/callback`;
  const back = await walkSignIn(browser, base, authorizeUrl(base, { challenge, redirectUri }), person);
  const code = back.searchParams.get("code");
  if (!code) throw new Error(`no code came back: ${back.href}`);
  const { status, body } = await tokenRequest(base, {
    grant_type: "authorization_code",
    code,
    redirect_uri: redirectUri,
    code_verifier: verifier,
  });
  if (status !== 200) throw new Error(`token request failed: ${JSON.stringify(body)}`);
  return body as unknown as Tokens;
}

export async function postJson(url: string, body: unknown, headers: Record<string, string> = {}): Promise<{ status: number; body: any }> {
  const res = await fetch(url, { method: "POST", headers: { "content-type": "application/json", ...headers }, body: JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined };
}

export const unique = (stem: string) => `${stem}-${randomBytes(4).toString("hex")}@example.com`;
