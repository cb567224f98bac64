// The identity provider through its real endpoints, driven as the program and a person in a
// browser drive it: authorize with PKCE, the sign-in and consent pages, the token endpoint,
// refresh rotation, revocation and the id token the program checks.
import { createLocalJWKSet, decodeJwt, decodeProtectedHeader, jwtVerify } from "jose";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  Browser,
  CLIENT_ID,
  authorizeUrl,
  pkce,
  signIn,
  startInProcess,
  tokenRequest,
  unique,
  walkSignIn,
  type InProcess,
} from "./helpers.js";

let services: InProcess;
let base: string;

beforeAll(async () => {
  services = await startInProcess({ accessTtl: 40 });
  base = services.url;
});
afterAll(() => services.dispose());

const drive = (token: string) => fetch(`${base}/api/apps/v1/drive/usage`, { headers: { authorization: `Bearer ${token}` } });

describe("discovery", () => {
  it("names this address as issuer and endpoints the program may use over plain http on loopback", async () => {
    const doc = (await (await fetch(`${base}/.well-known/openid-configuration`)).json()) as Record<string, unknown>;
    expect(doc.issuer).toBe(base);
    for (const key of ["authorization_endpoint", "token_endpoint", "jwks_uri", "revocation_endpoint"]) {
      expect(String(doc[key]).startsWith(`${base}/`)).toBe(true);
    }
    expect(doc.code_challenge_methods_supported).toEqual(["S256"]);
  });
});

