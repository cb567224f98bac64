// Audio operations: the shared language of the preview's Web Audio nodes and the export's
// ffmpeg filters, and the curves both renderers compute the same way.
import { ff_number } from "../expr/ffmpeg";
import { clamp } from "../util/json";

export type BiquadType = "lowshelf" | "highshelf" | "peaking" | "lowpass" | "highpass" | "bandpass" | "notch";

/** Fade shapes: ffmpeg's "afade" curve names. */
export type FadeCurve = "tri" | "qsin" | "hsin" | "esin" | "exp" | "log" | "par" | "ipar" | "qua" | "cub" | "squ";

export interface ReverbOp {
  op: "reverb";
  /** Seconds over which the response falls by 60 dB. */
  decay: number;
  /** Milliseconds of silence before the response. */
  predelay: number;
  /** Hz of the low-pass on the wet path. */
  damping: number;
  mix: number;
  seed: number;
  /** Scale that gives the response unit energy. */
  norm: number;
}

export type AudioOp =
  | { op: "biquad"; type: BiquadType; freq: number; q: number; gain: number }
  | { op: "gain"; db: number }
  | { op: "compressor"; threshold: number; ratio: number; attack: number; release: number; knee: number; makeup: number }
  | { op: "limiter"; ceiling: number; release: number }
  | { op: "gate"; threshold: number; ratio: number; attack: number; release: number; range: number }
  | { op: "denoise"; reduction: number; floor: number }
  | { op: "deesser"; intensity: number; freq: number }
  | ReverbOp
  | { op: "echo"; delay: number; feedback: number; taps: number; mix: number }
  | { op: "chorus"; delay: number; depth: number; rate: number; mix: number }
  | { op: "flanger"; delay: number; depth: number; regen: number; rate: number; mix: number }
  | { op: "phaser"; rate: number; depth: number; feedback: number }
  | { op: "tremolo"; rate: number; depth: number }
  | { op: "softclip"; drive: number }
  | { op: "crusher"; bits: number; hold: number }
  | { op: "pitch"; semitones: number }
  | { op: "ringmod"; freq: number; mix: number }
  | { op: "widen"; width: number }
  | { op: "mono" }
  | { op: "autopan"; rate: number; depth: number }
  | { op: "fade"; fadeIn: number; fadeOut: number; curve: FadeCurve }
  | { op: "normalise"; target: number; gainDb?: number };

/** What an ops function knows of the clip. */
export interface AudioOpContext {
  /** The project's sample rate, 44100 or 48000. */
  sampleRate: number;
  /** The clip's length in seconds. */
  duration: number;
  /** Integrated loudness in LUFS measured for the clip's media, when known. */
  loudness?: number;
}

/** What the filter text needs besides. */
export interface AudioFilterContext extends AudioOpContext {
  /** Seconds of sound that precede the clip's start in the processed segment. */
  head: number;
  /** Names of the filters that the installed ffmpeg offers. */
  filters: readonly string[];
  /** A fresh, unique link label. */
  label: () => string;
}

export function semitone_ratio(st: number): number {
  return Math.pow(2, st / 12);
}

export function db_to_gain(db: number): number {
  return Math.pow(10, db / 20);
}

/** The gain 0..1 of a fade shape at progress x (clamped to 0..1): the curves of ffmpeg's "afade". */
export function fade_gain(curve: FadeCurve | string, x: number): number {
  const p = clamp(x, 0, 1);
  switch (curve) {
    case "qsin":
      return Math.sin((p * Math.PI) / 2);
    case "hsin":
      return (1 - Math.cos(p * Math.PI)) / 2;
    case "esin":
      return 1 - Math.cos((Math.PI / 4) * (Math.pow(2 * p - 1, 3) + 1));
    case "exp":
      return Math.exp(-11.512925464970227 * (1 - p));
    case "log":
      return p <= 0 ? 0 : clamp(1 + 0.2 * Math.log10(p), 0, 1);
    case "par":
      return 1 - Math.sqrt(1 - p);
    case "ipar":
      return 1 - (1 - p) * (1 - p);
    case "qua":
      return p * p;
    case "cub":
      return p * p * p;
    case "squ":
      return Math.sqrt(p);
    default:
      return p;
  }
}

/** 1/√(sampleRate·decay/(3·13.81551)): the scale that gives the reverb's response unit energy. */
export function reverb_norm(decay: number, sampleRate: number): number {
  return 1 / Math.sqrt((sampleRate * decay) / (3 * 13.81551));
}

/**
 * Sample n (at time t = n/sampleRate) of the reverb's impulse response on channel c
 * (0 left, 1 right): silence for the pre-delay, then noise that falls by 60 dB over the
 * decay time, scaled by the op's `norm`. The export's "aevalsrc" computes the same.
 */
export function reverb_sample(n: number, t: number, c: number, op: ReverbOp): number {
  const pd = op.predelay / 1000;
  if (t < pd) return 0;
  const x = Math.sin(n * 12.9898 + op.seed + c * 78.233) * 43758.5453;
  return op.norm * (2 * (x - Math.floor(x)) - 1) * Math.exp((-6.907755 * (t - pd)) / op.decay);
}

/** "atempo" filters whose product is r, each within the filter's 0.5 … 2. */
export function atempo_chain(r: number): string[] {
  const out: string[] = [];
  while (r > 2) {
    out.push("atempo=2");
    r /= 2;
  }
  while (r < 0.5) {
    out.push("atempo=0.5");
    r *= 2;
  }
  out.push("atempo=" + ff_number(r));
  return out;
}
