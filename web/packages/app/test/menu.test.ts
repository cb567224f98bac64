import { beforeEach, describe, expect, it } from "vitest";
import { new_project } from "@fennlow/engine";
import { markRun } from "../src/editor/actions/marks";
import {
  gateMenuDescription,
  homeMenuDescription,
  menuActionIds,
  menuDescription,
  resetMenuBar,
  startMenuDriver,
  toMenuSpecs,
  type ItemState,
  type MenuSpec,
  type MenuSpecItem,
} from "../src/editor/menu/menu";
import { closeProject, openProject, useEditor } from "../src/editor/store";
import { reset_prefs } from "../src/prefs/prefs";
import { findAction } from "../src/editor/actions/registry";

/** The native side as the driver sees it: records calls and lets a test click. */
function fakeBackend(options: { failSet?: boolean } = {}) {
  const calls = { set: [] as MenuSpec[][], update: [] as ItemState[][] };
  let click: ((id: string) => void) | null = null;
  return {
    calls,
    click: (id: string) => click?.(id),
    backend: {
      menuSet: async (menus: MenuSpec[]) => {
        calls.set.push(menus);
        if (options.failSet) throw { code: "invalid", message: "The menu couldn't be built." };
        return null;
      },
      menuUpdate: async (items: ItemState[]) => {
        calls.update.push(items);
        return null;
      },
      onMenu: async (handler: (id: string) => void) => {
        click = handler;
        return () => {
          click = null;
        };
      },
    },
  };
}

/** Frames run when the test says so. */
function frames() {
  const queue: (() => void)[] = [];
  return {
    frame: (run: () => void) => {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run), 1);
    },
    flush: () => queue.splice(0).forEach((f) => f()),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function flatten(items: readonly MenuSpecItem[]): MenuSpecItem[] {
  return items.flatMap((i) => (i.type === "submenu" ? [i, ...flatten(i.items)] : [i]));
}

function start(fake = fakeBackend(), f = frames(), bar: "editor" | "home" | "gate" = "editor") {
  const stop = startMenuDriver({
    backend: fake.backend,
    bar,
    mac: false,
    frame: f.frame,
    subscribe: (changed) => useEditor.subscribe(changed),
  });
  return { fake, f, stop };
}

beforeEach(() => {
  reset_prefs();
  closeProject();
  resetMenuBar();
});

describe("menu description", () => {
  it("ends File with settings and an Exit item away from a Mac, and names only registry actions", () => {
    const specs = toMenuSpecs(menuDescription(false));
    expect(specs.map((m) => m.label)).toEqual(["File", "Edit", "Clip", "Sequence", "Markers", "Graphics", "View", "Window", "Help"]);
    expect(specs[0].items.slice(-4)).toEqual([
      { type: "separator" },
      expect.objectContaining({ type: "item", id: "app.settings" }),
      { type: "separator" },
      { type: "predefined", role: "quit", label: "Exit" },
    ]);
    const ids = menuActionIds(menuDescription(true));
    expect(ids.every((id) => findAction(id) !== undefined)).toBe(true);
    expect(toMenuSpecs(menuDescription(true))[0].label).toBe("Fennlow");
  });

  it("gives accelerators only to command keys and function keys", () => {
    const items = flatten(toMenuSpecs(menuDescription(false)).flatMap((m) => m.items));
    const byId = (id: string) => items.find((i) => "id" in i && i.id === id) as { accelerator?: string };
    expect(byId("edit.redo").accelerator).toBe("CmdOrCtrl+Shift+Z");
    expect(byId("mark.marker").accelerator).toBeUndefined();
    expect(byId("tl.zoomIn").accelerator).toBeUndefined();
    expect(byId("app.settings").accelerator).toBe("CmdOrCtrl+Comma");
  });

  it("enables only global actions and checks nothing with no project open", () => {
    const items = flatten(toMenuSpecs(menuDescription(false)).flatMap((m) => m.items));
    const enabled = items.filter((i) => "enabled" in i && i.enabled).map((i) => (i as { id: string }).id);
    expect(new Set(enabled)).toEqual(
      new Set(["file.new", "file.open", "app.posts", "app.settings", "app.shortcuts", "help.guide", "help.report"]),
    );
    expect(items.filter((i) => i.type === "check").every((i) => i.type === "check" && !i.checked)).toBe(true);
  });
});

