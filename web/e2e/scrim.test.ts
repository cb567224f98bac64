// A sheet's blur over the window, once its card has settled, is drawn in pieces around the card,
// so that what changes inside the card (an export's progress, for minutes) does not blur the
// whole window again at each change; and what lies under the blur holds still until the sheet
// closes. Both against the real page, in a real browser.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { make_clip, new_project, type Project } from "@fennlow/engine";
import { exportThroughSheet, openSavedProject, probeAsset, startExportBench, type ExportBench } from "./export_page";
import { FFMPEG } from "./preview_media";

let bench: ExportBench;

beforeAll(async () => {
  bench = await startExportBench("scrim-test");
});

afterAll(async () => {
  await bench?.browser.close();
  await bench?.host.stop();
});

async function colourfulProject(name: string): Promise<Project> {
  const path = join(bench.media, `${name}.mp4`);
  execFileSync(FFMPEG, [
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=s=640x360:r=25:d=2",
    "-c:v",
    "libx264",
    "-pix_fmt",
    "yuv420p",
    path,
  ]);
  const asset = await probeAsset(bench.host, path);
  const p = new_project({ name, width: 640, height: 360, fps: { num: 25, den: 1 } });
  p.assets.push(asset);
  p.tracks[0].clips.push(make_clip({ id: "clip_0000000000b1", name: "Bars", start: 0, duration: 2, in: 0, out: 2, assetId: asset.id }));
  return p;
}

const openExportSheet = async (page: Page) => {
  await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.export"));
  await page.getByRole("dialog", { name: "Export" }).waitFor();
};

/** Per pixel, the largest difference of the colour channels of two screenshots: its mean, and the share above 8 levels. */
const compare = (page: Page, a: Buffer, b: Buffer) =>
  page.evaluate(
    async ([a, b]) => {
      const pixels = async (png: string) => {
        const image = new Image();
        image.src = "data:image/png;base64," + png;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const g = canvas.getContext("2d")!;
        g.drawImage(image, 0, 0);
        return g.getImageData(0, 0, image.width, image.height).data;
      };
      const [pa, pb] = [await pixels(a), await pixels(b)];
      let sum = 0;
      let above = 0;
      for (let i = 0; i < pa.length; i += 4) {
        const d = Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2]));
        sum += d;
        if (d > 8) above++;
      }
      return { mean: sum / (pa.length / 4), above: above / (pa.length / 4) };
    },
    [a.toString("base64"), b.toString("base64")],
  );

