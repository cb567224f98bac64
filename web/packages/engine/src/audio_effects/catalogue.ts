// The sound effects catalogue: 32 entries and the operations each yields.
import { type ParamSpec, type ParamValues, choice_param, normalize_params, num_param } from "../effects/params";
import { make_id } from "../project/ids";
import type { EffectInstance, EffectParams } from "../project/types";
import { clamp } from "../util/json";
import { type AudioOp, type AudioOpContext, type FadeCurve, db_to_gain, reverb_norm } from "./ops";

export type AudioEffectCategory =
  "eq" | "dynamics" | "clean-up" | "space" | "modulation" | "character" | "pitch" | "voice" | "stereo" | "level";

/** A sound effect of the catalogue. */
export interface AudioEffectDef {
  /** The id stored in instances. */
  kind: string;
  name: string;
  category: AudioEffectCategory;
  params: readonly ParamSpec[];
  thumbnail: string;
  preview: "nodes";
  export: "ffmpeg";
  ops: (p: ParamValues, ctx: AudioOpContext) => AudioOp[];
}

/** The categories of the sound effects browser, in its order. */
export const audio_effect_categories: readonly { id: AudioEffectCategory; name: string }[] = Object.freeze([
  { id: "eq", name: "Equaliser" },
  { id: "dynamics", name: "Dynamics" },
  { id: "clean-up", name: "Clean up" },
  { id: "space", name: "Space" },
  { id: "modulation", name: "Modulation" },
  { id: "character", name: "Character" },
  { id: "pitch", name: "Pitch" },
  { id: "voice", name: "Voice changer" },
  { id: "stereo", name: "Stereo" },
  { id: "level", name: "Level" },
]);

/** The graphic equaliser's bands in Hz. */
export const graphic_eq_bands: readonly number[] = Object.freeze([31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]);

/** Reverb spaces: decay in s, pre-delay in ms, damping in Hz. */
export const reverb_spaces: readonly { id: string; name: string; decay: number; predelay: number; damping: number }[] = Object.freeze([
  { id: "room", name: "Room", decay: 0.6, predelay: 8, damping: 6000 },
  { id: "hall", name: "Hall", decay: 2.2, predelay: 25, damping: 5000 },
  { id: "plate", name: "Plate", decay: 1.4, predelay: 2, damping: 9000 },
  { id: "cathedral", name: "Cathedral", decay: 4.5, predelay: 45, damping: 3500 },
]);

/** Fade shapes; the ids are ffmpeg's "afade" curve names. */
export const fade_shapes: readonly { id: FadeCurve; name: string }[] = Object.freeze([
  { id: "tri", name: "Straight" },
  { id: "qsin", name: "Smooth" },
  { id: "hsin", name: "S-shaped" },
  { id: "esin", name: "Gentle S" },
  { id: "exp", name: "Exponential" },
  { id: "log", name: "Logarithmic" },
  { id: "par", name: "Fast start" },
  { id: "ipar", name: "Slow start" },
  { id: "qua", name: "Quadratic" },
  { id: "cub", name: "Cubic" },
  { id: "squ", name: "Square root" },
]);

const n = (p: ParamValues, key: string): number => p[key] as number;

const lowshelf = (freq: number, gain: number): AudioOp => ({ op: "biquad", type: "lowshelf", freq, q: 0.707, gain });
const highshelf = (freq: number, gain: number): AudioOp => ({ op: "biquad", type: "highshelf", freq, q: 0.707, gain });
const peaking = (freq: number, q: number, gain: number): AudioOp => ({ op: "biquad", type: "peaking", freq, q, gain });
const lowpass = (freq: number, q = 0.707): AudioOp => ({ op: "biquad", type: "lowpass", freq, q, gain: 0 });
const highpass = (freq: number, q = 0.707): AudioOp => ({ op: "biquad", type: "highpass", freq, q, gain: 0 });

function afx(
  kind: string,
  name: string,
  category: AudioEffectCategory,
  thumbnail: string,
  params: ParamSpec[],
  ops: AudioEffectDef["ops"],
): AudioEffectDef {
  return { kind, name, category, params, thumbnail, preview: "nodes", export: "ffmpeg", ops };
}

/** A voice changer: no controls, fixed operations, the kind as its thumbnail. */
function voice(kind: string, name: string, ops: AudioOp[]): AudioEffectDef {
  return afx(kind, name, "voice", kind, [], () => ops.map((o) => ({ ...o })));
}

const db = (key: string, name: string): ParamSpec => num_param(key, name, 0, -18, 18, { unit: "dB", step: 0.5 });

function band_label(hz: number): string {
  return hz >= 1000 ? hz / 1000 + " kHz" : hz + " Hz";
}

