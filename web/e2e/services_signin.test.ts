// Signing in against the services program of our own (not the fakes): the real page on the real
// native side, the provider's own sign-in and consent pages in Chromium, its tokens, the Drive.
import { createServer, type AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";
import {
  approveInBrowser,
  driveStatus,
  person,
  refreshGrant,
  signUp,
  startLocalServices,
  type LocalServices,
  type Person,
} from "./local_services";

// Short-lived identity access tokens, so that one expires within the test.
const ACCESS_TTL = 40;

let services: LocalServices;
let browser: Browser;
const hosts: Host[] = [];

beforeAll(async () => {
  services = await startLocalServices({ FENNLOW_SERVICES_ACCESS_TTL: String(ACCESS_TTL) });
  browser = await launchBrowser();
});

afterEach(async () => {
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await browser?.close();
  await services?.stop();
});

async function signedOutHost(): Promise<Host> {
  const host = await startHost({ signedIn: false, env: services.env });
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

/** The provider's access tokens for the account, oldest first. */
const accessTokens = (accountId: string) =>
  services
    .records("AccessToken")
    .filter((r) => r.payload.accountId === accountId)
    .sort((a, b) => Number(a.payload.iat) - Number(b.payload.iat));

describe("signing in with the local services", () => {
  it("signs in through the provider's pages, refreshes once after the access token expires, and revokes at sign-out", async () => {
    const who = person("ada");
    const accountId = await signUp(services, who);
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByRole("button", { name: "Continue with Tessarin" }).click();
    await page.getByText("Finish signing in in your browser.").waitFor();
    await approveInBrowser(browser, host, who);
    await home(page).waitFor();
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: who.name }).waitFor();
    await page.keyboard.press("Escape");

    // The Drive answers with the token the sign-in gave.
    expect((await host.call("drive_usage")).ok).toBe(true);
    const first = accessTokens(accountId);
    expect(first.map((t) => t.payload.gty)).toEqual(["authorization_code"]);

    // Until the provider's own clock has ended that token.
    await expect.poll(() => driveStatus(services, first[0]!.id), { timeout: (ACCESS_TTL + 60) * 1000, interval: 1000 }).toBe(401);

    // Several Drive calls at once after the expiry: one refresh serves them all.
    const answers = await Promise.all([
      host.call("drive_usage"),
      host.call("drive_list", { prefix: "" }),
      host.call("drive_list", { prefix: "projects/" }),
    ]);
    expect(answers.map((a) => a.ok)).toEqual([true, true, true]);
    const after = accessTokens(accountId);
    expect(after.map((t) => t.payload.gty)).toEqual(["authorization_code", "authorization_code refresh_token"]);
    const live = services.records("RefreshToken").filter((r) => r.payload.accountId === accountId && !r.payload.consumed);
    expect(live).toHaveLength(1);

    // Signing out revokes the refresh token at the provider: it no longer works.
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    const used = await refreshGrant(services, live[0]!.id);
    expect(used.status).toBe(400);
    expect(used.body.error).toBe("invalid_grant");
    await page.context().close();
  });

  it("signs up, signs out and logs in with an e-mail account through the gate's form", async () => {
    const who = person("grace");
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByText("or with email").waitFor();
    await page.getByRole("radio", { name: "Create account" }).click();
    await page.getByLabel("Your name").fill(who.name);
    await page.getByLabel("Email").fill(who.email);
    // Refused here, before anything is sent: the address stays free for the sign-up below.
    await page.getByLabel("Password (10 characters or more)").fill("123456789");
    await page.getByRole("button", { name: "Create account", exact: true }).click();
    await page.getByText("Use at least 10 characters.").waitFor();
    await page.getByLabel("Password (10 characters or more)").fill(who.password);
    await page.getByRole("button", { name: "Create account", exact: true }).click();
    await home(page).waitFor();
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: who.name }).waitFor();
    // The account is the services' own: the address is taken now.
    const again = await fetch(`${services.url}/api/account/signup`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ email: who.email, password: who.password, name: "", device: "e2e", deviceId: "e2e" }),
    });
    expect(again.status).toBe(409);

    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    await page.getByLabel("Email").fill(who.email);
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "Log in", exact: true }).click();
    await page.getByText("Sign-in didn't finish: That email and password do not match.").waitFor();
    await page.getByLabel("Email").fill(who.email);
    await page.getByLabel("Password", { exact: true }).fill(who.password);
    await page.getByRole("button", { name: "Log in", exact: true }).click();
    await home(page).waitFor();
    await page.context().close();
  });

  it("asks for the forgotten-password link, which the services' log names instead of sending it", async () => {
    const who = person("forgetful");
    await signUp(services, who);
    const host = await signedOutHost();
    const page = await open(host);
    await page.getByRole("button", { name: "Forgot your password?" }).click();
    await page.getByLabel("Email").fill(who.email);
    await page.getByRole("button", { name: "Send the link" }).click();
    await page.getByText("If that email has a Fennlow account, a link to choose a new password is on its way.").waitFor();
    await expect.poll(() => services.log()).toContain(`password reset asked for ${who.email}`);
    await page.context().close();
  });

  it("offers the e-mail form once services that start after the program answer", async () => {
    // The port the services will take, held meanwhile by a listener that counts the program's
    // calls and drops each one, as a port where nothing listens yet refuses them.
    let calls = 0;
    const stand = createServer((socket) => {
      calls += 1;
      socket.destroy();
    });
    await new Promise<void>((ok) => stand.listen(0, "127.0.0.1", () => ok()));
    const port = (stand.address() as AddressInfo).port;
    const url = `http://127.0.0.1:${port}`;
    const host = await startHost({ signedIn: false, env: { FENNLOW_IDENTITY_URL: url, FENNLOW_SITE_URL: url } });
    hosts.push(host);
    const page = await open(host);
    await page.getByRole("button", { name: "Continue with Tessarin" }).waitFor();
    await expect.poll(() => calls, { timeout: 20_000 }).toBeGreaterThan(0);
    await new Promise<void>((ok) => stand.close(() => ok()));
    expect(await page.getByText("or with email").count()).toBe(0);
    const late = await startLocalServices({}, port);
    try {
      await page.getByText("or with email").waitFor({ timeout: 20_000 });
    } finally {
      await page.context().close();
      await late.stop();
    }
  });
});
