// What every network's upload fake shares: a server of our own on
// 127.0.0.1 whose steps (init, chunk, publish, …) can be told to fail or to
// cut the connection after doing their work, and a store that writes each
// received upload to a file at the offsets the program names, so a test can
// compare the SHA-256 of what arrived with the source.
import { createHash } from "node:crypto";
import { closeSync, createWriteStream, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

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
  /** Bytes and SHA-256 of the last whole-file PUT to "/plain" (a plain upload to compare with), written to a file as it arrives. */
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
  body: Buffer;
  /** The form or query pairs (form bodies, then the query). */
  form: URLSearchParams;
  json: Record<string, unknown>;
}

const SMALL = 64 * 1024;

/** Files of received uploads, one per upload id, with the ranges written. */
export class UploadStore {
  readonly dir = mkdtempSync(join(tmpdir(), "fennlow-upload-fake-"));
  private uploads = new Map<string, { size: number; file: string; ranges: [number, number][] }>();
  private order: string[] = [];

  open(id: string, size: number) {
    if (!this.uploads.has(id)) this.order.push(id);
    this.uploads.set(id, { size, file: join(this.dir, `${this.order.length}.bin`), ranges: [] });
    closeSync(openSync(this.uploads.get(id)!.file, "w"));
  }

  has(id: string) {
    return this.uploads.has(id);
  }

  size(id: string) {
    return this.uploads.get(id)?.size ?? 0;
  }

  /** Writes bytes at an offset; false when the upload is unknown or the bytes run past its size. */
  write(id: string, offset: number, bytes: Buffer): boolean {
    const u = this.uploads.get(id);
    if (!u || offset < 0 || offset + bytes.length > u.size) return false;
    const fd = openSync(u.file, "r+");
    try {
      let done = 0;
      while (done < bytes.length) done += writeSync(fd, bytes, done, bytes.length - done, offset + done);
    } finally {
      closeSync(fd);
    }
    u.ranges.push([offset, offset + bytes.length]);
    return true;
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
      const sha256 = statSync(u.file).size === u.size ? createHash("sha256").update(readFileSync(u.file)).digest("hex") : "";
      return { id, size: u.size, received: this.received(id), sha256 };
    });
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The parts of a multipart/form-data body: text values and the file's bytes. */
export function parseMultipart(contentType: string, body: Buffer): Map<string, { filename?: string; data: Buffer }> {
  const parts = new Map<string, { filename?: string; data: Buffer }>();
  const m = /boundary=([^;]+)/.exec(contentType);
  if (!m) return parts;
  const delimiter = Buffer.from(`--${m[1]}`);
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const headEnd = body.indexOf("\r\n\r\n", start);
    if (headEnd < 0) break;
    const head = body.subarray(start + 2, headEnd).toString();
    const next = body.indexOf(Buffer.concat([Buffer.from("\r\n"), delimiter]), headEnd + 4);
    if (next < 0) break;
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? "";
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    parts.set(name, { filename, data: body.subarray(headEnd + 4, next) });
    at = next + 2;
  }
  return parts;
}

async function readBody(req: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  return Buffer.concat(chunks);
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

  const server: Server = createServer(async (req, res: ServerResponse) => {
    const url = new URL(req.url ?? "/", base);
    if (req.method === "PUT" && url.pathname === "/plain") {
      // Streamed, not gathered: the reference upload should cost the fake no more than a chunk does.
      const hash = createHash("sha256");
      const out = createWriteStream(join(store.dir, "plain.bin"));
      let bytes = 0;
      for await (const c of req) {
        hash.update(c as Buffer);
        bytes += (c as Buffer).length;
        if (!out.write(c)) await new Promise<void>((ok) => out.once("drain", () => ok()));
      }
      await new Promise<void>((ok) => out.end(() => ok()));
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
  });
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
        server.close(() => {
          store.remove();
          ok();
        });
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
