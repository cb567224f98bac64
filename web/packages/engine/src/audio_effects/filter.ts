// The ffmpeg filter text of the audio operations.
import { ff_number as n } from "../expr/ffmpeg";
import type { EffectInstance } from "../project/types";
import { clamp } from "../util/json";
import { audio_ops } from "./catalogue";
import { type AudioFilterContext, type AudioOp, atempo_chain, db_to_gain, semitone_ratio } from "./ops";

function biquad_filter(op: Extract<AudioOp, { op: "biquad" }>): string {
  const f = n(op.freq);
  switch (op.type) {
    // Shelves use slope 1 whatever q is.
    case "lowshelf":
      return "lowshelf=f=" + f + ":t=s:w=1:g=" + n(op.gain);
    case "highshelf":
      return "highshelf=f=" + f + ":t=s:w=1:g=" + n(op.gain);
    case "peaking":
      return "equalizer=f=" + f + ":t=q:w=" + n(op.q) + ":g=" + n(op.gain);
    case "lowpass":
      return "lowpass=f=" + f + ":t=q:w=" + n(op.q) + ":p=2";
    case "highpass":
      return "highpass=f=" + f + ":t=q:w=" + n(op.q) + ":p=2";
    case "bandpass":
      return "bandpass=f=" + f + ":t=q:w=" + n(op.q);
    case "notch":
      return "bandreject=f=" + f + ":t=q:w=" + n(op.q);
  }
}

function reverb_filter(op: Extract<AudioOp, { op: "reverb" }>, ctx: AudioFilterContext): string {
  const pd = op.predelay / 1000;
  const total = pd + op.decay;
  // The impulse response of `reverb_sample`, computed by aevalsrc.
  const ch = (c: number): string => {
    const s = "sin(n*12.9898+" + n(op.seed + c * 78.233) + ")*43758.5453";
    return (
      n(op.norm) + "*if(lt(t," + n(pd) + "),0,(2*(" + s + "-floor(" + s + "))-1)*exp(-6.907755*(t-" + n(pd) + ")/" + n(op.decay) + "))"
    );
  };
  const [l1, l2, l3, l4] = [ctx.label(), ctx.label(), ctx.label(), ctx.label()];
  // "gtype=-1" takes the response as it is (the norm above gives it unit energy); this
  // ffmpeg has no "irnorm" option, whose -1 means the same.
  return (
    "asplit[" +
    l1 +
    "][" +
    l2 +
    "];aevalsrc=exprs='" +
    ch(0) +
    "|" +
    ch(1) +
    "':s=" +
    Math.round(ctx.sampleRate) +
    ":d=" +
    n(total) +
    ",aformat=sample_fmts=fltp:channel_layouts=stereo[" +
    l3 +
    "];[" +
    l2 +
    "][" +
    l3 +
    "]afir=dry=1:wet=1:gtype=-1:irgain=1:maxir=" +
    n(Math.min(60, total + 1)) +
    ",lowpass=f=" +
    n(op.damping) +
    ":p=2[" +
    l4 +
    "];[" +
    l1 +
    "][" +
    l4 +
    "]amix=inputs=2:weights='" +
    n(1 - op.mix) +
    " " +
    n(op.mix) +
    "':normalize=0:duration=first"
  );
}

function echo_filter(op: Extract<AudioOp, { op: "echo" }>): string {
  // aecho refuses a decay of 0, so taps whose decay writes as 0 are left out.
  const delays: string[] = [];
  const decays: string[] = [];
  for (let k = 1; k <= op.taps; k++) {
    const decay = n(op.mix * Math.pow(op.feedback, k - 1));
    if (decay === "0") continue;
    delays.push(n(op.delay * k));
    decays.push(decay);
  }
  if (delays.length === 0) return "";
  return "aecho=in_gain=1:out_gain=1:delays=" + delays.join("|") + ":decays=" + decays.join("|");
}

