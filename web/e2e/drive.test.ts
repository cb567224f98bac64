// The Drive between two computers of one user: two headless hosts signed in with the same
// identity, the real page in Chromium on each, and the fake provider with its Drive store.
import { mkdtempSync, renameSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mountDrive, type Drive } from "../fakes/drive";
import { startServices, type Services } from "../fakes/services";
import { launchBrowser } from "./browser";
import { driveProject, editAndSave, openFromDrive } from "./drive_steps";
import { editorState, projectOf } from "./editor_page";
import { signedInEnv, startHost, type Host } from "./host";

const SERVICE = "com.tolvdevelopers.fennlow";
const SUB = "tessarin-drive-user";

let services: Services;
let drive: Drive;
let browser: Browser;
const hosts: Host[] = [];
const homes: string[] = [];

beforeAll(async () => {
  services = await startServices();
  drive = mountDrive(services);
  browser = await launchBrowser();
});

afterEach(async () => {
  while (hosts.length > 0) await hosts.pop()!.stop();
  for (const home of homes.splice(0)) rmSync(home, { recursive: true, force: true });
});

afterAll(async () => {
  await browser?.close();
  await services?.close();
});

/** A computer of the user: signed in with both sessions, the identity one for `sub`. */
async function computer(sub = SUB): Promise<Host> {
  const home = mkdtempSync(join(tmpdir(), "fennlow-drive-"));
  homes.push(home);
  const dataHome = join(home, "data");
  const env = signedInEnv(dataHome);
  writeFileSync(join(dataHome, "com.tolvdevelopers.fennlow", "account.json"), JSON.stringify({ sub, name: "Ada" }), {
    mode: 0o600,
  });
  const host = await startHost({
    home,
    env: {
      ...services.env,
      ...env,
      FENNLOW_TEST_SECRETS_SEED: JSON.stringify([
        [SERVICE, "fennlow_session", "e2e-refresh"],
        [SERVICE, "refresh_token", services.identityRefresh(sub)],
      ]),
    },
  });
  hosts.push(host);
  return host;
}

async function openPage(host: Host): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  return page;
}

const documentOf = (id: string, sub = SUB) => drive.files(sub).get(`projects/${id}/project.fennlow`);
const markersOnDrive = (id: string) => {
  const doc = documentOf(id);
  return doc ? (JSON.parse(doc.bytes.toString("utf8")) as { markers: unknown[] }).markers.length : -1;
};

