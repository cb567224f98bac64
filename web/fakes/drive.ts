// The Drive as a small WebDAV-capable file store of our own, mounted on the fake identity
// provider's server under "/api/apps/v1/drive/": one store per user, found from the bearer
// token the provider gave; files with etags, If-Match (412), a file-size limit (413), a quota
// (507), the listing and usage the page reads, PROPFIND for WebDAV clients, and slow or stalled
// answers on demand. Bodies are streamed to memory one request at a time.
import { createHash } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Services } from "./services";

const ROOT = "/api/apps/v1/drive/";

export interface DriveFile {
  bytes: Buffer;
  etag: string;
  modified: string;
}

export interface Drive {
  /** The files of one user, by Drive path. */
  files(sub: string): Map<string, DriveFile>;
  /** The largest file the Drive takes, in bytes. */
  maxFile: number;
  /** Bytes a user may keep in all. */
  quota: number;
  /** Each PUT of a project document waits this long before it is stored. */
  putDelayMs: number;
  /** Requests of these paths get their head and then nothing. */
  stalled: Set<string>;
  /** Requests so far: "METHOD path sub". */
  log: string[];
}

function send(res: ServerResponse, status: number, value?: unknown, headers: Record<string, string> = {}) {
  const text = value === undefined ? "" : typeof value === "string" ? value : JSON.stringify(value);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text), ...headers });
  res.end(text);
}

function xmlEscape(text: string): string {
  return text.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function mountDrive(services: Services): Drive {
  const stores = new Map<string, Map<string, DriveFile>>();
  let serial = 0;
  const drive: Drive = {
    files: (sub) => {
      let store = stores.get(sub);
      if (!store) {
        store = new Map();
        stores.set(sub, store);
      }
      return store;
    },
    maxFile: 50 * 1024 * 1024,
    quota: 1024 * 1024 * 1024,
    putDelayMs: 0,
    stalled: new Set(),
    log: [],
  };

  const used = (sub: string) => [...drive.files(sub).values()].reduce((n, f) => n + f.bytes.length, 0);

  async function handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
    const sub = bearer === undefined ? undefined : services.subOfAccess(bearer);
    const rest = url.pathname.slice(ROOT.length);
    drive.log.push(`${req.method} ${rest}${url.search} ${sub ?? "-"}`);
    if (sub === undefined) {
      req.resume();
      return send(res, 401, { error: "invalid_token" });
    }
    const files = drive.files(sub);
    if (rest === "usage" && req.method === "GET") {
      return send(res, 200, { used: used(sub), quota: drive.quota, maxFile: drive.maxFile });
    }
    if ((rest === "files" && req.method === "GET") || req.method === "PROPFIND") {
      const prefix = rest === "files" ? (url.searchParams.get("prefix") ?? "") : decodeURIComponent(rest.slice(6));
      const listed = [...files.entries()].filter(([path]) => path.startsWith(prefix));
      if (req.method === "GET") {
        return send(res, 200, {
          files: listed.map(([path, f]) => ({ path, modified: f.modified, size: f.bytes.length, etag: f.etag })),
        });
      }
      const items = listed
        .map(
          ([path, f]) =>
            `<d:response><d:href>${xmlEscape(ROOT + "files/" + path)}</d:href><d:propstat><d:prop>` +
            `<d:getetag>${xmlEscape(f.etag)}</d:getetag><d:getcontentlength>${f.bytes.length}</d:getcontentlength>` +
            `<d:getlastmodified>${new Date(f.modified).toUTCString()}</d:getlastmodified></d:prop>` +
            `<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>`,
        )
        .join("");
      req.resume();
      return send(res, 207, `<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">${items}</d:multistatus>`, {
        "content-type": "application/xml",
      });
    }
    if (!rest.startsWith("files/")) {
      req.resume();
      return send(res, 404, { error: "not_found" });
    }
    const path = rest
      .slice(6)
      .split("/")
      .map((s) => decodeURIComponent(s))
      .join("/");
    if (drive.stalled.has(path)) {
      res.writeHead(200, { "content-length": 1_000_000 });
      res.write("stalled");
      return;
    }
    const current = files.get(path);
    switch (req.method) {
      case "GET":
      case "HEAD": {
        if (!current) return send(res, 404, { error: "not_found" });
        res.writeHead(200, {
          "content-length": current.bytes.length,
          etag: current.etag,
          "last-modified": new Date(current.modified).toUTCString(),
        });
        return void res.end(req.method === "HEAD" ? undefined : current.bytes);
      }
      case "PUT": {
        const ifMatch = req.headers["if-match"];
        const length = Number(req.headers["content-length"] ?? "0");
        if (length > drive.maxFile) {
          req.resume();
          return send(res, 413, { error: "too_large" });
        }
        if (used(sub) - (current?.bytes.length ?? 0) + length > drive.quota) {
          req.resume();
          return send(res, 507, { error: "insufficient_storage" });
        }
        const parts: Buffer[] = [];
        for await (const chunk of req) parts.push(chunk as Buffer);
        if (path.endsWith("/project.fennlow") && drive.putDelayMs > 0) {
          await new Promise((ok) => setTimeout(ok, drive.putDelayMs));
        }
        // The precondition holds at the moment of storing, as a real store's would.
        const now = files.get(path);
        if (ifMatch !== undefined && (ifMatch === "*" ? !now : now?.etag !== ifMatch)) {
          return send(res, 412, { error: "precondition_failed" });
        }
        const bytes = Buffer.concat(parts);
        const etag = `"${++serial}-${createHash("sha256").update(bytes).digest("hex").slice(0, 12)}"`;
        files.set(path, { bytes, etag, modified: new Date().toISOString() });
        return send(res, now ? 200 : 201, { path, etag, size: bytes.length }, { etag });
      }
      case "DELETE":
        req.resume();
        if (!current) return send(res, 404, { error: "not_found" });
        files.delete(path);
        return send(res, 204);
      default:
        req.resume();
        return send(res, 405, { error: "method_not_allowed" });
    }
  }

  services.mount((req, res, url) => {
    if (!url.pathname.startsWith(ROOT)) return false;
    handle(req, res, url).catch(() => res.destroy());
    return true;
  });
  return drive;
}
