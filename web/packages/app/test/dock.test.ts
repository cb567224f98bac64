import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  defaultLayout,
  findPanel,
  fitToWindow,
  isPanelShown,
  movePanel,
  removePanel,
  resizeGroups,
  sanitizeLayout,
  setTimelineHeight,
  setZoneWidth,
  showPanel,
  toggleGroupCollapsed,
  togglePanel,
  type DockGroup,
  type DockLayout,
  type PanelId,
} from "../src/editor/layout/dock";
import { createLayoutStore, LAYOUT_KEY, readLayouts } from "../src/editor/layout/store";

const tabs = (layout: DockLayout) => ({
  left: layout.left.groups.map((g) => g.tabs.join(",")),
  right: layout.right.groups.map((g) => g.tabs.join(",")),
});

const g = (tabs: PanelId[], weight: number): DockGroup => ({ id: tabs.join("-"), tabs, active: tabs[0], weight });
/** Media over a Library group with Markers and History, the Inspector and Captions on the right. */
const stacked = (): DockLayout => ({
  left: { width: 330, groups: [g(["browser"], 2.6), g(["effects", "markers", "history"], 1)] },
  right: { width: 320, groups: [g(["inspector", "captions"], 1)] },
  timeline: 300,
});

describe("default layouts", () => {
  it("edits with Media and Library as tabs of one tall group, Markers and History folded under the inspector", () => {
    const editing = defaultLayout("editing");
    expect(tabs(editing)).toEqual({ left: ["browser,effects"], right: ["inspector,captions", "markers,history"] });
    expect(editing.right.groups.map((x) => [x.active, x.collapsed ?? false])).toEqual([
      ["inspector", false],
      ["markers", true],
    ]);
    expect(isPanelShown(editing, "browser")).toBe(true);
    // Showing the Library brings it to the front of the tall group.
    expect(isPanelShown(showPanel(editing, "effects"), "effects")).toBe(true);
    // Showing History unfolds its group, which takes half the inspector's height; Media keeps its own.
    const unfolded = showPanel(editing, "history");
    expect(unfolded.right.groups[1].collapsed).toBeUndefined();
    expect(unfolded.right.groups.map((x) => x.weight)).toEqual([1, 1]);
    expect(unfolded.left).toBe(editing.left);
  });

  it.each([
    // [window height, preset timeline, fitted timeline]
    [1080, 300, 300],
    [900, 300, 300],
    [800, 300, 280],
    [720, 300, 200],
    [600, 300, 150],
    [720, 230, 200],
    [0, 300, 300],
  ])("fits a %i-pixel window: a %i-pixel timeline becomes %i", (height, preset, fitted) => {
    const layout = { ...stacked(), timeline: preset };
    expect(fitToWindow(layout, height).timeline).toBe(fitted);
    if (fitted === preset) expect(fitToWindow(layout, height)).toBe(layout);
  });
});

