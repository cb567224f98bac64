// The page's side of the reads worker: one worker, started on first use, handed the bytes of
// each opened project file. Where no worker can start, or once it failed, the page reads the
// project on its own thread.
import { projectAssembler, readOpened, type OpenedProject, type ReadMessage } from "./project_reads";

let worker: Worker | null | undefined;
let nextRequest = 0;
const requests = new Map<
  number,
  { take: (m: ReadMessage) => OpenedProject | null; ok: (o: OpenedProject) => void; fail: (e: unknown) => void }
>();

function readsWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./reads_worker.ts", import.meta.url), { type: "module" });
    w.addEventListener("message", (e: MessageEvent<ReadMessage>) => {
      const request = requests.get(e.data.id);
      if (!request) return;
      try {
        const opened = request.take(e.data);
        if (!opened) return;
        requests.delete(e.data.id);
        request.ok(opened);
      } catch (error) {
        requests.delete(e.data.id);
        request.fail(error);
      }
    });
    w.addEventListener("error", () => {
      w.terminate();
      worker = null;
      for (const r of requests.values()) r.fail(new Error("The project could not be read."));
      requests.clear();
    });
    worker = w;
  } catch {
    worker = null;
  }
  return worker;
}

/** The project in an answer of `open_project` given as its bytes; rejects with the failure's sentence. */
export function readOpenedProject(bytes: ArrayBuffer): Promise<OpenedProject> {
  const w = readsWorker();
  if (!w) return Promise.resolve().then(() => readOpened(bytes));
  const id = ++nextRequest;
  return new Promise((ok, fail) => {
    requests.set(id, { take: projectAssembler(), ok, fail });
    // Handed over, not copied: the page has no more use for them.
    w.postMessage({ id, bytes }, [bytes]);
  });
}
