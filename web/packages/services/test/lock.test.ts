// The single-instance lock: a socket file in the state folder, taken by one at a time, taken over
// from an instance that was killed, in a folder of any length.
import { spawn } from "node:child_process";
import { mkdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { takeLock } from "../src/lock.js";
import { tempDir } from "./helpers.js";

async function folder(long: boolean): Promise<string> {
  const dir = long ? join(await tempDir(), "a-folder-name-long-enough".repeat(6)) : await tempDir();
  await mkdir(dir, { recursive: true, mode: 0o700 });
  return dir;
}

describe("the lock", () => {
  it.each([
    ["a folder of a usual length", false],
    ["a folder whose path is longer than a socket's name may be", true],
  ])("is held by one at a time, in %s", async (_, long) => {
    const dir = await folder(long);
    const first = await takeLock(dir);
    expect(first).toBeDefined();
    expect((await stat(join(dir, "lock"))).isSocket()).toBe(true);
    expect(await takeLock(dir)).toBeUndefined();
    await first!.release();
    const again = await takeLock(dir);
    expect(again).toBeDefined();
    await again!.release();
  });

  it("is taken over from an instance that was killed and left its socket behind", async () => {
    const dir = await folder(false);
    const child = spawn(
      process.execPath,
      ["-e", `require("node:net").createServer().listen(process.argv[1], () => console.log("held"))`, join(dir, "lock")],
      {
        stdio: ["ignore", "pipe", "inherit"],
      },
    );
    await new Promise((ok) => child.stdout!.once("data", ok));
    expect(await takeLock(dir)).toBeUndefined();
    child.kill("SIGKILL");
    await new Promise((ok) => child.once("exit", ok));
    expect((await stat(join(dir, "lock"))).isSocket()).toBe(true);
    const taken = await takeLock(dir);
    expect(taken).toBeDefined();
    await taken!.release();
  });
});
