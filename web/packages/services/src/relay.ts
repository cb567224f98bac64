// The relay under "/api/relay/" between the program and assistants on the web.
//
// The program's side: "devices" (POST, no credential) registers a computer and answers its
// credential; "devices" (DELETE) forgets the computer and every assistant paired with it; "code"
// (POST) makes a pairing code that works once, within ten minutes; "next" (GET) waits up to 25 s
// for calls and answers {"calls": [...]}, no more of them than fit the size the program takes
// (its "x-fennlow-batch-limit" header, else 8 MiB), and {"code": {"code", "expiresIn"}} beside
// them when a code was replaced; "answer" (POST {"id", "answer"}) answers one call that this
// computer was given.
//
// The assistant's side: "pair" (POST {"code"}) trades a pairing code for the assistant's token;
// "call" (POST {"method", "params"}, the assistant's token as bearer) hands a call to the paired
// computer and answers {"id", "answer"} once it is answered (401 when the computer was
// disconnected meanwhile). A call that got no answer says whether it may have run: 503 with
// "outcome": "not_run" (and Retry-After) when the computer never took it, 504 with "outcome":
// "unknown" when the computer took it but its answer never came (it timed out, or the relay
// stopped): such a call must be checked before it is sent again.
//
// A pairing code is twelve digits: the first six name the code, the last six are its secret. A
// wrong secret counts against that code alone; after a few the code is withdrawn and replaced by
// a new one, which the computer's next poll carries to the program. A guess that names no code
// costs nobody anything, and answers in the same time as a wrong secret (no answer waits for the
// disk). So no guesser can lock others out, and a guess succeeds with a chance of one in a
// million million per live code (at most five in a million for each code whose first half is
// known).
//
// What one caller can cost is bounded: a source (an address; the whole loopback network counts as
// one) keeps a bounded number of computers, and one never paired is forgotten once its code has
// lapsed; a computer keeps a bounded number of assistants (a new pairing forgets the oldest);
// long polls and calls held open are bounded per computer and in total, well below the server's
// connection cap; the bytes of calls and answers held in memory are bounded per computer (429)
// and in total (507).
//
// Devices, assistants and live codes are kept in "relay.json" by the SHA-256 of their secrets;
// calls in flight live in memory only: their callers are waiting on open connections.
import { randomBytes, randomInt, timingSafeEqual } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { join } from "node:path";
import { hashToken } from "./account.js";
import { mayDrop } from "./connections.js";
import { JsonFile, isRecord } from "./files.js";
import {
  HttpError,
  badRequest,
  bearerOf,
  declaredLength,
  notFound,
  nestedDeeperThan,
  parseJsonObject,
  readBody,
  readJson,
  readJsonBytes,
  sendJson,
  tooLarge,
  unauthorised,
} from "./http.js";

interface DeviceEntry {
  credential: string;
  created: string;
  /** Who registered it (see sourceOf). */
  source?: string;
  /** When it was registered or last made a code (ms). */
  touched?: number;
}

