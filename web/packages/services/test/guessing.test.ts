// Password guessing has a limit: per account a few failures are free, then each attempt waits
// longer (429 with Retry-After), on the account service's log-in and on the sign-in page alike;
// a success resets it; no number of made-up addresses makes an account's failures forgotten; the
// scrypt checks never hold the whole thread pool, and their line is short and lets a real
// sign-in past hundreds of guesses.
import { stat } from "node:fs/promises";
import { request } from "node:http";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CheckLine, FREE_FAILURES, LONGEST_WAIT_MS, NO_ACCOUNT, SignInThrottle, TryLater, waitAfter } from "../src/throttle.js";
import { PASSWORD_MAX } from "../src/users.js";
import { Browser, authorizeUrl, pkce, postJson, spawnServices, startInProcess, tempDir, unique, type InProcess } from "./helpers.js";

let services: InProcess;
let api: (leaf: string) => string;

beforeAll(async () => {
  services = await startInProcess();
  api = (leaf) => `${services.url}/api/account/${leaf}`;
});
afterAll(() => services.dispose());

const device = { name: "", device: "pc", deviceId: "0f8fad5b-d9cb-469f-a165-70867728950e" };

describe("the schedule of waits", () => {
  it.each([
    [1, 0],
    [FREE_FAILURES - 1, 0],
    [FREE_FAILURES, 1_000],
    [FREE_FAILURES + 1, 2_000],
    [FREE_FAILURES + 4, 16_000],
    [FREE_FAILURES + 8, 256_000],
    [FREE_FAILURES + 9, LONGEST_WAIT_MS],
    [10_000, LONGEST_WAIT_MS],
  ])("after %i failures in a row the next attempt waits %i ms", (failures, wait) => {
    expect(waitAfter(failures)).toBe(wait);
  });

  it("lets a guesser who tries whenever allowed make ten attempts in the first minute and fewer than thirty in an hour", async () => {
    let now = 0;
    const throttle = new SignInThrottle(
      () => true,
      () => now,
    );
    const attemptsIn = async (ms: number) => {
      let attempts = 0;
      for (const end = now + ms; now < end; now += 100) {
        try {
          await throttle.attempt("kate@example.com", async () => undefined);
          attempts++;
        } catch (error) {
          expect(error).toBeInstanceOf(TryLater);
        }
      }
      return attempts;
    };
    const firstMinute = await attemptsIn(60_000);
    const restOfHour = await attemptsIn(59 * 60_000);
    expect(firstMinute).toBe(FREE_FAILURES + 5);
    console.error(`guesses: ${firstMinute} in the first minute, ${firstMinute + restOfHour} in the first hour`);
    expect(firstMinute + restOfHour).toBeLessThanOrEqual(30);
  });

  it("keeps an account's failures however many addresses without an account fail after them", async () => {
    const now = 0;
    const throttle = new SignInThrottle(
      (key) => key === "kate@example.com",
      () => now,
    );
    for (let i = 0; i < FREE_FAILURES; i++) await throttle.attempt("kate@example.com", async () => undefined);
    for (let i = 0; i < 20_000; i++) await throttle.attempt(`nobody-${i}@example.com`, async () => undefined);
    let checked = false;
    const attempt = throttle.attempt("kate@example.com", async () => {
      checked = true;
      return "kate";
    });
    await expect(attempt).rejects.toMatchObject({ seconds: 1 });
    expect(checked).toBe(false);
  });

  it("forgets the failures on a success", async () => {
    let now = 0;
    const throttle = new SignInThrottle(
      () => true,
      () => now,
    );
    for (let i = 0; i < FREE_FAILURES; i++) await throttle.attempt("k", async () => undefined);
    await expect(throttle.attempt("k", async () => "user")).rejects.toMatchObject({ seconds: 1 });
    now += 1_000;
    expect(await throttle.attempt("k", async () => "user")).toBe("user");
    for (let i = 0; i < FREE_FAILURES - 1; i++) expect(await throttle.attempt("k", async () => undefined)).toBeUndefined();
  });
});

