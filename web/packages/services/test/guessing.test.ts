// Password guessing has a limit: per account a few failures are free, then each attempt waits
// longer (429 with Retry-After), on the account service's log-in and on the sign-in page alike;
// a success resets it; the scrypt checks never hold the whole thread pool.
import { stat } from "node:fs/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FREE_FAILURES, LONGEST_WAIT_MS, SignInThrottle, TryLater, waitAfter } from "../src/throttle.js";
import { Browser, authorizeUrl, pkce, postJson, startInProcess, unique, type InProcess } from "./helpers.js";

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
    const throttle = new SignInThrottle(() => now);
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

  it("forgets the failures on a success", async () => {
    let now = 0;
    const throttle = new SignInThrottle(() => now);
    for (let i = 0; i < FREE_FAILURES; i++) await throttle.attempt("k", async () => undefined);
    await expect(throttle.attempt("k", async () => "user")).rejects.toMatchObject({ seconds: 1 });
    now += 1_000;
    expect(await throttle.attempt("k", async () => "user")).toBe("user");
    for (let i = 0; i < FREE_FAILURES - 1; i++) expect(await throttle.attempt("k", async () => undefined)).toBeUndefined();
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
