import { describe, expect, it } from "vitest";
import {
  type AudioFilterContext,
  type AudioOp,
  type EffectInstance,
  type FadeCurve,
  atempo_chain,
  audio_effect_categories,
  audio_effect_definition,
  audio_effects,
  audio_filter,
  audio_op_filter,
  audio_ops,
  db_to_gain,
  fade_gain,
  new_audio_effect,
  reverb_norm,
  reverb_sample,
  semitone_ratio,
} from "../src/index";

function fctx(over: Partial<AudioFilterContext> = {}): AudioFilterContext {
  let n = 0;
  return { sampleRate: 48000, duration: 10, head: 0, filters: [], label: () => "a" + ++n, ...over };
}

const one = (kind: string, params: Record<string, number | string | boolean> = {}): EffectInstance[] => [new_audio_effect(kind, params)];

describe("sound effects catalogue", () => {
  it("holds 32 entries of known categories", () => {
    expect(audio_effects).toHaveLength(32);
    expect(new Set(audio_effects.map((d) => d.kind)).size).toBe(32);
    const ids = audio_effect_categories.map((c) => c.id);
    expect(audio_effects.every((d) => ids.includes(d.category))).toBe(true);
    expect(audio_effects.filter((d) => d.category === "voice").every((d) => d.thumbnail === d.kind && d.params.length === 0)).toBe(true);
  });

  it("labels the graphic equaliser's bands in Hz and kHz", () => {
    const bands = audio_effect_definition("eq-10")!.params.map((p) => [p.key, p.name]);
    expect(bands[0]).toEqual(["b31", "31 Hz"]);
    expect(bands[4]).toEqual(["b500", "500 Hz"]);
    expect(bands[5]).toEqual(["b1000", "1 kHz"]);
    expect(bands[9]).toEqual(["b16000", "16 kHz"]);
  });

  it("gives a number control a unit only when it has one", () => {
    const bits = audio_effect_definition("bitcrusher")!.params;
    expect(bits[0]).not.toHaveProperty("unit");
    expect(bits[1]).toMatchObject({ unit: "x", step: 1 });
  });

  it("makes instances with afx ids and normalised parameters", () => {
    const e = new_audio_effect("gain", { db: 99 });
    expect(e.id).toMatch(/^afx_[0-9a-f]{12}$/);
    expect(e).toMatchObject({ kind: "gain", params: { db: 30 }, enabled: true });
    expect(() => new_audio_effect("nope")).toThrow("Unknown sound effect nope");
  });
});

