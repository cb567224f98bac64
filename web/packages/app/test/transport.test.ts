import { describe, expect, it } from "vitest";
import { readBytes } from "../src/shell/transport";

/** An answer whose body comes in the given pieces, announcing `length` bytes when given. */
function answer(pieces: number[][], length?: number): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const p of pieces) controller.enqueue(new Uint8Array(p));
      controller.close();
    },
  });
  return new Response(body, { headers: length === undefined ? {} : { "content-length": String(length) } });
}

describe("a binary answer", () => {
  it.each([
    ["in pieces, into one buffer of its length", [[1, 2], [3], [4, 5, 6]], 6, [1, 2, 3, 4, 5, 6]],
    ["whole", [[7, 8, 9]], 3, [7, 8, 9]],
    ["without a length", [[1], [2, 3]], undefined, [1, 2, 3]],
  ])("is read %s", async (_, pieces, length, bytes) => {
    expect([...new Uint8Array(await readBytes(answer(pieces, length)))]).toEqual(bytes);
  });

  it.each([
    ["cut short", [[1, 2]], 3, "The native side's answer was cut short."],
    [
      "longer than announced",
      [
        [1, 2],
        [3, 4],
      ],
      3,
      "The native side answered more than it announced.",
    ],
  ])("is refused when %s", async (_, pieces, length, sentence) => {
    await expect(readBytes(answer(pieces, length))).rejects.toBe(sentence);
  });
});
