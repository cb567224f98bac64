// The services on one HTTP server on the loopback interface: the identity provider at the root,
// its interaction pages under "/interaction/", the account service under "/api/account/", the
// Drive under "/api/apps/v1/drive/" and the relay under "/api/relay/". Every answer that says
// something was stored is sent after it reached the disk.
import { readFile } from "node:fs/promises";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { AccountService } from "./account.js";
import { guardConnections } from "./connections.js";
import { DRIVE_ROOT, Drive } from "./drive.js";
import { ensureDir, writeFileAtomic } from "./files.js";
import { HttpError, declaredLength, refuseBody, sendJson, tooLarge } from "./http.js";
import { loadKeys } from "./keys.js";
import { INSTANCE_PATH, answerChallenge, newInstanceKey } from "./instance.js";
import { takeLock, type Lock } from "./lock.js";
import { log } from "./log.js";
import { OidcStore } from "./oidc_store.js";
import { DRIVE_SCOPE, handleInteraction, makeProvider, type ProviderOptions } from "./provider.js";
import { Relay, type RelayOptions } from "./relay.js";
import { Users } from "./users.js";

export interface ServicesOptions {
  /** The state folder; created 0700 when missing. */
  stateDir: string;
  /** 0: the port of the last run when it is free, else any free port. */
  port: number;
  /** A loopback address. */
  listen: string;
  /** Identity access token lifetime, seconds. */
  accessTtl: number;
  /** Account access token lifetime, seconds. */
  accountTtl: number;
  /** The largest Drive file, bytes. */
  maxFile: number;
  /** What one user may keep in the Drive, bytes. */
  quota: number;
  relay?: RelayOptions;
}

export const DEFAULTS = {
  port: 0,
  listen: "127.0.0.1",
  accessTtl: 3600,
  accountTtl: 3600,
  maxFile: 2 * 1024 ** 3,
  quota: 50 * 1024 ** 3,
};

export interface RunningServices {
  url: string;
  port: number;
  close(): Promise<void>;
}

export class AlreadyRunning extends Error {
  constructor(readonly url: string | undefined) {
    super("Another instance of the services uses this state folder.");
  }
}

// Bodies the provider's own endpoints take (forms of a few fields); larger ones are refused here.
const PROVIDER_BODY_LIMIT = 64 * 1024;

export async function readAddress(stateDir: string): Promise<string | undefined> {
  try {
    const { url } = JSON.parse(await readFile(join(stateDir, "address.json"), "utf8")) as { url?: unknown };
    return typeof url === "string" ? url : undefined;
  } catch {
    return undefined;
  }
}

async function lastPort(stateDir: string): Promise<number> {
  const url = await readAddress(stateDir);
  const port = url === undefined ? 0 : Number(URL.parse(url)?.port ?? 0);
  return Number.isInteger(port) && port > 0 && port < 65536 ? port : 0;
}

function listenOn(server: Server, host: string, port: number): Promise<boolean> {
  return new Promise((ok, fail) => {
    const onError = (error: NodeJS.ErrnoException) => {
      server.off("listening", onListening);
      if (error.code === "EADDRINUSE" || error.code === "EACCES") ok(false);
      else fail(error);
    };
    const onListening = () => {
      server.off("error", onError);
      ok(true);
    };
    server.once("error", onError);
    server.once("listening", onListening);
    server.listen(port, host);
  });
}

function isLoopback(address: string): boolean {
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(address) || address === "::1";
}

