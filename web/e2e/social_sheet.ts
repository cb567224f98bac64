// Steps the accounts page tests share: the real page with the accounts sheet's
// stand-in (social_harness.tsx) run inside it, opened from its "Accounts" button.
import type { Browser, Locator, Page } from "playwright-core";
import type { Host } from "./host";
import { socialBundle } from "./social_bundle";

let bundle: Promise<string> | null = null;

/** The page at Home with the stand-in in place (its own styles, so the context runs without the CSP). */
export async function openWithSheetButton(browser: Browser, host: Host): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await addSheetButton(page);
  return page;
}

/** Puts the stand-in into a page showing Home (again after each reload). */
export async function addSheetButton(page: Page): Promise<void> {
  bundle ??= socialBundle();
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.addScriptTag({ content: await bundle, type: "module" });
  await page.getByRole("button", { name: "Accounts", exact: true }).waitFor();
}

/** Opens the sheet and waits until its list is there. */
export async function openAccounts(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "Accounts", exact: true }).click();
  const sheet = page.getByRole("dialog", { name: "Accounts" });
  await sheet.getByRole("region", { name: "LinkedIn" }).waitFor();
  return sheet;
}

export const network = (sheet: Locator, name: string) => sheet.getByRole("region", { name, exact: true });
