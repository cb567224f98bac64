// Fails when the page's packages import in a circle (type-only and lazy imports count too): a
// circle leaves a module's order of loading to chance and ties its folders into one tangle.
import madge from "madge";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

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
    continue;
  }
  failed = true;
  console.error(`circles: packages/${name} imports in ${circles.length} circle(s):`);
  for (const circle of circles) console.error(`  ${[...circle, circle[0]].join(" > ")}`);
}
process.exit(failed ? 1 : 0);
