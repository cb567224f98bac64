// Makes the recovery copy's write off the page's thread: a long project takes a good part of a
// second to write out and encode, which would stop the timeline's frames meanwhile.
import { encodedCopyWrite, type CopySource } from "./recovery_text";

export interface CopyRequest {
  id: number;
  source: CopySource;
}

export type CopyAnswer = { id: number; bytes: Uint8Array } | { id: number; error: string };

const scope = globalThis as unknown as {
  addEventListener(type: "message", listener: (e: MessageEvent<CopyRequest>) => void): void;
  postMessage(message: CopyAnswer, transfer?: Transferable[]): void;
};

scope.addEventListener("message", (e) => {
  const { id, source } = e.data;
  try {
    const bytes = encodedCopyWrite(source);
    scope.postMessage({ id, bytes }, [bytes.buffer]);
  } catch (error) {
    scope.postMessage({ id, error: String(error) });
  }
});
