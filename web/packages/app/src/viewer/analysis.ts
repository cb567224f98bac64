// "Find the beat"'s result (the catalogue's `detectBeats`) is stored on the asset of the open
// project as one undo step.
import { update_asset } from "@fennlow/engine";
import type { BeatAnswer } from "../catalogue/catalogue";
import { applyEdit } from "../project/session";

/** Stores an analysis on its asset as the step "Find the beat". */
export function storeBeats(answer: BeatAnswer): boolean {
  const { assetId, loudness, bpm, beats, downbeats, confidence } = answer;
  const patch =
    loudness === undefined ? { beats: { bpm, beats, downbeats, confidence } } : { beats: { bpm, beats, downbeats, confidence }, loudness };
  return applyEdit((p) => update_asset(p, assetId, patch), "Find the beat");
}
