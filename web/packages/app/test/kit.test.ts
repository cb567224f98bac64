import { afterEach, describe, expect, it, vi } from "vitest";
import { ICON_ALIASES, ICONS } from "../src/kit/iconData";
import { iconMarkup } from "../src/kit/iconData";
import {
  chosenIndex,
  dragValue,
  moveFocus,
  optionFromText,
  placeFloating,
  placeTooltip,
  readNumber,
  snap,
  splitLabel,
  stepDecimals,
  tooltipDelay,
  withToast,
  type MenuEntry,
} from "../src/kit/logic";
import { useScreen } from "../src/kit/screen";
import { toast, useToasts } from "../src/kit/toast";

describe("toasts", () => {
  afterEach(() => {
    vi.useRealTimers();
    useToasts.setState({ list: [] });
  });

  it("keeps at most four: a fifth drops the oldest at once", () => {
    expect(withToast([1, 2, 3], 4)).toEqual([1, 2, 3, 4]);
    expect(withToast([1, 2, 3, 4], 5)).toEqual([2, 3, 4, 5]);
  });

  it.each([
    ["error", 5000],
    ["info", 2800],
    ["success", 2800],
  ] as const)("an %s toast leaves after %d ms and is gone 200 ms later", (tone, ms) => {
    vi.useFakeTimers();
    const id = toast("Saved.", { tone });
    const find = () => useToasts.getState().list.find((t) => t.id === id);
    vi.advanceTimersByTime(ms - 1);
    expect(find()?.leaving).toBeFalsy();
    vi.advanceTimersByTime(1);
    expect(find()?.leaving).toBe(true);
    vi.advanceTimersByTime(199);
    expect(find()).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(find()).toBeUndefined();
  });

  it("numbers toasts from a counter and honours a given duration", () => {
    vi.useFakeTimers();
    const a = toast("One");
    const b = toast("Two", { ms: 100 });
    expect(b).toBe(a + 1);
    vi.advanceTimersByTime(300);
    expect(useToasts.getState().list.map((t) => t.text)).toEqual(["One"]);
  });
});

describe("icon button labels", () => {
  it.each([
    ["Undo (Ctrl+Z)", undefined, "Undo", "Ctrl+Z"],
    ["Play (Space)", "K", "Play", "K"],
    ["Split (Ctrl+Alt+S)", undefined, "Split (Ctrl+Alt+S)", undefined],
    ["Zoom (123456789)", undefined, "Zoom", "123456789"],
    ["Zoom (1234567890)", undefined, "Zoom (1234567890)", undefined],
    ["Close", "Esc", "Close", "Esc"],
    ["Keys (a)b)", undefined, "Keys (a)b)", undefined],
    ["Odd ()", undefined, "Odd ()", undefined],
  ])("%j with kbd %j", (label, kbd, name, key) => {
    expect(splitLabel(label, kbd)).toEqual({ name, key });
  });
});

describe("number fields", () => {
  it.each([
    [1, 0],
    [5, 0],
    [0.5, 1],
    [0.25, 2],
    [0.125, 3],
    [0.0001, 3],
    [1e-7, 3],
    [0, 2],
  ])("step %d shows %d decimals", (step, decimals) => {
    expect(stepDecimals(step)).toBe(decimals);
  });

  it.each([
    ["", 0],
    ["  12.5 ", 12.5],
    ["abc", null],
    ["Infinity", null],
    ["1e3", 1000],
  ])("reads %j as %j", (text, value) => {
    expect(readNumber(text)).toBe(value);
  });

  it("changes by one step per 2 px of drag, rounded and kept within bounds", () => {
    expect(dragValue(10, 9, 1, 0, 100)).toBe(15);
    expect(dragValue(1, 3, 0.1, 0, 100)).toBe(1.2);
    expect(dragValue(10, -100, 1, 0, 100)).toBe(0);
  });

  it("snaps slider values to the step without binary noise", () => {
    expect(snap(0.29999, 0.1, 0, 1)).toBe(0.3);
    expect(snap(5.4, 2, 0, 10)).toBe(6);
    expect(snap(2.5, 0.01, -1, 1)).toBe(1);
  });
});

describe("menu keys", () => {
  const items = (pattern: string): MenuEntry[] => [...pattern].map((c) => (c === "-" ? { gap: true } : { disabled: c === "x" }));

  it.each([
    ["Down from nothing skips a disabled first item", "xoox", -1, 1, 1],
    ["Up from nothing skips a disabled last item", "xoox", -1, -1, 2],
    ["Down wraps around", "ooo", 2, 1, 0],
    ["Up wraps around", "ooo", 0, -1, 2],
    ["separators are skipped", "o-o", 0, 1, 2],
    ["nothing to focus", "x-x", -1, 1, -1],
  ] as const)("%s", (_what, pattern, from, direction, to) => {
    expect(moveFocus(items(pattern), from, direction)).toBe(to);
  });
});

