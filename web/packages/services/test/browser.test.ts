// The sign-in pages in a real browser (Debian's Chromium), as a person goes through them when
// the program opens the authorize address: the browser ends at the program's listener with a
// code that the program can trade for tokens.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser as Chromium, Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchBrowser } from "../../../e2e/browser.js";
import { decodeJwt } from "jose";
import { authorizeUrl, pkce, postJson, startInProcess, tokenRequest, unique, type InProcess } from "./helpers.js";

let services: InProcess;
let chromium: Chromium;
let listener: Server;
let callbacks: URL[] = [];
let redirectUri: string;

beforeAll(async () => {
  services = await startInProcess();
  chromium = await launchBrowser();
  // The program's one-shot listener, standing in.
  listener = createServer((req, res) => {
    // The browser also asks this origin for its icon.
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/callback") callbacks.push(url);
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><title>You're signed in</title>");
  });
  await new Promise<void>((ok) => listener.listen(0, "127.0.0.1", ok));
  redirectUri = `http://127.0.0.1:${(listener.address() as AddressInfo).port}/callback`;
});
afterAll(async () => {
  await chromium?.close();
  listener?.close();
  await services?.dispose();
});

async function open(challenge: string): Promise<Page> {
  callbacks = [];
  const page = await (await chromium.newContext()).newPage();
  page.setDefaultTimeout(15_000);
  await page.goto(authorizeUrl(services.url, { challenge, redirectUri, state: "browser-state" }));
  return page;
}

it("walks a new person through sign-up and consent back to the program", async () => {
  const { verifier, challenge } = pkce();
  const page = await open(challenge);
  expect(await page.title()).toBe("Sign in");
  await page.getByRole("link", { name: "Create an account" }).click();
  await page.getByLabel("Name").fill("Ada <b>Lovelace</b>");
  const email = unique("chromium");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill("analytical engine");
  await page.getByRole("button", { name: "Create account" }).click();

  await expect.poll(() => page.title()).toBe("Allow Fennlow?");
  const text = await page.locator("main").innerText();
  expect(text).toContain(`Signed in as ${email}`);
  expect(text).toContain("The files it keeps in your Drive");
  await page.getByRole("button", { name: "Allow" }).click();

  await expect.poll(() => callbacks.length).toBe(1);
  const back = callbacks[0]!;
  expect(back.searchParams.get("state")).toBe("browser-state");
  const { status, body } = await tokenRequest(services.url, {
    grant_type: "authorization_code",
    code: back.searchParams.get("code")!,
    redirect_uri: redirectUri,
    code_verifier: verifier,
  });
  expect(status).toBe(200);
  expect(body.refresh_token).toBeTruthy();
  await page.context().close();
});

it("says so when the password is wrong, and lets the person try again", async () => {
  const page = await open(pkce().challenge);
  await page.getByLabel("Email").fill(unique("nobody"));
  await page.getByLabel("Password").fill("not this one");
  await page.getByRole("button", { name: "Sign in" }).click();
  await expect.poll(() => page.getByRole("alert").innerText()).toBe("That email and password do not match.");
  expect(callbacks).toEqual([]);
  await page.context().close();
});

it("lets a browser signed in as one person sign in as another", async () => {
  const people = [unique("one"), unique("two")];
  for (const email of people) {
    expect(
      (await postJson(`${services.url}/api/account/signup`, { email, password: "shared secret", name: "", device: "d", deviceId: "i" }))
        .status,
    ).toBe(200);
  }
  const page = await open(pkce().challenge);
  await page.getByLabel("Email").fill(people[0]!);
  await page.getByLabel("Password").fill("shared secret");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("button", { name: "Allow" }).click();
  await expect.poll(() => callbacks.length).toBe(1);

  // Again in the same browser: straight to consent, where the person picks another account.
  const { verifier, challenge } = pkce();
  callbacks = [];
  await page.goto(authorizeUrl(services.url, { challenge, redirectUri }));
  expect(await page.locator("main").innerText()).toContain(`Signed in as ${people[0]}`);
  await page.getByRole("link", { name: "Use another account" }).click();
  await page.getByLabel("Email").fill(people[1]!);
  await page.getByLabel("Password").fill("shared secret");
  await page.getByRole("button", { name: "Sign in" }).click();
  await expect.poll(() => page.locator("main").innerText()).toContain(`Signed in as ${people[1]}`);
  await page.getByRole("button", { name: "Allow" }).click();
  await expect.poll(() => callbacks.length).toBe(1);
  const { body } = await tokenRequest(services.url, {
    grant_type: "authorization_code",
    code: callbacks[0]!.searchParams.get("code")!,
    redirect_uri: redirectUri,
    code_verifier: verifier,
  });
  expect(decodeJwt(String(body.id_token)).email).toBe(people[1]);
  await page.context().close();
});
