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

function filter(x: Float32Array | Float64Array, f: Biquad, out: Float64Array): void {
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (let i = 0; i < x.length; i++) {
    const xi = x[i];
    const y = f.b0 * xi + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = xi;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
}

/**
 * Integrated loudness in LUFS of interleaved samples; −Infinity when no block passes the
 * absolute gate. A single channel counts as two identical channels.
 */
export function integratedLoudness(samples: Float32Array, rate: number, channels = 2): number {
  if (!(rate > 0) || channels < 1) return -Infinity;
  const frames = Math.floor(samples.length / channels);
  const block = Math.round(0.4 * rate);
  const hop = Math.round(0.1 * rate);
  if (frames < block) return -Infinity;
  const [shelf, high] = kWeighting(rate);
  // Squared K-weighted samples summed over channels, as prefix sums for the blocks.
  const prefix = new Float64Array(frames + 1);
  const ch = new Float64Array(frames);
  const a = new Float64Array(frames);
  const b = new Float64Array(frames);
  const sq = new Float64Array(frames);
  for (let c = 0; c < channels; c++) {
    for (let i = 0; i < frames; i++) ch[i] = samples[i * channels + c];
    filter(ch, shelf, a);
    filter(a, high, b);
    for (let i = 0; i < frames; i++) sq[i] += b[i] * b[i];
  }
  const weight = channels === 1 ? 2 : 1;
  for (let i = 0; i < frames; i++) prefix[i + 1] = prefix[i] + sq[i] * weight;
  const powers: number[] = [];
  for (let s = 0; s + block <= frames; s += hop) {
    const p = (prefix[s + block] - prefix[s]) / block;
    if (-0.691 + 10 * Math.log10(p) > -70) powers.push(p);
  }
  if (powers.length === 0) return -Infinity;
  const mean = powers.reduce((x, y) => x + y, 0) / powers.length;
  const gate = -0.691 + 10 * Math.log10(mean) - 10;
  const above = powers.filter((p) => -0.691 + 10 * Math.log10(p) > gate);
  const kept = above.length ? above : powers;
  return -0.691 + 10 * Math.log10(kept.reduce((x, y) => x + y, 0) / kept.length);
}
