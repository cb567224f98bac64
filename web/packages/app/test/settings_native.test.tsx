import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it, vi } from "vitest";

const native = {
  settingsGet: vi.fn(),
  cacheSizes: vi.fn(),
  notificationsSet: vi.fn(),
};
vi.mock("../src/backend/backend", () => ({
  invoke: () => new Promise(() => undefined),
  listen: () => new Promise(() => undefined),
  backend: native,
}));
// A server render reads a store's initial state; these stores hand it their present one.
vi.mock("zustand", async (importOriginal) => (await import("./present_stores")).presentStores(importOriginal));

const { ExportPage } = await import("../src/settings/pages/ExportPage");
const { StoragePage } = await import("../src/settings/pages/StoragePage");
const { readNativeSettings, readCacheSizes, noteNotifications } = await import("../src/settings/native");

const ANNA = {
  notifications: true,
  projectsDir: "/home/anna/Videos/Fennlow",
  cacheDir: "/home/anna/.cache/com.tolvdevelopers.fennlow",
  dataDir: "/home/anna/.local/share/com.tolvdevelopers.fennlow",
};
const SIZES = { thumbnails: 300_000_000, waveforms: 0, proxies: 0, previews: 0, exports: 0, total: 300_000_000 };
const notifySwitch = (html: string) =>
  /<input type="checkbox" role="switch" aria-label="Notify me when an export finishes"( checked="")?/.exec(html)?.[1] !== undefined;

beforeEach(() => {
  vi.clearAllMocks();
  native.settingsGet.mockResolvedValue(ANNA);
  native.cacheSizes.mockResolvedValue(SIZES);
});

// In order: the first renders come before the native side ever answered.
describe("settings pages drawn from the native side's last answer", () => {
  it("show no answer before the first one, then draw the last one from their first frame", async () => {
    let html = renderToStaticMarkup(<ExportPage />) + renderToStaticMarkup(<StoragePage />);
    expect(notifySwitch(html)).toBe(false);
    expect(html).not.toContain("~/Videos/Fennlow");
    expect(html).toContain("…");

    await Promise.all([readNativeSettings(), readCacheSizes()]);
    html = renderToStaticMarkup(<ExportPage />) + renderToStaticMarkup(<StoragePage />);
    expect(notifySwitch(html)).toBe(true);
    expect(html).toContain("~/Videos/Fennlow");
    expect(html).toContain("0.30 GB");
    expect(html).not.toContain("…");
  });

  it("draw a notifications change the native side confirmed", async () => {
    await readNativeSettings();
    noteNotifications(false);
    expect(notifySwitch(renderToStaticMarkup(<ExportPage />))).toBe(false);
  });

  it("ask once for reads made together, and keep the same answer while nothing changes", async () => {
    const [a, b] = await Promise.all([readNativeSettings(), readNativeSettings()]);
    expect(native.settingsGet).toHaveBeenCalledTimes(1);
    expect(b).toBe(a);
    // An equal answer is the same record (a page set to it draws nothing again); a changed one is new.
    native.settingsGet.mockResolvedValue({ ...ANNA });
    expect(await readNativeSettings()).toBe(a);
    native.settingsGet.mockResolvedValue({ ...ANNA, notifications: false });
    expect(await readNativeSettings()).toEqual({ ...ANNA, notifications: false });

    const sizes = await readCacheSizes();
    native.cacheSizes.mockResolvedValue({ ...SIZES });
    expect(await readCacheSizes()).toBe(sizes);
    native.cacheSizes.mockResolvedValue({ ...SIZES, total: 0, thumbnails: 0 });
    expect(await readCacheSizes()).not.toBe(sizes);
  });

  it("ask again after a failed read", async () => {
    native.settingsGet.mockRejectedValueOnce(new Error("gone"));
    await expect(readNativeSettings()).rejects.toThrow("gone");
    expect(await readNativeSettings()).toEqual(ANNA);
    expect(native.settingsGet).toHaveBeenCalledTimes(2);
  });
});
