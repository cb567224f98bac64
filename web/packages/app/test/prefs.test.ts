import { describe, expect, it, vi } from "vitest";
import { createPrefs, DEFAULT_PREFS, merge_prefs, PREFS_KEY, type Prefs } from "../src/prefs/prefs";
import { createTheme, THEME_KEY } from "../src/prefs/theme";
import { initial_workspace, WORKSPACE_KEY } from "../src/prefs/workspace";
import type { KeyValueStorage } from "../src/prefs/storage";

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

describe("loading the preferences", () => {
  it("gives the defaults with nothing stored, and writes nothing until a change", () => {
    const storage = memoryStorage();
    const prefs = createPrefs(storage, () => undefined);
    expect(prefs.store.getState()).toEqual(DEFAULT_PREFS);
    expect(storage.data.size).toBe(0);
  });

  it.each([
    ["invalid JSON", "{not json"],
    ["a list", "[1,2]"],
    ["a number", "42"],
    ["null", "null"],
  ])("gives the defaults for %s", (_what, text) => {
    expect(merge_prefs(text)).toEqual(DEFAULT_PREFS);
  });

  it.each<[string, Partial<Record<keyof Prefs, unknown>>, Partial<Prefs>]>([
    ["a usable choice", { autosaveSeconds: 30, accent: "vivid" }, { autosaveSeconds: 30, accent: "vivid" }],
    ["a negative interval", { autosaveSeconds: -5 }, { autosaveSeconds: 5 }],
    ["an interval as text", { autosaveSeconds: "30" }, { autosaveSeconds: 5 }],
    ["an interval of null (NaN once written)", { autosaveSeconds: null }, { autosaveSeconds: 5 }],
    ["an interval not offered", { autosaveSeconds: 7 }, { autosaveSeconds: 5 }],
    ["an unknown accent", { accent: "neon" }, { accent: "standard" }],
    ["a switch given as text", { clickSound: "true" }, { clickSound: false }],
    ["an unknown workspace", { startWorkspace: "advanced" }, { startWorkspace: "last" }],
    ["background jobs as text", { parallelJobs: "4" }, { parallelJobs: 2 }],
    ["the custom export preset", { exportPreset: "custom" }, { exportPreset: "youtube-1080" }],
    ["an export preset that does not exist", { exportPreset: "vhs" }, { exportPreset: "youtube-1080" }],
    ["another export preset", { exportPreset: "tiktok" }, { exportPreset: "tiktok" }],
    ["an export folder that is not text", { exportFolder: 3 }, { exportFolder: "" }],
    ["an update time of Infinity's stand-in", { updateCheckedAt: -1 }, { updateCheckedAt: 0 }],
    ["hidden fonts with a number in them", { hiddenFonts: ["Lobster", 3] }, { hiddenFonts: [] }],
    ["keys that are not an object", { keys: ["mod+k"] }, { keys: {} }],
    ["keys with one unusable entry", { keys: { "edit.split": ["mod+k"], "tl.fit": "\\" } }, { keys: { "edit.split": ["mod+k"] } }],
  ])("takes %s", (_what, stored, expected) => {
    const merged = merge_prefs(JSON.stringify(stored));
    expect(merged).toEqual({ ...DEFAULT_PREFS, ...expected });
  });

  it("keeps members it does not know, and lets no key change the record's prototype", () => {
    const merged = merge_prefs('{"fromANewerPage": 1, "__proto__": {"clickSound": true}}') as unknown as Record<string, unknown>;
    expect(merged.fromANewerPage).toBe(1);
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
    expect(merged.clickSound).toBe(false);
  });

  it("replaces the whole default of a member, keys included", () => {
    expect(merge_prefs('{"keys": {"tool.blade": ["b"]}}').keys).toEqual({ "tool.blade": ["b"] });
  });
});