interface RelayDoc {
  devices: Record<string, DeviceEntry>;
  assistants: Record<string, { token: string; deviceId: string; created: string }>;
  /** By hash of the code's first half: the hash of the whole code. */
  codes: Record<string, { deviceId: string; expires: number; code: string }>;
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
// Wrong secrets a code takes before it is withdrawn (and replaced).
const CODE_TRIES = 5;
const POLL_HOLD_MS = 25_000;
const CALL_WAIT_MS = 130_000;
const BATCH = 16;
const ANSWER_LIMIT = 8 * 1024 * 1024;
// What a poll's answer may hold when the program does not say: the program's own limit.
const BATCH_BYTES = 8 * 1024 * 1024;
const BATCH_LIMIT_HEADER = "x-fennlow-batch-limit";
// {"calls":[]}
const BATCH_ENVELOPE = 12;
const SWEEP_MS = 60_000;
// How long a poll past its cap waits for its refusal (within the guard's idle limit).
const OVER_CAP_WAIT_MS = 5_000;
const INVALID_CODE = "That code is not valid. Get a new one in Fennlow.";
const CALL_TOO_LARGE = "This call is larger than Fennlow takes.";
// The program reads no JSON nested deeper than 256 levels, and its batch ({"calls": [...]}) holds
// each call two levels down: a deeper call would make the whole batch unreadable to it.
const CALL_DEPTH = 254;
const CALL_TOO_DEEP =
  "This call is nested too deeply: Fennlow reads at most " + CALL_DEPTH + " levels of arrays and objects in a relayed call.";

/** What one caller may hold; the defaults keep polls and calls together well below the connection cap. */
export interface RelayLimits {
  /** Computers one source keeps registered. */
  devicesPerSource: number;
  /** Assistants one computer keeps paired; a new pairing forgets the oldest. */
  assistantsPerDevice: number;
  /** Long polls waiting at once, per computer and in all. */
  pollsPerDevice: number;
  pollsMax: number;
  /** Calls waiting for their answers at once, per computer and in all. */
  callsPerDevice: number;
  callsMax: number;
  /** Bytes of calls and answers held in memory, per computer and in all. */
  bytesPerDevice: number;
  bytesMax: number;
}

export const RELAY_LIMITS: RelayLimits = {
  devicesPerSource: 64,
  assistantsPerDevice: 8,
  pollsPerDevice: 2,
  pollsMax: 200,
  callsPerDevice: 64,
  callsMax: 500,
  bytesPerDevice: 24 * 1024 * 1024,
  bytesMax: 96 * 1024 * 1024,
};

const digits = () => String(randomInt(0, 10 ** CODE_HALF)).padStart(CODE_HALF, "0");

export interface RelayOptions {
  pollHoldMs?: number;
  callWaitMs?: number;
  overCapWaitMs?: number;
  limits?: Partial<RelayLimits>;
}

const busy = (status: number, error: string, retryAfter: number) => new HttpError(status, { error }, { "retry-after": String(retryAfter) });

/**
 * Who is asking, for the bounds on registration: the peer's address, the whole loopback network
 * as one (any local program may connect from any 127.x.y.z).
 */
function sourceOf(req: IncomingMessage): string {
  const address = req.socket.remoteAddress ?? "";
  const v4 = address.startsWith("::ffff:") ? address.slice(7) : address;
  return /^127\./.test(v4) || v4 === "::1" ? "loopback" : v4;
}

export class Relay {
  private byCredential = new Map<string, string>();
  private byAssistant = new Map<string, string>();
  private pending = new Map<string, Pending>();
  private queues = new Map<string, string[]>();
  private waiters = new Map<string, Set<() => void>>();
  /** Calls waiting for an answer, by computer. */
  private calls = new Map<string, number>();
  /** Long polls waiting, by computer, and in all. */
  private polls = new Map<string, number>();
  private pollsHeld = 0;
  /** Bytes of calls and answers held, by computer, and in all. */
  private held = new Map<string, number>();
  private heldTotal = 0;
  /** Wrong secrets so far, by code (hash of its first half); kept in memory only, so that no answer waits for the disk. */
  private wrong = new Map<string, number>();
  /** A code that replaced a withdrawn one, for the computer's next poll to carry. */
  private replaced = new Map<string, { code: string; expires: number }>();
  private readonly limits: RelayLimits;
  private readonly sweep: NodeJS.Timeout;
  private closed = false;

  private constructor(
    private readonly file: JsonFile<RelayDoc>,
    private readonly options: RelayOptions,
  ) {
    this.limits = { ...RELAY_LIMITS, ...options.limits };
    this.index(file.data);
    file.onReset = (data) => this.index(data);
    this.sweep = setInterval(() => this.expire(Date.now()), SWEEP_MS);
    this.sweep.unref();
  }

  static async open(stateDir: string, options: RelayOptions = {}): Promise<Relay> {
    const file = await JsonFile.open<RelayDoc>(
      join(stateDir, "relay.json"),
      () => ({ devices: {}, assistants: {}, codes: {} }),
      (v): v is RelayDoc => isRecord(v) && isRecord(v.devices) && isRecord(v.assistants) && isRecord(v.codes),
    );
    const relay = new Relay(file, options);
    relay.expire(Date.now());
    return relay;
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
        return this.call(this.assistantDevice(req), req, res);
    }
    if (["devices", "code", "next", "answer", "pair", "call"].includes(leaf)) throw new HttpError(405, { error: "method_not_allowed" });
    throw notFound();
  }

