// Steps the posts screen's page tests share.
import { expect } from "vitest";
import type { Host } from "./host";

type MenuEntry = { id?: string; items?: MenuEntry[] };
const menuIds = (entries: MenuEntry[]): string[] => entries.flatMap((e) => [...(e.id ? [e.id] : []), ...menuIds(e.items ?? [])]);

/** "Posts and insights" of the program's menu bar on Home, once the page has put the bar up. */
export async function openFromMenu(h: Host): Promise<void> {
  await expect.poll(async () => menuIds(((await h.test("menu")) as { menus: MenuEntry[] }).menus)).toContain("app.posts");
  expect(await h.test("menu-click", { id: "app.posts" })).toEqual({ clicked: true });
}
