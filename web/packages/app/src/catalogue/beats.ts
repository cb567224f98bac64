// "Find the beat" for an asset: the sound is decoded by the native side and analysed in the page.
import type { Asset } from "@fennlow/engine";
import { analyseSound, type AnalysisProgress } from "@fennlow/preview";
import { backend } from "../backend/backend";
import type { BeatAnswer } from "./catalogue";

/** The beat and loudness of an asset's sound. */
export async function detectBeats(asset: Asset, progress?: (step: AnalysisProgress) => void): Promise<BeatAnswer> {
  const result = await analyseSound(asset, {
    // One channel at the analysis rate: what decode_pcm gives by default.
    decode: (path, rate, start, duration) => backend.decodePcm(path, rate, { start, duration }),
    progress,
  });
  const answer: BeatAnswer = { assetId: asset.id, ...result.beats };
  if (result.loudness !== undefined && Number.isFinite(result.loudness)) answer.loudness = result.loudness;
  return answer;
}
