// The clean-up a desktop test file shares; apart from program.ts, which the benchmarks build
// without the test runner.
import { rmSync } from "node:fs";
import { afterAll, afterEach } from "vitest";
import type { Home, Program } from "./program";

/**
 * The homes and programs a test file makes: each program is stopped after its test (one window on
 * the display at a time), each home removed after the file.
 */
export function tidyUp(): { homes: Home[]; programs: Program[] } {
  const homes: Home[] = [];
  const programs: Program[] = [];
  afterEach(async () => {
    await Promise.all(programs.splice(0).map((p) => p.stop()));
  });
  afterAll(() => {
    for (const h of homes) {
      try {
        rmSync(h.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        // The web view's helper processes may still be writing as they end: a folder left behind
        // is for the system's temporary-folder cleaning, no failure of the program.
      }
    }
  });
  return { homes, programs };
}
