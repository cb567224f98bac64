// What every network's upload fake shares: a server of our own on
// 127.0.0.1 whose steps (init, chunk, publish, …) can be told to fail or to
// cut the connection after doing their work, and a store that takes each
// received upload at the offsets the program names and hashes it in file
// order, so a test can compare the SHA-256 of what arrived with the source.
import { createHash, type Hash } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { crc32 } from "node:zlib";

export interface Fault {
  /** Answer this status instead of doing the step. */
  status?: number;
  body?: unknown;
  /** Do the step, then drop the connection without an answer. */
  cut?: boolean;
  /** How many requests it hits (all of them when omitted). */
  times?: number;
}

export interface StoredUpload {
  id: string;
  /** The size the program announced. */
  size: number;
  /** Bytes received, counting each byte once. */
  received: number;
  sha256: string;
}

export interface Request {
  step: string;
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  /** The body as text, kept only when it is small (forms and JSON). */
  text: string;
}

export interface UploadFake {
  network: string;
  url: string;
  host: string;
  /** Points the program's API bases for this network at the fake. */
  env: Record<string, string>;
  fault(step: string, fault: Fault): void;
  clear(): void;
  /** Requests received by a step (also the cut and failed ones). */
  count(step: string): number;
  requests(step?: string): Request[];
  /** Every upload the fake has taken bytes for, in creation order. */
  stored(): StoredUpload[];
  /** Bytes and SHA-256 of the last whole-file PUT to "/plain" (a plain upload to compare with), hashed as it arrives. */
  plain(): { bytes: number; sha256: string };
  close(): Promise<void>;
}

export type Reply = (status: number, value?: unknown, headers?: Record<string, string>) => void;

export interface Route {
  /** The step's name, or how to tell the steps that share a path apart. */
  step: string | ((req: Incoming) => string);
  method: string;
  /** Matches the path; its groups go to the handler. */
  pattern: RegExp;
  handle(req: Incoming, reply: Reply): void | Promise<void>;
}

export interface Incoming {
  groups: string[];
  url: URL;
  headers: IncomingMessage["headers"];
  body: Pieces;
  /** The form or query pairs (form bodies, then the query). */
  form: URLSearchParams;
  json: Record<string, unknown>;
}

const SMALL = 64 * 1024;

/**
 * Bytes as they arrived, in the pieces the socket gave: a chunk of tens of
 * megabytes is read, parted and hashed without being gathered into a new
 * buffer first, which would cost the fake more than the sender's whole work.
 */
export class Pieces {
  readonly length: number;
  private joined?: Buffer;

  constructor(readonly list: Buffer[]) {
    this.length = list.reduce((n, b) => n + b.length, 0);
  }

  /** The bytes in one buffer (a copy unless they are one piece). */
  buffer(): Buffer {
    this.joined ??= this.list.length === 1 ? this.list[0] : Buffer.concat(this.list, this.length);
    return this.joined;
  }

  toString(): string {
    return this.buffer().toString();
  }

  /** Bytes [start, end) as views of the same pieces. */
  slice(start: number, end = this.length): Pieces {
    const out: Buffer[] = [];
    let base = 0;
    for (const b of this.list) {
      const from = Math.max(start, base);
      const to = Math.min(end, base + b.length);
      if (from < to) out.push(b.subarray(from - base, to - base));
      base += b.length;
      if (base >= end) break;
    }
    return new Pieces(out);
  }

  /** Where `needle` first starts at or after `from`, also across pieces; -1 when nowhere. */
  indexOf(needle: Buffer, from = 0): number {
    let base = 0;
    for (const b of this.list) {
      const end = base + b.length;
      if (end > from) {
        const at = b.indexOf(needle, Math.max(0, from - base));
        if (at >= 0) return base + at;
        // None wholly inside this piece: one may start near its end and run into the next.
        const tail = Math.max(from, base, end - needle.length + 1);
        const across = this.slice(tail, end + needle.length - 1)
          .buffer()
          .indexOf(needle);
        if (across >= 0) return tail + across;
      }
      base = end;
    }
    return -1;
  }

  equals(other: Pieces): boolean {
    return this.length === other.length && this.buffer().equals(other.buffer());
  }

  crc32(): number {
    return this.list.reduce((sum, b) => crc32(b, sum), 0);
  }
}

interface Upload {
  size: number;
  ranges: [number, number][];
  /** SHA-256 of bytes [0, hashed), fed as pieces arrive in order. */
  hash: Hash;
  hashed: number;
  /** Pieces that came ahead of `hashed`, held until the gap before them fills. */
  ahead: Map<number, Pieces>;
  /** CRC-32 of every piece taken into the hash, by "start:end", to check a piece sent again. */
  sums: Map<string, number>;
  /** A piece sent again with other bytes, or overlapping others in a way that can't be checked. */
  spoilt: boolean;
  /** Hashing is due once the answer has gone. */
  due: boolean;
}

