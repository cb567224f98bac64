// The media browser's scrolling grid or list. Long lists build only the rows near the visible
// area; `head` (the import tile and the bins) comes before the first row.
import { useRef, type ReactNode } from "react";
import { useTileWindow } from "./useTileWindow";

export function Tiles({
  list,
  count,
  lead,
  head,
  render,
  onEmptyPress,
}: {
  list: boolean;
  count: number;
  lead: number;
  head: ReactNode;
  render: (from: number, to: number) => ReactNode;
  onEmptyPress: () => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLUListElement>(null);
  const { win, onScroll } = useTileWindow(scroller, grid, list, count, lead);

  const from = Math.min(win.from, count);
  const to = Math.min(Math.max(win.to, from), count);
  return (
    <div
      ref={scroller}
      className="mb-scroll"
      onScroll={onScroll}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget || e.target === grid.current) onEmptyPress();
      }}
    >
      <ul ref={grid} className="mb-grid" aria-label="Project media" style={{ paddingTop: win.padTop, paddingBottom: win.padBottom }}>
        {from === 0 && head}
        {render(from, to)}
      </ul>
    </div>
  );
}
