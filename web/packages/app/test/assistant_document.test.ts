// The assistant's edits meet the same document rules as every other caller's: a call that
// would leave a project the reader refuses, or reads back otherwise, is refused with a sentence
// and changes nothing, and the project saved after it opens again as it is.
import { describe, expect, it } from "vitest";
import { add_assets, append_clip, new_project, parse_project, serialize_project, type Asset, type Project } from "@fennlow/engine";
import { createMethods, runMethod, type EditorPort } from "../src/assistant/methods";

const video: Asset = {
  id: "a",
  kind: "video",
  name: "a.mp4",
  path: "/media/a.mp4",
  hash: "a".padEnd(64, "0"),
  size: 1000,
  duration: 10,
  hasAudio: true,
  width: 1920,
  height: 1080,
};

/** An editor with one project of one clip; only what the editing methods use. */
function editor() {
  let project: Project = append_clip(add_assets(new_project({ name: "Trip" }), [video]), "a", { id: "c1" });
  const port = {
    screen: () => "editor",
    project: () => project,
    path: () => "/p/Trip.fennlow",
    apply: (next: Project) => {
      project = next;
    },
    stickerIds: async () => ["1f600"],
    now: () => 1,
  } as unknown as EditorPort;
  return { methods: createMethods(port), project: () => project };
}

// [method, arguments]: the calls that once left a project that would not open, or broke its export.
const calls: [string, Record<string, unknown>][] = [
  ["text.add", { text: "Hi", at: 1e308 }],
  ["text.add", { text: "Hi", at: 0, duration: 1e308 }],
  ["text.add", { text: "Hi", at: 0, style: { font: 5 } }],
  ["text.add", { text: "Hi", at: 0, style: { colour: "red" } }],
  ["text.add", { text: "Hi", at: 0, style: { colour: "#12345" } }],
  ["text.add", { text: "Hi", at: 0, style: { align: "middle" } }],
  ["text.add", { text: "Hi", at: 0, style: { italic: "yes" } }],
  ["text.add", { text: "Hi", at: 0, style: { glow: 3 } }],
  ["shape.add", { at: 1e308 }],
  ["sticker.add", { stickerId: "1f600", at: 1e308 }],
  ["timeline.add", { assetId: "a", mode: "insert", at: 1e308 }],
  ["timeline.add", { assetId: "a", mode: "connect", at: 1e308 }],
  ["timeline.move", { clipIds: ["c1"], delta: 1e308 }],
  ["timeline.move", { clipIds: ["c1"], delta: 1e300 }],
  ["captions.add", { captions: [{ start: 0, end: 1e308, text: "Hi" }] }],
];

describe("the assistant's edits", () => {
  it.each(calls)("%s %j is refused with a sentence, and the saved project opens as it was", async (method, args) => {
    const { methods, project } = editor();
    const before = serialize_project(project());
    const answer = await runMethod(methods, method, args);
    const saved = serialize_project(project());
    expect(serialize_project(parse_project(saved))).toBe(saved);
    // A sentence may open on the argument it names ("at goes from 0 to 86400 s.").
    expect(answer).toMatchObject({ ok: false, error: expect.stringMatching(/^[A-Za-z][^\n]*[.]$/) });
    expect(saved).toBe(before);
  });
});
