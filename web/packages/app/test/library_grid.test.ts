import { describe, expect, it } from "vitest";
import { gridLayout, gridWindow, moveInGrid } from "../src/editor/library/grid";

describe("virtual grid layout", () => {
  it("fits as many columns of the minimum cell width as the panel holds, less its padding", () => {
    // 400 wide: 376 inside; (376 + 10) / 170 → 2 columns of 183, rows round(183 × 0.6 + 30 + 10).
    expect(gridLayout(400)).toEqual({ columns: 2, cellWidth: 183, rowHeight: 150, padding: 12, gap: 10 });
    // Narrower than one cell: still one column.
    expect(gridLayout(100).columns).toBe(1);
    expect(gridLayout(300, { list: true })).toEqual({ columns: 1, cellWidth: 276, rowHeight: 44, padding: 12, gap: 0 });
    expect(gridLayout(306, { padding: 0, minCell: 112, aspect: 9 / 16, footer: 22 }).columns).toBe(2);
  });

  it("builds the rows in view and three either side, and asks for more near the end", () => {
    // 181 items in 2 columns: 91 rows of 100 pixels; the view shows rows 20 to 22.
    const w = gridWindow(181, 2, 100, 2050, 2300);
    expect([w.from, w.to, w.rows, w.wantsMore]).toEqual([17 * 2, 26 * 2, 91, false]);
    // At the top: rows 0 to 2 in view, 3 more after.
    expect(gridWindow(181, 2, 100, 0, 250)).toMatchObject({ from: 0, to: 12 });
    // Near the end the window stops at the last item and asks for more.
    const end = gridWindow(181, 2, 100, 8800, 9100);
    expect([end.from, end.to, end.wantsMore]).toEqual([85 * 2, 181, true]);
    // No items: nothing built, and a paged list asks for its first page.
    expect(gridWindow(0, 3, 100, 0, 500)).toEqual({ from: 0, to: 0, rows: 0, wantsMore: true });
  });

  it.each([
    // [from, key, to] among 10 items in 3 columns (rows 0–2, 3–5, 6–8, 9)
    [4, "ArrowLeft", 3],
    [4, "ArrowRight", 5],
    [0, "ArrowLeft", 0],
    [9, "ArrowRight", 9],
    [4, "ArrowUp", 1],
    [1, "ArrowUp", 1],
    [4, "ArrowDown", 7],
    [7, "ArrowDown", 9],
    [9, "ArrowDown", 9],
    [8, "PageUp", 0],
    [1, "PageDown", 9],
    [5, "Home", 0],
    [2, "End", 9],
    [-1, "ArrowDown", 0],
    [-1, "End", 9],
  ] as const)("moves from %i with %s to %i", (from, key, to) => {
    expect(moveInGrid(from, key, 10, 3)).toBe(to);
  });

  it("moves by five rows a page and ignores other keys", () => {
    expect(moveInGrid(0, "PageDown", 100, 4)).toBe(20);
    expect(moveInGrid(40, "PageUp", 100, 4)).toBe(20);
    expect(moveInGrid(3, "a", 10, 3)).toBeUndefined();
    expect(moveInGrid(0, "ArrowDown", 0, 3)).toBeUndefined();
  });
});
