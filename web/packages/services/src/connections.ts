// Connections that wait on their caller cannot hold the services: one that sends nothing for a few
// seconds while we wait for its head or its body is closed, and past a cap a new connection
// closes the one that has waited on its caller longest. A request whose body has all arrived is
// ours to answer (a long poll may take a while) and is never counted idle, unless its route says
// that it may be dropped (a poll past its cap, kept only so that its caller does not come back at once).
// A connection that sends request after request without taking the answers (pipelining) is closed
// past a few.
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { Socket } from "node:net";

export const IDLE_LIMIT_MS = 10_000;
export const CONNECTIONS_MAX = 1_000;
const SWEEP_MS = 1_000;
/** Requests a connection may have sent whose answers have not all gone out. */
export const UNANSWERED_MAX = 8;

const droppable = new WeakSet<IncomingMessage>();

/** Lets the guard count this request's connection as waiting on its caller while its answer waits. */
export function mayDrop(req: IncomingMessage): void {
  droppable.add(req);
}

interface Tracked {
  bytes: number;
  active: number;
  request?: IncomingMessage;
  unanswered: number;
}

/**
 * Node's HTTP parser hands each request head it reads to `onIncoming`, one after another for all
 * the requests in a chunk read from the socket (64 KiB: a thousand small ones), before anything
 * can pause the socket. Its answer -1 stops the parser there: the rest of the chunk is never made
 * into requests.
 */
interface Parser {
  onIncoming?: (req: IncomingMessage, keepAlive: boolean) => number;
}

export function guardConnections(server: Server): { stop(): void } {
  const tracked = new Map<Socket, Tracked>();

  /** When the connection last received a byte, if it is waiting on its caller; else undefined. */
  const waitingSince = (socket: Socket, t: Tracked, now: number): number | undefined => {
    if (socket.bytesRead !== t.bytes) {
      t.bytes = socket.bytesRead;
      t.active = now;
    }
    return t.request && t.request.complete && !droppable.has(t.request) ? undefined : t.active;
  };

  server.on("connection", (socket: Socket) => {
    const now = Date.now();
    const mine: Tracked = { bytes: socket.bytesRead, active: now, unanswered: 0 };
    tracked.set(socket, mine);
    socket.once("close", () => tracked.delete(socket));
    // Set up by the server's own connection listener, which runs before this one.
    const parser = (socket as Socket & { parser?: Parser }).parser;
    const onIncoming = parser?.onIncoming;
    if (parser && onIncoming) {
      parser.onIncoming = (req, keepAlive) => {
        if (mine.unanswered < UNANSWERED_MAX) return onIncoming(req, keepAlive);
        socket.destroy();
        return -1;
      };
    }
    if (tracked.size <= CONNECTIONS_MAX) return;
    let oldest: Socket | undefined;
    let oldestSince = Infinity;
    for (const [other, t] of tracked) {
      if (other === socket) continue;
      const since = waitingSince(other, t, now);
      if (since !== undefined && since < oldestSince) {
        oldest = other;
        oldestSince = since;
      }
    }
    (oldest ?? socket).destroy();
  });

  server.on("request", (req: IncomingMessage, res: ServerResponse) => {
    const t = tracked.get(req.socket);
    if (!t) return;
    t.unanswered++;
    res.once("close", () => t.unanswered--);
    // Only where the parser could not be stopped above.
    if (t.unanswered > UNANSWERED_MAX) req.socket.destroy();
    t.request = req;
    res.once("finish", () => {
      if (t.request !== req) return;
      // From the answer on, the connection waits on its caller for the next request.
      t.request = undefined;
      t.active = Date.now();
    });
  });

  const sweep = setInterval(() => {
    const now = Date.now();
    for (const [socket, t] of tracked) {
      const since = waitingSince(socket, t, now);
      if (since !== undefined && now - since > IDLE_LIMIT_MS) socket.destroy();
    }
  }, SWEEP_MS);
  sweep.unref();
  return { stop: () => clearInterval(sweep) };
}
