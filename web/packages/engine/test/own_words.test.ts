// The sources speak of their parts in this system's own words: by what a part does, never by a
// number from outside the code.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../../../..", import.meta.url));
const skipped = new Set(["node_modules", "dist", "public", ".vite"]);

function sources(folder: string, found: string[] = []): string[] {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (skipped.has(entry.name) || entry.name.startsWith(".")) continue;
    const path = join(folder, entry.name);
    if (entry.isDirectory()) sources(path, found);
    else if (/\.(ts|tsx|mjs|cpp|h)$/.test(entry.name)) found.push(path);
  }
  return found;
}

describe("the sources' own words", () => {
  it("name no numbered subsystem or part", () => {
    const numbered = /\bsubsystems? \d|\bPart \d+\.\d+/i;
    const found = [...sources(join(root, "web")), ...sources(join(root, "native"))].flatMap((file) =>
      readFileSync(file, "utf8")
        .split("\n")
        .map((line, i) => (numbered.test(line) ? file.slice(root.length) + ":" + (i + 1) : null))
        .filter((x) => x !== null),
    );
    expect(found).toEqual([]);
  });
});