describe("the browser sign-in", () => {
  it("signs a new person up on the page, asks consent and gives the program tokens it can check", async () => {
    const email = unique("ada");
    const { verifier, challenge } = pkce();
    const redirectUri = "http://127.0.0.1:51234/callback";
    const browser = new Browser();
    const back = await walkSignIn(browser, base, authorizeUrl(base, { challenge, redirectUri, state: "s-42", nonce: "n-42" }), {
      email,
      password: "correct horse",
      name: "Ada Lovelace",
      signUp: true,
    });
    // Back to the program's listener on its own port, with the state and the issuer.
    expect(back.origin).toBe("http://127.0.0.1:51234");
    expect(back.pathname).toBe("/callback");
    expect(back.searchParams.get("state")).toBe("s-42");
    expect(back.searchParams.get("iss")).toBe(base);
    const code = back.searchParams.get("code")!;

    // The form the program sends: client_id, grant_type, code, redirect_uri, code_verifier.
    const { status, body } = await tokenRequest(base, {
      grant_type: "authorization_code",
      code,
      redirect_uri: redirectUri,
      code_verifier: verifier,
    });
    expect(status).toBe(200);
    expect(body.expires_in).toBe(40);
    expect(typeof body.access_token).toBe("string");
    expect(typeof body.refresh_token).toBe("string");

    // The id token as the program checks it: RS256 with a kid from the key set, issuer to the
    // byte, audience, nonce, and the claims it keeps.
    const idToken = String(body.id_token);
    const header = decodeProtectedHeader(idToken);
    expect(["RS256", "ES256"]).toContain(header.alg);
    expect(typeof header.kid).toBe("string");
    for (const forbidden of ["crit", "jku", "jwk", "x5u"]) expect(header).not.toHaveProperty(forbidden);
    const jwks = await (await fetch(`${base}/jwks`)).json();
    const { payload } = await jwtVerify(idToken, createLocalJWKSet(jwks as never), { issuer: base, audience: CLIENT_ID });
    expect(payload.nonce).toBe("n-42");
    expect(payload.email).toBe(email);
    expect(payload.name).toBe("Ada Lovelace");
    expect(typeof payload.sub).toBe("string");
    expect(payload.sub).not.toBe("");

    // The access token opens the Drive.
    expect((await drive(String(body.access_token))).status).toBe(200);

    // The code works once; its reuse ends what it gave.
    const again = await tokenRequest(base, { grant_type: "authorization_code", code, redirect_uri: redirectUri, code_verifier: verifier });
    expect(again.body.error).toBe("invalid_grant");
    expect((await drive(String(body.access_token))).status).toBe(401);
  });

  it("takes an account made through the account service, on any loopback port", async () => {
    const email = unique("grace");
    const made = await fetch(`${base}/api/account/signup`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ email, password: "hopper-1906", name: "Grace", device: "pc", deviceId: "d" }),
    });
    expect(made.status).toBe(200);
    const tokens = await signIn(base, { email, password: "hopper-1906" });
    expect(tokens.refresh_token).toBeTruthy();
  });

  it("refuses a wrong password on the page with a clear sentence, and escapes what was typed", async () => {
    const { challenge } = pkce();
    const browser = new Browser();
    const first = await browser.go(authorizeUrl(base, { challenge }));
    const interaction = new URL(first.headers.get("location")!, base);
    const typed = `"><script>alert(1)</script>@example.com`;
    const res = await browser.post(`${base}${interaction.pathname}/login`, { email: typed, password: "nope nope" });
    expect(res.status).toBe(401);
    const page = await res.text();
    expect(page).toContain("That email and password do not match.");
    expect(page).not.toContain("<script>");
    expect(page).toContain("&#34;&#62;&#60;script&#62;");
    expect(res.headers.get("content-security-policy")).toContain("default-src 'none'");
  });

  it("asks only for consent when the browser is signed in already, and lets the person switch accounts", async () => {
    const browser = new Browser();
    const first = unique("first");
    const second = unique("second");
    await signIn(base, { email: first, password: "first-password", signUp: true }, browser);
    await signIn(base, { email: second, password: "second-password", signUp: true }, new Browser());

    // The same browser again: straight to consent, naming the first account.
    const { verifier, challenge } = pkce();
    const redirectUri = "http://127.0.0.1:40003/callback";
    let res = await browser.go(authorizeUrl(base, { challenge, redirectUri }));
    const interaction = new URL(res.headers.get("location")!, base);
    res = await browser.go(interaction.href);
    const consent = await res.text();
    expect(consent).toContain(`Signed in as ${first}`);
    expect(consent).not.toContain('type="password"');

    // "Use another account": the sign-in form on the same interaction, then consent for the other one.
    res = await browser.go(`${interaction.href}?show=login`);
    expect(await res.text()).toContain('type="password"');
    res = await browser.post(`${base}${interaction.pathname}/login`, { email: second, password: "second-password" });
    // The provider ends the first person's session on the way (a form the browser submits by itself).
    let location = new URL(res.headers.get("location")!, base);
    let sawConsent = false;
    while (location.origin === base) {
      res = await browser.go(location.href);
      if (res.status === 200) {
        const page = await res.text();
        const form = /<form method="post" action="([^"]+)"/.exec(page)![1]!;
        const hidden = Object.fromEntries(
          [...page.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)"/g)].map((m) => [m[1]!, m[2]!]),
        );
        if (form.endsWith("/confirm") && form.startsWith("/interaction/")) {
          expect(page).toContain(`Signed in as ${second}`);
          sawConsent = true;
        }
        res = await browser.post(new URL(form, base).href, hidden);
      }
      location = new URL(res.headers.get("location")!, base);
    }
    expect(sawConsent).toBe(true);
    const { body } = await tokenRequest(base, {
      grant_type: "authorization_code",
      code: location.searchParams.get("code")!,
      redirect_uri: redirectUri,
      code_verifier: verifier,
    });
    expect(decodeJwt(String(body.id_token)).email).toBe(second);
  });

  it("takes a forgotten-password request on the page and says a link is on its way", async () => {
    const { challenge } = pkce();
    const browser = new Browser();
    const first = await browser.go(authorizeUrl(base, { challenge }));
    const interaction = new URL(first.headers.get("location")!, base);
    expect(await (await browser.go(`${interaction.href}?show=forgot`)).text()).toContain("Forgot your password?");
    const res = await browser.post(`${base}${interaction.pathname}/forgot`, { email: unique("forgetful") });
    expect(res.status).toBe(200);
    expect(await res.text()).toContain("a link to set a new password is on its way");
  });

  it("refuses a form posted from another site", async () => {
    const { challenge } = pkce();
    const browser = new Browser();
    const first = await browser.go(authorizeUrl(base, { challenge }));
    const interaction = new URL(first.headers.get("location")!, base);
    const res = await browser.post(
      `${base}${interaction.pathname}/login`,
      { email: "a@b.c", password: "whatever1" },
      "http://evil.example",
    );
    expect(res.status).toBe(403);
  });

  it("sends the program access_denied when the person cancels", async () => {
    const { challenge } = pkce();
    const browser = new Browser();
    const first = await browser.go(authorizeUrl(base, { challenge, state: "cancel-me" }));
    const interaction = new URL(first.headers.get("location")!, base);
    await browser.go(interaction.href);
    let res = await browser.post(`${base}${interaction.pathname}/abort`, {});
    while (res.status >= 300 && res.status < 400 && new URL(res.headers.get("location")!, base).origin === base) {
      res = await browser.go(new URL(res.headers.get("location")!, base).href);
    }
    const back = new URL(res.headers.get("location")!);
    expect(back.searchParams.get("error")).toBe("access_denied");
    expect(back.searchParams.get("state")).toBe("cancel-me");
  });

  it.each([
    ["no code challenge", { challenge: undefined }],
    ["a redirect to another host", { redirectUri: "http://evil.example/callback" }],
    ["a redirect to another loopback path", { redirectUri: "http://127.0.0.1:4000/elsewhere" }],
    ["a redirect over https on loopback", { redirectUri: "https://127.0.0.1:4000/callback" }],
  ])("never sends the browser back for %s", async (_, request) => {
    const { challenge } = pkce();
    const res = await new Browser().go(authorizeUrl(base, { challenge, ...request }));
    // Either an error page of our own, or (for a good redirect) an error sent back to it; never a code.
    if (res.status >= 300 && res.status < 400) {
      const location = new URL(res.headers.get("location")!, base);
      expect(location.origin === base || location.searchParams.has("error")).toBe(true);
      expect(location.searchParams.has("code")).toBe(false);
    } else {
      expect(res.status).toBeGreaterThanOrEqual(400);
      expect(await res.text()).toContain("Sign-in stopped");
    }
  });

  it("refuses a code with the wrong verifier", async () => {
    const email = unique("pkce");
    const { challenge } = pkce();
    const redirectUri = "http://127.0.0.1:40001/callback";
    const back = await walkSignIn(new Browser(), base, authorizeUrl(base, { challenge, redirectUri }), {
      email,
      password: "pkce-pass-1",
      signUp: true,
    });
    const { status, body } = await tokenRequest(base, {
      grant_type: "authorization_code",
      code: back.searchParams.get("code")!,
      redirect_uri: redirectUri,
      code_verifier: pkce().verifier,
    });
    expect(status).toBe(400);
    expect(body.error).toBe("invalid_grant");
  });

  it("gives no refresh token for offline access without prompt=consent", async () => {
    const email = unique("noconsent");
    const { verifier, challenge } = pkce();
    const redirectUri = "http://127.0.0.1:40002/callback";
    const back = await walkSignIn(new Browser(), base, authorizeUrl(base, { challenge, redirectUri, prompt: null }), {
      email,
      password: "no-consent-1",
      signUp: true,
    });
    const { body } = await tokenRequest(base, {
      grant_type: "authorization_code",
      code: back.searchParams.get("code")!,
      redirect_uri: redirectUri,
      code_verifier: verifier,
    });
    expect(body.access_token).toBeTruthy();
    expect(body.refresh_token).toBeUndefined();
  });
});

