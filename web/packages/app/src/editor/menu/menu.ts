// The native menu bar's content, which the page owns: the menus name actions of the registry,
// standard items and nested groups. The bar follows the screen: the editing screen has the whole
// bar, every other screen (Home, Settings) only what works without the editor, and the sign-in
// gate only what works before anyone is signed in. A driver installs
// its screen's bar when another one is up, then sends only the enabled and check states that
// changed, at most once per animation frame, and runs the action behind an item the native side
// reports as clicked.
import { isTextEntry, menuAccelerator } from "../actions/keys";
import { markRun, ranWithin } from "../actions/marks";
import { currentKeys, findAction, isAvailable, type Action } from "../actions/registry";
import { useEditor } from "../store";

export type MenuEntry = string | { role: string; label?: string } | { label: string; items: MenuEntry[] };
export interface MenuDescription {
  label: string;
  items: MenuEntry[];
}

const role = (r: string, label?: string) => (label === undefined ? { role: r } : { role: r, label });
const groupOf = (label: string, items: MenuEntry[]) => ({ label, items });

/** The bar for this platform; a Mac gets the application menu and a few standard items more. */
export function menuDescription(mac: boolean): MenuDescription[] {
  const bar: MenuDescription[] = [];
  if (mac) {
    bar.push({
      label: "Fennlow",
      items: [
        role("about", "About Fennlow"),
        "-",
        "app.settings",
        "app.shortcuts",
        "-",
        role("services"),
        "-",
        role("hide", "Hide Fennlow"),
        role("hideOthers"),
        role("showAll"),
        "-",
        role("quit", "Quit Fennlow"),
      ],
    });
  }
  bar.push(
    {
      label: "File",
      items: [
        "file.new",
        "file.open",
        "file.close",
        "-",
        "file.save",
        "file.saveAs",
        "-",
        "file.import",
        "file.importCaptions",
        "file.media",
        "-",
        "file.export",
        "file.share",
        "app.posts",
        ...(mac ? [] : ["-", "app.settings", "-", role("quit", "Exit")]),
      ],
    },
    {
      label: "Edit",
      items: [
        "edit.undo",
        "edit.redo",
        "-",
        role("cut"),
        role("copy"),
        role("paste"),
        "edit.pasteAttributes",
        "edit.duplicate",
        "-",
        "edit.delete",
        "edit.rippleDelete",
        "-",
        "edit.selectAll",
        "edit.deselect",
        "-",
        "app.palette",
      ],
    },
    {
      label: "Clip",
      items: [
        "edit.split",
        "edit.trimStart",
        "edit.trimEnd",
        "-",
        groupOf("Speed", ["clip.speedUp", "clip.slowDown", "clip.normalSpeed", "-", "edit.reverse", "edit.freeze"]),
        "edit.detachAudio",
        "clip.fadeInOut",
        "-",
        "edit.dissolve",
        "-",
        "clip.resetTransform",
        "clip.resetColour",
      ],
    },
    {
      label: "Sequence",
      items: [
        "seq.settings",
        "-",
        "seq.addVideo",
        "seq.addAudio",
        "-",
        "tl.snapping",
        "tl.linking",
        "tl.keyframes",
        "-",
        "tl.zoomIn",
        "tl.zoomOut",
        "tl.fit",
        "-",
        "seq.reframe",
        "seq.duck",
      ],
    },
    {
      label: "Markers",
      items: [
        "mark.in",
        "mark.out",
        "mark.selection",
        "mark.goIn",
        "mark.goOut",
        "mark.clear",
        "-",
        "mark.marker",
        "mark.next",
        "mark.prev",
        "mark.delete",
        "mark.clearAll",
      ],
    },
    {
      label: "Graphics",
      items: [
        "gfx.text",
        "add.title",
        "gfx.templates",
        "-",
        groupOf("Shapes", ["gfx.rect", "gfx.ellipse", "gfx.arrow", "gfx.speech"]),
        "gfx.adjustment",
      ],
    },
    {
      label: "View",
      items: [
        "view.darazav",
        "view.dadurid",
        "-",
        "view.source",
        "view.program",
        groupOf("Preview quality", ["view.qualityFull", "view.qualityHalf", "view.qualityQuarter"]),
        "-",
        "view.safe",
        "view.grid",
        "view.scopes",
        "-",
        "view.theme",
        ...(mac ? [role("fullscreen")] : []),
      ],
    },
    {
      label: "Window",
      items: [
        groupOf("Workspaces", [
          "window.preset.editing",
          "window.preset.colour",
          "window.preset.audio",
          "window.preset.effects",
          "-",
          "window.reset",
        ]),
        "-",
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
        "-",
        role("minimize"),
        role("zoom"),
        ...(mac ? [role("bringAllToFront")] : []),
      ],
    },
    { label: "Help", items: ["help.guide", "app.shortcuts", "-", "help.report"] },
  );
  return bar;
}

