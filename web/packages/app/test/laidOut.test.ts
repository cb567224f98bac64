import { afterEach, describe, expect, it, vi } from "vitest";
import { laidOut, type LayoutDocument } from "../src/app/laidOut";

/** A document whose layout reads are counted and whose faces load when `load` is called. */
function page(status: string, fonts = true) {
  let layouts = 0;
  let load!: () => void;
  const ready = new Promise<void>((ok) => (load = ok));
  const doc: LayoutDocument = {
    body: {
      get offsetHeight() {
        layouts += 1;
        return 900;
      },
    },
    ...(fonts ? { fonts: { status, ready } } : {}),
  };
  return { doc, load, layouts: () => layouts };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("laidOut", () => {
  it.each([
    ["without a font list", page("loading", false)],
    ["with every face loaded", page("loaded")],
  ])("lays out once and settles at once %s", async (_what, p) => {
    await laidOut(p.doc);
    expect(p.layouts()).toBe(1);
  });

  it("waits for the faces in use, then lays out again with them", async () => {
    const p = page("loading");
    let settled = false;
    const done = laidOut(p.doc).then(() => (settled = true));
    await Promise.resolve();
    expect([settled, p.layouts()]).toEqual([false, 1]);
    p.load();
    await done;
    expect(p.layouts()).toBe(2);
  });

  it("gives up waiting for faces that never load after the cap", async () => {
    vi.useFakeTimers();
    const p = page("loading");
    let settled = false;
    const done = laidOut(p.doc, 400).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(399);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(p.layouts()).toBe(1);
  });
});
