// The account service under "/api/account/" with the requests and answers the program's
// account client sends and reads.
import { SignJWT, generateKeyPair, importJWK } from "jose";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { ensureDir } from "../src/files.js";
import { CLIENT_ID, postJson, signIn, startInProcess, tempDir, unique, type InProcess } from "./helpers.js";

let services: InProcess;
let api: (leaf: string) => string;

beforeAll(async () => {
  services = await startInProcess();
  api = (leaf) => `${services.url}/api/account/${leaf}`;
});
afterAll(() => services.dispose());

const device = { device: "studio-pc", deviceId: "0f8fad5b-d9cb-469f-a165-70867728950e" };

async function signUp(email = unique("user"), password = "a good password", name: string | null = "Lin") {
  const answer = await postJson(api("signup"), { email, password, name: name ?? "", ...device });
  expect(answer.status).toBe(200);
  return { email, password, session: answer.body };
}

function expectSession(body: any, email: string) {
  expect(typeof body.access_token).toBe("string");
  expect(typeof body.refresh_token).toBe("string");
  expect(Number.isInteger(body.expires_in)).toBe(true);
  expect(typeof body.user.id).toBe("string");
  expect(body.user.email).toBe(email);
  expect(typeof body.user.name).toBe("string");
}

describe("configuration", () => {
  it("offers the e-mail form and names the program's client id", async () => {
    const res = await fetch(api("config"));
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ direct: true, tessarin: { clientIds: [CLIENT_ID] } });
  });
});

describe("sign-up and log-in", () => {
  it("signs up, logs in with the same password, and reads the account", async () => {
    const email = unique("mae");
    const up = await postJson(api("signup"), { email: `  ${email} `, password: " spaces count ", name: " Mae ", ...device });
    expect(up.status).toBe(200);
    expectSession(up.body, email);
    expect(up.body.user.name).toBe("Mae");

    const login = await postJson(api("login"), { email, password: " spaces count ", name: "", ...device });
    expect(login.status).toBe(200);
    expectSession(login.body, email);
    expect(login.body.user.id).toBe(up.body.user.id);
    // Addresses are one account whatever their letter case.
    expect((await postJson(api("login"), { email: email.toUpperCase(), password: " spaces count ", name: "", ...device })).status).toBe(
      200,
    );

    const me = await fetch(api("me"), { headers: { authorization: `Bearer ${login.body.access_token}` } });
    expect(me.status).toBe(200);
    expect(((await me.json()) as any).user.email).toBe(email);
  });

  it.each([
    ["an address taken already", async () => (await signUp()).email, "a good password", 409, "That email already has an account."],
    ["no address", async () => "", "a good password", 400, "Type your email address."],
    ["not an address", async () => "not-an-address", "a good password", 400, "That doesn't look like an email address."],
    ["a short password", async () => unique("short"), "short", 400, "Use a password of at least 8 characters."],
  ])("refuses a sign-up with %s, saying why", async (_, email, password, status, error) => {
    const answer = await postJson(api("signup"), { email: await email(), password, name: "", ...device });
    expect(answer.status).toBe(status);
    expect(answer.body).toEqual({ error });
  });

  it("refuses a wrong password and an unknown address alike, after the same slow check", async () => {
    const { email } = await signUp();
    const wrong = await postJson(api("login"), { email, password: "not the password", name: "", ...device });
    const unknown = await postJson(api("login"), { email: unique("nobody"), password: "not the password", name: "", ...device });
    for (const answer of [wrong, unknown]) {
      expect(answer.status).toBe(401);
      expect(answer.body).toEqual({ error: "That email and password do not match." });
    }
  });

  it("keeps only a hash of each password", async () => {
    const { readFile } = await import("node:fs/promises");
    await signUp(unique("hash"), "findable-password-123");
    const text = await readFile(`${services.stateDir}/users.json`, "utf8");
    expect(text).not.toContain("findable-password-123");
  });
});