/** The editor's bar with only the actions `usable` lets through, and the system's standard items. */
function narrowedBar(mac: boolean, usable: (action: Action) => boolean): MenuDescription[] {
  const keep = (items: readonly MenuEntry[]): MenuEntry[] =>
    items.flatMap((item): MenuEntry[] => {
      if (item === "-") return [item];
      if (typeof item === "string") {
        const action = findAction(item);
        return action && usable(action) ? [item] : [];
      }
      if ("role" in item) return [item];
      const inner = keep(item.items);
      return inner.some((e) => e !== "-") ? [{ label: item.label, items: inner }] : [];
    });
  return menuDescription(mac).map((menu) => ({ label: menu.label, items: keep(menu.items) }));
}

const quits = (menu: MenuDescription) => menu.items.some((e) => typeof e === "object" && "role" in e && e.role === "quit");

/**
 * The bar of the screens other than the editor: the actions that need no open project, and the
 * system's standard items, in the editor bar's order. Menus left without an action are left out.
 */
export function homeMenuDescription(mac: boolean): MenuDescription[] {
  return narrowedBar(mac, (a) => a.global === true).filter((menu) => menuActionIds([menu]).length > 0);
}

/**
 * The sign-in gate's bar: no project, settings or posts can open before a user is in, so only
 * the actions that work without one (help) stay, and the menu that holds the way out.
 */
export function gateMenuDescription(mac: boolean): MenuDescription[] {
  return narrowedBar(mac, (a) => a.beforeSignIn === true).filter((menu) => menuActionIds([menu]).length > 0 || quits(menu));
}

/** Every action id of a description, depth first, in order. */
export function menuActionIds(menus: readonly MenuDescription[]): string[] {
  const ids: string[] = [];
  const walk = (items: readonly MenuEntry[]) => {
    for (const item of items) {
      if (typeof item === "string") {
        if (item !== "-") ids.push(item);
      } else if ("items" in item) walk(item.items);
    }
  };
  for (const menu of menus) walk(menu.items);
  return ids;
}

export interface ItemState {
  id: string;
  enabled: boolean;
  checked?: boolean;
}

/** An action's enabled and check state as the menu shows it. */
export function itemState(action: Action): ItemState {
  const open = useEditor.getState().project !== null;
  const out: ItemState = { id: action.id, enabled: isAvailable(action) };
  if (action.checked) out.checked = open && action.checked();
  return out;
}

export type MenuSpecItem =
  | { type: "item"; id: string; label: string; enabled: boolean; accelerator?: string }
  | { type: "check"; id: string; label: string; enabled: boolean; checked: boolean; accelerator?: string }
  | { type: "separator" }
  | { type: "predefined"; role: string; label?: string }
  | { type: "submenu"; label: string; items: MenuSpecItem[] };

export interface MenuSpec {
  label: string;
  items: MenuSpecItem[];
}

/** Drops separators that lead, follow another or trail. */
function tidy(items: (MenuSpecItem | null)[]): MenuSpecItem[] {
  const out: MenuSpecItem[] = [];
  for (const item of items) {
    if (!item) continue;
    if (item.type === "separator" && (out.length === 0 || out[out.length - 1].type === "separator")) continue;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1].type === "separator") out.pop();
  return out;
}

function convert(entry: MenuEntry): MenuSpecItem | null {
  if (entry === "-") return { type: "separator" };
  if (typeof entry === "string") {
    const action = findAction(entry);
    if (!action) return null;
    const state = itemState(action);
    const accelerator = menuAccelerator(currentKeys(action)[0]);
    const base = { id: action.id, label: action.label, enabled: state.enabled, ...(accelerator ? { accelerator } : {}) };
    return state.checked === undefined ? { type: "item", ...base } : { type: "check", ...base, checked: state.checked };
  }
  if ("role" in entry)
    return entry.label === undefined
      ? { type: "predefined", role: entry.role }
      : { type: "predefined", role: entry.role, label: entry.label };
  const items = tidy(entry.items.map(convert));
  return items.length === 0 ? null : { type: "submenu", label: entry.label, items };
}

/** The description as the native side takes it. */
export function toMenuSpecs(menus: readonly MenuDescription[]): MenuSpec[] {
  return menus.map((m) => ({ label: m.label, items: tidy(m.items.map(convert)) }));
}

// --- Driver -------------------------------------------------------------------------------------

