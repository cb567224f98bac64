// Finding a missing media file again: the user picks it, the native side probes it, and one
// undo step points the asset at it.
import { update_asset, type AssetKind } from "@fennlow/engine";
import { backend } from "../backend/backend";
import { mediaCache } from "../project/media_cache";
import { applyEdit, currentProject, useEditor } from "./store";

const KIND_NAME: Record<AssetKind, string> = { audio: "a sound file", image: "an image", video: "a video" };

interface ProbeRecord {
  path: string;
  kind: AssetKind;
  hash: string;
  size: number;
  startTime?: number | null;
  videoStart?: number | null;
  audioStart?: number | null;
  audioEnd?: number | null;
  pictureEnd?: number | null;
}

/**
 * Asks for the file of a missing asset and relinks it. Answers false when the user picked
 * nothing; throws a sentence for the user when the file cannot stand in for the asset.
 */
export async function findMissingFile(assetId: string): Promise<boolean> {
  const asset = currentProject()?.assets.find((a) => a.id === assetId);
  if (!asset) return false;
  const path = await backend.pickRelink(asset.name);
  if (!path) return false;
  const [result] = (await backend.probeMedia([path])) as ({ ok: ProbeRecord } | { error: { message: string } })[];
  if (!result || !("ok" in result)) throw new Error(result?.error?.message ?? "Fennlow can't read that file.");
  const probe = result.ok;
  // Another kind of file is accepted only when it is the very same content.
  if (probe.hash !== asset.hash && probe.kind !== asset.kind) {
    throw new Error(`That is ${KIND_NAME[probe.kind]}, not ${KIND_NAME[asset.kind]}.`);
  }
  applyEdit(
    (project) =>
      // The new file's own timestamps may start elsewhere (a cut of the same take, say).
      update_asset(project, assetId, {
        path: probe.path,
        size: probe.size,
        hash: probe.hash,
        startTime: probe.startTime ?? undefined,
        videoStart: probe.videoStart ?? undefined,
        audioStart: probe.audioStart ?? undefined,
        audioEnd: probe.audioEnd ?? undefined,
        pictureEnd: probe.pictureEnd ?? undefined,
        proxyPath: undefined,
      }),
    "Find file",
  );
  // The old file's filmstrip and peaks are not the new file's.
  mediaCache.forgetMedia(assetId);
  useEditor.setState((s) => ({ missing: s.missing.filter((id) => id !== assetId) }));
  return true;
}
