// Key strings: lower-case tokens joined by "+", modifiers first in the order mod, alt, shift.
// "mod" is Control, or Command on a Mac. Everything here is pure so the key table can be
// checked without a page.

/** The part of a keyboard event that decides its key string. */
export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

const LETTER_OR_DIGIT = /^[a-z0-9]$/;

/** The key string of a key press, or "" for a press of a modifier alone. */
export function keyString(e: KeyPress): string {
  let key = e.key === " " ? "space" : e.key.toLowerCase();
  if (["control", "meta", "alt", "shift", "altgraph", "os"].includes(key)) return "";
  const digit = e.code ? /^Digit([0-9])$/.exec(e.code) : null;
  if (e.altKey && e.code) {
    // Alt turns letters into other characters on some layouts: the physical key decides.
    const letter = /^Key([A-Z])$/.exec(e.code);
    if (letter) key = letter[1].toLowerCase();
    else if (digit) key = digit[1];
    else if (e.code === "BracketLeft") key = "[";
    else if (e.code === "BracketRight") key = "]";
  } else if (digit && (e.shiftKey || e.ctrlKey || e.metaKey)) {
    // The digit row gives "!" with Shift on some layouts and "&" without it on others: with a
    // modifier held, the physical key names the digit, so Shift+1 is shift+1 everywhere.
    key = digit[1];
  }
  const parts: string[] = [];
  if (e.metaKey || e.ctrlKey) parts.push("mod");
  if (e.altKey) parts.push("alt");
  // Shift is part of the key only where it did not already make the character ("+", "_").
  if (e.shiftKey && (LETTER_OR_DIGIT.test(key) || key.length > 1)) parts.push("shift");
  parts.push(key);
  return parts.join("+");
}

/** What a key press lands on, as far as deciding whether it is typing. */
export interface KeyTarget {
  tagName: string;
  type?: string;
  isContentEditable?: boolean;
}

// Inputs that take typed text. Switches, sliders, colour wells and buttons do not: after a click
// on one of them, single keys still reach the actions.
const TEXT_INPUT_TYPES = new Set([
  "",
  "text",
  "search",
  "email",
  "url",
  "tel",
  "password",
  "number",
  "date",
  "time",
  "datetime-local",
  "month",
  "week",
]);

/** Whether keys pressed on this element are typing: a text field, a text area or editable text. */
export function isTextEntry(el: KeyTarget): boolean {
  if (el.isContentEditable) return true;
  const tag = el.tagName.toUpperCase();
  if (tag === "TEXTAREA") return true;
  return tag === "INPUT" && TEXT_INPUT_TYPES.has((el.type ?? "").toLowerCase());
}

const SLIDER_KEYS = new Set(["arrowleft", "arrowright", "arrowup", "arrowdown", "home", "end", "pageup", "pagedown"]);

/** Whether a focused control uses this key itself: a slider's arrows, a list's letters. */
export function controlOwnsKey(el: KeyTarget, key: string): boolean {
  const tag = el.tagName.toUpperCase();
  if (tag === "SELECT") return true;
  return tag === "INPUT" && (el.type ?? "").toLowerCase() === "range" && SLIDER_KEYS.has(key);
}

/** The tokens of a key string: its modifiers, then its key ("mod++" ends in the key "+"). */
export function keyTokens(combo: string): string[] {
  if (combo === "+") return ["+"];
  if (combo.endsWith("++")) return [...combo.slice(0, -2).split("+").filter(Boolean), "+"];
  return combo.split("+");
}

const MAC_SIGNS: Record<string, string> = {
  mod: "⌘",
  alt: "⌥",
  shift: "⇧",
  backspace: "⌫",
  delete: "⌦",
  enter: "↩",
};
const PC_NAMES: Record<string, string> = {
  mod: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  backspace: "Backspace",
  delete: "Delete",
  enter: "Enter",
};
const SHARED_NAMES: Record<string, string> = {
  space: "Space",
  escape: "Esc",
  tab: "Tab",
  arrowleft: "←",
  arrowright: "→",
  arrowup: "↑",
  arrowdown: "↓",
  home: "Home",
  end: "End",
};

