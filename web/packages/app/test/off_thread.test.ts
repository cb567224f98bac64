import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { make_clip, make_track, move_clips, new_project, type Project } from "@fennlow/engine";
import { encodedWrite, writesWorker, type EncodedBytes, type WriteJob, type WriteMessage } from "../src/project/project_writes";

type OffThread = typeof import("../src/project/off_thread");

/** A worker in the test's own thread: every message copied as a real one is, answered later. */
class FakeWorker extends EventTarget {
  static last: FakeWorker;
  answer = writesWorker();
  messages: WriteMessage[] = [];
  constructor() {
    super();
    FakeWorker.last = this;
  }
  postMessage(message: WriteMessage) {
    const copy = structuredClone(message);
    this.messages.push(copy);
    setTimeout(() => {
      const a = this.answer(copy);
      if (a) this.dispatchEvent(new MessageEvent("message", { data: a }));
    }, 0);
  }
  terminate() {}
}

/** A project with overlay tracks of these many clips, back to back, above its own tracks. */
function project(counts: number[]): Project {
  const p = new_project({ name: "Long" });
  const overlays = counts.map((n, ti) => {
    const t = make_track("video", `V${ti}`);
    for (let i = 0; i < n; i++) t.clips.push(make_clip({ start: i, duration: 1, name: `c${ti}.${i}` }));
    return t;
  });
  p.tracks = [...overlays, ...p.tracks];
  return p;
}

const text = (bytes: EncodedBytes) => (bytes instanceof Blob ? bytes.text() : new TextDecoder().decode(bytes));
const clipsIn = (m: WriteMessage): number =>
  "job" in m
    ? m.project.tracks.reduce<number>((n, t) => n + (typeof t === "object" && "clips" in t ? t.clips.length : 0), 0)
    : "clips" in m
      ? m.clips.length
      : 0;

let off: OffThread;
beforeEach(async () => {
  vi.useFakeTimers();
  vi.stubGlobal("Worker", FakeWorker);
  vi.resetModules();
  off = await import("../src/project/off_thread");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("writes made off the page's thread", () => {
  it.each([
    ["short tracks", [3, 40], 0],
    ["a track just over a piece", [3, 51], 2],
    ["long tracks", [250, 600, 20], 5 + 12],
  ])("gives the page's own bytes for %s, no message carrying more than a piece of clips", async (_what, counts, pieces) => {
    const job: WriteJob = { kind: "save", path: "/p.fennlow" };
    const p = project(counts);
    const out = off.encodeOffThread(job, p)!;
    await vi.advanceTimersByTimeAsync(100);
    expect(await text(await out)).toBe(text(encodedWrite(job, p)));
    const messages = FakeWorker.last.messages;
    expect(messages.filter((m) => "clips" in m && !("job" in m))).toHaveLength(pieces);
    for (const m of messages) expect(clipsIn(m)).toBeLessThanOrEqual(off.PIECE_CLIPS);
  });

  it("sends a later project as its changes, and keeps requests in order while pieces go", async () => {
    const job: WriteJob = { kind: "copy", path: null, savedAt: 1 };
    // An edit puts every track in the form edits leave it; the next shares what it leaves alone.
    const start = project([300, 300]);
    const first = move_clips(start, [start.tracks[0].clips[0].id], { deltaTime: 0.5 });
    const moved = move_clips(first, [first.tracks[1].clips[0].id], { deltaTime: 0.5 });
    // The second asked for while the first's pieces are still going.
    const a = off.encodeOffThread(job, first)!;
    const b = off.encodeOffThread(job, moved)!;
    await vi.advanceTimersByTimeAsync(100);
    expect(await text(await a)).toBe(text(encodedWrite(job, first)));
    expect(await text(await b)).toBe(text(encodedWrite(job, moved)));
    const requests = FakeWorker.last.messages.filter((m) => "job" in m);
    expect(requests).toHaveLength(2);
    // Tracks the move left alone go as their place in the project sent before.
    const shared = moved.tracks.filter((t, i) => t === first.tracks[i]).length;
    expect(shared).toBeGreaterThan(0);
    expect((requests[1] as Extract<WriteMessage, { job: WriteJob }>).project.tracks.filter((t) => typeof t === "number")).toHaveLength(
      shared,
    );
  });

  it("answers an error for a request whose pieces are missing, and refuses a change against it", () => {
    const answer = writesWorker();
    const job: WriteJob = { kind: "copy", path: null, savedAt: 1 };
    const whole = { base: false, changed: { ...project([]) }, removed: [], tracks: [] };
    expect(answer({ id: 1, job, project: whole })).toMatchObject({ id: 1 });
    expect(answer({ id: 2, job, project: { ...whole, tracks: [{ piece: 7 }] } })).toMatchObject({
      id: 2,
      error: expect.stringContaining("pieces"),
    });
    // The worker's project is unknown after a failure: a change against it is refused too.
    expect(answer({ id: 3, job, project: { base: true, changed: {}, removed: [], tracks: [] } })).toMatchObject({
      id: 3,
      error: expect.any(String),
    });
  });
});
