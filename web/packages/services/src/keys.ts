// The provider's signing keys (RS256 and ES256) and the keys that sign its cookies: made on the
// first start and kept in "keys.json", so a restart keeps every token and session valid.
import { generateKeyPairSync, randomBytes, createHash } from "node:crypto";
import { join } from "node:path";
import { JsonFile, isRecord } from "./files.js";

export interface PrivateJwk {
  kty: string;
  kid: string;
  alg: string;
  use: string;
  [member: string]: unknown;
}

export interface Keys {
  signing: PrivateJwk[];
  cookies: string[];
}

function makeJwk(alg: "RS256" | "ES256"): PrivateJwk {
  const pair = alg === "RS256" ? generateKeyPairSync("rsa", { modulusLength: 2048 }) : generateKeyPairSync("ec", { namedCurve: "P-256" });
  const jwk = pair.privateKey.export({ format: "jwk" }) as Record<string, unknown>;
  const pub = pair.publicKey.export({ format: "jwk" }) as Record<string, unknown>;
  // The key id names the public key, so it never changes for a key.
  const kid = createHash("sha256").update(JSON.stringify(pub)).digest("base64url").slice(0, 16);
  return { ...jwk, kty: String(jwk.kty), kid, alg, use: "sig" };
}

function validKeys(value: unknown): value is Keys {
  return (
    isRecord(value) &&
    Array.isArray(value.signing) &&
    value.signing.length > 0 &&
    value.signing.every((k) => isRecord(k) && typeof k.kid === "string" && typeof k.kty === "string") &&
    Array.isArray(value.cookies) &&
    value.cookies.length > 0 &&
    value.cookies.every((k) => typeof k === "string")
  );
}

export async function loadKeys(stateDir: string): Promise<Keys> {
  const file = await JsonFile.open<Keys>(join(stateDir, "keys.json"), () => ({ signing: [], cookies: [] }), validKeys);
  if (file.data.signing.length === 0) {
    await file.update((data) => {
      // RS256 first: it signs the id tokens unless a client asks for another algorithm.
      data.signing = [makeJwk("RS256"), makeJwk("ES256")];
      data.cookies = [randomBytes(32).toString("base64url")];
    });
  }
  return file.data;
}

/** The public half of each key, as the key set publishes it. */
export function publicJwks(keys: Keys): { keys: Record<string, unknown>[] } {
  const privateMembers = new Set(["d", "p", "q", "dp", "dq", "qi"]);
  return {
    keys: keys.signing.map((k) => Object.fromEntries(Object.entries(k).filter(([name]) => !privateMembers.has(name)))),
  };
}
