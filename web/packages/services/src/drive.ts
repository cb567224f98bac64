// The Drive under "/api/apps/v1/drive/" on the provider's origin: a file store per user, reached
// with the identity access token (checked against the provider's own records). Each user has a
// folder with "index.json" (path → blob, etag, size, time) and "blobs/" holding the contents
// under random names. An upload streams into a temporary file, is synced and renamed into
// "blobs/", and only then does the index point at it: a kill leaves the old version or the new
// one, and blobs that no index names are swept at the next start.
import { randomBytes } from "node:crypto";
import { open, readdir, rename, rm, type FileHandle } from "node:fs/promises";
import type { IncomingMessage, ServerResponse } from "node:http";
import { join } from "node:path";
import { pipeline } from "node:stream/promises";
import { JsonFile, ensureDir, isRecord, syncDir, tempNameFor } from "./files.js";
import { HttpError, bearerOf, declaredLength, notFound, sendJson, tooLarge, unauthorised } from "./http.js";
import { log } from "./log.js";

export const DRIVE_ROOT = "/api/apps/v1/drive/";
const PATH_MAX = 512;

interface DriveEntry {
  blob: string;
  etag: string;
  size: number;
  modified: string;
}

interface DriveIndex {
  /** By "/" followed by the Drive path, so that no path can name a member of Object itself. */
  files: Record<string, DriveEntry>;
}

export interface DriveOptions {
  folder: string;
  maxFile: number;
  quota: number;
  /** The user an identity access token was given to, when it is live and may use the Drive. */
  userOf: (token: string) => string | undefined;
}

/** A Drive path from the URL's segments, or undefined when it is not one we keep. */
export function drivePath(encoded: string): string | undefined {
  if (encoded.length === 0) return undefined;
  const segments: string[] = [];
  for (const raw of encoded.split("/")) {
    let segment: string;
    try {
      segment = decodeURIComponent(raw);
    } catch {
      return undefined;
    }
    if (segment === "" || segment === "." || segment === ".." || segment.includes("/") || segment.includes("\\")) return undefined;
    if (/[\u0000-\u001f\u007f-\u009f]/.test(segment)) return undefined;
    segments.push(segment);
  }
  const path = segments.join("/");
  return Buffer.byteLength(path) > PATH_MAX ? undefined : path;
}

const key = (path: string) => `/${path}`;

class UserDrive {
  private constructor(
    readonly folder: string,
    readonly index: JsonFile<DriveIndex>,
  ) {}

  static async open(folder: string): Promise<UserDrive> {
    await ensureDir(join(folder, "blobs"));
    const index = await JsonFile.open<DriveIndex>(
      join(folder, "index.json"),
      () => ({ files: {} }),
      (v): v is DriveIndex =>
        isRecord(v) &&
        isRecord(v.files) &&
        Object.values(v.files).every((f) => isRecord(f) && typeof f.blob === "string" && typeof f.etag === "string"),
    );
    const drive = new UserDrive(folder, index);
    await drive.sweep();
    return drive;
  }

  entry(path: string): DriveEntry | undefined {
    const files = this.index.data.files;
    return Object.hasOwn(files, key(path)) ? files[key(path)] : undefined;
  }

  used(): number {
    return Object.values(this.index.data.files).reduce((n, f) => n + f.size, 0);
  }

  blobPath(blob: string): string {
    return join(this.folder, "blobs", blob);
  }

  /** Removes blobs that no index entry names: left by a kill between an upload and its index. */
  private async sweep(): Promise<void> {
    const named = new Set(Object.values(this.index.data.files).map((f) => f.blob));
    const names = await readdir(join(this.folder, "blobs"));
    await Promise.all(names.filter((n) => !named.has(n)).map((n) => rm(this.blobPath(n), { force: true })));
  }
}

export class Drive {
  private users = new Map<string, Promise<UserDrive>>();

  constructor(private readonly options: DriveOptions) {}

  private userDrive(userId: string): Promise<UserDrive> {
    let drive = this.users.get(userId);
    if (!drive) {
      drive = UserDrive.open(join(this.options.folder, userId));
      drive.catch(() => this.users.delete(userId));
      this.users.set(userId, drive);
    }
    return drive;
  }

  /**
   * Finishes deletions a kill interrupted. A Drive is first renamed aside in one step, then
   * removed, so only what was meant to go goes (never the Drive of an account whose record merely
   * could not be read).
   */
  async sweep(): Promise<void> {
    const names = await readdir(this.options.folder);
    await Promise.all(
      names.filter((n) => n.startsWith(".deleted-")).map((n) => rm(join(this.options.folder, n), { recursive: true, force: true })),
    );
  }

