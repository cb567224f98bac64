// The built program as the run script starts it: its ready line, its state folder, one instance
// per folder, and everything kept across a restart.
import { readFile, stat } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { provesItself } from "../src/instance.js";
import { postJson, signIn, spawnServices, tempDir, tokenRequest, unique, type Spawned } from "./helpers.js";

let folder: string;
let state: string;
let running: Spawned | undefined;

beforeAll(async () => {
  folder = await tempDir();
  state = join(folder, "state");
});
afterAll(async () => {
  await running?.stop();
});

describe("the program", () => {
  it("prints its ready line, writes it to the state folder and keeps the folder private", async () => {
    running = await spawnServices(state);
    expect(running.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(JSON.parse(await readFile(join(state, "address.json"), "utf8"))).toEqual({ url: running.url });
    expect((await stat(state)).mode & 0o777).toBe(0o700);
    for (const name of ["address.json", "keys.json"]) expect((await stat(join(state, name))).mode & 0o777).toBe(0o600);
  });

  it("lets a second start on the same folder name the running one and leave", async () => {
    const second = await spawnServices(state);
    expect(second.url).toBe(running!.url);
    expect(await new Promise((ok) => (second.child.exitCode !== null ? ok(second.child.exitCode) : second.child.once("exit", ok)))).toBe(0);
    expect((await fetch(`${running!.url}/api/account/config`)).status).toBe(200);
  });

  it("keeps accounts, both sessions, the Drive and the address across a restart", async () => {
    const base = running!.url;
    const email = unique("keep");
    const identity = await signIn(base, { email, password: "kept-password", name: "Kept", signUp: true });
    const account = await postJson(`${base}/api/account/tessarin`, { idToken: identity.id_token, device: "pc", deviceId: "d" });
    expect(account.status).toBe(200);
    const put = await fetch(`${base}/api/apps/v1/drive/files/projects/k/project.fennlow`, {
      method: "PUT",
      headers: { authorization: `Bearer ${identity.access_token}`, "content-type": "application/json" },
      body: '{"name":"Kept"}',
    });
    expect(put.status).toBe(201);
    const etag = put.headers.get("etag");

    expect(await running!.stop()).toBe(0);
    running = await spawnServices(state);
    // The same address, so the sessions' issuer stays the same.
    expect(running.url).toBe(base);

    expect(
      (await postJson(`${base}/api/account/login`, { email, password: "kept-password", name: "", device: "pc", deviceId: "d" })).status,
    ).toBe(200);
    const refreshed = await tokenRequest(base, { grant_type: "refresh_token", refresh_token: identity.refresh_token! });
    expect(refreshed.status).toBe(200);
    expect((await postJson(`${base}/api/account/refresh`, { refreshToken: account.body.refresh_token })).status).toBe(200);
    // The access token from before the restart still opens the Drive, and the file is there.
    const file = await fetch(`${base}/api/apps/v1/drive/files/projects/k/project.fennlow`, {
      headers: { authorization: `Bearer ${identity.access_token}` },
    });
    expect(file.status).toBe(200);
    expect(file.headers.get("etag")).toBe(etag);
    expect(await file.text()).toBe('{"name":"Kept"}');
    // And a refresh token turned in before the restart stays turned in.
    expect((await tokenRequest(base, { grant_type: "refresh_token", refresh_token: identity.refresh_token! })).body.error).toBe(
      "invalid_grant",
    );
  });

  it("takes another port when the last one is taken", async () => {
    const { createServer } = await import("node:net");
    const base = running!.url;
    await running!.stop();
    const squatter = createServer();
    await new Promise<void>((ok) => squatter.listen(Number(new URL(base).port), "127.0.0.1", ok));
    try {
      running = await spawnServices(state);
      expect(running.url).not.toBe(base);
      expect(((await fetch(`${running.url}/.well-known/openid-configuration`).then((r) => r.json())) as { issuer: string }).issuer).toBe(
        running.url,
      );
    } finally {
      squatter.close();
    }
  });

  it.each([
    ["binds the name the lock once had", false],
    ["binds that name and serves a discovery document of its own on the last port", true],
  ])("never reuses nor waits for another local program that %s", async (_, onPort) => {
    const { createServer: createNet } = await import("node:net");
    const { createServer: createHttp } = await import("node:http");
    const { createHash } = await import("node:crypto");
    const { realpath } = await import("node:fs/promises");
    const base = running!.url;
    await running!.stop();
    running = undefined;
    const name = createHash("sha256")
      .update(await realpath(state))
      .digest("hex")
      .slice(0, 32);
    const lockSquatter = createNet();
    await new Promise<void>((ok) => lockSquatter.listen({ path: `\0fennlow-services-${name}` }, ok));
    const portSquatter = createHttp((req, res) => {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ issuer: base, authorization_endpoint: `${base}/authorize`, proof: "0".repeat(64) }));
    });
    if (onPort) await new Promise<void>((ok) => portSquatter.listen(Number(new URL(base).port), "127.0.0.1", ok));
    try {
      running = await spawnServices(state);
      // The last port when it is free, else another.
      if (onPort) expect(running.url).not.toBe(base);
      else expect(running.url).toBe(base);
      expect(await provesItself(running.url, state)).toBe(true);
      if (onPort) {
        expect(await provesItself(base, state)).toBe(false);
        expect(running.stderr()).toContain(`port ${new URL(base).port}, used last time, is taken by another program`);
      }
      // A second start finds the real instance, not the program on the old port.
      const second = await spawnServices(state);
      expect(second.url).toBe(running.url);
    } finally {
      lockSquatter.close();
      portSquatter.close();
    }
  });

  it("refuses a listen address off the loopback interface", async () => {
    await expect(spawnServices(join(folder, "other"), {}, ["--listen", "0.0.0.0"])).rejects.toThrow(/loopback/);
  });

  it("answers a call made while it starts, on the port the run script chose, once it is ready", async () => {
    const { createServer } = await import("node:net");
    const free = createServer();
    await new Promise<void>((ok) => free.listen(0, "127.0.0.1", ok));
    const port = (free.address() as { port: number }).port;
    await new Promise<void>((ok) => free.close(() => ok()));
    const base = `http://127.0.0.1:${port}`;
    // The program asks from the moment it starts, as the program started beside the services does.
    const first = (async () => {
      for (;;) {
        const answer = await fetch(`${base}/api/account/config`).catch(() => undefined);
        if (answer) return { status: answer.status, body: (await answer.json()) as Record<string, unknown> };
        await new Promise((ok) => setTimeout(ok, 5));
      }
    })();
    const starting = spawnServices(join(folder, "fresh"), {}, ["--port", String(port)]);
    const late = await starting;
    try {
      expect(late.url).toBe(base);
      const answer = await first;
      expect(answer.status).toBe(200);
      expect(answer.body.direct).toBe(true);
    } finally {
      await late.stop();
    }
  });
});
