// The rows of a long media list worth building: those near the visible area, measured from the
// grid's columns and its first row, again as the list scrolls or the panel changes size.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { firstWindow, tileWindow, type TileWindow } from "./view";

export function useTileWindow(
  scroller: RefObject<HTMLDivElement | null>,
  grid: RefObject<HTMLUListElement | null>,
  list: boolean,
  count: number,
  lead: number,
) {
  const [win, setWin] = useState<TileWindow>(() => firstWindow(count));
  const pending = useRef(false);

  const measure = () => {
    const el = scroller.current;
    const g = grid.current;
    if (!el || !g) return;
    const first = g.querySelector<HTMLElement>(":scope > li.mb-item");
    const style = getComputedStyle(g);
    const rowGap = parseFloat(style.rowGap) || 0;
    const columns = list ? 1 : Math.max(1, style.gridTemplateColumns.split(" ").filter((x) => x.trim() !== "").length);
    const rowHeight = first ? first.getBoundingClientRect().height + rowGap : 0;
    const next = tileWindow({ count, columns, rowHeight, lead, scrollTop: el.scrollTop, viewHeight: el.clientHeight });
    setWin((w) => (w.from === next.from && w.to === next.to && w.padTop === next.padTop && w.padBottom === next.padBottom ? w : next));
  };
  const measureRef = useRef(measure);
  measureRef.current = measure;

  useLayoutEffect(() => {
    measureRef.current();
  }, [count, lead, list]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => measureRef.current());
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const onScroll = () => {
    if (pending.current) return;
    pending.current = true;
    requestAnimationFrame(() => {
      pending.current = false;
      measureRef.current();
    });
  };

  return { win, onScroll };
}