/** How a key string reads on this platform: ⇧⌘Z on a Mac, Ctrl+Shift+Z elsewhere. */
export function keyLabel(combo: string, mac: boolean): string {
  const order = mac ? ["alt", "shift", "mod"] : ["mod", "alt", "shift"];
  const rank = (t: string) => (order.includes(t) ? order.indexOf(t) : order.length);
  const tokens = keyTokens(combo).sort((a, b) => rank(a) - rank(b));
  const names = tokens.map((t) => (mac ? MAC_SIGNS : PC_NAMES)[t] ?? SHARED_NAMES[t] ?? t.toUpperCase());
  return names.join(mac ? "" : "+");
}

const ACCELERATOR_KEYS: Record<string, string> = {
  arrowleft: "Left",
  arrowright: "Right",
  arrowup: "Up",
  arrowdown: "Down",
  backspace: "Backspace",
  delete: "Delete",
  escape: "Escape",
  space: "Space",
  enter: "Enter",
  tab: "Tab",
  home: "Home",
  end: "End",
  ",": "Comma",
  ".": "Period",
  "=": "Equal",
  "-": "Minus",
  "[": "BracketLeft",
  "]": "BracketRight",
  "'": "Quote",
};
const MENU_MODIFIERS: Record<string, string> = { mod: "CmdOrCtrl", alt: "Alt", shift: "Shift" };
const FUNCTION_KEY = /^f[0-9]{1,2}$/;

/**
 * The native menu's accelerator for a key string, or undefined. Only keys with the command
 * modifier, and function keys, get one: single keys stay the page's, so that typing "m" in a
 * field never reaches a menu item.
 */
export function menuAccelerator(combo: string | undefined): string | undefined {
  if (!combo || combo === "+" || combo.endsWith("++")) return undefined;
  const parts = combo.split("+");
  const key = parts[parts.length - 1];
  const modifiers = parts.slice(0, -1);
  if (!modifiers.includes("mod") && !FUNCTION_KEY.test(key)) return undefined;
  const mapped: string[] = [];
  for (const m of modifiers) {
    const name = MENU_MODIFIERS[m];
    if (!name) return undefined;
    mapped.push(name);
  }
  let name = ACCELERATOR_KEYS[key];
  if (!name && (LETTER_OR_DIGIT.test(key) || FUNCTION_KEY.test(key))) name = key.toUpperCase();
  if (!name) return undefined;
  return [...mapped, name].join("+");
}

// --- Key maps ---------------------------------------------------------------------------------

export type KeyMap = Record<string, string[]>;

export interface KeyPreset {
  id: string;
  name: string;
  keys: KeyMap;
}

const BACKSLASH = "\\";

/** The key maps a user can adopt, in the order the settings list them. */
export const KEY_PRESETS: readonly KeyPreset[] = Object.freeze<KeyPreset[]>([
  { id: "fennlow", name: "Fennlow", keys: {} },
  {
    id: "premiere",
    name: "Premiere Pro",
    keys: {
      "tool.select": ["v"],
      "tool.blade": ["c"],
      "tool.ripple": ["b"],
      "tool.roll": ["n"],
      "tool.slip": ["y"],
      "tool.slide": ["u"],
      "tool.hand": ["h"],
      "tool.zoom": ["z"],
      "tool.trackSelect": ["a"],
      "tl.snapping": ["s"],
      "edit.split": ["mod+k"],
      "app.palette": ["mod+shift+p"],
      "edit.dissolve": ["mod+d"],
      "edit.duplicate": ["mod+shift+d"],
      "edit.detachAudio": [],
      "edit.trimStart": ["q"],
      "edit.trimEnd": ["w"],
      "tl.insert": [","],
      "tl.connect": ["."],
      "tl.append": [],
      "tl.fit": [BACKSLASH],
      "file.export": ["mod+m"],
      "edit.rippleDelete": ["shift+delete", "alt+backspace"],
      "mark.selection": ["x"],
      "mark.clear": ["mod+shift+x"],
      "window.inspector": ["shift+5"],
      "window.colour": ["alt+shift+6"],
    },
  },
  {
    id: "finalcut",
    name: "Final Cut Pro",
    keys: {
      "tool.select": ["a"],
      "tool.blade": ["b"],
      "tool.ripple": ["t"],
      "tool.hand": ["h"],
      "tool.zoom": ["z"],
      "edit.split": ["mod+b"],
      "tl.connect": ["q"],
      "tl.insert": ["w"],
      "tl.append": ["e"],
      "tl.snapping": ["n"],
      "edit.dissolve": ["mod+t"],
      "tl.fit": ["shift+z"],
      "window.inspector": ["mod+4"],
      "window.effects": ["mod+5"],
      "window.colour": ["mod+6"],
      "window.scopes": ["mod+7"],
      "view.scopes": [],
      "file.export": ["mod+e"],
      "edit.freeze": ["alt+f"],
      "mark.selection": ["x"],
    },
  },
  {
    id: "resolve",
    name: "DaVinci Resolve",
    keys: {
      "tool.select": ["a"],
      "tool.blade": ["b"],
      "tool.ripple": ["t"],
      "tool.slip": ["s"],
      "edit.split": [`mod+${BACKSLASH}`],
      "tl.snapping": ["n"],
      "tl.linking": ["mod+shift+l"],
      "tl.zoomIn": ["mod+="],
      "tl.zoomOut": ["mod+-"],
      "tl.fit": ["shift+z"],
      "tl.insert": ["f9"],
      "tl.connect": ["f12"],
      "tl.append": ["shift+f12"],
      "edit.dissolve": ["mod+t"],
      "mark.selection": ["x"],
      "view.workspace": [],
    },
  },
]);

