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

interface FftPlan {
  /** The twiddles of each stage in a row: those of the stage of half-length h from index h. */
  cos: Float64Array;
  sin: Float64Array;
  /** The bit-reversal swaps as pairs of indices. */
  swaps: Uint32Array;
}

const plans = new Map<number, FftPlan>();

function fftPlan(n: number): FftPlan {
  let plan = plans.get(n);
  if (plan) return plan;
  const cos = new Float64Array(n);
  const sin = new Float64Array(n);
  for (let half = 1; half < n; half <<= 1) {
    const stride = n / (2 * half);
    for (let k = 0; k < half; k++) {
      const j = k * stride;
      cos[half + k] = Math.cos((-2 * Math.PI * j) / n);
      sin[half + k] = Math.sin((-2 * Math.PI * j) / n);
    }
  }
  const pairs: number[] = [];
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) pairs.push(i, j);
  }
  plan = { cos, sin, swaps: Uint32Array.from(pairs) };
  plans.set(n, plan);
  return plan;
}

/** In-place radix-2 FFT of a power-of-two size. */
export function fft(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  const { cos, sin, swaps } = fftPlan(n);
  for (let p = 0; p < swaps.length; p += 2) {
    const i = swaps[p];
    const j = swaps[p + 1];
    let t = re[i];
    re[i] = re[j];
    re[j] = t;
    t = im[i];
    im[i] = im[j];
    im[j] = t;
  }
  // The first twiddle of every stage is 1: its butterflies need no product.
  for (let half = 1; half < n; half <<= 1) {
    for (let i = 0; i < n; i += 2 * half) {
      const b0 = i + half;
      const xr0 = re[b0];
      const xi0 = im[b0];
      re[b0] = re[i] - xr0;
      im[b0] = im[i] - xi0;
      re[i] += xr0;
      im[i] += xi0;
      for (let k = 1; k < half; k++) {
        const cr = cos[half + k];
        const ci = sin[half + k];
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
 * The positive increases of ln(m) from `prev` to `cur`, where m = 1 + 100 |X| per bin: summed
 * over bins 1..lowBins−1 into `low` and over all bins into `all`, at frame f. A sum of
 * logarithms is the logarithm of a product, so the ratios are multiplied and only the product
 * goes through a logarithm (kept far from overflow by folding it in now and then).
 */
function positiveLogRise(prev: Float64Array, cur: Float64Array, lowBins: number, f: number, all: Float64Array, low: Float64Array): void {
  let sum = 0;
  let p = 1;
  const half = cur.length;
  for (let k = 1; k < half; k++) {
    if (k === lowBins) {
      sum += Math.log(p);
      low[f] = sum;
      p = 1;
    }
    const c = cur[k];
    const q = prev[k];
    if (c > q) {
      p *= c / q;
      if (p > 1e150) {
        sum += Math.log(p);
        p = 1;
      }
    }
  }
  if (lowBins >= half) low[f] = sum + Math.log(p);
  all[f] = sum + Math.log(p);
}

/** N averages from `at`, Hann-windowed. */
function windowed(averages: Float32Array, at: number, hann: Float64Array, out: Float64Array): void {
  for (let n = 0; n < N; n++) out[n] = averages[at + n] * hann[n];
}

/**
 * Bin k of the first frame is (Z[k] + conj Z[N−k]) / 2, of the second (Z[k] − conj Z[N−k]) / 2i;
 * 100 × |X| is 50 × the magnitude of the sums below.
 */
function splitPair(re: Float64Array, im: Float64Array, a: Float64Array, b: Float64Array): void {
  for (let k = 1; k < N / 2; k++) {
    const zr = re[k];
    const zi = im[k];
    const wr = re[N - k];
    const wi = im[N - k];
    const ar = zr + wr;
    const ai = zi - wi;
    const br = zi + wi;
    const bi = wr - zr;
    a[k] = 1 + 50 * Math.sqrt(ar * ar + ai * ai);
    b[k] = 1 + 50 * Math.sqrt(br * br + bi * bi);
  }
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

function argmaxIn(c: Float64Array, lo: number, hi: number): number {
  let best = Math.max(0, lo);
  for (let i = Math.max(0, lo); i <= Math.min(c.length - 1, hi); i++) if (c[i] > c[best]) best = i;
  return best;
}

const at = (c: Float64Array, i: number) => (i >= 0 && i < c.length ? c[i] : 0);

/** The curve smoothed over two neighbours each side, and its autocorrelation up to `maxLag`. */
function autocorrelation(curve: Float64Array, maxLag: number): Float64Array {
  const n = curve.length;
  const s = new Float64Array(n);
  for (let i = 0; i < n; i++)
    s[i] = 0.4 * at(curve, i) + 0.25 * (at(curve, i - 1) + at(curve, i + 1)) + 0.05 * (at(curve, i - 2) + at(curve, i + 2));
  const ac = new Float64Array(maxLag + 1);
  for (let L = 0; L <= maxLag; L++) {
    let sum = 0;
    for (let i = 0; i + L < n; i++) sum += s[i] * s[i + L];
    ac[L] = sum / (n - L);
  }
  return ac;
}

/** The autocorrelation between whole lags, linearly. */
function acAt(ac: Float64Array, L: number): number {
  const maxLag = ac.length - 1;
  if (L < 0 || L > maxLag) return 0;
  const i = Math.floor(L);
  const f = L - i;
  return i + 1 <= maxLag ? ac[i] * (1 - f) + ac[i + 1] * f : ac[i];
}

/** The beat period in frames (tenths of a frame) and how strongly the curve repeats at it. */
function tempo(curve: Float64Array, frameRate: number, minBpm: number, maxBpm: number): { period: number; strength: number } {
  const lagLo = Math.floor((60 * frameRate) / maxBpm);
  const lagHi = Math.ceil((60 * frameRate) / minBpm);
  const ac = autocorrelation(curve, Math.min(curve.length - 1, 4 * lagHi + 2));
  let best = -Infinity;
  let period = lagLo;
  for (let k = 0; lagLo + k * 0.1 <= lagHi + 1e-9; k++) {
    const L = lagLo + k * 0.1;
    if (L <= 0) continue;
    const bpm = (60 * frameRate) / L;
    const score =
      (acAt(ac, L) + 0.5 * acAt(ac, 2 * L) + 0.33 * acAt(ac, 3 * L) + 0.25 * acAt(ac, 4 * L)) *
      Math.exp(-0.5 * (Math.log2(bpm / 120) / 1.2) ** 2);
    if (score > best) {
      best = score;
      period = L;
    }
  }
  return { period, strength: ac[0] > 0 ? Math.min(1, acAt(ac, period) / ac[0]) : 0 };
}

/** Beat frames by dynamic programming over the curve at the period. */
function track(curve: Float64Array, period: number): number[] {
  const n = curve.length;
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
  const frames: number[] = [];
  for (let f = end; f >= 0; f = pred[f]) frames.push(f);
  return frames.reverse();
}

/** Where the energy rises: the log mean square over the lead window, per step. */
interface Rise {
  cs: Float64Array;
  leadSteps: number;
  leadN: number;
  /** Number of windows. */
  steps: number;
}

function energyAt(r: Rise, k: number): number {
  return Math.log(1e-9 + (r.cs[k + r.leadSteps] - r.cs[k]) / r.leadN);
}

function riseAt(r: Rise, k: number): number {
  return k > 0 && k < r.steps ? Math.max(0, energyAt(r, k) - energyAt(r, k - 1)) : 0;
}

/** A Float64Array that grows as values come. */
class Doubles {
  data = new Float64Array(4096);
  length = 0;

  /** The array, with room for `n` values in all. */
  reserve(n: number): Float64Array {
    if (n > this.data.length) {
      const grown = new Float64Array(Math.max(n, 2 * this.data.length));
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    return this.data;
  }

  push(v: number): void {
    this.reserve(this.length + 1)[this.length++] = v;
  }

  view(): Float64Array {
    return this.data.subarray(0, this.length);
  }
}

/**
 * Spectral flux per frame (all bins, and the band under about 250 Hz) of the samples averaged
 * over blocks of `factor`, as the sound arrives: only the averages not yet under a frame are
 * kept. Frames are real, so two go through one complex transform (one as the real part, the
 * next as the imaginary part) and are told apart by the transform's symmetry: half the
 * transforms.
 */
class OnsetFlux {
  readonly flux = new Doubles();
  readonly low = new Doubles();
  private readonly lowBins: number;
  private readonly hann = new Float64Array(N);
  /** The averages from the next frame's start on. */
  private readonly averages = new Float32Array(4 * (HOP + N));
  private have = 0;
  private sum = 0;
  private summed = 0;
  private readonly re = new Float64Array(N);
  private readonly im = new Float64Array(N);
  // 1 + 100 |X| per bin of the frame before, and of the two frames of the transform.
  private prev = new Float64Array(N / 2);
  private a = new Float64Array(N / 2);
  private b = new Float64Array(N / 2);

  constructor(
    private readonly factor: number,
    rate: number,
  ) {
    this.lowBins = Math.max(2, Math.round((250 / rate) * N));
    for (let n = 0; n < N; n++) this.hann[n] = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / N);
  }

  feed(samples: Float32Array): void {
    const { factor, averages } = this;
    for (let i = 0; i < samples.length;) {
      if (this.have === averages.length) this.pairs();
      if (factor === 1) {
        const n = Math.min(samples.length - i, averages.length - this.have);
        averages.set(samples.subarray(i, i + n), this.have);
        this.have += n;
        i += n;
        continue;
      }
      this.sum += samples[i++];
      if (++this.summed === factor) {
        averages[this.have++] = this.sum / factor;
        this.sum = 0;
        this.summed = 0;
      }
    }
    this.pairs();
  }

  /** The last frame, when one is left without a partner. */
  finish(): void {
    if (this.have >= N) this.transform(0, false);
  }

  /** Every pair of frames the averages hold, then the rest moved to the front. */
  private pairs(): void {
    let at = 0;
    for (; this.have - at >= HOP + N; at += 2 * HOP) this.transform(at, true);
    this.averages.copyWithin(0, at, this.have);
    this.have -= at;
  }

  private transform(at: number, pair: boolean): void {
    const { re, im, hann, averages } = this;
    windowed(averages, at, hann, re);
    if (pair) windowed(averages, at + HOP, hann, im);
    else im.fill(0);
    fft(re, im);
    splitPair(re, im, this.a, this.b);
    this.rise(this.a);
    let t = this.prev;
    this.prev = this.a;
    this.a = t;
    if (!pair) return;
    this.rise(this.b);
    t = this.prev;
    this.prev = this.b;
    this.b = t;
  }

  private rise(cur: Float64Array): void {
    const f = this.flux.length;
    const all = this.flux.reserve(f + 1);
    const low = this.low.reserve(f + 1);
    if (f > 0) positiveLogRise(this.prev, cur, this.lowBins, f, all, low);
    this.flux.length = this.low.length = f + 1;
  }
}

// The backward low pass of a piece starts from rest this many samples after the piece's end;
// at 150 Hz the state it would have had there fades by e^-170 or more before the piece.
const SETTLE = 4096;
/** Samples of forward low pass (in whole steps) run backward at a time. */
const PIECE_STEPS = 65_536;

/** An onset curve, energies and the bass's share of a sound that arrives in pieces. */
export class BeatListener {
  private readonly factor: number;
  private readonly onset: OnsetFlux;
  private readonly step: number;
  /** The low pass's coefficient: one pole at 150 Hz, run forward and then backward. */
  private readonly a: number;
  private count = 0;
  // Energy of the sound, and of the low pass's output.
  private total = 0;
  private lowEnergy = 0;
  /** The forward low pass's state, and its output not yet run backward (from sample `base`). */
  private forward = 0;
  private readonly pending: Float32Array;
  private have = 0;
  private base = 0;
  /** Sums of the squares per step of `step` samples: of the sound, and of the low pass's output. */
  private readonly steps = new Doubles();
  private readonly lowSteps = new Doubles();
  private stepSum = 0;
  private inStep = 0;

  constructor(private readonly rate: number) {
    const r = rate > 0 ? rate : ONSET_RATE;
    this.factor = Math.max(1, Math.round(r / ONSET_RATE));
    this.onset = new OnsetFlux(this.factor, r / this.factor);
    this.step = Math.max(1, Math.round(r / 1000));
    this.a = 1 - Math.exp((-2 * Math.PI * 150) / r);
    this.pending = new Float32Array(PIECE_STEPS * this.step + SETTLE);
  }

  feed(samples: Float32Array): void {
    this.onset.feed(samples);
    this.count += samples.length;
    const { a, step, pending } = this;
    let { forward, total, stepSum, inStep, have } = this;
    for (let i = 0; i < samples.length; i++) {
      const v = samples[i];
      total += v * v;
      forward += a * (v - forward);
      if (have === pending.length) {
        this.have = have;
        this.backward(PIECE_STEPS * step, have);
        have = this.have;
      }
      pending[have++] = forward;
      stepSum += v * v;
      if (++inStep === step) {
        this.steps.push(stepSum);
        stepSum = 0;
        inStep = 0;
      }
    }
    Object.assign(this, { forward, total, stepSum, inStep, have });
  }

  /**
   * The low pass run backward over the first `count` samples waiting (whole steps), from rest at
   * `end`; its squares go into the energies and those samples are let go.
   */
  private backward(count: number, end: number): void {
    const { a, pending: y, step } = this;
    let s = 0;
    for (let j = end - 1; j >= count; j--) s += a * (y[j] - s);
    let low = 0;
    for (let j = count - 1; j >= 0; j--) {
      s += a * (y[j] - s);
      y[j] = s;
      low += s * s;
    }
    this.lowEnergy += low;
    const whole = Math.floor(count / step);
    const first = this.base / step;
    const out = this.lowSteps.reserve(first + whole);
    for (let k = 0, j = 0; k < whole; k++) {
      let acc = 0;
      for (const stop = j + step; j < stop; j++) acc += y[j] * y[j];
      out[first + k] = acc;
    }
    this.lowSteps.length = first + whole;
    y.copyWithin(0, count, this.have);
    this.have -= count;
    this.base += count;
  }

  finish(minBpm = 60, maxBpm = 200): Beats {
    const { rate, count, step } = this;
    this.onset.finish();
    this.backward(this.have, this.have);
    if (!(rate > 0) || count < 2 * rate) return empty();
    const dsRate = rate / this.factor;
    const frameRate = dsRate / HOP;
    const flux = this.onset.flux.view();
    const low = this.onset.low.view();
    const n = flux.length;
    if (n < 16) return empty();
    const w = Math.round(0.15 * frameRate);
    const nf = normalise(flux, w);

    const bassHeavy = this.total > 0 && this.lowEnergy > 0.25 * this.total;
    let curve = nf;
    if (bassHeavy) {
      const nl = normalise(low, w);
      curve = new Float64Array(n);
      for (let i = 0; i < n; i++) curve[i] = nl[i] + 0.35 * nf[i];
    }
    if (!curve.some((v) => v > 0)) return empty();

    const { period, strength } = tempo(curve, frameRate, minBpm, maxBpm);
    let frames = track(curve, period);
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

    // Exact times on the steepest rise of the energy (of the low-passed sound when bass-heavy).
    const lead = bassHeavy ? 0.02 : 0.004;
    // The lead window in whole steps, so that sums per step make every window.
    const leadSteps = Math.max(1, Math.round((lead * rate) / step));
    const cs = runningSums((bassHeavy ? this.lowSteps : this.steps).view());
    const r: Rise = { cs, leadSteps, leadN: leadSteps * step, steps: Math.max(0, cs.length - 1 - leadSteps + 1) };
    const periodSec = (period * HOP) / dsRate;
    const reach = Math.min(0.08, periodSec / 3);
    const exact = (f: number): number => {
      if (f === 0) return 0;
      const t = (f * HOP + 256) / dsRate;
      const lo = Math.max(1, Math.floor(((t - reach) * rate) / step));
      const hi = Math.min(r.steps - 1, Math.ceil(((t + reach) * rate) / step));
      let k = -1;
      let top = 0;
      for (let i = lo; i <= hi; i++) {
        const v = riseAt(r, i);
        if (v > top) {
          top = v;
          k = i;
        }
      }
      if (k < 0) return t;
      const a = riseAt(r, k - 1);
      const c = riseAt(r, k + 1);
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
}

/** Running sums: out[k] is the sum of the values before k. */
function runningSums(values: Float64Array): Float64Array {
  const out = new Float64Array(values.length + 1);
  for (let k = 0; k < values.length; k++) out[k + 1] = out[k] + values[k];
  return out;
}

export function detectBeats(samples: Float32Array, rate: number, minBpm = 60, maxBpm = 200): Beats {
  const listener = new BeatListener(rate);
  listener.feed(samples);
  return listener.finish(minBpm, maxBpm);
}
