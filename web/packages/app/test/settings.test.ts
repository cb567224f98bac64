import { beforeEach, describe, expect, it } from "vitest";
import { ACTIONS, currentKeys, findAction } from "../src/editor/actions/registry";
import { keyLabel } from "../src/editor/actions/keys";
import { followAiAccess } from "../src/prefs/ai_access";
import { createPrefs, prefsStore, reset_prefs, set_pref } from "../src/prefs/prefs";
import {
  barPercent,
  CACHE_SEGMENTS,
  exportFolderHint,
  folderHint,
  fontRows,
  firstOfGroups,
  fontStatus,
  freedText,
  keptFontRows,
  groupsOf,
  heldAssets,
  homeOf,
  memoryHint,
  searchActions,
  secondsLabel,
  sizeText,
  usedAssets,
  withFontShown,
  type FontRow,
} from "../src/settings/logic";
import { sectionOrFirst } from "../src/settings/sections";
import { fontChoices, installedFamilies, withoutHidden } from "../src/editor/inspector/fontChoices";

beforeEach(() => reset_prefs());

describe("texts of the settings pages", () => {
  it.each([
    [2, "2 s"],
    [10, "10 s"],
    [0.8, "0.8 s"],
    [0.3, "0.3 s"],
    [1.5, "1.5 s"],
  ])("%s seconds read %s", (n, text) => expect(secondsLabel(n)).toBe(text));

  it.each([
    [0, "0 MB"],
    [499_999, "0 MB"],
    [500_000, "1 MB"],
    [12_345_678, "12 MB"],
    [99_999_999, "100 MB"],
    [100_000_000, "0.10 GB"],
    [1_234_567_890, "1.23 GB"],
    [52_000_000_000, "52.00 GB"],
  ])("%s bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [0, 10, 0],
    [1_000_000_000, 10, 10],
    [5_000_000_000, 5, 100],
    [80_000_000_000, 50, 100],
    [1_000_000_000, 0, 0],
  ])("%s bytes fill %s GB's bar to %s %%", (bytes, gb, percent) => expect(barPercent(bytes, gb)).toBe(percent));

  it("counts each cache category under its own name", () => {
    const sizes = { thumbnails: 1, waveforms: 20, proxies: 300, previews: 4000, exports: 50000, total: 54321 };
    expect(CACHE_SEGMENTS.map((s) => [s.name, s.bytes(sizes)])).toEqual([
      ["Thumbnails", 1],
      ["Waveforms", 20],
      ["Optimised copies", 300],
      ["Stock previews", 4000],
      ["Export scratch", 50000],
    ]);
  });

  it("counts files in memory and what was let go", () => {
    expect(memoryHint(1)).toBe("Strips and waveforms for 1 file are in memory");
    expect(memoryHint(0)).toBe("Strips and waveforms for 0 files are in memory");
    expect(freedText(0)).toBe("Everything in memory is in use.");
    expect(freedText(1)).toBe("Let go of 1 file not used in the open project.");
    expect(freedText(3)).toBe("Let go of 3 files not used in the open project.");
    expect(heldAssets({ thumbs: { a: [], b: "loading" }, peaks: { b: [], c: [] } })).toEqual(new Set(["a", "b", "c"]));
    expect(usedAssets(null)).toEqual(new Set());
    expect(usedAssets({ tracks: [{ clips: [{ assetId: "a" }, {}] }, { clips: [{ assetId: "c" }] }] })).toEqual(new Set(["a", "c"]));
  });

  it.each([
    [undefined, "general"],
    ["about", "about"],
    ["storage", "storage"],
    ["nonsense", "general"],
    ["About", "general"],
    ["__proto__", "general"],
  ])("section %s opens %s", (asked, shown) => expect(sectionOrFirst(asked)).toBe(shown));
});

