// YouTube's resumable upload as a small server of our own on 127.0.0.1: the
// session request hands out an upload address, chunks are PUT with a
// content-range and confirmed with 308 and a range, a status query tells how
// far it got, and the last byte gets the video id. Tests queue misbehaviour
// for the next chunks (a connection dropped halfway through the body, a range
// shorter than was sent, 404 or 410, no progress at all, an answer that never
// comes) and read back what the server holds, with its SHA-256.
// A PUT to "/plain" takes a whole file in one body, for a reference transfer.
import { createHash, type Hash } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { survivingClients } from "./uploads_common";

export type UploadTrick = "drop" | "short" | "gone404" | "gone410" | "noProgress" | "stall";

export interface YoutubeUploads {
  url: string;
  host: string;
  /** Points the program's YouTube API and upload addresses at this server. */
  env: Record<string, string>;
  /** Misbehaviour for the next chunk requests, one each, in order. */
  trick(...tricks: UploadTrick[]): void;
  /** Each chunk's answer waits this long (so a test can stop the program mid-upload). */
  chunkDelayMs: number;
  /** Bytes the current session holds. */
  received(): number;
  /** SHA-256 (hex) of what the current session holds. */
  sha256(): string;
  sessions(): number;
  /** Chunk requests, status queries and session requests seen. */
  chunks(): number;
  statusQueries(): number;
  /** Offsets at which chunks started, in order. */
  chunkStarts(): number[];
  /** Chunks being taken in now (one the sender sent whole before it died is still kept). */
  taking(): number;
  /** Bytes and SHA-256 of the last whole-file PUT to "/plain". */
  plain(): { bytes: number; sha256: string };
  /** Authorization headers seen (never logged by the program; checked by tests). */
  authorizations(): string[];
  close(): Promise<void>;
}

interface Session {
  path: string;
  total: number;
  hash: Hash;
  received: number;
  digest?: string;
}

function send(res: ServerResponse, status: number, body?: unknown, headers: Record<string, string> = {}) {
  const text = body === undefined ? "" : JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text), ...headers });
  res.end(text);
}

function drain(req: IncomingMessage): Promise<Buffer> {
  return new Promise((ok, fail) => {
    const parts: Buffer[] = [];
    req.on("data", (b: Buffer) => parts.push(b));
    req.on("end", () => ok(Buffer.concat(parts)));
    req.on("error", fail);
  });
}

// Reads a chunk's body into `hash` as it comes; a short range keeps back the
// last `holdBack` bytes of a longer chunk (the whole of a chunk no longer).
// A connection the sender drops mid-body gives nothing (no answer is owed).
function takeChunk(req: IncomingMessage, hash: Hash, holdBack: number): Promise<{ hash: Hash; kept: number } | undefined> {
  return new Promise((ok) => {
    let tail: Buffer = Buffer.alloc(0);
    let kept = 0;
    req.on("data", (b: Buffer) => {
      const joined = holdBack > 0 ? Buffer.concat([tail, b]) : b;
      const cut = Math.max(0, joined.length - holdBack);
      hash.update(joined.subarray(0, cut));
      kept += cut;
      tail = joined.subarray(cut);
    });
    req.on("end", () => {
      // A chunk no longer than what is kept back goes in whole.
      if (kept === 0) {
        hash.update(tail);
        kept = tail.length;
      }
      ok({ hash, kept });
    });
    req.on("error", () => ok(undefined));
  });
}