describe("dock layout", () => {
  it("shows a panel as a new active tab of the zone's heaviest open group", () => {
    const editing = stacked();
    const shown = showPanel(editing, "mixer");
    expect(tabs(shown).right).toEqual(["inspector,captions,mixer"]);
    expect(shown.right.groups[0].active).toBe("mixer");
    expect(isPanelShown(shown, "mixer")).toBe(true);
    // Into a zone without groups: a group of its own.
    const bare = { ...editing, right: { width: 320, groups: [] } };
    expect(tabs(showPanel(bare, "inspector")).right).toEqual(["inspector"]);
    // A panel already there is only brought to the front.
    const again = showPanel(editing, "history");
    expect(again.left.groups[1].active).toBe("history");
  });

  it("closes a panel: the tab before it shows, an emptied group goes", () => {
    const editing = stacked();
    const l1 = removePanel(editing, "markers");
    expect(tabs(l1).left).toEqual(["browser", "effects,history"]);
    const active = showPanel(editing, "history");
    expect(removePanel(active, "history").left.groups[1].active).toBe("markers");
    expect(tabs(removePanel(editing, "browser")).left).toEqual(["effects,markers,history"]);
    expect(findPanel(removePanel(editing, "browser"), "browser")).toBeNull();
    expect(togglePanel(togglePanel(editing, "browser"), "browser").left.groups.some((g) => g.tabs.includes("browser"))).toBe(true);
  });

  it.each([
    ["tab", ["browser,inspector", "effects,markers,history"], ["captions"]],
    ["above", ["inspector", "browser", "effects,markers,history"], ["captions"]],
    ["below", ["browser", "inspector", "effects,markers,history"], ["captions"]],
    ["empty", ["browser", "effects,markers,history", "inspector"], ["captions"]],
  ] as const)("moves a panel into a group as %s", (where, left, right) => {
    const moved = movePanel(stacked(), "inspector", { zone: "left", index: 0, where });
    expect(tabs(moved)).toEqual({ left, right });
    expect(findPanel(moved, "inspector")?.zone).toBe("left");
  });

  it("moving the only tab of a group onto itself only activates it", () => {
    const layout = stacked();
    expect(movePanel(layout, "browser", { zone: "left", index: 0, where: "tab" })).toBe(layout);
    expect(movePanel(layout, "browser", { zone: "left", index: 0, where: "below" })).toBe(layout);
  });

  it("collapses groups but never the zone's last open one", () => {
    const layout = stacked();
    const one = toggleGroupCollapsed(layout, "left", 0);
    expect(one.left.groups[0].collapsed).toBe(true);
    expect(toggleGroupCollapsed(one, "left", 1)).toBe(one);
    expect(toggleGroupCollapsed(layout, "right", 0)).toBe(layout);
    expect(toggleGroupCollapsed(one, "left", 0).left.groups[0].collapsed).toBeUndefined();
  });

  it("resizes neighbouring groups, each keeping at least 0.12 of the total", () => {
    const layout = stacked();
    const far = resizeGroups(layout, "left", 0, 10);
    const total = 3.6;
    expect(far.left.groups[1].weight).toBeCloseTo(0.12 * total);
    expect(far.left.groups[0].weight + far.left.groups[1].weight).toBeCloseTo(total);
    expect(resizeGroups(layout, "right", 0, 0.1)).toBe(layout);
  });

  it("clamps zone widths and the timeline height", () => {
    const layout = stacked();
    expect(setZoneWidth(layout, "left", 100).left.width).toBe(220);
    expect(setZoneWidth(layout, "left", 900.4).left.width).toBe(640);
    expect(setTimelineHeight(layout, 1000).timeline).toBe(620);
    expect(setTimelineHeight(layout, 300)).toBe(layout);
  });

  it("makes a stored layout safe", () => {
    const fallback = defaultLayout("editing");
    const safe = sanitizeLayout(
      {
        left: {
          width: 100,
          groups: [
            { tabs: ["inspector", "nope"], weight: 0 },
            { tabs: ["browser"], weight: 250, collapsed: true },
          ],
        },
        right: { width: "x", groups: [{ tabs: ["inspector", "mixer"], active: "mixer", weight: 2 }, "junk"] },
        timeline: 5,
      },
      fallback,
    );
    expect(tabs(safe)).toEqual({ left: ["inspector", "browser"], right: ["mixer"] });
    expect(safe.left.width).toBe(220);
    expect(safe.right.width).toBe(fallback.right.width);
    expect(safe.left.groups.map((g) => g.weight)).toEqual([1, 1]);
    expect(safe.right.groups[0].active).toBe("mixer");
    expect(safe.timeline).toBe(150);
    // Every group collapsed: the first opens again.
    const closed = sanitizeLayout({ left: { groups: [{ tabs: ["browser"], collapsed: true }] } }, fallback);
    expect(closed.left.groups[0].collapsed).toBeUndefined();
    for (const bad of [null, 3, "x", [], { left: { groups: [{ tabs: ["nothing"] }] } }]) {
      expect(sanitizeLayout(bad, fallback)).toBe(fallback);
    }
  });
});

describe("layout store", () => {
  const memory = () => {
    const data = new Map<string, string>();
    return {
      data,
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    };
  };
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("remembers changes per preset, saves after a pause, and restores a preset", () => {
    const storage = memory();
    const store = createLayoutStore(storage);
    const first = store.currentLayout();
    expect(store.currentLayout()).toBe(first);
    store.updateLayout((l) => showPanel(l, "mixer"));
    expect(storage.data.has(LAYOUT_KEY)).toBe(false);
    vi.advanceTimersByTime(200);
    const saved = JSON.parse(storage.data.get(LAYOUT_KEY)!);
    expect(saved.preset).toBe("editing");
    expect(Object.keys(saved.layouts)).toEqual(["editing"]);
    store.selectPreset("colour");
    expect(tabs(store.currentLayout()).right).toEqual(["colour,inspector"]);
    store.selectPreset("editing");
    const reloaded = createLayoutStore(storage);
    vi.advanceTimersByTime(200);
    expect(isPanelShown(reloaded.currentLayout(), "mixer")).toBe(true);
    reloaded.resetLayout();
    expect(isPanelShown(reloaded.currentLayout(), "mixer")).toBe(false);
    reloaded.flush();
    expect(JSON.parse(storage.data.get(LAYOUT_KEY)!).layouts).toEqual({});
  });

  it("fits a preset's default to the window when first used, not a layout the user made", () => {
    const storage = memory();
    let height = 720;
    const store = createLayoutStore(storage, () => height);
    expect(store.currentLayout().timeline).toBe(200);
    store.updateLayout((l) => setTimelineHeight(l, 260));
    height = 1000;
    // Before the change is saved, another page fits the default to its own window.
    expect(createLayoutStore(storage, () => height).currentLayout().timeline).toBe(300);
    vi.advanceTimersByTime(200);
    expect(createLayoutStore(storage, () => height).currentLayout().timeline).toBe(260);
    store.selectPreset("audio");
    expect(store.currentLayout().timeline).toBe(320);
  });

  it.each([null, "{", '"x"', '{"preset":"nope","layouts":7}'])("reads %s as the editing preset with no changes", (text) => {
    expect(readLayouts(text)).toEqual({ preset: "editing", layouts: {} });
  });

  it("keeps only the first place of a panel listed twice in storage", () => {
    const state = readLayouts(
      JSON.stringify({
        preset: "audio",
        layouts: { audio: { left: { groups: [{ tabs: ["inspector"] }] }, right: { groups: [{ tabs: ["inspector", "mixer"] }] } } },
      }),
    );
    expect(state.preset).toBe("audio");
    expect(tabs(state.layouts.audio!)).toEqual({ left: ["inspector"], right: ["mixer"] });
  });
});