describe("changing the preferences", () => {
  it("writes the whole record after one change and applies the appearance", () => {
    const storage = memoryStorage({ [PREFS_KEY]: '{"extra": "kept"}' });
    const applied = vi.fn();
    const prefs = createPrefs(storage, applied);
    expect(prefs.set_pref("accent", "soft")).toBe(true);
    const written = JSON.parse(storage.data.get(PREFS_KEY)!);
    expect(written).toEqual({ ...DEFAULT_PREFS, accent: "soft", extra: "kept" });
    expect(applied).toHaveBeenCalledWith(expect.objectContaining({ accent: "soft" }));
  });

  it("refuses a value the member may not take and changes nothing", () => {
    const storage = memoryStorage();
    const prefs = createPrefs(storage, () => undefined);
    expect(prefs.set_pref("autosaveSeconds", Number.NaN)).toBe(false);
    expect(prefs.set_pref("autosaveSeconds", -1)).toBe(false);
    expect(prefs.store.getState().autosaveSeconds).toBe(5);
    expect(storage.data.size).toBe(0);
  });

  it("overwrites stored text it could not read at the next change", () => {
    const storage = memoryStorage({ [PREFS_KEY]: "{broken" });
    createPrefs(storage, () => undefined).set_pref("loopPlayback", true);
    expect(JSON.parse(storage.data.get(PREFS_KEY)!).loopPlayback).toBe(true);
  });

  it("survives a storage that refuses writes", () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    const prefs = createPrefs(storage, () => undefined);
    expect(prefs.set_pref("clickSound", true)).toBe(true);
    expect(prefs.store.getState().clickSound).toBe(true);
  });

  it("resets to the defaults, removes the stored record and leaves theme and workspace", () => {
    const storage = memoryStorage({
      [PREFS_KEY]: '{"keys": {"tool.blade": ["b"]}, "hiddenFonts": ["Anton"], "other": 1}',
      [THEME_KEY]: "dark",
      [WORKSPACE_KEY]: "dadurid",
    });
    const prefs = createPrefs(storage, () => undefined);
    prefs.reset_prefs();
    expect(prefs.store.getState()).toEqual(DEFAULT_PREFS);
    expect(storage.data.has(PREFS_KEY)).toBe(false);
    expect(storage.data.get(THEME_KEY)).toBe("dark");
    expect(storage.data.get(WORKSPACE_KEY)).toBe("dadurid");
  });
});

describe("theme", () => {
  function setup(stored: string | null, dark = false) {
    const storage = memoryStorage(stored === null ? {} : { [THEME_KEY]: stored });
    let systemDark = dark;
    let notify = () => undefined as void;
    const apply = vi.fn();
    const theme = createTheme({
      storage,
      systemDark: () => systemDark,
      onSystemChange: (h) => {
        notify = h;
        return () => undefined;
      },
      apply,
    });
    return { storage, theme, apply, switchSystem: (d: boolean) => ((systemDark = d), notify()) };
  }

  it.each([
    [null, false, "system", "light"],
    ["dark", false, "dark", "dark"],
    ["light", true, "light", "light"],
    ["sepia", true, "system", "dark"],
  ])("stored %j with a dark system %j reads as %s, resolved %s", (stored, dark, pref, resolved) => {
    const { theme } = setup(stored, dark);
    expect(theme.store.getState()).toMatchObject({ pref, resolved });
  });

  it("follows the system while the preference is system", () => {
    const { theme, apply, switchSystem } = setup(null);
    theme.start();
    expect(apply).toHaveBeenLastCalledWith("light", "system");
    switchSystem(true);
    expect(theme.store.getState().resolved).toBe("dark");
    expect(apply).toHaveBeenLastCalledWith("dark", "system");
  });

  it("stores a chosen theme and forgets it for system", () => {
    const { theme, storage, apply } = setup(null);
    theme.store.getState().set("dark");
    expect(storage.data.get(THEME_KEY)).toBe("dark");
    expect(apply).toHaveBeenLastCalledWith("dark", "dark");
    theme.store.getState().set("system");
    expect(storage.data.has(THEME_KEY)).toBe(false);
  });
});

describe("workspace projects open in", () => {
  it.each([
    ["darazav", null, "darazav"],
    ["dadurid", "darazav", "dadurid"],
    ["last", "dadurid", "dadurid"],
    ["last", "advanced", "dadurid"],
    ["last", "something", "darazav"],
    ["last", null, "darazav"],
  ] as const)("start %s with %j last gives %s", (startWorkspace, last, expected) => {
    const storage = memoryStorage(last === null ? {} : { [WORKSPACE_KEY]: last });
    expect(initial_workspace({ startWorkspace }, storage)).toBe(expected);
  });
});
