// The maker's online services as small servers of our own on 127.0.0.1: an
// OpenID provider (discovery, authorize with PKCE S256, RS256 and ES256 keys,
// rotating refresh tokens, revocation) and the account service's
// "/api/account/" leaves. Tests tell them to fail, and read what they got.
import { createHash, createSign, generateKeyPairSync, randomBytes, type KeyObject } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

const b64url = (bytes: Buffer | string) => Buffer.from(bytes).toString("base64url");

interface SigningKey {
  kid: string;
  alg: "RS256" | "ES256";
  privateKey: KeyObject;
  jwk: Record<string, unknown>;
}

function makeKey(alg: "RS256" | "ES256", kid: string): SigningKey {
  const pair = alg === "RS256" ? generateKeyPairSync("rsa", { modulusLength: 2048 }) : generateKeyPairSync("ec", { namedCurve: "P-256" });
  return { kid, alg, privateKey: pair.privateKey, jwk: { ...pair.publicKey.export({ format: "jwk" }), kid } };
}

function signJwt(key: SigningKey, claims: Record<string, unknown>): string {
  const input = `${b64url(JSON.stringify({ alg: key.alg, kid: key.kid, typ: "JWT" }))}.${b64url(JSON.stringify(claims))}`;
  const signer = createSign("SHA256");
  signer.update(input);
  // JWS wants ES256 signatures as raw r and s.
  const sig = key.alg === "ES256" ? signer.sign({ key: key.privateKey, dsaEncoding: "ieee-p1363" }) : signer.sign(key.privateKey);
  return `${input}.${b64url(sig)}`;
}

export interface AccountRecord {
  id: string;
  email: string;
  name: string;
  password: string;
}

export interface Services {
  url: string;
  /** "127.0.0.1:PORT", for FENNLOW_TEST_HOSTS. */
  host: string;
  /** The environment that points the program at these services. */
  env: Record<string, string>;
  /** Answers a path with this status (and JSON body) until cleared. */
  fail(path: string, status: number, body?: unknown): void;
  clear(): void;
  /** Requests so far, by path. */
  count(path: string): number;
  /** Which key signs the next id tokens. */
  signWith(alg: "RS256" | "ES256"): void;
  accounts: Map<string, AccountRecord>;
  revoked: string[];
  /** A live identity refresh token for that user (to seed a signed-in start). */
  identityRefresh(sub: string): string;
  /** The user an identity access token was given to, if it was. */
  subOfAccess(token: string): string | undefined;
  /** Another service on this server: answers true when it took the request (before its body is read). */
  mount(handler: (req: IncomingMessage, res: ServerResponse, url: URL) => boolean): void;
  close(): Promise<void>;
}

export async function body(req: IncomingMessage): Promise<string> {
  const parts: Buffer[] = [];
  for await (const chunk of req) parts.push(chunk as Buffer);
  return Buffer.concat(parts).toString("utf8");
}

export function send(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}) {
  const text = value === undefined ? "" : JSON.stringify(value);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text), ...headers });
  res.end(text);
}

