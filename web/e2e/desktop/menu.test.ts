import { rmSync } from "node:fs";
import { resolve } from "node:path";
import { build } from "rolldown";
import { afterAll, describe, expect, it } from "vitest";
import { bar, choose, click, find, HOME_BAR, makeHome, probePath, Program, sleep, x, type Home } from "./program";

// The page's half of the test as one script for the test build's hook. The
// backend client waits at the top level of its module, which the hook's async
// function body allows.
async function pageScript(): Promise<string> {
  const out = await build({
    input: resolve(__dirname, "menu_page.ts"),
    write: false,
    platform: "browser",
    logLevel: "silent",
    output: { format: "esm", minify: true },
  });
  return out.output[0].code + ";return await globalThis.__fennlowMenuPage;";
}

let program: Program | undefined;
let home: Home | undefined;

afterAll(async () => {
  await program?.stop();
  if (home) rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

const count = (app: Program, line: string) => app.lines.filter((l) => l === line).length;

describe.skipIf(!process.env.DISPLAY)("the native menu bar of the desktop program", () => {
  it(
    "shows the page's menus, reports clicks to the page, follows its check marks and leaves typing to text fields",
    { timeout: 120_000 },
    async () => {
      home = makeHome();
      program = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: await pageScript() });
      const app = program;
      // Home's bar first; the page's test bar replaces it once the test presses F8.
      await app.line("ready-called", 30_000);
      await bar(app, (m) => JSON.stringify(m.map((menu) => menu.label)) === JSON.stringify(HOME_BAR), "the bar of Home");
      const id = x("xdotool", "search", "--onlyvisible", "--name", "^Fennlow$").trim().split("\n")[0];
      x("xdotool", "windowfocus", "--sync", id);
      x("xdotool", "key", "F8");
      expect(await app.line("probe ", 30_000)).toBe('probe "installed"');

      // What GTK shows: the unknown role and the unknown key are left out, the rest as described.
      const shown = await bar(app, (m) => (find(m, ["Sequence"])?.rect?.[3] ?? 0) > 1, "its menus");
      expect(shown.map((m) => m.label)).toEqual(["File", "Edit", "Sequence"]);
      const file = find(shown, ["File"])!.items!;
      expect(file.map((i) => [i.label, i.enabled, i.accel ?? null])).toEqual([
        ["Save", true, "<Primary>s"],
        ["Export", false, null],
        [undefined, undefined, null],
        ["Exit", true, null],
      ]);
      expect(find(shown, ["Edit", "Redo"])).toMatchObject({ accel: "<Primary><Shift>z" });
      expect(find(shown, ["Edit", "Cut"])).toMatchObject({ accel: "<Primary>x" });
      expect(find(shown, ["Sequence", "Snapping"])).toMatchObject({ checked: false });

      // A click on an item reaches the page as "menu" with the item's id.
      await choose(app, "File", "Save");
      expect(await app.line('event menu "file.save"')).toBeTruthy();
      expect(await app.line('event page-menu "file.save"')).toBeTruthy();

      // The check mark is the page's: it turns on because the page answered the click …
      await choose(app, "Sequence", "Snapping");
      await app.line('event page-menu "tl.snapping"');
      await bar(app, (m) => find(m, ["Sequence", "Snapping"])?.checked === true, "Snapping checked");
      // … and stays off where the page leaves it off, although GTK marks an item when it is clicked.
      await choose(app, "Sequence", "Linking");
      await app.line('event page-menu "tl.linking"');
      await sleep(300);
      const after = await bar(app, (m) => find(m, ["Sequence", "Linking"]) !== undefined, "Linking");
      expect(find(after, ["Sequence", "Linking"])).toMatchObject({ checked: false });
      expect(find(after, ["Sequence", "Snapping"])).toMatchObject({ checked: true });

      // Typing in a text field of the page: Ctrl+Z undoes the text there and the menu hears nothing.
      x("xdotool", "windowfocus", "--sync", id);
      const menuBottom = find(after, ["File"])!.rect!;
      click([menuBottom[0], menuBottom[1] + menuBottom[3] + 8, 40, 20]);
      x("xdotool", "type", "--delay", "40", "abc");
      await app.line('event page-field "abc"');
      x("xdotool", "key", "ctrl+z");
      await app.line('event page-field ""');
      x("xdotool", "key", "ctrl+shift+z");
      await expect.poll(() => count(app, 'event page-field "abc"')).toBe(2);
      await sleep(500);
      expect(count(app, 'event menu "edit.undo"')).toBe(0);
      expect(count(app, 'event menu "edit.redo"')).toBe(0);
      // A key the field leaves alone still reaches the menu.
      x("xdotool", "key", "ctrl+s");
      await expect.poll(() => count(app, 'event menu "file.save"')).toBe(2);
      // Out of the field, Ctrl+Z is the menu's.
      x("xdotool", "key", "Escape");
      x("xdotool", "key", "ctrl+z");
      expect(await app.line('event menu "edit.undo"')).toBeTruthy();
      expect(count(app, 'event page-field ""')).toBe(1);
    },
  );
});
