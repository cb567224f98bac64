import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  RECENT_KEY,
  actionScore,
  cleanRecent,
  paletteScore,
  paletteSections,
  pushRecent,
  readRecent,
  rememberRecent,
} from "../src/editor/palette";

describe("palette scoring", () => {
  it.each([
    // text, query, score
    ["Split at playhead", "", 1],
    ["Split at playhead", "  SPL ", 100 - 0.1 * 17],
    ["Add cross dissolve", "cross", 80 - 1],
    ["Add cross dissolve", "ross", 60],
    ["Export", "xpt", 30 - 0.2 * 3],
    ["Export", "tpx", 0],
    ["Undo", "undone", 0],
  ])("%j against %j scores %d", (text, query, score) => {
    expect(paletteScore(text, query)).toBeCloseTo(score, 6);
  });

  it("ranks an action starting with the query above one that holds it later", () => {
    const actions = [
      { id: "a.display", label: "Display splash", group: "View" },
      { id: "edit.split", label: "Split", group: "Clip" },
    ];
    const [best] = paletteSections(actions, "spl", []);
    expect(best.title).toBe("Best matches");
    expect(best.actions.map((a) => a.id)).toEqual(["edit.split", "a.display"]);
  });

  it("finds an action by its group's name at four fifths of the score", () => {
    const action = { id: "seq.addVideo", label: "Add video track", group: "Sequence" };
    expect(paletteScore(action.label, "seq")).toBe(0);
    expect(actionScore(action, "seq")).toBeCloseTo(0.8 * (100 - 0.1 * "sequence add video track".length), 6);
  });

  it("answers no sections when nothing matches", () => {
    expect(paletteSections([{ id: "x", label: "Export", group: "File" }], "zzz", [])).toEqual([]);
  });

  it("lists recent actions first with no query, then every other action under its group", () => {
    const actions = [
      { id: "file.save", label: "Save", group: "File" },
      { id: "edit.undo", label: "Undo", group: "Edit" },
      { id: "file.export", label: "Export", group: "File" },
    ];
    const sections = paletteSections(actions, "", ["file.export", "gone.action"]);
    expect(sections.map((s) => [s.title, s.showGroup, s.actions.map((a) => a.id)])).toEqual([
      ["Recent", true, ["file.export"]],
      ["File", false, ["file.save"]],
      ["Edit", false, ["edit.undo"]],
    ]);
  });
});

// The page's local storage, as a plain map.
const stored = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (k: string) => stored.get(k) ?? null,
  setItem: (k: string, v: string) => void stored.set(k, String(v)),
  clear: () => stored.clear(),
});

describe("recent palette actions", () => {
  beforeEach(() => localStorage.clear());

  it("puts the newest first, once, and keeps five", () => {
    let list: string[] = [];
    for (const id of ["a", "b", "c", "a", "d", "e", "f"]) list = pushRecent(list, id);
    expect(list).toEqual(["f", "e", "d", "a", "c"]);
  });

  it("is stored under its key and read back", () => {
    rememberRecent("edit.split");
    rememberRecent("file.export");
    rememberRecent("edit.split");
    expect(JSON.parse(localStorage.getItem(RECENT_KEY)!)).toEqual(["edit.split", "file.export"]);
    expect(readRecent()).toEqual(["edit.split", "file.export"]);
    expect(readRecent((id) => id !== "file.export")).toEqual(["edit.split"]);
  });

  it.each([
    ["not JSON", "{oops", []],
    ["an object", '{"a":1}', []],
    ["mixed values", '["a", 3, null, "a", "", "b"]', ["a", "b"]],
    ["too many", '["a","b","c","d","e","f","g"]', ["a", "b", "c", "d", "e"]],
  ])("reads a damaged entry (%s) safely", (_name, stored, expected) => {
    localStorage.setItem(RECENT_KEY, stored);
    expect(readRecent()).toEqual(expected);
  });

  it("cleans a value that is not a list to none", () => {
    expect(cleanRecent("edit.split")).toEqual([]);
  });

  it("still runs when storage refuses to write", () => {
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(rememberRecent("edit.split")).toEqual(["edit.split"]);
    vi.restoreAllMocks();
  });
});
