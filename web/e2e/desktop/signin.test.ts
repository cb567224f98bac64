// A new user of the desktop program on this machine: started by the run script, which starts the
// services program of our own first; a fresh home, and the credentials in a real gnome-keyring
// on the session bus (the test runs under dbus-run-session).
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { person, type Person } from "../local_services";
import { type Home, makeHome, probePath, Program, removeHomesAfterAll, sleep, x } from "./program";

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;

// What the page does inside the window: waits for the gate or Home; on the gate, signs up with
// the e-mail form as a person types into it and answers how long Home took to be drawn.
const pageScript = (who: Person | null) => `
const until = async (test, what) => {
  const end = performance.now() + 60000;
  for (;;) {
    const found = test();
    if (found) return found;
    if (performance.now() > end) {
      const said = document.querySelector(".signin-error");
      throw new Error("never saw " + what + (said ? ": " + said.textContent : ""));
    }
    await new Promise((ok) => setTimeout(ok, 5));
  }
};
const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
const home = () => document.querySelector(".home-hero");
const emailForm = () => byText(".signin-divider", "or with email");
const shown = await until(() => (home() ? "home" : emailForm() ? "email form" : null), "the gate or Home");
const who = ${JSON.stringify(who)};
if (shown !== "email form" || who === null) return { shown };
byText('[role="radio"]', "Create account").click();
const type = async (label, text) => {
  const input = await until(() => document.querySelector('input[aria-label="' + label + '"]'), label);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
await type("Your name", who.name);
await type("Email", who.email);
await type("Password (10 characters or more)", who.password);
await new Promise((ok) => requestAnimationFrame(ok));
const start = performance.now();
byText('button[type="submit"]', "Create account").click();
await until(home, "Home");
await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
return { shown, ms: Math.round(performance.now() - start) };`;

const runScript = resolve(__dirname, "../../../scripts/run");

let keyring: ChildProcess | undefined;
const programs: Program[] = [];
const homes: Home[] = [];

/** Whether a Secret Service has the session bus's name. */
const secretsOwned = () =>
  spawnSync(
    "dbus-send",
    [
      "--session",
      "--print-reply",
      "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner",
      "string:org.freedesktop.secrets",
    ],
    { encoding: "utf8" },
  ).stdout;

/** The secrets part of gnome-keyring on the session bus, with a login keyring unlocked in `home`. */
async function startKeyring(home: Home): Promise<ChildProcess> {
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus! },
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin!.end("e2e keyring password");
  await expect.poll(secretsOwned, { timeout: 20_000 }).toContain("boolean true");
  return daemon;
}

/**
 * The same home's keyring at the next log-in when the desktop logs in by itself: the daemon has
 * not been given the password, so the login keyring stays locked until the desktop's own prompt
 * (gcr-prompter, started by the session bus on this display) unlocks it.
 */
async function startLockedKeyring(home: Home): Promise<ChildProcess> {
  // The bus starts the prompter with its own environment, as a desktop session's bus has the display.
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus! };
  const told = spawnSync("dbus-update-activation-environment", ["DISPLAY", ...(process.env.XAUTHORITY ? ["XAUTHORITY"] : [])], { env });
  expect(told.status).toBe(0);
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--components=secrets"], {
    env: { ...home.env, DBUS_SESSION_BUS_ADDRESS: bus! },
    stdio: ["ignore", "ignore", "ignore"],
  });
  await expect.poll(secretsOwned, { timeout: 20_000 }).toContain("boolean true");
  return daemon;
}

/** The desktop's unlock prompt on the display, when one is shown. */
const unlockPrompt = () => x("xdotool", "search", "--onlyvisible", "--class", "gcr-prompter").trim().split("\n").filter(Boolean)[0];

/**
 * Answers the unlock prompt as a person does, the keyring's password and Enter or Escape to refuse,
 * once it is shown: the page's gate or Home shown first means that no prompt came.
 */
