// Decoded sound held in memory so that the preview can schedule it sample-exactly on the
// audio clock. Ranges are padded onto a quarter-second grid, decoded by the native side at
// most two at a time, and the whole cache stays within its byte budget: a three-hour sound
// never holds more than the budget, only the windows around what plays.

export const PCM_BUDGET = 402_653_184;
const TRIM_TO = 0.8;
const MAX_DECODES = 2;
const TOLERANCE = 0.001;

/** Decodes [start, start + duration) of a file as interleaved two-channel floats. */
export type PcmDecoder = (path: string, sampleRate: number, start: number, duration: number) => Promise<Float32Array>;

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
 * The cache, generic over the buffer type so that it runs outside a page; `makeBuffer` turns
 * interleaved stereo floats into a buffer.
 */
export class PcmCache<B extends PcmBufferLike = AudioBuffer> {
  private readonly entries = new Map<string, Entry<B>>();
  private uses = 0;
  private running = 0;
  private total = 0;

  constructor(
    private readonly decode: PcmDecoder,
    private readonly makeBuffer: (interleaved: Float32Array, rate: number) => B,
    private readonly onLoad: () => void = () => {},
    private readonly budget = PCM_BUDGET,
  ) {}

  get bytes(): number {
    return this.total;
  }

  get decoding(): number {
    return this.running;
  }

  /** A cached buffer covering [from, to] with its start in source seconds, else undefined (its range is queued). */
  lookup(path: string, from: number, to: number, rate: number): { buffer: B; start: number } | undefined {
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
    this.pump();
    return undefined;
  }

  /** Whether the padded range of [from, to] failed to decode. */
  failed(path: string, from: number, to: number, rate: number): boolean {
    const [pf, pt] = paddedRange(from, to);
    return this.entries.get(pcmKey(path, pf, pt) + "|" + rate)?.failed ?? false;
  }

  dispose(): void {
    this.entries.clear();
    this.total = 0;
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

/** Interleaved stereo floats as a two-channel Web Audio buffer. */
export function audioBufferFrom(ctx: BaseAudioContext): (interleaved: Float32Array, rate: number) => AudioBuffer {
  return (data, rate) => {
    const frames = Math.floor(data.length / 2);
    const buffer = ctx.createBuffer(2, Math.max(1, frames), rate);
    const l = buffer.getChannelData(0);
    const r = buffer.getChannelData(1);
    for (let i = 0; i < frames; i++) {
      l[i] = data[2 * i];
      r[i] = data[2 * i + 1];
    }
    return buffer;
  };
}
