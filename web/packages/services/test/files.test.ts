// The state files: damaged ones are moved aside, never silently replaced; temporary files of a
// killed write are swept; a failed write refuses the change and leaves memory as the disk is.
import { mkdir, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { JsonFile, isRecord } from "../src/files.js";
import { spawnServices, tempDir } from "./helpers.js";

interface Doc {
  items: Record<string, number>;
}
const valid = (v: unknown): v is Doc => isRecord(v) && isRecord(v.items);
const open = (path: string) => JsonFile.open<Doc>(path, () => ({ items: {} }), valid);

describe("a state file", () => {
  it.each([
    ["is not JSON", "{half"],
    ["has another shape", '{"items": []}'],
  ])("that %s is moved aside and a new one started", async (_, text) => {
    const folder = await tempDir();
    const path = join(folder, "doc.json");
    await writeFile(path, text);
    const file = await open(path);
    expect(file.data).toEqual({ items: {} });
    const names = await readdir(folder);
    const aside = names.find((n) => n.startsWith("doc.json.damaged-"));
    expect(aside).toBeDefined();
    expect(await readFile(join(folder, aside!), "utf8")).toBe(text);
    await rm(folder, { recursive: true });
  });

  it("is written whole, private, and read back; temporary files of a killed write are swept", async () => {
    const folder = await tempDir();
    const path = join(folder, "doc.json");
    await writeFile(join(folder, ".doc.json.0123456789ab.tmp"), "left by a kill");
    const file = await open(path);
    expect(await readdir(folder)).toEqual([]);
    await Promise.all([1, 2, 3].map((n) => file.update((d) => void (d.items[`k${n}`] = n))));
    expect((await stat(path)).mode & 0o777).toBe(0o600);
    expect(JSON.parse(await readFile(path, "utf8"))).toEqual({ items: { k1: 1, k2: 2, k3: 3 } });
    expect((await open(path)).data).toEqual({ items: { k1: 1, k2: 2, k3: 3 } });
    await rm(folder, { recursive: true });
  });

  it("refuses a change it could not write, and forgets it", async () => {
    const folder = await tempDir();
    const path = join(folder, "doc.json");
    const file = await open(path);
    await file.update((d) => void (d.items.kept = 1));
    // The name is now a folder: the rename of the next write fails.
    await rm(path);
    await mkdir(path);
    await expect(file.update((d) => void (d.items.lost = 2))).rejects.toThrow();
    expect(file.data).toEqual({ items: { kept: 1 } });
    await rm(folder, { recursive: true });
  });
});

describe("the program with a damaged state file", () => {
  it("starts, keeps the damaged file aside and says so in its log", async () => {
    const state = join(await tempDir(), "state");
    const first = await spawnServices(state);
    await first.stop();
    await writeFile(join(state, "users.json"), "\0\0\0garbage");
    const second = await spawnServices(state);
    try {
      expect((await fetch(`${second.url}/api/account/config`)).status).toBe(200);
      expect((await readdir(state)).some((n) => n.startsWith("users.json.damaged-"))).toBe(true);
      expect(second.stderr()).toContain("users.json could not be read");
    } finally {
      await second.stop();
    }
  });
});
