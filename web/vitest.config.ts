import { defineConfig } from "vitest/config";

// Generous limits: the suite shares the machine with parallel native builds and tests.
const TIMEOUT = 30_000;

export default defineConfig({
  test: {
    projects: [
      { test: { name: "engine", root: "packages/engine", include: ["test/**/*.test.ts"], environment: "node", testTimeout: TIMEOUT } },
      { test: { name: "preview", root: "packages/preview", include: ["test/**/*.test.ts"], environment: "node", testTimeout: TIMEOUT } },
      { test: { name: "app", root: "packages/app", include: ["test/**/*.test.{ts,tsx}"], environment: "node", testTimeout: TIMEOUT } },
    ],
  },
});
