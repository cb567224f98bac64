// "Find the beat": decodes a whole sound at the analysis rate, then finds its beats and
// measures its integrated loudness. Progress goes to a plain callback (the task list's
// stand-in), and failures reach the caller as sentences.
import type { Asset, Beats } from "@fennlow/engine";
import { detectBeats } from "./beats";
import { integratedLoudness } from "./loudness";

export const ANALYSIS_RATE = 22_050;
export const NO_SOUND = "This media has no sound.";

export interface SoundAnalysis {
  beats: Beats;
  /** LUFS with two decimals; absent for silence. */
  loudness?: number;
}

/** One step of an analysis as the task list shows it. */
export interface AnalysisProgress {
  kind: "analysis";
  label: string;
  detail: string;
  /** 0..1 */
  progress: number;
  state: "running" | "done" | "failed";
}

export interface AnalysisServices {
  /** One channel of the whole file at the rate. */
  decode(path: string, rate: number): Promise<Float32Array>;
  progress?(step: AnalysisProgress): void;
}

/** Beats and loudness of samples already decoded (one channel). */
export function analyseSamples(samples: Float32Array, rate: number): SoundAnalysis {
  const beats = detectBeats(samples, rate);
  const lufs = integratedLoudness(samples, rate, 1);
  return Number.isFinite(lufs) ? { beats, loudness: Math.round(lufs * 100) / 100 } : { beats };
}

export async function analyseSound(
  asset: Pick<Asset, "kind" | "hasAudio" | "name" | "path">,
  services: AnalysisServices,
): Promise<SoundAnalysis> {
  if (asset.kind === "image" || !asset.hasAudio) throw new Error(NO_SOUND);
  const label = "Listening to " + asset.name;
  const report = (detail: string, progress: number, state: AnalysisProgress["state"] = "running") =>
    services.progress?.({ kind: "analysis", label, detail, progress, state });
  report("Finding the beat", 0);
  try {
    const samples = await services.decode(asset.path, ANALYSIS_RATE);
    report("Measuring loudness", 0.7);
    const result = analyseSamples(samples, ANALYSIS_RATE);
    report(Math.round(result.beats.bpm) + " beats a minute", 1, "done");
    return result;
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : "Something went wrong.";
    report(message, 1, "failed");
    throw error;
  }
}
