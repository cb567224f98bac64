import { describe, expect, it } from "vitest";
import pkg from "../package.json";
import {
  APP_VERSION,
  check_for_release,
  is_newer_version,
  NO_ANSWER,
  pick_download_url,
  RELEASES_PAGE,
  UNREACHABLE,
  version_key,
} from "../src/updates/release";

const LINUX_CHROMIUM = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/140.0.0.0 Safari/537.36";
const LINUX_WEBKITGTK = "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36";
const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

describe("version keys", () => {
  it.each([
    ["1.4.0", [1, 4, 0, 1]],
    ["v1.4.1", [1, 4, 1, 1]],
    ["  release-2.10.3 \n", [2, 10, 3, 1]],
    ["1.4.0-beta.2", [1, 4, 0, 0]],
    ["1.4.0-rc.1", [1, 4, 0, 0]],
    ["Fennlow 1.4.0-rc-1.x", [1, 4, 0, 0]],
    ["1.4", null],
    ["1.4.0 final", null],
    ["latest", null],
    ["", null],
    ["1.4.0-", null],
    ["1.4.0+build5", null],
  ])("%j → %j", (text, key) => {
    expect(version_key(text)).toEqual(key);
  });

  it("is the package's version", () => {
    expect(APP_VERSION).toBe(pkg.version);
  });
});

describe("comparing versions", () => {
  it.each([
    ["1.4.1", "1.4.0", true],
    ["v1.4.1", "1.4.0", true],
    ["1.4.0", "1.4.0", false],
    ["1.4.0-beta.2", "1.4.0", false],
    ["1.4.0", "1.4.0-beta.2", true],
    ["1.4.0", "1.4.0-rc.1", true],
    ["1.4.0-rc.2", "1.4.0-rc.1", false],
    ["1.10.0", "1.9.9", true],
    ["2.0.0", "1.99.99", true],
    ["1.3.9", "1.4.0", false],
    ["no version", "1.4.0", false],
    ["1.4.1", "no version", false],
  ])("%s newer than %s: %s", (a, b, newer) => {
    expect(is_newer_version(a, b)).toBe(newer);
  });
});

describe("the download for this system", () => {
  const release = (...names: string[]) => ({
    html_url: "https://github.com/tolvdevelopers/fennlow/releases/tag/v1.4.1",
    assets: names.map((name) => ({ name, browser_download_url: `https://downloads.example/${name}` })),
  });
  const all = release("Fennlow.dmg", "Fennlow.msi", "Fennlow.exe", "fennlow.deb", "Fennlow.AppImage");

  it.each([
    ["the test browser", LINUX_CHROMIUM, all, "https://downloads.example/Fennlow.AppImage"],
    ["the desktop window", LINUX_WEBKITGTK, all, "https://downloads.example/Fennlow.AppImage"],
    [
      "Linux with only a deb",
      LINUX_CHROMIUM,
      release("Fennlow.dmg", "fennlow_1.4.1_amd64.DEB"),
      "https://downloads.example/fennlow_1.4.1_amd64.DEB",
    ],
    ["Windows", WINDOWS, all, "https://downloads.example/Fennlow.msi"],
    ["Windows, an exe only", WINDOWS, release("Fennlow.dmg", "Setup.EXE"), "https://downloads.example/Setup.EXE"],
    ["a Mac", MAC, all, "https://downloads.example/Fennlow.dmg"],
    ["Windows without an installer", WINDOWS, release("Fennlow.dmg", "Fennlow.AppImage"), all.html_url],
    ["Linux, a name that only contains the ending", LINUX_CHROMIUM, release("Fennlow.deb.sig", "Fennlow.AppImage.zsync"), all.html_url],
  ])("%s", (_what, ua, rel, url) => {
    expect(pick_download_url(rel, ua)).toBe(url);
  });

  it("takes only https addresses, falling back to the release page", () => {
    const plain = {
      html_url: "https://github.com/r",
      assets: [
        { name: "a.AppImage", browser_download_url: "http://x/a.AppImage" },
        { name: "b.deb", browser_download_url: "https://x/b.deb" },
      ],
    };
    expect(pick_download_url(plain, LINUX_CHROMIUM)).toBe("https://x/b.deb");
    expect(pick_download_url({ html_url: "http://github.com/r", assets: [] }, LINUX_CHROMIUM)).toBe(RELEASES_PAGE);
    expect(pick_download_url({ assets: "none" }, LINUX_CHROMIUM)).toBe(RELEASES_PAGE);
    expect(pick_download_url({ html_url: "javascript:alert(1)" }, LINUX_CHROMIUM)).toBe(RELEASES_PAGE);
  });
});

