// State on disk. Every file is written whole through a private temporary file (created
// exclusively, 0600, in a 0700 folder), synced, renamed over the old one and the folder synced,
// so a kill at any moment leaves either the old or the new file. A file that cannot be read back
// is moved aside under a name of its own, never silently replaced.
import { randomBytes } from "node:crypto";
import { chmod, mkdir, open, readdir, readFile, rename, rm } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { log } from "./log.js";

const TEMP_PATTERN = /^\..+\.[0-9a-f]{12}\.tmp$/;

/** Creates the folder (and its parents) as 0700, and tightens it when it already exists. */
export async function ensureDir(path: string): Promise<void> {
  await mkdir(path, { recursive: true, mode: 0o700 });
  await chmod(path, 0o700);
}

export async function syncDir(path: string): Promise<void> {
  const handle = await open(path, "r");
  try {
    await handle.sync();
  } finally {
    await handle.close();
  }
}

export function tempNameFor(path: string): string {
  return join(dirname(path), `.${basename(path)}.${randomBytes(6).toString("hex")}.tmp`);
}

export async function writeFileAtomic(path: string, data: string | Buffer): Promise<void> {
  const temp = tempNameFor(path);
  const handle = await open(temp, "wx", 0o600);
  try {
    await handle.writeFile(data);
    await handle.sync();
  } catch (error) {
    await handle.close().catch(() => undefined);
    await rm(temp, { force: true });
    throw error;
  }
  await handle.close();
  try {
    await rename(temp, path);
  } catch (error) {
    await rm(temp, { force: true });
    throw error;
  }
  await syncDir(dirname(path));
}

/** Removes the temporary files that a killed write left in a folder. */
export async function sweepTemporaries(folder: string): Promise<void> {
  let names: string[];
  try {
    names = await readdir(folder);
  } catch {
    return;
  }
  await Promise.all(names.filter((n) => TEMP_PATTERN.test(n)).map((n) => rm(join(folder, n), { force: true })));
}

/** Moves an unreadable file out of the way, keeping it for whoever wants to look at it. */
export async function moveAside(path: string, why: string): Promise<string> {
  const stamp = new Date().toISOString().replace(/[:.]/g, "-");
  const aside = `${path}.damaged-${stamp}-${randomBytes(3).toString("hex")}`;
  await rename(path, aside);
  await syncDir(dirname(path));
  log(`${basename(path)} could not be read (${why}); it was moved aside to ${basename(aside)} and a new one started`);
  return aside;
}

interface Waiter {
  resolve: () => void;
  reject: (error: unknown) => void;
}

/**
 * One JSON document held in memory and kept on disk. A change is applied at once in memory by a
 * synchronous function (so a read-modify-write can never interleave with another) and answered
 * once a write that holds it has reached the disk. Changes that arrive while a write runs go out
 * together in the next one. When a write fails, memory goes back to what the disk holds and every
 * change not yet written is refused, so nothing is answered that is not stored.
 */
export class JsonFile<T> {
  private constructor(
    readonly path: string,
    private current: T,
    private committed: string,
  ) {}

  private waiters: Waiter[] = [];
  private flushing: Promise<void> | undefined;
  /** Called after a failed write put memory back to what the disk holds (owners rebuild their indexes). */
  onReset: ((data: T) => void) | undefined;

  static async open<T>(path: string, empty: () => T, valid: (value: unknown) => value is T): Promise<JsonFile<T>> {
    await sweepTemporaries(dirname(path));
    let text: string | undefined;
    try {
      text = await readFile(path, "utf8");
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "ENOENT") throw error;
    }
    if (text !== undefined) {
      let value: unknown;
      let why = "";
      try {
        value = JSON.parse(text);
        if (!valid(value)) why = "not the expected shape";
      } catch {
        why = "not JSON";
      }
      if (!why) return new JsonFile(path, value as T, text);
      await moveAside(path, why);
    }
    const fresh = empty();
    return new JsonFile(path, fresh, JSON.stringify(fresh));
  }

  /** The document as it stands in memory; callers read it and never change it outside `update`. */
  get data(): T {
    return this.current;
  }

  /**
   * Applies `change` and answers its result once the change is on disk. `change` must check
   * everything it needs before it changes anything: if it throws, nothing may have been changed.
   */
  update<R>(change: (data: T) => R): Promise<R> {
    const result = change(this.current);
    return new Promise<R>((resolve, reject) => {
      this.waiters.push({ resolve: () => resolve(result), reject });
      this.flushing ??= this.flush();
    });
  }

  /** Resolves once every change made so far is on disk (or refused). */
  async settled(): Promise<void> {
    while (this.flushing) await this.flushing;
  }

  private async flush(): Promise<void> {
    // One turn later: changes made in the same turn go out in one write.
    await new Promise<void>((ok) => setImmediate(ok));
    while (this.waiters.length > 0) {
      const batch = this.waiters;
      this.waiters = [];
      const text = JSON.stringify(this.current);
      try {
        await writeFileAtomic(this.path, text);
        this.committed = text;
        for (const w of batch) w.resolve();
      } catch (error) {
        const rest = this.waiters;
        this.waiters = [];
        this.current = JSON.parse(this.committed) as T;
        this.onReset?.(this.current);
        log(`could not write ${basename(this.path)}: ${(error as Error).message}`);
        for (const w of [...batch, ...rest]) w.reject(error);
      }
    }
    this.flushing = undefined;
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
