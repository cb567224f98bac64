// A list of items that builds only the rows in view (and three either side) inside whatever
// scrolls it, moves a selection with the arrow, page, Home and End keys, and opens an item on
// Enter. Long catalogues (181 transitions, hundreds of stickers) stay cheap to open and scroll.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { gridLayout, gridWindow, moveInGrid, type GridOptions } from "./grid";

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return null;
}

interface View {
  width: number;
  top: number;
  bottom: number;
}

export function VirtualGrid<T>({
  items,
  itemKey,
  render,
  onOpen,
  onMore,
  label,
  className,
  options,
}: {
  items: readonly T[];
  itemKey: (item: T) => string;
  render: (item: T, index: number) => ReactNode;
  onOpen: (item: T) => void;
  /** Asked when the last built row nears the end: a paged list fetches its next page. */
  onMore?: () => void;
  label: string;
  className?: string;
  options?: GridOptions;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // Nothing is built until the grid has been measured, before the first paint.
  const [view, setView] = useState<View | null>(null);
  const [current, setCurrent] = useState(-1);
  const focusAfter = useRef(false);
  const layout = gridLayout(view?.width ?? 0, options);
  const count = items.length;
  const win = view
    ? gridWindow(count, layout.columns, layout.rowHeight, view.top - layout.padding, view.bottom - layout.padding)
    : { from: 0, to: 0, rows: Math.ceil(count / layout.columns), wantsMore: false };

  const measure = () => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollParent(el);
    const box = el.getBoundingClientRect();
    const port = scroller ? scroller.getBoundingClientRect() : { top: 0 };
    const height = scroller ? scroller.clientHeight : window.innerHeight;
    const top = port.top - box.top;
    const next = { width: el.clientWidth, top, bottom: top + height };
    setView((v) => (v && v.width === next.width && v.top === next.top && v.bottom === next.bottom ? v : next));
  };
  const measureRef = useRef(measure);
  measureRef.current = measure;

  useLayoutEffect(() => {
    measureRef.current();
  }, [count]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollParent(el);
    let frame = 0;
    const soon = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measureRef.current();
      });
    };
    const ro = new ResizeObserver(soon);
    ro.observe(el);
    if (scroller) ro.observe(scroller);
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", soon, { passive: true });
    return () => {
      ro.disconnect();
      target.removeEventListener("scroll", soon);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  // A paged list asks for more once per length, when its end comes near.
  const askedAt = useRef(-1);
  useEffect(() => {
    if (!onMore || !view || !win.wantsMore || askedAt.current === count) return;
    askedAt.current = count;
    onMore();
  }, [onMore, view, win.wantsMore, count]);

  // The selection follows focus, and a key's move focuses the item it reached once it is built.
  useEffect(() => {
    if (!focusAfter.current || current < 0) return;
    const cell = ref.current?.querySelector<HTMLElement>(`[data-index="${current}"]`);
    const target = cell?.querySelector<HTMLElement>("button, [tabindex]") ?? null;
    if (target) {
      focusAfter.current = false;
      target.focus({ preventScroll: true });
    }
  });

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    // The item that has focus is where a move starts, whatever the last render knew.
    const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
    const focused = cell && ref.current?.contains(cell) ? Number(cell.dataset.index) : current;
    const at = focused >= 0 && focused < count ? focused : -1;
    if (e.key === "Enter") {
      if (at < 0) return;
      e.preventDefault();
      onOpen(items[at]);
      return;
    }
    const next = moveInGrid(at, e.key, count, layout.columns);
    if (next === undefined) return;
    e.preventDefault();
    if (next === at) return;
    setCurrent(next);
    focusAfter.current = true;
    revealRow(Math.floor(next / layout.columns));
  };

  /** Scrolls the nearest scroller just enough that the row shows whole. */
  const revealRow = (row: number) => {
    const el = ref.current;
    if (!el) return;
    const scroller = scrollParent(el);
    if (!scroller) return;
    const gridTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const top = gridTop + layout.padding + row * layout.rowHeight;
    const bottom = top + layout.rowHeight - layout.gap;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight;
    measureRef.current();
  };

  const height = win.rows > 0 ? 2 * layout.padding + win.rows * layout.rowHeight - layout.gap : 0;
  const cells: ReactNode[] = [];
  for (let i = win.from; i < win.to; i++) {
    const row = Math.floor(i / layout.columns);
    const col = i % layout.columns;
    cells.push(
      <div
        key={itemKey(items[i])}
        className={`vgrid-cell${i === current ? " is-current" : ""}`}
        data-index={i}
        style={{
          top: layout.padding + row * layout.rowHeight,
          left: layout.padding + col * (layout.cellWidth + layout.gap),
          width: layout.cellWidth,
          height: layout.rowHeight - layout.gap,
        }}
      >
        {render(items[i], i)}
      </div>,
    );
  }
  return (
    <div
      ref={ref}
      className={`vgrid${className ? ` ${className}` : ""}`}
      role="group"
      aria-label={label}
      data-rows={win.rows}
      data-count={count}
      style={{ height }}
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
        if (cell && ref.current?.contains(cell)) setCurrent(Number(cell.dataset.index));
      }}
    >
      {cells}
    </div>
  );
}