describe("audio operations", () => {
  it("leaves out equaliser bands without gain", () => {
    expect(audio_ops(one("eq-3"), { sampleRate: 48000, duration: 1 })).toEqual([]);
    expect(audio_filter(one("eq-3"), fctx())).toBe("");
    expect(audio_ops(one("eq-3", { mid: 3, midFreq: 2500 }), { sampleRate: 48000, duration: 1 })).toEqual([
      { op: "biquad", type: "peaking", freq: 2500, q: 0.8, gain: 3 },
    ]);
    expect(audio_ops(one("eq-10", { b62: -2, b8000: 4 }), { sampleRate: 48000, duration: 1 })).toEqual([
      { op: "biquad", type: "peaking", freq: 62, q: 1.41, gain: -2 },
      { op: "biquad", type: "peaking", freq: 8000, q: 1.41, gain: 4 },
    ]);
  });

  it("skips disabled and unknown instances", () => {
    const disabled = { ...new_audio_effect("mono"), enabled: false };
    const unknown: EffectInstance = { id: "afx_1", kind: "nope", params: {}, enabled: true };
    expect(audio_ops([disabled, unknown, ...one("mono")], { sampleRate: 48000, duration: 1 })).toEqual([{ op: "mono" }]);
  });

  it("keeps a shaped fade's two halves within the clip", () => {
    expect(audio_ops(one("fade", { fadeIn: 20, fadeOut: 20 }), { sampleRate: 48000, duration: 30 })).toEqual([
      { op: "fade", fadeIn: 20, fadeOut: 10, curve: "qsin" },
    ]);
    expect(audio_filter(one("fade", { fadeIn: 20, fadeOut: 20, curve: "exp" }), fctx({ duration: 30, head: 0.5 }))).toBe(
      "afade=t=in:st=0.5:d=20:curve=exp,afade=t=out:st=20.5:d=10:curve=exp,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo",
    );
    expect(audio_op_filter({ op: "fade", fadeIn: 0, fadeOut: 0, curve: "tri" }, fctx())).toBe("");
  });

  it("normalises by the measured loudness when there is one", () => {
    expect(audio_filter(one("normalise"), fctx({ loudness: -30 }))).toBe(
      "volume=16dB,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo",
    );
    expect(audio_filter(one("normalise", { target: -6 }), fctx({ loudness: -70 }))).toMatch(/^volume=30dB,/);
    expect(audio_filter(one("normalise"), fctx())).toBe(
      "loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo",
    );
    expect(audio_filter(one("normalise"), fctx({ loudness: Number.NaN }))).toMatch(/^loudnorm=/);
  });

  it("lasts a hall reverb twice the size for the pre-delay and twice the decay", () => {
    const [op] = audio_ops(one("reverb", { preset: "hall", size: 2 }), { sampleRate: 48000, duration: 1 });
    expect(op).toMatchObject({ op: "reverb", decay: 4.4, predelay: 25, damping: 5000, mix: 0.3, seed: 7.13 });
    const text = audio_op_filter(op, fctx());
    expect(text).toContain(":s=48000:d=4.425,");
    expect(text).toContain(":maxir=5.425,lowpass=f=5000:p=2[a4]");
    expect(text).toContain("afir=dry=1:wet=1:gtype=-1:irgain=1:");
    expect(text).not.toContain("irnorm");
    expect(text.endsWith("[a1][a4]amix=inputs=2:weights='0.7 0.3':normalize=0:duration=first")).toBe(true);
  });

  it("falls back from an unknown reverb space to the room", () => {
    const def = audio_effect_definition("reverb")!;
    expect(def.ops({ preset: "cave", mix: 0.3, size: 1 }, { sampleRate: 44100, duration: 1 })[0]).toMatchObject({
      decay: 0.6,
      predelay: 8,
    });
  });

  it("shifts pitch with rubberband when this ffmpeg has it, else by rate and tempo", () => {
    const up = { op: "pitch", semitones: 12 } as const;
    expect(audio_op_filter(up, fctx())).toBe("asetrate=96000,aresample=48000:ochl=stereo,atempo=0.5");
    expect(audio_op_filter(up, fctx({ filters: ["rubberband"] }))).toBe("rubberband=pitch=2:transients=smooth");
    expect(audio_op_filter({ op: "pitch", semitones: -24 }, fctx())).toBe("asetrate=12000,aresample=48000:ochl=stereo,atempo=2,atempo=2");
    expect(audio_ops(one("pitch-shift"), { sampleRate: 48000, duration: 1 })).toEqual([]);
  });

  it.each<[string, AudioOp, string]>([
    ["a low shelf with slope 1", { op: "biquad", type: "lowshelf", freq: 200, q: 0.707, gain: 3 }, "lowshelf=f=200:t=s:w=1:g=3"],
    ["a high shelf", { op: "biquad", type: "highshelf", freq: 5000, q: 2, gain: -3 }, "highshelf=f=5000:t=s:w=1:g=-3"],
    ["a peak", { op: "biquad", type: "peaking", freq: 1500, q: 1, gain: 4 }, "equalizer=f=1500:t=q:w=1:g=4"],
    ["a low pass", { op: "biquad", type: "lowpass", freq: 3400, q: 0.9, gain: 0 }, "lowpass=f=3400:t=q:w=0.9:p=2"],
    ["a high pass", { op: "biquad", type: "highpass", freq: 80, q: 0.707, gain: 0 }, "highpass=f=80:t=q:w=0.707:p=2"],
    ["a band pass", { op: "biquad", type: "bandpass", freq: 800, q: 2, gain: 0 }, "bandpass=f=800:t=q:w=2"],
    ["a notch", { op: "biquad", type: "notch", freq: 50, q: 10, gain: 0 }, "bandreject=f=50:t=q:w=10"],
    ["a gain", { op: "gain", db: -3.5 }, "volume=-3.5dB"],
    [
      "a compressor",
      { op: "compressor", threshold: -20, ratio: 6, attack: 5, release: 80, knee: 0, makeup: 40 },
      "acompressor=threshold=0.1:ratio=6:attack=5:release=80:knee=1:makeup=64",
    ],
    ["a limiter at 0 dB", { op: "limiter", ceiling: 0, release: 50 }, "alimiter=limit=1:attack=5:release=50:level=disabled"],
    [
      "a gate of −80 dB range",
      { op: "gate", threshold: -40, ratio: 4, attack: 5, release: 150, range: -80 },
      "agate=threshold=0.01:ratio=4:attack=5:release=150:range=0.0001",
    ],
    ["a denoiser", { op: "denoise", reduction: 120, floor: -90 }, "afftdn=nr=97:nf=-80"],
    ["a de-esser", { op: "deesser", intensity: 0.5, freq: 6000 }, "deesser=i=0.5:m=0.5:f=0.25:s=o"],
    [
      "a chorus",
      { op: "chorus", delay: 25, depth: 3, rate: 0.6, mix: 0.5 },
      "chorus=in_gain=1:out_gain=1:delays=25:decays=0.5:speeds=0.6:depths=3",
    ],
    [
      "a flanger",
      { op: "flanger", delay: 1, depth: 2, regen: -0.4, rate: 0.5, mix: 0.7 },
      "asplit[a1][a2];[a2]flanger=delay=1:depth=2:regen=-40:width=100:speed=0.5:shape=sinusoidal[a3];[a1][a3]amix=inputs=2:weights='0.3 0.7':normalize=0",
    ],
    [
      "a phaser",
      { op: "phaser", rate: 0.5, depth: 0.7, feedback: 1 },
      "aphaser=in_gain=0.6:out_gain=1:delay=3:decay=0.99:speed=0.5:type=s",
    ],
    ["a tremolo", { op: "tremolo", rate: 5, depth: 0 }, "tremolo=f=5:d=0.01"],
    ["a soft clipper", { op: "softclip", drive: 1 }, "volume=1,asoftclip=type=atan:param=1,volume=2"],
    ["a bit crusher", { op: "crusher", bits: 8, hold: 4 }, "acrusher=bits=8:samples=4:mix=1:mode=lin:aa=0:level_in=1:level_out=1"],
    [
      "a ring modulator",
      { op: "ringmod", freq: 55, mix: 0.85 },
      "aeval=exprs='val(0)*(0.15+0.85*sin(2*PI*55*t))|val(1)*(0.15+0.85*sin(2*PI*55*t))':channel_layout=stereo",
    ],
    ["a widener", { op: "widen", width: 1.6 }, "extrastereo=m=1.6:c=0"],
    ["mono", { op: "mono" }, "pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1"],
    ["an auto pan", { op: "autopan", rate: 0.5, depth: 0.8 }, "apulsator=mode=sine:hz=0.5:amount=0.8"],
  ])("writes %s", (_name, op, text) => {
    expect(audio_op_filter(op, fctx())).toBe(text);
  });

  it("writes echo taps, leaving out those that would not sound", () => {
    const echo = (feedback: number, mix: number) => audio_op_filter({ op: "echo", delay: 300, feedback, taps: 6, mix }, fctx());
    expect(echo(0.5, 0.6)).toBe("aecho=in_gain=1:out_gain=1:delays=300|600|900|1200|1500|1800:decays=0.6|0.3|0.15|0.075|0.0375|0.01875");
    expect(echo(0, 0.5)).toBe("aecho=in_gain=1:out_gain=1:delays=300:decays=0.5");
    expect(echo(0.45, 0)).toBe("");
    expect(audio_filter(one("echo", { mix: 0 }), fctx())).toBe("aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");
  });
});