/** An action as the key maps see it: its id and default keys, in registry order. */
export interface KeyedAction {
  id: string;
  keys: readonly string[];
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((k, i) => k === b[i]);

/** The overrides that make the registry follow a preset. */
export function presetOverrides(actions: readonly KeyedAction[], preset: KeyPreset): KeyMap {
  const taken = new Set(Object.values(preset.keys).flat());
  const overrides: KeyMap = {};
  for (const action of actions) {
    const named = Object.hasOwn(preset.keys, action.id);
    const keys = named ? [...preset.keys[action.id]] : action.keys.filter((k) => !taken.has(k));
    if (!sameList(keys, action.keys)) overrides[action.id] = keys;
  }
  return overrides;
}

function sameMap(a: KeyMap, b: KeyMap): boolean {
  const ids = Object.keys(a);
  if (ids.length !== Object.keys(b).length) return false;
  return ids.every((id) => Object.hasOwn(b, id) && sameList(a[id], b[id]));
}

/** The preset the overrides equal, or null when the key map is the user's own. */
export function detectPreset(actions: readonly KeyedAction[], overrides: KeyMap): KeyPreset | null {
  return KEY_PRESETS.find((p) => sameMap(presetOverrides(actions, p), overrides)) ?? null;
}

/** The keys an action has under the overrides. */
export function keysUnder(action: KeyedAction, overrides: KeyMap): string[] {
  return Object.hasOwn(overrides, action.id) ? overrides[action.id] : [...action.keys];
}

/**
 * Gives `key` to one action as its only key; an action that had it loses it. Answers the new
 * overrides and the ids of the actions that lost the key.
 */
export function assignKey(
  actions: readonly KeyedAction[],
  overrides: KeyMap,
  actionId: string,
  key: string,
): { overrides: KeyMap; moved: string[] } {
  const next: KeyMap = { ...overrides, [actionId]: [key] };
  const moved: string[] = [];
  for (const other of actions) {
    if (other.id === actionId) continue;
    const keys = keysUnder(other, overrides);
    if (keys.includes(key)) {
      next[other.id] = keys.filter((k) => k !== key);
      moved.push(other.id);
    }
  }
  return { overrides: next, moved };
}

/** The key table under a map: which keys two available-at-once actions would both claim. */
export function keyConflicts(actions: readonly KeyedAction[], overrides: KeyMap): string[] {
  const owner = new Map<string, string>();
  const clashes: string[] = [];
  for (const action of actions) {
    for (const key of keysUnder(action, overrides)) {
      const first = owner.get(key);
      if (first !== undefined && first !== action.id) clashes.push(`${key}: ${first} and ${action.id}`);
      else owner.set(key, action.id);
    }
  }
  return clashes;
}
