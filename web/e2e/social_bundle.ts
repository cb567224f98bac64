// The accounts sheet's stand-in page (social_harness.tsx) as one module script,
// with its styles, for the page tests to run inside the real page.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { build } from "rolldown";

export async function socialBundle(harness = "social_harness.tsx"): Promise<string> {
  const out = await build({
    input: resolve(__dirname, harness),
    write: false,
    platform: "browser",
    logLevel: "silent",
    transform: {
      jsx: { runtime: "automatic" },
      // The page build fixes the client ids; the stand-in has none.
      define: { "import.meta.env.FENNLOW_CLIENT_IDS": '""', "process.env.NODE_ENV": '"production"' },
    },
    plugins: [
      {
        // The page's own styles are in place; the social module's are added as a style element.
        name: "inline-css",
        load(id) {
          if (!id.endsWith(".css")) return null;
          const css = JSON.stringify(readFileSync(id, "utf8"));
          return {
            code: `const s = document.createElement("style"); s.textContent = ${css}; document.head.append(s);`,
            moduleType: "js",
          };
        },
      },
    ],
    output: { format: "esm", minify: true, codeSplitting: false },
  });
  return out.output[0].code;
}
