// Steps the accounts page tests share: the real page under its content-security
// policy, at the posts screen, whose "Accounts" button opens the accounts sheet.
import type { Browser, Locator, Page } from "playwright-core";
import type { Host } from "./host";

type Hooked = { __FENNLOW_E2E__?: boolean; __fennlowGo?: (screen: string) => void };

/** A fresh page at Home with the test hooks on (they lead to a screen by its id). */
export async function openHome(browser: Browser, host: Host): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    (window as Hooked).__FENNLOW_E2E__ = true;
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await atHome(page);
  return page;
}

/** Waits until the page shows Home and can be led to a screen (again after each reload). */
export async function atHome(page: Page): Promise<void> {
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.waitForFunction(() => typeof (window as Hooked).__fennlowGo === "function");
}

/** Leads a page at Home to the posts screen and waits for its "Accounts" button. */
export async function goToPosts(page: Page): Promise<void> {
  await page.evaluate(() => (window as Hooked).__fennlowGo!("posts"));
  await page.getByRole("button", { name: "Accounts", exact: true }).waitFor();
}

/** A fresh page at the posts screen. */
export async function openPosts(browser: Browser, host: Host): Promise<Page> {
  const page = await openHome(browser, host);
  await goToPosts(page);
  return page;
}

/** Opens the sheet and waits until its list is there. */
export async function openAccounts(page: Page): Promise<Locator> {
  await page.getByRole("button", { name: "Accounts", exact: true }).click();
  const sheet = page.getByRole("dialog", { name: "Accounts" });
  await sheet.getByRole("region", { name: "LinkedIn" }).waitFor();
  return sheet;
}

export const network = (sheet: Locator, name: string) => sheet.getByRole("region", { name, exact: true });
