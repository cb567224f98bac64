// Record identifiers: a prefix, "_" and 12 lowercase hexadecimal digits.
//
// The 12 digits are 48 bits drawn from crypto.getRandomValues, never Math.random, whose
// sequence can be guessed from earlier ids; the same bits that the first 12 digits of a
// random version-4 UUID carry. Bytes are drawn in
// batches so that reading a large project stays cheap.

interface RandomSource {
  getRandomValues<T extends ArrayBufferView>(array: T): T;
}

const HEX: string[] = [];
for (let i = 0; i < 256; i++) HEX.push((i < 16 ? "0" : "") + i.toString(16));

const POOL_SIZE = 6 * 256;
const pool = new Uint8Array(POOL_SIZE);
let used = POOL_SIZE;

function random_source(): RandomSource {
  const source = (globalThis as { crypto?: RandomSource }).crypto;
  if (!source || typeof source.getRandomValues !== "function") {
    throw new Error("Fennlow needs a secure random source to make identifiers.");
  }
  return source;
}

/** A new identifier: the prefix (default "id"), "_" and 12 random lowercase hexadecimal digits. */
export function make_id(prefix = "id"): string {
  if (used + 6 > POOL_SIZE) {
    random_source().getRandomValues(pool);
    used = 0;
  }
  const p = used;
  used += 6;
  return prefix + "_" + HEX[pool[p]] + HEX[pool[p + 1]] + HEX[pool[p + 2]] + HEX[pool[p + 3]] + HEX[pool[p + 4]] + HEX[pool[p + 5]];
}