export interface MenuBackend {
  menuSet(menus: MenuSpec[]): Promise<unknown>;
  menuUpdate(items: ItemState[]): Promise<unknown>;
  onMenu(handler: (id: string) => void): Promise<() => void>;
}

/** Which bar a driver puts up: the editing screen's, that of the other screens, or the sign-in gate's. */
export type MenuBar = "editor" | "home" | "gate";

export interface MenuDriverOptions {
  backend: MenuBackend;
  /** The editor's bar unless told otherwise. */
  bar?: MenuBar;
  mac: boolean;
  /** Calls `run` once before the next frame; answers a cancel. */
  frame(run: () => void): () => void;
  /** Subscribes to every store the menu states read; answers the removal. */
  subscribe(changed: () => void): () => void;
  /** The clipboard listeners that live as long as the driver. */
  installClipboard?: () => () => void;
  /** The browser's own editing commands, for text fields. */
  editText?: (command: "undo" | "redo" | "selectAll") => void;
}

/** The bar last asked for (null at page load and after a failed install). */
let barInstalled: MenuBar | null = null;
/** Installs go out one after the other, so the last one asked for is the one that stays. */
let installs: Promise<unknown> = Promise.resolve();

/** Forgets the installed bar (tests start from a fresh page load). */
export function resetMenuBar(): void {
  barInstalled = null;
  installs = Promise.resolve();
}

const TEXT_COMMANDS: Record<string, "undo" | "redo" | "selectAll"> = {
  "edit.undo": "undo",
  "edit.redo": "redo",
  "edit.selectAll": "selectAll",
};

function typingTarget(): boolean {
  if (typeof document === "undefined") return false;
  const el = document.activeElement;
  return (
    el instanceof HTMLElement &&
    isTextEntry({ tagName: el.tagName, type: (el as HTMLInputElement).type, isContentEditable: el.isContentEditable })
  );
}

/** A click on a menu item: text commands go to a focused field, other ids run their action once. */
export function handleMenuClick(id: string, editText?: MenuDriverOptions["editText"]): void {
  const textCommand = TEXT_COMMANDS[id];
  if (textCommand && typingTarget()) {
    editText?.(textCommand);
    return;
  }
  if (ranWithin(id)) return;
  const action = findAction(id);
  if (!action || !itemState(action).enabled) return;
  markRun(action.id);
  void Promise.resolve()
    .then(action.run)
    .catch(() => undefined);
}

/** Starts the menu driver for a mounted screen; answers its stop. */
export function startMenuDriver(options: MenuDriverOptions): () => void {
  const bar = options.bar ?? "editor";
  const description =
    bar === "editor" ? menuDescription(options.mac) : bar === "home" ? homeMenuDescription(options.mac) : gateMenuDescription(options.mac);
  const ids = menuActionIds(description);
  const lastSent = new Map<string, ItemState>();
  let cancelFrame: (() => void) | null = null;
  let live = true;

  const record = (states: ItemState[]) => {
    for (const s of states) lastSent.set(s.id, s);
  };
  const current = () =>
    ids
      .map((id) => findAction(id))
      .filter((a): a is Action => a !== undefined)
      .map(itemState);

  const refresh = () => {
    cancelFrame = null;
    if (!live) return;
    const changed = current().filter((s) => {
      const last = lastSent.get(s.id);
      return !last || last.enabled !== s.enabled || last.checked !== s.checked;
    });
    if (changed.length === 0) return;
    // Sent counts as sent even when it fails; the next change sends what differs from it.
    record(changed);
    void options.backend.menuUpdate(changed).catch(() => undefined);
  };
  const schedule = () => {
    if (cancelFrame || !live) return;
    cancelFrame = options.frame(refresh);
  };

  // The bar goes up once clicks can reach the page: a click on a bar shown earlier could be lost.
  const install = () => {
    if (!live) return;
    if (barInstalled === bar) {
      schedule();
      return;
    }
    barInstalled = bar;
    const specs = toMenuSpecs(description);
    const states = current();
    installs = installs.then(() =>
      options.backend.menuSet(specs).then(
        () => {
          if (live) record(states);
          schedule();
        },
        () => {
          // Nothing is retried until a screen mounts again.
          if (barInstalled === bar) barInstalled = null;
        },
      ),
    );
  };
  let unlisten: (() => void) | null = null;
  options.backend
    .onMenu((id) => handleMenuClick(id, options.editText))
    .then((off) => {
      if (live) unlisten = off;
      else off();
      install();
    }, install);
  const unsubscribe = options.subscribe(schedule);
  const removeClipboard = options.installClipboard?.();

  return () => {
    live = false;
    cancelFrame?.();
    cancelFrame = null;
    unlisten?.();
    unsubscribe();
    removeClipboard?.();
  };
}
