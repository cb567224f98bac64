// How long a browser sign-in takes once the browser is back, beside the same
// requests made in turn by curl against the same provider and account fake:
// the code exchange, then the account session (the key set is cached).
// A benchmark (bench/run runs it): a ratio of two timings of a few milliseconds says little on a
// machine full of other work. Set FENNLOW_ACCOUNT_BENCH=1 to run it here.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { createHash, randomBytes } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startServices, type Services } from "../fakes/services";
import { startHost, type Host } from "./host";

let services: Services;
let host: Host;

const BENCH = !!process.env.FENNLOW_ACCOUNT_BENCH;

beforeAll(async () => {
  if (!BENCH) return;
  services = await startServices();
  host = await startHost({ signedIn: false, env: services.env });
});

afterAll(async () => {
  await host?.stop();
  await services?.close();
});

// Asynchronous: the fake services answer from this same process.
const run = async (args: string[]) => (await promisify(execFile)("curl", args, { encoding: "utf8" })).stdout;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** One sign-in: the time from the browser's callback to the command's answer. */
async function timedSignIn(index: number): Promise<number> {
  const answer = host.call("sign_in");
  let opened: string[] = [];
  await expect.poll(async () => (opened = (await host.test("opened")) as string[]).length).toBeGreaterThan(index);
  const authorize = await fetch(opened[index], { redirect: "manual" });
  const callback = authorize.headers.get("location")!;
  const begun = performance.now();
  await (await fetch(callback)).text();
  const result = await answer;
  const took = performance.now() - begun;
  expect(result.ok).toBe(true);
  return took;
}

/** The same work by curl: a code from the provider, the token request, the account request. */
async function timedByCurl(): Promise<number> {
  const verifier = randomBytes(32).toString("base64url");
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  const redirect = "http://127.0.0.1:9/callback";
  const authorize = `${services.url}/authorize?response_type=code&client_id=fnl_desktopB7q2Kx9mWp4Lz3R&redirect_uri=${encodeURIComponent(redirect)}&state=s&nonce=n&code_challenge=${challenge}&code_challenge_method=S256`;
  const location = await run(["-s", "-o", "/dev/null", "-w", "%{redirect_url}", authorize]);
  const code = new URL(location).searchParams.get("code")!;
  const begun = performance.now();
  const tokens = JSON.parse(
    await run([
      "-s",
      "-X",
      "POST",
      `${services.url}/token`,
      "-H",
      "accept: application/json",
      "--data-urlencode",
      "client_id=fnl_desktopB7q2Kx9mWp4Lz3R",
      "--data-urlencode",
      "grant_type=authorization_code",
      "--data-urlencode",
      `code=${code}`,
      "--data-urlencode",
      `redirect_uri=${redirect}`,
      "--data-urlencode",
      `code_verifier=${verifier}`,
    ]),
  ) as { id_token: string };
  await run([
    "-s",
    "-X",
    "POST",
    `${services.url}/api/account/tessarin`,
    "-H",
    "content-type: application/json",
    "--data",
    JSON.stringify({ idToken: tokens.id_token, device: "bench", deviceId: "00000000-0000-4000-8000-000000000000" }),
  ]);
  return performance.now() - begun;
}

describe.skipIf(!BENCH)("a browser sign-in", () => {
  it("finishes a sign-in about as fast as its requests by hand", async () => {
    await timedSignIn(0); // the first one fetches discovery and keys
    const ours: number[] = [];
    const curl: number[] = [];
    for (let i = 1; i <= 7; i++) {
      ours.push(await timedSignIn(i));
      curl.push(await timedByCurl());
    }
    const ratio = median(ours) / median(curl);
    console.log(
      `sign-in after the callback: median ${median(ours).toFixed(1)} ms; curl, same requests: median ${median(curl).toFixed(1)} ms; ratio ${ratio.toFixed(2)}`,
    );
    // The figure is reported; the check only catches a sign-in that waits on something it should not.
    expect(ratio).toBeLessThan(3);
  });
});
