// Decoded frames of MP4 and QuickTime files: the wanted frame and a few after it decoded with
// WebCodecs, kept as bitmaps at preview size under a memory budget shared by all files, so
// that a paused or scrubbed preview shows the exact frame before a video element has sought.
import type { Asset } from "@fennlow/engine";
import { RangeReader, type Fetch } from "./range_reader";
import { findMoov, keyBefore, parseTrack, sampleAt, type VideoTrack } from "./track";

export const FRAME_BUDGET = 192 * 1024 * 1024;
const MAX_BATCH_BYTES = 48 * 1024 * 1024;
const AFTER = 10;
const BEFORE_STEPS = 6;

export interface CachedFrame {
  bitmap: ImageBitmap;
  width: number;
  height: number;
  /** The sample's index in decode order. */
  index: number;
}

interface Frame {
  bitmap: ImageBitmap;
  bytes: number;
  used: number;
}

interface Source {
  state: "opening" | "ready" | "off";
  frames: Map<number, Frame>;
  want: number | undefined;
  busy: boolean;
  track?: VideoTrack;
  config?: VideoDecoderConfig;
  reader: RangeReader;
}

function platformDecodes(): boolean {
  return typeof VideoDecoder !== "undefined" && typeof createImageBitmap === "function";
}

export class FrameCache {
  private readonly sources = new Map<string, Source>();
  private uses = 0;
  private total = 0;
  private fitW = 960;
  private fitH = 540;

  constructor(
    private readonly onChange: () => void,
    private readonly fetcher?: Fetch,
  ) {}

  /**
   * Whether this cache can decode the asset when it plays from `path`: its own file by its codec,
   * an optimised copy (H.264 in MP4, as the native side makes them) whatever the file's codec.
   */
  static usable(asset: Pick<Asset, "kind" | "codec" | "path">, path: string): boolean {
    const codec = path === asset.path ? (asset.codec ?? "") : "h264";
    return platformDecodes() && asset.kind === "video" && /^(h264|hevc)$/i.test(codec) && /\.(mp4|m4v|mov)$/i.test(path);
  }

  /** Bytes of all cached bitmaps. */
  get bytes(): number {
    return this.total;
  }

  setSize(width: number, height: number): void {
    this.fitW = Math.max(64, Math.round(width));
    this.fitH = Math.max(36, Math.round(height));
  }

  /** The cached frame shown at that time, or undefined (its decoding is then scheduled). */
  frame(url: string, time: number): CachedFrame | undefined {
    const src = this.source(url);
    if (src.state !== "ready" || !src.track) return undefined;
    const i = sampleAt(src.track, time);
    const f = src.frames.get(i);
    if (f) {
      f.used = ++this.uses;
      return { bitmap: f.bitmap, width: src.track.width, height: src.track.height, index: i };
    }
    this.schedule(src, i);
    return undefined;
  }

  prefetch(url: string, time: number): void {
    const src = this.source(url);
    if (src.state !== "ready" || !src.track) return;
    const i = sampleAt(src.track, time);
    if (!src.frames.has(i)) this.schedule(src, i);
  }

  /** The state of a file's source ("opening", "ready" or "off"), opening it when new. */
  state(url: string): Source["state"] {
    return this.source(url).state;
  }

  dispose(): void {
    for (const s of this.sources.values()) {
      for (const f of s.frames.values()) f.bitmap.close();
      s.frames.clear();
      s.state = "off";
    }
    this.sources.clear();
    this.total = 0;
  }

  private source(url: string): Source {
    let src = this.sources.get(url);
    if (!src) {
      src = { state: "opening", frames: new Map(), want: undefined, busy: false, reader: new RangeReader(url, this.fetcher) };
      this.sources.set(url, src);
      if (!platformDecodes()) src.state = "off";
      else void this.open(src);
    }
    return src;
  }

  private async open(src: Source): Promise<void> {
    try {
      const moov = await findMoov(src.reader, await src.reader.size());
      const track = moov && parseTrack(moov);
      if (!track) throw new Error("no track");
      const base: VideoDecoderConfig = {
        codec: track.codec,
        description: track.description,
        codedWidth: track.width,
        codedHeight: track.height,
        optimizeForLatency: true,
      };
      // Hardware decoding first; a web view without it still decodes in software.
      let config: VideoDecoderConfig | undefined;
      for (const hardwareAcceleration of ["prefer-hardware", "no-preference"] as const) {
        const c = { ...base, hardwareAcceleration };
        if ((await VideoDecoder.isConfigSupported(c)).supported) {
          config = c;
          break;
        }
      }
      if (!config) throw new Error("unsupported");
      src.track = track;
      src.config = config;
      if (src.state === "opening") src.state = "ready";
      this.onChange();
    } catch {
      src.state = "off";
    }
  }

