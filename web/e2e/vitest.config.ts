import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: ".",
    include: ["e2e/**/*.test.ts"],
    // The desktop program's tests need a display; they have their own config.
    exclude: ["e2e/desktop/**"],
    environment: "node",
    // A test's own steps poll with their own limits; the whole test gets room for a slow machine
    // running four browsers and their hosts at once.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    // The page's work waits on the native side, which shares a busy machine.
    expect: { poll: { timeout: 10_000 } },
    // Each file starts its own host and browser; a few at once is plenty.
    maxWorkers: 4,
  },
});
