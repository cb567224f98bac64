// Signing in and out of the real page against the real native side, with the
// identity provider and account service of web/fakes where a test makes them fail or
// watches what reached them; services_signin.test.ts has the flows against the real services.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startServices, type Services } from "../fakes/services";
import { launchBrowser } from "./browser";
import { startHost, type Host, type HostOptions } from "./host";

let services: Services;
let browser: Browser;
const hosts: Host[] = [];

beforeAll(async () => {
  services = await startServices();
  browser = await launchBrowser();
});

afterEach(async () => {
  services.clear();
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await browser?.close();
  await services?.close();
});

async function signedOutHost(options: HostOptions = {}): Promise<Host> {
  const host = await startHost({ signedIn: false, ...options, env: { ...services.env, ...options.env } });
  hosts.push(host);
  return host;
}

async function open(host: Host): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  return page;
}

const home = (page: Page) => page.getByRole("heading", { name: "What are you making?" });

/** The system browser: follows the sign-in address the program opened to its loopback listener. */
async function followOpened(host: Host, index: number): Promise<void> {
  let opened: string[] = [];
  await expect.poll(async () => (opened = (await host.test("opened")) as string[]).length).toBeGreaterThan(index);
  const answer = await fetch(opened[index]);
  expect(await answer.text()).toContain("You're signed in");
}

