// A clip's sound effects as a chain of Web Audio nodes between its voice's input and its gain.
// The operation list is the engine's, the same one the export turns into ffmpeg filters. Gate,
// bit crusher and pitch shift, which Web Audio lacks, run as worklet processors.
import { fade_gain, reverb_sample, type AudioOp } from "@fennlow/engine";

export interface Chain {
  input: AudioNode;
  output: AudioNode;
  /** The fade gain at t seconds into a clip of that duration. */
  gainAt(t: number, duration: number): number;
  dispose(): void;
}

// The processors, registered by one module that each audio context loads once.
export const WORKLET_SOURCE = String.raw`
class Gate extends AudioWorkletProcessor {
  constructor(o) {
    super();
    const p = (o && o.processorOptions) || {};
    this.th = Math.pow(10, (p.threshold ?? -40) / 20);
    this.range = Math.pow(10, (p.range ?? -40) / 20);
    this.ratio = p.ratio ?? 2;
    this.att = Math.exp(-1 / (sampleRate * Math.max(0.001, p.attack ?? 5) / 1000));
    this.rel = Math.exp(-1 / (sampleRate * Math.max(0.001, p.release ?? 100) / 1000));
    this.env = 0;
    this.g = 1;
  }
  process(inputs, outputs) {
    const inp = inputs[0], out = outputs[0];
    if (!inp || inp.length === 0) return true;
    const n = inp[0].length;
    for (let i = 0; i < n; i++) {
      let peak = 0;
      for (let c = 0; c < inp.length; c++) peak = Math.max(peak, Math.abs(inp[c][i]));
      this.env = peak > this.env ? peak : this.env * this.rel + peak * (1 - this.rel);
      const target = this.env >= this.th ? 1 : Math.max(this.range, Math.pow(this.th / Math.max(this.env, 0.000001), 1 - this.ratio));
      const k = target < this.g ? this.rel : this.att;
      this.g = this.g * k + target * (1 - k);
      for (let c = 0; c < out.length; c++) out[c][i] = (inp[c] || inp[0])[i] * this.g;
    }
    return true;
  }
}
class Crusher extends AudioWorkletProcessor {
  constructor(o) {
    super();
    const p = (o && o.processorOptions) || {};
    this.levels = Math.pow(2, (p.bits ?? 8) - 1);
    this.hold = Math.max(1, Math.round(p.hold ?? 1));
    this.count = 0;
    this.held = [0, 0];
  }
  process(inputs, outputs) {
    const inp = inputs[0], out = outputs[0];
    if (!inp || inp.length === 0) return true;
    const n = inp[0].length;
    for (let i = 0; i < n; i++) {
      if (this.count % this.hold === 0) {
        for (let c = 0; c < out.length; c++) this.held[c] = Math.round((inp[c] || inp[0])[i] * this.levels) / this.levels;
      }
      this.count++;
      for (let c = 0; c < out.length; c++) out[c][i] = this.held[c];
    }
    return true;
  }
}
class Pitch extends AudioWorkletProcessor {
  constructor(o) {
    super();
    const p = (o && o.processorOptions) || {};
    this.ratio = p.ratio ?? 1;
    this.S = Math.round(sampleRate * 0.06);
    this.N = 4 * this.S;
    this.ring = [new Float32Array(this.N), new Float32Array(this.N)];
    this.w = 0;
    this.phase = 0;
  }
  read(buf, d) {
    let pos = this.w - d;
    while (pos < 0) pos += this.N;
    const i = Math.floor(pos), f = pos - i;
    return buf[i % this.N] * (1 - f) + buf[(i + 1) % this.N] * f;
  }
  process(inputs, outputs) {
    const inp = inputs[0], out = outputs[0];
    if (!inp || inp.length === 0) return true;
    const n = inp[0].length, S = this.S;
    for (let i = 0; i < n; i++) {
      for (let c = 0; c < 2; c++) this.ring[c][this.w] = (inp[c] || inp[0])[i];
      this.phase = ((this.phase + 1 - this.ratio) % S + S) % S;
      for (let c = 0; c < out.length && c < 2; c++) {
        let sum = 0;
        for (let k = 0; k < 2; k++) {
          const d = (this.phase + k * S / 2) % S;
          sum += this.read(this.ring[c], d) * Math.sin(Math.PI * d / S);
        }
        out[c][i] = sum * 0.7071;
      }
      this.w = (this.w + 1) % this.N;
    }
    return true;
  }
}
registerProcessor("fennlow-gate", Gate);
registerProcessor("fennlow-crusher", Crusher);
registerProcessor("fennlow-pitch", Pitch);
`;

const loaded = new WeakMap<BaseAudioContext, Promise<boolean>>();
const ready = new WeakSet<BaseAudioContext>();

