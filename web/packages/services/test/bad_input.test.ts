// Bad input never crashes the services and never changes what they keep: each case gets a
// clear refusal, and the services answer normally afterwards.
import { readdir } from "node:fs/promises";
import { request } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";
import { decodeJwt } from "jose";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { postJson, signIn, startInProcess, tokenRequest, unique, type InProcess, type Tokens } from "./helpers.js";

let services: InProcess;
let base: string;
let identity: Tokens;

beforeAll(async () => {
  services = await startInProcess();
  base = services.url;
  identity = await signIn(base, { email: unique("bad"), password: "bad-input-pass", signUp: true });
});
afterAll(() => services.dispose());

const TEN_MB = Buffer.alloc(10 * 1000 * 1000, 0x7b);

async function stillServing(): Promise<void> {
  const res = await fetch(`${base}/api/account/config`);
  expect(res.status).toBe(200);
}

/** A body that arrives in pieces, without a declared length. */
function chunked(total: number): ReadableStream<Uint8Array> {
  let sent = 0;
  return new ReadableStream({
    pull(controller) {
      if (sent >= total) return controller.close();
      const piece = new Uint8Array(Math.min(256 * 1024, total - sent)).fill(0x20);
      sent += piece.length;
      controller.enqueue(piece);
    },
  });
}

describe("refused input", () => {
  it.each([
    ["a 10 MB JSON body", "/api/account/login", { "content-type": "application/json" }, TEN_MB, 413],
    ["a 10 MB body streamed without a length", "/api/account/signup", { "content-type": "application/json" }, "chunked", 413],
    ["a 10 MB form to the token endpoint", "/token", { "content-type": "application/x-www-form-urlencoded" }, TEN_MB, 413],
    ["a 10 MB relay registration", "/api/relay/devices", {}, TEN_MB, 413],
    ["a body that is not JSON", "/api/account/login", { "content-type": "application/json" }, "{not json", 400],
    ["JSON that is not an object", "/api/account/login", { "content-type": "application/json" }, "[1,2]", 400],
    ["JSON sent as a plain form", "/api/account/login", { "content-type": "text/plain" }, '{"email":"a@b.c"}', 415],
  ])("refuses %s", async (_, path, headers, body, status) => {
    const init: RequestInit & { duplex?: string } = {
      method: "POST",
      headers,
      body: body === "chunked" ? chunked(10 * 1000 * 1000) : body,
    };
    if (body === "chunked") init.duplex = "half";
    const res = await fetch(`${base}${path}`, init);
    expect(res.status).toBe(status);
    await stillServing();
  });

  it.each([
    ["/nothing-here", 404],
    ["/api/nothing", 404],
    ["/api/account/nothing", 404],
    ["/api/relay/nothing", 404],
    ["/api/apps/v1/drive/nothing", 404],
    ["/interaction/unknown-uid", 400],
  ])("answers GET %s with %i", async (path, status) => {
    const res = await fetch(`${base}${path}`, { headers: { authorization: `Bearer ${identity.access_token}` } });
    expect(res.status).toBe(status);
  });

  it("answers a known leaf with the wrong method with 405", async () => {
    expect((await fetch(`${base}/api/account/login`)).status).toBe(405);
  });

  it("refuses a wrong password with a clear sentence after a slow check", async () => {
    const answer = await postJson(`${base}/api/account/login`, {
      email: unique("x"),
      password: "x".repeat(5000),
      name: "",
      device: "d",
      deviceId: "i",
    });
    expect(answer).toEqual({ status: 401, body: { error: "That email and password do not match." } });
  });

  it("refuses a refresh token used twice, for both kinds of session", async () => {
    const first = await tokenRequest(base, { grant_type: "refresh_token", refresh_token: identity.refresh_token! });
    expect(first.status).toBe(200);
    expect((await tokenRequest(base, { grant_type: "refresh_token", refresh_token: identity.refresh_token! })).body.error).toBe(
      "invalid_grant",
    );

    const account = await postJson(`${base}/api/account/signup`, {
      email: unique("twice"),
      password: "twice-password",
      name: "",
      device: "d",
      deviceId: "i",
    });
    expect((await postJson(`${base}/api/account/refresh`, { refreshToken: account.body.refresh_token })).status).toBe(200);
    expect((await postJson(`${base}/api/account/refresh`, { refreshToken: account.body.refresh_token })).status).toBe(401);
  });

  it("answers another host name for this address with 421 (no DNS rebinding)", async () => {
    const url = new URL(base);
    const status = await new Promise<number>((ok, fail) => {
      const req = request(
        { host: url.hostname, port: url.port, path: "/api/account/config", headers: { host: `evil.example:${url.port}` } },
        (res) => {
          res.resume();
          ok(res.statusCode!);
        },
      );
      req.on("error", fail);
      req.end();
    });
    expect(status).toBe(421);
  });
});

describe("cut requests", () => {
  /** Sends a head and part of a body, then resets the connection. */
  function cut(path: string, headers: string[], declared: number, sent: number): Promise<void> {
    const url = new URL(base);
    return new Promise((ok) => {
      const socket = connect(Number(url.port), url.hostname, () => {
        socket.write([`POST ${path} HTTP/1.1`, `host: ${url.host}`, `content-length: ${declared}`, ...headers, "", ""].join("\r\n"));
        socket.write(Buffer.alloc(sent, 0x41), () => {
          setTimeout(() => {
            socket.resetAndDestroy();
            ok();
          }, 50);
        });
      });
      socket.on("error", () => ok());
    });
  }

  it("a caller that cuts its request mid-body crashes nothing and leaves nothing behind", async () => {
    const person = await signIn(base, { email: unique("cut"), password: "cut-password", signUp: true });
    const drivePut = `/api/apps/v1/drive/files/cut/file.bin`;
    await Promise.all([
      cut("/api/account/signup", ["content-type: application/json"], 5000, 100),
      cut("/token", ["content-type: application/x-www-form-urlencoded"], 5000, 100),
      cut("/api/relay/answer", ["content-type: application/json", "authorization: Bearer frd_x"], 5000, 100),
      cut(drivePut, [`authorization: Bearer ${person.access_token}`], 1_000_000, 300_000),
      cut("/interaction/abc/login", ["content-type: application/x-www-form-urlencoded"], 5000, 10),
    ]);
    await stillServing();
    // The cut upload stored nothing: no file, and no temporary file left in the blobs folder.
    const sub = String(decodeJwt(person.id_token!).sub);
    let left: string[] = [];
    for (let i = 0; i < 200; i++) {
      // No folder at all when the upload was cut before it began.
      left = await readdir(join(services.stateDir, "drive", sub, "blobs")).catch((error: NodeJS.ErrnoException) => {
        if (error.code === "ENOENT") return [];
        throw error;
      });
      if (left.length === 0) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(left).toEqual([]);
    const list = await fetch(`${base}/api/apps/v1/drive/files?prefix=`, { headers: { authorization: `Bearer ${person.access_token}` } });
    expect(await list.json()).toEqual({ files: [] });
  });
});
