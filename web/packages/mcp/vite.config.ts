import { defineConfig } from "vite";

// One file that runs under Node with nothing installed beside it: the SDK is bundled in.
export default defineConfig({
  build: {
    ssr: "src/fennlow-mcp.ts",
    outDir: "dist",
    emptyOutDir: true,
    target: "node18",
    minify: false,
    rollupOptions: { output: { format: "es", entryFileNames: "fennlow-mcp.mjs" } },
  },
  ssr: { noExternal: true, target: "node" },
});
