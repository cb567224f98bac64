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

/**
 * A menu. It holds the keyboard focus while it is open: on its first enabled item when
 * `focusFirst` is set (a menu opened from its button), else on itself. Focus leaving it closes it;
 * Tab closes it too, going on from where the menu was opened. `onClose` is told whether the focus
 * should go back where it came from (the menu closed from within) or stay where it went.
 */
export function Menu({
  items,
  onClose,
  focusFirst = false,
}: {
  items: readonly MenuItem[];
  onClose: (back?: boolean) => void;
  focusFirst?: boolean;
}) {
  const [focused, setFocused] = useState(() => (focusFirst ? moveFocus(entries(items), -1, 1) : -1));
  const state = useRef({ focused, items, onClose });
  state.current = { focused, items, onClose };
  const root = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);

  // The focus follows the highlighted item, or rests on the menu itself while none is.
  useEffect(() => {
    const el = (focused >= 0 ? buttons.current[focused] : null) ?? root.current;
    el?.focus({ preventScroll: true });
  }, [focused]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const { focused: f, items: list, onClose: close } = state.current;
      if (e.key === "Tab") {
        // Back to the opener first, so that Tab goes on from there, not from the menu's place at the page's end.
        close(true);
        return;
      }
      if (e.key === "Escape") close(true);
      else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        setFocused(moveFocus(entries(list), f, e.key === "ArrowDown" ? 1 : -1));
      } else if (e.key === "Enter" && f >= 0) {
        const item = list[f];
        close(true);
        if (item !== gap) item.onSelect?.();
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, []);

  return (
    <div
      ref={root}
      className="menu"
      role="menu"
      tabIndex={-1}
      onBlur={(e) => {
        // Focus gone elsewhere (a click behind, another window): the menu has nothing left to do.
        if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) state.current.onClose(false);
      }}
    >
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
            ref={(el) => {
              buttons.current[i] = el;
            }}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={`menu-item${i === focused ? " is-focused" : ""}${item.danger ? " is-danger" : ""}`}
            disabled={item.disabled}
            onPointerMove={() => !item.disabled && i !== focused && setFocused(i)}
            onPointerLeave={() => setFocused(-1)}
            onClick={() => {
              onClose(true);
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
  // Where the layer was opened from, for the focus to go back to.
  const opener = useRef<HTMLElement | null>(null);
  const toggle: Toggle = (e) => {
    if (anchor) setAnchor(null);
    else if (e.currentTarget instanceof Element) {
      opener.current = e.currentTarget instanceof HTMLElement ? e.currentTarget : null;
      setAnchor(rectOf(e.currentTarget));
    }
  };
  return { anchor, toggle, close: () => setAnchor(null), opener };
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
  const { anchor, toggle, close, opener } = useLayer();
  const done = (back = false) => {
    close();
    if (back) opener.current?.focus();
  };
  return (
    <>
      {trigger(anchor !== null, toggle)}
      {anchor && (
        <Floating anchor={anchor} align={align} onClose={done}>
          <Menu items={typeof items === "function" ? items() : items} onClose={done} focusFirst />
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

const useContextMenu = create<{ at: { x: number; y: number } | null; items: readonly MenuItem[]; from: HTMLElement | null }>(() => ({
  at: null,
  items: [],
  from: null,
}));

/** Opens the shared context menu at the pointer instead of the browser's. */
export function openContextMenu(e: ReactMouseEvent | MouseEvent, items: readonly MenuItem[]) {
  e.preventDefault();
  const from = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  useContextMenu.setState({ at: { x: e.clientX, y: e.clientY }, items, from });
}

export function ContextMenuHost() {
  const { at, items, from } = useContextMenu();
  if (!at) return null;
  const close = (back = false) => {
    useContextMenu.setState({ at: null, items: [], from: null });
    if (back) from?.focus();
  };
  return (
    <Floating anchor={at} onClose={close}>
      <Menu items={items} onClose={close} />
    </Floating>
  );
}
