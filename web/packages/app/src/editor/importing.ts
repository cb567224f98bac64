// Media chosen in the file dialog: probed by the native side and added to the project's media in
// one step. Files that could not be read are named in one message; the others are still added.
import { add_assets, type Asset } from "@fennlow/engine";
import { assetFromProbe, type ProbeRecord } from "@fennlow/preview";
import { backend } from "../backend/backend";
import { toast } from "../kit/toast";
import { applyEdit } from "./store";

type ProbeAnswer = { ok: ProbeRecord } | { path: string; error: { message: string } };

/** Probes the paths and adds what was read; answers how many files were added. */
export async function importProbed(paths: readonly string[]): Promise<number> {
  const answers = (await backend.probeMedia([...paths])) as ProbeAnswer[];
  const assets: Asset[] = [];
  const refused: string[] = [];
  for (const answer of Array.isArray(answers) ? answers : []) {
    if ("ok" in answer) assets.push(assetFromProbe(answer.ok));
    else refused.push(answer.path.split("/").pop() ?? answer.path);
  }
  if (refused.length > 0) {
    toast(`Fennlow couldn't use ${refused.join(", ")}.`, { tone: "error" });
  }
  if (assets.length === 0) return 0;
  applyEdit((p) => add_assets(p, assets), assets.length === 1 ? "Add media" : `Add ${assets.length} files`);
  return assets.length;
}
