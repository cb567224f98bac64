// The relay as the program's relay client uses it (register, code, long poll, answer) and as a
// web assistant reaches it (pair with the code, call, get the answer).
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { JsonFile } from "../src/files.js";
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
  it("refuses a call nested deeper than the program reads in its batch as such, and hands out the rest", async () => {
    const { credential, assistant } = await pairedDevice();
    const nested = (levels: number) => '{"method":"deep","params":' + "[".repeat(levels) + "]".repeat(levels) + "}";
    const post = (body: string) =>
      fetch(relay("call"), { method: "POST", headers: { ...bearer(assistant), "content-type": "application/json" }, body });
    for (const levels of [254, 5000]) {
      const refused = await post(nested(levels));
      expect(refused.status, String(levels)).toBe(400);
      expect(((await refused.json()) as { error: string }).error).toBe(
        "This call is nested too deeply: Fennlow reads at most 254 levels of arrays and objects in a relayed call.",
      );
    }
    // One level less is handed out, in a batch the program can read.
    const sent = await queued(1, () => [post(nested(253))]);
    const res = await fetch(relay("next"), { headers: bearer(credential) });
    const text = await res.text();
    let depth = 0;
    let deepest = 0;
    for (const c of text) deepest = Math.max(deepest, (depth += c === "[" || c === "{" ? 1 : c === "]" || c === "}" ? -1 : 0));
    expect(deepest).toBe(256);
    const { calls } = JSON.parse(text) as { calls: { id: string; method: string }[] };
    expect(calls.map((c) => c.method)).toEqual(["deep"]);
    await postJson(relay("answer"), { answer: "ok", id: calls[0]!.id }, bearer(credential));
    expect((await sent[0]) as Response).toHaveProperty("status", 200);
  });
});

describe("a code under guessing", () => {
  it("a wrong secret for a live code answers as soon as a name that matches nothing, however slow the disk", async () => {
    const credential = await register();
    const live = await code(credential);
    const unused = String((Number(live.slice(0, 6)) + 500_000) % 1_000_000).padStart(6, "0");
    // Every write to the disk takes two seconds from here on.
    const update = JsonFile.prototype.update;
    const slow = vi.spyOn(JsonFile.prototype, "update").mockImplementation(function (this: JsonFile<unknown>, change) {
      return update.call(this, change).then((r) => new Promise((ok) => setTimeout(() => ok(r), 2_000)));
    });
    const times: Record<string, number[]> = { "a live code": [], "no code": [] };
    try {
      for (let i = 1; i <= 5; i++) {
        for (const [kind, name] of [
          ["a live code", live.slice(0, 6)],
          ["no code", unused],
        ] as const) {
          const started = performance.now();
          const answer = await pair(name + String((Number(live.slice(6)) + i) % 1_000_000).padStart(6, "0"));
          times[kind]!.push(performance.now() - started);
          expect(answer).toEqual({ status: 400, body: { error: "That code is not valid. Get a new one in Fennlow." } });
        }
      }
    } finally {
      slow.mockRestore();
    }
    console.error(`wrong secrets answered in ${JSON.stringify(times, (_, v) => (typeof v === "number" ? Math.round(v) : v))} ms`);
    // Neither waits for the disk (a loaded machine may still be slow to answer either).
    expect(Math.max(...times["a live code"]!, ...times["no code"]!)).toBeLessThan(1_500);
  });

  it("a code withdrawn after wrong secrets is replaced, and the computer's waiting poll carries the new one", async () => {
    const credential = await register();
    const old = await code(credential);
    const waiting = vi.spyOn(Relay.prototype as unknown as { next(...a: unknown[]): Promise<void> }, "next");
    let polled: ReturnType<typeof fetch>;
    try {
      polled = fetch(relay("next"), { headers: bearer(credential) });
      await vi.waitFor(() => expect(waiting).toHaveBeenCalled(), { timeout: 10_000, interval: 10 });
    } finally {
      waiting.mockRestore();
    }
    const secret = Number(old.slice(6));
    for (let i = 1; i <= 5; i++) await pair(old.slice(0, 6) + String((secret + i) % 1_000_000).padStart(6, "0"));
    const answer = (await (await polled!).json()) as { calls: unknown[]; code?: { code: string; expiresIn: number } };
    expect(answer.calls).toEqual([]);
    expect(answer.code?.code).toMatch(/^\d{12}$/);
    expect(answer.code?.code).not.toBe(old);
    expect(answer.code?.expiresIn).toBeGreaterThan(590);
    expect((await pair(old)).status).toBe(400);
    expect((await pair(answer.code!.code)).status).toBe(200);
    // Carried once.
    expect((await poll(credential)).calls).toEqual([]);
  });
});

