import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Generous limits: the suite shares the machine with parallel native builds and tests.
const TIMEOUT = 30_000;
// Files that change the process itself (its environment, its time zone) keep a process each;
// the rest share worker threads, which start far quicker.
const APP_PROCESS = ["test/posts_insights.test.ts"];

export default defineConfig({
  test: {
    projects: [
      {
        test: {
          name: "engine",
          root: "packages/engine",
          include: ["test/**/*.test.ts"],
          exclude: [
            "**/node_modules/**",
            "test/export_corpus.test.ts",
            "test/export_random.test.ts",
            "test/export_rates.test.ts",
            "test/export_content.test.ts",
            "test/export_timing.test.ts",
            "test/convert_content.test.ts",
            "test/convert_cuts.test.ts",
          ],
          environment: "node",
          // Processes, not threads: the 129-point LUT test's two million entries run close to its
          // limit on a loaded machine, and slower still beside other workers in one process.
          // A process kept from file to file: loading the engine's modules anew for each of its
          // files took more time than most files' tests, and its tests change no shared state.
          isolate: false,
          testTimeout: TIMEOUT,
          hookTimeout: TIMEOUT,
        },
      },
      // Projects exported through the real ffmpeg: a minute or two of encoding, run on its own.
      {
        test: {
          name: "export",
          root: "packages/engine",
          include: [
            "test/export_corpus.test.ts",
            "test/export_random.test.ts",
            "test/export_rates.test.ts",
            "test/export_content.test.ts",
            "test/export_timing.test.ts",
            "test/convert_content.test.ts",
            "test/convert_cuts.test.ts",
          ],
          environment: "node",
          testTimeout: 300_000,
          hookTimeout: TIMEOUT,
        },
      },
      {
        test: {
          name: "preview",
          root: "packages/preview",
          include: ["test/**/*.test.ts"],
          exclude: ["**/node_modules/**", "test/analysis.test.ts"],
          environment: "node",
          pool: "threads",
          testTimeout: TIMEOUT,
          hookTimeout: TIMEOUT,
        },
      },
      // Beat and loudness analysis of sound made by ffmpeg and measured by it: heavier, run on its own.
      {
        test: {
          name: "analysis",
          root: "packages/preview",
          include: ["test/analysis.test.ts"],
          environment: "node",
          testTimeout: 120_000,
          hookTimeout: TIMEOUT,
        },
      },
      // The built MCP server script, run by the SDK's own client.
      {
        test: {
          name: "mcp",
          root: "packages/mcp",
          include: ["test/**/*.test.ts"],
          environment: "node",
          testTimeout: TIMEOUT,
          hookTimeout: TIMEOUT,
        },
      },
      {
        test: {
          name: "app",
          root: "packages/app",
          include: ["test/**/*.test.{ts,tsx}"],
          exclude: ["**/node_modules/**", ...APP_PROCESS],
          environment: "node",
          pool: "threads",
          testTimeout: TIMEOUT,
          hookTimeout: TIMEOUT,
        },
      },
      // The maker's services as a real program: flows over real HTTP, restarts and kills.
      {
        test: {
          name: "services",
          root: "packages/services",
          include: ["test/**/*.test.ts"],
          environment: "node",
          globalSetup: ["test/build_setup.ts"],
          // Its tests mostly wait on the program they start: at Vitest's one worker on two cores they
          // waited one after another (over four minutes there, under two with two workers).
          maxWorkers: Math.max(2, availableParallelism() - 1),
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
      {
        test: {
          name: "app-process",
          root: "packages/app",
          include: APP_PROCESS,
          environment: "node",
          pool: "forks",
          testTimeout: TIMEOUT,
          hookTimeout: TIMEOUT,
        },
      },
    ],
  },
});
