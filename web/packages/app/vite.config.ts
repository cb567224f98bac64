import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

const webRoot = fileURLToPath(new URL("../..", import.meta.url));

// The social networks' client ids the build was given (public values, never a
// secret: only settings named like a client id, key or app id are picked).
const clientIds = Object.fromEntries(
  Object.entries(process.env).filter(([name]) => /^FENNLOW_[A-Z]+_(CLIENT_ID|CLIENT_KEY|APP_ID)$/.test(name)),
);

// The test hooks (src/testing/hooks.ts) are in every build but the release one, which leaves them
// out; the packaged programs embed that one.
const testHooks = process.env.FENNLOW_RELEASE_PAGE !== "1";

export default defineConfig({
  plugins: [react()],
  define: {
    "import.meta.env.FENNLOW_CLIENT_IDS": JSON.stringify(JSON.stringify(clientIds)),
    "import.meta.env.FENNLOW_TEST_HOOKS": JSON.stringify(testHooks),
  },
  base: "/",
  publicDir: `${webRoot}/public`,
  build: {
    outDir: `${webRoot}/dist`,
    emptyOutDir: true,
    // The native side embeds every file; inline data URLs would bypass its table and the CSP hashes.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
});