/** The 32 sound effects, in catalogue order. Kinds and parameter keys are stored in projects. */
export const audio_effects: readonly AudioEffectDef[] = Object.freeze([
  afx(
    "eq-3",
    "Equaliser",
    "eq",
    "eq",
    [
      db("low", "Low"),
      db("mid", "Middle"),
      db("high", "High"),
      num_param("midFreq", "Middle at", 1000, 200, 5000, { unit: "Hz", step: 10 }),
    ],
    (p) => {
      const ops: AudioOp[] = [];
      if (n(p, "low") !== 0) ops.push(lowshelf(200, n(p, "low")));
      if (n(p, "mid") !== 0) ops.push(peaking(n(p, "midFreq"), 0.8, n(p, "mid")));
      if (n(p, "high") !== 0) ops.push(highshelf(5000, n(p, "high")));
      return ops;
    },
  ),
  afx(
    "eq-10",
    "Graphic equaliser",
    "eq",
    "eq-graphic",
    graphic_eq_bands.map((hz) => db("b" + hz, band_label(hz))),
    (p) => graphic_eq_bands.filter((hz) => n(p, "b" + hz) !== 0).map((hz) => peaking(hz, 1.41, n(p, "b" + hz))),
  ),
  afx(
    "bass-boost",
    "Bass boost",
    "eq",
    "bass",
    [num_param("gain", "Boost", 6, 0, 18, { unit: "dB", step: 0.5 }), num_param("freq", "Below", 120, 40, 400, { unit: "Hz", step: 5 })],
    (p) => [lowshelf(n(p, "freq"), n(p, "gain"))],
  ),
  afx("high-pass", "Low cut", "eq", "low-cut", [num_param("freq", "Below", 80, 20, 2000, { unit: "Hz", step: 5 })], (p) => [
    highpass(n(p, "freq")),
  ]),
  afx("low-pass", "High cut", "eq", "high-cut", [num_param("freq", "Above", 8000, 500, 20000, { unit: "Hz", step: 50 })], (p) => [
    lowpass(n(p, "freq")),
  ]),
  afx(
    "compressor",
    "Compressor",
    "dynamics",
    "compressor",
    [
      num_param("threshold", "Threshold", -18, -60, 0, { unit: "dB", step: 0.5 }),
      num_param("ratio", "Ratio", 4, 1, 20, { unit: "x", step: 0.1 }),
      num_param("attack", "Attack", 10, 0.1, 200, { unit: "ms", step: 0.1 }),
      num_param("release", "Release", 120, 10, 2000, { unit: "ms", step: 1 }),
      num_param("knee", "Knee", 6, 0, 18, { unit: "dB", step: 0.5 }),
      num_param("makeup", "Makeup", 4, 0, 24, { unit: "dB", step: 0.5 }),
    ],
    (p) => [
      {
        op: "compressor",
        threshold: n(p, "threshold"),
        ratio: n(p, "ratio"),
        attack: n(p, "attack"),
        release: n(p, "release"),
        knee: n(p, "knee"),
        makeup: n(p, "makeup"),
      },
    ],
  ),
  afx(
    "limiter",
    "Limiter",
    "dynamics",
    "limiter",
    [
      num_param("ceiling", "Ceiling", -1, -24, 0, { unit: "dB", step: 0.1 }),
      num_param("release", "Release", 50, 1, 1000, { unit: "ms", step: 1 }),
    ],
    (p) => [{ op: "limiter", ceiling: n(p, "ceiling"), release: n(p, "release") }],
  ),
  afx(
    "gate",
    "Noise gate",
    "dynamics",
    "gate",
    [
      num_param("threshold", "Threshold", -45, -80, 0, { unit: "dB", step: 0.5 }),
      num_param("ratio", "Ratio", 4, 1, 20, { unit: "x", step: 0.1 }),
      num_param("attack", "Attack", 5, 0.1, 100, { unit: "ms", step: 0.1 }),
      num_param("release", "Release", 150, 10, 2000, { unit: "ms", step: 1 }),
      num_param("range", "Reduction", -40, -80, 0, { unit: "dB", step: 1 }),
    ],
    (p) => [
      {
        op: "gate",
        threshold: n(p, "threshold"),
        ratio: n(p, "ratio"),
        attack: n(p, "attack"),
        release: n(p, "release"),
        range: n(p, "range"),
      },
    ],
  ),
  afx(
    "noise-reduction",
    "Noise reduction",
    "clean-up",
    "denoise",
    [
      num_param("amount", "Amount", 12, 1, 60, { unit: "dB", step: 0.5 }),
      num_param("floor", "Noise level", -50, -80, -20, { unit: "dB", step: 1 }),
    ],
    (p) => [{ op: "denoise", reduction: n(p, "amount"), floor: n(p, "floor") }],
  ),
  afx(
    "de-esser",
    "De-esser",
    "clean-up",
    "de-ess",
    [num_param("intensity", "Amount", 0.5, 0, 1), num_param("freq", "Around", 6500, 3000, 12000, { unit: "Hz", step: 50 })],
    (p) => [{ op: "deesser", intensity: n(p, "intensity"), freq: n(p, "freq") }],
  ),
  afx(
    "reverb",
    "Reverb",
    "space",
    "reverb",
    [
      choice_param(
        "preset",
        "Space",
        "room",
        reverb_spaces.map((s) => [s.id, s.name] as const),
      ),
      num_param("mix", "Mix", 0.3, 0, 1),
      num_param("size", "Size", 1, 0.3, 2, { unit: "x", step: 0.05 }),
    ],
    (p, ctx) => {
      const space = reverb_spaces.find((s) => s.id === p.preset) ?? reverb_spaces[0];
      const decay = space.decay * n(p, "size");
      return [
        {
          op: "reverb",
          decay,
          predelay: space.predelay,
          damping: space.damping,
          mix: n(p, "mix"),
          seed: 7.13,
          norm: reverb_norm(decay, ctx.sampleRate),
        },
      ];
    },
  ),
  afx(
    "echo",
    "Echo",
    "space",
    "echo",
    [
      num_param("delay", "Time", 300, 20, 2000, { unit: "ms", step: 5 }),
      num_param("feedback", "Repeats", 0.45, 0, 0.9),
      num_param("mix", "Mix", 0.5, 0, 1),
    ],
    (p) => [{ op: "echo", delay: n(p, "delay"), feedback: n(p, "feedback"), taps: 6, mix: n(p, "mix") }],
  ),
  afx(
    "chorus",
    "Chorus",
    "modulation",
    "chorus",
    [
      num_param("depth", "Depth", 3, 0.5, 10, { unit: "ms", step: 0.1 }),
      num_param("rate", "Rate", 0.6, 0.05, 5, { unit: "Hz", step: 0.05 }),
      num_param("mix", "Mix", 0.5, 0, 1),
    ],
    (p) => [{ op: "chorus", delay: 25, depth: n(p, "depth"), rate: n(p, "rate"), mix: n(p, "mix") }],
  ),
  afx(
    "flanger",
    "Flanger",
    "modulation",
    "flanger",
    [
      num_param("depth", "Depth", 2, 0, 10, { unit: "ms", step: 0.1 }),
      num_param("rate", "Rate", 0.5, 0.1, 10, { unit: "Hz", step: 0.05 }),
      num_param("regen", "Feedback", 0.4, -0.95, 0.95),
      num_param("mix", "Mix", 0.7, 0, 1),
    ],
    (p) => [{ op: "flanger", delay: 1, depth: n(p, "depth"), regen: n(p, "regen"), rate: n(p, "rate"), mix: n(p, "mix") }],
  ),
  afx(
    "phaser",
    "Phaser",
    "modulation",
    "phaser",
    [
      num_param("rate", "Rate", 0.5, 0.1, 2, { unit: "Hz", step: 0.05 }),
      num_param("depth", "Depth", 0.7, 0, 1),
      num_param("feedback", "Feedback", 0.5, 0, 0.95),
    ],
    (p) => [{ op: "phaser", rate: n(p, "rate"), depth: n(p, "depth"), feedback: n(p, "feedback") }],
  ),
  afx(
    "tremolo",
    "Tremolo",
    "modulation",
    "tremolo",
    [num_param("rate", "Rate", 5, 0.1, 20, { unit: "Hz", step: 0.1 }), num_param("depth", "Depth", 0.5, 0, 1)],
    (p) => [{ op: "tremolo", rate: n(p, "rate"), depth: n(p, "depth") }],
  ),
  afx(
    "auto-pan",
    "Auto pan",
    "stereo",
    "auto-pan",
    [num_param("rate", "Rate", 0.5, 0.05, 10, { unit: "Hz", step: 0.05 }), num_param("depth", "Width", 0.8, 0, 1)],
    (p) => [{ op: "autopan", rate: n(p, "rate"), depth: n(p, "depth") }],
  ),
  afx(
    "distortion",
    "Distortion",
    "character",
    "distortion",
    [
      num_param("drive", "Drive", 12, 0, 36, { unit: "dB", step: 0.5 }),
      num_param("tone", "Tone", 6000, 500, 16000, { unit: "Hz", step: 50 }),
    ],
    (p) => [{ op: "softclip", drive: db_to_gain(n(p, "drive")) }, lowpass(n(p, "tone"))],
  ),
  afx(
    "bitcrusher",
    "Bitcrusher",
    "character",
    "bitcrusher",
    [num_param("bits", "Bits", 8, 2, 16, { step: 1 }), num_param("hold", "Downsample", 4, 1, 50, { unit: "x", step: 1 })],
    (p) => [{ op: "crusher", bits: Math.round(n(p, "bits")), hold: Math.round(n(p, "hold")) }],
  ),
  afx("pitch-shift", "Pitch shift", "pitch", "pitch", [num_param("semitones", "Shift", 0, -12, 12, { unit: "st", step: 0.5 })], (p) =>
    n(p, "semitones") === 0 ? [] : [{ op: "pitch", semitones: n(p, "semitones") }],
  ),
  voice("voice-chipmunk", "Chipmunk", [{ op: "pitch", semitones: 7 }, highpass(200)]),
  voice("voice-deep", "Deep voice", [{ op: "pitch", semitones: -5 }, lowshelf(180, 4)]),
  voice("voice-robot", "Robot", [
    { op: "ringmod", freq: 55, mix: 0.85 },
    { op: "echo", delay: 9, feedback: 0.5, taps: 3, mix: 0.6 },
    highpass(150),
  ]),
  voice("voice-radio", "Radio", [
    highpass(500),
    lowpass(3200),
    { op: "softclip", drive: 2.5 },
    { op: "compressor", threshold: -20, ratio: 6, attack: 5, release: 80, knee: 3, makeup: 6 },
  ]),
  voice("voice-telephone", "Telephone", [{ op: "mono" }, highpass(300, 0.9), lowpass(3400, 0.9), peaking(1500, 1, 4)]),
  voice("voice-megaphone", "Megaphone", [highpass(700), lowpass(2600), peaking(1800, 1.2, 6), { op: "softclip", drive: 4 }]),
  voice("voice-underwater", "Underwater", [
    lowpass(550, 1.2),
    { op: "chorus", delay: 30, depth: 6, rate: 0.3, mix: 0.6 },
    { op: "pitch", semitones: -1 },
  ]),
  afx("stereo-widen", "Stereo widen", "stereo", "widen", [num_param("width", "Width", 1.6, 0, 3, { unit: "x", step: 0.05 })], (p) => [
    { op: "widen", width: n(p, "width") },
  ]),
  afx("mono", "Mono", "stereo", "mono-sound", [], () => [{ op: "mono" }]),
  afx(
    "fade",
    "Shaped fade",
    "level",
    "fade",
    [
      num_param("fadeIn", "Fade in", 0.5, 0, 30, { unit: "s", step: 0.05 }),
      num_param("fadeOut", "Fade out", 0.5, 0, 30, { unit: "s", step: 0.05 }),
      choice_param(
        "curve",
        "Shape",
        "qsin",
        fade_shapes.map((s) => [s.id, s.name] as const),
      ),
    ],
    (p, ctx) => {
      // The two fades never overlap: the fade-out gets what the fade-in leaves.
      const fadeIn = Math.min(n(p, "fadeIn"), ctx.duration);
      const fadeOut = Math.min(n(p, "fadeOut"), ctx.duration - fadeIn);
      return [{ op: "fade", fadeIn, fadeOut, curve: p.curve as FadeCurve }];
    },
  ),
  afx(
    "normalise",
    "Normalise",
    "level",
    "normalise",
    [num_param("target", "Loudness", -14, -30, -6, { unit: "LUFS", step: 0.5 })],
    (p, ctx) => {
      const target = n(p, "target");
      if (typeof ctx.loudness === "number" && Number.isFinite(ctx.loudness)) {
        return [{ op: "normalise", target, gainDb: clamp(target - ctx.loudness, -30, 30) }];
      }
      return [{ op: "normalise", target }];
    },
  ),
  afx("gain", "Gain", "level", "gain", [num_param("db", "Gain", 0, -30, 30, { unit: "dB", step: 0.5 })], (p) =>
    n(p, "db") === 0 ? [] : [{ op: "gain", db: n(p, "db") }],
  ),
]);

const by_kind = new Map(audio_effects.map((d) => [d.kind, d]));

/** The catalogue entry of a kind, or undefined. */
export function audio_effect_definition(kind: string): AudioEffectDef | undefined {
  return by_kind.get(kind);
}

/** A new instance of a catalogue sound effect: an "afx" id, normalised params, enabled. */
export function new_audio_effect(kind: string, params: EffectParams = {}, id?: string): EffectInstance {
  const def = audio_effect_definition(kind);
  if (!def) throw new Error("Unknown sound effect " + kind);
  return { id: id ?? make_id("afx"), kind, params: normalize_params(def.params, params), enabled: true };
}

/** The operations of the enabled instances of known kinds, in list order. */
export function audio_ops(effects: readonly EffectInstance[], ctx: AudioOpContext): AudioOp[] {
  const out: AudioOp[] = [];
  for (const effect of effects) {
    const def = audio_effect_definition(effect.kind);
    if (!def || !effect.enabled) continue;
    out.push(...def.ops(normalize_params(def.params, effect.params), ctx));
  }
  return out;
}
