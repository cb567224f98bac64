import { beforeEach, describe, expect, it } from "vitest";
import { new_project } from "@fennlow/engine";
import {
  ACTIONS,
  actionForKey,
  applyKeyPreset,
  assignActionKey,
  currentKeyPreset,
  currentKeys,
  findAction,
  resetAllKeys,
  restoreActionKeys,
} from "../src/editor/actions/registry";
import {
  controlOwnsKey,
  isTextEntry,
  KEY_PRESETS,
  keyConflicts,
  keyLabel,
  keyString,
  menuAccelerator,
  presetOverrides,
} from "../src/editor/actions/keys";
import { closeProject, openProject } from "../src/editor/store";
import { createPrefs, merge_prefs, prefsStore, reset_prefs } from "../src/prefs/prefs";

const keysOf = (id: string) => currentKeys(findAction(id)!);

beforeEach(() => {
  reset_prefs();
  closeProject();
});

describe("action registry", () => {
  it("holds 133 actions with unique ids, the generated ones in place", () => {
    expect(ACTIONS).toHaveLength(133);
    expect(new Set(ACTIONS.map((a) => a.id)).size).toBe(133);
    const ids = ACTIONS.map((a) => a.id);
    const at = ids.indexOf("view.qualityQuarter");
    expect(ids.slice(at + 1, at + 17)).toEqual([
      "window.preset.editing",
      "window.preset.colour",
      "window.preset.audio",
      "window.preset.effects",
      "window.reset",
      "window.browser",
      "window.effects",
      "window.inspector",
      "window.colour",
      "window.scopes",
      "window.mixer",
      "window.sound",
      "window.markers",
      "window.history",
      "window.captions",
      "view.theme",
    ]);
    expect(findAction("window.preset.audio")).toMatchObject({ label: "Audio workspace", keys: ["alt+shift+3"] });
  });

  it.each(KEY_PRESETS.map((p) => [p.id]))("resolves the %s key map without two actions on one key", (id) => {
    const preset = KEY_PRESETS.find((p) => p.id === id)!;
    expect(keyConflicts(ACTIONS, presetOverrides(ACTIONS, preset))).toEqual([]);
  });

  it("applies a key map: named actions take its keys, others lose only keys it gave away", () => {
    applyKeyPreset("premiere");
    expect(keysOf("tool.blade")).toEqual(["c"]);
    expect(keysOf("tool.ripple")).toEqual(["b"]);
    expect(keysOf("edit.detachAudio")).toEqual([]);
    // "mod+k" went to split: the palette has the preset's own key.
    expect(keysOf("app.palette")).toEqual(["mod+shift+p"]);
    // Not named by the preset, but "a" went to track select.
    expect(keysOf("tool.select")).toEqual(["v"]);
    expect(keysOf("play.back")).toEqual(["j"]);
    expect(currentKeyPreset()?.id).toBe("premiere");
  });

  it("detects the user's own map after a change, and stores overrides in the preferences", () => {
    applyKeyPreset("resolve");
    expect(currentKeyPreset()?.id).toBe("resolve");
    const moved = assignActionKey("tl.append", "j");
    expect(moved).toEqual(["play.back"]);
    expect(keysOf("play.back")).toEqual([]);
    expect(currentKeyPreset()).toBeNull();
    expect(prefsStore.getState().keys["tl.append"]).toEqual(["j"]);
    restoreActionKeys("tl.append");
    expect(keysOf("tl.append")).toEqual(["e"]);
    resetAllKeys();
    expect(prefsStore.getState().keys).toEqual({});
    expect(currentKeyPreset()?.id).toBe("fennlow");
  });

  it("assigning a key takes it from the action that had it", () => {
    assignActionKey("tl.fit", "m");
    expect(keysOf("tl.fit")).toEqual(["m"]);
    expect(keysOf("mark.marker")).toEqual([]);
    openProject(new_project({ name: "Keys" }), null);
    expect(actionForKey("m")?.id).toBe("tl.fit");
  });

  it("user maps persist across loads; a stored map that is not usable falls back", () => {
    const storage = new Map<string, string>();
    const kv = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: (k: string) => void storage.delete(k),
    };
    createPrefs(kv, () => undefined).set_pref("keys", { "tl.fit": ["m"] });
    expect(createPrefs(kv, () => undefined).store.getState().keys).toEqual({ "tl.fit": ["m"] });
    for (const stored of ['{"keys": "m"}', '{"keys": [1]}', "not json"]) {
      expect(merge_prefs(stored).keys).toEqual({});
    }
    // Entries that are not key lists are dropped, the rest kept.
    expect(merge_prefs('{"keys": {"tl.fit": ["m"], "bad": 3, "worse": [1]}}').keys).toEqual({ "tl.fit": ["m"] });
  });

  it("finds the first available action for a key", () => {
    expect(actionForKey("mod+n")?.id).toBe("file.new");
    // Nothing but global actions run without a project.
    expect(actionForKey("space")).toBeUndefined();
    openProject(new_project({ name: "Keys" }), null);
    expect(actionForKey("space")?.id).toBe("play.toggle");
    // Nothing selected: delete is not available and the key stays the browser's.
    expect(actionForKey("backspace")).toBeUndefined();
    expect(actionForKey("shift+tab")).toBeUndefined();
    // Tools beyond select need the full workspace.
    expect(actionForKey("b")).toBeUndefined();
  });
});

