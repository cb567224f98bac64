// New project puts the editor on screen before the viewer's slow start: its drawing context is
// made only after the first frame that shows the editor, and an empty project opens no sound
// device at all. The viewer still starts and draws its picture.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";

let host: Host;
let browser: Browser;

interface Marks {
  frames: number;
  titleFrame: number | null;
  glFrame: number | null;
  audioContexts: number;
}

describe("the editor's first frame", () => {
  beforeAll(async () => {
    host = await startHost();
    browser = await launchBrowser({ gpu: true });
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  it("comes before the viewer's drawing context, and an empty project opens no sound device", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => {
      (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
      const marks: Marks = { frames: 0, titleFrame: null, glFrame: null, audioContexts: 0 };
      (window as unknown as { __marks: Marks }).__marks = marks;
      // Each animation frame counted; the first whose paint holds the editor's bar noted.
      const tick = () => {
        marks.frames++;
        if (marks.titleFrame === null && document.querySelector(".title-bar")) marks.titleFrame = marks.frames;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: unknown[]) {
        if (args[0] === "webgl2" && marks.glFrame === null) marks.glFrame = marks.frames;
        return (getContext as (...a: unknown[]) => unknown).apply(this, args);
      } as typeof getContext;
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(options?: AudioContextOptions) {
          super(options);
          marks.audioContexts++;
        }
      };
    });
    const page = await context.newPage();
    try {
      await page.goto(host.pageUrl("/"));
      await page.getByRole("heading", { name: "What are you making?" }).waitFor();
      await page.getByRole("button", { name: "New project" }).click();

      // The viewer starts after the editor is on screen and then draws its picture.
      await expect
        .poll(() =>
          page.evaluate(() => {
            const hook = (window as unknown as { __fennlowViewer?: { viewer: { status(): { width: number } } } }).__fennlowViewer;
            return !!hook && hook.viewer.status().width > 2;
          }),
        )
        .toBe(true);
      await expect.poll(() => page.locator(".viewer__placeholder").count()).toBe(0);
      const marks = await page.evaluate(() => (window as unknown as { __marks: Marks }).__marks);
      expect(marks.titleFrame).not.toBeNull();
      expect(marks.glFrame).not.toBeNull();
      expect(marks.glFrame!).toBeGreaterThanOrEqual(marks.titleFrame!);
      // Nothing in the new project can be heard.
      expect(marks.audioContexts).toBe(0);
    } finally {
      await context.close();
    }
  });
});
