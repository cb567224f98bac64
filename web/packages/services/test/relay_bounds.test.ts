// What a local process can cost the relay without any credential of the user's: long polls that
// would hold every connection, and calls that would fill memory. All traffic goes to 127.0.0.1,
// with bounded counts and times, and every socket is closed at the end.
import { connect, type Socket } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Relay } from "../src/relay.js";
import { postJson, startInProcess } from "./helpers.js";

const MiB = 1024 * 1024;
let services: { url: string };
const opened: Socket[] = [];

afterAll(() => {
  for (const socket of opened) socket.destroy();
});

async function register(): Promise<string | undefined> {
  const res = await fetch(`${services.url}/api/relay/devices`, { method: "POST" });
  return res.status === 200 ? ((await res.json()) as { credential: string }).credential : undefined;
}

async function pairedDevice(): Promise<{ credential: string; assistant: string }> {
  const credential = (await register())!;
  const res = await fetch(`${services.url}/api/relay/code`, { method: "POST", headers: { authorization: `Bearer ${credential}` } });
  const { code } = (await res.json()) as { code: string };
  return { credential, assistant: (await postJson(`${services.url}/api/relay/pair`, { code })).body.token as string };
}

/**
 * A long poll on a connection of its own, sent again on that connection as each answer ends,
 * until `until` has passed or it was sent `most` times.
 */
function repoll(credential: string, until: number, most: number): Promise<number> {
  const url = new URL(services.url);
  const head = `GET /api/relay/next HTTP/1.1\r\nhost: ${url.host}\r\nauthorization: Bearer ${credential}\r\n\r\n`;
  return new Promise((ok) => {
    const socket = connect({ host: "127.0.0.1", port: Number(url.port) });
    opened.push(socket);
    let sent = 0;
    let seen = "";
    const send = () => {
      if (Date.now() >= until || sent >= most) return socket.destroy();
      sent++;
      socket.write(head);
    };
    socket.on("connect", send);
    socket.on("data", (chunk: Buffer) => {
      // Each answer is small and ends with its JSON body; one answer at a time is in flight.
      seen += chunk.toString("latin1");
      const end = seen.indexOf("\r\n\r\n");
      const length = Number(/content-length: (\d+)/i.exec(seen)?.[1] ?? -1);
      if (end >= 0 && length >= 0 && seen.length >= end + 4 + length) {
        seen = seen.slice(end + 4 + length);
        send();
      }
    });
    socket.on("error", () => undefined);
    socket.on("close", () => ok(sent));
  });
}

