// Fails when the page's packages import in a circle (type-only and lazy imports count too): a
// circle leaves a module's order of loading to chance and ties its folders into one tangle.
// Folders are held to the same rule one level up: a tangle is a set of a package's top folders
// that reach each other through their files' imports, so none of them can be read, tested or
// moved without the others. The tangles named below are the only ones allowed; a new one, a
// bigger one, or an allowed one that has come apart (take it off the list) fails the check. A
// guarded folder may be imported only by the folders named for it, held the same way.
import madge from "madge";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

/** The folder tangles each package may keep, each with why it is still there. */
export const ALLOWED_TANGLES = {
  app: [],
  engine: [],
  preview: [],
};

/**
 * Folders that only the named folders may import, each importer with why. The editor is a screen:
 * the document, its media and its tasks sit below it, so the other screens and sheets never reach
 * into it for them.
 */
export const GUARDED_FOLDERS = {
  app: {
    editor: {
      app: "the shell builds the screens and starts the native menu from the editor's actions",
      settings: "the shortcuts page lists the editor's actions and their keys",
      home: "a quick start's title is added as the editor's Add text adds one",
    },
  },
  engine: {},
  preview: {},
};

/** Imports into a guarded folder from a folder not named for it, with one file import each. */
export function unguardedImports(edges, guarded) {
  const found = [];
  for (const [from, targets] of [...edges].sort(([a], [b]) => a.localeCompare(b))) {
    for (const [to, example] of targets) {
      const importers = guarded[to];
      if (importers && !Object.hasOwn(importers, from)) found.push({ from, to, example });
    }
  }
  return found;
}

/** The top folder of a file inside a package's src; null for a file at the top. */
function folderOf(file) {
  const slash = file.indexOf("/");
  return slash < 0 ? null : file.slice(0, slash);
}

/** Import edges between top folders, each with one file import that makes it. */
export function folderGraph(files) {
  const edges = new Map();
  for (const [file, imports] of Object.entries(files)) {
    const from = folderOf(file);
    if (from === null) continue;
    if (!edges.has(from)) edges.set(from, new Map());
    for (const imported of imports) {
      const to = folderOf(imported);
      if (to === null || to === from) continue;
      if (!edges.has(to)) edges.set(to, new Map());
      if (!edges.get(from).has(to)) edges.get(from).set(to, `${file} > ${imported}`);
    }
  }
  return edges;
}

/** The strongly connected sets of two or more folders, each sorted, in a stable order. */
export function tangles(edges) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v).keys()) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const set = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      set.push(w);
    } while (w !== v);
    if (set.length > 1) found.push(set.sort());
  };
  for (const v of [...edges.keys()].sort()) if (!index.has(v)) visit(v);
  return found.sort((a, b) => a.join().localeCompare(b.join()));
}

/** What breaks the rule: tangles not allowed as they stand, and allowed ones no longer found. */
export function judgeTangles(found, allowed) {
  const key = (folders) => [...folders].sort().join(" ");
  const allowedKeys = new Set(allowed.map((a) => key(a.folders)));
  return {
    unexpected: found.filter((t) => !allowedKeys.has(key(t))),
    // One swallowed by a bigger tangle is not gone: the bigger one is what to mend.
    gone: allowed.filter((a) => !found.some((t) => a.folders.every((f) => t.includes(f)))),
  };
}

