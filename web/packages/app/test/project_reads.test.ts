import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { default_text_style, make_clip, make_track, new_project, parse_project, serialize_project, type Project } from "@fennlow/engine";
import { projectAssembler, READ_PIECE_CLIPS, readMessages, type ReadMessage, type ReadRequest } from "../src/project/project_reads";

type OffThread = typeof import("../src/project/read_off_thread");

/** A worker in the test's own thread: the request handed over, each answer a message of its own. */
class FakeWorker extends EventTarget {
  static last: FakeWorker;
  requests: ReadRequest[] = [];
  fails = false;
  constructor() {
    super();
    FakeWorker.last = this;
  }
  postMessage(message: ReadRequest, transfer: Transferable[]) {
    const copy = structuredClone(message, { transfer });
    this.requests.push(copy);
    if (this.fails) {
      setTimeout(() => this.dispatchEvent(new Event("error")), 0);
      return;
    }
    for (const answer of readMessages(copy)) {
      const data = structuredClone(answer);
      setTimeout(() => this.dispatchEvent(new MessageEvent("message", { data })), 0);
    }
  }
  terminate() {}
}

/** A project with a title track of `titles` titles above its own tracks. */
function project(titles: number): Project {
  const p = new_project({ name: "Long titles" });
  const t = make_track("text", "Titles");
  for (let i = 0; i < titles; i++) {
    t.clips.push(
      make_clip({
        start: i * 2,
        duration: 2,
        name: `T${i}`,
        text: {
          text: `Line ${i}\n`.repeat(20),
          style: default_text_style(),
          animIn: "none",
          animOut: "none",
          animInDuration: 0,
          animOutDuration: 0,
        },
      }),
    );
  }
  p.tracks = [t, ...p.tracks];
  return p;
}

const answerBytes = (json: string, missing: unknown = ["asset_1"]) =>
  new TextEncoder().encode(JSON.stringify({ path: "/v/Long titles.fennlow", json, missing })).buffer as ArrayBuffer;

/** Every message of one request through a fresh assembler: its answer, or the error it threw. */
function assemble(messages: ReadMessage[]) {
  const take = projectAssembler();
  try {
    let out = null;
    for (const m of messages) out = take(structuredClone(m)) ?? out;
    return out;
  } catch (error) {
    return { error: (error as Error).message };
  }
}

describe("reading an opened project", () => {
  it.each([
    ["a short project", 3],
    ["a title track just over a piece", READ_PIECE_CLIPS + 1],
    ["a long title track", 5 * READ_PIECE_CLIPS + 7],
  ])("gives back %s as parsing its text gives it, no message carrying more than a piece of clips", (_what, titles) => {
    const text = serialize_project(project(titles));
    const messages = readMessages({ id: 1, bytes: answerBytes(text) });
    for (const m of messages) {
      const clips = "clips" in m ? m.clips.length : "head" in m ? Math.max(...m.head.project.tracks.map((t) => t.clips.length)) : 0;
      expect(clips).toBeLessThanOrEqual(READ_PIECE_CLIPS);
    }
    expect(assemble(messages)).toEqual({ path: "/v/Long titles.fennlow", project: parse_project(text), missing: ["asset_1"] });
  });

  it.each([
    ["a file that is not a project", answerBytes('{"nope": 1}')],
    ["text that is not JSON", answerBytes("{")],
    ["an answer that is not JSON", new TextEncoder().encode("<html>").buffer as ArrayBuffer],
  ])("says so for %s", (_what, bytes) => {
    expect(assemble(readMessages({ id: 1, bytes }))).toEqual({ error: "This file is not a Fennlow project." });
  });
});

describe("reading off the page's thread", () => {
  let off: OffThread;
  beforeEach(async () => {
    vi.stubGlobal("Worker", FakeWorker);
    vi.resetModules();
    off = await import("../src/project/read_off_thread");
  });
  afterEach(() => vi.unstubAllGlobals());

  it("hands the bytes over and answers each request with its own project", async () => {
    const [a, b] = [project(120), project(2)];
    const bytes = answerBytes(serialize_project(a), []);
    const reading = [off.readOpenedProject(bytes), off.readOpenedProject(answerBytes(serialize_project(b), []))];
    // Handed over, not copied: the page's buffer is empty now.
    expect(bytes.byteLength).toBe(0);
    const [gotA, gotB] = await Promise.all(reading);
    expect(gotA.project).toEqual(parse_project(serialize_project(a)));
    expect(gotB.project).toEqual(parse_project(serialize_project(b)));
  });

  it("rejects with the sentence of a file that is not a project, and with one when the worker stops", async () => {
    await expect(off.readOpenedProject(answerBytes('{"nope": 1}'))).rejects.toThrow("This file is not a Fennlow project.");
    FakeWorker.last.fails = true;
    await expect(off.readOpenedProject(answerBytes(serialize_project(project(1))))).rejects.toThrow("The project could not be read.");
  });
});