describe("checking for a release", () => {
  const answering = (status: number, body: unknown) => ({
    asked: [] as string[],
    async releaseApi() {
      return "https://api.example/repos/o/r/releases/latest";
    },
    async httpGetJson(url: string) {
      this.asked.push(url);
      return { status, body };
    },
  });
  const tagged = (tag_name: unknown, more: Record<string, unknown> = {}) => ({
    tag_name,
    html_url: "https://github.com/o/r/releases/tag/x",
    assets: [{ name: "Fennlow.AppImage", browser_download_url: "https://dl/Fennlow.AppImage" }],
    ...more,
  });

  it.each([
    ["v1.4.1 over 1.4.0", "1.4.0", 200, tagged("v1.4.1"), { state: "available", version: "1.4.1", url: "https://dl/Fennlow.AppImage" }],
    ["the same version", "1.4.0", 200, tagged("1.4.0"), { state: "current" }],
    ["an older pre-release", "1.4.0", 200, tagged("1.4.0-beta.2"), { state: "current" }],
    [
      "the final over its candidate",
      "1.4.0-rc.1",
      200,
      tagged("1.4.0"),
      { state: "available", version: "1.4.0", url: "https://dl/Fennlow.AppImage" },
    ],
    ["a tag without a version", "1.4.0", 200, tagged("nightly"), { state: "current" }],
    ["no tag", "1.4.0", 200, { name: "x" }, { state: "current" }],
    ["a tag that is no text", "1.4.0", 200, tagged(141), { state: "current" }],
    ["a draft", "1.4.0", 200, tagged("v9.0.0", { draft: true }), { state: "current" }],
    ["a pre-release", "1.4.0", 200, tagged("v9.0.0", { prerelease: true }), { state: "current" }],
    ["nothing published (404)", "1.4.0", 404, { message: "Not Found" }, { state: "current" }],
    ["a server failure", "1.4.0", 500, tagged("v9.0.0"), { state: "failed", message: NO_ANSWER }],
    ["a refusal", "1.4.0", 403, null, { state: "failed", message: NO_ANSWER }],
    ["a list for a body", "1.4.0", 200, [tagged("v9.0.0")], { state: "failed", message: NO_ANSWER }],
    ["no body", "1.4.0", 200, null, { state: "failed", message: NO_ANSWER }],
  ])("%s", async (_what, current, status, body, result) => {
    const client = answering(status, body);
    expect(await check_for_release(current, client, LINUX_CHROMIUM)).toEqual(result);
    expect(client.asked).toEqual(["https://api.example/repos/o/r/releases/latest"]);
  });

  it("says it couldn’t reach GitHub when the call fails", async () => {
    const rejecting = { releaseApi: async () => "https://x", httpGetJson: () => Promise.reject(new Error("offline")) };
    expect(await check_for_release("1.4.0", rejecting, LINUX_CHROMIUM)).toEqual({ state: "failed", message: UNREACHABLE });
    const throwing = {
      releaseApi: async () => "https://x",
      httpGetJson: () => {
        throw new Error("broken");
      },
    };
    expect(await check_for_release("1.4.0", throwing, LINUX_CHROMIUM)).toEqual({ state: "failed", message: UNREACHABLE });
    const noAddress = { releaseApi: () => Promise.reject(new Error("no settings")), httpGetJson: async () => ({ status: 200, body: {} }) };
    expect(await check_for_release("1.4.0", noAddress, LINUX_CHROMIUM)).toEqual({ state: "failed", message: UNREACHABLE });
    expect(NO_ANSWER).toContain("\u2019");
    expect(UNREACHABLE).toContain("\u2019");
  });
});