  private schedule(src: Source, i: number): void {
    src.want = i;
    if (!src.busy) void this.pump(src);
  }

  private async pump(src: Source): Promise<void> {
    src.busy = true;
    while (src.want !== undefined && src.state === "ready") {
      const i = src.want;
      src.want = undefined;
      try {
        await this.decode(src, i);
      } catch {
        src.state = "off";
      }
    }
    src.busy = false;
  }

  private async decode(src: Source, i: number): Promise<void> {
    const t = src.track!;
    const n = t.sizes.length;
    const k = keyBefore(t, i);
    const last = Math.min(i + AFTER, n - 1);
    let step = i + 1 < n ? Math.abs(t.pts[i + 1] - t.pts[i]) : 0;
    if (n === 1 || step === 0) step = 1 / 30;
    const lo = t.pts[i] - BEFORE_STEPS * step - 0.000001;
    const hi = t.pts[last] + 0.000001;

    let first = Infinity;
    let end = 0;
    for (let j = k; j <= last; j++) {
      first = Math.min(first, t.offsets[j]);
      end = Math.max(end, t.offsets[j] + t.sizes[j]);
    }
    const data: Uint8Array[] = [];
    if (end - first <= MAX_BATCH_BYTES) {
      const all = await src.reader.read(first, end - first);
      for (let j = k; j <= last; j++) data.push(all.subarray(t.offsets[j] - first, t.offsets[j] - first + t.sizes[j]));
    } else {
      for (let j = k; j <= last; j++) data.push(await src.reader.read(t.offsets[j], t.sizes[j]));
    }

    const scale = Math.min(1, this.fitW / t.width, this.fitH / t.height);
    const ow = Math.max(2, Math.round(t.width * scale));
    const oh = Math.max(2, Math.round(t.height * scale));
    const byStamp = new Map<number, number>();
    for (let j = k; j <= last; j++) byStamp.set(Math.round(t.pts[j] * 1_000_000), j);
    const pending: Promise<void>[] = [];
    const decoder = new VideoDecoder({
      output: (frame) => {
        const j = byStamp.get(frame.timestamp);
        if (j === undefined || t.pts[j] < lo || t.pts[j] > hi || src.frames.has(j)) {
          frame.close();
          return;
        }
        pending.push(
          createImageBitmap(frame, { resizeWidth: ow, resizeHeight: oh, resizeQuality: "medium" })
            .then((bitmap) => {
              if (src.state === "off" || src.frames.has(j)) {
                bitmap.close();
                return;
              }
              this.insert(src, j, bitmap, ow * oh * 4);
              if (j === i) this.onChange();
            })
            .finally(() => frame.close()),
        );
      },
      error: () => undefined,
    });
    decoder.configure(src.config!);
    for (let j = k; j <= last; j++) {
      decoder.decode(
        new EncodedVideoChunk({ type: t.keys[j] ? "key" : "delta", timestamp: Math.round(t.pts[j] * 1_000_000), data: data[j - k] }),
      );
    }
    await decoder.flush().catch(() => undefined);
    if (decoder.state !== "closed") decoder.close();
    await Promise.all(pending);
    this.onChange();
  }

  private insert(src: Source, j: number, bitmap: ImageBitmap, bytes: number): void {
    src.frames.set(j, { bitmap, bytes, used: ++this.uses });
    this.total += bytes;
    if (this.total <= FRAME_BUDGET) return;
    const all: { src: Source; j: number; f: Frame }[] = [];
    for (const s of this.sources.values()) for (const [idx, f] of s.frames) all.push({ src: s, j: idx, f });
    all.sort((a, b) => a.f.used - b.f.used);
    for (const e of all) {
      if (this.total <= FRAME_BUDGET * 0.8) break;
      e.f.bitmap.close();
      e.src.frames.delete(e.j);
      this.total -= e.f.bytes;
    }
  }
}
