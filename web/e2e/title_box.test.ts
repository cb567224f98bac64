// A title drawn as only its box in the real canvas: every pixel its whole frame draws lies in
// the box, and the boxed picture is that part of the whole frame to the byte, for outlines,
// shadows, glows, backgrounds, awkward glyphs, captions and every animation at every frame.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TextContent, TextStyle } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { previewBundle } from "./preview_bundle";
import type { TitleBoxCase, TitleBoxResult } from "../packages/preview/testpage/titles";

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto("about:blank");
  await page.evaluate(await previewBundle("titles"));
});

afterAll(async () => {
  await browser?.close();
});

const W = 960;
const H = 540;
const PW = 1920;
const FPS = 30;
const STYLE: TextStyle = {
  font: "DejaVu Sans",
  weight: 700,
  italic: false,
  size: 96,
  colour: "#ffffff",
  align: "centre",
  lineHeight: 1.2,
  letterSpacing: 0,
};

function title(text: string, style: Partial<TextStyle> = {}, anim: Partial<TextContent> = {}): TextContent {
  return { text, style: { ...STYLE, ...style }, animIn: "none", animOut: "none", animInDuration: 0, animOutDuration: 0, ...anim };
}

/** Every frame of a title of `duration` seconds. */
const frames = (duration: number) => Array.from({ length: Math.ceil(duration * FPS) }, (_, i) => i / FPS);

function still(t: TextContent, extra: Partial<TitleBoxCase> = {}): TitleBoxCase {
  return { title: t, duration: 4, times: [0], width: W, height: H, projectWidth: PW, ...extra };
}

const check = (cases: TitleBoxCase[]) =>
  page.evaluate(
    (c) => (globalThis as unknown as { __fennlowTitleBoxCheck: (c: TitleBoxCase[]) => TitleBoxResult[] }).__fennlowTitleBoxCheck(c),
    cases,
  );

describe("a title drawn as its box", () => {
  it("holds every pixel of its look and draws it exactly as the whole frame does", { timeout: 120_000 }, async () => {
    const cases: Record<string, TitleBoxCase> = {
      plain: still(title("Chapter 1")),
      shadow: still(title("Shadowed", { shadow: { colour: "#000000", blur: 24, x: 18, y: 26 } })),
      glow: still(title("Glow", { shadow: { colour: "#ffcc00", blur: 60, x: 0, y: 0 } })),
      outline: still(title("Outline", { stroke: { colour: "#ff0000", width: 10 } })),
      "outline and shadow": still(
        title("Both", { stroke: { colour: "#00ff00", width: 6 }, shadow: { colour: "#000000", blur: 10, x: -30, y: 12 } }),
      ),
      background: still(title("Boxed", { background: { colour: "#202020", opacity: 0.8, radius: 16, padding: 40 } })),
      "awkward glyphs": still(
        title("Ågjÿ fjörd\nQ|}ʃ", { italic: true, lineHeight: 0.6, letterSpacing: 14, align: "left", font: "DejaVu Serif" }),
      ),
      "right aligned": still(title("One\nlonger line", { align: "right", size: 140 }), { yOffset: 300 }),
      "wrapped caption": still(title("A caption long enough to wrap over two or three lines of the frame", { size: 60 }), {
        yOffset: 380,
        wrap: 0.86,
      }),
      "past the frame": still(title("Far too wide for any frame", { size: 400 })),
      caption: still(
        title("A burned-in caption that wraps over more than one line near the bottom", {
          size: 56,
          background: { colour: "#000000", opacity: 0.6, radius: 6, padding: 12 },
        }),
        { captionPosition: 0.88 },
      ),
    };
    for (const name of ["fade", "rise", "pop", "typewriter", "slide-left", "slide-right", "blur-in"]) {
      cases["animated " + name] = {
        ...still(
          title(
            "Moving " + name,
            { shadow: { colour: "#000000", blur: 16, x: 8, y: 8 } },
            { animIn: name, animOut: name, animInDuration: 0.6, animOutDuration: 0.4 },
          ),
        ),
        duration: 1.5,
        times: frames(1.5),
      };
    }
    const names = Object.keys(cases);
    const results = await check(Object.values(cases));
    const wrong = names
      .map((name, i) => ({ name, ...results[i] }))
      .filter((r) => r.outside !== 0 || r.differing !== 0 || r.drawn === 0)
      .map(
        (r) => r.name + ": " + r.outside + " outside, " + r.differing + " differing, " + r.drawn + " drawn, box " + JSON.stringify(r.box),
      );
    expect(wrong).toEqual([]);
    // Far smaller than the frame where the title is: what makes its pictures cheap.
    const plain = results[names.indexOf("plain")].box;
    expect(plain.w * plain.h).toBeLessThan((W * H) / 8);
    // Even edges inside the frame.
    for (const { box } of results) {
      expect([box.x % 2, box.y % 2, box.w % 2, box.h % 2]).toEqual([0, 0, 0, 0]);
      expect(box.x >= 0 && box.y >= 0 && box.x + box.w <= W && box.y + box.h <= H).toBe(true);
    }
  });
});
