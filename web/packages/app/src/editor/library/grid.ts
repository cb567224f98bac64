// The arithmetic of the browser lists' virtual grid: how many columns fit, how tall a row is,
// which rows to build for a scroll position, and where a key moves the selection.

export interface GridOptions {
  /** One column of rows `listRow` pixels high instead of a grid. */
  list?: boolean;
  listRow?: number;
  padding?: number;
  gap?: number;
  /** The narrowest a cell may be. */
  minCell?: number;
  /** Picture height over cell width. */
  aspect?: number;
  /** Pixels under the picture (the name). */
  footer?: number;
}

export interface GridLayout {
  columns: number;
  cellWidth: number;
  /** From one row's top to the next: the cell and the gap under it. */
  rowHeight: number;
  padding: number;
  gap: number;
}

export function gridLayout(width: number, o: GridOptions = {}): GridLayout {
  const padding = o.padding ?? 12;
  const gap = o.gap ?? 10;
  const w = Math.max(0, width - 2 * padding);
  if (o.list) return { columns: 1, cellWidth: w, rowHeight: o.listRow ?? 44, padding, gap: 0 };
  const columns = Math.max(1, Math.floor((w + gap) / ((o.minCell ?? 160) + gap)));
  const cellWidth = Math.max(0, (w - gap * (columns - 1)) / columns);
  return { columns, cellWidth, rowHeight: Math.round(cellWidth * (o.aspect ?? 0.6) + (o.footer ?? 30) + gap), padding, gap };
}

export interface GridWindow {
  /** Items [from, to) are built. */
  from: number;
  to: number;
  rows: number;
  /** The last built row is near the end (or there are none): a paged list fetches more. */
  wantsMore: boolean;
}

/** The rows that cross [viewTop, viewBottom) (pixels from the first row's top), and three either side. */
export function gridWindow(count: number, columns: number, rowHeight: number, viewTop: number, viewBottom: number): GridWindow {
  const rows = Math.ceil(count / Math.max(1, columns));
  if (rows === 0) return { from: 0, to: 0, rows, wantsMore: true };
  const clampRow = (r: number) => Math.min(rows - 1, Math.max(0, r));
  const h = Math.max(1, rowHeight);
  const first = clampRow(Math.floor(Math.max(0, viewTop) / h) - 3);
  const last = Math.max(first, clampRow(Math.ceil(Math.min(rows * h, viewBottom) / h) - 1 + 3));
  return { from: first * columns, to: Math.min(count, (last + 1) * columns), rows, wantsMore: rows - 1 - last <= 4 };
}

const PAGE_ROWS = 5;

/**
 * Where a key moves the selection among `count` items in `columns` columns: ← → by one, ↑ ↓ by
 * a row, Page Up and Page Down by five rows, Home and End to the ends. Undefined for other keys.
 * A row step past either end stays, except ↓ into a shorter last row, which goes to its end.
 */
export function moveInGrid(index: number, key: string, count: number, columns: number): number | undefined {
  if (count <= 0) return undefined;
  const cols = Math.max(1, columns);
  const last = count - 1;
  const clamp = (i: number) => Math.min(last, Math.max(0, i));
  if (index < 0 || index > last) {
    if (key === "End") return last;
    return ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home"].includes(key) ? 0 : undefined;
  }
  switch (key) {
    case "ArrowLeft":
      return clamp(index - 1);
    case "ArrowRight":
      return clamp(index + 1);
    case "ArrowUp":
      return index - cols >= 0 ? index - cols : index;
    case "ArrowDown":
      if (index + cols <= last) return index + cols;
      return Math.floor(index / cols) < Math.floor(last / cols) ? last : index;
    case "PageUp":
      return clamp(index - PAGE_ROWS * cols);
    case "PageDown":
      return clamp(index + PAGE_ROWS * cols);
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return undefined;
  }
}