/** The filter text of one operation ("" for one that does nothing). */
export function audio_op_filter(op: AudioOp, ctx: AudioFilterContext): string {
  const sr = Math.round(ctx.sampleRate);
  switch (op.op) {
    case "biquad":
      return biquad_filter(op);
    case "gain":
      return "volume=" + n(op.db) + "dB";
    case "compressor":
      return (
        "acompressor=threshold=" +
        n(db_to_gain(op.threshold)) +
        ":ratio=" +
        n(op.ratio) +
        ":attack=" +
        n(op.attack) +
        ":release=" +
        n(op.release) +
        ":knee=" +
        n(clamp(db_to_gain(op.knee), 1, 8)) +
        ":makeup=" +
        n(Math.min(64, db_to_gain(op.makeup)))
      );
    case "limiter":
      return "alimiter=limit=" + n(db_to_gain(op.ceiling)) + ":attack=5:release=" + n(op.release) + ":level=disabled";
    case "gate":
      return (
        "agate=threshold=" +
        n(db_to_gain(op.threshold)) +
        ":ratio=" +
        n(op.ratio) +
        ":attack=" +
        n(op.attack) +
        ":release=" +
        n(op.release) +
        ":range=" +
        n(Math.max(0.000001, db_to_gain(op.range)))
      );
    case "denoise":
      return "afftdn=nr=" + n(Math.min(97, op.reduction)) + ":nf=" + n(clamp(op.floor, -80, -20));
    case "deesser":
      return "deesser=i=" + n(op.intensity) + ":m=0.5:f=" + n(Math.min(1, op.freq / (sr / 2))) + ":s=o";
    case "reverb":
      return reverb_filter(op, ctx);
    case "echo":
      return echo_filter(op);
    case "chorus":
      return (
        "chorus=in_gain=1:out_gain=1:delays=" + n(op.delay) + ":decays=" + n(op.mix) + ":speeds=" + n(op.rate) + ":depths=" + n(op.depth)
      );
    case "flanger": {
      const [l1, l2, l3] = [ctx.label(), ctx.label(), ctx.label()];
      return (
        "asplit[" +
        l1 +
        "][" +
        l2 +
        "];[" +
        l2 +
        "]flanger=delay=" +
        n(op.delay) +
        ":depth=" +
        n(op.depth) +
        ":regen=" +
        n(op.regen * 100) +
        ":width=100:speed=" +
        n(op.rate) +
        ":shape=sinusoidal[" +
        l3 +
        "];[" +
        l1 +
        "][" +
        l3 +
        "]amix=inputs=2:weights='" +
        n(1 - op.mix) +
        " " +
        n(op.mix) +
        "':normalize=0"
      );
    }
    case "phaser":
      return "aphaser=in_gain=0.6:out_gain=1:delay=3:decay=" + n(Math.min(0.99, op.feedback)) + ":speed=" + n(op.rate) + ":type=s";
    case "tremolo":
      return "tremolo=f=" + n(op.rate) + ":d=" + n(clamp(op.depth, 0.01, 1));
    case "softclip":
      // The last volume restores full level after the atan curve.
      return "volume=" + n(op.drive) + ",asoftclip=type=atan:param=1,volume=" + n(1 / ((2 / Math.PI) * Math.atan(op.drive)));
    case "crusher":
      return "acrusher=bits=" + n(op.bits) + ":samples=" + n(op.hold) + ":mix=1:mode=lin:aa=0:level_in=1:level_out=1";
    case "pitch": {
      const r = semitone_ratio(op.semitones);
      if (ctx.filters.includes("rubberband")) return "rubberband=pitch=" + n(r) + ":transients=smooth";
      // The resampler's output layout is named: this ffmpeg cannot choose one for "atempo"
      // in some chains (a bit crusher before two pitch shifts, for one).
      return ["asetrate=" + Math.round(sr * r), "aresample=" + sr + ":ochl=stereo", ...atempo_chain(1 / r)].join(",");
    }
    case "ringmod": {
      const ch = (c: number): string => "val(" + c + ")*(" + n(1 - op.mix) + "+" + n(op.mix) + "*sin(2*PI*" + n(op.freq) + "*t))";
      return "aeval=exprs='" + ch(0) + "|" + ch(1) + "':channel_layout=stereo";
    }
    case "widen":
      return "extrastereo=m=" + n(op.width) + ":c=0";
    case "mono":
      return "pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1";
    case "autopan":
      return "apulsator=mode=sine:hz=" + n(op.rate) + ":amount=" + n(op.depth);
    case "fade": {
      const parts: string[] = [];
      if (op.fadeIn > 0) parts.push("afade=t=in:st=" + n(ctx.head) + ":d=" + n(op.fadeIn) + ":curve=" + op.curve);
      if (op.fadeOut > 0) {
        parts.push("afade=t=out:st=" + n(ctx.head + ctx.duration - op.fadeOut) + ":d=" + n(op.fadeOut) + ":curve=" + op.curve);
      }
      return parts.join(",");
    }
    case "normalise":
      return op.gainDb !== undefined ? "volume=" + n(op.gainDb) + "dB" : "loudnorm=I=" + n(op.target) + ":TP=-1.5:LRA=11,aresample=" + sr;
    default:
      return "anull";
  }
}

/** The filter text of a clip's sound effects, ending in stereo float at the sample rate; "" without operations. */
export function audio_filter(effects: readonly EffectInstance[], ctx: AudioFilterContext): string {
  const ops = audio_ops(effects, ctx);
  if (ops.length === 0) return "";
  const texts = ops.map((op) => audio_op_filter(op, ctx)).filter((t) => t !== "");
  texts.push("aformat=sample_fmts=fltp:sample_rates=" + Math.round(ctx.sampleRate) + ":channel_layouts=stereo");
  return texts.join(",");
}
