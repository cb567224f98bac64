// Makes the project's long writes (the recovery copy, saves) off the page's thread: a long
// project takes a good part of a second to write out and encode, which would stop the
// timeline's frames meanwhile.
import { writesWorker, type WriteAnswer, type WriteMessage } from "./project_writes";

const scope = globalThis as unknown as {
  addEventListener(type: "message", listener: (e: MessageEvent<WriteMessage>) => void): void;
  postMessage(message: WriteAnswer, transfer?: Transferable[]): void;
};

const answer = writesWorker();
scope.addEventListener("message", (e) => {
  const a = answer(e.data);
  if (a) scope.postMessage(a, "bytes" in a ? [a.bytes.buffer as ArrayBuffer] : []);
});
