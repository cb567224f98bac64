// Decoded sound held in memory so that the preview can schedule it sample-exactly on the
// audio clock. Ranges are padded onto a quarter-second grid, decoded by the native side at
// most two at a time, and the whole cache stays within its byte budget. A clip's range longer
// than a window is never decoded whole (an hour of stereo floats is over a gigabyte, more than
// the budget, so it would be dropped as soon as it came and asked for again): it is decoded a
// window at a time around where it plays.

export const PCM_BUDGET = 402_653_184;
/** Seconds of source in one window of a long range; windows lie on the file's own grid. */
export const PCM_WINDOW = 30;
const TRIM_TO = 0.8;
const MAX_DECODES = 2;
/** Ranges waiting for a decode beyond this many are forgotten, least recently asked first. */
const MAX_QUEUED = 8;
const TOLERANCE = 0.001;

/**
 * Decodes [start, start + duration) of a file as two-channel floats, planar: every left sample,
 * then every right one.
 */
export type PcmDecoder = (path: string, sampleRate: number, start: number, duration: number) => Promise<Float32Array<ArrayBuffer>>;

export interface PcmBufferLike {
  readonly length: number;
  readonly duration: number;
}

interface Entry<B> {
  key: string;
  path: string;
  from: number;
  to: number;
  buffer: B | null;
  failed: boolean;
  queued: boolean;
  running: boolean;
  bytes: number;
  used: number;
  rate: number;
}

/** The padded range that is decoded for [from, to]. */
export function paddedRange(from: number, to: number): [number, number] {
  return [Math.max(0, Math.floor((from - 0.5) * 4) / 4), Math.ceil((to + 0.5) * 4) / 4];
}

export const pcmKey = (path: string, from: number, to: number) => path + "|" + from.toFixed(2) + "|" + to.toFixed(2);

/**
 * The part of the range [from, to] that is kept for the source position `at`: the whole range
 * when it is at most a window long, else the window of the file's grid that holds `at`, cut to
 * the range.
 */
export function pcmWindow(from: number, to: number, at = from): [number, number] {
  if (to - from <= PCM_WINDOW) return [from, to];
  const first = Math.floor(from / PCM_WINDOW);
  const last = Math.ceil(to / PCM_WINDOW) - 1;
  const k = Math.min(last, Math.max(first, Math.floor(at / PCM_WINDOW)));
  return [Math.max(from, k * PCM_WINDOW), Math.min(to, (k + 1) * PCM_WINDOW)];
}

/**
 * The cache, generic over the buffer type so that it runs outside a page; `makeBuffer` turns
 * planar stereo floats into a buffer.
 */
export class PcmCache<B extends PcmBufferLike = AudioBuffer> {
  private readonly entries = new Map<string, Entry<B>>();
  private uses = 0;
  private running = 0;
  private total = 0;

  constructor(
    private readonly decode: PcmDecoder,
    private readonly makeBuffer: (planar: Float32Array<ArrayBuffer>, rate: number) => B,
    private readonly onLoad: () => void = () => {},
    private readonly budget = PCM_BUDGET,
  ) {}

  get bytes(): number {
    return this.total;
  }

  get decoding(): number {
    return this.running;
  }

  /**
   * A cached buffer covering the window of [from, to] that holds the source position `at` (the
   * whole range when it is short), with its start in source seconds; else undefined, and that
   * window is queued.
   */
  lookup(path: string, from: number, to: number, rate: number, at = from): { buffer: B; start: number } | undefined {
    [from, to] = pcmWindow(from, to, at);
    for (const e of this.entries.values()) {
      if (e.path === path && e.buffer && e.rate === rate && e.from <= from + TOLERANCE && e.to >= to - TOLERANCE) {
        e.used = ++this.uses;
        return { buffer: e.buffer, start: e.from };
      }
    }
    const [pf, pt] = paddedRange(from, to);
    const key = pcmKey(path, pf, pt) + "|" + rate;
    let e = this.entries.get(key);
    if (!e) {
      e = { key, path, from: pf, to: pt, buffer: null, failed: false, queued: true, running: false, bytes: 0, used: 0, rate };
      this.entries.set(key, e);
    }
    e.used = ++this.uses;
    this.forgetStale();
    this.pump();
    return undefined;
  }

  /** Whether the window of [from, to] at `at` failed to decode. */
  failed(path: string, from: number, to: number, rate: number, at = from): boolean {
    const [pf, pt] = paddedRange(...pcmWindow(from, to, at));
    return this.entries.get(pcmKey(path, pf, pt) + "|" + rate)?.failed ?? false;
  }

  dispose(): void {
    this.entries.clear();
    this.total = 0;
  }

  // A playhead dragged across a long sound asks for one window after another; only the last few
  // asked for are still worth decoding.
  private forgetStale(): void {
    const queued = [...this.entries.values()].filter((e) => e.queued);
    if (queued.length <= MAX_QUEUED) return;
    queued.sort((a, b) => a.used - b.used);
    for (const e of queued.slice(0, queued.length - MAX_QUEUED)) this.entries.delete(e.key);
  }

  private pump(): void {
    while (this.running < MAX_DECODES) {
      let next: Entry<B> | undefined;
      for (const e of this.entries.values()) if (e.queued && (!next || e.used > next.used)) next = e;
      if (!next) return;
      next.queued = false;
      next.running = true;
      this.running++;
      void this.load(next);
    }
  }

  private async load(e: Entry<B>): Promise<void> {
    try {
      const data = await this.decode(e.path, e.rate, e.from, e.to - e.from);
      if (data.length < 2) throw new Error("no sound");
      if (this.entries.get(e.key) !== e) return;
      e.buffer = this.makeBuffer(data, e.rate);
      e.bytes = Math.floor(data.length / 2) * 8;
      // A range past the end of the file is shorter than asked: it covers only what exists.
      e.to = Math.min(e.to, e.from + e.buffer.duration + TOLERANCE);
      this.total += e.bytes;
      this.trim();
      this.onLoad();
    } catch {
      // Never retried: the element plays this sound instead.
      e.failed = true;
    } finally {
      e.running = false;
      this.running--;
      this.pump();
    }
  }

  private trim(): void {
    if (this.total <= this.budget) return;
    const loaded = [...this.entries.values()].filter((e) => e.buffer).sort((a, b) => a.used - b.used);
    for (const e of loaded) {
      if (this.total <= this.budget * TRIM_TO) break;
      this.entries.delete(e.key);
      this.total -= e.bytes;
    }
  }
}

/**
 * Planar stereo floats as a two-channel Web Audio buffer: two copies of whole channels, which
 * take a few milliseconds where spreading interleaved samples apart here took hundreds of
 * milliseconds of the page's thread for each window on a busy computer.
 */
export function audioBufferFrom(ctx: BaseAudioContext): (planar: Float32Array<ArrayBuffer>, rate: number) => AudioBuffer {
  return (data, rate) => {
    const frames = Math.floor(data.length / 2);
    const buffer = ctx.createBuffer(2, Math.max(1, frames), rate);
    buffer.copyToChannel(data.subarray(0, frames), 0);
    buffer.copyToChannel(data.subarray(frames, 2 * frames), 1);
    return buffer;
  };
}