  /** Forgets the computers never paired whose last code has lapsed (and codes past their time). */
  private expire(now: number): void {
    const data = this.file.data;
    const paired = new Set(Object.values(data.assistants).map((a) => a.deviceId));
    const gone = Object.entries(data.devices)
      .filter(([id, d]) => !paired.has(id) && (d.touched ?? (Date.parse(d.created) || 0)) + CODE_LIFE_MS <= now)
      .map(([id]) => id);
    const lapsed = Object.entries(data.codes)
      .filter(([, c]) => c.expires <= now)
      .map(([hash]) => hash);
    for (const hash of lapsed) this.wrong.delete(hash);
    for (const [deviceId, r] of this.replaced) if (r.expires <= now) this.replaced.delete(deviceId);
    if (gone.length === 0 && lapsed.length === 0) return;
    // Nobody waits for this write: whatever it holds is as good forgotten.
    this.file
      .update((doc) => {
        for (const hash of lapsed) delete doc.codes[hash];
        for (const id of gone) {
          delete doc.devices[id];
          for (const [hash, c] of Object.entries(doc.codes)) if (c.deviceId === id) delete doc.codes[hash];
        }
        this.index(doc);
      })
      .catch(() => undefined);
    for (const id of gone) this.dropDevice(id);
  }

  private async register(req: IncomingMessage): Promise<Record<string, unknown>> {
    await readBody(req, 1024);
    const now = Date.now();
    this.expire(now);
    const source = sourceOf(req);
    const mine = Object.values(this.file.data.devices).filter((d) => d.source === source);
    if (mine.length >= this.limits.devicesPerSource) {
      // The soonest a computer of this source that was never paired lapses, else an hour.
      const paired = new Set(Object.values(this.file.data.assistants).map((a) => a.deviceId));
      const lapses = Object.entries(this.file.data.devices)
        .filter(([id, d]) => d.source === source && !paired.has(id))
        .map(([, d]) => (d.touched ?? now) + CODE_LIFE_MS - now);
      const wait = Math.max(1, Math.ceil(Math.min(3_600_000, ...lapses) / 1000));
      throw busy(429, "Too many computers are connected from this address. Disconnect one, or try again later.", wait);
    }
    const credential = `frd_${randomBytes(32).toString("base64url")}`;
    const id = randomBytes(12).toString("hex");
    await this.file.update((data) => {
      data.devices[id] = { credential: hashToken(credential), created: new Date(now).toISOString(), source, touched: now };
      this.byCredential.set(hashToken(credential), id);
    });
    return { credential };
  }

  /** A new live code for the computer, replacing its earlier one (inside an update). */
  private newCode(data: RelayDoc, deviceId: string, now: number): string {
    for (const [hash, c] of Object.entries(data.codes)) {
      if (c.expires <= now || c.deviceId === deviceId) {
        delete data.codes[hash];
        this.wrong.delete(hash);
      }
    }
    let name = "";
    do name = digits();
    while (Object.hasOwn(data.codes, hashToken(name)));
    const code = name + digits();
    data.codes[hashToken(name)] = { deviceId, expires: now + CODE_LIFE_MS, code: hashToken(code) };
    const device = data.devices[deviceId];
    if (device) device.touched = now;
    return code;
  }

  private async code(deviceId: string, req: IncomingMessage): Promise<Record<string, unknown>> {
    await readBody(req, 1024);
    const now = Date.now();
    let code = "";
    await this.file.update((data) => {
      code = this.newCode(data, deviceId, now);
    });
    this.replaced.delete(deviceId);
    return { code, expiresIn: CODE_LIFE_MS / 1000 };
  }

