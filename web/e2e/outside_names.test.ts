// Names from outside in the program's own sentences: a right-to-left override in a project's or a
// file's name reorders only that name, never the words, full stop or button that follow it.
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { add_caption_track, add_colour, new_project, serialize_project } from "@fennlow/engine";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";

let host: Host;
let browser: Browser;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const RLO = "\u202E";
const NAME = `${RLO}gnp.exe.mp4`;

async function openHome(lutName?: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((lut) => {
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    // One LUT file of the user's own, remembered by the page.
    if (lut) localStorage.setItem("fennlow.luts", JSON.stringify([{ path: "/nowhere/look.cube", name: lut }]));
  }, lutName);
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  return page;
}

/**
 * Where the pieces of `line` are drawn, left to right: each piece is a run of its text (found in
 * order) or a control inside it; answers each piece's left and right edges.
 */
function edges(line: Locator, pieces: (string | { control: string })[]): Promise<[number, number][]> {
  return line.evaluate((el, wanted) => {
    const texts: Text[] = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
    const whole = texts.map((t) => t.data).join("");
    /** The range of characters [from, to) of the line's text. */
    const rangeOf = (from: number, to: number) => {
      const range = document.createRange();
      let at = 0;
      for (const t of texts) {
        const end = at + t.data.length;
        if (from >= at && from <= end) range.setStart(t, from - at);
        if (to >= at && to <= end) {
          range.setEnd(t, to - at);
          break;
        }
        at = end;
      }
      return range;
    };
    let from = 0;
    return wanted.map((piece) => {
      if (typeof piece !== "string") {
        const box = el.querySelector(piece.control)!.getBoundingClientRect();
        return [box.left, box.right] as [number, number];
      }
      const start = whole.indexOf(piece, from);
      if (start < 0) throw new Error(`"${piece}" is not in "${whole}"`);
      from = start + piece.length;
      const boxes = [...rangeOf(start, from).getClientRects()];
      return [Math.min(...boxes.map((b) => b.left)), Math.max(...boxes.map((b) => b.right))] as [number, number];
    });
  }, pieces);
}

/** Each piece starts at or after the end of the one before it. */
function inOrder(boxes: [number, number][]): boolean {
  return boxes.every((box, i) => i === 0 || box[0] >= boxes[i - 1][1] - 0.5);
}

describe("outside names", () => {
  it("keep a file's override inside its name in the missing-file notice and its sheet", async () => {
    const project = new_project({ name: "Names" });
    project.assets.push({
      id: "a1",
      kind: "video",
      name: NAME,
      path: "/nowhere/clip.mp4",
      hash: "h",
      size: 1,
      duration: 4,
      hasAudio: false,
    });
    const path = (await host.call("new_project_path", { name: "Names" })).value as string;
    expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
    const page = await openHome();
    await page.locator(".recent-card", { hasText: "Names" }).click();
    const line = page.locator(".missing-notice p").first();
    await line.waitFor();
    expect(inOrder(await edges(line, ["Fennlow can't find", NAME, ".", { control: "button" }]))).toBe(true);
    // The sheet that finds it again says the same.
    await line.getByRole("button", { name: "Find missing file" }).click();
    const title = page.getByRole("dialog", { name: "Find missing file" }).locator(".sheet-title");
    await title.waitFor();
    expect(inOrder(await edges(title, ["Fennlow can't find", NAME, "."]))).toBe(true);
    await page.context().close();
  });

  // A list's own words after a name (a count, "(yours)") stay after it: the name is isolated in
  // the option's text, whose marks the select draws as the text's own.
  it.each([
    ["the caption track picker", "Caption track", " (3)"],
    ["the LUT picker", "LUT", " (yours)"],
  ])("keep a name's override inside it in %s", async (_where, picker, words) => {
    let project = new_project({ name: "Pickers" + picker.length });
    project = add_colour(project, { at: 0, colour: "#204060", duration: 4 });
    project = add_caption_track(project, {
      name: NAME,
      captions: [0, 1, 2].map((i) => ({ id: "cap" + i, start: i, end: i + 0.5, text: "Line " + i })),
    });
    const path = (await host.call("new_project_path", { name: project.name })).value as string;
    expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
    const page = await openHome(NAME);
    await page.locator(".recent-card", { hasText: project.name }).click();
    await page.getByTestId("viewer-canvas").waitFor();
    // The panel of the picker, for the first clip selected.
    await page.evaluate(
      ([id, panel]) => {
        const w = window as unknown as {
          __fennlowViewer: { store: { setState(p: unknown): void } };
          __fennlowActions: { run(id: string): boolean };
        };
        w.__fennlowViewer.store.setState({ selection: [id] });
        w.__fennlowActions.run(panel);
      },
      [project.tracks[0].clips[0].id, picker === "LUT" ? "window.colour" : "window.captions"],
    );
    const select = page.getByRole("combobox", { name: picker });
    await select.waitFor();
    const labels = await select.locator("option").allTextContents();
    expect(labels).toContain("\u2068" + NAME + "\u2069" + words);
    await page.context().close();
  });

  it("keep a project's override inside its name in the recovery notice", async () => {
    const project = new_project({ name: NAME });
    const copy = { path: null, name: NAME, savedAt: Date.now(), json: serialize_project(project) };
    expect((await host.call("kv_write", { name: "recovery", text: JSON.stringify(copy) })).ok).toBe(true);
    const page = await openHome();
    const line = page.locator(".recovery-notice strong");
    await line.waitFor();
    expect(inOrder(await edges(line, ["Fennlow closed before your changes to", NAME, "were saved."]))).toBe(true);
    await page.context().close();
    await host.call("kv_write", { name: "recovery", text: "" });
  });
});
