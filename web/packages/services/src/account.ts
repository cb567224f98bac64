// The account service under "/api/account/": its configuration, the exchange of an identity
// token for a session, e-mail sign-up and log-in, the forgotten password, session refresh and
// log-out, and the account itself ("me"). Sessions are kept in "sessions.json" by the SHA-256 of
// their tokens, never the tokens themselves. A refresh token works once; a used one presented
// again ends its whole session.
import { createHash, randomBytes } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { join } from "node:path";
import { createLocalJWKSet, jwtVerify } from "jose";
import { JsonFile, isRecord } from "./files.js";
import { HttpError, badRequest, bearerOf, notFound, readJson, sendJson, textMember, unauthorised } from "./http.js";
import { publicJwks, type Keys } from "./keys.js";
import { log } from "./log.js";
import { CLIENT_ID } from "./provider.js";
import { TryLater } from "./throttle.js";
import { SignUpRefused, type User, type Users } from "./users.js";

interface AccountSession {
  userId: string;
  refresh: string;
  /** Refresh tokens this session has already turned in. */
  used: string[];
  access: string;
  accessExpires: number;
  expires: number;
  device: string;
  deviceId: string;
  created: string;
}

interface SessionsDoc {
  sessions: Record<string, AccountSession>;
  /** Identity tokens already exchanged (by hash), until they expire: each works once. */
  usedIdTokens: Record<string, number>;
}

/** An attempt the services refuse for now, answered with when to try again. */
function laterAnswer(error: unknown): never {
  if (error instanceof TryLater) throw new HttpError(429, { error: error.message }, { "retry-after": String(error.seconds) });
  throw error;
}

const SESSION_LIFE_MS = 90 * 24 * 60 * 60 * 1000;
const USED_KEPT = 20;

export const hashToken = (token: string) => createHash("sha256").update(token).digest("hex");
const newToken = (prefix: string) => `${prefix}${randomBytes(32).toString("base64url")}`;

export interface AccountOptions {
  issuer: string;
  keys: Keys;
  users: Users;
  /** Lifetime of an account access token, in seconds. */
  accessTtl: number;
  /** Called when an account is deleted: what it owns outside the account service goes too. */
  forgetElsewhere: (userId: string) => Promise<void>;
  forgot: (email: string) => void;
}

export class AccountService {
  private byRefresh = new Map<string, string>();
  private byUsed = new Map<string, string>();
  private byAccess = new Map<string, string>();
  private readonly jwks;

  private constructor(
    private readonly file: JsonFile<SessionsDoc>,
    private readonly options: AccountOptions,
  ) {
    this.index(file.data);
    file.onReset = (data) => this.index(data);
    this.jwks = createLocalJWKSet(publicJwks(options.keys) as never);
  }

  static async open(stateDir: string, options: AccountOptions): Promise<AccountService> {
    const file = await JsonFile.open<SessionsDoc>(
      join(stateDir, "sessions.json"),
      () => ({ sessions: {}, usedIdTokens: {} }),
      (v): v is SessionsDoc => isRecord(v) && isRecord(v.sessions) && isRecord(v.usedIdTokens),
    );
    const service = new AccountService(file, options);
    await service.prune();
    return service;
  }

  private index(data: SessionsDoc): void {
    this.byRefresh.clear();
    this.byUsed.clear();
    this.byAccess.clear();
    for (const [sid, s] of Object.entries(data.sessions)) this.indexOne(sid, s);
  }

  private indexOne(sid: string, s: AccountSession): void {
    this.byRefresh.set(s.refresh, sid);
    this.byAccess.set(s.access, sid);
    for (const used of s.used) this.byUsed.set(used, sid);
  }

  private dropSession(data: SessionsDoc, sid: string): void {
    const s = Object.hasOwn(data.sessions, sid) ? data.sessions[sid] : undefined;
    if (!s) return;
    delete data.sessions[sid];
    this.byRefresh.delete(s.refresh);
    this.byAccess.delete(s.access);
    for (const used of s.used) this.byUsed.delete(used);
  }

