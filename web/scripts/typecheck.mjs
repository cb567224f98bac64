// Type-checks every TypeScript project of web/ (each folder with a tsconfig.json), and fails
// when a TypeScript file belongs to none of them: a file nobody checks drifts unseen.
//
// Each file is checked once, with its own project's options. The projects import one another
// (the app the engine and preview, the page tests the app...); checked one by one, each would
// check again what it imports, so the engine alone was checked four times. Here one build
// checks them in the order they import one another, and a project sees another's files as the
// declarations that build writes for it (into a temporary folder, removed after).
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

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

function fail(text) {
  process.stdout.write(`typecheck: ${text}\n`);
  process.exit(1);
}

// A project's own files (its include) and options, as tsc reads them.
function parse(folder) {
  const file = join(folder, "tsconfig.json");
  const errors = [];
  const parsed = ts.getParsedCommandLineOfConfigFile(file, undefined, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => errors.push(d),
  });
  errors.push(...(parsed?.errors ?? []));
  if (errors.length > 0 || !parsed) {
    const host = { getCanonicalFileName: (f) => f, getCurrentDirectory: () => web, getNewLine: () => "\n" };
    fail(`${relative(web, file)} cannot be read\n${ts.formatDiagnostics(errors, host)}`);
  }
  return { folder, name: relative(web, folder) || ".", options: parsed.options, files: parsed.fileNames };
}

const { projects: folders, sources } = walk(web);
const projects = folders.map(parse);
const owners = new Map();
for (const project of projects) for (const file of project.files) owners.set(file, [...(owners.get(file) ?? []), project]);

// A project refers to each project whose files it imports, found from its files' import lines
// resolved with its own options: a far cheaper read than a check.
for (const project of projects) {
  project.refs = new Set();
  // JSON read by an import: a build of projects wants it named among the project's files.
  project.json = new Set();
  const cache = ts.createModuleResolutionCache(web, (f) => f, project.options);
  for (const file of project.files) {
    const { importedFiles, referencedFiles } = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    const targets = referencedFiles.map((r) => resolve(dirname(file), r.fileName));
    const mode = ts.getImpliedNodeFormatForFile(file, cache.getPackageJsonInfoCache(), ts.sys, project.options);
    for (const imported of importedFiles) {
      const found = ts.resolveModuleName(imported.fileName, file, project.options, ts.sys, cache, undefined, mode);
      // The page's own packages resolve through node_modules to their sources here.
      if (found.resolvedModule) targets.push(found.resolvedModule.resolvedFileName);
    }
    for (const target of targets) {
      if (target.endsWith(".json")) project.json.add(target);
      const theirs = owners.get(target) ?? [];
      if (theirs.includes(project)) continue;
      for (const other of theirs) project.refs.add(other);
    }
  }
}

// The build's own configuration: each project as it is, plus what a build of projects needs.
// Under web/node_modules: a project's "types" are looked up from its configuration's folder up.
mkdirSync(join(web, "node_modules/.cache"), { recursive: true });
const scratch = mkdtempSync(join(web, "node_modules/.cache/typecheck-"));
let code = 1;
try {
  const configOf = (project) => join(scratch, String(projects.indexOf(project)), "tsconfig.json");
  for (const project of projects) {
    const out = join(scratch, String(projects.indexOf(project)), "out");
    mkdirSync(dirname(configOf(project)), { recursive: true });
    const config = {
      extends: join(project.folder, "tsconfig.json"),
      compilerOptions: {
        composite: true,
        noEmit: false,
        declaration: true,
        emitDeclarationOnly: true,
        rootDir: web,
        outDir: out,
        tsBuildInfoFile: join(out, ".tsbuildinfo"),
      },
      ...(project.json.size > 0 ? { files: [...project.json] } : {}),
      references: [...project.refs].map((other) => ({ path: configOf(other) })),
    };
    writeFileSync(configOf(project), JSON.stringify(config, null, 2));
  }
  const solution = join(scratch, "tsconfig.json");
  writeFileSync(solution, JSON.stringify({ files: [], references: projects.map((p) => ({ path: configOf(p) })) }));

  const check = await new Promise((done) => {
    const child = spawn(process.execPath, [tsc, "-b", solution, "--pretty", "false"], { cwd: web });
    let out = "";
    child.stdout.on("data", (b) => (out += b));
    child.stderr.on("data", (b) => (out += b));
    child.on("close", (status) => done({ status, out }));
  });
  code = check.status === 0 ? 0 : 1;
  const errors = check.out.trim();
  if (code === 0 && errors === "") process.stdout.write(`typecheck: ${projects.map((p) => p.name).join(", ")} ok\n`);
  else {
    code = 1;
    process.stdout.write(`typecheck: errors\n${errors}\n`);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const covered = new Set(projects.flatMap((p) => p.files));
const unchecked = sources.filter((file) => !covered.has(file)).map((file) => relative(web, file));
if (unchecked.length > 0) {
  code = 1;
  process.stdout.write(`typecheck: ${unchecked.length} file(s) belong to no project:\n  ${unchecked.join("\n  ")}\n`);
}
process.exit(code);
