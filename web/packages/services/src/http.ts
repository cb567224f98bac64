// Small pieces shared by every route: JSON answers, bodies read within a limit (refused with 413
// before they are buffered), and the errors that end a request with a status of our choosing.
import type { IncomingMessage, ServerResponse } from "node:http";

export const JSON_LIMIT = 64 * 1024;
export const FORM_LIMIT = 16 * 1024;

/** Ends a request with this status and JSON body. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: Record<string, unknown>,
    readonly headers: Record<string, string> = {},
  ) {
    super(String(body.error ?? status));
  }
}

export const badRequest = (error: string) => new HttpError(400, { error });
export const unauthorised = (error = "invalid_token") =>
  new HttpError(401, { error }, { "www-authenticate": 'Bearer error="invalid_token"' });
export const notFound = () => new HttpError(404, { error: "not_found" });
export const tooLarge = (sentence = "This request is larger than the services take.") =>
  new HttpError(413, { error: "too_large", error_description: sentence });

export function sendJson(res: ServerResponse, status: number, value?: unknown, headers: Record<string, string> = {}): void {
  if (res.headersSent || res.destroyed) return;
  const text = value === undefined ? "" : JSON.stringify(value);
  res.writeHead(status, {
    "content-type": "application/json",
    "content-length": Buffer.byteLength(text),
    "cache-control": "no-store",
    ...headers,
  });
  res.end(text);
}

// What of a refused body is read and thrown away, and for how long at most, before the connection
// is cut (one that stalls meanwhile is closed by the connection guard's idle limit).
const DISCARD_BYTES = 64 * 1024 * 1024;
const DISCARD_MS = 120_000;

/**
 * Answers a request whose body we will not take. The answer does not close the connection: Node
 * would then drop the socket as soon as the answer is out, and a client still sending its body
 * would see a reset instead of the answer. The rest of the body is read and thrown away, never
 * kept; past a bound in bytes or time the connection is cut.
 */
export function refuseBody(req: IncomingMessage, res: ServerResponse, error: HttpError): void {
  sendJson(res, error.status, error.body, error.headers);
  // Node arms its keep-alive timer once the answer is out, though the body still flows: a stall
  // is the connection guard's to judge, with its own idle limit.
  res.once("finish", () => req.socket.setTimeout(0));
  let discarded = 0;
  const stop = () => req.socket.destroy();
  const timer = setTimeout(stop, DISCARD_MS);
  timer.unref();
  const done = () => clearTimeout(timer);
  req.on("data", (chunk: Buffer) => {
    discarded += chunk.length;
    if (discarded > DISCARD_BYTES) stop();
  });
  req.on("end", done);
  req.on("error", done);
  req.on("close", done);
  req.resume();
}

/** The declared body length, or undefined when the body comes in chunks. */
export function declaredLength(req: IncomingMessage): number | undefined {
  const header = req.headers["content-length"];
  if (header === undefined) return undefined;
  const n = Number(header);
  return Number.isSafeInteger(n) && n >= 0 ? n : undefined;
}

/** Reads the whole body, at most `limit` bytes; more is a 413 (thrown before anything is kept). */
export async function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  const length = declaredLength(req);
  if (length !== undefined && length > limit) throw tooLarge();
  const chunks: Buffer[] = [];
  let received = 0;
  // The iterator leaves the request open when the limit ends the loop, so the 413 can still go out.
  for await (const chunk of req.iterator({ destroyOnReturn: false }) as AsyncIterable<Buffer>) {
    received += chunk.length;
    if (received > limit) throw tooLarge();
    chunks.push(chunk);
  }
  return Buffer.concat(chunks, received);
}

/** A JSON object body; the request must say it is JSON, so that no plain form of another site can send one. */
export async function readJson(req: IncomingMessage, limit = JSON_LIMIT): Promise<Record<string, unknown>> {
  return parseJsonObject(await readJsonBytes(req, limit));
}

/** The bytes of a JSON body (see readJson), for a caller that counts them. */
export async function readJsonBytes(req: IncomingMessage, limit = JSON_LIMIT): Promise<Buffer> {
  const type = (req.headers["content-type"] ?? "").split(";")[0]!.trim().toLowerCase();
  if (type !== "application/json") {
    if ((declaredLength(req) ?? 0) > limit) throw tooLarge();
    throw new HttpError(415, { error: "The body must be JSON." });
  }
  return readBody(req, limit);
}

/** Whether a value nests arrays and objects deeper than `limit` (itself the first level), counted without recursion. */
export function nestedDeeperThan(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 1]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (typeof item !== "object" || item === null) continue;
    if (depth > limit) return true;
    for (const child of Array.isArray(item) ? item : Object.values(item)) {
      if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
    }
  }
  return false;
}

export function parseJsonObject(bytes: Buffer): Record<string, unknown> {
  let value: unknown;
  try {
    value = JSON.parse(bytes.toString("utf8"));
  } catch {
    throw badRequest("The body is not valid JSON.");
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw badRequest("The body must be a JSON object.");
  return value as Record<string, unknown>;
}

export async function readForm(req: IncomingMessage): Promise<URLSearchParams> {
  const bytes = await readBody(req, FORM_LIMIT);
  return new URLSearchParams(bytes.toString("utf8"));
}

export function bearerOf(req: IncomingMessage): string | undefined {
  const match = /^Bearer ([\x21-\x7e]+)$/i.exec(req.headers.authorization ?? "");
  return match?.[1];
}

export function textMember(body: Record<string, unknown>, name: string): string | undefined {
  const value = body[name];
  return typeof value === "string" ? value : undefined;
}