describe("what registering can cost", () => {
  let own: InProcess;
  beforeAll(async () => {
    own = await startInProcess({ relay: { pollHoldMs: 500, overCapWaitMs: 1_000, limits: { devicesPerSource: 3 } } });
  });
  afterAll(() => own.dispose());
  const at = (leaf: string) => `${own.url}/api/relay/${leaf}`;
  const registered = async () => {
    const res = await fetch(at("devices"), { method: "POST" });
    return {
      status: res.status,
      retry: res.headers.get("retry-after"),
      body: (await res.json()) as { credential?: string; error?: string },
    };
  };
  const codeFor = async (credential: string) =>
    (await (await fetch(at("code"), { method: "POST", headers: bearer(credential) })).json()) as { code: string };

  it("bounds the computers of one source; one never paired lapses with its code, a paired one stays", async () => {
    const paired = (await registered()).body.credential!;
    const token = (await postJson(at("pair"), { code: (await codeFor(paired)).code })).body.token as string;
    const unpaired = [(await registered()).body.credential!, (await registered()).body.credential!];
    const refused = await registered();
    expect(refused.status).toBe(429);
    expect(refused.body.error).toBe("Too many computers are connected from this address. Disconnect one, or try again later.");
    expect(Number(refused.retry)).toBeGreaterThan(0);
    // Past their code's ten minutes, the two never paired are forgotten; room is made.
    const now = Date.now();
    const later = vi.spyOn(Date, "now").mockReturnValue(now + 10 * 60_000 + 1_000);
    try {
      expect((await registered()).status).toBe(200);
    } finally {
      later.mockRestore();
    }
    for (const credential of unpaired) expect((await fetch(at("code"), { method: "POST", headers: bearer(credential) })).status).toBe(401);
    expect((await fetch(at("code"), { method: "POST", headers: bearer(paired) })).status).toBe(200);
    // Its assistant still reaches it.
    const reached = postJson(at("call"), { method: "ping" }, bearer(token));
    const { calls } = (await (await fetch(at("next"), { headers: bearer(paired) })).json()) as { calls: { id: string }[] };
    expect(calls).toHaveLength(1);
    await postJson(at("answer"), { answer: "pong", id: calls[0]!.id }, bearer(paired));
    expect((await reached).body.answer).toBe("pong");
  });

  it("keeps a bounded number of assistants a computer, forgetting the oldest", async () => {
    const own2 = await startInProcess({ relay: { limits: { assistantsPerDevice: 2 }, callWaitMs: 300 } });
    try {
      const credential = ((await (await fetch(`${own2.url}/api/relay/devices`, { method: "POST" })).json()) as { credential: string })
        .credential;
      const tokens: string[] = [];
      for (let i = 0; i < 3; i++) {
        const { code: c } = (await (await fetch(`${own2.url}/api/relay/code`, { method: "POST", headers: bearer(credential) })).json()) as {
          code: string;
        };
        tokens.push((await postJson(`${own2.url}/api/relay/pair`, { code: c })).body.token as string);
      }
      const statuses = await Promise.all(
        tokens.map(async (t) => (await postJson(`${own2.url}/api/relay/call`, { method: "x" }, bearer(t))).status),
      );
      // The oldest is refused; the others reach the computer (which never takes their calls).
      expect(statuses).toEqual([401, 503, 503]);
    } finally {
      await own2.dispose();
    }
  });

  it("holds a few polls a computer and refuses more after a wait", async () => {
    const credential = (await registered()).body.credential!;
    const started = Date.now();
    const three = await Promise.all(
      [0, 1, 2].map(async () => {
        const res = await fetch(at("next"), { headers: bearer(credential) });
        return `${res.status} ${JSON.stringify(await res.json())}`;
      }),
    );
    expect(three.sort()).toEqual(['200 {"calls":[]}', '200 {"calls":[]}', '429 {"error":"This computer is already waiting for calls."}']);
    expect(Date.now() - started).toBeGreaterThanOrEqual(900);
  });
});

describe("calls that get no answer", () => {
  it.each([
    ["the relay stops", "stop"],
    ["the time runs out", "time"],
  ])("when %s, one the computer took may have run (504, outcome unknown); one it never took did not (503)", async (_name, how) => {
    const own = await startInProcess({ relay: { callWaitMs: how === "time" ? 3_000 : 60_000 } });
    try {
      const base = (leaf: string) => `${own.url}/api/relay/${leaf}`;
      const credential = ((await (await fetch(base("devices"), { method: "POST" })).json()) as { credential: string }).credential;
      const { code: c } = (await (await fetch(base("code"), { method: "POST", headers: bearer(credential) })).json()) as { code: string };
      const assistant = (await postJson(base("pair"), { code: c })).body.token as string;
      const ran = postJson(base("call"), { method: "text.add" }, bearer(assistant));
      const taken = (await (await fetch(base("next"), { headers: bearer(credential) })).json()) as { calls: { id: string }[] };
      expect(taken.calls).toHaveLength(1);
      const woken = vi.spyOn(Relay.prototype as unknown as { wake(deviceId: string): void }, "wake");
      let waiting: ReturnType<typeof postJson>;
      try {
        waiting = postJson(base("call"), { method: "text.add" }, bearer(assistant));
        await vi.waitFor(() => expect(woken).toHaveBeenCalled(), { timeout: 10_000, interval: 10 });
      } finally {
        woken.mockRestore();
      }
      if (how === "stop") void own.close();
      const [took, never] = await Promise.all([ran, waiting!]);
      expect(took.status).toBe(504);
      expect(took.body).toMatchObject({ outcome: "unknown", id: taken.calls[0]!.id });
      expect(took.body.error).toMatch(/It may have run: check before you send it again\.$/);
      expect(never.status).toBe(503);
      expect(never.body.outcome).toBe("not_run");
      expect(never.body.error).toMatch(/It was not run: send it again\.$/);
    } finally {
      await own.dispose();
    }
  });
});
