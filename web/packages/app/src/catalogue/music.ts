// Music chosen from the user's files, named by its tags.
import { last_path_part, type Asset } from "@fennlow/engine";
import type { CatalogueBackend, ProbeRecord, ProbeToAsset } from "./ports";

const stem = (path: string) => {
  const file = last_path_part(path);
  const dot = file.lastIndexOf(".");
  return (dot > 0 ? file.slice(0, dot) : file) || file;
};

export async function importMusic(
  backend: Pick<CatalogueBackend, "pickAudio" | "musicMetadata" | "probeMedia">,
  assetFromProbe: ProbeToAsset,
): Promise<Asset[]> {
  const paths = await backend.pickAudio();
  if (paths.length === 0) return [];
  const [tags, probes] = await Promise.all([backend.musicMetadata(paths).catch(() => [] as unknown[]), backend.probeMedia(paths)]);
  const assets: Asset[] = [];
  probes.forEach((p, i) => {
    const probe = (p as { ok?: ProbeRecord }).ok;
    if (!probe) return;
    const asset = assetFromProbe(probe);
    const title = (tags[i] as { title?: unknown } | undefined)?.title;
    asset.name = typeof title === "string" && title.trim() !== "" ? title : stem(paths[i]);
    assets.push(asset);
  });
  return assets;
}
