// Connections that never finish their request cannot starve everyone else: a head or body that
// stalls is closed after a few idle seconds, and past the cap the connections that have waited on
// their caller longest make room. All on 127.0.0.1, with a bounded count, and all closed at the end.
import { connect, type Socket } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CONNECTIONS_MAX, IDLE_LIMIT_MS } from "../src/connections.js";
import { join } from "node:path";
import { spawnServices, startInProcess, tempDir, type InProcess } from "./helpers.js";

let services: InProcess;
let port: number;
const opened: Socket[] = [];

beforeAll(async () => {
  services = await startInProcess();
  port = services.port;
  // The first call of this process also loads the HTTP client: not part of any time measured.
  expect((await fetch(`http://127.0.0.1:${port}/api/account/config`)).status).toBe(200);
});
afterAll(async () => {
  for (const socket of opened) socket.destroy();
  await services.dispose();
});

const host = () => `127.0.0.1:${port}`;
const bodyHead = (to = host()) =>
  `POST /api/account/login HTTP/1.1\r\nhost: ${to}\r\ncontent-type: application/json\r\ncontent-length: 60000\r\n\r\n`;

interface Held {
  socket: Socket;
  closed: Promise<number>;
}

/** A connection that sends `text` and then nothing; `closed` resolves with when the server closed it. */
function hold(text: string, to = host()): Promise<Held> {
  return new Promise((ok, fail) => {
    const socket = connect({ host: "127.0.0.1", port: Number(to.split(":")[1]) });
    opened.push(socket);
    socket.on("error", () => undefined);
    socket.on("data", () => undefined);
    const closed = new Promise<number>((done) => socket.once("close", () => done(Date.now())));
    socket.once("connect", () => {
      socket.write(text);
      ok({ socket, closed });
    });
    socket.once("error", fail);
  });
}

describe.concurrent("a connection that stalls", () => {
  it.each([
    ["a head that never ends", () => `POST /api/account/login HTTP/1.1\r\nhost: ${host()}\r\ncontent-le`],
    ["a head announcing a 60 KB body it never sends", bodyHead],
    ["half of its body", () => `${bodyHead()}{"email":"${"x".repeat(30_000)}`],
  ])("is closed after a few idle seconds: %s", async (_, text) => {
    const started = Date.now();
    const held = await hold(text());
    const closedAt = await Promise.race([held.closed, new Promise<number>((ok) => setTimeout(() => ok(Infinity), IDLE_LIMIT_MS + 8_000))]);
    expect(closedAt - started).toBeGreaterThanOrEqual(IDLE_LIMIT_MS);
    expect(closedAt - started).toBeLessThan(IDLE_LIMIT_MS + 8_000);
  });

  it("is not cut while its body keeps coming, however long it takes in all", async () => {
    const body = JSON.stringify({ email: "slow@example.com", password: "a slow password", name: "", device: "d", deviceId: "d" });
    const socket = connect({ host: "127.0.0.1", port });
    opened.push(socket);
    let answer = "";
    socket.on("data", (d: Buffer) => (answer += d.toString()));
    await new Promise((ok) => socket.once("connect", ok));
    socket.write(
      `POST /api/account/login HTTP/1.1\r\nhost: ${host()}\r\ncontent-type: application/json\r\ncontent-length: ${body.length}\r\n\r\n`,
    );
    // Four pieces, each well within the idle limit of the last, longer than the limit in all.
    const pieces = [0, 1, 2, 3].map((i) => body.slice((i * body.length) / 4, ((i + 1) * body.length) / 4));
    for (const piece of pieces) {
      await new Promise((ok) => setTimeout(ok, IDLE_LIMIT_MS / 3));
      socket.write(piece);
    }
    for (const end = Date.now() + 30_000; !answer.includes("\r\n\r\n") && Date.now() < end;) await new Promise((ok) => setTimeout(ok, 50));
    expect(answer).toMatch(/^HTTP\/1\.1 401 /);
    socket.destroy();
  });
});