describe("long polls", () => {
  let own: Awaited<ReturnType<typeof startInProcess>>;
  beforeAll(async () => {
    own = await startInProcess();
    services = own;
  });
  afterAll(() => own.dispose());

  it("a newcomer is answered while a thousand polls wait and come back as each ends", async () => {
    const credentials = [(await register())!, (await register())!, (await register())!, (await register())!];
    const polled = vi.spyOn(Relay.prototype as unknown as { next(...a: unknown[]): Promise<void> }, "next");
    let polls: Promise<number>[];
    try {
      const until = Date.now() + 60_000;
      polls = Array.from({ length: 1_000 }, (_, i) => repoll(credentials[i % credentials.length]!, until, 100));
      // Once the services have taken in the thousand polls.
      await vi.waitFor(() => expect(polled.mock.calls.length).toBeGreaterThanOrEqual(1_000), { timeout: 50_000, interval: 50 });
    } finally {
      polled.mockRestore();
    }
    const url = new URL(services.url);
    const answers: string[] = [];
    const times: number[] = [];
    for (let i = 0; i < 5; i++) {
      const started = performance.now();
      try {
        // A plain call on a connection of its own.
        const res = await fetch(`${services.url}/.well-known/openid-configuration`, { headers: { connection: "close" } });
        answers.push(`${res.status} ${((await res.json()) as { issuer?: string }).issuer === `http://${url.host}` ? "issuer" : "other"}`);
      } catch (error) {
        answers.push(`failed: ${String((error as { cause?: { code?: string } }).cause?.code ?? error)}`);
      }
      times.push(performance.now() - started);
    }
    for (const socket of opened) socket.destroy();
    const sent = (await Promise.all(polls)).reduce((a, b) => a + b, 0);
    console.error(`newcomers beside 1000 polls (${sent} sent): ${answers.join(", ")} in ${times.map((t) => t.toFixed(0)).join(", ")} ms`);
    expect(answers).toEqual(Array(5).fill("200 issuer"));
  }, 180_000);
});

describe("calls without a poller", () => {
  let own: Awaited<ReturnType<typeof startInProcess>>;
  beforeAll(async () => {
    own = await startInProcess();
    services = own;
  });
  afterAll(() => own.dispose());

  /** Sends one call; answers its status and sentence, or "queued" once the relay keeps it. */
  async function send(assistant: string, body: Buffer, controllers: AbortController[]): Promise<string> {
    const woken = vi.spyOn(Relay.prototype as unknown as { wake(deviceId: string): void }, "wake");
    const controller = new AbortController();
    controllers.push(controller);
    try {
      const answer = fetch(`${services.url}/api/relay/call`, {
        method: "POST",
        headers: { authorization: `Bearer ${assistant}`, "content-type": "application/json" },
        body,
        signal: controller.signal,
      }).then(
        async (res) => `${res.status} ${((await res.json()) as { error: string }).error}`,
        (error: Error) => `failed: ${String((error.cause as { code?: string } | undefined)?.code ?? error)}`,
      );
      let over = false;
      const queued = (async () => {
        while (!over && woken.mock.calls.length === 0) await new Promise((ok) => setTimeout(ok, 10));
        return "queued";
      })();
      const first = await Promise.race([answer, queued]);
      over = true;
      return first;
    } finally {
      woken.mockRestore();
    }
  }

  it("hold a bounded number of bytes per computer and in all, refusing the rest with a sentence", async () => {
    const big = Buffer.from(JSON.stringify({ method: "flood", params: { data: "x".repeat(8 * MiB - 100) } }));
    const controllers: AbortController[] = [];
    const count = (answers: string[]) => Object.fromEntries([...new Set(answers)].map((a) => [a, answers.filter((b) => b === a).length]));
    global.gc?.();
    const before = process.memoryUsage().rss / MiB;
    let peak = before;
    try {
      // Two computers flooded with forty calls of about 8 MiB each: a computer's share is three.
      for (const { assistant } of [await pairedDevice(), await pairedDevice()]) {
        const answers: string[] = [];
        for (let i = 0; i < 40; i++) {
          answers.push(await send(assistant, big, controllers));
          peak = Math.max(peak, process.memoryUsage().rss / MiB);
        }
        expect(count(answers)).toEqual({
          queued: 3,
          "429 Too many calls are waiting for this computer. Try again in a minute.": 37,
        });
      }
      console.error(`services memory ${before.toFixed(0)} MiB before, ${peak.toFixed(0)} MiB at most with two flooded computers`);
      expect(peak - before).toBeLessThan(400);
      // Two more fill the relay's whole room (twelve of them); past it, every computer is refused.
      const more: string[] = [];
      for (const { assistant } of [await pairedDevice(), await pairedDevice(), await pairedDevice()])
        for (let i = 0; i < 3; i++) more.push(await send(assistant, big, controllers));
      expect(count(more)).toEqual({ queued: 6, "507 The relay holds as much as it can just now. Try again in a minute.": 3 });
    } finally {
      for (const c of controllers) c.abort();
    }
    // What the callers gave up is let go: a new call is kept again.
    const { assistant } = await pairedDevice();
    await vi.waitFor(async () => expect(await send(assistant, Buffer.from('{"method":"small"}'), controllers)).toBe("queued"), {
      timeout: 30_000,
      interval: 200,
    });
    for (const c of controllers) c.abort();
  }, 300_000);
});
