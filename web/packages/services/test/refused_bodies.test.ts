// A body the services will not take is answered, not cut off: clients on Node's fetch (as web
// assistants are) go on sending while the answer comes, and must read the refusal rather than a
// reset connection.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { postJson, signIn, spawnServices, tempDir, unique, type Spawned } from "./helpers.js";

const MiB = 1024 * 1024;
let services: Spawned;
let assistant: string;
let identity: string;

beforeAll(async () => {
  // A process of its own: in the test's own process the answer and the body never race.
  services = await spawnServices(join(await tempDir(), "state"), { FENNLOW_SERVICES_DRIVE_MAX_FILE: String(8 * MiB) });
  const { credential } = (await (await fetch(`${services.url}/api/relay/devices`, { method: "POST" })).json()) as { credential: string };
  const { code } = (await (
    await fetch(`${services.url}/api/relay/code`, { method: "POST", headers: { authorization: `Bearer ${credential}` } })
  ).json()) as { code: string };
  assistant = (await postJson(`${services.url}/api/relay/pair`, { code })).body.token as string;
  identity = (await signIn(services.url, { email: unique("bodies"), password: "refused-bodies", signUp: true })).access_token;
}, 60_000);
afterAll(async () => {
  await services?.stop();
});

describe("a body over the limit", () => {
  const nine = Buffer.alloc(9 * MiB, 0x20);
  it.each([
    [
      "a relayed call",
      "POST",
      "/api/relay/call",
      () => ({ authorization: `Bearer ${assistant}`, "content-type": "application/json" }),
      413,
    ],
    ["a Drive file", "PUT", "/api/apps/v1/drive/files/big.bin", () => ({ authorization: `Bearer ${identity}` }), 413],
    ["a Drive file with an unknown token", "PUT", "/api/apps/v1/drive/files/big.bin", () => ({ authorization: "Bearer nope" }), 401],
    ["a token request", "POST", "/token", () => ({ "content-type": "application/x-www-form-urlencoded" }), 413],
  ])("gets its answer and sentence every time: %s", async (_name, method, path, headers, status) => {
    const seen: string[] = [];
    for (let i = 0; i < 12; i++) {
      try {
        const res = await fetch(`${services.url}${path}`, { method, headers: headers(), body: nine });
        const body = (await res.json()) as { error?: string; error_description?: string };
        const sentence = [body.error, body.error_description].find((t) => typeof t === "string" && / .*\.$/.test(t));
        seen.push(`${res.status}${status === 413 ? ` ${sentence === undefined ? "without a sentence" : "with a sentence"}` : ""}`);
      } catch (error) {
        seen.push(`failed: ${String((error as { cause?: { code?: string } }).cause?.code ?? error)}`);
      }
    }
    expect(seen).toEqual(Array(12).fill(status === 413 ? `${status} with a sentence` : `${status}`));
    // The connection that carried a refused body may carry the next call.
    expect((await fetch(`${services.url}/api/account/config`)).status).toBe(200);
  });
});
