// The About page's release check: asks the code host for the product's latest published
// release through the native allow-listed JSON fetch and says whether it is newer than this
// version, with the installer that fits this system. It installs nothing (that is the
// self-update's work) and never throws.

/** This page's version (its package's), shown on the About page. */
export const APP_VERSION = "1.4.0";

/** The release page people land on when no installer fits. */
export const RELEASES_PAGE = "https://github.com/tolvdevelopers/fennlow/releases/latest";

export type ReleaseCheck =
  { state: "current" } | { state: "available"; version: string; url: string } | { state: "failed"; message: string };

export const NO_ANSWER = "GitHub didn’t answer. Try again later.";
export const UNREACHABLE = "Fennlow couldn’t reach GitHub. Check your connection.";

/** What the check needs of the native side. */
export interface ReleaseClient {
  /** The latest-release record's address. */
  releaseApi(): Promise<string>;
  httpGetJson(url: string): Promise<{ status: number; body: unknown }>;
}

type VersionKey = readonly [number, number, number, number];

const VERSION_AT_END = /(\d+)\.(\d+)\.(\d+)(-[0-9A-Za-z.-]+)?$/;

/** (major, minor, patch, final): final is 0 for a pre-release, 1 otherwise; null without three numbers at the end. */
export function version_key(text: string): VersionKey | null {
  const m = VERSION_AT_END.exec(text.trim());
  if (!m) return null;
  const numbers = [m[1], m[2], m[3]].map(Number);
  if (!numbers.every(Number.isSafeInteger)) return null;
  return [numbers[0], numbers[1], numbers[2], m[4] ? 0 : 1];
}

/** Whether a is a later version than b; false when either has no key. */
export function is_newer_version(a: string, b: string): boolean {
  const ka = version_key(a);
  const kb = version_key(b);
  if (!ka || !kb) return false;
  for (let i = 0; i < 4; i++) if (ka[i] !== kb[i]) return ka[i] > kb[i];
  return false;
}

interface Asset {
  name?: unknown;
  browser_download_url?: unknown;
}

const isHttps = (url: unknown): url is string => typeof url === "string" && url.startsWith("https://");

/** The installer's name ending for this system, by its user agent. */
function installerPattern(userAgent: string): RegExp {
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac")) return /\.dmg$/i;
  if (ua.includes("win")) return /\.(msi|exe)$/i;
  return /\.(appimage|deb)$/i;
}

/**
 * The https address to download the release from: the first asset that fits the system, else
 * the release's page, else the latest-release page. On Linux an AppImage comes before a deb
 * package, whatever order the release lists them in, as it runs on any distribution.
 */
export function pick_download_url(release: { assets?: unknown; html_url?: unknown }, userAgent: string): string {
  const pattern = installerPattern(userAgent);
  const assets: Asset[] = Array.isArray(release.assets)
    ? release.assets.filter((a): a is Asset => typeof a === "object" && a !== null)
    : [];
  const fitting = assets.filter((a) => typeof a.name === "string" && pattern.test(a.name) && isHttps(a.browser_download_url));
  const linux = !/mac|win/i.test(userAgent);
  const preferred = linux ? (fitting.find((a) => /\.appimage$/i.test(a.name as string)) ?? fitting[0]) : fitting[0];
  const chosen = preferred?.browser_download_url ?? release.html_url ?? RELEASES_PAGE;
  return isHttps(chosen) ? chosen : RELEASES_PAGE;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** Asks for the latest release and compares it with `current`. */
export async function check_for_release(current: string, client: ReleaseClient, userAgent: string): Promise<ReleaseCheck> {
  try {
    const { status, body } = await client.httpGetJson(await client.releaseApi());
    if (status === 404) return { state: "current" };
    if (status >= 400 || !isRecord(body)) return { state: "failed", message: NO_ANSWER };
    if (typeof body.tag_name !== "string" || body.draft === true || body.prerelease === true) return { state: "current" };
    const version = body.tag_name.replace(/^\D+/, "");
    if (!is_newer_version(version, current)) return { state: "current" };
    return { state: "available", version, url: pick_download_url(body, userAgent) };
  } catch {
    return { state: "failed", message: UNREACHABLE };
  }
}