describe("two thousand half-open connections", () => {
  it("leave room for a normal call, answered within a second; the server holds at most its cap", async () => {
    // The services in a process of their own, as beside an attacker on the same machine.
    const own = await spawnServices(join(await tempDir(), "state"));
    const target = `127.0.0.1:${new URL(own.url).port}`;
    try {
      expect((await fetch(`${own.url}/api/account/config`)).status).toBe(200);
      const held: Held[] = [];
      for (let i = 0; i < 2_000; i += 100) {
        held.push(...(await Promise.all(Array.from({ length: 100 }, () => hold(bodyHead(target), target)))));
      }
      const openNow = () => held.filter((h) => h.socket.readyState === "open").length;
      // Once the server has made its room, the rest wait (the idle limit has not passed for them).
      for (const end = Date.now() + 30_000; openNow() > CONNECTIONS_MAX && Date.now() < end;) await new Promise((ok) => setTimeout(ok, 20));
      const open = openNow();
      const started = performance.now();
      const answer = await fetch(`${own.url}/api/account/config`);
      const took = performance.now() - started;
      expect(answer.status).toBe(200);
      console.error(`a normal call took ${took.toFixed(0)} ms beside ${open} open of 2000 half-open connections`);
      expect(open).toBeLessThanOrEqual(CONNECTIONS_MAX);
      expect(open).toBeGreaterThan(CONNECTIONS_MAX / 2);
      expect(took).toBeLessThan(1_000);
      // And none of them outlives the idle limit.
      const last = await Promise.race([
        Promise.all(held.map((h) => h.closed)).then((times) => Math.max(...times)),
        new Promise<number>((ok) => setTimeout(() => ok(Infinity), IDLE_LIMIT_MS + 20_000)),
      ]);
      expect(last).toBeLessThan(Infinity);
    } finally {
      await own.stop();
    }
  });
});

describe("a thousand connections pipelining requests they never read", () => {
  it(
    "leave a normal call on a new connection answered within seconds; each is closed with few of its answers",
    { timeout: 180_000 },
    async () => {
      const own = await spawnServices(join(await tempDir(), "state"));
      const port = Number(new URL(own.url).port);
      const flood: { socket: Socket; answers: () => number; closed: Promise<void> }[] = [];
      try {
        expect((await fetch(`${own.url}/api/account/config`)).status).toBe(200);
        const one = `GET /api/account/config HTTP/1.1\r\nhost: 127.0.0.1:${port}\r\n\r\n`;
        const requests = one.repeat(1_500);
        for (let i = 0; i < 1_000; i += 100) {
          const batch = Array.from(
            { length: 100 },
            () =>
              new Promise<void>((ok) => {
                const socket = connect({ host: "127.0.0.1", port });
                let text = "";
                const closed = new Promise<void>((done) => socket.once("close", () => done()));
                flood.push({ socket, answers: () => text.split("HTTP/1.1 200 ").length - 1, closed });
                socket.on("data", (d: Buffer) => (text += d.toString("latin1")));
                socket.on("error", () => undefined);
                socket.once("connect", () => {
                  // Everything at once, and nothing read until the end.
                  socket.pause();
                  socket.write(requests);
                  ok();
                });
              }),
          );
          await Promise.all(batch);
        }
        const started = performance.now();
        const answer = await fetch(`${own.url}/.well-known/openid-configuration`, {
          headers: { connection: "close" },
          signal: AbortSignal.timeout(30_000),
        });
        const took = performance.now() - started;
        expect(answer.status).toBe(200);
        console.error(`a normal call took ${took.toFixed(0)} ms beside 1000 connections of 1500 pipelined requests each`);
        expect(took).toBeLessThan(15_000);

        // What each flooding connection got before the server closed it.
        for (const f of flood) f.socket.resume();
        await Promise.race([Promise.all(flood.map((f) => f.closed)), new Promise((ok) => setTimeout(ok, 60_000))]);
        const most = Math.max(...flood.map((f) => f.answers()));
        console.error(`the most answers one of them had: ${most}`);
        expect(flood.every((f) => f.socket.destroyed)).toBe(true);
        // A small part of what it asked for at most (the rest was never read).
        expect(most).toBeLessThan(150);
      } finally {
        for (const f of flood) f.socket.destroy();
        await own.stop();
      }
    },
  );
});
