// "Find the beat" for an asset of the open project: the sound is decoded by the native side,
// analysed in the page, and the result is stored on the asset as one undo step. Progress goes
// to the caller's callback until the background task list exists.
import { update_asset } from "@fennlow/engine";
import { analyseSound, type AnalysisProgress, type SoundAnalysis } from "@fennlow/preview";
import { backend } from "../backend/backend";
import { applyEdit, currentProject } from "../editor/store";

export async function findBeat(assetId: string, progress?: (step: AnalysisProgress) => void): Promise<SoundAnalysis> {
  const asset = currentProject()?.assets.find((a) => a.id === assetId);
  if (!asset) throw new Error("That media is not in the project any more.");
  const result = await analyseSound(asset, {
    // One channel at the analysis rate: what decode_pcm gives by default.
    decode: (path, rate) => backend.decodePcm(path, rate),
    progress,
  });
  const patch = result.loudness === undefined ? { beats: result.beats } : { beats: result.beats, loudness: result.loudness };
  applyEdit((p) => update_asset(p, assetId, patch), "Find the beat");
  return result;
}