describe("the Drive between two computers", () => {
  it("carries a project with its media and settles conflicts three ways", async () => {
    const a = await computer();
    const { page: pageA, id } = await driveProject(browser, a);
    await editAndSave(pageA);
    // Pushed 3 s after the save, then the two media files.
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(1);
    await expect
      .poll(() => [...drive.files(SUB).keys()].filter((p) => p.startsWith(`projects/${id}/media/`)).length, {
        timeout: 20_000,
      })
      .toBe(2);

    // The other computer finds it in its Drive and opens it with its media: the files of this
    // one are out of its reach, as on another computer.
    renameSync(join(realpathSync(a.home), "media"), join(realpathSync(a.home), "media-elsewhere"));
    const b = await computer();
    const pageB = await openPage(b);
    await openFromDrive(pageB, b.home, id);

    // Both edit: A saves first, B meets A's save.
    await editAndSave(pageA);
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(2);
    // Counts differ at each step, so the Drive's document shows whose copy it holds.
    const mineB = await editAndSave(pageB, 2);
    const sheetB = pageB.getByRole("dialog", { name: "Drive copy changed" });
    await sheetB.getByText("The Drive copy changed since you last saved.").waitFor({ timeout: 20_000 });
    await sheetB.getByRole("button", { name: "Keep this one" }).click();
    await sheetB.waitFor({ state: "detached" });
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(mineB);

    // A's next save meets B's: it keeps both.
    const mineA = await editAndSave(pageA, 2);
    const sheetA = pageA.getByRole("dialog", { name: "Drive copy changed" });
    await sheetA.getByRole("button", { name: "Keep both" }).click({ timeout: 20_000 });
    await sheetA.waitFor({ state: "detached" });
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(mineA);
    const recentA = (await a.call("recent_projects")).value as { path: string; cloud: boolean }[];
    expect(recentA.filter((r) => r.path.endsWith(" (Drive copy).fennlow")).map((r) => r.cloud)).toEqual([false]);

    // B's next save meets A's again: it takes the Drive copy, which opens as a new project.
    const pathBefore = ((await editorState(pageB)) as { path: string }).path;
    await editAndSave(pageB, 2);
    await sheetB.getByRole("button", { name: "Use the Drive copy" }).click({ timeout: 20_000 });
    await sheetB.waitFor({ state: "detached" });
    await expect.poll(async () => ((await editorState(pageB)) as { path: string }).path).not.toBe(pathBefore);
    expect((await projectOf(pageB))!.markers).toHaveLength(mineA);
  });

  it("keeps files over the Drive's limit here, and never meets its own slow push as a conflict", async () => {
    const a = await computer();
    drive.maxFile = 50_000;
    try {
      const { page, id } = await driveProject(browser, a);
      await editAndSave(page);
      await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(1);
      // A slow store: a save while the push of the one before is still being stored.
      drive.putDelayMs = 4_000;
      const pushes = () => drive.log.filter((l) => l.startsWith(`PUT files/projects/${id}/project.fennlow`)).length;
      const before = pushes();
      await editAndSave(page);
      await expect.poll(pushes, { timeout: 20_000 }).toBe(before + 1);
      await editAndSave(page);
      await expect.poll(() => markersOnDrive(id), { timeout: 40_000 }).toBe(3);
      expect(await page.getByRole("dialog", { name: "Drive copy changed" }).count()).toBe(0);

      await page.getByRole("button", { name: "Drive activity" }).click();
      const pop = page.getByRole("dialog", { name: "Drive activity" });
      await expect.poll(() => pop.getByText("On this computer", { exact: true }).count(), { timeout: 20_000 }).toBe(2);
      await pop.getByText("Big files stay on this computer.").waitFor();
      expect([...drive.files(SUB).keys()].some((p) => p.startsWith(`projects/${id}/media/`))).toBe(false);
      // The background tasks show them as done, kept here.
      await page.keyboard.press("Escape");
      await page
        .getByRole("button", { name: /^Background tasks/ })
        .last()
        .click();
      const tasks = page.getByRole("dialog", { name: "Tasks" });
      await expect.poll(() => tasks.getByText("Too big for Drive, kept on this computer").count(), { timeout: 20_000 }).toBe(2);
    } finally {
      drive.maxFile = 50 * 1024 * 1024;
      drive.putDelayMs = 0;
    }
  });

  it("sends nothing of one user's project to the next user's Drive", async () => {
    const a = await computer();
    const { page, id } = await driveProject(browser, a);
    await editAndSave(page);
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(1);
    // A save, and before its push fires another user signs in.
    await editAndSave(page);
    const savedAt = Date.now();
    await page.getByRole("button", { name: "Account" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Continue with Tessarin" }).click();
    let opened: string[] = [];
    await expect.poll(async () => (opened = (await a.test("opened")) as string[]).length).toBeGreaterThan(0);
    expect(await (await fetch(opened[0])).text()).toContain("You're signed in");
    // The provider's browser sign-in is its default user, not the Drive's.
    const other = "tessarin-user-1";
    // Signing out closed the project: the next account starts at Home.
    await page.getByRole("button", { name: "New project" }).waitFor({ timeout: 20_000 });
    const identity = join(a.home, "data", "com.tolvdevelopers.fennlow", "account.json");
    expect(JSON.parse(readFileSync(identity, "utf8")).sub).toBe(other);
    // Past the moment the pending push would have fired: nothing reached the other Drive.
    await expect.poll(() => Date.now() - savedAt > 4_000, { timeout: 15_000 }).toBe(true);
    expect([...drive.files(other).keys()]).toEqual([]);
    expect(markersOnDrive(id)).toBe(1);
  });
});