  private async pair(req: IncomingMessage): Promise<Record<string, unknown>> {
    const body = await readJson(req);
    const now = Date.now();
    const code = typeof body.code === "string" ? body.code.replace(/\s+/g, "") : "";
    if (!/^\d+$/.test(code) || code.length !== 2 * CODE_HALF) throw badRequest(INVALID_CODE);
    // The same work whether the first half names a live code or nothing.
    const hash = hashToken(code.slice(0, CODE_HALF));
    const given = Buffer.from(hashToken(code));
    const found = Object.hasOwn(this.file.data.codes, hash) ? this.file.data.codes[hash] : undefined;
    const entry =
      found && typeof found.code === "string" && found.expires > now && Object.hasOwn(this.file.data.devices, found.deviceId)
        ? found
        : undefined;
    const kept = Buffer.from(entry?.code ?? hashToken(randomBytes(8).toString("hex")));
    const right = kept.length === given.length && timingSafeEqual(kept, given) && entry !== undefined;
    if (!right) {
      if (entry) this.wrongSecret(hash, entry.deviceId, now);
      throw badRequest(INVALID_CODE);
    }
    const token = `fra_${randomBytes(32).toString("base64url")}`;
    const id = randomBytes(12).toString("hex");
    await this.file.update((data) => {
      // Used once: a second pairing with the same code finds it gone.
      if (!Object.hasOwn(data.codes, hash) || data.codes[hash]!.code !== entry!.code) throw badRequest(INVALID_CODE);
      delete data.codes[hash];
      this.wrong.delete(hash);
      const theirs = Object.entries(data.assistants)
        .filter(([, a]) => a.deviceId === entry!.deviceId)
        .sort(([, a], [, b]) => a.created.localeCompare(b.created));
      for (const [old] of theirs.slice(0, Math.max(0, theirs.length - this.limits.assistantsPerDevice + 1))) delete data.assistants[old];
      data.assistants[id] = { token: hashToken(token), deviceId: entry!.deviceId, created: new Date(now).toISOString() };
      this.index(data);
    });
    return { token };
  }

  /**
   * Counts a wrong secret against its code alone; after a few the code is withdrawn and a new
   * one made, for the computer's next poll to carry to the program. Nothing here waits for the
   * disk: the answer leaves as soon as a guess that names no code would.
   */
  private wrongSecret(hash: string, deviceId: string, now: number): void {
    const wrong = (this.wrong.get(hash) ?? 0) + 1;
    this.wrong.set(hash, wrong);
    if (wrong < CODE_TRIES) return;
    this.wrong.delete(hash);
    let code = "";
    this.file
      .update((data) => {
        delete data.codes[hash];
        code = this.newCode(data, deviceId, now);
      })
      .catch(() => this.replaced.delete(deviceId));
    this.replaced.set(deviceId, { code, expires: now + CODE_LIFE_MS });
    this.wake(deviceId);
  }

  /** Holds `bytes` for the computer within its share and the relay's, or refuses. */
  private hold(deviceId: string, bytes: number): void {
    const mine = this.held.get(deviceId) ?? 0;
    if (mine + bytes > this.limits.bytesPerDevice)
      throw busy(429, "Too many calls are waiting for this computer. Try again in a minute.", 60);
    if (this.heldTotal + bytes > this.limits.bytesMax)
      throw busy(507, "The relay holds as much as it can just now. Try again in a minute.", 60);
    this.held.set(deviceId, mine + bytes);
    this.heldTotal += bytes;
  }

  private release(deviceId: string, bytes: number): void {
    const left = (this.held.get(deviceId) ?? 0) - bytes;
    if (left > 0) this.held.set(deviceId, left);
    else this.held.delete(deviceId);
    this.heldTotal -= bytes;
  }

  /**
   * A JSON body read with its bytes held for the computer: the declared length (or the limit,
   * for a body in pieces) before a byte is read, then what came. The caller releases `bytes`.
   */
  private async heldJson(req: IncomingMessage, deviceId: string, limit: number, refusal: string) {
    const declared = declaredLength(req);
    if (declared !== undefined && declared > limit) throw tooLarge(refusal);
    let bytes = declared ?? limit;
    this.hold(deviceId, bytes);
    try {
      const bytesIn = await readJsonBytes(req, limit).catch((error: unknown) => {
        throw error instanceof HttpError && error.status === 413 ? tooLarge(refusal) : error;
      });
      if (bytesIn.length < bytes) {
        this.release(deviceId, bytes - bytesIn.length);
        bytes = bytesIn.length;
      }
      return { body: parseJsonObject(bytesIn), bytes };
    } catch (error) {
      this.release(deviceId, bytes);
      throw error;
    }
  }