describe("folder hints", () => {
  it.each([
    ["/home/anna/Videos/Fennlow", "/home/anna", "~/Videos/Fennlow"],
    ["/home/anna/", "/home/anna/", "~"],
    ["/home/annabel/Videos", "/home/anna", "/home/annabel/Videos"],
    ["/srv/media/Fennlow", "/home/anna", "/srv/media/Fennlow"],
    ["/home/anna/Videos", "", "/home/anna/Videos"],
  ])("%s under home %s reads %s", (folder, home, hint) => expect(folderHint(folder, home)).toBe(hint));

  it.each([
    ["/home/anna/.local/share/com.tolvdevelopers.fennlow", "/home/anna/.cache/com.tolvdevelopers.fennlow", "/home/anna"],
    ["/data/fennlow", "/home/anna/.cache/com.tolvdevelopers.fennlow", "/home/anna"],
    ["/data/fennlow", "/cache/fennlow", ""],
    ["", "", ""],
  ])("the home of %s and %s is %j", (data, cache, home) => expect(homeOf(data, cache)).toBe(home));

  it("shows Videos until an export folder is chosen", () => {
    expect(exportFolderHint("", "/home/anna")).toBe("Videos");
    expect(exportFolderHint("exports", "/home/anna")).toBe("Videos");
    expect(exportFolderHint("/home/anna/Exports", "/home/anna")).toBe("~/Exports");
  });
});

describe("searching shortcuts", () => {
  const labels = (q: string) => searchActions(ACTIONS, q, (a) => currentKeys(a).map((k) => keyLabel(k, false))).map((a) => a.label);

  it.each([
    ["", ACTIONS.length],
    ["   ", ACTIONS.length],
    ["SAVE", 2],
    ["ctrl+shift+s", 1],
    ["zzzz", 0],
  ])("%j finds %s actions", (q, n) => expect(labels(q)).toHaveLength(n));

  it("matches the label or the keys as they are shown, lower-cased and trimmed", () => {
    expect(labels(" Save ")).toEqual(["Save", "Save as"]);
    const save = keyLabel(currentKeys(findAction("file.save")!)[0], false);
    expect(save).toBe("Ctrl+S");
    expect(labels("ctrl+s")).toContain("Save");
    // Keys follow the user's overrides.
    set_pref("keys", { "file.save": ["f6"] });
    expect(labels("f6")).toEqual(["Save"]);
    expect(labels("ctrl+s")).not.toContain("Save");
  });

  it("groups in order of first appearance", () => {
    const groups = groupsOf([
      { id: "a", group: "Edit" },
      { id: "b", group: "File" },
      { id: "c", group: "Edit" },
    ]);
    expect(groups.map((g) => [g.group, g.actions.map((a) => a.id)])).toEqual([
      ["Edit", ["a", "c"]],
      ["File", ["b"]],
    ]);
  });

  it.each([
    [0, []],
    [1, [["Edit", ["a"]]]],
    [2, [["Edit", ["a", "b"]]]],
    [
      3,
      [
        ["Edit", ["a", "b"]],
        ["File", ["c"]],
      ],
    ],
    [
      5,
      [
        ["Edit", ["a", "b"]],
        ["File", ["c", "d"]],
        ["View", ["e"]],
      ],
    ],
    [
      50,
      [
        ["Edit", ["a", "b"]],
        ["File", ["c", "d"]],
        ["View", ["e"]],
      ],
    ],
  ])("builds the first %i rows of the groups, in order", (limit, want) => {
    const groups = [
      { group: "Edit", actions: ["a", "b"] },
      { group: "File", actions: ["c", "d"] },
      { group: "View", actions: ["e"] },
    ];
    expect(firstOfGroups(groups, limit).map((g) => [g.group, g.actions])).toEqual(want);
  });
});

