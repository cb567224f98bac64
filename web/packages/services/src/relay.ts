// The relay under "/api/relay/" between the program and assistants on the web.
//
// The program's side: "devices" (POST, no credential) registers a computer and answers its
// credential; "devices" (DELETE) forgets the computer and every assistant paired with it; "code"
// (POST) makes a pairing code that works once, within ten minutes; "next" (GET) waits up to 25 s
// for calls and answers {"calls": [...]}, no more of them than fit the size the program takes
// (its "x-fennlow-batch-limit" header, else 8 MiB); "answer" (POST {"id", "answer"}) answers one
// call that this computer was given.
//
// The assistant's side: "pair" (POST {"code"}) trades a pairing code for the assistant's token;
// "call" (POST {"method", "params"}, the assistant's token as bearer) hands a call to the paired
// computer and answers {"id", "answer"} once it is answered (504 when no answer came in time,
// 401 when the computer was disconnected meanwhile).
//
// A pairing code is twelve digits: the first six name the code, the last six are its secret. A
// wrong secret counts against that code alone, which is withdrawn after a few; a guess that
// names no code costs nobody anything. So no guesser can lock others out, and a guess succeeds
// with a chance of one in a million million per live code (at most five in a million once a
// code's first half is known).
//
// Devices, assistants and live codes are kept in "relay.json" by the SHA-256 of their secrets;
// calls in flight live in memory only: their callers are waiting on open connections.
import { randomBytes, randomInt, timingSafeEqual } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { join } from "node:path";
import { hashToken } from "./account.js";
import { JsonFile, isRecord } from "./files.js";
import { HttpError, badRequest, bearerOf, notFound, readBody, readJson, sendJson, tooLarge, unauthorised } from "./http.js";

interface RelayDoc {
  devices: Record<string, { credential: string; created: string }>;
  assistants: Record<string, { token: string; deviceId: string; created: string }>;
  /** By hash of the code's first half: the hash of the whole code, and the wrong tries so far. */
  codes: Record<string, { deviceId: string; expires: number; code: string; wrong?: number }>;
}

interface Call {
  id: string;
  method: string;
  params: unknown;
}

interface Pending {
  call: Call;
  /** Its bytes in a poll's answer. */
  size: number;
  deviceId: string;
  delivered: boolean;
  settle: (answer: unknown) => void;
}

const TIMED_OUT = Symbol("timed out");
const GONE = Symbol("caller gone");
const CLOSED = Symbol("closed");
const FORGOTTEN = Symbol("device forgotten");
const TOO_LARGE = Symbol("too large");

export const CODE_LIFE_MS = 10 * 60 * 1000;
const CODE_HALF = 6;
// Wrong secrets a code takes before it is withdrawn.
const CODE_TRIES = 5;
const POLL_HOLD_MS = 25_000;
const CALL_WAIT_MS = 130_000;
const BATCH = 16;
const QUEUE_LIMIT = 64;
const ANSWER_LIMIT = 8 * 1024 * 1024;
// What a poll's answer may hold when the program does not say: the program's own limit.
const BATCH_BYTES = 8 * 1024 * 1024;
const BATCH_LIMIT_HEADER = "x-fennlow-batch-limit";
// {"calls":[]}
const BATCH_ENVELOPE = 12;
const INVALID_CODE = "That code is not valid. Get a new one in Fennlow.";

const digits = () => String(randomInt(0, 10 ** CODE_HALF)).padStart(CODE_HALF, "0");

export interface RelayOptions {
  pollHoldMs?: number;
  callWaitMs?: number;
}

export class Relay {
  private byCredential = new Map<string, string>();
  private byAssistant = new Map<string, string>();
  private pending = new Map<string, Pending>();
  private queues = new Map<string, string[]>();
  private waiters = new Map<string, Set<() => void>>();
  private closed = false;

  private constructor(
    private readonly file: JsonFile<RelayDoc>,
    private readonly options: RelayOptions,
  ) {
    this.index(file.data);
    file.onReset = (data) => this.index(data);
  }

  static async open(stateDir: string, options: RelayOptions = {}): Promise<Relay> {
    const file = await JsonFile.open<RelayDoc>(
      join(stateDir, "relay.json"),
      () => ({ devices: {}, assistants: {}, codes: {} }),
      (v): v is RelayDoc => isRecord(v) && isRecord(v.devices) && isRecord(v.assistants) && isRecord(v.codes),
    );
    return new Relay(file, options);
  }

  private index(data: RelayDoc): void {
    this.byCredential.clear();
    this.byAssistant.clear();
    for (const [id, d] of Object.entries(data.devices)) this.byCredential.set(d.credential, id);
    for (const [id, a] of Object.entries(data.assistants)) this.byAssistant.set(a.token, id);
  }

  private device(req: IncomingMessage): string {
    const token = bearerOf(req);
    const id = token === undefined ? undefined : this.byCredential.get(hashToken(token));
    if (id === undefined) throw unauthorised("unknown_device");
    return id;
  }