/** Loads the processors once per context; answers whether they are there. */
export function loadWorklets(ctx: BaseAudioContext): Promise<boolean> {
  let p = loaded.get(ctx);
  if (!p) {
    p = (async () => {
      if (!ctx.audioWorklet) return false;
      const url = URL.createObjectURL(new Blob([WORKLET_SOURCE], { type: "application/javascript" }));
      try {
        await ctx.audioWorklet.addModule(url);
        ready.add(ctx);
        return true;
      } catch {
        return false;
      } finally {
        URL.revokeObjectURL(url);
      }
    })();
    loaded.set(ctx, p);
  }
  return p;
}

/** The fade gain of the fade operations in a list. */
export function fadeGainAt(ops: readonly AudioOp[], t: number, duration: number): number {
  let g = 1;
  for (const op of ops) {
    if (op.op !== "fade") continue;
    if (op.fadeIn > 0 && t < op.fadeIn) g *= fade_gain(op.curve, t / op.fadeIn);
    if (op.fadeOut > 0 && t > duration - op.fadeOut) g *= fade_gain(op.curve, (duration - t) / op.fadeOut);
  }
  return g;
}

/** The compressor's ratio as Web Audio takes it. */
export const compressorRatio = (ratio: number) => Math.max(1, Math.min(20, ratio));

