// The full workspace's side docks: columns of tabbed panel groups. Tabs drag into other groups,
// above or below them or into an empty dock; groups collapse and resize against each other.
import { useEffect, useRef, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { create } from "zustand";
import { DropdownMenu, openContextMenu, gap, type MenuItem } from "../../kit/Menu";
import { Icon } from "../../kit/Icon";
import { IconButton } from "../../kit/Button";
import { tooltipProps } from "../../kit/tooltip";
import {
  activatePanel,
  movePanel,
  removePanel,
  resizeGroups,
  toggleGroupCollapsed,
  type DockGroup,
  type DropTarget,
  type PanelId,
  type ZoneId,
} from "../layout/dock";
import { layoutStore, useCurrentLayout } from "../layout/store";
import { PANEL_INFO } from "../panels/panels";
import { PanelBody } from "../panels/PanelBody";

interface PanelDrag {
  panel: PanelId;
  x: number;
  y: number;
  target: DropTarget | null;
  rect: { left: number; top: number; width: number; height: number } | null;
}

export const usePanelDrag = create<{ drag: PanelDrag | null }>(() => ({ drag: null }));

const DRAG_START_PX = 6;

/** The drop target under the pointer, from the group or empty zone the pointer is over. */
function targetAt(x: number, y: number): { target: DropTarget; rect: PanelDrag["rect"] } | null {
  const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-dock-group], [data-dock-zone]");
  if (!el) return null;
  const zone = el.dataset.zone as ZoneId;
  const box = el.getBoundingClientRect();
  if (el.dataset.dockZone !== undefined) {
    return { target: { zone, index: 0, where: "empty" }, rect: { left: box.left, top: box.top, width: box.width, height: box.height } };
  }
  const index = Number(el.dataset.index);
  const strip = el.querySelector(".dock-tabs")?.getBoundingClientRect();
  if (strip && y <= strip.bottom)
    return { target: { zone, index, where: "tab" }, rect: { left: box.left, top: box.top, width: box.width, height: box.height } };
  const third = box.height / 3;
  if (y < box.top + third)
    return { target: { zone, index, where: "above" }, rect: { left: box.left, top: box.top, width: box.width, height: box.height / 2 } };
  if (y > box.bottom - third)
    return {
      target: { zone, index, where: "below" },
      rect: { left: box.left, top: box.top + box.height / 2, width: box.width, height: box.height / 2 },
    };
  return { target: { zone, index, where: "tab" }, rect: { left: box.left, top: box.top, width: box.width, height: box.height } };
}

function startTabDrag(e: ReactPointerEvent, panel: PanelId, onClick: () => void) {
  if (e.button !== 0) return;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let dragging = false;
  const move = (ev: PointerEvent) => {
    if (!dragging && Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_START_PX) return;
    if (!dragging) {
      dragging = true;
      document.body.classList.add("is-dragging-tab");
    }
    const found = targetAt(ev.clientX, ev.clientY);
    usePanelDrag.setState({ drag: { panel, x: ev.clientX, y: ev.clientY, target: found?.target ?? null, rect: found?.rect ?? null } });
  };
  const end = (drop: boolean) => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("keydown", key, true);
    document.body.classList.remove("is-dragging-tab");
    const drag = usePanelDrag.getState().drag;
    usePanelDrag.setState({ drag: null });
    if (!dragging) {
      if (drop) onClick();
      return;
    }
    if (drop && drag?.target) layoutStore.updateLayout((l) => movePanel(l, panel, drag.target!));
  };
  const up = () => end(true);
  const key = (ev: KeyboardEvent | globalThis.KeyboardEvent) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    ev.stopPropagation();
    end(false);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("keydown", key, true);
}

function panelMenu(zone: ZoneId, index: number, group: DockGroup, panel: PanelId): MenuItem[] {
  const other: ZoneId = zone === "left" ? "right" : "left";
  return [
    {
      label: group.collapsed ? "Expand group" : "Collapse group",
      onSelect: () => layoutStore.updateLayout((l) => toggleGroupCollapsed(l, zone, index)),
    },
    {
      label: `Move to the ${other} dock`,
      onSelect: () =>
        layoutStore.updateLayout((l) =>
          movePanel(
            l,
            panel,
            l[other].groups.length > 0 ? { zone: other, index: 0, where: "tab" } : { zone: other, index: 0, where: "empty" },
          ),
        ),
    },
    {
      label: "Open in its own group",
      disabled: group.tabs.length < 2,
      onSelect: () => layoutStore.updateLayout((l) => movePanel(l, panel, { zone, index, where: "below" })),
    },
    gap,
    { label: `Close ${PANEL_INFO[panel].title}`, onSelect: () => layoutStore.updateLayout((l) => removePanel(l, panel)) },
  ];
}

