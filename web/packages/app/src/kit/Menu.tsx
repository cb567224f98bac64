import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { create } from "zustand";
import { Floating, rectOf } from "./Floating";
import { Icon } from "./Icon";
import { moveFocus, type Align, type Rect } from "./logic";

export interface MenuAction {
  label: string;
  icon?: string;
  checked?: boolean;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  /** A line that tells rather than acts (whose account this is): full ink, never focused or chosen. */
  note?: boolean;
  onSelect?: () => void;
}
/** A separator line. */
export const gap = "gap" as const;
export type MenuItem = MenuAction | typeof gap;

const entries = (items: readonly MenuItem[]) =>
  items.map((item) => (item === gap ? { gap: true } : { disabled: item.disabled || item.note }));

export function Menu({ items, onClose }: { items: readonly MenuItem[]; onClose: () => void }) {
  const [focused, setFocused] = useState(-1);
  const state = useRef({ focused, items, onClose });
  state.current = { focused, items, onClose };

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const { focused: f, items: list, onClose: close } = state.current;
      if (e.key === "Escape") close();
      else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        setFocused(moveFocus(entries(list), f, e.key === "ArrowDown" ? 1 : -1));
      } else if (e.key === "Enter" && f >= 0) {
        const item = list[f];
        close();
        if (item !== gap) item.onSelect?.();
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, []);

  return (
    <div className="menu" role="menu">
      {items.map((item, i) =>
        item === gap ? (
          <div key={i} className="menu-gap" role="separator" />
        ) : item.note ? (
          <div key={i} className="menu-item menu-note" role="menuitem" aria-disabled="true">
            <span className="menu-icon">{item.icon ? <Icon name={item.icon} size={16} /> : null}</span>
            <span className="menu-label">{item.label}</span>
          </div>
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className={`menu-item${i === focused ? " is-focused" : ""}${item.danger ? " is-danger" : ""}`}
            disabled={item.disabled}
            onPointerMove={() => !item.disabled && setFocused(i)}
            onPointerLeave={() => setFocused(-1)}
            onClick={() => {
              onClose();
              item.onSelect?.();
            }}
          >
            <span className="menu-icon">
              {item.checked ? <Icon name="check" size={14} /> : item.icon ? <Icon name={item.icon} size={16} /> : null}
            </span>
            <span className="menu-label">{item.label}</span>
            {item.shortcut && <span className="menu-key">{item.shortcut}</span>}
          </button>
        ),
      )}
    </div>
  );
}

type Toggle = (e: ReactMouseEvent | MouseEvent | { currentTarget: EventTarget | null }) => void;

function useLayer() {
  const [anchor, setAnchor] = useState<Rect | null>(null);
  const toggle: Toggle = (e) => {
    if (anchor) setAnchor(null);
    else if (e.currentTarget instanceof Element) setAnchor(rectOf(e.currentTarget));
  };
  return { anchor, toggle, close: () => setAnchor(null) };
}

export function DropdownMenu({
  trigger,
  items,
  align = "start",
}: {
  trigger: (open: boolean, toggle: Toggle) => ReactNode;
  items: readonly MenuItem[] | (() => readonly MenuItem[]);
  align?: Align;
}) {
  const { anchor, toggle, close } = useLayer();
  return (
    <>
      {trigger(anchor !== null, toggle)}
      {anchor && (
        <Floating anchor={anchor} align={align} onClose={close}>
          <Menu items={typeof items === "function" ? items() : items} onClose={close} />
        </Floating>
      )}
    </>
  );
}

export function Popover({
  trigger,
  children,
  align = "end",
  above,
  className,
}: {
  trigger: (open: boolean, toggle: Toggle) => ReactNode;
  children: (close: () => void) => ReactNode;
  align?: Align;
  above?: boolean;
  className?: string;
}) {
  const { anchor, toggle, close } = useLayer();
  return (
    <>
      {trigger(anchor !== null, toggle)}
      {anchor && (
        <Floating anchor={anchor} align={align} above={above} onClose={close}>
          <div className={`popover${className ? ` ${className}` : ""}`}>{children(close)}</div>
        </Floating>
      )}
    </>
  );
}

const useContextMenu = create<{ at: { x: number; y: number } | null; items: readonly MenuItem[] }>(() => ({
  at: null,
  items: [],
}));

/** Opens the shared context menu at the pointer instead of the browser's. */
export function openContextMenu(e: ReactMouseEvent | MouseEvent, items: readonly MenuItem[]) {
  e.preventDefault();
  useContextMenu.setState({ at: { x: e.clientX, y: e.clientY }, items });
}

export function ContextMenuHost() {
  const { at, items } = useContextMenu();
  if (!at) return null;
  const close = () => useContextMenu.setState({ at: null, items: [] });
  return (
    <Floating anchor={at} onClose={close}>
      <Menu items={items} onClose={close} />
    </Floating>
  );
}