export async function startYoutubeUploads(): Promise<YoutubeUploads> {
  let base = "";
  let sessionCount = 0;
  let chunkCount = 0;
  let statusCount = 0;
  let taking = 0;
  let current: Session | undefined;
  const tricks: UploadTrick[] = [];
  const starts: number[] = [];
  const auths: string[] = [];
  let plain = { bytes: 0, sha256: "" };

  const digest = (s: Session) => s.digest ?? (s.digest = s.hash.copy().digest("hex"));
  const rangeHeader = (s: Session): Record<string, string> => (s.received > 0 ? { range: `bytes=0-${s.received - 1}` } : {});

  const state: YoutubeUploads = {
    url: "",
    host: "",
    env: {},
    chunkDelayMs: 0,
    trick: (...t) => void tricks.push(...t),
    received: () => current?.received ?? 0,
    sha256: () => (current ? digest(current) : createHash("sha256").digest("hex")),
    sessions: () => sessionCount,
    chunks: () => chunkCount,
    statusQueries: () => statusCount,
    chunkStarts: () => [...starts],
    taking: () => taking,
    plain: () => plain,
    authorizations: () => [...auths],
    close: async () => {},
  };

  const server: Server = createServer(
    survivingClients(async (req, res) => {
      const url = new URL(req.url ?? "/", base);
      const path = url.pathname;
      auths.push(req.headers.authorization ?? "");

      if (path === "/plain" && req.method === "PUT") {
        const hash = createHash("sha256");
        let bytes = 0;
        req.on("data", (b: Buffer) => {
          hash.update(b);
          bytes += b.length;
        });
        req.on("end", () => {
          plain = { bytes, sha256: hash.digest("hex") };
          send(res, 200, {});
        });
        return;
      }

      if (path === "/upload/youtube/v3/videos" && req.method === "POST") {
        await drain(req);
        sessionCount += 1;
        const total = Number(req.headers["x-upload-content-length"] ?? "0");
        current = { path: `/upload/session/${sessionCount}`, total, hash: createHash("sha256"), received: 0 };
        return send(res, 200, undefined, { location: `${base}${current.path}` });
      }

      if (path.startsWith("/upload/session/") && req.method === "PUT") {
        const session = current;
        const range = String(req.headers["content-range"] ?? "");
        if (!session || session.path !== path) {
          await drain(req);
          return send(res, 404, { error: { message: "No such upload." } });
        }
        if (range.startsWith("bytes */")) {
          statusCount += 1;
          await drain(req);
          if (session.received === session.total) return send(res, 200, { id: "vid-e2e" });
          return send(res, 308, undefined, rangeHeader(session));
        }
        chunkCount += 1;
        const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(range);
        const start = m ? Number(m[1]) : -1;
        starts.push(start);
        const trick = tricks.shift();
        if (trick === "drop") {
          // Half the body, then the connection goes.
          const expected = Number(req.headers["content-length"] ?? "0");
          let seen = 0;
          req.on("data", (b: Buffer) => {
            seen += b.length;
            if (seen * 2 >= expected) req.socket.destroy();
          });
          return;
        }
        if (trick === "stall") {
          req.resume();
          return; // never answered
        }
        // Hashed as it arrives, as a real server takes it in, so the sender
        // never waits for the whole chunk to be read again before its answer.
        taking += 1;
        let taken: Awaited<ReturnType<typeof takeChunk>>;
        try {
          taken = await takeChunk(req, session.hash.copy(), trick === "short" ? 1000 : 0);
          if (taken && state.chunkDelayMs > 0) await new Promise((ok) => setTimeout(ok, state.chunkDelayMs));
        } finally {
          taking -= 1;
        }
        if (!taken) return;
        if (trick === "gone404" || trick === "gone410") {
          current = undefined;
          return send(res, trick === "gone404" ? 404 : 410, { error: { message: "Upload expired." } });
        }
        if (start === session.received && trick !== "noProgress") {
          session.hash = taken.hash;
          session.digest = undefined;
          session.received += taken.kept;
        }
        if (session.received === session.total && session.total > 0) return send(res, 200, { id: "vid-e2e" });
        return send(res, 308, undefined, rangeHeader(session));
      }

      if (path === "/upload/youtube/v3/thumbnails/set" || path === "/youtube/v3/playlistItems") {
        await drain(req);
        return send(res, 200, {});
      }
      await drain(req);
      return send(res, 404, { error: { message: "Not here." } });
    }),
  );
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
  state.url = base;
  state.host = `127.0.0.1:${port}`;
  state.env = {
    FENNLOW_TEST_HOSTS: state.host,
    FENNLOW_SOCIAL_GOOGLE_API: base,
    FENNLOW_SOCIAL_YOUTUBE_WEB: base,
  };
  state.close = () =>
    new Promise<void>((ok) => {
      server.closeAllConnections();
      server.close(() => ok());
    });
  return state;
}