/** The rule's own cases, run first: a check that stopped seeing tangles would pass forever. */
function selfCheck() {
  const cases = [
    { files: { "a/x.ts": ["b/y.ts"], "b/y.ts": ["c/z.ts"], "c/z.ts": [] }, tangles: [] },
    { files: { "a/x.ts": ["b/y.ts"], "b/y.ts": ["a/w.ts"], "a/w.ts": [] }, tangles: [["a", "b"]] },
    {
      files: {
        "d/v.ts": ["a/x.ts"],
        "a/x.ts": ["b/y.ts"],
        "b/y.ts": ["c/z.ts"],
        "c/z.ts": ["a/x.ts"],
        "e/u.ts": ["f/t.ts"],
        "f/t.ts": ["e/s.ts"],
        "e/s.ts": [],
      },
      tangles: [
        ["a", "b", "c"],
        ["e", "f"],
      ],
    },
    { files: { "main.ts": ["a/x.ts"], "a/x.ts": ["main.ts", "a/w.ts"], "a/w.ts": ["a/x.ts"] }, tangles: [] },
  ];
  for (const { files, tangles: expected } of cases) {
    const got = tangles(folderGraph(files));
    if (JSON.stringify(got) !== JSON.stringify(expected))
      throw new Error(`circles: folder rule found ${JSON.stringify(got)}, not ${JSON.stringify(expected)}`);
  }
  const allowed = [{ folders: ["b", "a"], why: "" }];
  const judged = [
    [[["a", "b"]], 0, 0],
    [[["a", "b", "c"]], 1, 0],
    [[["c", "d"]], 1, 1],
    [[], 0, 1],
  ];
  for (const [found, unexpected, gone] of judged) {
    const j = judgeTangles(found, allowed);
    if (j.unexpected.length !== unexpected || j.gone.length !== gone)
      throw new Error(`circles: folder rule judged ${JSON.stringify(found)} wrongly`);
  }
  const guarded = unguardedImports(folderGraph({ "a/x.ts": ["e/y.ts"], "b/x.ts": ["e/y.ts"], "e/y.ts": ["a/z.ts"], "a/z.ts": [] }), {
    e: { a: "" },
  });
  if (JSON.stringify(guarded.map((g) => `${g.from}>${g.to}`)) !== JSON.stringify(["b>e"]))
    throw new Error("circles: guarded folder rule judged wrongly");
}

async function main() {
  selfCheck();
  const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
  let failed = false;
  for (const name of ["app", "engine", "preview"]) {
    const root = join(web, "packages", name);
    const graph = await madge(join(root, "src"), {
      fileExtensions: ["ts", "tsx"],
      tsConfig: join(root, "tsconfig.json"),
    });
    const circles = graph.circular();
    const unread = graph.warnings().skipped;
    if (unread.length > 0) {
      failed = true;
      console.error(`circles: packages/${name} has imports that could not be read: ${unread.join(", ")}`);
    }
    if (circles.length === 0) {
      console.log(`circles: packages/${name} none`);
    } else {
      failed = true;
      console.error(`circles: packages/${name} imports in ${circles.length} circle(s):`);
      for (const circle of circles) console.error(`  ${[...circle, circle[0]].join(" > ")}`);
    }

    const edges = folderGraph(graph.obj());
    const found = tangles(edges);
    const folders = found.reduce((sum, t) => sum + t.length, 0);
    console.log(`circles: packages/${name} folders: ${found.length} tangle(s) of ${folders} folder(s) out of ${edges.size}`);
    const { unexpected, gone } = judgeTangles(found, ALLOWED_TANGLES[name]);
    for (const tangle of unexpected) {
      failed = true;
      console.error(`circles: packages/${name} folders tangled: ${tangle.join(", ")}; the imports between them:`);
      const inside = new Set(tangle);
      for (const from of tangle) {
        for (const [to, example] of edges.get(from)) if (inside.has(to)) console.error(`  ${from} > ${to} (${example})`);
      }
    }
    for (const { from, to, example } of unguardedImports(edges, GUARDED_FOLDERS[name])) {
      failed = true;
      console.error(
        `circles: packages/${name} ${from} imports ${to}, which only ${Object.keys(GUARDED_FOLDERS[name][to]).join(", ")} may (${example})`,
      );
    }
    for (const [to, importers] of Object.entries(GUARDED_FOLDERS[name])) {
      for (const from of Object.keys(importers)) {
        if (edges.get(from)?.has(to)) continue;
        failed = true;
        console.error(`circles: packages/${name} ${from} no longer imports ${to}: take it off GUARDED_FOLDERS`);
      }
    }
    for (const allowed of gone) {
      failed = true;
      console.error(
        `circles: packages/${name} folders ${allowed.folders.join(", ")} no longer form a tangle: take them off ALLOWED_TANGLES`,
      );
    }
  }
  process.exit(failed ? 1 : 0);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