  private async call(deviceId: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    if (this.closed) throw notRun("The relay is stopping.");
    const waiting = this.calls.get(deviceId) ?? 0;
    if (waiting >= this.limits.callsPerDevice) throw busy(429, "Too many calls are waiting for this computer. Try again in a minute.", 60);
    if (this.pending.size >= this.limits.callsMax) throw busy(503, "The relay is busy. Try again in a minute.", 60);
    const { body, bytes } = await this.heldJson(req, deviceId, ANSWER_LIMIT, CALL_TOO_LARGE);
    let released = false;
    const release = () => {
      if (!released) this.release(deviceId, bytes);
      released = true;
    };
    try {
      if (typeof body.method !== "string" || body.method.length === 0) throw badRequest("A call needs a method.");
      if (nestedDeeperThan(body, CALL_DEPTH)) throw badRequest(CALL_TOO_DEEP);
      if (this.closed) throw notRun("The relay is stopping.");
      // Counted again: others may have come in while this one's body arrived.
      if ((this.calls.get(deviceId) ?? 0) >= this.limits.callsPerDevice)
        throw busy(429, "Too many calls are waiting for this computer. Try again in a minute.", 60);
      if (this.pending.size >= this.limits.callsMax) throw busy(503, "The relay is busy. Try again in a minute.", 60);
      const call: Call = { id: `call_${randomBytes(12).toString("hex")}`, method: body.method, params: body.params ?? null };
      const size = Buffer.byteLength(JSON.stringify(call));
      if (size + BATCH_ENVELOPE > BATCH_BYTES) throw tooLarge(CALL_TOO_LARGE);
      const queue = this.queues.get(deviceId) ?? [];
      let delivered = false;
      const answer = await new Promise<unknown>((settle) => {
        const timer = setTimeout(() => done(TIMED_OUT), this.options.callWaitMs ?? CALL_WAIT_MS);
        const done = (value: unknown) => {
          clearTimeout(timer);
          delivered = this.pending.get(call.id)?.delivered ?? delivered;
          this.forgetCall(call.id);
          settle(value);
        };
        this.pending.set(call.id, { call, size, deviceId, delivered: false, settle: done });
        this.calls.set(deviceId, (this.calls.get(deviceId) ?? 0) + 1);
        queue.push(call.id);
        this.queues.set(deviceId, queue);
        res.once("close", () => done(GONE));
        this.wake(deviceId);
      });
      release();
      if (answer === GONE) return;
      if (answer === FORGOTTEN) throw unauthorised("unknown_assistant");
      if (answer === TOO_LARGE) throw tooLarge(CALL_TOO_LARGE);
      if (answer === TIMED_OUT || answer === CLOSED) {
        // Taken by the computer: it may have run, and only its answer was lost.
        if (delivered) {
          throw new HttpError(504, {
            error:
              answer === CLOSED
                ? "Fennlow was running this call when the relay stopped, and its answer was lost. It may have run: check before you send it again."
                : "Fennlow took this call but did not answer in time. It may have run: check before you send it again.",
            outcome: "unknown",
            id: call.id,
          });
        }
        throw notRun(answer === CLOSED ? "The relay stopped before Fennlow took this call." : "Fennlow did not take this call in time.");
      }
      sendJson(res, 200, { id: call.id, answer });
    } finally {
      release();
    }
  }

