// Steps the posts screen's page tests share.
import { expect } from "vitest";
import type { Locator } from "playwright-core";
import type { Host } from "./host";

type MenuEntry = { id?: string; items?: MenuEntry[] };
const menuIds = (entries: MenuEntry[]): string[] => entries.flatMap((e) => [...(e.id ? [e.id] : []), ...menuIds(e.items ?? [])]);

/**
 * "Posts and insights" of the program's menu bar on Home, once the page has put the bar up, until `shown`
 * appears: a page that has just put its bar up may not be listening for the click yet, and a second click
 * on the open screen changes nothing.
 */
export async function openFromMenu(h: Host, shown: Locator): Promise<void> {
  await expect.poll(async () => menuIds(((await h.test("menu")) as { menus: MenuEntry[] }).menus)).toContain("app.posts");
  for (let attempt = 1; ; attempt++) {
    expect(await h.test("menu-click", { id: "app.posts" })).toEqual({ clicked: true });
    try {
      await shown.waitFor({ timeout: 5_000 });
      return;
    } catch (e) {
      if (attempt === 5) throw e;
    }
  }
}
