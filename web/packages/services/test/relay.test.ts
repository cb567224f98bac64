// The relay as the program's relay client uses it (register, code, long poll, answer) and as a
// web assistant reaches it (pair with the code, call, get the answer).
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Relay } from "../src/relay.js";
import { postJson, startInProcess, type InProcess } from "./helpers.js";

let services: InProcess;
let relay: (leaf: string) => string;

beforeAll(async () => {
  // A short hold, so that an empty poll comes back within the test.
  services = await startInProcess({ relay: { pollHoldMs: 1_500, callWaitMs: 10_000 } });
  relay = (leaf) => `${services.url}/api/relay/${leaf}`;
});
afterAll(() => services.dispose());

const bearer = (token: string) => ({ authorization: `Bearer ${token}` });

async function register(): Promise<string> {
  // As the program sends it: POST, no body, no credential.
  const res = await fetch(relay("devices"), { method: "POST", headers: { accept: "application/json" } });
  expect(res.status).toBe(200);
  const { credential } = (await res.json()) as { credential: string };
  expect(typeof credential).toBe("string");
  return credential;
}

async function code(credential: string): Promise<string> {
  const res = await fetch(relay("code"), { method: "POST", headers: bearer(credential) });
  expect(res.status).toBe(200);
  const body = (await res.json()) as { code: string; expiresIn: number };
  expect(body.code).toMatch(/^\d{8}$/);
  expect(body.expiresIn).toBe(600);
  return body.code;
}

async function pair(pairingCode: string): Promise<{ status: number; body: any }> {
  return postJson(relay("pair"), { code: pairingCode });
}

async function poll(credential: string): Promise<{ status: number; calls: any[] }> {
  const res = await fetch(relay("next"), { headers: bearer(credential) });
  return { status: res.status, calls: res.status === 200 ? ((await res.json()) as { calls: any[] }).calls : [] };
}

describe("pairing and calls", () => {
  it("carries a web assistant's call to the paired computer and its answer back", async () => {
    const credential = await register();
    const paired = await pair(await code(credential));
    expect(paired.status).toBe(200);
    const assistant = paired.body.token as string;

    const call = postJson(relay("call"), { method: "project.summary", params: { detail: 1 } }, bearer(assistant));
    const { status, calls } = await poll(credential);
    expect(status).toBe(200);
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ method: "project.summary", params: { detail: 1 } });
    expect(typeof calls[0].id).toBe("string");

    // The program's answer body: {"answer": ..., "id": ...}.
    const answered = await postJson(relay("answer"), { answer: { ok: { name: "Trailer" } }, id: calls[0].id }, bearer(credential));
    expect(answered.status).toBe(200);
    expect(await call).toEqual({ status: 200, body: { id: calls[0].id, answer: { ok: { name: "Trailer" } } } });
  });

  it("holds an empty poll, then answers no calls", async () => {
    const credential = await register();
    const started = Date.now();
    const { status, calls } = await poll(credential);
    expect(status).toBe(200);
    expect(calls).toEqual([]);
    expect(Date.now() - started).toBeGreaterThanOrEqual(1_000);
  });

  it("wakes a waiting poll when a call arrives", async () => {
    const credential = await register();
    const assistant = (await pair(await code(credential))).body.token as string;
    const polled = poll(credential);
    await new Promise((ok) => setTimeout(ok, 200));
    const call = postJson(relay("call"), { method: "ping" }, bearer(assistant));
    const { calls } = await polled;
    expect(calls.map((c) => c.method)).toEqual(["ping"]);
    await postJson(relay("answer"), { answer: "pong", id: calls[0].id }, bearer(credential));
    expect((await call).body.answer).toBe("pong");
  });

  it("hands out at most 16 calls a poll", async () => {
    const credential = await register();
    const assistant = (await pair(await code(credential))).body.token as string;
    // Each call wakes the computer's poll as it is queued: all 20 wait once it was woken 20 times.
    const woken = vi.spyOn(Relay.prototype as unknown as { wake(deviceId: string): void }, "wake");
    const sent = Array.from({ length: 20 }, (_, i) => postJson(relay("call"), { method: `m${i}` }, bearer(assistant)));
    try {
      await vi.waitFor(() => expect(woken).toHaveBeenCalledTimes(20), { timeout: 30_000, interval: 20 });
    } finally {
      woken.mockRestore();
    }
    const first = await poll(credential);
    expect(first.calls).toHaveLength(16);
    const second = await poll(credential);
    expect(second.calls).toHaveLength(4);
    for (const c of [...first.calls, ...second.calls]) await postJson(relay("answer"), { answer: c.method, id: c.id }, bearer(credential));
    expect((await Promise.all(sent)).map((r) => r.body.answer)).toEqual(Array.from({ length: 20 }, (_, i) => `m${i}`));
  });
});

describe("credentials", () => {
  it("a code pairs once", async () => {
    const credential = await register();
    const pairingCode = await code(credential);
    expect((await pair(pairingCode)).status).toBe(200);
    const again = await pair(pairingCode);
    expect(again.status).toBe(400);
    expect(again.body.error).toContain("That code is not valid");
  });

  it("a new code replaces the computer's earlier one", async () => {
    const credential = await register();
    const old = await code(credential);
    await code(credential);
    expect((await pair(old)).status).toBe(400);
  });

  it.each([
    ["code", "POST"],
    ["next", "GET"],
    ["answer", "POST"],
  ])("%s refuses an unknown device credential with 401", async (leaf, method) => {
    const res = await fetch(relay(leaf), {
      method,
      headers: { ...bearer("frd_unknown"), "content-type": "application/json" },
      ...(method === "POST" ? { body: "{}" } : {}),
    });
    expect(res.status).toBe(401);
  });

  it("a call needs a paired assistant's token", async () => {
    const credential = await register();
    expect((await postJson(relay("call"), { method: "x" }, bearer(credential))).status).toBe(401);
    expect((await postJson(relay("call"), { method: "x" })).status).toBe(401);
  });

  it("only the computer that was given a call may answer it", async () => {
    const mine = await register();
    const other = await register();
    const assistant = (await pair(await code(mine))).body.token as string;
    const call = postJson(relay("call"), { method: "secret" }, bearer(assistant));
    const { calls } = await poll(mine);
    expect((await postJson(relay("answer"), { answer: "forged", id: calls[0].id }, bearer(other))).status).toBe(404);
    await postJson(relay("answer"), { answer: "real", id: calls[0].id }, bearer(mine));
    expect((await call).body.answer).toBe("real");
  });

  it("slows down guessing: after 20 wrong codes in a minute it answers 429", async () => {
    const credential = await register();
    const good = await code(credential);
    let last = 0;
    for (let i = 0; i < 21; i++) last = (await pair("00000000")).status;
    expect(last).toBe(429);
    expect((await pair(good)).status).toBe(429);
  });
});
