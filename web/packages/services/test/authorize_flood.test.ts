// Any page in the user's browser can send GETs of the authorize address to the loopback port,
// each starting a sign-in that no one finishes. They must not fill the disk, hold the services'
// memory or slow down the sign-in of the person actually at the computer.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { ANONYMOUS_INTERACTIONS } from "../src/oidc_store.js";
import {
  Browser,
  authorizeUrl,
  pkce,
  signIn,
  spawnServices,
  startInProcess,
  tempDir,
  unique,
  walkSignIn,
  type InProcess,
  type Spawned,
} from "./helpers.js";

const FLOOD = 20_000;
const FLOOD_MS = 120_000;
const MB = 1024 * 1024;

let running: Spawned | undefined;
let inProcess: InProcess | undefined;
afterAll(async () => {
  await running?.stop();
  await inProcess?.dispose();
});

/** Bytes the process has had written to storage so far. */
async function bytesWritten(pid: number): Promise<number> {
  return Number(/^write_bytes: (\d+)$/m.exec(await readFile(`/proc/${pid}/io`, "utf8"))![1]);
}

async function residentBytes(pid: number): Promise<number> {
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(await readFile(`/proc/${pid}/status`, "utf8"))![1]) * 1024;
}

/** The quickest of `rounds` whole sign-ins with the password, each in a browser of its own:
 * other work on the machine only ever adds to a sign-in's time, so the quickest is its own. */
async function signInTime(base: string, email: string, rounds: number): Promise<number> {
  let quickest = Infinity;
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    await signIn(base, { email, password: "flood-password" });
    quickest = Math.min(quickest, performance.now() - started);
  }
  return quickest;
}

/** The authorize address as a page would send it, with no cookies. */
function strangerUrl(base: string, state = "state-1"): string {
  return authorizeUrl(base, { challenge: pkce().challenge, redirectUri: "http://127.0.0.1:45000/callback", state });
}

describe("sign-ins that no one finishes", () => {
  // The sender chooses the parameters, and so how big each sign-in is.
  it.each([
    { what: "short", state: "state-1" },
    { what: "12 KB", state: "s".repeat(12_000) },
  ])(
    `${FLOOD} of them, $what, write under 10 MB, hold under 200 MB and leave a real sign-in within twice its time`,
    { timeout: FLOOD_MS + 120_000 },
    async ({ state }) => {
      await running?.stop();
      running = await spawnServices(join(await tempDir(), "state"));
      const base = running.url;
      const pid = running.child.pid!;
      const email = unique("flood");
      await signIn(base, { email, password: "flood-password", signUp: true });

      const beforeQuiet = await bytesWritten(pid);
      const quiet = await signInTime(base, email, 5);
      // A sign-in stores its session, grant and tokens: the count below is a live one.
      expect(await bytesWritten(pid)).toBeGreaterThan(beforeQuiet);

      const before = await bytesWritten(pid);
      const until = performance.now() + FLOOD_MS;
      let sent = 0;
      const worker = async () => {
        while (sent < FLOOD && performance.now() < until) {
          sent++;
          const res = await fetch(strangerUrl(base, state), { redirect: "manual" });
          await res.arrayBuffer();
          expect(res.status).toBe(303);
        }
      };
      // As many at a time as a browser opens to one address.
      await Promise.all(Array.from({ length: 6 }, worker));
      // What the services hold once it is over (a moment's peak while the garbage of the
      // requests waits to be collected is the runtime's, not kept by anyone).
      const held = await residentBytes(pid);
      const written = (await bytesWritten(pid)) - before;
      // What the flood left behind slows every sign-in after it; a burst of other work on the
      // machine passes, so a slow first measure is taken again before it counts.
      let after = await signInTime(base, email, 5);
      for (let again = 0; again < 2 && after >= 2 * quiet; again++) after = Math.min(after, await signInTime(base, email, 5));
      console.log(
        `${sent} GETs: ${(written / MB).toFixed(2)} MiB written, ${(held / MB).toFixed(0)} MiB resident after them; ` +
          `a sign-in took ${quiet.toFixed(0)} ms before them and ${after.toFixed(0)} ms after`,
      );
      expect(written).toBeLessThan(10 * MB);
      expect(held).toBeLessThan(200 * MB);
      expect(after).toBeLessThan(2 * quiet);
    },
  );

  it("are held in memory only, a bounded number of them, the oldest dropped first", { timeout: 120_000 }, async () => {
    inProcess = await startInProcess();
    const base = inProcess.url;
    const email = unique("bounded");
    await signIn(base, { email, password: "bounded-password", signUp: true });

    // The first sign-in begun, then as many more as are held, then one begun last.
    const first = new Browser();
    const firstPage = await first.go(strangerUrl(base));
    expect(firstPage.status).toBe(303);
    let sent = 0;
    await Promise.all(
      Array.from({ length: 8 }, async () => {
        while (sent++ < ANONYMOUS_INTERACTIONS) await (await fetch(strangerUrl(base), { redirect: "manual" })).arrayBuffer();
      }),
    );
    const back = await walkSignIn(new Browser(), base, strangerUrl(base), { email, password: "bounded-password" });
    expect(back.searchParams.get("code")).toBeTruthy();

    const gone = await first.go(new URL(firstPage.headers.get("location")!, base).href);
    expect(gone.status).toBe(400);
    expect(await gone.text()).toContain("This sign-in has ended");

    const doc = JSON.parse(await readFile(join(inProcess.stateDir, "oidc.json"), "utf8")) as { records: Record<string, unknown> };
    const kinds = Object.keys(doc.records).map((k) => k.slice(0, k.indexOf(":")));
    // What the finished sign-in left is on disk; no sign-in that no one finished is.
    expect(kinds).toContain("Session");
    expect(kinds).toContain("Grant");
    expect(kinds).not.toContain("Interaction");
  });
});
