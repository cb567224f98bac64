// Debian's Chromium, driven by playwright-core, with a fresh profile each time.
import { chromium, type Browser } from "playwright-core";

// With `gpu`, WebGL2 runs on the software renderer (SwiftShader) for the preview's tests.
// With `env`, the browser runs with that environment (a private font configuration, say).
export function launchBrowser(options: { gpu?: boolean; args?: string[]; env?: Record<string, string> } = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.FENNLOW_CHROMIUM ?? "/usr/bin/chromium",
    ...(options.env ? { env: { ...process.env, ...options.env } as Record<string, string> } : {}),
    headless: true,
    args: [
      "--no-sandbox",
      ...(options.gpu ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"] : ["--disable-gpu"]),
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...(options.args ?? []),
    ],
  });
}
