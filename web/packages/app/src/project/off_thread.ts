// The page's side of the writes worker: one worker, started on first use, sent each project as
// its changes since the last. Where no worker can start, or once it failed, callers make the
// write on the page's thread.
import type { Project, Track } from "@fennlow/engine";
import { projectDelta, type EncodedBytes, type WriteAnswer, type WriteJob, type WriteMessage } from "./project_writes";

/**
 * Clips of a track sent in one message. Copying a message takes the page's thread; a track of
 * hundreds of clips (every track, after an edit that touched them all) goes in pieces of this
 * many, each in a task of its own, so frames keep coming meanwhile.
 */
export const PIECE_CLIPS = 50;

let worker: Worker | null | undefined;
let sent: Project | null = null;
let nextRequest = 0;
let nextPiece = 0;
/** Requests are sent one after another: a request's pieces never mix with another's. */
let sending: Promise<void> = Promise.resolve();
const requests = new Map<number, { ok: (bytes: EncodedBytes) => void; fail: (error: unknown) => void }>();

function writesWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === "undefined") return null;
  try {
    const w = new Worker(new URL("./writes_worker.ts", import.meta.url), { type: "module" });
    w.addEventListener("message", (e: MessageEvent<WriteAnswer<EncodedBytes> | null>) => {
      const answer = e.data;
      if (!answer) return;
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

const nextTask = () => new Promise<void>((go) => setTimeout(go, 0));

/** Sends one request, its long tracks ahead in pieces with a task between each two messages. */
async function send(w: Worker, id: number, job: WriteJob, project: Project): Promise<void> {
  const delta = projectDelta(project, sent);
  // Whatever happens below, the worker's project is the one of this request or unknown.
  sent = null;
  let yielded = false;
  for (let i = 0; i < delta.tracks.length; i++) {
    const t = delta.tracks[i];
    if (typeof t === "number" || "piece" in t || t.clips.length <= PIECE_CLIPS) continue;
    const piece = ++nextPiece;
    const { clips, ...members } = t as Track;
    w.postMessage({ piece, track: members } satisfies WriteMessage);
    for (let from = 0; from < clips.length; from += PIECE_CLIPS) {
      await nextTask();
      w.postMessage({ piece, clips: clips.slice(from, from + PIECE_CLIPS) } satisfies WriteMessage);
    }
    delta.tracks[i] = { piece };
    yielded = true;
  }
  if (yielded) await nextTask();
  // A worker that stopped meanwhile has failed the request already.
  if (worker !== w || !requests.has(id)) return;
  w.postMessage({ id, job, project: delta } satisfies WriteMessage);
  sent = project;
}

/** The encoded arguments of the write, made off the page's thread; null where no worker runs. */
export function encodeOffThread(job: WriteJob, project: Project): Promise<EncodedBytes> | null {
  const w = writesWorker();
  if (!w) return null;
  const id = ++nextRequest;
  return new Promise((ok, fail) => {
    requests.set(id, { ok, fail });
    sending = sending.then(() =>
      send(w, id, job, project).catch((error) => {
        requests.delete(id);
        // The worker may hold a project that is not the one last sent: send the next one whole.
        sent = null;
        fail(error);
      }),
    );
  });
}
