// The maker's relay as a small server of our own on 127.0.0.1: devices register for a
// credential (and are forgotten again), codes are handed out, "next" holds a poll until calls are
// queued (or its time is up), and answers are kept. Tests queue calls as a web assistant would and read the answers.
import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RelayCall {
  id: string;
  method: string;
  params?: unknown;
}

export interface Relay {
  url: string;
  host: string;
  /** Points the program's service base at this relay. */
  env: Record<string, string>;
  /** Queues calls for the next poll of the paired device. */
  send(...calls: RelayCall[]): void;
  /** The answer posted for a call, once it arrives. */
  answer(id: string, timeoutMs?: number): Promise<unknown>;
  /** Requests so far, by leaf. */
  count(leaf: string): number;
  credentials: Set<string>;
  close(): Promise<void>;
}

async function readBody(req: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  return Buffer.concat(chunks).toString("utf8");
}

export async function startRelay(options: { holdMs?: number } = {}): Promise<Relay> {
  const holdMs = options.holdMs ?? 5_000;
  const credentials = new Set<string>();
  const queue: RelayCall[] = [];
  const answers = new Map<string, unknown>();
  const counts = new Map<string, number>();
  let waiting: (() => void)[] = [];
  const wake = () => {
    const w = waiting;
    waiting = [];
    w.forEach((f) => f());
  };
  const json = (res: ServerResponse, status: number, body: unknown) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const server = createServer(async (req, res) => {
    const leaf = (req.url ?? "").replace(/^\/api\/relay\//, "");
    counts.set(leaf, (counts.get(leaf) ?? 0) + 1);
    const raw = await readBody(req);
    const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
    if (req.method === "POST" && leaf === "devices") {
      const credential = randomBytes(16).toString("hex");
      credentials.add(credential);
      return json(res, 200, { credential });
    }
    if (!credentials.has(bearer)) return json(res, 401, { error: "unknown device" });
    if (req.method === "DELETE" && leaf === "devices") {
      credentials.delete(bearer);
      return json(res, 200, {});
    }
    if (req.method === "POST" && leaf === "code")
      return json(res, 200, { code: String(100000 + (randomBytes(3).readUIntBE(0, 3) % 900000)) });
    if (req.method === "GET" && leaf === "next") {
      if (queue.length === 0) {
        await new Promise<void>((ok) => {
          const timer = setTimeout(ok, holdMs);
          waiting.push(() => {
            clearTimeout(timer);
            ok();
          });
        });
      }
      return json(res, 200, { calls: queue.splice(0, queue.length) });
    }
    if (req.method === "POST" && leaf === "answer") {
      const { id, answer } = JSON.parse(raw) as { id: string; answer: unknown };
      answers.set(id, answer);
      return json(res, 200, {});
    }
    json(res, 404, { error: "not found" });
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    host: `127.0.0.1:${port}`,
    env: { FENNLOW_SITE_URL: url, FENNLOW_TEST_HOSTS: `127.0.0.1:${port}` },
    send(...calls) {
      queue.push(...calls);
      wake();
    },
    async answer(id, timeoutMs = 60_000) {
      const end = Date.now() + timeoutMs;
      while (!answers.has(id)) {
        if (Date.now() > end) throw new Error("no answer for " + id);
        await new Promise<void>((ok) => setTimeout(ok, 50));
      }
      return answers.get(id);
    },
    count: (leaf) => counts.get(leaf) ?? 0,
    credentials,
    async close() {
      wake();
      server.closeAllConnections();
      await new Promise((ok) => server.close(ok));
    },
  };
}