  private async prune(): Promise<void> {
    const now = Date.now();
    const data = this.file.data;
    const stale = Object.entries(data.sessions).some(([, s]) => s.expires <= now) || Object.values(data.usedIdTokens).some((t) => t <= now);
    if (!stale) return;
    await this.file.update((d) => {
      for (const [sid, s] of Object.entries(d.sessions)) if (s.expires <= now) this.dropSession(d, sid);
      for (const [hash, until] of Object.entries(d.usedIdTokens)) if (until <= now) delete d.usedIdTokens[hash];
    });
  }

  /** Starts a session for the user and answers it as the program reads it. */
  private async startSession(user: User, body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const refresh = newToken("fsr_");
    const access = newToken("fsa_");
    const sid = randomBytes(12).toString("hex");
    const now = Date.now();
    const session: AccountSession = {
      userId: user.id,
      refresh: hashToken(refresh),
      used: [],
      access: hashToken(access),
      accessExpires: now + this.options.accessTtl * 1000,
      expires: now + SESSION_LIFE_MS,
      device: (textMember(body, "device") ?? "").slice(0, 100),
      deviceId: (textMember(body, "deviceId") ?? "").slice(0, 100),
      created: new Date(now).toISOString(),
    };
    await this.file.update((data) => {
      data.sessions[sid] = session;
      this.indexOne(sid, session);
    });
    return this.answer(user, access, refresh);
  }

  private answer(user: User, access: string, refresh: string): Record<string, unknown> {
    return {
      access_token: access,
      refresh_token: refresh,
      expires_in: this.options.accessTtl,
      user: { id: user.id, email: user.email, name: user.name },
    };
  }

  /** The live session and user of an account access token, or a 401. */
  private authorised(req: IncomingMessage): { sid: string; user: User } {
    const token = bearerOf(req);
    const sid = token === undefined ? undefined : this.byAccess.get(hashToken(token));
    const session = sid === undefined ? undefined : this.file.data.sessions[sid];
    const user = session ? this.options.users.byId(session.userId) : undefined;
    if (!sid || !session || !user || session.accessExpires <= Date.now()) throw unauthorised();
    return { sid, user };
  }

  async handle(req: IncomingMessage, res: ServerResponse, leaf: string): Promise<void> {
    const route = `${req.method} ${leaf}`;
    switch (route) {
      case "GET config":
        return sendJson(res, 200, { direct: true, tessarin: { clientIds: [CLIENT_ID] } });
      case "POST tessarin":
        return sendJson(res, 200, await this.tessarin(await readJson(req)));
      case "POST signup": {
        const body = await readJson(req);
        try {
          const user = await this.options.users.create(
            textMember(body, "email") ?? "",
            textMember(body, "password") ?? "",
            textMember(body, "name") ?? "",
          );
          log("an account was created through the account service");
          return sendJson(res, 200, await this.startSession(user, body));
        } catch (error) {
          if (!(error instanceof SignUpRefused)) laterAnswer(error);
          return sendJson(res, error.taken ? 409 : 400, { error: error.message });
        }
      }
      case "POST login": {
        const body = await readJson(req);
        const user = await this.options.users
          .verify(textMember(body, "email") ?? "", textMember(body, "password") ?? "")
          .catch(laterAnswer);
        if (!user) return sendJson(res, 401, { error: "That email and password do not match." });
        return sendJson(res, 200, await this.startSession(user, body));
      }
      case "POST forgot": {
        const body = await readJson(req);
        const email = textMember(body, "email");
        if (email === undefined) throw badRequest("Type your email address.");
        this.options.forgot(email);
        return sendJson(res, 200, {});
      }
      case "POST refresh":
        return sendJson(res, 200, await this.refresh(textMember(await readJson(req), "refreshToken") ?? ""));
      case "POST logout": {
        const token = textMember(await readJson(req), "refreshToken") ?? "";
        const sid = this.byRefresh.get(hashToken(token));
        if (sid !== undefined) await this.file.update((data) => this.dropSession(data, sid));
        return sendJson(res, 200, {});
      }
      case "GET me": {
        const { user } = this.authorised(req);
        return sendJson(res, 200, { user: { id: user.id, email: user.email, name: user.name } });
      }
      case "DELETE me": {
        const { user } = this.authorised(req);
        // The account first: from then on nothing it held is honoured, even if a kill cuts the rest.
        await this.options.users.remove(user.id);
        await this.file.update((data) => {
          for (const [sid, s] of Object.entries(data.sessions)) if (s.userId === user.id) this.dropSession(data, sid);
        });
        await this.options.forgetElsewhere(user.id);
        log("an account was deleted");
        return sendJson(res, 204);
      }
    }
    if (["config", "tessarin", "signup", "login", "forgot", "refresh", "logout", "me"].includes(leaf)) {
      throw new HttpError(405, { error: "method_not_allowed" });
    }
    throw notFound();
  }