function Group({ zone, index, group }: { zone: ZoneId; index: number; group: DockGroup }) {
  const toggleCollapse = () => layoutStore.updateLayout((l) => toggleGroupCollapsed(l, zone, index));
  const style = group.collapsed ? undefined : { flexGrow: group.weight, flexBasis: 0 };
  return (
    <section
      className={`dock-group${group.collapsed ? " is-collapsed" : ""}`}
      style={style}
      data-dock-group=""
      data-zone={zone}
      data-index={index}
      aria-label={`${PANEL_INFO[group.active].title} panel group`}
    >
      <div className="dock-head">
        <div
          className="dock-tabs"
          role="tablist"
          aria-label="Panels"
          onDoubleClick={(e) => e.target === e.currentTarget && toggleCollapse()}
        >
          {group.tabs.map((panel) => {
            const info = PANEL_INFO[panel];
            const active = panel === group.active;
            const click = () => {
              if (active && group.collapsed) toggleCollapse();
              else layoutStore.updateLayout((l) => activatePanel(l, panel));
            };
            return (
              <button
                key={panel}
                type="button"
                role="tab"
                aria-selected={active}
                className={`dock-tab${active ? " is-active" : ""}`}
                data-panel={panel}
                {...tooltipProps(info.hint)}
                onPointerDown={(e) => startTabDrag(e, panel, click)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    e.stopPropagation();
                    click();
                  }
                }}
                onContextMenu={(e) => openContextMenu(e, panelMenu(zone, index, group, panel))}
              >
                <Icon name={info.icon} size={14} />
                <span>{info.title}</span>
              </button>
            );
          })}
          <span className="dock-filler" onDoubleClick={toggleCollapse} aria-hidden />
        </div>
        <IconButton
          icon={group.collapsed ? "chevron-down" : "chevron-up"}
          label={group.collapsed ? "Expand" : "Collapse"}
          size={14}
          onClick={toggleCollapse}
        />
        <DropdownMenu
          align="end"
          items={() => panelMenu(zone, index, group, group.active)}
          trigger={(open, toggle) => <IconButton icon="more-horizontal" label="Panel menu" size={14} active={open} onClick={toggle} />}
        />
      </div>
      {!group.collapsed && (
        <div className="dock-body" role="tabpanel" aria-label={PANEL_INFO[group.active].title} data-panel-body={group.active}>
          <PanelBody panel={group.active} />
        </div>
      )}
    </section>
  );
}

/** The upper group's share, in percent, of the height it shares with the next open group below. */
function pairShare(groups: readonly { weight: number; collapsed?: boolean }[], index: number): number {
  const a = groups[index];
  const b = groups.find((g, i) => i > index && !g.collapsed);
  if (!a || !b || a.weight + b.weight <= 0) return 50;
  return Math.round((100 * a.weight) / (a.weight + b.weight));
}

function GroupHandle({ zone, index }: { zone: ZoneId; index: number }) {
  const share = pairShare(useCurrentLayout()[zone].groups, index);
  const zoneRef = useRef<HTMLElement | null>(null);
  const last = useRef(0);
  const openHeight = () => {
    const el = zoneRef.current;
    if (!el) return 1;
    let h = 0;
    el.querySelectorAll<HTMLElement>(".dock-group:not(.is-collapsed)").forEach((g) => (h += g.getBoundingClientRect().height));
    return Math.max(1, h);
  };
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    zoneRef.current = e.currentTarget.closest("[data-zone-root]");
    e.currentTarget.setPointerCapture(e.pointerId);
    last.current = e.clientY;
    document.body.classList.add("is-resizing-y");
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!document.body.classList.contains("is-resizing-y") || !zoneRef.current) return;
    const delta = (e.clientY - last.current) / openHeight();
    last.current = e.clientY;
    layoutStore.updateLayout((l) => resizeGroups(l, zone, index, delta));
  };
  const up = () => document.body.classList.remove("is-resizing-y");
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    e.stopPropagation();
    layoutStore.updateLayout((l) => resizeGroups(l, zone, index, e.key === "ArrowDown" ? 0.04 : -0.04));
  };
  return (
    <div
      className="dock-handle"
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize panel groups"
      aria-valuenow={share}
      aria-valuemin={0}
      aria-valuemax={100}
      tabIndex={0}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onKeyDown={key}
    />
  );
}

export function DockZone({ zone }: { zone: ZoneId }) {
  const layout = useCurrentLayout();
  const dragging = usePanelDrag((s) => s.drag !== null);
  const groups = layout[zone].groups;
  if (groups.length === 0) {
    return (
      <div
        className={`dock-zone is-empty${dragging ? " is-drop" : ""}`}
        data-dock-zone=""
        data-zone={zone}
        data-zone-root=""
        aria-label={`${zone} dock`}
      >
        {dragging && <span className="dock-drop">Drop here</span>}
      </div>
    );
  }
  return (
    <div className="dock-zone" data-zone-root="" data-zone={zone} aria-label={`${zone === "left" ? "Left" : "Right"} dock`} role="region">
      {groups.map((g, i) => {
        const next = groups.findIndex((x, j) => j > i && !x.collapsed);
        const handle = i < groups.length - 1 && !g.collapsed && next === i + 1;
        return <GroupWithGap key={g.id} zone={zone} index={i} group={g} handle={handle} last={i === groups.length - 1} />;
      })}
    </div>
  );
}

function GroupWithGap({
  zone,
  index,
  group,
  handle,
  last,
}: {
  zone: ZoneId;
  index: number;
  group: DockGroup;
  handle: boolean;
  last: boolean;
}) {
  return (
    <>
      <Group zone={zone} index={index} group={group} />
      {!last && (handle ? <GroupHandle zone={zone} index={index} /> : <div className="dock-gap" />)}
    </>
  );
}

/** The dragged tab's ghost and the highlighted drop area. */
export function PanelDragLayer() {
  const drag = usePanelDrag((s) => s.drag);
  useEffect(() => () => usePanelDrag.setState({ drag: null }), []);
  if (!drag) return null;
  const info = PANEL_INFO[drag.panel];
  return (
    <>
      {drag.rect && <div className="dock-drop-area" style={drag.rect} aria-hidden />}
      <div className="dock-ghost" style={{ left: drag.x + 12, top: drag.y + 10 }} aria-hidden>
        <Icon name={info.icon} size={14} />
        {info.title}
      </div>
    </>
  );
}