export async function startServices(options: ServicesOptions): Promise<RunningServices> {
  if (!isLoopback(options.listen)) throw new Error(`The services listen only on a loopback address, not ${options.listen}.`);
  const stateDir = options.stateDir;
  await ensureDir(stateDir);
  const lock: Lock | undefined = await takeLock(stateDir);
  if (!lock) throw new AlreadyRunning(await readAddress(stateDir));

  let handler: ((req: IncomingMessage, res: ServerResponse) => Promise<void>) | undefined;
  let startedOk: () => void = () => undefined;
  let startFailed: () => void = () => undefined;
  const started = new Promise<void>((ok, fail) => {
    startedOk = ok;
    startFailed = () => fail(new Error("not started"));
  });
  started.catch(() => undefined);
  const serve = (req: IncomingMessage, res: ServerResponse) => handler!(req, res).catch((error: unknown) => failed(req, res, error));
  const server = createServer((req, res) => {
    if (handler) return void serve(req, res);
    // A call that arrives while the services start (the program starts beside them) waits for
    // them instead of being turned away.
    started.then(
      () => serve(req, res),
      () => res.destroy(),
    );
  });
  server.headersTimeout = 20_000;
  // A large upload may take long while it flows; one that stalls is closed by the guard.
  server.requestTimeout = 30 * 60_000;
  const guard = guardConnections(server);
  server.on("clientError", (_error, socket) => {
    if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n");
    else socket.destroy();
  });

  try {
    const preferred = options.port > 0 ? options.port : await lastPort(stateDir);
    let listening = preferred > 0 && (await listenOn(server, options.listen, preferred));
    if (!listening && options.port > 0) throw new Error(`Port ${options.port} on ${options.listen} is taken.`);
    if (!listening) listening = await listenOn(server, options.listen, 0);
    if (!listening) throw new Error(`No port on ${options.listen} could be used.`);
    if (preferred > 0 && options.port === 0 && (server.address() as AddressInfo).port !== preferred) {
      log(
        `port ${preferred}, used last time, is taken by another program: serving on port ${(server.address() as AddressInfo).port} instead`,
      );
    }
  } catch (error) {
    guard.stop();
    await lock.release();
    throw error;
  }
  const port = (server.address() as AddressInfo).port;
  const host = options.listen.includes(":") ? `[${options.listen}]` : options.listen;
  const issuer = `http://${host}:${port}`;
  const allowedHosts = new Set([`${host}:${port}`, `localhost:${port}`]);

  const parts = await (async () => {
    try {
      // The secret this run proves itself with, written before the address that names it.
      const instanceKey = await newInstanceKey(stateDir);
      // Written as soon as the port is ours (calls wait meanwhile), so that a second
      // start finds this instance rather than choosing a port of its own.
      await writeFileAtomic(join(stateDir, "address.json"), JSON.stringify({ url: issuer }));
      await ensureDir(join(stateDir, "drive"));
      const keys = await loadKeys(stateDir);
      const users = await Users.open(stateDir);
      const store = await OidcStore.open(stateDir);
      const relay = await Relay.open(stateDir, options.relay);
      const forgot = (email: string) => {
        const user = users.findByEmail(email);
        // No mail goes out from here: the log says where the link would have gone.
        if (user) log(`password reset asked for ${user.email}: a link to set a new password would be sent to that address`);
        else log("password reset asked for an address that has no account: nothing would be sent");
      };
      const drive = new Drive({
        folder: join(stateDir, "drive"),
        maxFile: options.maxFile,
        quota: options.quota,
        userOf: (token) => {
          const at = store.find("AccessToken", token);
          if (!at || typeof at.accountId !== "string" || typeof at.grantId !== "string") return undefined;
          if (
            !String(at.scope ?? "")
              .split(" ")
              .includes(DRIVE_SCOPE)
          )
            return undefined;
          if (!store.find("Grant", at.grantId) || !users.byId(at.accountId)) return undefined;
          return at.accountId;
        },
      });
      const account = await AccountService.open(stateDir, {
        issuer,
        keys,
        users,
        accessTtl: options.accountTtl,
        forgetElsewhere: async (userId) => {
          await store.forgetAccount(userId);
          await drive.forget(userId);
        },
        forgot,
      });
      await drive.sweep();
      const providerOptions: ProviderOptions = { issuer, keys, store, users, accessTtl: options.accessTtl, forgot };
      const provider = makeProvider(providerOptions);
      return { users, store, relay, account, drive, provider, providerOptions, instanceKey };
    } catch (error) {
      startFailed();
      guard.stop();
      server.close();
      await lock.release();
      throw error;
    }
  })();
  const { users, store, relay, account, drive, provider, providerOptions, instanceKey } = parts;
  const oidc = provider.callback();

  handler = async (req, res) => {
    if (!allowedHosts.has(req.headers.host ?? "")) {
      // Another name for this address (DNS rebinding) gets nothing.
      req.resume();
      return sendJson(res, 421, { error: "misdirected_request" }, { connection: "close" });
    }
    // Dot segments are refused, not resolved: no path reaches a route other than the one it names.
    const rawPath = (req.url ?? "/").split("?")[0]!;
    if (/(^|\/)(\.|%2e){1,2}(\/|$)/i.test(rawPath)) throw new HttpError(400, { error: "bad_path" });
    const url = new URL(req.url ?? "/", issuer);
    const path = url.pathname;
    if (path.startsWith("/api/account/")) return account.handle(req, res, path.slice("/api/account/".length));
    if (path.startsWith(DRIVE_ROOT)) return drive.handle(req, res, url);
    if (path === INSTANCE_PATH && req.method === "GET") return answerChallenge(res, instanceKey, url, issuer);
    if (path.startsWith("/api/relay/")) return relay.handle(req, res, path.slice("/api/relay/".length));
    if (path.startsWith("/api/")) throw new HttpError(404, { error: "not_found" });
    if (path.startsWith("/interaction/")) {
      if ((declaredLength(req) ?? 0) > PROVIDER_BODY_LIMIT) throw tooLarge();
      if (await handleInteraction(provider, providerOptions, req, res, url)) return;
      throw new HttpError(404, { error: "not_found" });
    }
    if ((declaredLength(req) ?? 0) > PROVIDER_BODY_LIMIT) throw tooLarge();
    await oidc(req, res);
  };
  startedOk();

  let closing: Promise<void> | undefined;
  const close = () =>
    (closing ??= (async () => {
      relay.close();
      store.close();
      guard.stop();
      const closed = new Promise<void>((ok) => server.close(() => ok()));
      server.closeIdleConnections();
      const force = setTimeout(() => server.closeAllConnections(), 5_000);
      await closed;
      clearTimeout(force);
      await Promise.allSettled([users.settled(), store.settled(), account.settled(), relay.settled()]);
      await lock.release();
    })());
  return { url: issuer, port, close };
}

function failed(req: IncomingMessage, res: ServerResponse, error: unknown): void {
  if (res.headersSent || res.destroyed) {
    res.destroy();
    return;
  }
  const known = error instanceof HttpError ? error : undefined;
  const code = (error as NodeJS.ErrnoException | undefined)?.code;
  // A caller that went away mid-request is no fault of ours and needs no answer.
  if (!known && (code === "ECONNRESET" || code === "ECONNABORTED" || code === "ERR_STREAM_PREMATURE_CLOSE" || req.destroyed)) {
    res.destroy();
    return;
  }
  let answer = known;
  if (!answer && code === "ENOSPC") answer = new HttpError(507, { error: "insufficient_storage", error_description: "The disk is full." });
  if (!answer) {
    log(`${req.method} ${new URL(req.url ?? "/", "http://x").pathname} failed: ${(error as Error)?.message ?? String(error)}`);
    answer = new HttpError(500, { error: "server_error" });
  }
  if (req.complete) sendJson(res, answer.status, answer.body, answer.headers);
  else refuseBody(req, res, answer);
}
