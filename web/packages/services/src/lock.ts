// One instance per state folder: the lock is a listening unix socket named "lock" inside the
// folder, which is 0700, so only this user can take it or ask it. Binding is atomic; a socket left
// by a killed instance answers no connection and is replaced.
import { openSync, closeSync } from "node:fs";
import { lstat, unlink } from "node:fs/promises";
import { connect, createServer, type Server } from "node:net";
import { join } from "node:path";

export interface Lock {
  release(): Promise<void>;
}

// A unix socket's path has room for 107 bytes: a longer folder is reached through its descriptor.
const SOCKET_PATH_MAX = 100;

function listen(server: Server, path: string): Promise<boolean> {
  return new Promise((ok, fail) => {
    const onError = (error: NodeJS.ErrnoException) => {
      server.off("listening", onListening);
      if (error.code === "EADDRINUSE") ok(false);
      else fail(error);
    };
    const onListening = () => {
      server.off("error", onError);
      ok(true);
    };
    server.once("error", onError);
    server.once("listening", onListening);
    server.listen({ path });
  });
}

/** True when a live process listens on the socket at `path`. */
function answers(path: string): Promise<boolean> {
  return new Promise((ok) => {
    const socket = connect({ path });
    socket.once("connect", () => {
      socket.destroy();
      ok(true);
    });
    socket.once("error", () => ok(false));
  });
}

const inode = (path: string) =>
  lstat(path)
    .then((s) => (s.isSocket() ? s.ino : undefined))
    .catch(() => undefined);

/** Takes the lock, or answers undefined when another instance holds it. */
export async function takeLock(stateDir: string): Promise<Lock | undefined> {
  let folder = stateDir;
  let fd: number | undefined;
  if (Buffer.byteLength(join(stateDir, "lock")) > SOCKET_PATH_MAX) {
    fd = openSync(stateDir, "r");
    folder = `/proc/self/fd/${fd}`;
  }
  const path = join(folder, "lock");
  const server = createServer((socket) => socket.destroy());
  const closeFolder = () => {
    if (fd !== undefined) closeSync(fd);
  };
  try {
    for (let tries = 0; tries < 5; tries++) {
      if (await listen(server, path)) {
        server.unref();
        return {
          // Closing the server also removes its socket file.
          release: async () => {
            await new Promise<void>((ok) => server.close(() => ok()));
            closeFolder();
          },
        };
      }
      const before = await inode(path);
      if (await answers(path)) {
        closeFolder();
        return undefined;
      }
      // Left by an instance that was killed. Removed only while it is still that same socket,
      // so that of two starts that find it, one never removes the lock the other just took.
      if ((await inode(path)) === before) await unlink(path).catch(() => undefined);
    }
  } catch (error) {
    closeFolder();
    throw error;
  }
  closeFolder();
  throw new Error(`The lock ${join(stateDir, "lock")} could not be taken.`);
}
