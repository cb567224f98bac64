// Beat detection on one channel of sound: an onset curve from spectral flux, the tempo from
// its autocorrelation, beats tracked by dynamic programming, then each beat moved onto the
// steepest rise of the sound's energy, and the bar's first beats from the low band.
import type { Beats } from "@fennlow/engine";

export const EMPTY_BEATS: Readonly<Beats> = Object.freeze({ bpm: 0, beats: [], downbeats: [], confidence: 0 });

const ONSET_RATE = 11_025;
const N = 512;
const HOP = 128;

const empty = (): Beats => ({ bpm: 0, beats: [], downbeats: [], confidence: 0 });
const round = (x: number, d: number) => Math.round(x * 10 ** d) / 10 ** d;

const twiddles = new Map<number, { cos: Float64Array; sin: Float64Array }>();

/** In-place radix-2 FFT of a power-of-two size. */
export function fft(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  let tw = twiddles.get(n);
  if (!tw) {
    tw = { cos: new Float64Array(n / 2), sin: new Float64Array(n / 2) };
    for (let k = 0; k < n / 2; k++) {
      tw.cos[k] = Math.cos((-2 * Math.PI * k) / n);
      tw.sin[k] = Math.sin((-2 * Math.PI * k) / n);
    }
    twiddles.set(n, tw);
  }
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      let t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const half = len >> 1;
    const stride = n / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < half; k++) {
        const cr = tw.cos[k * stride];
        const ci = tw.sin[k * stride];
        const a = i + k;
        const b = a + half;
        const xr = re[b] * cr - im[b] * ci;
        const xi = re[b] * ci + im[b] * cr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}

/**
 * Spectral flux per frame (all bins, and the band under about 250 Hz). Frames are real, so two
 * go through one complex transform (one as the real part, the next as the imaginary part) and
 * are told apart by the transform's symmetry: half the transforms.
 */
function onsetFlux(x: Float32Array, rate: number): { flux: Float64Array; low: Float64Array } {
  const frames = x.length >= N ? Math.floor((x.length - N) / HOP) + 1 : 0;
  const flux = new Float64Array(frames);
  const low = new Float64Array(frames);
  const lowBins = Math.max(2, Math.round((250 / rate) * N));
  const hann = new Float64Array(N);
  for (let n = 0; n < N; n++) hann[n] = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / N);
  const re = new Float64Array(N);
  const im = new Float64Array(N);
  let prev = new Float64Array(N / 2);
  let a = new Float64Array(N / 2);
  let b = new Float64Array(N / 2);
  // The flux of frame f from its log magnitudes and those of the frame before.
  const fluxOf = (f: number, cur: Float64Array) => {
    if (f === 0) return;
    let sum = 0;
    let sumLow = 0;
    for (let k = 1; k < N / 2; k++) {
      const d = cur[k] - prev[k];
      if (d > 0) {
        sum += d;
        if (k < lowBins) sumLow += d;
      }
    }
    flux[f] = sum;
    low[f] = sumLow;
  };
  for (let f = 0; f < frames; f += 2) {
    const o = f * HOP;
    const pair = f + 1 < frames;
    for (let n = 0; n < N; n++) {
      re[n] = x[o + n] * hann[n];
      im[n] = pair ? x[o + HOP + n] * hann[n] : 0;
    }
    fft(re, im);
    // Bin k of the first frame is (Z[k] + conj Z[N−k]) / 2, of the second (Z[k] − conj Z[N−k]) / 2i;
    // 100 × |X| is 50 × the magnitude of the sums below.
    for (let k = 1; k < N / 2; k++) {
      const zr = re[k];
      const zi = im[k];
      const wr = re[N - k];
      const wi = im[N - k];
      const ar = zr + wr;
      const ai = zi - wi;
      const br = zi + wi;
      const bi = wr - zr;
      a[k] = Math.log(1 + 50 * Math.sqrt(ar * ar + ai * ai));
      b[k] = Math.log(1 + 50 * Math.sqrt(br * br + bi * bi));
    }
    fluxOf(f, a);
    let t = prev;
    prev = a;
    a = t;
    if (!pair) break;
    fluxOf(f + 1, b);
    t = prev;
    prev = b;
    b = t;
  }
  return { flux, low };
}

/** Less the local mean over ±w frames, positive part, over the root mean square. */
function normalise(c: Float64Array, w: number): Float64Array {
  const n = c.length;
  const prefix = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i] + c[i];
  const out = new Float64Array(n);
  let sq = 0;
  for (let i = 0; i < n; i++) {
    const lo = Math.max(0, i - w);
    const hi = Math.min(n - 1, i + w);
    const v = c[i] - (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1);
    out[i] = v > 0 ? v : 0;
    sq += out[i] * out[i];
  }
  const rms = Math.sqrt(sq / Math.max(1, n)) || 1;
  for (let i = 0; i < n; i++) out[i] /= rms;
  return out;
}

