// The Drive at the addresses and with the answers the program's Drive client uses: files with
// etags, If-Match and 412, listing, usage, the file-size limit and the quota, per user.
import { readdir } from "node:fs/promises";
import { request } from "node:http";
import { join } from "node:path";
import { decodeJwt } from "jose";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signIn, startInProcess, unique, type InProcess } from "./helpers.js";

const MAX_FILE = 256 * 1024;
const QUOTA = 1024 * 1024;

let services: InProcess;
let root: string;
// Two computers of one person (two sign-ins), and someone else.
let laptop: string;
let desktop: string;
let stranger: string;

beforeAll(async () => {
  services = await startInProcess({ maxFile: MAX_FILE, quota: QUOTA });
  root = `${services.url}/api/apps/v1/drive`;
  const person = { email: unique("drive"), password: "drive-password", signUp: true };
  laptop = (await signIn(services.url, person)).access_token;
  desktop = (await signIn(services.url, { ...person, signUp: false })).access_token;
  stranger = (await signIn(services.url, { email: unique("other"), password: "other-password", signUp: true })).access_token;
});
afterAll(() => services.dispose());

const auth = (token: string) => ({ authorization: `Bearer ${token}` });

function put(token: string, path: string, body: string | Buffer, headers: Record<string, string> = {}) {
  return fetch(`${root}/files/${path}`, {
    method: "PUT",
    headers: { ...auth(token), "content-type": "application/json", ...headers },
    body,
  });
}

describe("files", () => {
  it("are pushed from one computer and pulled on the other, with etags guarding the project document", async () => {
    const path = "projects/p-1/project.fennlow";
    const first = await put(laptop, path, '{"name":"One"}');
    expect(first.status).toBe(201);
    const stored = (await first.json()) as { etag: string; path: string };
    expect(stored.path).toBe(path);
    expect(first.headers.get("etag")).toBe(stored.etag);

    const pulled = await fetch(`${root}/files/${path}`, { headers: auth(desktop) });
    expect(pulled.status).toBe(200);
    expect(pulled.headers.get("etag")).toBe(stored.etag);
    expect(await pulled.text()).toBe('{"name":"One"}');

    // The desktop saves on top of what it pulled.
    const second = await put(desktop, path, '{"name":"Two"}', { "if-match": stored.etag });
    expect(second.status).toBe(200);
    const newer = ((await second.json()) as { etag: string }).etag;
    expect(newer).not.toBe(stored.etag);

    // The laptop still holds the old etag: refused, and the Drive copy stays.
    const stale = await put(laptop, path, '{"name":"Stale"}', { "if-match": stored.etag });
    expect(stale.status).toBe(412);
    const now = await fetch(`${root}/files/${path}`, { headers: auth(laptop) });
    expect(await now.text()).toBe('{"name":"Two"}');
    expect(now.headers.get("etag")).toBe(newer);

    // Without a precondition the push overwrites, as "Keep this one" does.
    expect((await put(laptop, path, '{"name":"Mine"}')).status).toBe(200);
    // A precondition on a file that does not exist fails too.
    expect((await put(laptop, "projects/p-1/none.fennlow", "{}", { "if-match": newer })).status).toBe(412);
  });

  it("keep media bytes exactly, whatever the path's characters", async () => {
    const bytes = Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 31) % 256));
    const encoded = `projects/p-2/media/${encodeURIComponent("a b+c é.mp4")}`;
    const res = await put(laptop, encoded, bytes, { "content-type": "application/octet-stream" });
    expect(res.status).toBe(201);
    expect(((await res.json()) as { path: string }).path).toBe("projects/p-2/media/a b+c é.mp4");
    const back = Buffer.from(await (await fetch(`${root}/files/${encoded}`, { headers: auth(desktop) })).arrayBuffer());
    expect(back.equals(bytes)).toBe(true);
    const head = await fetch(`${root}/files/${encoded}`, { method: "HEAD", headers: auth(desktop) });
    expect(head.headers.get("content-length")).toBe(String(bytes.length));
  });

  it("are listed under a prefix at any depth, and counted in the usage", async () => {
    await put(laptop, "projects/p-3/project.fennlow", "{}");
    await put(laptop, "projects/p-3/media/x.mov", "xyz");
    await put(laptop, "elsewhere/file.txt", "other");
    const list = (await (
      await fetch(`${root}/files?prefix=${encodeURIComponent("projects/p-3/")}`, { headers: auth(desktop) })
    ).json()) as {
      files: { path: string; modified: string; size: number; etag: string }[];
    };
    expect(list.files.map((f) => f.path)).toEqual(["projects/p-3/media/x.mov", "projects/p-3/project.fennlow"]);
    for (const f of list.files) {
      expect(Number.isNaN(Date.parse(f.modified))).toBe(false);
      expect(typeof f.etag).toBe("string");
    }
    const all = (await (await fetch(`${root}/files?prefix=`, { headers: auth(laptop) })).json()) as { files: { size: number }[] };
    const usage = (await (await fetch(`${root}/usage`, { headers: auth(laptop) })).json()) as {
      used: number;
      quota: number;
      maxFile: number;
    };
    expect(usage).toEqual({ used: all.files.reduce((n, f) => n + f.size, 0), quota: QUOTA, maxFile: MAX_FILE });
  });

  it("are deleted once: a second delete is 404", async () => {
    await put(laptop, "trash/me.txt", "bye");
    expect((await fetch(`${root}/files/trash/me.txt`, { method: "DELETE", headers: auth(laptop) })).status).toBe(204);
    expect((await fetch(`${root}/files/trash/me.txt`, { method: "DELETE", headers: auth(laptop) })).status).toBe(404);
    expect((await fetch(`${root}/files/trash/me.txt`, { headers: auth(laptop) })).status).toBe(404);
  });

  it("belong to their owner only", async () => {
    await put(laptop, "private/diary.txt", "mine");
    expect((await fetch(`${root}/files/private/diary.txt`, { headers: auth(stranger) })).status).toBe(404);
    const list = (await (await fetch(`${root}/files?prefix=`, { headers: auth(stranger) })).json()) as { files: unknown[] };
    expect(list.files).toEqual([]);
  });
});

