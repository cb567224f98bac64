// The page's side of the writes worker: one worker, started on first use, sent each project as
// its changes since the last. Where no worker can start, or once it failed, callers make the
// write on the page's thread.
import type { Project } from "@fennlow/engine";
import { projectDelta, type WriteAnswer, type WriteJob, type WriteRequest } from "./project_writes";

let worker: Worker | null | undefined;
let sent: Project | null = null;
let nextRequest = 0;
const requests = new Map<number, { ok: (bytes: Uint8Array) => void; fail: (error: unknown) => void }>();

function writesWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./writes_worker.ts", import.meta.url), { type: "module" });
    w.addEventListener("message", (e: MessageEvent<WriteAnswer>) => {
      const answer = e.data;
      const request = requests.get(answer.id);
      requests.delete(answer.id);
      if ("bytes" in answer) request?.ok(answer.bytes);
      else {
        // What the worker holds is unknown now: the next project goes whole.
        sent = null;
        request?.fail(answer.error);
      }
    });
    w.addEventListener("error", () => {
      w.terminate();
      worker = null;
      for (const r of requests.values()) r.fail("The writes worker stopped.");
      requests.clear();
    });
    worker = w;
  } catch {
    worker = null;
  }
  return worker;
}

/** The encoded arguments of the write, made off the page's thread; null where no worker runs. */
export function encodeOffThread(job: WriteJob, project: Project): Promise<Uint8Array> | null {
  const w = writesWorker();
  if (!w) return null;
  const id = ++nextRequest;
  return new Promise((ok, fail) => {
    requests.set(id, { ok, fail });
    try {
      w.postMessage({ id, job, project: projectDelta(project, sent) } satisfies WriteRequest);
      sent = project;
    } catch (error) {
      requests.delete(id);
      // The worker may hold a project that is not the one last sent: send the next one whole.
      sent = null;
      fail(error);
    }
  });
}
