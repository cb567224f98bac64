// A kill at any moment loses nothing that was answered and damages nothing: the built program
// takes sign-ups and Drive writes and is killed with SIGKILL at random moments, fifty times;
// after each restart everything that was answered ok is still there.
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, expect, it } from "vitest";
import { postJson, signIn, spawnServices, tempDir, unique, type Spawned } from "./helpers.js";

const ROUNDS = 50;
const WRITERS = 3;

let running: Spawned | undefined;
afterAll(async () => {
  await running?.stop();
});

async function allNames(folder: string): Promise<string[]> {
  const entries = await readdir(folder, { withFileTypes: true, recursive: true });
  return entries.filter((e) => e.isFile()).map((e) => join(e.parentPath, e.name));
}

it(`keeps every answered sign-up and Drive write through ${ROUNDS} kills`, { timeout: 600_000 }, async () => {
  const state = join(await tempDir(), "state");
  running = await spawnServices(state);
  const base = running.url;
  const owner = await signIn(base, { email: unique("durable"), password: "durable-password", signUp: true });
  const drive = `${base}/api/apps/v1/drive`;
  const auth = { authorization: `Bearer ${owner.access_token}` };

  const keptFiles = new Map<string, string>();
  const keptUsers: { email: string; password: string }[] = [];
  let serial = 0;

  /** Every answered file is listed; the contents of those of `round` (or of all) are read back. */
  async function checkDrive(round?: number): Promise<void> {
    const list = (await (await fetch(`${drive}/files?prefix=w/`, { headers: auth })).json()) as { files: { path: string }[] };
    const listed = new Set(list.files.map((f) => f.path));
    for (const [path, content] of keptFiles) {
      expect(listed.has(path), `${path} was answered 201 and is gone`).toBe(true);
      if (round !== undefined && !path.startsWith(`w/${round}/`)) continue;
      const res = await fetch(`${drive}/files/${path}`, { headers: auth });
      expect(await res.text()).toBe(content);
    }
  }

  for (let round = 0; round < ROUNDS; round++) {
    // Writers put new small files one after another until the kill cuts them off.
    let killed = false;
    const writer = async () => {
      while (!killed) {
        const path = `w/${round}/${serial++}.json`;
        const content = JSON.stringify({ round, path });
        try {
          const res = await fetch(`${drive}/files/${path}`, {
            method: "PUT",
            headers: { ...auth, "content-type": "application/json" },
            body: content,
          });
          if (res.status === 201) keptFiles.set(path, content);
          else return;
        } catch {
          return;
        }
      }
    };
    const signUp = async () => {
      const person = { email: unique(`r${round}`), password: `password-${round}` };
      try {
        const answer = await postJson(`${base}/api/account/signup`, { ...person, name: "", device: "d", deviceId: "i" });
        if (answer.status === 200) keptUsers.push(person);
      } catch {
        // Cut by the kill: it may or may not be kept; only answered ones count.
      }
    };
    const work = Promise.all([...Array.from({ length: WRITERS }, writer), signUp()]);
    await new Promise((ok) => setTimeout(ok, 10 + Math.random() * 250));
    killed = true;
    await running.kill();
    await work;

    running = await spawnServices(state);
    expect(running.url).toBe(base);
    await checkDrive(round);
  }
  await checkDrive();

  // Every answered sign-up can log in.
  const logins = await Promise.all(
    keptUsers.map((p) => postJson(`${base}/api/account/login`, { ...p, name: "", device: "d", deviceId: "i" })),
  );
  expect(logins.map((l) => l.status)).toEqual(keptUsers.map(() => 200));
  expect(keptFiles.size).toBeGreaterThan(ROUNDS);
  // Nothing was damaged (no file moved aside) and no temporary file outlived a restart.
  const names = await allNames(state);
  expect(names.filter((n) => n.includes(".damaged-"))).toEqual([]);
  expect(names.filter((n) => n.endsWith(".tmp"))).toEqual([]);
  // Every blob on disk is a listed file: a kill between blob and index left nothing for long.
  const blobs = names.filter((n) => n.includes(`${join("drive", "")}`) && n.includes(`${join("blobs", "")}`));
  const listed = (await (await fetch(`${drive}/files?prefix=`, { headers: auth })).json()) as { files: unknown[] };
  expect(blobs.length).toBe(listed.files.length);
});
