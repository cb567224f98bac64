// Reads opened project files off the page's thread: parsing and checking a long project takes
// seconds, which would stop the page's frames meanwhile.
import { readMessages, type ReadMessage, type ReadRequest } from "./project_reads";

const scope = globalThis as unknown as {
  addEventListener(type: "message", listener: (e: MessageEvent<ReadRequest>) => void): void;
  postMessage(message: ReadMessage): void;
};

scope.addEventListener("message", (e) => {
  for (const message of readMessages(e.data)) scope.postMessage(message);
});
