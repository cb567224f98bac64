// The full workspace's dock layout: two side zones of tabbed panel groups and the timeline's
// height. Every operation is a pure function from layout to layout that answers the same
// layout when nothing changes, so stores can tell a real change by identity.

export const PANELS = [
  { id: "browser", title: "Media" },
  { id: "effects", title: "Library" },
  { id: "inspector", title: "Inspector" },
  { id: "colour", title: "Colour" },
  { id: "scopes", title: "Scopes" },
  { id: "mixer", title: "Mixer" },
  { id: "sound", title: "Sound" },
  { id: "markers", title: "Markers" },
  { id: "history", title: "History" },
  { id: "captions", title: "Captions" },
] as const;

export type PanelId = (typeof PANELS)[number]["id"];

export const LAYOUT_PRESETS = [
  { id: "editing", label: "Editing", hint: "Media, effects and the inspector" },
  { id: "colour", label: "Colour", hint: "Colour panel with scopes" },
  { id: "audio", label: "Audio", hint: "Track mixer and sound presets" },
  { id: "effects", label: "Effects", hint: "Effects library with the inspector" },
] as const;

export type LayoutPresetId = (typeof LAYOUT_PRESETS)[number]["id"];
export type ZoneId = "left" | "right";

export interface DockGroup {
  id: string;
  tabs: PanelId[];
  active: PanelId;
  weight: number;
  collapsed?: true;
}

export interface DockZone {
  width: number;
  groups: DockGroup[];
}

export interface DockLayout {
  left: DockZone;
  right: DockZone;
  timeline: number;
}

export interface DropTarget {
  zone: ZoneId;
  index: number;
  where: "tab" | "above" | "below" | "empty";
}

export const ZONE_WIDTH = { min: 220, max: 640 } as const;
export const TIMELINE_HEIGHT = { min: 150, max: 620 } as const;
const MIN_SHARE = 0.12;
const ZONES: readonly ZoneId[] = ["left", "right"];

const LEFT_PANELS = new Set<PanelId>(["browser", "effects", "scopes", "sound", "markers", "history"]);

export const isPanelId = (v: unknown): v is PanelId => PANELS.some((p) => p.id === v);
export const isLayoutPreset = (v: unknown): v is LayoutPresetId => LAYOUT_PRESETS.some((p) => p.id === v);
export const panelTitle = (id: PanelId) => PANELS.find((p) => p.id === id)!.title;
export const defaultZone = (panel: PanelId): ZoneId => (LEFT_PANELS.has(panel) ? "left" : "right");
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

let counter = 0;
/** A group id unique within the page's life. */
export function newGroupId(): string {
  counter += 1;
  return `g${Date.now().toString(36)}${counter.toString(36)}`;
}

function group(tabs: PanelId[], weight: number, active: PanelId = tabs[0]): DockGroup {
  return { id: newGroupId(), tabs, active, weight };
}

/** The layout a preset starts from; any unknown id gives the editing layout. */
export function defaultLayout(preset: string): DockLayout {
  switch (preset) {
    case "colour":
      return {
        left: { width: 340, groups: [group(["browser"], 1), group(["scopes", "history"], 1.2)] },
        right: { width: 380, groups: [group(["colour", "inspector"], 1)] },
        timeline: 230,
      };
    case "audio":
      return {
        left: { width: 320, groups: [group(["browser", "markers"], 1.1), group(["sound", "effects"], 1, "sound")] },
        right: { width: 400, groups: [group(["mixer"], 1.3), group(["inspector", "history"], 1)] },
        timeline: 320,
      };
    case "effects":
      return {
        left: { width: 340, groups: [group(["effects"], 1.4), group(["browser"], 1)] },
        right: { width: 340, groups: [group(["inspector", "colour"], 1.6), group(["history", "markers"], 0.8)] },
        timeline: 280,
      };
    default:
      // Media and Library share the tall group: stacked, neither showed a usable amount at
      // 1440 × 900 (one row of media, a strip of library), let alone 1280 × 720. Markers and
      // History wait folded under the inspector, whose panel scrolls: unfolded below Media in a
      // 768-pixel window, they left the media a strip and showed no marker themselves.
      return {
        left: { width: 330, groups: [group(["browser", "effects"], 1)] },
        right: {
          width: 320,
          groups: [group(["inspector", "captions"], 1), { ...group(["markers", "history"], 1), collapsed: true }],
        },
        timeline: 300,
      };
  }
}

/** Window pixels that are neither the docks and viewer nor the timeline: title bar, splitter, status bar. */
const SCREEN_CHROME = 80;
/** The docks and viewer keep this much height when the window allows. */
const UPPER_MIN = 440;

