import { beforeEach, describe, expect, it } from "vitest";
import { add_marker, new_project, type Marker, type Project } from "@fennlow/engine";
import {
  chapterText,
  currentMarkerId,
  deleteMarker,
  nextColour,
  renameMarker,
  saveChapters,
  setMarkerColour,
  setMarkerDone,
  setMarkerNote,
  setMarkerTodo,
  type ChapterFiles,
} from "../src/editor/markers/markers";
import { closeProject, openProject, undo, useEditor } from "../src/editor/store";
import { useToasts } from "../src/kit/toast";

const mark = (t: number, name: string, id = `marker_${t}`): Marker => ({ id, t, name, colour: "ember" });
const toasts = () => useToasts.getState().list.map((t) => [t.text, t.tone]);
const marker = () => useEditor.getState().project!.markers[0];

function projectWithMarker(): Project {
  return add_marker(new_project({ name: "Trip" }), 2);
}

beforeEach(() => {
  closeProject();
  useToasts.setState({ list: [] });
});

describe("chapter text", () => {
  it("writes named markers by time, with a start line when the first comes later", () => {
    const cases: [Marker[], string][] = [
      [[mark(3723, "End"), mark(5, "Intro")], "0:00 Start\n0:05 Intro\n1:02:03 End\n"],
      [[mark(0.4, " Cold open "), mark(65.9, "Two")], "0:00 Cold open\n1:05 Two\n"],
      [[mark(1, "At one")], "0:00 Start\n0:01 At one\n"],
      [[mark(600, "Ten"), mark(3, "  ")], "0:00 Start\n10:00 Ten\n"],
      [[mark(4, ""), mark(9, " ")], ""],
      [[], ""],
    ];
    for (const [markers, text] of cases) expect(chapterText(markers)).toBe(text);
  });

  it("asks for names first, or saves the list and offers to show it", async () => {
    const calls: unknown[][] = [];
    const files = (answer: string | null | Error): ChapterFiles => ({
      saveTextFile: (...args) => (
        calls.push(["save", ...args]),
        answer instanceof Error ? Promise.reject({ code: "io", message: answer.message }) : Promise.resolve(answer)
      ),
      revealPath: (path) => (calls.push(["reveal", path]), Promise.resolve(null)),
    });
    openProject(projectWithMarker(), null);
    await saveChapters(files("/x/Trip chapters.txt"));
    expect(toasts()).toEqual([["Name a few markers first. Each named marker becomes a chapter.", "info"]]);
    expect(calls).toEqual([]);

    renameMarker(marker().id, "Harbour");
    useToasts.setState({ list: [] });
    await saveChapters(files("/x/Trip chapters.txt"));
    expect(calls).toEqual([["save", "Trip chapters", "txt", "0:00 Start\n0:02 Harbour\n"]]);
    const shown = useToasts.getState().list[0];
    expect([shown.text, shown.tone, shown.action?.label]).toEqual(["Chapters saved.", "success", "Show"]);
    shown.action!.run();
    expect(calls[1]).toEqual(["reveal", "/x/Trip chapters.txt"]);

    useToasts.setState({ list: [] });
    await saveChapters(files(null));
    expect(toasts()).toEqual([]);
    await saveChapters(files(new Error("Fennlow can't open that file.")));
    expect(toasts()).toEqual([["Fennlow can't open that file.", "error"]]);
  });
});

describe("marker list", () => {
  it("cycles colours in the offered order", () => {
    expect(["ember", "gold", "green", "blue", "grey"].map((c) => nextColour(c as Marker["colour"]))).toEqual([
      "gold",
      "green",
      "blue",
      "grey",
      "ember",
    ]);
  });

  it("takes the last marker at or before the playhead as the current one", () => {
    const list = [mark(1, "a", "a"), mark(2, "b", "b"), mark(2, "c", "c")];
    expect([0.5, 1, 1.99, 2, 9].map((t) => currentMarkerId(list, t))).toEqual([null, "a", "a", "c", "c"]);
  });
});

describe("marker edits", () => {
  it("makes each change one step that undo takes back; typing a name is one step", () => {
    openProject(projectWithMarker(), null);
    const id = marker().id;
    const seen: Partial<Marker>[] = [];
    const keep = () => {
      const { name, colour, todo, done, note } = marker();
      seen.push({ name, colour, todo, done, note });
    };
    keep();
    for (const name of ["H", "Ha", "Harbour"]) renameMarker(id, name);
    keep();
    setMarkerColour(id, "blue");
    keep();
    setMarkerTodo(id, true);
    keep();
    setMarkerDone(id, true);
    keep();
    setMarkerNote(id, "Check the horizon");
    keep();
    expect(seen.at(-1)).toEqual({ name: "Harbour", colour: "blue", todo: true, done: true, note: "Check the horizon" });
    expect(useEditor.getState().undoLabel).toBe("Marker note");

    // A to-do turned off forgets that it was done.
    setMarkerTodo(id, false);
    expect([marker().todo, marker().done]).toEqual([undefined, undefined]);
    undo();
    for (let i = seen.length - 1; i > 0; i--) {
      const { name, colour, todo, done, note } = marker();
      expect({ name, colour, todo, done, note }).toEqual(seen[i]);
      undo();
    }
    expect(marker().name).toBe("");

    deleteMarker(id);
    expect(useEditor.getState().project!.markers).toEqual([]);
    expect(useEditor.getState().undoLabel).toBe("Delete marker");
    undo();
    expect(marker().id).toBe(id);
  });

  it("removes a note left empty", () => {
    const p = projectWithMarker();
    p.markers[0].note = "Old note";
    openProject(p, null);
    setMarkerNote(marker().id, "");
    expect("note" in marker()).toBe(false);
    undo();
    expect(marker().note).toBe("Old note");
  });

  it("shows a refusal when the marker went, and changes nothing", () => {
    openProject(projectWithMarker(), null);
    const before = useEditor.getState().project;
    expect(renameMarker("marker_gone", "x")).toBe(false);
    expect(toasts()).toEqual([["That marker is not there any more.", "error"]]);
    expect(useEditor.getState().project).toBe(before);
  });
});