  private forgetCall(id: string): void {
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    const left = (this.calls.get(pending.deviceId) ?? 1) - 1;
    if (left > 0) this.calls.set(pending.deviceId, left);
    else this.calls.delete(pending.deviceId);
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

  /** A replacement code not yet carried to the computer, with the seconds it has left. */
  private takeReplaced(deviceId: string): { code: string; expiresIn: number } | undefined {
    const replaced = this.replaced.get(deviceId);
    if (!replaced) return undefined;
    this.replaced.delete(deviceId);
    const left = Math.floor((replaced.expires - Date.now()) / 1000);
    return left > 0 ? { code: replaced.code, expiresIn: left } : undefined;
  }

  private async next(deviceId: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    req.resume();
    const limit = batchLimit(req);
    let gone = false;
    if ((this.queues.get(deviceId) ?? []).length === 0 && !this.replaced.has(deviceId) && !this.closed) {
      // A waiting poll holds a connection: a few per computer, and a bounded number in all.
      const mine = this.polls.get(deviceId) ?? 0;
      if (mine >= this.limits.pollsPerDevice || this.pollsHeld >= this.limits.pollsMax) {
        // Refused, but not at once (its caller would only come straight back): the answer waits a
        // few seconds, on a connection that a newcomer may close.
        mayDrop(req);
        await new Promise<void>((ok) => {
          const timer = setTimeout(ok, this.options.overCapWaitMs ?? OVER_CAP_WAIT_MS);
          res.once("close", () => {
            clearTimeout(timer);
            ok();
          });
        });
        if (mine >= this.limits.pollsPerDevice) throw busy(429, "This computer is already waiting for calls.", 1);
        throw busy(503, "The relay is busy. Try again in a moment.", 5);
      }
      this.polls.set(deviceId, mine + 1);
      this.pollsHeld++;
      try {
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
      } finally {
        const left = (this.polls.get(deviceId) ?? 1) - 1;
        if (left > 0) this.polls.set(deviceId, left);
        else this.polls.delete(deviceId);
        this.pollsHeld--;
      }
    }
    // A poll whose caller went away takes nothing: the calls wait for the next one.
    if (gone) return;
    // The computer was disconnected while it waited.
    if (!Object.hasOwn(this.file.data.devices, deviceId)) throw unauthorised("unknown_device");
    const calls = this.takeCalls(deviceId, limit);
    const code = this.takeReplaced(deviceId);
    sendJson(res, 200, code ? { calls, code } : { calls });
  }

  private async answer(deviceId: string, req: IncomingMessage): Promise<Record<string, unknown>> {
    const { body, bytes } = await this.heldJson(req, deviceId, ANSWER_LIMIT, "This answer is larger than the relay takes.");
    try {
      const id = typeof body.id === "string" ? body.id : "";
      const pending = this.pending.get(id);
      // Only the computer that was given the call answers it.
      if (!pending || pending.deviceId !== deviceId || !pending.delivered) throw notFound();
      pending.settle(body.answer ?? null);
      return {};
    } finally {
      this.release(deviceId, bytes);
    }
  }

  /** Ends what the computer has in memory: its waiting polls and calls, and a code not yet carried. */
  private dropDevice(deviceId: string): void {
    for (const pending of [...this.pending.values()]) if (pending.deviceId === deviceId) pending.settle(FORGOTTEN);
    this.queues.delete(deviceId);
    this.replaced.delete(deviceId);
    this.wake(deviceId);
  }

  /** Forgets the computer: its assistants, its code, its waiting polls and calls. */
  private async forget(deviceId: string, req: IncomingMessage): Promise<Record<string, unknown>> {
    await readBody(req, 1024);
    await this.file.update((data) => {
      delete data.devices[deviceId];
      for (const [id, a] of Object.entries(data.assistants)) if (a.deviceId === deviceId) delete data.assistants[id];
      for (const [hash, c] of Object.entries(data.codes)) {
        if (c.deviceId !== deviceId) continue;
        delete data.codes[hash];
        this.wrong.delete(hash);
      }
      this.index(data);
    });
    this.dropDevice(deviceId);
    return {};
  }

  /** Ends every waiting poll and call (at shutdown). */
  close(): void {
    this.closed = true;
    clearInterval(this.sweep);
    for (const deviceId of [...this.waiters.keys()]) this.wake(deviceId);
    for (const pending of [...this.pending.values()]) pending.settle(CLOSED);
  }

  settled(): Promise<void> {
    return this.file.settled();
  }
}

/** A call that was never handed to the computer: nothing ran, and it may be sent again. */
function notRun(why: string): HttpError {
  return new HttpError(503, { error: `${why} It was not run: send it again.`, outcome: "not_run" }, { "retry-after": "5" });
}

/** What the polling program says one answer may hold, within what we ever send. */
function batchLimit(req: IncomingMessage): number {
  const stated = Number(req.headers[BATCH_LIMIT_HEADER]);
  return Number.isSafeInteger(stated) && stated > 0 ? Math.min(stated, BATCH_BYTES) : BATCH_BYTES;
}