describe("the line of checks", () => {
  /** A task that runs until it is told to finish. */
  const held = () => {
    let finish: () => void = () => undefined;
    const done = new Promise<void>((ok) => (finish = ok));
    return { task: () => done, finish };
  };

  it.each([
    ["for no account", NO_ACCOUNT, 3],
    ["for one account", "u_kate", 2],
  ])("refuses a check %s beyond its places, saying when to try again; other lanes keep theirs", async (_, lane, places) => {
    const line = new CheckLine(2, { perAccount: 2, noAccount: 3, noAccountRunning: 2 });
    const running = [held(), held()];
    const started = running.map((r) => line.run(NO_ACCOUNT, r.task));
    const waiting = Array.from({ length: places }, () => line.run(lane, async () => "ran"));
    const refusal = await line.run(lane, async () => "ran").catch((error: unknown) => error);
    expect(refusal).toBeInstanceOf(TryLater);
    expect((refusal as TryLater).seconds).toBeGreaterThanOrEqual(1);
    expect((refusal as TryLater).message).toMatch(/^Too many sign-ins are being checked at once\. Try again in \d+ seconds?\.$/);
    const other = line.run("u_lin", async () => "other");
    for (const r of running) r.finish();
    await Promise.all(started);
    expect(await Promise.all(waiting)).toEqual(Array(places).fill("ran"));
    expect(await other).toBe("other");
  });

  it("starts a check for an account at once while work for no account holds its slot and fills its places", async () => {
    const line = new CheckLine(2, { perAccount: 2, noAccount: 5, noAccountRunning: 1 });
    const first = held();
    const running = line.run(NO_ACCOUNT, first.task);
    const waiting = Array.from({ length: 5 }, () => line.run(NO_ACCOUNT, async () => "later"));
    expect(await line.run("u_kate", async () => "kate")).toBe("kate");
    first.finish();
    await running;
    expect(await Promise.all(waiting)).toEqual(Array(5).fill("later"));
  });

  it("runs next the check of the account with the fewest checks lately, work for no account after", async () => {
    const now = 0;
    const line = new CheckLine(1, { perAccount: 2, noAccount: 100, noAccountRunning: 1 }, () => now);
    for (let i = 0; i < 20; i++) await line.run(NO_ACCOUNT, async () => undefined);
    for (let i = 0; i < 5; i++) await line.run("u_busy", async () => undefined);
    const first = held();
    const running = line.run(NO_ACCOUNT, first.task);
    const order: string[] = [];
    const waiting = [
      line.run(NO_ACCOUNT, async () => order.push("no account")),
      line.run("u_busy", async () => order.push("an account signed in to over and over")),
      line.run("u_kate", async () => order.push("kate")),
    ];
    first.finish();
    await Promise.all([running, ...waiting]);
    expect(order).toEqual(["kate", "an account signed in to over and over", "no account"]);
  });
});