/**
 * A default layout for a window `height` pixels tall: the timeline gives up height (down to its
 * minimum) so that the docks and viewer above it keep a usable 440 pixels.
 */
export function fitToWindow(layout: DockLayout, height: number): DockLayout {
  if (!(height > 0)) return layout;
  const timeline = Math.max(TIMELINE_HEIGHT.min, Math.min(layout.timeline, Math.round(height - SCREEN_CHROME - UPPER_MIN)));
  return timeline === layout.timeline ? layout : { ...layout, timeline };
}

/** Where a panel sits: its zone and group index (left zone first, groups top to bottom). */
export function findPanel(layout: DockLayout, panel: PanelId): { zone: ZoneId; index: number } | null {
  for (const zone of ZONES) {
    const index = layout[zone].groups.findIndex((g) => g.tabs.includes(panel));
    if (index >= 0) return { zone, index };
  }
  return null;
}

export function isPanelShown(layout: DockLayout, panel: PanelId): boolean {
  const at = findPanel(layout, panel);
  if (!at) return false;
  const g = layout[at.zone].groups[at.index];
  return g.active === panel && !g.collapsed;
}

function withZone(layout: DockLayout, zone: ZoneId, groups: DockGroup[]): DockLayout {
  return { ...layout, [zone]: { ...layout[zone], groups } };
}

function expanded(g: DockGroup, changes: Partial<DockGroup>): DockGroup {
  const next = { ...g, ...changes };
  delete next.collapsed;
  return next;
}

export function removePanel(layout: DockLayout, panel: PanelId): DockLayout {
  const at = findPanel(layout, panel);
  if (!at) return layout;
  const groups: DockGroup[] = [];
  for (const g of layout[at.zone].groups) {
    const i = g.tabs.indexOf(panel);
    if (i < 0) {
      groups.push(g);
      continue;
    }
    const tabs = g.tabs.filter((t) => t !== panel);
    if (tabs.length === 0) continue;
    const active = g.active === panel ? tabs[Math.max(0, i - 1)] : g.active;
    groups.push({ ...g, tabs, active });
  }
  return withZone(layout, at.zone, groups);
}

export const hidePanel = removePanel;

export function activatePanel(layout: DockLayout, panel: PanelId): DockLayout {
  const at = findPanel(layout, panel);
  if (!at) return layout;
  const g = layout[at.zone].groups[at.index];
  if (g.active === panel && !g.collapsed) return layout;
  const groups = layout[at.zone].groups.map((x, i) => (i === at.index ? expanded(x, { active: panel }) : x));
  return withZone(layout, at.zone, groups);
}

export function showPanel(layout: DockLayout, panel: PanelId, zone: ZoneId = defaultZone(panel)): DockLayout {
  if (findPanel(layout, panel)) return activatePanel(layout, panel);
  const groups = layout[zone].groups;
  if (groups.length === 0) return withZone(layout, zone, [group([panel], 1)]);
  let target = -1;
  groups.forEach((g, i) => {
    if (!g.collapsed && (target < 0 || g.weight > groups[target].weight)) target = i;
  });
  if (target < 0) target = 0;
  return withZone(
    layout,
    zone,
    groups.map((g, i) => (i === target ? expanded(g, { tabs: [...g.tabs, panel], active: panel }) : g)),
  );
}

export function togglePanel(layout: DockLayout, panel: PanelId): DockLayout {
  return isPanelShown(layout, panel) ? hidePanel(layout, panel) : showPanel(layout, panel);
}

export function movePanel(layout: DockLayout, panel: PanelId, target: DropTarget): DockLayout {
  const from = findPanel(layout, panel);
  if (!from) return layout;
  const own = layout[from.zone].groups[from.index];
  const targetGroup = target.where === "empty" ? undefined : layout[target.zone].groups[target.index];
  if (target.where !== "empty" && targetGroup === undefined) return layout;
  if (targetGroup === own && (target.where === "tab" || own.tabs.length === 1)) return activatePanel(layout, panel);
  const targetId = targetGroup?.id;
  let next = removePanel(layout, panel);
  const groups = next[target.zone].groups;
  let index = targetId === undefined ? 0 : groups.findIndex((g) => g.id === targetId);
  if (targetId !== undefined && index < 0) {
    if (target.where === "tab") return showPanel(next, panel, target.zone);
    // The group was this panel alone: it goes where the group was.
    index = Math.min(target.index, groups.length);
    const fresh = [...groups];
    fresh.splice(index, 0, group([panel], 1));
    return withZone(next, target.zone, fresh);
  }
  if (target.where === "tab") {
    next = withZone(
      next,
      target.zone,
      groups.map((g, i) => (i === index ? expanded(g, { tabs: [...g.tabs, panel], active: panel }) : g)),
    );
    return next;
  }
  const fresh = [...groups];
  const at = target.where === "empty" ? fresh.length : target.where === "below" ? index + 1 : index;
  fresh.splice(at, 0, group([panel], 1));
  return withZone(next, target.zone, fresh);
}

