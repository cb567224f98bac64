// Debian's Chromium headless shell, driven by playwright-core, with a fresh profile each time.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { chromium, type Browser } from "playwright-core";

// Chromium keeps only the last --disable-features it is given, and playwright-core passes its
// own list first: ours repeats that list (checked once a process, below) and adds to it.
const playwrightDisabled = [
  "AvoidUnnecessaryBeforeUnloadCheckSync",
  "DestroyProfileOnBrowserClose",
  "HttpsUpgrades",
  "HttpsFirstBalancedModeAutoEnable",
  "LensOverlay",
  "MediaRouter",
  "PaintHolding",
  "SuppressFullscreenFromUnfocusedView",
  "ThirdPartyStoragePartitioning",
  "AvoidCorsURLLoaderRestartOnRedirect",
  "TcpPortRandomizationWin",
  "OptimizationHints",
  "NetworkTimeServiceQuerying",
  "AimEnabled",
  "PreconnectToSearch",
  "msForceBrowserSignIn",
  "msEdgeUpdateLaunchServicesPreferredVersion",
];
// When FENNLOW_CHROMIUM names the full browser, its headless mode opens a window for each
// context, and each window loads its address bar's suggestion popup in a renderer of its own:
// two processor seconds a context for a page no test ever sees.
const ourDisabled = ["WebUIOmniboxPopup", "WebUIOmniboxFullPopup", "WebUIOmniboxAimPopup"];

let featuresChecked = false;

/** Throws if the browser this process started was given a disabled feature that our list drops. */
function checkDisabledFeatures(): void {
  if (featuresChecked) return;
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    let args: string[];
    try {
      if (readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1] !== String(process.pid)) continue;
      args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    } catch {
      continue;
    }
    const lists = args.filter((a) => a.startsWith("--disable-features=")).map((a) => a.slice(19).split(","));
    if (lists.length < 2) continue;
    const kept = new Set(lists[lists.length - 1]);
    const lost = lists.flat().filter((f) => f && !kept.has(f));
    if (lost.length) throw new Error(`playwright-core disables features e2e/browser.ts does not repeat: ${[...new Set(lost)].join(", ")}`);
    featuresChecked = true;
    return;
  }
}

// The headless shell is the same engine without the browser's windows and services: each new
// context costs the browser process about a third of the full browser's, and no spare renderer.
const HEADLESS_SHELL = "/usr/lib/chromium/chromium-headless-shell";

// With `gpu`, WebGL2 runs on the software renderer (SwiftShader) for the preview's tests; the
// page is composited in software unless `gpuCompositing` is set (see below).
// With `env`, the browser runs with that environment (a private font configuration, say).
export async function launchBrowser(
  options: { gpu?: boolean; gpuCompositing?: boolean; args?: string[]; env?: Record<string, string> } = {},
): Promise<Browser> {
  const executablePath = process.env.FENNLOW_CHROMIUM ?? HEADLESS_SHELL;
  if (!existsSync(executablePath))
    throw new Error(`The page tests' browser ${executablePath} is not installed: scripts/setup installs it.`);
  const browser = await chromium.launch({
    executablePath,
    ...(options.env ? { env: { ...process.env, ...options.env } as Record<string, string> } : {}),
    headless: true,
    args: [
      "--no-sandbox",
      ...(options.gpu ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"] : ["--disable-gpu"]),
      // The test machine has no GPU: composited on SwiftShader, every frame of the whole page
      // goes through emulated GL on the processor, several times the cost of compositing in
      // software. WebGL2 stays on SwiftShader either way. But in software the decoded video
      // frames are turned into RGB by another path, a few levels off in blue from the GPU's:
      // tests that hold the viewer's colours to ffmpeg's keep the GPU compositing.
      ...(options.gpu && !options.gpuCompositing ? ["--disable-gpu-compositing"] : []),
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-features=" + [...playwrightDisabled, ...ourDisabled].join(","),
      ...(options.args ?? []),
    ],
  });
  try {
    checkDisabledFeatures();
  } catch (e) {
    await browser.close();
    throw e;
  }
  return browser;
}
