// Integrated loudness (ITU-R BS.1770): K-weighting, 400 ms blocks every 100 ms, the absolute
// gate at −70 LUFS and the relative gate 10 LU below the mean of the kept blocks.

interface Biquad {
  b0: number;
  b1: number;
  b2: number;
  a1: number;
  a2: number;
}

/** The K-weighting's two stages computed for the actual sample rate. */
export function kWeighting(rate: number): [Biquad, Biquad] {
  // High shelf.
  let f0 = 1681.974450955533;
  const G = 3.999843853973347;
  let Q = 0.7071752369554196;
  let K = Math.tan((Math.PI * f0) / rate);
  const Vh = Math.pow(10, G / 20);
  const Vb = Math.pow(Vh, 0.4996667741545416);
  let a0 = 1 + K / Q + K * K;
  const shelf: Biquad = {
    b0: (Vh + (Vb * K) / Q + K * K) / a0,
    b1: (2 * (K * K - Vh)) / a0,
    b2: (Vh - (Vb * K) / Q + K * K) / a0,
    a1: (2 * (K * K - 1)) / a0,
    a2: (1 - K / Q + K * K) / a0,
  };
  // High pass.
  f0 = 38.13547087602444;
  Q = 0.5003270373238773;
  K = Math.tan((Math.PI * f0) / rate);
  a0 = 1 + K / Q + K * K;
  const high: Biquad = { b0: 1, b1: -2, b2: 1, a1: (2 * (K * K - 1)) / a0, a2: (1 - K / Q + K * K) / a0 };
  return [shelf, high];
}

/**
 * Adds the squares of one channel after both K-weighting stages into segment sums, from the
 * frame `pos` of the whole sound on; `state` carries the filters from one piece to the next.
 */
function addWeightedSquares(
  samples: Float32Array,
  frames: number,
  channels: number,
  c: number,
  shelf: Biquad,
  high: Biquad,
  seg: number,
  sums: Float64Array,
  pos: number,
  state: Float64Array,
): void {
  let x1 = state[0],
    x2 = state[1],
    y1 = state[2],
    y2 = state[3];
  let u1 = state[4],
    u2 = state[5],
    z1 = state[6],
    z2 = state[7];
  for (let s = Math.floor(pos / seg), i = 0, j = c; i < frames; s++) {
    let acc = 0;
    for (const end = Math.min(frames, (s + 1) * seg - pos); i < end; i++, j += channels) {
      const x = samples[j];
      const y = shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a1 * y1 - shelf.a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      const z = high.b0 * y + high.b1 * u1 + high.b2 * u2 - high.a1 * z1 - high.a2 * z2;
      u2 = u1;
      u1 = y;
      z2 = z1;
      z1 = z;
      acc += z * z;
    }
    sums[s] += acc;
  }
  state.set([x1, x2, y1, y2, u1, u2, z1, z2]);
}

/**
 * Integrated loudness of a sound that arrives in pieces (interleaved, whole frames each): only
 * the K-weighted energy of each hop is kept, never the samples.
 */
export class LoudnessMeter {
  private readonly filters: [Biquad, Biquad];
  private readonly block: number;
  private readonly hop: number;
  private readonly seg: number;
  private readonly state: Float64Array;
  private sums = new Float64Array(1024);
  private frames = 0;

  constructor(
    private readonly rate: number,
    private readonly channels = 2,
  ) {
    this.filters = kWeighting(rate);
    this.block = Math.round(0.4 * rate);
    this.hop = Math.round(0.1 * rate);
    // Squared K-weighted samples summed over channels and over segments that blocks and hops
    // are whole numbers of (a hop at the usual rates).
    this.seg = this.block % this.hop === 0 ? this.hop : 1;
    this.state = new Float64Array(8 * Math.max(0, channels));
  }

  feed(samples: Float32Array): void {
    const { rate, channels, seg } = this;
    if (!(rate > 0) || channels < 1) return;
    const frames = Math.floor(samples.length / channels);
    const need = Math.ceil((this.frames + frames) / seg);
    if (need > this.sums.length) {
      const grown = new Float64Array(Math.max(need, 2 * this.sums.length));
      grown.set(this.sums);
      this.sums = grown;
    }
    const [shelf, high] = this.filters;
    for (let c = 0; c < channels; c++) {
      addWeightedSquares(samples, frames, channels, c, shelf, high, seg, this.sums, this.frames, this.state.subarray(8 * c, 8 * c + 8));
    }
    this.frames += frames;
  }

  /** LUFS; −Infinity when no block passes the absolute gate. A single channel counts as two. */
  finish(): number {
    const { rate, channels, block, hop, seg, sums, frames } = this;
    if (!(rate > 0) || channels < 1 || frames < block) return -Infinity;
    const weight = channels === 1 ? 2 : 1;
    const perBlock = block / seg;
    const perHop = hop / seg;
    const powers: number[] = [];
    for (let s = 0; (s + perBlock) * seg <= frames; s += perHop) {
      let sum = 0;
      for (let k = 0; k < perBlock; k++) sum += sums[s + k];
      const p = (sum * weight) / block;
      if (-0.691 + 10 * Math.log10(p) > -70) powers.push(p);
    }
    if (powers.length === 0) return -Infinity;
    const mean = powers.reduce((x, y) => x + y, 0) / powers.length;
    const gate = -0.691 + 10 * Math.log10(mean) - 10;
    const above = powers.filter((p) => -0.691 + 10 * Math.log10(p) > gate);
    const kept = above.length ? above : powers;
    return -0.691 + 10 * Math.log10(kept.reduce((x, y) => x + y, 0) / kept.length);
  }
}

/**
 * Integrated loudness in LUFS of interleaved samples; −Infinity when no block passes the
 * absolute gate. A single channel counts as two identical channels.
 */
export function integratedLoudness(samples: Float32Array, rate: number, channels = 2): number {
  const meter = new LoudnessMeter(rate, channels);
  meter.feed(samples);
  return meter.finish();
}