describe("keys and focused controls", () => {
  it.each([
    [{ tagName: "INPUT", type: "text" }, true],
    [{ tagName: "INPUT", type: "search" }, true],
    [{ tagName: "INPUT", type: "number" }, true],
    [{ tagName: "INPUT" }, true],
    [{ tagName: "TEXTAREA" }, true],
    [{ tagName: "DIV", isContentEditable: true }, true],
    [{ tagName: "INPUT", type: "checkbox" }, false],
    [{ tagName: "INPUT", type: "range" }, false],
    [{ tagName: "INPUT", type: "color" }, false],
    [{ tagName: "BUTTON", type: "button" }, false],
    [{ tagName: "DIV" }, false],
  ])("treats %j as typing: %s", (el, expected) => {
    expect(isTextEntry(el)).toBe(expected);
  });

  it("leaves a slider its arrows and a list its letters, and every other key to the actions", () => {
    const range = { tagName: "INPUT", type: "range" };
    expect(controlOwnsKey(range, "arrowleft")).toBe(true);
    expect(controlOwnsKey(range, "home")).toBe(true);
    expect(controlOwnsKey(range, "space")).toBe(false);
    expect(controlOwnsKey(range, "m")).toBe(false);
    expect(controlOwnsKey({ tagName: "INPUT", type: "checkbox" }, "space")).toBe(false);
    expect(controlOwnsKey({ tagName: "SELECT" }, "m")).toBe(true);
  });
});

describe("key notation", () => {
  it.each([
    [{ key: "z", ctrlKey: true }, "mod+z"],
    [{ key: "Z", metaKey: true, shiftKey: true }, "mod+shift+z"],
    [{ key: " " }, "space"],
    [{ key: "Tab" }, "tab"],
    [{ key: "Tab", shiftKey: true }, "shift+tab"],
    [{ key: "+", shiftKey: true }, "+"],
    [{ key: "+", ctrlKey: true, shiftKey: true }, "mod++"],
    [{ key: "ArrowLeft", shiftKey: true }, "shift+arrowleft"],
    [{ key: "œ", code: "KeyQ", altKey: true }, "alt+q"],
    [{ key: "“", code: "BracketLeft", altKey: true }, "alt+["],
    [{ key: "Shift", shiftKey: true }, ""],
    // The digit row: Shift gives punctuation on some layouts, the digit on others.
    [{ key: "!", code: "Digit1", shiftKey: true }, "shift+1"],
    [{ key: "@", code: "Digit2", shiftKey: true }, "shift+2"],
    [{ key: "%", code: "Digit5", shiftKey: true }, "shift+5"],
    [{ key: "1", code: "Digit1", shiftKey: true }, "shift+1"],
    [{ key: "&", code: "Digit1", ctrlKey: true }, "mod+1"],
    [{ key: "&", code: "Digit1" }, "&"],
    [{ key: "+", code: "Digit1" }, "+"],
  ])("reads %j as %s", (event, expected) => {
    expect(keyString(event)).toBe(expected);
  });

  it.each([
    ["mod+shift+z", false, "Ctrl+Shift+Z"],
    ["mod+shift+z", true, "⇧⌘Z"],
    ["alt+shift+1", true, "⌥⇧1"],
    ["mod++", false, "Ctrl++"],
    ["+", false, "+"],
    ["shift+arrowleft", false, "Shift+←"],
    ["escape", false, "Esc"],
    ["backspace", true, "⌫"],
  ])("labels %s (mac %s) as %s", (combo, mac, label) => {
    expect(keyLabel(combo, mac)).toBe(label);
  });

  it.each([
    ["m", undefined],
    ["mod+shift+z", "CmdOrCtrl+Shift+Z"],
    ["=", undefined],
    ["mod+,", "CmdOrCtrl+Comma"],
    ["mod+=", "CmdOrCtrl+Equal"],
    ["f9", "F9"],
    ["shift+f12", "Shift+F12"],
    ["mod++", undefined],
    ["+", undefined],
    ["mod+alt+[", "CmdOrCtrl+Alt+BracketLeft"],
    ["mod+\\", undefined],
    [undefined, undefined],
  ])("gives %s the menu accelerator %s", (combo, accel) => {
    expect(menuAccelerator(combo)).toBe(accel);
  });
});
