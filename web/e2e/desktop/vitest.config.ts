import { defineConfig } from "vitest/config";

// The desktop program under a virtual display (ctest runs this under xvfb-run).
export default defineConfig({
  test: {
    root: ".",
    include: ["e2e/desktop/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
