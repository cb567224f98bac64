// The Drive between two computers of one user on the services program of our own: two headless
// hosts, each signed in through the provider's pages in Chromium, and one services instance.
import { renameSync, realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./browser";
import { driveProject, editAndSave, openFromDrive } from "./drive_steps";
import { editorState, projectOf } from "./editor_page";
import { startHost, type Host } from "./host";
import { approveInBrowser, ownAccessToken, person, signUp, startLocalServices, type LocalServices, type Person } from "./local_services";

let services: LocalServices;
let browser: Browser;
const hosts: Host[] = [];

beforeAll(async () => {
  services = await startLocalServices();
  browser = await launchBrowser();
});

afterEach(async () => {
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await browser?.close();
  await services?.stop();
});

/** A computer of the user: a host signed in with Tessarin through the browser. */
async function computer(who: Person): Promise<Host> {
  const host = await startHost({ signedIn: false, env: services.env });
  hosts.push(host);
  const page = await (await browser.newContext()).newPage();
  await page.goto(host.pageUrl("/"));
  await page.getByRole("button", { name: "Continue with Tessarin" }).click();
  await approveInBrowser(browser, host, who);
  await page.getByRole("heading", { name: "What are you making?" }).waitFor();
  await page.context().close();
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

describe("the Drive of the local services between two computers", () => {
  it("pushes, pulls and settles a conflict of the Drive's etags", async () => {
    const who = person("ada");
    await signUp(services, who);
    // The test reads the Drive with a sign-in of its own.
    const token = await ownAccessToken(services, who);
    const drive = async (path: string) => {
      const res = await fetch(`${services.url}/api/apps/v1/drive/${path}`, { headers: { authorization: `Bearer ${token}` } });
      return res.status === 200 ? await res.text() : `${res.status}`;
    };
    const markersOnDrive = async (id: string) => {
      const text = await drive(`files/projects/${id}/project.fennlow`);
      return text.startsWith("{") ? (JSON.parse(text) as { markers: unknown[] }).markers.length : -1;
    };
    const mediaOnDrive = async (id: string) =>
      (JSON.parse(await drive(`files?prefix=${encodeURIComponent(`projects/${id}/media/`)}`)) as { files: unknown[] }).files.length;

    // Pushed a few seconds after the save, then the two media files.
    const a = await computer(who);
    const { page: pageA, id } = await driveProject(browser, a);
    await editAndSave(pageA);
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => mediaOnDrive(id), { timeout: 20_000 }).toBe(2);

    // The other computer finds it in its Drive and opens it with its media: the files of the first
    // are out of its reach, as on another computer.
    renameSync(join(realpathSync(a.home), "media"), join(realpathSync(a.home), "media-elsewhere"));
    const b = await computer(who);
    const pageB = await openPage(b);
    await openFromDrive(pageB, b.home, id);

    // Both edit: A saves first; B's push names the etag it read, the Drive refuses it, and B is asked.
    await editAndSave(pageA);
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(2);
    // Counts differ at each step, so the Drive's document shows whose copy it holds.
    const mineB = await editAndSave(pageB, 2);
    const sheetB = pageB.getByRole("dialog", { name: "Drive copy changed" });
    await sheetB.getByText("The Drive copy changed since you last saved.").waitFor({ timeout: 20_000 });
    expect(await markersOnDrive(id)).toBe(2);
    await sheetB.getByRole("button", { name: "Keep this one" }).click();
    await sheetB.waitFor({ state: "detached" });
    await expect.poll(() => markersOnDrive(id), { timeout: 20_000 }).toBe(mineB);

    // A's next save meets B's and takes the Drive copy, which opens as a new project.
    const pathBefore = ((await editorState(pageA)) as { path: string }).path;
    await editAndSave(pageA);
    const sheetA = pageA.getByRole("dialog", { name: "Drive copy changed" });
    await sheetA.getByRole("button", { name: "Use the Drive copy" }).click({ timeout: 20_000 });
    await sheetA.waitFor({ state: "detached" });
    await expect.poll(async () => ((await editorState(pageA)) as { path: string }).path).not.toBe(pathBefore);
    expect((await projectOf(pageA))!.markers).toHaveLength(mineB);
  });
});
