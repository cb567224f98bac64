// Type-checks every TypeScript project of web/ (each folder with a tsconfig.json), and fails
// when a TypeScript file belongs to none of them: a file nobody checks drifts unseen.
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { cpus } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(web, "node_modules/typescript/bin/tsc");
const skipped = new Set(["node_modules", "dist", "public", ".vite"]);

function walk(folder, found = { projects: [], sources: [] }) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (skipped.has(entry.name) || entry.name.startsWith(".")) continue;
    const path = join(folder, entry.name);
    if (entry.isDirectory()) walk(path, found);
    else if (entry.name === "tsconfig.json") found.projects.push(folder);
    else if (/\.(ts|tsx|mts|cts)$/.test(entry.name) && !entry.name.endsWith(".d.ts")) found.sources.push(path);
  }
  return found;
}

function run(args) {
  return new Promise((done) => {
    const child = spawn(process.execPath, [tsc, ...args], { cwd: web });
    let out = "";
    child.stdout.on("data", (b) => (out += b));
    child.stderr.on("data", (b) => (out += b));
    child.on("close", (code) => done({ code, out }));
  });
}

const { projects, sources } = walk(web);
const covered = new Set();
let failed = false;
// Two at a time: each check takes a core and about a gigabyte.
const queue = [...projects];
const width = Math.max(1, Math.min(2, cpus().length));
await Promise.all(
  Array.from({ length: width }, async () => {
    for (let project = queue.shift(); project; project = queue.shift()) {
      const name = relative(web, project) || ".";
      // --listFiles names each file checked, one absolute path a line, beside the errors.
      const check = await run(["-p", project, "--noEmit", "--listFiles"]);
      const lines = check.out.split("\n");
      for (const line of lines) if (line.startsWith("/")) covered.add(line.trim());
      if (check.code !== 0) {
        failed = true;
        const errors = lines.filter((line) => line.trim() && !line.startsWith("/"));
        process.stdout.write(`typecheck: ${name} has errors\n${errors.join("\n")}\n`);
      } else process.stdout.write(`typecheck: ${name} ok\n`);
    }
  }),
);
const unchecked = sources.filter((file) => !covered.has(file)).map((file) => relative(web, file));
if (unchecked.length > 0) {
  failed = true;
  process.stdout.write(`typecheck: ${unchecked.length} file(s) belong to no project:\n  ${unchecked.join("\n  ")}\n`);
}
process.exit(failed ? 1 : 0);