export function buildChain(ctx: BaseAudioContext, ops: readonly AudioOp[]): Chain {
  const nodes: AudioNode[] = [];
  const oscillators: OscillatorNode[] = [];
  const keep = <T extends AudioNode>(n: T): T => {
    nodes.push(n);
    return n;
  };
  const gain = (v: number) => {
    const g = keep(ctx.createGain());
    g.gain.value = v;
    return g;
  };
  const lfo = (param: AudioParam, rate: number, depth: number) => {
    const o = ctx.createOscillator();
    o.frequency.value = rate;
    const d = keep(ctx.createGain());
    d.gain.value = depth;
    o.connect(d).connect(param);
    o.start();
    oscillators.push(o);
    nodes.push(o);
  };
  const input = gain(1);
  let cur: AudioNode = input;
  const then = (n: AudioNode) => {
    cur.connect(n);
    cur = n;
  };
  /** Dry and wet paths summed; `wet` gets the current signal and answers its end. */
  const parallel = (dry: number, wet: (from: AudioNode) => AudioNode, wetGain = 1) => {
    const sum = gain(1);
    cur.connect(gain(dry)).connect(sum);
    wet(cur).connect(gain(wetGain)).connect(sum);
    cur = sum;
  };
  const matrix = (a: number, b: number, c: number, d: number) => {
    const split = keep(ctx.createChannelSplitter(2));
    const merge = keep(ctx.createChannelMerger(2));
    const toStereo = gain(1);
    toStereo.channelCount = 2;
    toStereo.channelCountMode = "explicit";
    toStereo.channelInterpretation = "speakers";
    cur.connect(toStereo).connect(split);
    const route = (from: number, to: number, k: number) => split.connect(gain(k), from).connect(merge, 0, to);
    route(0, 0, a);
    route(1, 0, b);
    route(0, 1, c);
    route(1, 1, d);
    cur = merge;
  };
  const worklet = (name: string, options: Record<string, number>) => {
    if (!ready.has(ctx)) return;
    try {
      then(
        keep(
          new AudioWorkletNode(ctx, name, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: options }),
        ),
      );
    } catch {
      // The sound passes unchanged.
    }
  };

  for (const op of ops) {
    switch (op.op) {
      case "biquad": {
        const f = keep(ctx.createBiquadFilter());
        f.type = op.type;
        f.frequency.value = op.freq;
        f.Q.value = op.q;
        f.gain.value = op.gain;
        then(f);
        break;
      }
      case "gain":
        then(gain(Math.pow(10, op.db / 20)));
        break;
      case "normalise":
        then(gain(Math.pow(10, (op.gainDb ?? 0) / 20)));
        break;
      case "compressor": {
        const c = keep(ctx.createDynamicsCompressor());
        c.threshold.value = op.threshold;
        c.ratio.value = compressorRatio(op.ratio);
        c.knee.value = op.knee;
        c.attack.value = op.attack / 1000;
        c.release.value = op.release / 1000;
        then(c);
        if (op.makeup !== 0) then(gain(Math.pow(10, op.makeup / 20)));
        break;
      }
      case "limiter": {
        const c = keep(ctx.createDynamicsCompressor());
        c.threshold.value = op.ceiling;
        c.ratio.value = 20;
        c.knee.value = 0;
        c.attack.value = 0.003;
        c.release.value = op.release / 1000;
        then(c);
        break;
      }
      case "gate":
        worklet("fennlow-gate", { threshold: op.threshold, ratio: op.ratio, attack: op.attack, release: op.release, range: op.range });
        break;
      case "denoise":
        worklet("fennlow-gate", { threshold: op.floor + 6, ratio: 2, attack: 5, release: 120, range: -op.reduction });
        break;
      case "deesser": {
        const f = keep(ctx.createBiquadFilter());
        f.type = "peaking";
        f.frequency.value = op.freq;
        f.Q.value = 2;
        f.gain.value = -12 * op.intensity;
        then(f);
        break;
      }
      case "reverb": {
        const rate = ctx.sampleRate;
        const length = Math.max(1, Math.ceil((op.predelay / 1000 + op.decay) * rate));
        const impulse = ctx.createBuffer(2, length, rate);
        for (let c = 0; c < 2; c++) {
          const data = impulse.getChannelData(c);
          for (let i = 0; i < length; i++) data[i] = reverb_sample(i, i / rate, c, op);
        }
        parallel(
          1 - op.mix,
          (from) => {
            const conv = keep(ctx.createConvolver());
            conv.normalize = false;
            conv.buffer = impulse;
            const lp = keep(ctx.createBiquadFilter());
            lp.type = "lowpass";
            lp.frequency.value = op.damping;
            lp.Q.value = 0.707;
            from.connect(conv).connect(lp);
            return lp;
          },
          op.mix,
        );
        break;
      }
      case "echo": {
        const sum = gain(1);
        cur.connect(sum);
        for (let r = 0; r < op.taps; r++) {
          const d = keep(ctx.createDelay(10));
          d.delayTime.value = Math.min(10, (op.delay * (r + 1)) / 1000);
          cur
            .connect(d)
            .connect(gain(op.mix * Math.pow(op.feedback, r)))
            .connect(sum);
        }
        cur = sum;
        break;
      }
      case "chorus":
      case "flanger": {
        const flanger = op.op === "flanger";
        parallel(
          flanger ? 1 - op.mix : 1,
          (from) => {
            const d = keep(ctx.createDelay(0.2));
            d.delayTime.value = (op.delay + op.depth / 2) / 1000;
            lfo(d.delayTime, op.rate, op.depth / 2000);
            from.connect(d);
            if (flanger && op.op === "flanger" && op.regen !== 0) d.connect(gain(op.regen)).connect(d);
            return d;
          },
          op.mix,
        );
        break;
      }
      case "phaser": {
        parallel(
          0.6,
          (from) => {
            const first = keep(ctx.createBiquadFilter());
            let last: BiquadFilterNode = first;
            const filters = [first];
            for (let k = 1; k < 4; k++) filters.push(keep(ctx.createBiquadFilter()));
            for (const f of filters) {
              f.type = "allpass";
              f.frequency.value = 700;
              f.Q.value = 0.7;
              lfo(f.frequency, op.rate, 600 * op.depth);
            }
            from.connect(first);
            for (let k = 1; k < 4; k++) {
              last.connect(filters[k]);
              last = filters[k];
            }
            if (op.feedback !== 0) last.connect(gain(op.feedback * 0.6)).connect(first);
            return last;
          },
          0.6,
        );
        break;
      }
      case "tremolo": {
        const g = gain(1 - op.depth / 2);
        lfo(g.gain, op.rate, op.depth / 2);
        then(g);
        break;
      }
      case "softclip": {
        const ws = keep(ctx.createWaveShaper());
        const n = 4097;
        const curve = new Float32Array(n);
        const drive = op.drive || 1e-6;
        for (let i = 0; i < n; i++) {
          const x = (i / (n - 1)) * 2 - 1;
          curve[i] = Math.atan(drive * x) / Math.atan(drive);
        }
        ws.curve = curve;
        ws.oversample = "2x";
        then(ws);
        break;
      }
      case "crusher":
        worklet("fennlow-crusher", { bits: op.bits, hold: op.hold });
        break;
      case "pitch":
        worklet("fennlow-pitch", { ratio: Math.pow(2, op.semitones / 12) });
        break;
      case "ringmod": {
        const g = gain(1 - op.mix);
        lfo(g.gain, op.freq, op.mix);
        then(g);
        break;
      }
      case "widen":
        matrix((1 + op.width) / 2, (1 - op.width) / 2, (1 - op.width) / 2, (1 + op.width) / 2);
        break;
      case "mono":
        matrix(0.5, 0.5, 0.5, 0.5);
        break;
      case "autopan": {
        const p = keep(ctx.createStereoPanner());
        p.pan.value = 0;
        lfo(p.pan, op.rate, op.depth);
        then(p);
        break;
      }
      case "fade":
        break;
    }
  }
  const output = cur;
  return {
    input,
    output,
    gainAt: (t, duration) => fadeGainAt(ops, t, duration),
    dispose() {
      for (const o of oscillators) {
        try {
          o.stop();
        } catch {
          // Already stopped.
        }
      }
      for (const n of nodes) n.disconnect();
    },
  };
}