/**
 * What arrived of each upload, with the ranges written. Nothing is kept on
 * disk: the bytes are hashed in file order (a piece ahead of a gap waits in
 * memory), and a piece sent again must match the first sending, so the digest
 * still tells whether every byte arrived whole and right. The hashing runs
 * after the step's answer has gone, as a server that streams what it takes
 * to storage answers once the last byte is in; the digest is read after it.
 */
export class UploadStore {
  private uploads = new Map<string, Upload>();
  private order: string[] = [];

  open(id: string, size: number) {
    if (!this.uploads.has(id)) this.order.push(id);
    this.uploads.set(id, {
      size,
      ranges: [],
      hash: createHash("sha256"),
      hashed: 0,
      ahead: new Map(),
      sums: new Map(),
      spoilt: false,
      due: false,
    });
  }

  has(id: string) {
    return this.uploads.has(id);
  }

  size(id: string) {
    return this.uploads.get(id)?.size ?? 0;
  }

  /** Takes bytes at an offset; false when the upload is unknown or the bytes run past its size. */
  write(id: string, offset: number, bytes: Pieces): boolean {
    const u = this.uploads.get(id);
    if (!u || offset < 0 || offset + bytes.length > u.size) return false;
    u.ranges.push([offset, offset + bytes.length]);
    if (bytes.length === 0) return true;
    if (offset < u.hashed) {
      // Sent before: the same range with the same bytes, or the digest can't vouch for it.
      if (u.sums.get(`${offset}:${offset + bytes.length}`) !== bytes.crc32()) u.spoilt = true;
      return true;
    }
    const waiting = u.ahead.get(offset);
    if (waiting && !waiting.equals(bytes)) u.spoilt = true;
    u.ahead.set(offset, waiting && waiting.length > bytes.length ? waiting : bytes);
    if (!u.due) {
      u.due = true;
      setImmediate(() => this.hash(u));
    }
    return true;
  }

  /** Hashes the pieces that continue what is hashed. */
  private hash(u: Upload) {
    u.due = false;
    for (let next; (next = u.ahead.get(u.hashed));) {
      u.ahead.delete(u.hashed);
      u.sums.set(`${u.hashed}:${u.hashed + next.length}`, next.crc32());
      for (const b of next.list) u.hash.update(b);
      u.hashed += next.length;
    }
    // A piece left behind that starts inside what is hashed now overlaps another piece.
    for (const at of u.ahead.keys()) {
      if (at < u.hashed) {
        u.ahead.delete(at);
        u.spoilt = true;
      }
    }
  }

  received(id: string): number {
    const u = this.uploads.get(id);
    if (!u) return 0;
    const sorted = [...u.ranges].sort((a, b) => a[0] - b[0]);
    let total = 0;
    let end = 0;
    for (const [s, e] of sorted) {
      if (e <= end) continue;
      total += e - Math.max(s, end);
      end = e;
    }
    return total;
  }

  complete(id: string) {
    const u = this.uploads.get(id);
    return !!u && this.received(id) === u.size;
  }

  list(): StoredUpload[] {
    return this.order.map((id) => {
      const u = this.uploads.get(id)!;
      this.hash(u);
      const whole = u.size >= 0 && u.hashed === u.size && !u.spoilt;
      return { id, size: u.size, received: this.received(id), sha256: whole ? u.hash.copy().digest("hex") : "" };
    });
  }
}

/** The parts of a multipart/form-data body: text values and the file's bytes. */
export function parseMultipart(contentType: string, body: Pieces): Map<string, { filename?: string; data: Pieces }> {
  const parts = new Map<string, { filename?: string; data: Pieces }>();
  const m = /boundary=([^;]+)/.exec(contentType);
  if (!m) return parts;
  const delimiter = Buffer.from(`--${m[1]}`);
  const headStop = Buffer.from("\r\n\r\n");
  const partStop = Buffer.from(`\r\n--${m[1]}`);
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.slice(start, start + 2).toString() === "--") break;
    const headEnd = body.indexOf(headStop, start);
    if (headEnd < 0) break;
    const head = body.slice(start + 2, headEnd).toString();
    const next = body.indexOf(partStop, headEnd + 4);
    if (next < 0) break;
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? "";
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    parts.set(name, { filename, data: body.slice(headEnd + 4, next) });
    at = next + 2;
  }
  return parts;
}

/**
 * A request handler that a client can't take down: a request whose sender
 * goes away halfway (a pause cuts the body) ends with that request, as at a
 * real server. A fault of the fake itself still surfaces.
 */