describe("the fonts list", () => {
  const row = (family: string, source: FontRow["source"]): FontRow => ({ family, source, installed: source !== "library" });
  const list = [
    row("Inter", "bundled"),
    row("DejaVu Sans", "system"),
    row("My Hand", "local"),
    row("Roboto", "library"),
    row("Lora", "library"),
  ];

  it("counts the whole list and shows only the installed families that match", () => {
    expect(fontStatus(list)).toBe("3 ready, 2 free to download");
    expect(fontRows(list, "").map((r) => r.family)).toEqual(["Inter", "DejaVu Sans", "My Hand"]);
    expect(fontRows(list, " SANS ").map((r) => r.family)).toEqual(["DejaVu Sans"]);
    expect(fontRows(list, "roboto")).toEqual([]);
  });

  it("shows at most 400 rows", () => {
    const many = Array.from({ length: 2000 }, (_, i) => row(`Family ${i}`, "system"));
    expect(fontRows(many, "")).toHaveLength(400);
    expect(fontRows(many, "family 19")).toHaveLength(111);
  });

  // A later answer keeps the rows that read alike as the same objects (the drawn rows are not
  // built again), and the list itself when nothing changed.
  it.each([
    ["the same list again", list.map((r) => ({ ...r })), "same", [0, 1, 2, 3, 4]],
    ["the catalogue's families added", [...list.map((r) => ({ ...r })), row("Mona", "library")], "new", [0, 1, 2, 3, 4]],
    ["a family that changed source", [row("Inter", "local"), ...list.slice(1).map((r) => ({ ...r }))], "new", [1, 2, 3, 4]],
    ["one family gone", list.slice(1).map((r) => ({ ...r })), "new", [0, 1, 2, 3]],
    ["no list before", list.map((r) => ({ ...r })), "first", []],
  ] as const)("keeps the rows alike when the list comes again: %s", (what, next, outcome, keptAt) => {
    const before = what === "no list before" ? null : list;
    const kept = keptFontRows(before, next as FontRow[]);
    expect(kept.map((r) => r.family)).toEqual(next.map((r) => r.family));
    expect(kept.map((r) => r.source)).toEqual(next.map((r) => r.source));
    if (outcome === "same") expect(kept).toBe(list);
    else expect(kept).not.toBe(list);
    const same = kept.map((r, i) => (list.includes(r) ? i : -1)).filter((i) => i >= 0);
    expect(same).toEqual(keptAt);
  });

  it("keeps hidden families once each", () => {
    expect(withFontShown([], "Inter", false)).toEqual(["Inter"]);
    expect(withFontShown(["Inter"], "Inter", false)).toEqual(["Inter"]);
    expect(withFontShown(["Inter", "Lora"], "Inter", true)).toEqual(["Lora"]);
  });

  it("leaves hidden families out of the title's font picker, but never the title's own font", () => {
    // The font manager's order: built-in, imported, the computer's.
    const families = ["Inter", "Anton", "My Font", "Lora"];
    const values = (current: string, hidden: string[]) => fontChoices(current, families, hidden).map((c) => c.value);
    expect(values("Inter", [])).toEqual(["Inter", "Anton", "My Font", "Lora"]);
    expect(values("Inter", ["Lora", "anton"])).toEqual(["Inter", "My Font"]);
    expect(values("Anton", ["Anton"])).toEqual(["Inter", "Anton", "My Font", "Lora"]);
    expect(values("system-ui", ["Lora", "Inter", "Anton", "my font"])).toEqual(["system-ui"]);
    expect(fontChoices("system-ui", families, []).map((c) => c.label)).toEqual(["Inter", "Anton", "My Font", "Lora", "System"]);
  });

  it("offers the installed families of the whole list once it is known, the quick list before", () => {
    const all = [
      { family: "Inter", installed: true },
      { family: "Roboto", installed: false },
      { family: "My Font", installed: true },
    ];
    expect(installedFamilies(all, ["Inter"])).toEqual(["Inter", "My Font"]);
    expect(installedFamilies([], ["Inter", "My Font", "DejaVu Sans"])).toEqual(["Inter", "My Font", "DejaVu Sans"]);
  });

  it("leaves hidden installed families out of the Library's font list, but not ones still to download", () => {
    const list = [
      { family: "Lora", installed: true },
      { family: "Inter", installed: true },
      { family: "Roboto", installed: false },
    ];
    expect(withoutHidden(list, ["lora", "Roboto"]).map((f) => f.family)).toEqual(["Inter", "Roboto"]);
  });
});

describe("AI access follows the preference", () => {
  it("is told at start and after each change, also when everything is reset", () => {
    const prefs = createPrefs(null, () => undefined);
    const told: boolean[] = [];
    const stop = followAiAccess(prefs.store, async (on) => told.push(on));
    prefs.set_pref("aiAccess", true);
    prefs.set_pref("clickSound", true);
    prefs.reset_prefs();
    prefs.reset_prefs();
    stop();
    prefs.set_pref("aiAccess", true);
    expect(told).toEqual([false, true, false]);
  });

  it("ignores a native side that cannot be told", async () => {
    const stop = followAiAccess(prefsStore, () => Promise.reject(new Error("Command control_set_enabled not found")));
    set_pref("aiAccess", true);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(prefsStore.getState().aiAccess).toBe(true);
    stop();
  });
});