async function answerPrompt(unlock: boolean, page: Promise<Answer>): Promise<void> {
  let shown: Answer | undefined;
  void page.then(
    (a) => (shown = a),
    () => undefined,
  );
  let prompt: string | undefined;
  while (!(prompt = unlockPrompt())) {
    if (shown) throw new Error(`the page showed ${JSON.stringify(shown)} with no unlock prompt`);
    await sleep(50);
  }
  x("xdotool", "windowfocus", "--sync", prompt);
  if (unlock) x("xdotool", "type", "--delay", "20", "e2e keyring password");
  x("xdotool", "key", unlock ? "Return" : "Escape");
}

async function stopKeyring(): Promise<void> {
  if (keyring && keyring.exitCode === null && keyring.signalCode === null) {
    const gone = new Promise((ok) => keyring!.once("exit", ok));
    keyring.kill("SIGTERM");
    await gone;
  }
  keyring = undefined;
}

/** The run script with the window program's test build in place of the editor: services first. */
function run(home: Home, who: Person | null): Program {
  const p = new Program(runScript, home, {
    FENNLOW_RUN_EDITOR: probePath,
    DBUS_SESSION_BUS_ADDRESS: bus!,
    FENNLOW_PROBE_SCRIPT: pageScript(who),
  });
  programs.push(p);
  return p;
}

type Answer = { shown?: string; ms?: number; error?: string };
const answer = async (p: Program) => JSON.parse((await p.line("probe ", 90_000)).slice(6)) as Answer;

/** A fresh home with its own keyring, signed up through the gate: answers what the page said. */
async function signUpFresh(): Promise<{ home: Home; app: Program; signedUp: Answer }> {
  const home = makeHome({ signedIn: false });
  homes.push(home);
  keyring = await startKeyring(home);
  const app = run(home, person("ada"));
  return { home, app, signedUp: await answer(app) };
}

afterEach(async () => {
  await Promise.all(programs.splice(0).map((p) => p.stop()));
  await stopKeyring();
});

removeHomesAfterAll(homes);

describe.skipIf(!process.env.DISPLAY || !bus)("a new user of the desktop program", () => {
  it("signs up with e-mail at the gate, and is still signed in at the next start", async () => {
    const { home, app, signedUp } = await signUpFresh();
    expect(signedUp).toMatchObject({ shown: "email form" });
    expect(signedUp.ms).toBeGreaterThan(0);
    // Quit, as the window's close button does; the run script stops the services it started.
    app.process.kill("SIGTERM");
    expect(await app.exit()).toBe(0);
    // The sessions are in the home's login keyring, not in the program's own files.
    expect(existsSync(join(home.env.XDG_DATA_HOME, "keyrings", "login.keyring"))).toBe(true);

    const again = run(home, null);
    expect(await answer(again)).toEqual({ shown: "home" });
  });

  // Started after a log-in the desktop made by itself: the login keyring holds the session but is
  // locked. Unlocked through the desktop's prompt, the user is in; refused, the gate is shown and
  // nothing asks again.
  it.each([
    { answer: "unlocks it", unlock: true, shown: "home" },
    { answer: "refuses", unlock: false, shown: "email form" },
  ])("with the keyring locked at the start, a user who $answer at its prompt sees the $shown", async ({ unlock, shown }) => {
    const { home, app, signedUp } = await signUpFresh();
    expect(signedUp).toMatchObject({ shown: "email form" });
    app.process.kill("SIGTERM");
    expect(await app.exit()).toBe(0);
    await stopKeyring();
    keyring = await startLockedKeyring(home);

    const again = run(home, null);
    const seen = answer(again);
    await answerPrompt(unlock, seen);
    expect(await seen).toEqual({ shown });
    expect(unlockPrompt()).toBeUndefined();
  });

  // A benchmark, not a test: FENNLOW_SIGNUP_BENCH=1 prints the time from pressing "Create account"
  // to Home drawn, five fresh users.
  it.runIf(process.env.FENNLOW_SIGNUP_BENCH)("benchmark: e-mail sign-up to Home drawn", { timeout: 600_000 }, async () => {
    const times: number[] = [];
    for (let i = 0; i < 5; i++) {
      const { app, signedUp } = await signUpFresh();
      times.push(signedUp.ms!);
      await app.stop();
      await stopKeyring();
    }
    const sorted = [...times].sort((a, b) => a - b);
    const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    console.log(`e-mail sign-up to Home drawn: median ${sorted[2]} ms of ${times.join(", ")} ms (load ${load})`);
  });
});