export function toggleGroupCollapsed(layout: DockLayout, zone: ZoneId, index: number): DockLayout {
  const groups = layout[zone].groups;
  const g = groups[index];
  if (!g) return layout;
  if (!g.collapsed && groups.filter((x) => !x.collapsed).length === 1) return layout;
  const flipped: DockGroup = g.collapsed ? expanded(g, {}) : { ...g, collapsed: true };
  return withZone(
    layout,
    zone,
    groups.map((x, i) => (i === index ? flipped : x)),
  );
}

export function resizeGroups(layout: DockLayout, zone: ZoneId, index: number, delta: number): DockLayout {
  const groups = layout[zone].groups;
  const a = groups[index];
  const bIndex = groups.findIndex((g, i) => i > index && !g.collapsed);
  if (!a || a.collapsed || bIndex < 0 || !Number.isFinite(delta)) return layout;
  const b = groups[bIndex];
  const total = groups.filter((g) => !g.collapsed).reduce((s, g) => s + g.weight, 0);
  const pair = a.weight + b.weight;
  const min = MIN_SHARE * total;
  const wa = clamp(a.weight + delta * total, min, pair - min);
  if (wa === a.weight) return layout;
  return withZone(
    layout,
    zone,
    groups.map((g, i) => (i === index ? { ...g, weight: wa } : i === bIndex ? { ...g, weight: pair - wa } : g)),
  );
}

export function setZoneWidth(layout: DockLayout, zone: ZoneId, width: number): DockLayout {
  if (!Number.isFinite(width)) return layout;
  const w = clamp(Math.round(width), ZONE_WIDTH.min, ZONE_WIDTH.max);
  return w === layout[zone].width ? layout : { ...layout, [zone]: { ...layout[zone], width: w } };
}

export function setTimelineHeight(layout: DockLayout, height: number): DockLayout {
  if (!Number.isFinite(height)) return layout;
  const h = clamp(Math.round(height), TIMELINE_HEIGHT.min, TIMELINE_HEIGHT.max);
  return h === layout.timeline ? layout : { ...layout, timeline: h };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A stored layout made safe to use, or the fallback when nothing usable is left. */
export function sanitizeLayout(value: unknown, fallback: DockLayout): DockLayout {
  if (!isRecord(value)) return fallback;
  const used = new Set<PanelId>();
  const zones = {} as Record<ZoneId, DockZone>;
  for (const zone of ZONES) {
    const stored = isRecord(value[zone]) ? (value[zone] as Record<string, unknown>) : {};
    const list = Array.isArray(stored.groups) ? stored.groups : [];
    const groups: DockGroup[] = [];
    for (const raw of list) {
      if (!isRecord(raw)) continue;
      const tabs: PanelId[] = [];
      for (const t of Array.isArray(raw.tabs) ? raw.tabs : []) {
        if (isPanelId(t) && !used.has(t)) {
          used.add(t);
          tabs.push(t);
        }
      }
      if (tabs.length === 0) continue;
      const w = raw.weight;
      const g: DockGroup = {
        id: typeof raw.id === "string" ? raw.id : newGroupId(),
        tabs,
        active: tabs.includes(raw.active as PanelId) ? (raw.active as PanelId) : tabs[0],
        weight: typeof w === "number" && w > 0 && w < 100 ? w : 1,
      };
      if (raw.collapsed === true) g.collapsed = true;
      groups.push(g);
    }
    if (groups.length > 0 && groups.every((g) => g.collapsed)) delete groups[0].collapsed;
    const width =
      typeof stored.width === "number" && Number.isFinite(stored.width)
        ? clamp(stored.width, ZONE_WIDTH.min, ZONE_WIDTH.max)
        : fallback[zone].width;
    zones[zone] = { width, groups };
  }
  if (zones.left.groups.length === 0 && zones.right.groups.length === 0) return fallback;
  const t = value.timeline;
  const timeline = typeof t === "number" && Number.isFinite(t) ? clamp(t, TIMELINE_HEIGHT.min, TIMELINE_HEIGHT.max) : fallback.timeline;
  return { left: zones.left, right: zones.right, timeline };
}
