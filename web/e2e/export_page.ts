// Steps the export page tests share: a host with a media folder and an exports folder, media
// read as the import reads it, a saved project opened in the editor, and an export through
// the sheet.
import { mkdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { expect } from "vitest";
import { serialize_project, type Asset, type Project } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "../packages/preview/src/media/asset_record";
import { launchBrowser } from "./browser";
import { startHost, type Host } from "./host";

export interface ExportBench {
  host: Host;
  browser: Browser;
  /** Where generated media go (inside the host's readable cache). */
  media: string;
  /** Where exports are written. */
  out: string;
}

/**
 * A host serving media, a browser with WebGL, and the two folders; `name` names the media folder,
 * `env` adds to the host's. `gpuCompositing` for tests that hold the viewer's colours to the file's.
 * With `browser`, a second bench in a file uses the first one's browser (its owner closes it)
 * instead of starting one more.
 */
export async function startExportBench(
  name: string,
  env: Record<string, string> = {},
  hostHome?: string,
  options: { gpuCompositing?: boolean; browser?: Browser } = {},
): Promise<ExportBench> {
  const host = await startHost({ home: hostHome, env: { FENNLOW_MEDIA_SERVER: "1", ...env } });
  const home = realpathSync(host.home);
  const media = join(home, "cache", "com.tolvdevelopers.fennlow", name);
  const out = join(home, "exports");
  mkdirSync(media, { recursive: true });
  mkdirSync(out, { recursive: true });
  const browser = options.browser ?? (await launchBrowser({ gpu: true, gpuCompositing: options.gpuCompositing }));
  return { host, browser, media, out };
}

export async function probeAsset(host: Host, path: string): Promise<Asset> {
  const r = await host.call("probe_media", { paths: [path] });
  const [first] = r.value as { ok?: ProbeRecord }[];
  if (!first?.ok) throw new Error("probe failed: " + JSON.stringify(r.value));
  return assetFromProbe(first.ok);
}

/** Saves the project and opens it from Home; answers the page once the viewer is there. */
export async function openSavedProject(bench: ExportBench, project: Project): Promise<Page> {
  const { host, browser } = bench;
  const path = (await host.call("new_project_path", { name: project.name })).value as string;
  expect((await host.call("save_project", { path, json: serialize_project(project) })).ok).toBe(true);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    (window as { __FENNLOW_E2E__?: boolean }).__FENNLOW_E2E__ = true;
    // Revealing the file would ask the desktop; nothing to reveal in a test.
    localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false, revealAfterExport: false }));
  });
  const page = await context.newPage();
  await page.goto(host.pageUrl("/"));
  await page.locator(".recent-card", { hasText: project.name }).first().click();
  await page.getByTestId("viewer-canvas").waitFor();
  return page;
}

/** Opens the export sheet on the custom preset, lets `choose` set it, exports; answers the file. */
export async function exportThroughSheet(
  bench: ExportBench,
  page: Page,
  name: string,
  choose: (sheet: Locator) => Promise<void>,
): Promise<string> {
  await bench.host.test("dialogs", { answers: [[join(bench.out, name)]] });
  await page.evaluate(() => (window as unknown as { __fennlowActions: { run(id: string): boolean } }).__fennlowActions.run("file.export"));
  const sheet = page.getByRole("dialog", { name: "Export" });
  // The custom preset exports at the project's own size.
  await sheet.getByRole("radio", { name: "Custom Your settings" }).click();
  await choose(sheet);
  await sheet.getByRole("button", { name: "Export", exact: true }).click();
  const done = page.getByRole("dialog", { name: "Exported" });
  const failed = page.getByRole("dialog", { name: "Export stopped" });
  try {
    await expect.poll(async () => (await done.count()) + (await failed.count()), { timeout: 300_000 }).toBeGreaterThan(0);
  } catch (e) {
    throw new Error("the export did not end: " + (await page.getByRole("dialog").allTextContents()).join(" | "), { cause: e });
  }
  if (await failed.count()) throw new Error("export failed: " + (await failed.textContent()));
  const file = (await done.getByTestId("export-output").textContent())!;
  await done.getByRole("button", { name: "Done" }).click();
  return join(bench.out, file);
}

interface ViewerHook {
  viewer: {
    readSmall(w: number, h: number): Uint8Array | null;
    status(): { waiting: number; inexact: number; width: number; height: number; time: number };
  };
  store: { getState(): { playhead: number }; setState(p: unknown): void };
}

/** The viewer's picture (RGBA, w × h, the project's size) at a time, once it is complete and exact. */
export async function viewerPicture(page: Page, t: number, w: number, h: number): Promise<Uint8Array> {
  await page.evaluate(
    (time) => (window as unknown as { __fennlowViewer: ViewerHook }).__fennlowViewer.store.setState({ playhead: time }),
    t,
  );
  await page.waitForFunction(
    ([time, width]) => {
      const hook = (window as unknown as { __fennlowViewer: ViewerHook }).__fennlowViewer;
      const s = hook.viewer.status();
      return Math.abs(s.time - time) < 1e-6 && s.waiting === 0 && s.inexact === 0 && s.width === width;
    },
    [t, w],
    { timeout: 30_000 },
  );
  // The picture is taken once it holds still across drawn frames, so that a shader or picture
  // that arrived late is in, however slowly a loaded machine draws.
  const read = () =>
    page.evaluate(
      ([width, height]) =>
        Array.from((window as unknown as { __fennlowViewer: ViewerHook }).__fennlowViewer.viewer.readSmall(width, height)!),
      [w, h],
    );
  const nextFrames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  let last = await read();
  for (let i = 0; i < 100; i++) {
    await nextFrames();
    const now = await read();
    if (now.length === last.length && now.every((v, k) => v === last[k])) return new Uint8Array(now);
    last = now;
  }
  throw new Error(`the viewer's picture at ${t} s never held still`);
}