  /** Removes one user's Drive entirely. */
  async forget(userId: string): Promise<void> {
    const open = this.users.get(userId);
    if (open) await (await open).index.settled().catch(() => undefined);
    this.users.delete(userId);
    const aside = join(this.options.folder, `.deleted-${userId}`);
    try {
      await rename(join(this.options.folder, userId), aside);
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code === "ENOENT") return;
      throw error;
    }
    await syncDir(this.options.folder);
    await rm(aside, { recursive: true, force: true });
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const token = bearerOf(req);
    const userId = token === undefined ? undefined : this.options.userOf(token);
    if (userId === undefined) throw unauthorised();
    const drive = await this.userDrive(userId);
    const rest = url.pathname.slice(DRIVE_ROOT.length);
    if (rest === "usage") {
      if (req.method !== "GET") throw new HttpError(405, { error: "method_not_allowed" });
      return sendJson(res, 200, { used: drive.used(), quota: this.options.quota, maxFile: this.options.maxFile });
    }
    if (rest === "files") {
      if (req.method !== "GET") throw new HttpError(405, { error: "method_not_allowed" });
      const prefix = url.searchParams.get("prefix") ?? "";
      const files = Object.entries(drive.index.data.files)
        .map(([k, f]) => ({ path: k.slice(1), modified: f.modified, size: f.size, etag: f.etag }))
        .filter((f) => f.path.startsWith(prefix))
        .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
      return sendJson(res, 200, { files });
    }
    if (!rest.startsWith("files/")) throw notFound();
    const path = drivePath(rest.slice("files/".length));
    if (path === undefined) throw new HttpError(400, { error: "bad_path", error_description: "That Drive path isn't allowed." });
    switch (req.method) {
      case "GET":
      case "HEAD":
        return this.get(drive, path, req, res);
      case "PUT":
        return this.put(drive, path, req, res);
      case "DELETE":
        return this.delete(drive, path, req, res);
      default:
        throw new HttpError(405, { error: "method_not_allowed" });
    }
  }

  private async get(drive: UserDrive, path: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    // An upload that replaces the file between the look-up and the open removes the old blob:
    // look again once.
    for (let attempt = 0; attempt < 2; attempt++) {
      const entry = drive.entry(path);
      if (!entry) throw notFound();
      let handle;
      try {
        handle = await open(drive.blobPath(entry.blob), "r");
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code === "ENOENT" && attempt === 0) continue;
        throw error;
      }
      res.writeHead(200, {
        "content-type": "application/octet-stream",
        "content-length": entry.size,
        etag: entry.etag,
        "last-modified": new Date(entry.modified).toUTCString(),
        "cache-control": "no-store",
      });
      if (req.method === "HEAD") {
        await handle.close();
        res.end();
        return;
      }
      await pipeline(handle.createReadStream(), res).catch(() => res.destroy());
      return;
    }
    throw notFound();
  }

  private async put(drive: UserDrive, path: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    const { maxFile, quota } = this.options;
    const length = declaredLength(req);
    if (length !== undefined && length > maxFile) throw tooLarge();
    const before = drive.entry(path);
    if (length !== undefined && drive.used() - (before?.size ?? 0) + length > quota) {
      throw new HttpError(507, { error: "insufficient_storage", error_description: "Your Drive is full." });
    }
    const ifMatch = req.headers["if-match"];
    const blob = randomBytes(16).toString("hex");
    const final = drive.blobPath(blob);
    const temp = tempNameFor(final);
    let size = 0;
    try {
      const out = await open(temp, "wx", 0o600);
      try {
        // Not a pipeline: a refused body must leave the connection up for the answer.
        for await (const chunk of req.iterator({ destroyOnReturn: false }) as AsyncIterable<Buffer>) {
          size += chunk.length;
          if (size > maxFile) throw tooLarge();
          await writeAll(out, chunk);
        }
        await out.sync();
      } finally {
        await out.close();
      }
      await rename(temp, final);
      await syncDir(join(drive.folder, "blobs"));
    } catch (error) {
      await rm(temp, { force: true });
      throw error;
    }
    const entry: DriveEntry = { blob, etag: `"${blob.slice(0, 20)}"`, size, modified: new Date().toISOString() };
    let replaced: DriveEntry | undefined;
    try {
      // The precondition and the quota hold at the moment of storing.
      await drive.index.update((data) => {
        const now = Object.hasOwn(data.files, key(path)) ? data.files[key(path)] : undefined;
        if (ifMatch !== undefined && !etagMatches(ifMatch, now?.etag)) {
          throw new HttpError(412, { error: "precondition_failed", error_description: "The Drive copy changed." });
        }
        const used = Object.values(data.files).reduce((n, f) => n + f.size, 0);
        if (used - (now?.size ?? 0) + size > quota) {
          throw new HttpError(507, { error: "insufficient_storage", error_description: "Your Drive is full." });
        }
        replaced = now;
        data.files[key(path)] = entry;
      });
    } catch (error) {
      await rm(final, { force: true });
      throw error;
    }
    if (replaced) await rm(drive.blobPath(replaced.blob), { force: true }).catch(() => undefined);
    sendJson(res, replaced ? 200 : 201, { path, etag: entry.etag, size, modified: entry.modified }, { etag: entry.etag });
  }

  private async delete(drive: UserDrive, path: string, req: IncomingMessage, res: ServerResponse): Promise<void> {
    req.resume();
    const ifMatch = req.headers["if-match"];
    const removed = await drive.index.update((data) => {
      const now = Object.hasOwn(data.files, key(path)) ? data.files[key(path)] : undefined;
      if (!now) throw notFound();
      if (ifMatch !== undefined && !etagMatches(ifMatch, now.etag)) {
        throw new HttpError(412, { error: "precondition_failed", error_description: "The Drive copy changed." });
      }
      delete data.files[key(path)];
      return now;
    });
    await rm(drive.blobPath(removed.blob), { force: true }).catch((e: Error) => log(`a Drive file could not be removed: ${e.message}`));
    sendJson(res, 204);
  }
}

/** If-Match: "*" matches any current version, otherwise one of the listed etags must be the current one. */
function etagMatches(header: string, current: string | undefined): boolean {
  if (current === undefined) return false;
  if (header.trim() === "*") return true;
  return header.split(",").some((tag) => tag.trim() === current);
}

async function writeAll(out: FileHandle, chunk: Buffer): Promise<void> {
  let offset = 0;
  while (offset < chunk.length) {
    const { bytesWritten } = await out.write(chunk, offset, chunk.length - offset);
    offset += bytesWritten;
  }
}