export function survivingClients(
  handle: (req: IncomingMessage, res: ServerResponse) => Promise<void>,
): (req: IncomingMessage, res: ServerResponse) => void {
  return (req, res) => {
    handle(req, res).catch((e: unknown) => {
      if ((e as NodeJS.ErrnoException).code !== "ECONNRESET" && !req.destroyed) throw e;
      res.destroy();
    });
  };
}

async function readBody(req: IncomingMessage): Promise<Pieces> {
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  return new Pieces(chunks);
}

/** Starts a fake whose paths are the routes; `env` gets the base URL. */
export async function startUploadFake(
  network: string,
  routes: (base: () => string) => Route[],
  env: (base: string) => Record<string, string>,
  store: UploadStore,
): Promise<UploadFake> {
  const faults = new Map<string, Fault>();
  const seen: Request[] = [];
  let base = "";
  const table = routes(() => base);
  let plain = { bytes: 0, sha256: "" };

  const server: Server = createServer(
    survivingClients(async (req, res: ServerResponse) => {
      const url = new URL(req.url ?? "/", base);
      if (req.method === "PUT" && url.pathname === "/plain") {
        // Hashed as it streams in, as the store takes a chunk's bytes.
        const hash = createHash("sha256");
        let bytes = 0;
        for await (const c of req) {
          hash.update(c as Buffer);
          bytes += (c as Buffer).length;
        }
        plain = { bytes, sha256: hash.digest("hex") };
        res.writeHead(200, { "content-length": 0 });
        return void res.end();
      }
      const body = await readBody(req);
      const route = table.find((r) => r.method === req.method && r.pattern.test(url.pathname));
      const form = new URLSearchParams(url.search);
      const type = String(req.headers["content-type"] ?? "");
      if (type.startsWith("application/x-www-form-urlencoded")) {
        for (const [k, v] of new URLSearchParams(body.toString())) form.append(k, v);
      }
      let json: Record<string, unknown> = {};
      if (type.startsWith("application/json")) {
        try {
          json = JSON.parse(body.toString()) as Record<string, unknown>;
        } catch {
          json = {};
        }
      }
      const groups = route ? route.pattern.exec(url.pathname)!.slice(1) : [];
      const incoming: Incoming = { groups, url, headers: req.headers, body, form, json };
      const step = !route ? "unknown" : typeof route.step === "string" ? route.step : route.step(incoming);
      seen.push({
        step,
        method: req.method ?? "",
        path: url.pathname,
        headers: req.headers,
        text: body.length <= SMALL ? body.toString() : "",
      });
      if (!route) {
        res.writeHead(404, { "content-type": "application/json" });
        return void res.end(JSON.stringify({ error: { message: "No such path." } }));
      }
      const fault = faults.get(step);
      const hit = fault && (fault.times === undefined || fault.times > 0);
      if (hit && fault.times !== undefined) fault.times -= 1;
      if (hit && fault.status !== undefined) {
        const text = JSON.stringify(fault.body ?? { error: { message: "The fake was told to fail." } });
        res.writeHead(fault.status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
        return void res.end(text);
      }
      const reply: Reply = (status, value, headers = {}) => {
        if (hit && fault.cut) return void req.socket.destroy();
        const text = value === undefined ? "" : JSON.stringify(value);
        res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text), ...headers });
        res.end(text);
      };
      await route.handle(incoming, reply);
    }),
  );
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
  return {
    network,
    url: base,
    host: `127.0.0.1:${port}`,
    env: { FENNLOW_TEST_HOSTS: `127.0.0.1:${port}`, ...env(base) },
    fault: (step, f) => void faults.set(step, { ...f }),
    clear: () => faults.clear(),
    count: (step) => seen.filter((r) => r.step === step).length,
    requests: (step) => (step ? seen.filter((r) => r.step === step) : [...seen]),
    stored: () => store.list(),
    plain: () => plain,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** A count as the query or headers carry it; NaN when it is not decimal digits. */
export function decimal(text: string | string[] | null | undefined): number {
  const t = Array.isArray(text) ? text[0] : text;
  return t !== null && t !== undefined && /^\d+$/.test(t) ? Number(t) : NaN;
}

/** A piece sent to Facebook's resumable-upload host: "offset" and "file_size" headers, the bytes as the body. */
export function resumableUpload(store: UploadStore) {
  return (req: Incoming, reply: Reply) => {
    const id = req.groups[0];
    const size = decimal(req.headers.file_size);
    const offset = decimal(req.headers.offset);
    if (!store.has(id) || Number.isNaN(size) || Number.isNaN(offset)) return reply(400, { debug_info: { message: "Bad upload." } });
    if (store.size(id) === -1) store.open(id, size);
    if (!store.write(id, offset, req.body)) return reply(400, { debug_info: { message: "Bad offset." } });
    reply(200, { success: true });
  };
}
