import { mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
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

// Calls a command from inside the page, through the shell's channel.
function callFromPage(page: Page, command: string, args: unknown): Promise<[string | null, unknown]> {
  return page.evaluate(
    async ([command, args]) => {
      const token = sessionStorage.getItem("fennlow.session-token");
      const r = await fetch(`/ipc/${encodeURIComponent(command as string)}`, {
        method: "POST",
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      return [r.headers.get("x-fennlow-ipc"), await r.json()] as [string | null, unknown];
    },
    [command, args] as const,
  );
}

describe("native file dialogs through the headless host", () => {
  it("picks media and saves a text file as the page does", async () => {
    const home = realpathSync(host.home);
    const media = join(home, "footage");
    const out = join(home, "out");
    mkdirSync(media, { recursive: true });
    mkdirSync(out, { recursive: true });
    writeFileSync(join(media, "clip.mp4"), "x");
    writeFileSync(join(media, "song.mp3"), "x");

    const page = await browser.newPage();
    await page.goto(host.pageUrl("/"));
    await page.locator("#root h1").waitFor();

    await host.test("dialogs", {
      answers: [[join(media, "clip.mp4"), join(media, "gone.mov"), join(media, "song.mp3")], null, [join(out, "chapters")]],
    });
    expect(await callFromPage(page, "pick_media", {})).toEqual(["ok", [join(media, "clip.mp4"), join(media, "song.mp3")]]);
    expect(await callFromPage(page, "pick_relink", { name: "clip.mp4" })).toEqual(["ok", null]);
    const text = "00:00 Intro\n01:30 Interview\n";
    expect(
      await callFromPage(page, "save_text_file", {
        defaultName: "Interview: chapters?",
        extension: "txt",
        text,
        directory: null,
      }),
    ).toEqual(["ok", join(out, "chapters.txt")]);
    expect(readFileSync(join(out, "chapters.txt"), "utf8")).toBe(text);

    // A refused request answers {code, message} and shows no dialog.
    expect(await callFromPage(page, "pick_text_file", { extensions: ["mp4"] })).toEqual([
      "error",
      { code: "invalid", message: "That file type isn't supported." },
    ]);

    const shown = (await host.test("dialogs")) as Array<Record<string, unknown>>;
    expect(shown.map((d) => [d.kind, d.title, d.fileName, d.confirmOverwrite])).toEqual([
      ["open-many", "Add media", null, false],
      ["open", "Find clip.mp4", null, false],
      ["save", "Save", "Interview chapters.txt", true],
    ]);
    expect(shown[2].filters).toEqual([{ name: "TXT", extensions: ["txt"] }]);
    await page.close();
  });
});