describe("addresses that look alike", () => {
  // Each pair is one address: canonically equivalent (NFC) or equal once case is folded.
  const id = () => Math.random().toString(36).slice(2, 8);
  it.each([
    ["with the Kelvin sign for K", (t: string) => `kate-${t}@example.com`, (t: string) => `\u212Aate-${t}@example.com`],
    ["decomposed (NFD) and composed", (t: string) => `zo\u00e9-${t}@example.com`, (t: string) => `zoe\u0301-${t}@example.com`],
    ["with ß and SS", (t: string) => `stra\u00dfe-${t}@example.com`, (t: string) => `STRASSE-${t}@EXAMPLE.COM`],
    ["with a fullwidth k", (t: string) => `kate-${t}@example.com`, (t: string) => `\uff4bate-${t}@example.com`],
    ["with a mathematical k", (t: string) => `kate-${t}@example.com`, (t: string) => `\u{1d5c4}ate-${t}@example.com`],
    ["with a ligature", (t: string) => `fiona-${t}@example.com`, (t: string) => `\ufb01ona-${t}@example.com`],
    ["with a zero-width joiner", (t: string) => `kate-${t}@example.com`, (t: string) => `k\u200date-${t}@example.com`],
    ["with a zero-width space", (t: string) => `kate-${t}@example.com`, (t: string) => `kate-${t}@exa\u200bmple.com`],
    ["with a soft hyphen", (t: string) => `kate-${t}@example.com`, (t: string) => `ka\u00adte-${t}@example.com`],
    ["with a capital dotted I", (t: string) => `kim-${t}@example.com`, (t: string) => `K\u0130M-${t}@example.com`],
    ["with a dotless i", (t: string) => `kim-${t}@example.com`, (t: string) => `k\u0131m-${t}@example.com`],
  ])("are one account when spelt %s", async (_, first, second) => {
    const t = id();
    const { session } = await signUp(first(t), "look-alike password");
    const again = await postJson(api("signup"), { email: second(t), password: "another password", name: "", ...device });
    expect(again.status).toBe(409);
    const login = await postJson(api("login"), { email: second(t), password: "look-alike password", name: "", ...device });
    expect(login.status).toBe(200);
    expect(login.body.user.id).toBe(session.user.id);
  });

  it.each([
    ["a Cyrillic letter among Latin ones", "k\u0430te@example.com", "That email address mixes letters of different alphabets in one part."],
    ["a Greek letter in the domain", "kate@ex\u03b1mple.com", "That email address mixes letters of different alphabets in one part."],
    [
      "an accent on a letter that has no accented form",
      "kat\u0301e@example.com",
      "That email address has an accent mark that belongs to no letter.",
    ],
    ["an accent on no letter", "kate@\u0301example.com", "That email address has an accent mark that belongs to no letter."],
    ["a dot after the domain", "kate@example.com.", "That doesn't look like an email address."],
    ["two dots in a row", "kate@example..com", "That doesn't look like an email address."],
    ["an empty part made of invisible characters", "kate@\u200b.example.com", "That doesn't look like an email address."],
    ["a fullwidth @ besides the real one", "kate\uff20home@example.com", "That doesn't look like an email address."],
  ])("refuses a new address with %s, saying why", async (_, email, error) => {
    const answer = await postJson(api("signup"), { email, password: "a good password", name: "", ...device });
    expect(answer.status).toBe(400);
    expect(answer.body).toEqual({ error });
  });

  it.each([
    ["Cyrillic", "\u043a\u0430\u0442\u044f@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"],
    ["Japanese, in kana and kanji", "\u3084\u307e\u3060\u30bf\u30ed\u30a6\u5c71@example.com"],
    ["Devanagari, with its vowel signs", "\u092e\u0928\u0940\u0937@example.com"],
    ["Latin with accented letters", "zo\u00e9.\u00e5se@example.com"],
  ])("takes an address written in %s", async (_, local) => {
    const [name, domain] = local.split("@");
    // Digits go with any script.
    const email = `${name}${String(Math.random()).slice(2, 8)}@${domain}`;
    expect((await postJson(api("signup"), { email, password: "a good password", name: "", ...device })).status).toBe(200);
  });

  it("finds accounts stored before, in any spelling; of stored look-alikes the older keeps the address", async () => {
    const { writeFile } = await import("node:fs/promises");
    const { join } = await import("node:path");
    const { hashPassword } = await import("../src/users.js");
    const stateDir = join(await tempDir(), "state");
    await ensureDir(stateDir);
    const user = async (uid: string, email: string, password: string, created: string) => ({
      id: uid,
      email,
      name: "",
      password: await hashPassword(password),
      created,
    });
    const stored = {
      users: {
        // Newer first in the file: the order of the file does not decide.
        u_lookalike: await user("u_lookalike", "\u212Aim@example.com", "look-alike's password", "2024-05-02T00:00:00.000Z"),
        u_kim: await user("u_kim", "Kim@Example.com", "kim's own password", "2024-05-01T00:00:00.000Z"),
        u_noe: await user("u_noe", "Noe\u0308l@example.com", "noel's own password", "2024-05-01T00:00:00.000Z"),
        // Spellings no longer taken for a new account, or that fold to an older account's address.
        u_hidden: await user("u_hidden", "k\u200date@example.com", "hidden one's password", "2024-05-03T00:00:00.000Z"),
        u_kate: await user("u_kate", "kate@example.com", "kate's own password", "2024-05-01T00:00:00.000Z"),
        u_cyrillic: await user("u_cyrillic", "k\u0430te@example.com", "mixed one's password", "2024-05-04T00:00:00.000Z"),
        u_dot: await user("u_dot", "lin@example.org.", "lin's own password", "2024-05-01T00:00:00.000Z"),
      },
    };
    await writeFile(join(stateDir, "users.json"), JSON.stringify(stored), { mode: 0o600 });
    const old = await startInProcess({ stateDir });
    try {
      const login = (email: string, password: string) => postJson(`${old.url}/api/account/login`, { email, password, name: "", ...device });
      const logins: [string, string, string | 401][] = [
        ["kim@example.com", "kim's own password", "u_kim"],
        ["NO\u00cbL@example.com", "noel's own password", "u_noe"],
        ["kim@example.com", "look-alike's password", 401],
        ["KATE@example.com", "kate's own password", "u_kate"],
        ["k\u200date@example.com", "kate's own password", "u_kate"],
        ["kate@example.com", "hidden one's password", 401],
        ["k\u0430te@example.com", "mixed one's password", "u_cyrillic"],
        ["lin@example.org", "lin's own password", "u_dot"],
        ["lin@example.org.", "lin's own password", "u_dot"],
      ];
      for (const [email, password, expected] of logins) {
        const answer = await login(email, password);
        if (expected === 401) expect(answer.status, email).toBe(401);
        else expect(answer.body.user?.id, email).toBe(expected);
      }
    } finally {
      await old.dispose();
    }
  });
});