describe("refresh tokens", () => {
  it("rotate, and one used twice is refused and ends its grant", async () => {
    const first = await signIn(base, { email: unique("rot"), password: "rotate-me-1", signUp: true });
    const second = await tokenRequest(base, { grant_type: "refresh_token", refresh_token: first.refresh_token! });
    expect(second.status).toBe(200);
    expect(second.body.refresh_token).not.toBe(first.refresh_token);
    expect(second.body.expires_in).toBe(40);
    // A refresh brings a new id token for the same person.
    const { payload } = await jwtVerify(
      String(second.body.id_token),
      createLocalJWKSet((await (await fetch(`${base}/jwks`)).json()) as never),
      {
        issuer: base,
        audience: CLIENT_ID,
      },
    );
    expect(payload.sub).toBe(decodeJwt(first.id_token!).sub);
    expect((await drive(String(second.body.access_token))).status).toBe(200);

    const reused = await tokenRequest(base, { grant_type: "refresh_token", refresh_token: first.refresh_token! });
    expect(reused.status).toBe(400);
    expect(reused.body.error).toBe("invalid_grant");
    // The reuse ended the grant: the newer refresh token and its access token are gone too.
    const after = await tokenRequest(base, { grant_type: "refresh_token", refresh_token: String(second.body.refresh_token) });
    expect(after.body.error).toBe("invalid_grant");
    expect((await drive(String(second.body.access_token))).status).toBe(401);
  });

  it("two refreshes with one token at the same moment: at most one succeeds", async () => {
    const first = await signIn(base, { email: unique("race"), password: "race-me-1", signUp: true });
    const answers = await Promise.all(
      [1, 2].map(() => tokenRequest(base, { grant_type: "refresh_token", refresh_token: first.refresh_token! })),
    );
    expect(answers.filter((a) => a.status === 200).length).toBeLessThanOrEqual(1);
    expect(answers.some((a) => a.body.error === "invalid_grant")).toBe(true);
  });

  it("are revoked as the program revokes them at sign-out", async () => {
    const tokens = await signIn(base, { email: unique("rev"), password: "revoke-me-1", signUp: true });
    const res = await fetch(`${base}/revoke`, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ client_id: CLIENT_ID, token: tokens.refresh_token!, token_type_hint: "refresh_token" }).toString(),
    });
    expect(res.status).toBe(200);
    const refreshed = await tokenRequest(base, { grant_type: "refresh_token", refresh_token: tokens.refresh_token! });
    expect(refreshed.body.error).toBe("invalid_grant");
    expect((await drive(tokens.access_token)).status).toBe(401);
  });
});