  /** Trades an id token of our own provider (checked for real, once) for a session. */
  private async tessarin(body: Record<string, unknown>): Promise<Record<string, unknown>> {
    const idToken = textMember(body, "idToken");
    if (!idToken || idToken.length > 16_384) throw new HttpError(401, { error: "That sign-in could not be checked." });
    let sub: string;
    let exp: number;
    try {
      const { payload } = await jwtVerify(idToken, this.jwks, {
        issuer: this.options.issuer,
        audience: CLIENT_ID,
        algorithms: ["RS256", "ES256"],
        requiredClaims: ["sub", "exp"],
      });
      sub = String(payload.sub);
      exp = Number(payload.exp);
    } catch {
      throw new HttpError(401, { error: "That sign-in could not be checked." });
    }
    const user = this.options.users.byId(sub);
    if (!user) throw new HttpError(401, { error: "That Tessarin account no longer exists." });
    const hash = hashToken(idToken);
    await this.file.update((data) => {
      if (Object.hasOwn(data.usedIdTokens, hash)) throw new HttpError(401, { error: "That sign-in was already used." });
      data.usedIdTokens[hash] = exp * 1000 + 60_000;
    });
    return this.startSession(user, body);
  }

  private async refresh(token: string): Promise<Record<string, unknown>> {
    const hash = hashToken(token);
    const reused = this.byUsed.get(hash);
    if (reused !== undefined) {
      // A refresh token that was already turned in: whoever holds it, the session is over.
      await this.file.update((data) => this.dropSession(data, reused));
      throw unauthorised("session_ended");
    }
    const sid = this.byRefresh.get(hash);
    const session = sid === undefined ? undefined : this.file.data.sessions[sid];
    const user = session ? this.options.users.byId(session.userId) : undefined;
    if (!sid || !session || !user || session.expires <= Date.now()) throw unauthorised("session_ended");
    const refresh = newToken("fsr_");
    const access = newToken("fsa_");
    const now = Date.now();
    await this.file.update((data) => {
      const current = data.sessions[sid];
      // Another refresh with the same token got here first.
      if (!current || current.refresh !== hash) throw unauthorised("session_ended");
      this.byRefresh.delete(current.refresh);
      this.byAccess.delete(current.access);
      current.used = [...current.used, current.refresh].slice(-USED_KEPT);
      current.refresh = hashToken(refresh);
      current.access = hashToken(access);
      current.accessExpires = now + this.options.accessTtl * 1000;
      current.expires = now + SESSION_LIFE_MS;
      this.indexOne(sid, current);
    });
    return this.answer(user, access, refresh);
  }

  settled(): Promise<void> {
    return this.file.settled();
  }
}
