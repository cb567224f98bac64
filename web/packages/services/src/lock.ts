// One instance per state folder: the lock is a listening socket in Linux's abstract namespace,
// named after the folder. Binding is atomic and the kernel releases it when the process dies, so
// a killed instance never leaves a stale lock behind.
import { createHash } from "node:crypto";
import { realpath } from "node:fs/promises";
import { createServer, type Server } from "node:net";

export interface Lock {
  release(): Promise<void>;
}

/** Takes the lock, or answers undefined when another instance holds it. */
export async function takeLock(stateDir: string): Promise<Lock | undefined> {
  const name = createHash("sha256")
    .update(await realpath(stateDir))
    .digest("hex")
    .slice(0, 32);
  const server: Server = createServer((socket) => socket.destroy());
  const taken = await new Promise<boolean>((ok, fail) => {
    server.once("error", (error: NodeJS.ErrnoException) => (error.code === "EADDRINUSE" ? ok(false) : fail(error)));
    server.listen({ path: `\0fennlow-services-${name}` }, () => ok(true));
  });
  if (!taken) return undefined;
  server.unref();
  return { release: () => new Promise<void>((ok) => server.close(() => ok())) };
}
