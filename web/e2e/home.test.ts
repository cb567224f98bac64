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

async function openHome(colorScheme: "light" | "dark" = "light"): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  return page;
}

const background = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe("Home", () => {
  it.each([
    ["light", "rgb(246, 247, 249)"],
    ["dark", "rgb(10, 11, 13)"],
  ] as const)("renders complete in the %s theme", async (scheme, bg) => {
    const page = await openHome(scheme);
    expect(await page.getAttribute("html", "data-theme")).toBe(scheme);
    expect(await background(page)).toBe(bg);
    const formats = page.getByRole("radiogroup", { name: "Format" }).getByRole("radio");
    expect(await formats.allInnerTexts()).toEqual([
      "16:9\nYouTube, screens",
      "9:16\nTikTok, Reels, Shorts",
      "1:1\nSquare posts",
      "4:5\nInstagram feed",
      "21:9\nCinema",
      "4:3\nClassic",
      "Custom\nAny size",
    ]);
    expect(await page.getByRole("radio", { name: /9:16/ }).getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => page.getByRole("radio", { name: "Darazav" }).getAttribute("aria-checked")).toBe("true");
    await page.getByRole("button", { name: "New project" }).waitFor();
    await page.getByRole("button", { name: "Open" }).waitFor();
    // The recent list answers from the native side; with nothing there it says how it fills.
    await page.getByText("Projects you make or open show up here.").waitFor();
    // The built-in interface font loads from the page's own files.
    await expect.poll(() => page.evaluate(() => document.fonts.check('16px "Inter Variable"'))).toBe(true);
    await page.context().close();
  });

  it("changes theme from its menu and keeps the choice", async () => {
    const page = await openHome("light");
    await page.getByRole("button", { name: "Theme" }).click();
    await page.getByRole("menuitem", { name: "Dark" }).click();
    expect(await page.getAttribute("html", "data-theme")).toBe("dark");
    expect(await page.evaluate(() => localStorage.getItem("fennlow.theme"))).toBe("dark");
    await page.reload();
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    expect(await page.getAttribute("html", "data-theme")).toBe("dark");
    await page.context().close();
  });

  it("goes to Settings and back, by button and by Escape", async () => {
    const page = await openHome();
    await page.getByRole("button", { name: "Settings" }).click();
    const nav = page.getByRole("navigation", { name: "Settings sections" });
    await nav.waitFor();
    expect(await nav.getByRole("button").count()).toBe(12);
    expect(await nav.locator('[aria-current="page"]').innerText()).toBe("General");
    await nav.getByRole("button", { name: "Keyboard shortcuts" }).click();
    await page.getByRole("heading", { name: "Keyboard shortcuts" }).waitFor();
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    await nav.waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "What are you making?" }).waitFor();
    await page.context().close();
  });

  it("asks for a custom size, rounded to even numbers", async () => {
    const page = await openHome();
    await page.getByRole("radio", { name: /Custom/ }).dblclick();
    const sheet = page.getByRole("dialog", { name: "Custom size" });
    await sheet.waitFor();
    const width = sheet.getByRole("textbox", { name: "Width" });
    const height = sheet.getByRole("textbox", { name: "Height" });
    expect([await width.inputValue(), await height.inputValue()]).toEqual(["1920", "1080"]);
    await width.fill("1921");
    await height.fill("1081");
    await height.press("Tab");
    expect([await width.inputValue(), await height.inputValue()]).toEqual(["1922", "1082"]);
    await width.fill("3");
    await width.press("Enter");
    expect(await width.inputValue()).toBe("16");
    await width.fill("99999");
    await width.press("Enter");
    expect(await width.inputValue()).toBe("8192");
    await width.fill("wide");
    await width.press("Enter");
    expect(await width.inputValue()).toBe("8192");
    // Cancel closes without starting anything; Escape does the same.
    await sheet.getByRole("button", { name: "Cancel" }).click();
    await sheet.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "New project" }).click();
    await sheet.waitFor();
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
    await page.context().close();
  });

  it("shows a failed open as a sentence", async () => {
    const page = await openHome();
    await host.test("dialogs", { answers: [["/nowhere/Gone.fennlow"]] });
    await page.getByRole("button", { name: "Open" }).click();
    const status = page.getByRole("status");
    await expect.poll(() => status.innerText()).toMatch(/\S/);
    await page.context().close();
  });

  it("names the account button with the initials it shows", async () => {
    const page = await openHome();
    // The signed-in user is Tess Tester: a voice-control user saying what they see reaches it.
    const button = page.getByRole("button", { name: "TT, Account", exact: true });
    await expect.poll(() => button.innerText()).toBe("TT");
    await page.context().close();
  });
});