  private assistantDevice(req: IncomingMessage): string {
    const token = bearerOf(req);
    const id = token === undefined ? undefined : this.byAssistant.get(hashToken(token));
    const assistant = id === undefined ? undefined : this.file.data.assistants[id];
    if (!assistant || !Object.hasOwn(this.file.data.devices, assistant.deviceId)) throw unauthorised("unknown_assistant");
    return assistant.deviceId;
  }

  async handle(req: IncomingMessage, res: ServerResponse, leaf: string): Promise<void> {
    switch (`${req.method} ${leaf}`) {
      case "POST devices":
        return sendJson(res, 200, await this.register(req));
      case "DELETE devices":
        return sendJson(res, 200, await this.forget(this.device(req), req));
      case "POST code":
        return sendJson(res, 200, await this.code(this.device(req), req));
      case "GET next":
        return this.next(this.device(req), req, res);
      case "POST answer":
        return sendJson(res, 200, await this.answer(this.device(req), req));
      case "POST pair":
        return sendJson(res, 200, await this.pair(req));
      case "POST call":
        return sendJson(res, 200, await this.call(this.assistantDevice(req), req, res));
    }
    if (["devices", "code", "next", "answer", "pair", "call"].includes(leaf)) throw new HttpError(405, { error: "method_not_allowed" });
    throw notFound();
  }

  private async register(req: IncomingMessage): Promise<Record<string, unknown>> {
    await readBody(req, 1024);
    const credential = `frd_${randomBytes(32).toString("base64url")}`;
    const id = randomBytes(12).toString("hex");
    await this.file.update((data) => {
      data.devices[id] = { credential: hashToken(credential), created: new Date().toISOString() };
      this.byCredential.set(hashToken(credential), id);
    });
    return { credential };
  }

  private async code(deviceId: string, req: IncomingMessage): Promise<Record<string, unknown>> {
    await readBody(req, 1024);
    const now = Date.now();
    let code = "";
    await this.file.update((data) => {
      for (const [hash, c] of Object.entries(data.codes)) if (c.expires <= now || c.deviceId === deviceId) delete data.codes[hash];
      let name = "";
      do name = digits();
      while (Object.hasOwn(data.codes, hashToken(name)));
      code = name + digits();
      data.codes[hashToken(name)] = { deviceId, expires: now + CODE_LIFE_MS, code: hashToken(code) };
    });
    return { code, expiresIn: CODE_LIFE_MS / 1000 };
  }

  private async pair(req: IncomingMessage): Promise<Record<string, unknown>> {
    const body = await readJson(req);
    const now = Date.now();
    const code = typeof body.code === "string" ? body.code.replace(/\s+/g, "") : "";
    if (!/^\d+$/.test(code) || code.length !== 2 * CODE_HALF) throw badRequest(INVALID_CODE);
    const hash = hashToken(code.slice(0, CODE_HALF));
    const entry = Object.hasOwn(this.file.data.codes, hash) ? this.file.data.codes[hash] : undefined;
    if (!entry || typeof entry.code !== "string" || entry.expires <= now || !Object.hasOwn(this.file.data.devices, entry.deviceId))
      throw badRequest(INVALID_CODE);
    const given = Buffer.from(hashToken(code));
    const kept = Buffer.from(entry.code);
    if (kept.length !== given.length || !timingSafeEqual(kept, given)) {
      // The wrong try counts against this code only; after a few it is withdrawn.
      await this.file.update((data) => {
        const live = Object.hasOwn(data.codes, hash) ? data.codes[hash] : undefined;
        if (!live) return;
        live.wrong = (live.wrong ?? 0) + 1;
        if (live.wrong >= CODE_TRIES) delete data.codes[hash];
      });
      throw badRequest(INVALID_CODE);
    }
    const token = `fra_${randomBytes(32).toString("base64url")}`;
    const id = randomBytes(12).toString("hex");
    await this.file.update((data) => {
      // Used once: a second pairing with the same code finds it gone.
      if (!Object.hasOwn(data.codes, hash) || data.codes[hash]!.code !== entry.code) throw badRequest(INVALID_CODE);
      delete data.codes[hash];
      data.assistants[id] = { token: hashToken(token), deviceId: entry.deviceId, created: new Date(now).toISOString() };
      this.byAssistant.set(hashToken(token), id);
    });
    return { token };
  }