describe("limits and refusals", () => {
  it("refuses a file over the size limit with 413, declared or streamed, and keeps nothing of it", async () => {
    const big = Buffer.alloc(MAX_FILE + 1, 7);
    expect((await put(laptop, "big/declared.bin", big)).status).toBe(413);
    // A body without a declared length is counted as it comes.
    const stream = new ReadableStream({
      start(controller) {
        for (let i = 0; i < 5; i++) controller.enqueue(new Uint8Array(MAX_FILE / 4));
        controller.close();
      },
    });
    const chunked = await fetch(`${root}/files/big/chunked.bin`, {
      method: "PUT",
      headers: auth(laptop),
      body: stream,
      duplex: "half",
    } as RequestInit);
    expect(chunked.status).toBe(413);
    expect((await put(laptop, "big/exact.bin", Buffer.alloc(MAX_FILE, 1))).status).toBe(201);
    expect((await fetch(`${root}/files/big/chunked.bin`, { headers: auth(laptop) })).status).toBe(404);
  });

  it("refuses with 507 what would pass the quota", async () => {
    const person = await signIn(services.url, { email: unique("full"), password: "full-password", signUp: true });
    for (let i = 0; i < 4; i++) expect((await put(person.access_token, `fill/${i}`, Buffer.alloc(MAX_FILE, i))).status).toBe(201);
    expect((await put(person.access_token, "fill/more", Buffer.alloc(1, 0))).status).toBe(507);
    // Replacing a file counts only the difference.
    expect((await put(person.access_token, "fill/0", Buffer.alloc(MAX_FILE - 10, 0))).status).toBe(200);
  });

  it.each([
    ["a dot-dot segment", "projects/../secret"],
    ["an encoded dot-dot segment", "projects/%2E%2E/secret"],
    ["a dot segment", "projects/./x"],
    ["an empty segment", "projects//x"],
    ["an encoded slash", "projects%2F..%2Fx"],
    ["a control character", "projects/a%0Ab"],
    ["a bad escape", "projects/%E0%A4%A"],
  ])("refuses a path with %s", async (_, path) => {
    // Sent as written: fetch would tidy the dots away before they reach the server.
    const status = await new Promise<number>((ok, fail) => {
      const url = new URL(root);
      const target = { host: url.hostname, port: url.port, path: `${url.pathname}/files/${path}` };
      const req = request({ ...target, method: "PUT", headers: { ...auth(laptop), "content-length": "1" } }, (res) => {
        res.resume();
        ok(res.statusCode!);
      });
      req.on("error", fail);
      req.end("x");
    });
    expect(status).toBe(400);
  });

  it.each([
    ["no token", {}],
    ["an unknown token", auth("made-up-token")],
    ["an account service token", { authorization: "Bearer fsa_not-an-identity-token" }],
  ])("answers 401 for %s", async (_, headers) => {
    const res = await fetch(`${root}/usage`, { headers });
    expect(res.status).toBe(401);
    expect(res.headers.get("www-authenticate")).toContain("Bearer");
  });

  it("leaves no stray blobs behind replaced files and refused uploads", async () => {
    const person = await signIn(services.url, { email: unique("tidy"), password: "tidy-password", signUp: true });
    await put(person.access_token, "a.txt", "one");
    await put(person.access_token, "a.txt", "two");
    expect((await put(person.access_token, "b.txt", Buffer.alloc(MAX_FILE + 1))).status).toBe(413);
    expect((await put(person.access_token, "a.txt", "stale", { "if-match": '"nope"' })).status).toBe(412);
    const blobs = await readdir(join(services.stateDir, "drive", String(decodeJwt(person.id_token!).sub), "blobs"));
    expect(blobs.length).toBe(1);
  });
});