describe("the account service's log-in", () => {
  it("answers parallel guesses at one account with a few 401s, then 429 with Retry-After and a sentence; the right password works after the wait", async () => {
    const email = unique("kate");
    expect((await postJson(api("signup"), { ...device, email, password: "the right password" })).status).toBe(200);
    const guesses = await Promise.all(
      Array.from({ length: 20 }, async (_, i) => {
        const res = await fetch(api("login"), {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ ...device, email, password: `guess ${i}` }),
        });
        return { status: res.status, retryAfter: res.headers.get("retry-after"), body: (await res.json()) as { error: string } };
      }),
    );
    expect(guesses.filter((g) => g.status === 401)).toHaveLength(FREE_FAILURES);
    const refused = guesses.filter((g) => g.status === 429);
    expect(refused).toHaveLength(20 - FREE_FAILURES);
    for (const g of refused) {
      expect(Number(g.retryAfter)).toBeGreaterThanOrEqual(1);
      expect(g.body.error).toMatch(/^Too many tries to sign in with this email\. Try again in \d+ seconds?\.$/);
    }
    // Whatever the spelling of the address, and even with the right password, while it waits.
    const waiting = await postJson(api("login"), { ...device, email: email.toUpperCase(), password: "the right password" });
    expect(waiting.status).toBe(429);

    // Once the wait is over, the right password gets in, and the failures are forgotten.
    let answer = waiting;
    for (const end = Date.now() + 30_000; answer.status === 429 && Date.now() < end;) {
      answer = await postJson(api("login"), { ...device, email, password: "the right password" });
    }
    expect(answer.status).toBe(200);
    expect((await postJson(api("login"), { ...device, email, password: "one more slip" })).status).toBe(401);
  });

  it("counts an unknown address like an account, so waits say nothing about which addresses exist", async () => {
    const email = unique("nobody");
    const statuses: number[] = [];
    for (let i = 0; i <= FREE_FAILURES; i++)
      statuses.push((await postJson(api("login"), { ...device, email, password: `guess ${i}` })).status);
    expect(statuses).toEqual([...Array(FREE_FAILURES).fill(401), 429]);
  });

  it.each([
    ["an address with an account", true],
    ["an address without one", false],
  ])("checks a password too long to be anyone's as slowly as any other, at %s", async (_, withAccount) => {
    const address = async () => {
      const email = unique("long");
      if (withAccount) expect((await postJson(api("signup"), { ...device, email, password: "the right password" })).status).toBe(200);
      return email;
    };
    const timed = async (password: string) => {
      // Each on an address of its own: its failures stay free.
      const email = await address();
      const started = performance.now();
      const answer = await postJson(api("login"), { ...device, email, password });
      expect(answer.status).toBe(401);
      expect(answer.body).toEqual({ error: "That email and password do not match." });
      return performance.now() - started;
    };
    // Taken in turns, so that the machine's ups and downs fall on both alike.
    const usual: number[] = [];
    const long: number[] = [];
    for (let i = 0; i < 5; i++) {
      usual.push(await timed("a wrong password"));
      long.push(await timed("x".repeat(PASSWORD_MAX + 1)));
    }
    const middle = (times: number[]) => times.sort((a, b) => a - b)[2]!;
    console.error(`a wrong password took ${middle(usual).toFixed(0)} ms, one too long ${middle(long).toFixed(0)} ms`);
    // Without a check of its own the long one is answered in a few milliseconds.
    expect(middle(long)).toBeGreaterThan(middle(usual) / 4);
  });

  it("keeps the thread pool for file work while many addresses are guessed at once", { timeout: 180_000 }, async () => {
    // One check alone, as the measure of this machine's speed.
    const alone = performance.now();
    expect((await postJson(api("login"), { ...device, email: unique("alone"), password: "a guess" })).status).toBe(401);
    const oneCheck = performance.now() - alone;
    let done = false;
    const storm = Promise.all(
      Array.from({ length: 20 }, (_, i) => postJson(api("login"), { ...device, email: unique(`storm${i}`), password: "a guess" })),
    ).finally(() => (done = true));
    // File reads in this process (the pool is shared) all the while the checks run.
    let worst = 0;
    while (!done) {
      const started = performance.now();
      await stat(services.stateDir);
      worst = Math.max(worst, performance.now() - started);
      await new Promise((ok) => setTimeout(ok, 20));
    }
    const answers = await storm;
    console.error(`slowest file read during the storm: ${worst.toFixed(0)} ms; one check alone: ${oneCheck.toFixed(0)} ms`);
    // A read never waits behind the checks: less than one check, where a full pool makes it wait for several.
    expect(worst).toBeLessThan(oneCheck);
    expect(answers.map((a) => a.status)).toEqual(answers.map(() => 401));
  });
});

/** A JSON POST on a connection of its own: no race with a kept-alive one that the server is closing. */
function postAlone(url: string, body: unknown): Promise<number> {
  return new Promise((ok, fail) => {
    const text = JSON.stringify(body);
    const req = request(url, {
      method: "POST",
      agent: false,
      headers: { "content-type": "application/json", "content-length": Buffer.byteLength(text) },
    });
    req.once("response", (res) => {
      res.resume();
      res.once("end", () => ok(res.statusCode!));
    });
    req.once("error", fail);
    req.end(text);
  });
}

/** Guesses at made-up addresses, each guesser trying again as soon as it has an answer, until stopped. */
function guessers(url: string, count: number, onAnswer: (status: number, res: Response) => void = () => undefined) {
  let stop = false;
  const until = Date.now() + 120_000;
  const running = Array.from({ length: count }, async () => {
    for (let i = 0; i < 1_000 && !stop && Date.now() < until; i++) {
      try {
        const res = await fetch(`${url}/api/account/login`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ ...device, email: unique("guess"), password: "a guess" }),
        });
        await res.arrayBuffer();
        onAnswer(res.status, res);
      } catch {
        // Cut when the services stop: the guess is of no interest then.
        return;
      }
    }
  });
  return {
    stop: () => {
      stop = true;
    },
    running,
  };
}

