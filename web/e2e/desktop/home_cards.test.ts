// Home's recent cards in the desktop window show a project's picture whatever its shape: a 9:16
// project saved once, whose picture came after that save, shows it inside its card as 16:9 does.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { new_project, serialize_project } from "@fennlow/engine";
import { startHost } from "../host";
import { FFMPEG } from "../preview_media";
import { lastLine, makeHome, PAGE_HELPERS, probePath, Program, sleep, x, type Home } from "./program";
import { tidyUp } from "./tidy";

const { homes, programs } = tidyUp();

/** A picture of one colour as the page sends it: a JPEG 480 pixels wide. */
function picture(dir: string, colour: string, width: number, height: number): Uint8Array {
  const out = join(dir, `${colour}.jpg`);
  execFileSync(FFMPEG, ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=0x${colour}:s=${width}x${height}`, "-frames:v", "1", out]);
  return new Uint8Array(readFileSync(out));
}

// The page's side: where each card's picture box and picture are, once every picture has loaded.
const pageScript = `
${PAGE_HELPERS}
const cards = await until(() => {
  const all = [...document.querySelectorAll(".recent-card")];
  return all.length === 2 && all.every((c) => c.querySelector("img")?.complete) && all;
}, "both cards with their pictures");
await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
return cards.map((c) => ({
  name: c.querySelector(".recent-card__name").textContent,
  box: rect(c.querySelector(".recent-card__thumb")),
  img: rect(c.querySelector("img")),
}));`;

interface Card {
  name: string;
  box: number[];
  img: number[];
}

/** The colour of one pixel of the screen as "r,g,b" (0..255). */
function screenPixel(px: number, py: number, dir: string): number[] {
  const shot = join(dir, "pixel.png");
  x("import", "-window", "root", "-crop", `1x1+${px}+${py}`, shot);
  return x("convert", shot, "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:").trim().split(",").map(Number);
}

describe.skipIf(!process.env.DISPLAY)("Home's recent cards in the window", () => {
  it("show the picture of a 9:16 project saved once, inside its card, as that of a 16:9 one", { timeout: 300_000 }, async () => {
    const home = makeHome();
    homes.push(home);
    // Each project saved once; its picture arrives after the save, as the page sends it.
    const host = await startHost({ home: home.dir });
    try {
      for (const [name, width, height, colour] of [
        ["Wide", 1920, 1080, "2060e0"],
        ["Tall", 1080, 1920, "e06020"],
      ] as const) {
        const project = new_project({ name, width, height });
        const path = (await host.call("new_project_path", { name })).value as string;
        expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
        const bytes = picture(home.dir, colour, 480, Math.round((480 * height) / width));
        const res = await fetch(`${host.url}/ipc/save_project_thumb`, {
          method: "POST",
          headers: { authorization: `Bearer ${host.token}`, "content-type": "application/octet-stream", "x-project": project.id },
          body: Buffer.from(bytes),
        });
        expect(res.headers.get("x-fennlow-ipc")).toBe("ok");
      }
    } finally {
      await host.stop();
    }

    const app = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: pageScript });
    programs.push(app);
    const answer = JSON.parse((await app.line("probe ", 180_000)).slice("probe ".length)) as Card[] | { error: string };
    expect(Array.isArray(answer), JSON.stringify(answer)).toBe(true);
    const [vx, vy] = await lastLine<number[]>(app, "web-view ", () => true, "the page on the screen");
    const want: Record<string, number[]> = { Wide: [0x20, 0x60, 0xe0], Tall: [0xe0, 0x60, 0x20] };
    for (const card of answer as Card[]) {
      // The picture covers its box: laid out over it, not beside it.
      const [bx, by, bw, bh] = card.box;
      const [ix, iy, iw, ih] = card.img;
      expect({ name: card.name, within: ix <= bx && iy <= by && ix + iw >= bx + bw && iy + ih >= by + bh }).toEqual({
        name: card.name,
        within: true,
      });
      // And the screen shows it there, once the web view has drawn it.
      const near = (seen: number[]) => seen.every((v, i) => Math.abs(v - want[card.name][i]) <= 24);
      let seen: number[] = [];
      for (let i = 0; i < 100 && !near(seen); i++) {
        if (i > 0) await sleep(100);
        seen = screenPixel(vx + bx + Math.round(bw / 2), vy + by + Math.round(bh / 2), home.dir);
      }
      expect({ name: card.name, seen }).toEqual({ name: card.name, seen: expect.toSatisfy(near) });
    }
  });
});
