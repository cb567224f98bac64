// Whether the services at an address are the ones that hold a state folder. Any local program
// can listen on a port the services used before and answer their discovery document, so a
// second start or the run script reuses an address only once it has proved itself: it answers a
// fresh random challenge with an HMAC keyed by "instance.key", a secret that the instance holding
// the folder writes (0600, in the 0700 folder) each time it starts, over the challenge and the
// address it serves.
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { readFile } from "node:fs/promises";
import type { ServerResponse } from "node:http";
import { join } from "node:path";
import { writeFileAtomic } from "./files.js";
import { badRequest, sendJson } from "./http.js";

export const INSTANCE_PATH = "/api/instance";
const KEY_FILE = "instance.key";

/** Writes a new secret for this run; answers it. */
export async function newInstanceKey(stateDir: string): Promise<Buffer> {
  const key = randomBytes(32);
  await writeFileAtomic(join(stateDir, KEY_FILE), key.toString("hex"));
  return key;
}

function proof(key: Buffer, challenge: string, url: string): Buffer {
  return createHmac("sha256", key).update(`${challenge} ${url}`).digest();
}

/** The answer to GET /api/instance?challenge=HEX. */
export function answerChallenge(res: ServerResponse, key: Buffer, url: URL, issuer: string): void {
  const challenge = url.searchParams.get("challenge") ?? "";
  if (!/^[0-9a-f]{64}$/.test(challenge)) throw badRequest("The challenge must be 64 hexadecimal digits.");
  sendJson(res, 200, { proof: proof(key, challenge, issuer).toString("hex") });
}

/** True when the services at `url` prove they hold `stateDir`. */
export async function provesItself(url: string, stateDir: string): Promise<boolean> {
  let key: Buffer;
  try {
    key = Buffer.from((await readFile(join(stateDir, KEY_FILE), "utf8")).trim(), "hex");
  } catch {
    return false;
  }
  const challenge = randomBytes(32).toString("hex");
  const answer = await fetch(`${url}${INSTANCE_PATH}?challenge=${challenge}`, { signal: AbortSignal.timeout(2_000) })
    .then((r) => r.json() as Promise<{ proof?: unknown }>)
    .catch(() => undefined);
  if (typeof answer?.proof !== "string" || !/^[0-9a-f]{64}$/.test(answer.proof)) return false;
  return timingSafeEqual(Buffer.from(answer.proof, "hex"), proof(key, challenge, url));
}
