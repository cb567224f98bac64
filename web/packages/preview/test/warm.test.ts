// The media engine loaded once ahead of the first project: a tiny clip in a muted element, let
// go once it has loaded, failed or taken too long.
import { afterEach, describe, expect, it, vi } from "vitest";

class FakeVideo {
  muted = false;
  preload = "";
  src = "";
  readonly listeners = new Map<string, () => void>();
  addEventListener(name: string, f: () => void) {
    this.listeners.set(name, f);
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  load() {}
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("warming the media engine", () => {
  it.each([
    ["loads", "loadeddata", true],
    ["cannot play it", "error", false],
    ["never answers", null, false],
  ] as const)("an engine that %s: answers %s and lets the element go", async (_what, event, loaded) => {
    vi.useFakeTimers();
    const made: FakeVideo[] = [];
    vi.stubGlobal("document", { createElement: () => made[made.push(new FakeVideo()) - 1] });
    const revoked = vi.spyOn(URL, "revokeObjectURL");
    const { warmMediaEngine } = await import("../src/sound/warm");
    const warmed = warmMediaEngine(1000);
    const el = made[0];
    expect([el.muted, el.preload, el.src.startsWith("blob:")]).toEqual([true, "auto", true]);
    const url = el.src;
    if (event) el.listeners.get(event)!();
    else vi.advanceTimersByTime(1000);
    expect(await warmed).toBe(loaded);
    expect(el.src).toBe("");
    // The clip's address is given back, and a second call loads nothing more.
    expect(revoked.mock.calls).toEqual([[url]]);
    expect(await warmMediaEngine()).toBe(loaded);
    expect(made.length).toBe(1);
  });
});
