// The font manager's test page: the real manager against the real native side, drawing a
// title with a family before and after it is loaded.
import { cssFontFamily, type TextContent } from "@fennlow/engine";
import { drawTitle, fontText } from "../src/draw/title";
import { FontManager } from "../src/fonts/font_manager";

const token = () => sessionStorage.getItem("fennlow.session-token") ?? new URL(location.href).searchParams.get("token") ?? "";
const b64url = (text: string) => {
  const bytes = new TextEncoder().encode(text);
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
};

const manager = new FontManager({
  be: {
    async call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      const r = await fetch("/ipc/" + encodeURIComponent(command), {
        method: "POST",
        headers: { authorization: "Bearer " + token(), "content-type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
      const value = (await r.json()) as T;
      if (r.headers.get("x-fennlow-ipc") !== "ok") throw value;
      return value;
    },
    async readFile(path: string) {
      const r = await fetch("/file/" + b64url(path) + "?token=" + encodeURIComponent(token()));
      if (!r.ok) throw new Error("file " + r.status);
      return r.arrayBuffer();
    },
  },
  catalogueListUrl: "https://127.0.0.1:1/v1/fonts",
});

function title(font: string): TextContent {
  return {
    text: "Quiet Fjord",
    style: { font, weight: 400, italic: false, size: 96, colour: "#ffffff", align: "centre", lineHeight: 1.2, letterSpacing: 0 },
    animIn: "none",
    animOut: "none",
    animInDuration: 0,
    animOutDuration: 0,
  };
}

function pixels(font: string): number[] {
  const canvas = drawTitle(title(font), 0, 4, 640, 240, 640) as HTMLCanvasElement | OffscreenCanvas;
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D;
  return Array.from(ctx.getImageData(0, 0, 640, 240).data);
}

const g = globalThis as Record<string, unknown>;
g.__fennlowFontCheck = async (family: string) => {
  const before = pixels(family);
  const fallback = pixels("No Such Family Anywhere");
  await manager.init();
  const listed = manager.yours().map((f) => ({ family: f.family, weights: f.weights, styles: f.styles }));
  const loaded = await manager.load(family, 400, false, "Quiet Fjord");
  const failed = await manager.ensureForProject({
    tracks: [{ clips: [{ text: title(family) }] }],
    captions: [],
  } as never);
  const after = pixels(family);
  const differ = (a: number[], b: number[]) => a.reduce((n, v, i) => n + (Math.abs(v - b[i]) > 32 ? 1 : 0), 0);
  const ink = (a: number[]) => a.reduce((n, v, i) => n + (i % 4 === 3 && v > 128 ? 1 : 0), 0);
  return {
    listed,
    loaded,
    failed,
    checked: document.fonts.check("96px " + cssFontFamily(family)),
    beforeVsFallback: differ(before, fallback),
    afterVsFallback: differ(after, fallback),
    ink: ink(after),
  };
};

/** The font a canvas keeps for a title's font text in each family (it keeps its old font for a text it refuses). */
g.__fennlowCanvasFonts = (families: string[]) =>
  families.map((family) => {
    const ctx = new OffscreenCanvas(8, 8).getContext("2d")!;
    ctx.font = fontText({ font: family, weight: 400, italic: false }, 160);
    return ctx.font;
  });