describe("shared curves", () => {
  it.each<[FadeCurve, number, number]>([
    ["tri", 0.5, 0.5],
    ["qsin", 0.5, Math.SQRT1_2],
    ["hsin", 0.5, 0.5],
    ["esin", 0.5, 1 - Math.SQRT1_2],
    ["exp", 1, 1],
    ["exp", 0.5, Math.exp(-11.512925464970227 / 2)],
    ["log", 0, 0],
    ["log", 0.5, 1 + 0.2 * Math.log10(0.5)],
    ["log", 0.001, 0.4],
    ["par", 0.5, 1 - Math.SQRT1_2],
    ["ipar", 0.5, 0.75],
    ["qua", 0.5, 0.25],
    ["cub", 0.5, 0.125],
    ["squ", 0.25, 0.5],
    ["tri", 2, 1],
    ["qsin", -1, 0],
  ])("fade_gain(%s, %s) is %s", (curve, x, g) => {
    expect(fade_gain(curve, x)).toBeCloseTo(g, 12);
  });

  it.each<[number, string[]]>([
    [1, ["atempo=1"]],
    [2, ["atempo=2"]],
    [4, ["atempo=2", "atempo=2"]],
    [5, ["atempo=2", "atempo=2", "atempo=1.25"]],
    [0.3, ["atempo=0.5", "atempo=0.6"]],
    [0.25, ["atempo=0.5", "atempo=0.5"]],
  ])("atempo_chain(%s)", (r, chain) => {
    expect(atempo_chain(r)).toEqual(chain);
  });

  it("converts semitones and decibels", () => {
    expect(semitone_ratio(12)).toBe(2);
    expect(semitone_ratio(-12)).toBe(0.5);
    expect(db_to_gain(20)).toBeCloseTo(10, 12);
    expect(db_to_gain(-6)).toBeCloseTo(0.501187, 6);
  });

  it("gives the reverb's response silence, then noise that falls by 60 dB over the decay", () => {
    const op = { op: "reverb", decay: 1, predelay: 10, damping: 5000, mix: 0.3, seed: 7.13, norm: reverb_norm(1, 48000) } as const;
    expect(reverb_sample(100, 100 / 48000, 0, op)).toBe(0);
    const envelope = (t: number): number => {
      let most = 0;
      for (let n = Math.round(t * 48000); n < Math.round(t * 48000) + 200; n++) {
        most = Math.max(most, Math.abs(reverb_sample(n, n / 48000, 1, op)));
      }
      return most;
    };
    expect(envelope(0.01)).toBeGreaterThan(0.9 * op.norm);
    expect(envelope(1.01) / envelope(0.01)).toBeCloseTo(0.001, 3);
    const x = Math.sin(4800 * 12.9898 + 7.13 + 78.233) * 43758.5453;
    expect(reverb_sample(4800, 0.1, 1, op)).toBeCloseTo(op.norm * (2 * (x - Math.floor(x)) - 1) * Math.exp(-6.907755 * 0.09), 12);
    // Unit energy over the response.
    let energy = 0;
    for (let n = 0; n < 48000 * 1.01; n++) energy += reverb_sample(n, n / 48000, 0, op) ** 2;
    expect(energy).toBeGreaterThan(0.8);
    expect(energy).toBeLessThan(1.25);
  });
});