describe("sessions", () => {
  it("refresh rotates the tokens; a used refresh token ends the session", async () => {
    const { email, session } = await signUp();
    const next = await postJson(api("refresh"), { refreshToken: session.refresh_token });
    expect(next.status).toBe(200);
    expectSession(next.body, email);
    expect(next.body.refresh_token).not.toBe(session.refresh_token);
    expect(next.body.access_token).not.toBe(session.access_token);
    // The old access token went with the old refresh token.
    expect((await fetch(api("me"), { headers: { authorization: `Bearer ${session.access_token}` } })).status).toBe(401);

    const reused = await postJson(api("refresh"), { refreshToken: session.refresh_token });
    expect(reused.status).toBe(401);
    // Whoever replayed it, the session is over for both.
    expect((await postJson(api("refresh"), { refreshToken: next.body.refresh_token })).status).toBe(401);
  });

  it("log-out ends the session; an unknown token is no error", async () => {
    const { session } = await signUp();
    expect((await postJson(api("logout"), { refreshToken: session.refresh_token })).status).toBe(200);
    expect((await postJson(api("refresh"), { refreshToken: session.refresh_token })).status).toBe(401);
    expect((await postJson(api("logout"), { refreshToken: "never-issued" })).status).toBe(200);
  });

  it("keeps no token in the clear on disk", async () => {
    const { readFile } = await import("node:fs/promises");
    const { session } = await signUp();
    const text = await readFile(`${services.stateDir}/sessions.json`, "utf8");
    expect(text).not.toContain(session.refresh_token);
    expect(text).not.toContain(session.access_token);
  });
});

describe("the forgotten password", () => {
  it("answers the same for any address, and logs where the link would go without any secret", async () => {
    const { email } = await signUp();
    const lines: string[] = [];
    const spy = vi.spyOn(process.stderr, "write").mockImplementation((chunk: any) => (lines.push(String(chunk)), true));
    try {
      const known = await postJson(api("forgot"), { email });
      const unknown = await postJson(api("forgot"), { email: unique("ghost") });
      expect(known).toEqual({ status: 200, body: {} });
      expect(unknown).toEqual({ status: 200, body: {} });
    } finally {
      spy.mockRestore();
    }
    expect(lines.some((l) => l.includes(email) && l.includes("would be sent"))).toBe(true);
    expect(lines.join("")).not.toContain("a good password");
  });
});

