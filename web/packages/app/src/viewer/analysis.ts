// "Find the beat" for an asset of the open project: the sound is decoded by the native side and
// analysed in the page (the catalogue's `detectBeats`); the result is stored on the asset as one
// undo step.
import { update_asset, type Asset } from "@fennlow/engine";
import { analyseSound, type AnalysisProgress } from "@fennlow/preview";
import { backend } from "../backend/backend";
import type { BeatAnswer } from "../catalogue/catalogue";
import { applyEdit } from "../project/session";

/** The beat and loudness of an asset's sound. */
export async function detectBeats(asset: Asset, progress?: (step: AnalysisProgress) => void): Promise<BeatAnswer> {
  const result = await analyseSound(asset, {
    // One channel at the analysis rate: what decode_pcm gives by default.
    decode: (path, rate) => backend.decodePcm(path, rate),
    progress,
  });
  const answer: BeatAnswer = { assetId: asset.id, ...result.beats };
  if (result.loudness !== undefined && Number.isFinite(result.loudness)) answer.loudness = result.loudness;
  return answer;
}

/** Stores an analysis on its asset as the step "Find the beat". */
export function storeBeats(answer: BeatAnswer): boolean {
  const { assetId, loudness, bpm, beats, downbeats, confidence } = answer;
  const patch = loudness === undefined ? { beats: { bpm, beats, downbeats, confidence } } : { beats: { bpm, beats, downbeats, confidence }, loudness };
  return applyEdit((p) => update_asset(p, assetId, patch), "Find the beat");
}