  private async call(deviceId: string, req: IncomingMessage, res: ServerResponse): Promise<Record<string, unknown>> {
    const body = await readJson(req, ANSWER_LIMIT);
    if (typeof body.method !== "string" || body.method.length === 0) throw badRequest("A call needs a method.");
    const queue = this.queues.get(deviceId) ?? [];
    if (queue.length >= QUEUE_LIMIT) throw new HttpError(429, { error: "Too many calls are waiting for this computer." });
    const call: Call = { id: `call_${randomBytes(12).toString("hex")}`, method: body.method, params: body.params ?? null };
    const size = Buffer.byteLength(JSON.stringify(call));
    if (size + BATCH_ENVELOPE > BATCH_BYTES) throw tooLarge();
    const answer = await new Promise<unknown>((settle) => {
      const timer = setTimeout(() => settle(TIMED_OUT), this.options.callWaitMs ?? CALL_WAIT_MS);
      const done = (value: unknown) => {
        clearTimeout(timer);
        this.forgetCall(call.id);
        settle(value);
      };
      this.pending.set(call.id, { call, size, deviceId, delivered: false, settle: done });
      queue.push(call.id);
      this.queues.set(deviceId, queue);
      res.once("close", () => done(GONE));
      this.wake(deviceId);
    });
    if (answer === TIMED_OUT) throw new HttpError(504, { error: "Fennlow did not answer in time." });
    if (answer === FORGOTTEN) throw unauthorised("unknown_assistant");
    if (answer === TOO_LARGE) throw new HttpError(413, { error: "This call is larger than Fennlow takes." });
    if (answer === GONE || answer === CLOSED) throw new HttpError(503, { error: "The relay stopped." });
    return { id: call.id, answer };
  }

  private forgetCall(id: string): void {
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    // In place: a poll may be walking this queue.
    const queue = this.queues.get(pending.deviceId) ?? [];
    const at = queue.indexOf(id);
    if (at >= 0) queue.splice(at, 1);
  }

  /** The queue's first calls that fit in `limit` bytes of answer, marked delivered. */
  private takeCalls(deviceId: string, limit: number): Call[] {
    const queue = this.queues.get(deviceId) ?? [];
    const taken: Call[] = [];
    let used = BATCH_ENVELOPE;
    while (queue.length > 0 && taken.length < BATCH) {
      const pending = this.pending.get(queue[0]!);
      if (!pending) {
        queue.shift();
        continue;
      }
      const room = used + (taken.length > 0 ? 1 : 0) + pending.size;
      if (room > limit) {
        // One that the program could never take is answered now, not left to time out.
        if (taken.length === 0) {
          pending.settle(TOO_LARGE);
          continue;
        }
        break;
      }
      used = room;
      queue.shift();
      pending.delivered = true;
      taken.push(pending.call);
    }
    return taken;
  }

  private wake(deviceId: string): void {
    const waiting = this.waiters.get(deviceId);
    if (!waiting) return;
    this.waiters.delete(deviceId);
    for (const w of waiting) w();
  }

  private async next(deviceId: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    req.resume();
    const limit = batchLimit(req);
    let gone = false;
    if ((this.queues.get(deviceId) ?? []).length === 0 && !this.closed) {
      await new Promise<void>((ok) => {
        const timer = setTimeout(finish, this.options.pollHoldMs ?? POLL_HOLD_MS);
        const waiting = this.waiters.get(deviceId) ?? new Set<() => void>();
        function finish() {
          clearTimeout(timer);
          waiting.delete(finish);
          ok();
        }
        waiting.add(finish);
        this.waiters.set(deviceId, waiting);
        res.once("close", () => {
          gone = true;
          finish();
        });
      });
    }
    // A poll whose caller went away takes nothing: the calls wait for the next one.
    if (gone) return;
    // The computer was disconnected while it waited.
    if (!Object.hasOwn(this.file.data.devices, deviceId)) throw unauthorised("unknown_device");
    sendJson(res, 200, { calls: this.takeCalls(deviceId, limit) });
  }

  private async answer(deviceId: string, req: IncomingMessage): Promise<Record<string, unknown>> {
    const body = await readJson(req, ANSWER_LIMIT);
    const id = typeof body.id === "string" ? body.id : "";
    const pending = this.pending.get(id);
    // Only the computer that was given the call answers it.
    if (!pending || pending.deviceId !== deviceId || !pending.delivered) throw notFound();
    pending.settle(body.answer ?? null);
    return {};
  }

  /** Forgets the computer: its assistants, its code, its waiting polls and calls. */
  private async forget(deviceId: string, req: IncomingMessage): Promise<Record<string, unknown>> {
    await readBody(req, 1024);
    await this.file.update((data) => {
      delete data.devices[deviceId];
      for (const [id, a] of Object.entries(data.assistants)) if (a.deviceId === deviceId) delete data.assistants[id];
      for (const [hash, c] of Object.entries(data.codes)) if (c.deviceId === deviceId) delete data.codes[hash];
      this.index(data);
    });
    for (const pending of [...this.pending.values()]) if (pending.deviceId === deviceId) pending.settle(FORGOTTEN);
    this.queues.delete(deviceId);
    this.wake(deviceId);
    return {};
  }

  /** Ends every waiting poll and call (at shutdown). */
  close(): void {
    this.closed = true;
    for (const deviceId of [...this.waiters.keys()]) this.wake(deviceId);
    for (const pending of [...this.pending.values()]) pending.settle(CLOSED);
  }

  settled(): Promise<void> {
    return this.file.settled();
  }
}

/** What the polling program says one answer may hold, within what we ever send. */
function batchLimit(req: IncomingMessage): number {
  const stated = Number(req.headers[BATCH_LIMIT_HEADER]);
  return Number.isSafeInteger(stated) && stated > 0 ? Math.min(stated, BATCH_BYTES) : BATCH_BYTES;
}
