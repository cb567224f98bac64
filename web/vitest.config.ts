import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    projects: [
      { test: { name: "engine", root: "packages/engine", include: ["test/**/*.test.ts"], environment: "node" } },
      { test: { name: "app", root: "packages/app", include: ["test/**/*.test.{ts,tsx}"], environment: "node" } },
    ],
  },
});
