// The compositor's test page as one script, run inside the real page by the page tests.
import { build } from "rolldown";
import { resolve } from "node:path";

/**
 * The bundled test page ("page" with the decoded-frame cache, "desktop" without); it sets
 * globalThis.__fennlowPreviewCheck.
 */
export async function previewBundle(entry: "page" | "desktop" | "bench" | "fonts" | "titles" = "page"): Promise<string> {
  const out = await build({
    input: resolve(__dirname, "../packages/preview/testpage/" + entry + ".ts"),
    write: false,
    platform: "browser",
    logLevel: "silent",
    treeshake: { moduleSideEffects: false },
    plugins: [
      {
        // Indentation inside shader texts is only for reading; dropping it keeps the script
        // small enough for the desktop program's test hook.
        name: "strip-indentation",
        transform(code, id) {
          return id.includes("/packages/preview/src/") ? code.replace(/\n[ \t]+/g, "\n") : null;
        },
      },
    ],
    output: { format: "iife", minify: true },
  });
  return out.output[0].code;
}