describe("the identity exchange", () => {
  it("trades a real id token once for a session of the same account", async () => {
    const email = unique("tess");
    const tokens = await signIn(services.url, { email, password: "tessarin-pass", name: "Tess", signUp: true });
    const answer = await postJson(api("tessarin"), { idToken: tokens.id_token, ...device });
    expect(answer.status).toBe(200);
    expectSession(answer.body, email);
    expect(answer.body.user.name).toBe("Tess");
    // The same account by e-mail and password.
    const login = await postJson(api("login"), { email, password: "tessarin-pass", name: "", ...device });
    expect(login.body.user.id).toBe(answer.body.user.id);

    const replay = await postJson(api("tessarin"), { idToken: tokens.id_token, ...device });
    expect(replay.status).toBe(401);
    expect(typeof replay.body.error).toBe("string");
  });

  // Tokens signed here: with the provider's own key (read from its state), or with a stranger's
  // key under the provider's key id.
  async function forge(claims: Record<string, unknown>, ownKey: boolean): Promise<string> {
    const { readFile } = await import("node:fs/promises");
    const keys = JSON.parse(await readFile(`${services.stateDir}/keys.json`, "utf8"));
    const rsa = keys.signing.find((k: any) => k.kty === "RSA");
    const key = ownKey ? await importJWK(rsa, "RS256") : (await generateKeyPair("RS256")).privateKey;
    const now = Math.floor(Date.now() / 1000);
    return new SignJWT({ sub: account.id, iss: services.url, aud: CLIENT_ID, iat: now, exp: now + 600, ...claims })
      .setProtectedHeader({ alg: "RS256", kid: rsa.kid })
      .sign(key);
  }
  let account: { id: string };
  beforeAll(async () => {
    account = (await signUp()).session.user;
  });

  it("takes a token signed with its own key (the forging below is sound)", async () => {
    expect((await postJson(api("tessarin"), { idToken: await forge({}, true), ...device })).status).toBe(200);
  });

  it.each([
    ["signed by another key", {}, false],
    ["for another app", { aud: "fnl_someoneElse0000000000" }, true],
    ["from another issuer", { iss: "http://127.0.0.1:1" }, true],
    ["expired", { exp: Math.floor(Date.now() / 1000) - 3600 }, true],
  ])("refuses an id token %s", async (_, claims, ownKey) => {
    const answer = await postJson(api("tessarin"), { idToken: await forge(claims, ownKey), ...device });
    expect(answer.status).toBe(401);
    expect(answer.body).toEqual({ error: "That sign-in could not be checked." });
  });
});

describe("deleting the account", () => {
  it("removes it everywhere: log-in, sessions, the sign-in page and the Drive", async () => {
    const email = unique("gone");
    const identity = await signIn(services.url, { email, password: "delete-me-please", signUp: true });
    const put = await fetch(`${services.url}/api/apps/v1/drive/files/projects/p1/project.fennlow`, {
      method: "PUT",
      headers: { authorization: `Bearer ${identity.access_token}`, "content-type": "application/json" },
      body: "{}",
    });
    expect(put.status).toBe(201);
    const login = await postJson(api("login"), { email, password: "delete-me-please", name: "", ...device });

    const del = await fetch(api("me"), { method: "DELETE", headers: { authorization: `Bearer ${login.body.access_token}` } });
    expect(del.status).toBe(204);

    expect((await postJson(api("login"), { email, password: "delete-me-please", name: "", ...device })).status).toBe(401);
    expect((await postJson(api("refresh"), { refreshToken: login.body.refresh_token })).status).toBe(401);
    expect(
      (await fetch(`${services.url}/api/apps/v1/drive/usage`, { headers: { authorization: `Bearer ${identity.access_token}` } })).status,
    ).toBe(401);
    // Its address is free again, with an empty Drive.
    const again = await signIn(services.url, { email, password: "a new beginning", signUp: true });
    const usage = await fetch(`${services.url}/api/apps/v1/drive/usage`, { headers: { authorization: `Bearer ${again.access_token}` } });
    expect(((await usage.json()) as any).used).toBe(0);
  });

  it("needs the account's own access token", async () => {
    expect((await fetch(api("me"), { method: "DELETE" })).status).toBe(401);
    expect((await fetch(api("me"), { method: "DELETE", headers: { authorization: "Bearer fsa_made-up" } })).status).toBe(401);
  });
});