describe("floating placement", () => {
  const view = { width: 1000, height: 800 };
  const size = { width: 200, height: 100 };
  const rect = (left: number, top: number, width = 80, height = 30) => ({
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
  });

  it.each([
    ["below the anchor, at its left", rect(100, 100), "start", false, { left: 100, top: 136 }],
    ["right-aligned", rect(300, 100), "end", false, { left: 180, top: 136 }],
    ["centred", rect(300, 100), "centre", false, { left: 240, top: 136 }],
    ["above when asked", rect(100, 300), "start", true, { left: 100, top: 192 }],
    ["kept inside the right edge", rect(900, 100), "start", false, { left: 792, top: 136 }],
    ["flipped above at the bottom edge", rect(100, 720), "start", false, { left: 100, top: 614 }],
    ["below again when above would leave the top", rect(100, 2), "start", true, { left: 100, top: 38 }],
    ["never past the left margin", rect(0, 100), "end", false, { left: 8, top: 136 }],
  ] as const)("%s", (_what, anchor, align, above, expected) => {
    expect(placeFloating(anchor, size, view, align, above)).toEqual(expected);
  });

  it("places a context menu at the pointer, kept inside the window", () => {
    expect(placeFloating({ x: 50, y: 60 }, size, view)).toEqual({ left: 50, top: 60 });
    expect(placeFloating({ x: 950, y: 780 }, size, view)).toEqual({ left: 792, top: 692 });
  });
});

describe("tooltips", () => {
  const el = { left: 100, top: 200, width: 40, height: 20, right: 140, bottom: 220 };
  const tip = { width: 60, height: 24 };

  it("goes above by default, below when asked or when it would not fit, right beside when asked", () => {
    expect(placeTooltip(el, tip, { width: 1000 })).toEqual({ left: 90, top: 168, below: false });
    expect(placeTooltip(el, tip, { width: 1000 }, "bottom")).toEqual({ left: 90, top: 228, below: true });
    expect(placeTooltip({ ...el, top: 10, bottom: 30 }, tip, { width: 1000 })).toMatchObject({ below: true });
    expect(placeTooltip({ ...el, top: 10, bottom: 30 }, tip, { width: 1000 }, "top")).toMatchObject({ below: false });
    expect(placeTooltip(el, tip, { width: 1000 }, "right")).toEqual({ left: 148, top: 198, below: false });
    expect(placeTooltip({ ...el, left: 0, right: 40 }, tip, { width: 1000 }).left).toBe(6);
  });

  it("shows quickly right after another tooltip", () => {
    expect(tooltipDelay(1000, 500)).toBe(30);
    expect(tooltipDelay(1000, 400)).toBe(480);
    expect(tooltipDelay(1000, -Infinity)).toBe(480);
  });
});

describe("choices", () => {
  it("puts the segmented thumb under the first option when no value matches", () => {
    const options = [{ value: "a" }, { value: "b" }, { value: "c" }];
    expect(chosenIndex(options, "c")).toBe(2);
    expect(chosenIndex(options, "z")).toBe(0);
  });

  it("hands back a select's value in the type of its option", () => {
    expect(optionFromText([{ value: 1 }, { value: 2 }, { value: 4 }], "4")).toBe(4);
    expect(optionFromText([{ value: "a" }], "b")).toBeUndefined();
  });
});

describe("icons", () => {
  it("has the 131 icons of the set, and every alias names one of them", () => {
    expect(Object.keys(ICONS)).toHaveLength(131);
    for (const [alias, name] of Object.entries(ICON_ALIASES)) expect(ICONS[name], alias).toBeDefined();
  });

  it("draws nothing for a name outside the set", () => {
    expect(iconMarkup("toStart")).toBe(ICONS["skip-back"]);
    expect(iconMarkup("home")).toBeDefined();
    expect(iconMarkup("nope")).toBeUndefined();
    expect(iconMarkup("constructor")).toBeUndefined();
  });
});

describe("screens", () => {
  it.each([
    ["Home → Settings → back", ["settings"], "home"],
    ["Editor → Settings → back", ["editor", "settings"], "editor"],
    ["Editor → Settings → Settings → back", ["editor", "settings", "settings"], "editor"],
    ["Posts → Settings → back", ["convert", "posts", "settings"], "posts"],
  ] as const)("%s", (_what, path, expected) => {
    useScreen.setState({ screen: "home", prev: "home", section: undefined });
    for (const s of path) useScreen.getState().go(s);
    useScreen.getState().back();
    expect(useScreen.getState().screen).toBe(expected);
    expect(useScreen.getState().prev).not.toBe("settings");
  });

  it("remembers the section asked for", () => {
    useScreen.getState().go("settings", "shortcuts");
    expect(useScreen.getState()).toMatchObject({ screen: "settings", section: "shortcuts" });
  });
});