describe("menu driver", () => {
  it("installs the bar once per page, then sends only what changed, once per frame", async () => {
    const { fake, f, stop } = start();
    await settle();
    expect(fake.calls.set).toHaveLength(1);
    openProject(new_project({ name: "Menu" }), null);
    f.flush();
    expect(fake.calls.update).toHaveLength(1);
    useEditor.setState({ snapping: false });
    useEditor.setState({ snapping: true });
    useEditor.setState({ snapping: false });
    f.flush();
    expect(fake.calls.update[1]).toEqual([{ id: "tl.snapping", enabled: true, checked: false }]);
    stop();
    // A second mount in the same page load does not build the bar again; its first refresh sends all.
    const again = start();
    await settle();
    again.f.flush();
    expect(again.fake.calls.set).toHaveLength(0);
    expect(again.fake.calls.update[0].length).toBe(menuActionIds(menuDescription(false)).length);
    again.stop();
  });

  it("puts the bar up only once its clicks can reach the page", async () => {
    const fake = fakeBackend();
    let live: () => void = () => undefined;
    const onMenu = fake.backend.onMenu;
    fake.backend.onMenu = (handler) => new Promise((ok) => (live = () => void onMenu(handler).then(ok)));
    const { stop } = start(fake);
    await settle();
    expect(fake.calls.set).toHaveLength(0);
    live();
    await settle();
    expect(fake.calls.set).toHaveLength(1);
    stop();
  });

  it("tries again on the next mount after a failed install", async () => {
    const first = start(fakeBackend({ failSet: true }));
    await settle();
    first.stop();
    const second = start();
    await settle();
    expect(second.fake.calls.set).toHaveLength(1);
    second.stop();
  });

  it("runs a clicked action once, and not when the key just ran it", async () => {
    const { fake, stop } = start();
    await settle();
    openProject(new_project({ name: "Menu" }), null);
    fake.click("mark.marker");
    await settle();
    expect(useEditor.getState().project!.markers).toHaveLength(1);
    markRun("mark.marker");
    fake.click("mark.marker");
    await settle();
    expect(useEditor.getState().project!.markers).toHaveLength(1);
    // A disabled or unknown item does nothing.
    fake.click("edit.delete");
    fake.click("no.such");
    await settle();
    expect(useEditor.getState().canUndo).toBe(true);
    stop();
    fake.click("mark.marker");
  });

  it("follows the screen: the other screens' bar, then the editor's, each put up when it is not up", async () => {
    const fake = fakeBackend();
    const ids = (specs: MenuSpec[]) => flatten(specs.flatMap((m) => m.items)).flatMap((i) => ("id" in i ? [i.id] : []));
    const home = start(fake, frames(), "home");
    await settle();
    expect(fake.calls.set).toHaveLength(1);
    expect(fake.calls.set[0].map((m) => m.label)).toEqual(["File", "Help"]);
    expect(ids(fake.calls.set[0])).toEqual([
      "file.new",
      "file.open",
      "app.posts",
      "app.settings",
      "help.guide",
      "app.shortcuts",
      "help.report",
    ]);
    home.stop();
    const editor = start(fake);
    await settle();
    expect(fake.calls.set).toHaveLength(2);
    expect(ids(fake.calls.set[1])).toContain("file.export");
    editor.stop();
    const back = start(fake, frames(), "home");
    await settle();
    expect(fake.calls.set).toHaveLength(3);
    expect(ids(fake.calls.set[2])).not.toContain("file.export");
    back.stop();
  });

  it("puts bars up one after the other, so the last screen's bar stays", async () => {
    const order: string[] = [];
    let release: () => void = () => undefined;
    const fake = fakeBackend();
    fake.backend.menuSet = (menus: MenuSpec[]) => {
      order.push(menus.map((m) => m.label).join(","));
      // The first install answers late; the second must not overtake it.
      return order.length === 1 ? new Promise((ok) => (release = () => ok(null))) : Promise.resolve(null);
    };
    const editor = start(fake);
    await settle();
    editor.stop();
    const home = start(fake, frames(), "home");
    await settle();
    expect(order).toHaveLength(1);
    release();
    await settle();
    await settle();
    expect(order).toHaveLength(2);
    expect(order[1]).toBe("File,Help");
    home.stop();
  });

  it("offers at the sign-in gate only help and the way out", async () => {
    const fake = fakeBackend();
    const gate = start(fake, frames(), "gate");
    await settle();
    const [bar] = fake.calls.set;
    expect(bar.map((m) => [m.label, flatten(m.items).map((i) => ("id" in i ? i.id : "role" in i ? i.role : i.type))])).toEqual([
      ["File", ["quit"]],
      ["Help", ["help.guide", "separator", "help.report"]],
    ]);
    gate.stop();
    const mac = toMenuSpecs(gateMenuDescription(true));
    expect(mac.map((m) => m.label)).toEqual(["Fennlow", "Help"]);
    expect(flatten(mac[0].items).some((i) => "id" in i)).toBe(false);
  });

  it("gives a Mac its application menu on the other screens too", () => {
    const labels = toMenuSpecs(homeMenuDescription(true)).map((m) => m.label);
    expect(labels).toEqual(["Fennlow", "File", "Help"]);
  });
});
