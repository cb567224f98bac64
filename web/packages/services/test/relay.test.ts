// The relay as the program's relay client uses it (register, code, long poll, answer) and as a
// web assistant reaches it (pair with the code, call, get the answer).
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Relay } from "../src/relay.js";
import { postJson, startInProcess, type InProcess } from "./helpers.js";

let services: InProcess;
let relay: (leaf: string) => string;

beforeAll(async () => {
  // A short hold, so that an empty poll comes back within the test.
  services = await startInProcess({ relay: { pollHoldMs: 1_500, callWaitMs: 60_000 } });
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
  expect(body.code).toMatch(/^\d{12}$/);
  expect(body.expiresIn).toBe(600);
  return body.code;
}

async function pair(pairingCode: string): Promise<{ status: number; body: any }> {
  return postJson(relay("pair"), { code: pairingCode });
}

async function poll(credential: string, limit?: number): Promise<{ status: number; calls: any[]; bytes: number }> {
  const res = await fetch(relay("next"), {
    headers: { ...bearer(credential), ...(limit === undefined ? {} : { "x-fennlow-batch-limit": String(limit) }) },
  });
  const text = await res.text();
  return {
    status: res.status,
    calls: res.status === 200 ? (JSON.parse(text) as { calls: any[] }).calls : [],
    bytes: Buffer.byteLength(text),
  };
}

async function pairedDevice(): Promise<{ credential: string; assistant: string }> {
  const credential = await register();
  return { credential, assistant: (await pair(await code(credential))).body.token as string };
}

/** Resolves once the relay has queued `n` more calls (each wakes the computer's poll). */
async function queued(n: number, send: () => Promise<unknown>[]): Promise<Promise<unknown>[]> {
  const woken = vi.spyOn(Relay.prototype as unknown as { wake(deviceId: string): void }, "wake");
  try {
    const sent = send();
    await vi.waitFor(() => expect(woken).toHaveBeenCalledTimes(n), { timeout: 50_000, interval: 20 });
    return sent;
  } finally {
    woken.mockRestore();
  }
}

const MiB = 1024 * 1024;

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

  it("wrong codes lock nobody out: a hundred guesses later the right code still pairs", async () => {
    const credential = await register();
    const good = await code(credential);
    const other = (Number(good.slice(0, 6)) + 1) % 1_000_000;
    for (let i = 0; i < 100; i++) {
      const guess = String(other).padStart(6, "0") + String(i).padStart(6, "0");
      expect((await pair(guess)).status).toBe(400);
    }
    expect((await pair(good)).status).toBe(200);
  });

  it.each([
    [4, 200],
    [5, 400],
  ])("after %i wrong secrets for a code, that code pairs with %i", async (wrong, status) => {
    const credential = await register();
    const good = await code(credential);
    const bystander = await code(await register());
    const secret = Number(good.slice(6));
    for (let i = 1; i <= wrong; i++) {
      const guess = good.slice(0, 6) + String((secret + i) % 1_000_000).padStart(6, "0");
      expect((await pair(guess)).body.error).toContain("That code is not valid");
    }
    expect((await pair(good)).status).toBe(status);
    // Another computer's code is untouched.
    expect((await pair(bystander)).status).toBe(200);
  });

  it("a code typed with spaces pairs; one of another length does not", async () => {
    const credential = await register();
    const good = await code(credential);
    expect((await pair(good.slice(0, 8))).status).toBe(400);
    expect((await pair(`${good.slice(0, 4)} ${good.slice(4, 8)} ${good.slice(8)}`)).status).toBe(200);
  });
});