describe("the blur behind a sheet", () => {
  it("lies around the settled card, never over its content, and looks as one blur over the window", { timeout: 180_000 }, async () => {
    const page = await openSavedProject(bench, await colourfulProject("Scrim look"));
    await openExportSheet(page);
    await page.locator(".scrim.is-split").waitFor();

    const layout = await page.evaluate(() => {
      const card = document.querySelector<HTMLElement>(".scrim > .sheet")!;
      const box = card.getBoundingClientRect();
      const style = getComputedStyle(card);
      const px = (v: string) => parseFloat(v);
      const content = {
        left: box.left + px(style.paddingLeft),
        top: box.top + px(style.paddingTop),
        right: box.right - px(style.paddingRight),
        bottom: box.bottom - px(style.paddingBottom),
      };
      const pieces = [...document.querySelectorAll<HTMLElement>(".scrim-blur__piece")].map((p) => {
        const r = p.getBoundingClientRect();
        const cut = px(p.style.clipPath.replace(/^inset\(/, ""));
        return {
          drawn: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
          shown: { left: r.left + cut, top: r.top + cut, right: r.right - cut, bottom: r.bottom - cut },
          filter: getComputedStyle(p).backdropFilter,
        };
      });
      return {
        box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
        radius: px(style.borderTopLeftRadius),
        content,
        pieces,
        w: innerWidth,
        h: innerHeight,
        scrimFilter: getComputedStyle(card.parentElement!).backdropFilter,
      };
    });
    type Rect = { left: number; top: number; right: number; bottom: number };
    const overlaps = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const inside = (r: Rect, x: number, y: number) => x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    expect(layout.scrimFilter).toBe("none");
    expect(layout.pieces.length).toBe(4);
    for (const piece of layout.pieces) {
      expect(piece.filter).toBe("blur(10px) saturate(1.2)");
      // What the compositor blurs again for a change is the piece's whole drawn box.
      expect(overlaps(piece.drawn, layout.content)).toBe(false);
    }
    // Every pixel outside the card's rounded shape is blurred once; none twice.
    const { box, radius } = layout;
    const outsideCard = (x: number, y: number) => {
      if (!inside(box, x, y)) return true;
      const cx = Math.min(Math.max(x, box.left + radius), box.right - radius);
      const cy = Math.min(Math.max(y, box.top + radius), box.bottom - radius);
      return Math.hypot(x - cx, y - cy) > radius;
    };
    const missed: string[] = [];
    for (let y = 0.5; y < layout.h; y += 3) {
      for (let x = 0.5; x < layout.w; x += 3) {
        const times = layout.pieces.filter((p) => inside(p.shown, x, y)).length;
        if (times > 1 || (times === 0 && outsideCard(x, y))) missed.push(`${x},${y}: ${times}`);
      }
    }
    expect(missed.slice(0, 5)).toEqual([]);

    // The card changes size (the window does, and the card is as tall as the window lets it be):
    // in that very frame, before it is painted, the pieces already lie around the card as it now is.
    await page.evaluate(() => {
      const w = window as unknown as { __misfits: string[]; __sizes: number };
      w.__misfits = [];
      w.__sizes = 0;
      const card = document.querySelector<HTMLElement>(".scrim > .sheet")!;
      // Made after the sheet's own watcher, so it is told after it, still before the paint.
      new ResizeObserver(() => {
        w.__sizes++;
        const box = card.getBoundingClientRect();
        const style = getComputedStyle(card);
        const pad = parseFloat(style.paddingTop);
        const pieces = [...document.querySelectorAll<HTMLElement>(".scrim-blur__piece")].map((p) => {
          const r = p.getBoundingClientRect();
          const cut = parseFloat(p.style.clipPath.replace(/^inset\(/, ""));
          return { drawn: r, shown: { left: r.left + cut, top: r.top + cut, right: r.right - cut, bottom: r.bottom - cut } };
        });
        const content = { left: box.left + pad, top: box.top + pad, right: box.right - pad, bottom: box.bottom - pad };
        const overContent = pieces.some(
          ({ drawn: r }) => r.left < content.right && content.left < r.right && r.top < content.bottom && content.top < r.bottom,
        );
        const covered = (x: number, y: number) => pieces.some(({ shown: r }) => x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        const around: [number, number][] = [
          [box.left + box.width / 2, box.top - 2],
          [box.left + box.width / 2, box.bottom + 2],
          [box.left - 2, box.top + box.height / 2],
          [box.right + 2, box.top + box.height / 2],
        ];
        const bare = around.some(([x, y]) => y > 0 && y < innerHeight && x > 0 && x < innerWidth && !covered(x, y));
        if (overContent || bare)
          w.__misfits.push(`${Math.round(box.top)}..${Math.round(box.bottom)}${overContent ? " over" : ""}${bare ? " bare" : ""}`);
      }).observe(card);
    });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __sizes: number }).__sizes)).toBeGreaterThanOrEqual(1);
    for (const height of [760, 900, 700, 900]) {
      const sizes = await page.evaluate(() => (window as unknown as { __sizes: number }).__sizes);
      await page.setViewportSize({ width: 1440, height });
      await expect.poll(() => page.evaluate(() => (window as unknown as { __sizes: number }).__sizes)).toBeGreaterThan(sizes);
    }
    expect(await page.evaluate(() => (window as unknown as { __misfits: string[] }).__misfits)).toEqual([]);

    // Against one blur under the whole window, as the sheet showed while it came in. Pictures of
    // the timeline may still be arriving: the split blur is taken again after the whole one, and
    // the pair counts once the window stood still between the two.
    const split = async () => {
      for (let tries = 0; ; tries++) {
        const pieces = await page.screenshot();
        const style = await page.addStyleTag({
          content: ".scrim.is-split { backdrop-filter: var(--fen-scrim-blur) !important } .scrim-blur { display: none }",
        });
        const whole = await page.screenshot();
        await style.evaluate((s) => s.parentNode?.removeChild(s));
        if ((await page.screenshot()).equals(pieces) || tries === 30) return compare(page, pieces, whole);
      }
    };
    const d = await split();
    expect(d.mean).toBeLessThan(0.5);
    expect(d.above).toBeLessThan(0.005);
    await page.context().close();
  });

  it("holds the task button under it still, which catches up as the sheet closes", { timeout: 300_000 }, async () => {
    const page = await openSavedProject(bench, await colourfulProject("Scrim tasks"));
    // Without tasks the title bar shows no task button.
    expect(await page.locator(".task-button").count()).toBe(0);
    await page.evaluate(() => {
      const w = window as unknown as { __underSheet: string[] };
      w.__underSheet = [];
      const button = (n: Node | null) => (n instanceof Element ? n : n?.parentElement)?.closest(".task-button");
      const holds = (n: Node) => n instanceof Element && (n.matches(".task-button") || n.querySelector(".task-button") !== null);
      new MutationObserver((list) => {
        if (!document.querySelector(".fen-scrim")) return;
        for (const m of list) {
          if (button(m.target) || [...m.addedNodes, ...m.removedNodes].some(holds))
            w.__underSheet.push(`${m.type} ${m.attributeName ?? ""} ${m.target.textContent}`.slice(0, 200));
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    // The export runs its task from start to end while its sheet is open.
    await exportThroughSheet(bench, page, "Scrim tasks", async () => {});
    expect(await page.evaluate(() => (window as unknown as { __underSheet: string[] }).__underSheet)).toEqual([]);
    await expect.poll(() => page.locator(".task-button").first().getAttribute("aria-label")).toBe("Background tasks: All done");
    await page.context().close();
  });
});