export async function startServices(): Promise<Services> {
  const keys = { RS256: makeKey("RS256", "rsa-1"), ES256: makeKey("ES256", "ec-1") };
  let signing: SigningKey = keys.RS256;
  const failures = new Map<string, { status: number; body: unknown }>();
  const counts = new Map<string, number>();
  const codes = new Map<string, { challenge: string; nonce: string; clientId: string }>();
  const liveRefresh = new Set<string>();
  const liveAccount = new Map<string, string>(); // account refresh token -> account id
  const accounts = new Map<string, AccountRecord>();
  const revoked: string[] = [];
  const refreshSubs = new Map<string, string>(); // identity refresh token -> sub
  const accessSubs = new Map<string, string>(); // identity access token -> sub
  const mounted: ((req: IncomingMessage, res: ServerResponse, url: URL) => boolean)[] = [];
  let base = "";
  const token = (prefix: string) => `${prefix}-${randomBytes(12).toString("hex")}`;

  const sessionFor = (account: AccountRecord) => {
    const refresh = token("acct-r");
    liveAccount.set(refresh, account.id);
    return {
      access_token: token("acct-a"),
      refresh_token: refresh,
      expires_in: 3600,
      user: { id: account.id, email: account.email, name: account.name },
    };
  };
  const accountFor = (email: string, name = "") => {
    let account = accounts.get(email);
    if (!account) {
      account = { id: `acc-${accounts.size + 1}`, email, name, password: "" };
      accounts.set(email, account);
    }
    return account;
  };

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", base);
    const path = url.pathname;
    counts.set(path, (counts.get(path) ?? 0) + 1);
    if (mounted.some((handler) => handler(req, res, url))) return;
    const text = await body(req);
    const failure = failures.get(path);
    if (failure) return send(res, failure.status, failure.body);
    const form = new URLSearchParams(text);
    const json = (() => {
      try {
        return JSON.parse(text) as Record<string, unknown>;
      } catch {
        return {} as Record<string, unknown>;
      }
    })();

    switch (path) {
      case "/.well-known/openid-configuration":
        return send(res, 200, {
          issuer: base,
          authorization_endpoint: `${base}/authorize`,
          token_endpoint: `${base}/token`,
          jwks_uri: `${base}/jwks`,
          revocation_endpoint: `${base}/revoke`,
        });
      case "/jwks":
        return send(res, 200, { keys: [keys.RS256.jwk, keys.ES256.jwk] });
      case "/authorize": {
        // The user signs in at once: back to the program with a code.
        const q = url.searchParams;
        if (q.get("code_challenge_method") !== "S256") return send(res, 400, { error: "invalid_request" });
        const code = token("code");
        codes.set(code, { challenge: q.get("code_challenge") ?? "", nonce: q.get("nonce") ?? "", clientId: q.get("client_id") ?? "" });
        const back = new URL(q.get("redirect_uri") ?? "");
        back.searchParams.set("code", code);
        back.searchParams.set("state", q.get("state") ?? "");
        back.searchParams.set("iss", base);
        res.writeHead(302, { location: back.toString(), "content-length": 0 });
        return res.end();
      }
      case "/token": {
        let nonce = "";
        let sub = "tessarin-user-1";
        if (form.get("grant_type") === "authorization_code") {
          const entry = codes.get(form.get("code") ?? "");
          codes.delete(form.get("code") ?? "");
          const challenge = createHash("sha256")
            .update(form.get("code_verifier") ?? "")
            .digest("base64url");
          if (!entry || entry.challenge !== challenge || entry.clientId !== form.get("client_id")) {
            return send(res, 400, { error: "invalid_grant" });
          }
          nonce = entry.nonce;
        } else if (form.get("grant_type") === "refresh_token") {
          // Rotating: a refresh token works once.
          if (!liveRefresh.delete(form.get("refresh_token") ?? "")) return send(res, 400, { error: "invalid_grant" });
          sub = refreshSubs.get(form.get("refresh_token") ?? "") ?? sub;
        } else {
          return send(res, 400, { error: "unsupported_grant_type" });
        }
        const refresh = token("id-r");
        liveRefresh.add(refresh);
        refreshSubs.set(refresh, sub);
        const access = token("id-a");
        accessSubs.set(access, sub);
        const now = Math.floor(Date.now() / 1000);
        const claims: Record<string, unknown> = {
          iss: base,
          aud: form.get("client_id"),
          sub,
          exp: now + 600,
          iat: now,
          name: "Ada Lovelace",
          email: "ada@example.com",
        };
        if (nonce) claims.nonce = nonce;
        return send(res, 200, {
          access_token: access,
          token_type: "Bearer",
          refresh_token: refresh,
          expires_in: 3600,
          id_token: signJwt(signing, claims),
        });
      }
      case "/revoke":
        revoked.push(form.get("token") ?? "");
        liveRefresh.delete(form.get("token") ?? "");
        return send(res, 200, undefined);
      case "/api/account/config":
        return send(res, 200, { direct: true, tessarin: { clientIds: ["fnl_desktopB7q2Kx9mWp4Lz3R"] } });
      case "/api/account/tessarin":
        return send(res, 200, sessionFor(accountFor("ada@example.com", "")));
      case "/api/account/signup": {
        const email = String(json.email ?? "");
        if (accounts.has(email)) return send(res, 409, { error: "That email already has an account." });
        const account = accountFor(email, String(json.name ?? ""));
        account.password = String(json.password ?? "");
        return send(res, 200, sessionFor(account));
      }
      case "/api/account/login": {
        const account = accounts.get(String(json.email ?? ""));
        if (!account || account.password !== json.password) return send(res, 401, { error: "unauthorised" });
        return send(res, 200, sessionFor(account));
      }
      case "/api/account/forgot":
        return send(res, 200, {});
      case "/api/account/refresh": {
        const id = liveAccount.get(String(json.refreshToken ?? ""));
        liveAccount.delete(String(json.refreshToken ?? ""));
        const account = [...accounts.values()].find((a) => a.id === id);
        if (!account) return send(res, 401, { error: "gone" });
        return send(res, 200, sessionFor(account));
      }
      case "/api/account/logout":
        liveAccount.delete(String(json.refreshToken ?? ""));
        return send(res, 200, {});
      case "/api/account/me":
        if (req.method !== "DELETE") return send(res, 405, {});
        return send(res, 204, undefined);
      default:
        return send(res, 404, { error: "not_found" });
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
  const host = `127.0.0.1:${port}`;
  return {
    url: base,
    host,
    env: { FENNLOW_IDENTITY_URL: base, FENNLOW_SITE_URL: base, FENNLOW_TEST_HOSTS: host },
    fail: (path, status, value = {}) => void failures.set(path, { status, body: value }),
    clear: () => failures.clear(),
    count: (path) => counts.get(path) ?? 0,
    signWith: (alg) => {
      signing = keys[alg];
    },
    accounts,
    revoked,
    identityRefresh: (sub) => {
      const refresh = token("id-r");
      liveRefresh.add(refresh);
      refreshSubs.set(refresh, sub);
      return refresh;
    },
    subOfAccess: (access) => accessSubs.get(access),
    mount: (handler) => void mounted.push(handler),
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}
