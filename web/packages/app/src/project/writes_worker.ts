// Makes the project's long writes (the recovery copy, saves) off the page's thread: a long
// project takes a good part of a second to write out and encode, which would stop the
// timeline's frames meanwhile. The bytes go back as a Blob: the page hands it to its request as
// it is, where bytes of its own would be copied into the request on the page's thread (a third
// of a second for a long project on a busy machine).
import { writesWorker, type WriteAnswer, type WriteMessage } from "./project_writes";

const scope = globalThis as unknown as {
  addEventListener(type: "message", listener: (e: MessageEvent<WriteMessage>) => void): void;
  postMessage(message: WriteAnswer<Blob>): void;
};

const answer = writesWorker();
scope.addEventListener("message", (e) => {
  const a = answer(e.data);
  if (a)
    scope.postMessage("bytes" in a ? { id: a.id, bytes: new Blob([a.bytes as Uint8Array<ArrayBuffer>], { type: "application/json" }) } : a);
});