/** A one-pole low pass at 150 Hz run forward and backward. */
function lowPass(x: Float32Array, rate: number): { y: Float32Array; total: number; low: number } {
  const a = 1 - Math.exp((-2 * Math.PI * 150) / rate);
  const n = x.length;
  const y = new Float32Array(n);
  let s = 0;
  let total = 0;
  for (let i = 0; i < n; i++) {
    const v = x[i];
    total += v * v;
    s += a * (v - s);
    y[i] = s;
  }
  s = 0;
  let low = 0;
  for (let i = n - 1; i >= 0; i--) {
    s += a * (y[i] - s);
    y[i] = s;
    low += s * s;
  }
  return { y, total, low };
}

function argmaxIn(c: Float64Array, lo: number, hi: number): number {
  let best = Math.max(0, lo);
  for (let i = Math.max(0, lo); i <= Math.min(c.length - 1, hi); i++) if (c[i] > c[best]) best = i;
  return best;
}

export function detectBeats(samples: Float32Array, rate: number, minBpm = 60, maxBpm = 200): Beats {
  if (!(rate > 0) || samples.length < 2 * rate) return empty();
  const factor = Math.max(1, Math.round(rate / ONSET_RATE));
  const dsRate = rate / factor;
  const ds = new Float32Array(Math.floor(samples.length / factor));
  for (let i = 0; i < ds.length; i++) {
    let s = 0;
    for (let k = 0; k < factor; k++) s += samples[i * factor + k];
    ds[i] = s / factor;
  }
  const frameRate = dsRate / HOP;
  const { flux, low } = onsetFlux(ds, dsRate);
  const n = flux.length;
  if (n < 16) return empty();
  const w = Math.round(0.15 * frameRate);
  const nf = normalise(flux, w);

  const { y: lp, total, low: lowE } = lowPass(samples, rate);
  const bassHeavy = total > 0 && lowE > 0.25 * total;
  let curve = nf;
  if (bassHeavy) {
    const nl = normalise(low, w);
    curve = new Float64Array(n);
    for (let i = 0; i < n; i++) curve[i] = nl[i] + 0.35 * nf[i];
  }
  if (!curve.some((v) => v > 0)) return empty();

  // Tempo.
  const s = new Float64Array(n);
  const at = (i: number) => (i >= 0 && i < n ? curve[i] : 0);
  for (let i = 0; i < n; i++) s[i] = 0.4 * at(i) + 0.25 * (at(i - 1) + at(i + 1)) + 0.05 * (at(i - 2) + at(i + 2));
  const lagLo = Math.floor((60 * frameRate) / maxBpm);
  const lagHi = Math.ceil((60 * frameRate) / minBpm);
  const maxLag = Math.min(n - 1, 4 * lagHi + 2);
  const ac = new Float64Array(maxLag + 1);
  for (let L = 0; L <= maxLag; L++) {
    let sum = 0;
    for (let i = 0; i + L < n; i++) sum += s[i] * s[i + L];
    ac[L] = sum / (n - L);
  }
  const acAt = (L: number) => {
    if (L < 0 || L > maxLag) return 0;
    const i = Math.floor(L);
    const f = L - i;
    return i + 1 <= maxLag ? ac[i] * (1 - f) + ac[i + 1] * f : ac[i];
  };
  let best = -Infinity;
  let period = lagLo;
  for (let k = 0; lagLo + k * 0.1 <= lagHi + 1e-9; k++) {
    const L = lagLo + k * 0.1;
    if (L <= 0) continue;
    const bpm = (60 * frameRate) / L;
    const score = (acAt(L) + 0.5 * acAt(2 * L) + 0.33 * acAt(3 * L) + 0.25 * acAt(4 * L)) * Math.exp(-0.5 * (Math.log2(bpm / 120) / 1.2) ** 2);
    if (score > best) {
      best = score;
      period = L;
    }
  }
  const strength = ac[0] > 0 ? Math.min(1, acAt(period) / ac[0]) : 0;

  // Beat tracking.
  const score = new Float64Array(n);
  const pred = new Int32Array(n).fill(-1);
  const far = Math.round(2 * period);
  const near = Math.max(1, Math.round(period / 2));
  const penalty = new Float64Array(far + 1);
  for (let d = 1; d <= far; d++) penalty[d] = 100 * Math.log(d / period) ** 2;
  for (let f = 0; f < n; f++) {
    let bestPrev = -Infinity;
    let bestE = -1;
    for (let e = Math.max(0, f - far); e <= f - near; e++) {
      const v = score[e] - penalty[f - e];
      if (v > bestPrev) {
        bestPrev = v;
        bestE = e;
      }
    }
    score[f] = curve[f];
    if (bestE >= 0 && bestPrev > 0) {
      score[f] += bestPrev;
      pred[f] = bestE;
    }
  }
  let end = n - 1;
  for (let f = Math.max(0, n - Math.ceil(period)); f < n; f++) if (score[f] > score[end]) end = f;
  let frames: number[] = [];
  for (let f = end; f >= 0; f = pred[f]) frames.push(f);
  frames.reverse();
  if (frames.length < 2) return empty();

  const win = Math.max(1, Math.floor(period / 4));
  frames = frames.map((f) => argmaxIn(curve, f - win, f + win));
  let D = 0;
  for (const f of frames) D = Math.max(D, curve[f]);
  // Beats before the first one found, while the onsets there stay clear.
  for (;;) {
    const expected = Math.round(frames[0] - period);
    const hi = Math.min(expected + win, frames[0] - 1);
    const lo = expected - win;
    if (hi < 0 || lo > hi) break;
    const f = argmaxIn(curve, lo, hi);
    if (!(curve[f] > 0.1 * D) || f >= frames[0]) break;
    frames.unshift(f);
  }

  // Exact times on the steepest rise of the energy.
  const sig = bassHeavy ? lp : samples;
  const lead = bassHeavy ? 0.02 : 0.004;
  const step = Math.max(1, Math.round(rate / 1000));
  // The lead window in whole steps, so that sums per step make every window.
  const leadSteps = Math.max(1, Math.round((lead * rate) / step));
  const leadN = leadSteps * step;
  const chunks = Math.floor(sig.length / step);
  const cs = new Float64Array(chunks + 1);
  for (let k = 0, i = 0; k < chunks; k++) {
    let acc = 0;
    for (const end = i + step; i < end; i++) acc += sig[i] * sig[i];
    cs[k + 1] = cs[k] + acc;
  }
  const steps = Math.max(0, chunks - leadSteps + 1);
  const energy = new Float64Array(steps);
  for (let k = 0; k < steps; k++) energy[k] = Math.log(1e-9 + (cs[k + leadSteps] - cs[k]) / leadN);
  const rise = (k: number) => (k > 0 && k < steps ? Math.max(0, energy[k] - energy[k - 1]) : 0);
  const periodSec = (period * HOP) / dsRate;
  const reach = Math.min(0.08, periodSec / 3);
  const exact = (f: number): number => {
    if (f === 0) return 0;
    const t = (f * HOP + 256) / dsRate;
    const lo = Math.max(1, Math.floor(((t - reach) * rate) / step));
    const hi = Math.min(steps - 1, Math.ceil(((t + reach) * rate) / step));
    let k = -1;
    let top = 0;
    for (let i = lo; i <= hi; i++) {
      const r = rise(i);
      if (r > top) {
        top = r;
        k = i;
      }
    }
    if (k < 0) return t;
    const a = rise(k - 1);
    const c = rise(k + 1);
    const den = a - 2 * top + c;
    const off = den !== 0 ? Math.max(-0.5, Math.min(0.5, (0.5 * (a - c)) / den)) : 0;
    return ((k + off) * step) / rate + lead;
  };

  let kept = frames.map((f) => ({ f, t: exact(f) }));
  // The path carries on through a quiet intro or ending at the tempo found later; beats
  // there have no onset under them, so every such beat at either end goes, not only one.
  while (kept.length && curve[kept[0].f] <= 0.05 * D) kept.shift();
  while (kept.length && curve[kept[kept.length - 1].f] <= 0.05 * D) kept.pop();
  if (kept.length < 2) return empty();

  // Tempo from the beats: whole periods between neighbours, least squares.
  const nums = [0];
  for (let i = 1; i < kept.length; i++) nums.push(nums[i - 1] + Math.max(1, Math.round((kept[i].t - kept[i - 1].t) / periodSec)));
  const m = kept.length;
  const mx = nums.reduce((a, b) => a + b, 0) / m;
  const my = kept.reduce((a, b) => a + b.t, 0) / m;
  let sxy = 0;
  let sxx = 0;
  for (let i = 0; i < m; i++) {
    sxy += (nums[i] - mx) * (kept[i].t - my);
    sxx += (nums[i] - mx) ** 2;
  }
  const slope = sxx > 0 ? sxy / sxx : 0;
  const bpm = slope > 0 ? 60 / slope : 60 / periodSec;

  // Bars: the phase whose beats carry the most low-band onset.
  let phase = 0;
  let bestMean = -Infinity;
  for (let p = 0; p < 4 && p < m; p++) {
    let sum = 0;
    let count = 0;
    for (let i = p; i < m; i += 4) {
      const f = kept[i].f;
      for (let j = Math.max(0, f - 2); j <= Math.min(n - 1, f + 2); j++) sum += low[j];
      count++;
    }
    const mean = sum / Math.max(1, count);
    // A later phase must be clearly stronger to win.
    if (p === 0 || mean > bestMean * 1.05) {
      bestMean = mean;
      phase = p;
    }
  }
  const downbeats: number[] = [];
  for (let i = phase; i < m; i += 4) downbeats.push(round(kept[i].t, 4));

  const intervals: number[] = [];
  for (let i = 1; i < m; i++) intervals.push(kept[i].t - kept[i - 1].t);
  const im = intervals.reduce((a, b) => a + b, 0) / intervals.length;
  const sd = Math.sqrt(intervals.reduce((a, b) => a + (b - im) ** 2, 0) / intervals.length);
  const cv = im > 0 ? sd / im : 1;
  const confidence = Math.max(0, Math.min(1, 2 * strength)) * Math.max(0, 1 - 4 * cv);
  return { bpm: round(bpm, 2), beats: kept.map((b) => round(b.t, 4)), downbeats, confidence: round(confidence, 3) };
}
