// "Find the beat": decodes a sound at the analysis rate a window at a time, finds its beats and
// measures its integrated loudness as the windows come (an hour of sound is never held whole).
// Progress goes to a plain callback (the task list's stand-in), and failures reach the caller
// as sentences.
import { first_picture, type Asset, type Beats } from "@fennlow/engine";
import { BeatListener } from "./beats";
import { LoudnessMeter } from "./loudness";

export const ANALYSIS_RATE = 22_050;
/** Seconds of sound decoded at a time. */
export const ANALYSIS_WINDOW = 60;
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
  /**
   * One channel of [start, start + duration) seconds of the file at the rate, counted from the
   * file's start time as decode_pcm counts them.
   */
  decode(path: string, rate: number, start: number, duration: number): Promise<Float32Array>;
  progress?(step: AnalysisProgress): void;
}

/** Beats and loudness of one channel of sound that arrives in pieces. */
export class SoundAnalyser {
  private readonly beats: BeatListener;
  private readonly loudness: LoudnessMeter;

  constructor(private readonly rate: number) {
    this.beats = new BeatListener(rate);
    this.loudness = new LoudnessMeter(rate, 1);
  }

  feed(samples: Float32Array): void {
    this.beats.feed(samples);
    this.loudness.feed(samples);
  }

  finish(): SoundAnalysis {
    const beats = this.beats.finish();
    const lufs = this.loudness.finish();
    return Number.isFinite(lufs) ? { beats, loudness: Math.round(lufs * 100) / 100 } : { beats };
  }
}

/** Beats and loudness of samples already decoded (one channel). */
export function analyseSamples(samples: Float32Array, rate: number): SoundAnalysis {
  const analyser = new SoundAnalyser(rate);
  analyser.feed(samples);
  return analyser.finish();
}

/**
 * Beats and loudness of an asset's sound. Beat times are media times, from the first picture as
 * clips' source times count: the decoded sound counts from the file's start time, so where the
 * sound starts first it is read from where the picture starts.
 */
export async function analyseSound(
  asset: Pick<Asset, "kind" | "hasAudio" | "name" | "path"> &
    Partial<Pick<Asset, "startTime" | "videoStart" | "audioEnd">> & { duration?: number },
  services: AnalysisServices,
): Promise<SoundAnalysis> {
  if (asset.kind === "image" || !asset.hasAudio) throw new Error(NO_SOUND);
  const label = "Listening to " + asset.name;
  const report = (detail: string, progress: number, state: AnalysisProgress["state"] = "running") =>
    services.progress?.({ kind: "analysis", label, detail, progress, state });
  report("Finding the beat", 0);
  try {
    const analyser = new SoundAnalyser(ANALYSIS_RATE);
    // A sound may go on past the last picture.
    const measured = Math.max(asset.duration ?? 0, asset.audioEnd ?? 0);
    const length = measured > 0 ? measured : Infinity;
    const lead = first_picture(asset as Asset);
    const full = ANALYSIS_WINDOW * ANALYSIS_RATE;
    const window = (k: number) => services.decode(asset.path, ANALYSIS_RATE, lead + k * ANALYSIS_WINDOW, ANALYSIS_WINDOW);
    let next: Promise<Float32Array> | null = window(0);
    for (let k = 0; next; k++) {
      let samples: Float32Array;
      try {
        samples = await next;
      } catch (error) {
        // A length a little longer than the sound leaves a last window with nothing in it.
        if (k > 0 && k * ANALYSIS_WINDOW >= length - 1) break;
        throw error;
      }
      // The next window is decoded while this one is listened to; a short one was the last.
      const more = samples.length > full - ANALYSIS_RATE / 2 && (k + 1) * ANALYSIS_WINDOW < length;
      next = more ? window(k + 1) : null;
      // Its failure is met when it is waited for.
      next?.catch(() => {});
      analyser.feed(samples);
      if (more && Number.isFinite(length)) report("Finding the beat", (0.7 * (k + 1) * ANALYSIS_WINDOW) / length);
    }
    report("Measuring loudness", 0.7);
    const result = analyser.finish();
    report(Math.round(result.beats.bpm) + " beats a minute", 1, "done");
    return result;
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : "Something went wrong.";
    report(message, 1, "failed");
    throw error;
  }
}