describe("the sign-in gate", () => {
  it("signs in through the browser", async () => {
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByRole("button", { name: "Continue with Tessarin" }).click();
    await page.getByText("Finish signing in in your browser.").waitFor();
    await followOpened(host, 0);
    await home(page).waitFor();
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: "Ada Lovelace" }).waitFor();
    await page.context().close();
  });

  it("puts up a menu bar at the gate with only what works there, and the full one once the user is in", async () => {
    const host = await signedOutHost();
    type Entry = { id?: string; label?: string; items?: Entry[] };
    const bar = async () => {
      const { menus } = (await host.test("menu")) as { menus: Entry[] };
      const ids = (entries: Entry[]): string[] => entries.flatMap((e) => [...(e.id ? [e.id] : []), ...ids(e.items ?? [])]);
      return { labels: menus.map((m) => m.label), ids: ids(menus) };
    };
    const page = await open(host);
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    await expect.poll(bar).toEqual({ labels: ["File", "Help"], ids: ["help.guide", "help.report"] });
    await page.getByRole("button", { name: "Continue with Tessarin" }).click();
    await followOpened(host, 0);
    await home(page).waitFor();
    await expect
      .poll(async () => (await bar()).ids)
      .toEqual(["file.new", "file.open", "app.posts", "app.settings", "help.guide", "app.shortcuts", "help.report"]);
    await page.context().close();
  });

  it("keeps the card where it is when a message appears under it", async () => {
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByText("or with email").waitFor();
    const top = () => page.locator(".signin-card").evaluate((el) => Math.round(el.getBoundingClientRect().top));
    const before = await top();
    await page.getByLabel("Email").fill("nobody@example.com");
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "Log in", exact: true }).click();
    await page.getByText(/Sign-in didn't finish/).waitFor();
    expect(await top()).toBe(before);
    await page.getByRole("radio", { name: "Create account" }).click();
    await page.getByLabel("Email").fill("nobody@example.com");
    await page.getByLabel("Password (10 characters or more)").fill("short");
    await page.getByRole("button", { name: "Create account", exact: true }).click();
    await page.getByText("Use at least 10 characters.").waitFor();
    expect(await top()).toBe(before);
    await page.context().close();
  });

  it("gives the account menu the focus on its first item; Escape gives it back, Tab or a press elsewhere closes it", async () => {
    const host = await startHost();
    hosts.push(host);
    const page = await open(host);
    await home(page).waitFor();
    const avatar = page.getByRole("button", { name: "Account" });
    const menu = page.getByRole("menu");
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
    const inMenu = () => page.evaluate(() => document.activeElement?.closest("[role='menu']") !== null);

    // Opened from the keyboard: the first item that can be chosen has the focus, the arrows move it.
    await avatar.focus();
    await page.keyboard.press("Enter");
    await menu.waitFor();
    await expect.poll(focused).toBe("Sign out");
    await page.keyboard.press("ArrowDown");
    await expect.poll(focused).toBe("Delete account");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await avatar.evaluate((el) => el === document.activeElement)).toBe(true);

    // Tab leaves the menu: it closes, and the focus goes on from the avatar, not behind the menu.
    await page.keyboard.press("Enter");
    await expect.poll(focused).toBe("Sign out");
    await page.keyboard.press("Tab");
    await menu.waitFor({ state: "detached" });
    expect(await inMenu()).toBe(false);
    expect(await avatar.evaluate((el) => el === document.activeElement)).toBe(false);
    expect(await page.evaluate(() => document.activeElement !== document.body)).toBe(true);

    // Opened by the mouse, it takes the focus too; a press elsewhere closes it.
    await avatar.click();
    await expect.poll(focused).toBe("Sign out");
    await home(page).click();
    await menu.waitFor({ state: "detached" });
    await page.context().close();
  });

  it("keeps the typed e-mail and the chosen form after a refused password", async () => {
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByText("or with email").waitFor();
    await page.getByLabel("Email").fill("nobody@example.com");
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "Log in", exact: true }).click();
    // The sentence comes back with the form, which stood aside while the password was checked.
    await page.getByText(/Sign-in didn't finish/).waitFor();
    expect(await page.getByLabel("Email").inputValue()).toBe("nobody@example.com");
    expect(await page.getByRole("radio", { name: "Log in" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByLabel("Password", { exact: true }).inputValue()).toBe("");
    await page.context().close();
  });

  it("shows under each form only that form's latest message", async () => {
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByText("or with email").waitFor();
    const messages = () => page.locator(".signin-card").locator(".signin-error, .signin-note").allInnerTexts();
    // The browser sign-in fails: its sentence stands under the card.
    services.fail("/.well-known/openid-configuration", 503);
    await page.getByRole("button", { name: "Continue with Tessarin" }).click();
    await page.getByRole("alert").waitFor();
    expect(await messages()).toHaveLength(1);
    services.clear();
    // The forgotten-password form is another form: the refusal goes with the change.
    await page.getByRole("button", { name: "Forgot your password?" }).click();
    expect(await messages()).toEqual([]);
    await page.getByLabel("Email").fill("nobody@example.com");
    await page.getByRole("button", { name: "Send the link" }).click();
    const sent = "If that email has a Fennlow account, a link to choose a new password is on its way.";
    await page.getByText(sent).waitFor();
    expect(await messages()).toEqual([sent]);
    // A refused log-in after it: only that refusal.
    await page.getByRole("button", { name: "Back to log in" }).click();
    await page.getByLabel("Email").fill("nobody@example.com");
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "Log in", exact: true }).click();
    await page.getByText(/Sign-in didn't finish/).waitFor();
    expect(await messages()).toHaveLength(1);
    await page.context().close();
  });

  it("keeps the user when the deletion is refused, and signs out with the services down", async () => {
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByRole("radio", { name: "Create account" }).click();
    await page.getByLabel("Email").fill("keep@example.com");
    await page.getByLabel("Password (10 characters or more)").fill("1234567890");
    await page.getByRole("button", { name: "Create account", exact: true }).click();
    await home(page).waitFor();

    services.fail("/api/account/me", 500);
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: "Delete account" }).click();
    await page.getByRole("button", { name: "Delete account" }).click();
    await page.getByText(/could not delete the account just now/).waitFor();
    await page.getByRole("button", { name: "Keep my account" }).click();
    await home(page).waitFor();

    services.fail("/api/account/logout", 503);
    services.fail("/.well-known/openid-configuration", 503);
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    await page.context().close();
  });

  it("saves and closes the open project on sign-out, so the next account starts at Home", async () => {
    const host = await signedOutHost();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => {
      // Only the sign-out itself can save here.
      localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
      // The editor with the full timeline bar, whose marker button makes the edit.
      localStorage.setItem("fennlow.workspace", "dadurid");
    });
    const page = await context.newPage();
    await page.goto(host.pageUrl("/"));
    const signUp = async (email: string) => {
      await page.getByRole("radio", { name: "Create account" }).click();
      await page.getByLabel("Email").fill(email);
      await page.getByLabel("Password (10 characters or more)").fill("1234567890");
      await page.getByRole("button", { name: "Create account", exact: true }).click();
      await home(page).waitFor();
    };
    await signUp("first@example.com");
    await page.getByRole("button", { name: "New project" }).click();
    let path = "";
    await expect.poll(async () => (path = ((await host.call("recent_projects")).value as { path: string }[])[0]?.path ?? "")).not.toBe("");
    await page.getByRole("region", { name: "Timeline" }).getByRole("button", { name: "Add marker" }).click();
    await page.getByTestId("save-state").getByText("Edited").waitFor();
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    const { readFileSync } = await import("node:fs");
    expect((JSON.parse(readFileSync(path, "utf8")) as { markers: unknown[] }).markers).toHaveLength(1);

    await signUp("second@example.com");
    expect(await page.getByRole("textbox", { name: "Project name" }).count()).toBe(0);
    await page.context().close();
  });

  it("opens a project handed over before sign-in once the user is in", async () => {
    const host = await signedOutHost();
    const project = `${host.home}/Handed.fennlow`;
    const { writeFileSync } = await import("node:fs");
    writeFileSync(project, `${JSON.stringify({ version: 2, name: "Handed", assets: [], tracks: [] })}\n`);
    const page = await open(host);
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    await host.test("second-launch", { args: [project], cwd: host.home });
    await page.getByRole("button", { name: "Continue with Tessarin" }).click();
    await followOpened(host, 0);
    await expect.poll(async () => ((await host.test("calls")) as string[]).filter((c) => c === "open_project").length).toBe(1);
    await page.context().close();
  });
});