describe("disconnecting", () => {
  it("forgets the computer: its waiting poll, its calls and its assistants end with 401 at once", async () => {
    const { credential, assistant } = await pairedDevice();
    const spare = await code(credential);
    // One call handed to the computer, one still queued, and a poll waiting for more.
    const sent = await queued(1, () => [postJson(relay("call"), { method: "project.new" }, bearer(assistant))]);
    const delivered = await poll(credential);
    expect(delivered.calls.map((c) => c.method)).toEqual(["project.new"]);
    const waiting = await queued(1, () => [postJson(relay("call"), { method: "project.new" }, bearer(assistant))]);
    const started = Date.now();
    const forgotten = await fetch(relay("devices"), { method: "DELETE", headers: bearer(credential) });
    expect(forgotten.status).toBe(200);
    const answers = await Promise.all([...sent, ...waiting]);
    expect(answers.map((a: any) => a.status)).toEqual([401, 401]);
    expect(Date.now() - started).toBeLessThan(5_000);

    expect((await postJson(relay("call"), { method: "project.new" }, bearer(assistant))).status).toBe(401);
    expect((await poll(credential)).status).toBe(401);
    expect((await postJson(relay("answer"), { answer: 1, id: delivered.calls[0].id }, bearer(credential))).status).toBe(401);
    expect((await pair(spare)).status).toBe(400);
  });

  it("ends a poll that was waiting when the computer is forgotten", async () => {
    const { credential } = await pairedDevice();
    const woken = vi.spyOn(Relay.prototype as unknown as { next(...a: unknown[]): Promise<void> }, "next");
    let waiting: Promise<{ status: number }>;
    try {
      waiting = poll(credential);
      await vi.waitFor(() => expect(woken).toHaveBeenCalled(), { timeout: 10_000, interval: 10 });
    } finally {
      woken.mockRestore();
    }
    await fetch(relay("devices"), { method: "DELETE", headers: bearer(credential) });
    expect((await waiting!).status).toBe(401);
  });
});

describe("what a poll carries", () => {
  const big = (mib: number, name: string) => ({ method: name, params: { data: "x".repeat(Math.round(mib * MiB)) } });

  it.each([
    // Two of 5 MiB queued behind one of 3 MiB: the program's own limit when it states none.
    ["the program's 8 MiB", undefined, [3, 5, 5], [["a"], ["b"], ["c"]]],
    ["a stated 1 MiB", 1 * MiB, [3 / 8, 5 / 8, 5 / 8], [["a"], ["b"], ["c"]]],
    ["a stated 1 MiB", 1 * MiB, [0.25, 0.25, 0.25, 0.25], [["a", "b", "c"], ["d"]]],
  ])("hands out only what fits %s, the rest in the next polls", async (_name, limit, sizes, batches) => {
    const { credential, assistant } = await pairedDevice();
    const names = "abcd".slice(0, sizes.length).split("");
    // Queued one after another, so that their order is known.
    const sent: Promise<unknown>[] = [];
    for (const [i, mib] of sizes.entries())
      sent.push(...(await queued(1, () => [postJson(relay("call"), big(mib, names[i]!), bearer(assistant))])));
    const seen: string[][] = [];
    for (const _ of batches) {
      const { status, calls, bytes } = await poll(credential, limit);
      expect(status).toBe(200);
      expect(bytes).toBeLessThanOrEqual(limit ?? 8 * MiB);
      seen.push(calls.map((c) => c.method));
      for (const c of calls) await postJson(relay("answer"), { answer: c.method, id: c.id }, bearer(credential));
    }
    expect(seen).toEqual(batches);
    expect((await Promise.all(sent)).map((r: any) => r.body.answer)).toEqual(names);
  });

  it("answers at once a call larger than the program takes", async () => {
    const { credential, assistant } = await pairedDevice();
    const sent = await queued(2, () => [
      postJson(relay("call"), big(1, "large"), bearer(assistant)),
      postJson(relay("call"), { method: "small" }, bearer(assistant)),
    ]);
    const { calls } = await poll(credential, 512 * 1024);
    expect(calls.map((c) => c.method)).toEqual(["small"]);
    expect(((await sent[0]) as { status: number }).status).toBe(413);
    await postJson(relay("answer"), { answer: "ok", id: calls[0].id }, bearer(credential));
    expect(((await sent[1]) as { body: { answer: unknown } }).body.answer).toBe("ok");
    // More than any poll may carry is refused as it arrives.
    expect((await postJson(relay("call"), { method: "huge", params: "x".repeat(8 * MiB - 40) }, bearer(assistant))).status).toBe(413);
  });
});