describe("beside hundreds of guessers on made-up addresses", () => {
  it("a real sign-in takes a few times as long as alone", { timeout: 180_000 }, async () => {
    // The services in a process of their own, as beside guessers elsewhere on the machine.
    const own = await spawnServices(join(await tempDir(), "state"));
    const api = (leaf: string) => `${own.url}/api/account/${leaf}`;
    let flood: ReturnType<typeof guessers> | undefined;
    try {
      const email = unique("real");
      expect(await postAlone(api("signup"), { ...device, email, password: "the right password" })).toBe(200);
      const signIn = async () => {
        const started = performance.now();
        expect(await postAlone(api("login"), { ...device, email, password: "the right password" })).toBe(200);
        return performance.now() - started;
      };
      const alone = [await signIn(), await signIn(), await signIn()].sort((a, b) => a - b)[1]!;
      let answered: () => void = () => undefined;
      const firstAnswer = new Promise<void>((ok) => (answered = ok));
      flood = guessers(own.url, 200, () => answered());
      // By the first answer every guesser has sent its first guess.
      await firstAnswer;
      const limit = 4 * alone + 1_000;
      const beside = await Promise.race([signIn(), new Promise<number>((ok) => setTimeout(() => ok(Infinity), 10 * limit))]);
      console.error(`a real sign-in took ${beside.toFixed(0)} ms beside 200 guessers, ${alone.toFixed(0)} ms alone`);
      expect(beside).toBeLessThan(limit);
    } finally {
      flood?.stop();
      await own.stop();
    }
  });

  it("checks beyond the line are refused with 429, Retry-After and a sentence, on every way in", { timeout: 180_000 }, async () => {
    const own = await spawnServices(join(await tempDir(), "state"));
    const api = (leaf: string) => `${own.url}/api/account/${leaf}`;
    let flood: ReturnType<typeof guessers> | undefined;
    try {
      const browser = new Browser();
      let page = await browser.go(authorizeUrl(own.url, { challenge: pkce().challenge }));
      while (page.status >= 300 && page.status < 400) page = await browser.go(new URL(page.headers.get("location")!, own.url).href);
      const action = /action="(\/interaction\/[^"]+)\/login"/.exec(await page.text())![1]!;

      let refused: () => void = () => undefined;
      const firstRefusal = new Promise<void>((ok) => (refused = ok));
      flood = guessers(own.url, 300, (status) => status === 429 && refused());
      await firstRefusal;
      const sentence = /Too many sign-ins are being checked at once\. Try again in \d+ (seconds?|minutes?)\./;
      const ways: [string, () => Promise<Response>][] = [
        [
          "log-in",
          () =>
            fetch(api("login"), {
              method: "POST",
              headers: { "content-type": "application/json" },
              body: JSON.stringify({ ...device, email: unique("late"), password: "a guess" }),
            }),
        ],
        [
          "sign-up",
          () =>
            fetch(api("signup"), {
              method: "POST",
              headers: { "content-type": "application/json" },
              body: JSON.stringify({ ...device, email: unique("late"), password: "a good password" }),
            }),
        ],
        ["the sign-in page", () => browser.post(`${own.url}${action}/login`, { email: unique("late"), password: "a guess" })],
        [
          "the new-account page",
          () => browser.post(`${own.url}${action}/signup`, { email: unique("late"), password: "a good password", name: "" }),
        ],
      ];
      for (const [way, send] of ways) {
        // The flood keeps the line full, though not at every instant on a loaded machine: a
        // check that found room goes through, and the way is tried again.
        let res = await send();
        for (let tries = 1; res.status !== 429 && tries < 50; tries++) {
          await res.arrayBuffer();
          res = await send();
        }
        expect(res.status, way).toBe(429);
        expect(Number(res.headers.get("retry-after")), way).toBeGreaterThanOrEqual(1);
        expect(await res.text(), way).toMatch(sentence);
      }
    } finally {
      flood?.stop();
      await own.stop();
    }
  });
});

describe("the sign-in page", () => {
  it("refuses further guesses with 429, Retry-After and a sentence of its own", async () => {
    const email = unique("page");
    expect((await postJson(api("signup"), { ...device, email, password: "the right password" })).status).toBe(200);
    const browser = new Browser();
    let res = await browser.go(authorizeUrl(services.url, { challenge: pkce().challenge }));
    while (res.status >= 300 && res.status < 400) res = await browser.go(new URL(res.headers.get("location")!, services.url).href);
    const action = /action="(\/interaction\/[^"]+\/login)"/.exec(await res.text())![1]!;
    const statuses: number[] = [];
    let last: Response | undefined;
    for (let i = 0; i <= FREE_FAILURES; i++) {
      last = await browser.post(`${services.url}${action}`, { email, password: `guess ${i}` });
      statuses.push(last.status);
    }
    expect(statuses).toEqual([...Array(FREE_FAILURES).fill(401), 429]);
    expect(Number(last!.headers.get("retry-after"))).toBeGreaterThanOrEqual(1);
    expect(await last!.text()).toMatch(/Too many tries to sign in with this email\. Try again in \d+ seconds?\./);
    // The same account through the account service waits too.
    expect((await postJson(api("login"), { ...device, email, password: "the right password" })).status).toBe(429);
  });
});
