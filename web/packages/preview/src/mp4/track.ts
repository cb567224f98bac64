// The sample table of the first usable video track of an MP4 or QuickTime file.
import { boxes, child, fourcc, i32, path, u16, u32, u64, u8, type Box } from "./boxes";
import type { RangeReader } from "./range_reader";

export const MAX_MOOV = 64 * 1024 * 1024;
const MAX_TOP_BOXES = 64;

export interface VideoTrack {
  /** The WebCodecs codec string. */
  codec: string;
  /** The avcC or hvcC payload. */
  description: Uint8Array;
  width: number;
  height: number;
  /** Per sample in decode order. */
  offsets: number[];
  sizes: number[];
  keys: Uint8Array;
  /** Presentation time in seconds, as ffmpeg reads it: the first picture shown at 0. */
  pts: number[];
  /**
   * Seconds from the edit list's start to the first picture shown, where the list starts inside
   * a picture: ffmpeg drops that picture and counts from the next, where WebKitGTK's element
   * counts from the list's start and shows the picture cut into first.
   */
  lead: number;
  /** Sample indices sorted by pts. */
  byTime: number[];
}

/** The moov box's bytes, or undefined when the file has none we can use. */
export async function findMoov(reader: RangeReader, size: number): Promise<Uint8Array | undefined> {
  let p = 0;
  for (let n = 0; n < MAX_TOP_BOXES && p + 8 <= size; n++) {
    const h = await reader.read(p, Math.min(16, size - p));
    if (h.length < 8) return undefined;
    let boxSize = u32(h, 0);
    const type = fourcc(h, 4);
    if (boxSize === 1) {
      if (h.length < 16) return undefined;
      boxSize = u64(h, 8);
    } else if (boxSize === 0) {
      boxSize = size - p;
    }
    if (boxSize < 8) return undefined;
    if (type === "moov") {
      if (boxSize > MAX_MOOV) return undefined;
      const moov = await reader.read(p, boxSize);
      return moov.length === boxSize ? moov : undefined;
    }
    // Fragmented files are left to the media elements.
    if (type === "moof") return undefined;
    p += boxSize;
  }
  return undefined;
}

const hex2 = (x: number) => (x < 16 ? "0" : "") + x.toString(16);

function hevcCodec(type: string, c: Uint8Array): string {
  const space = c[1] >> 6;
  const parts = [type, (space === 0 ? "" : "ABC"[space - 1]) + (c[1] & 31)];
  let flags = u32(c, 2);
  let rev = 0;
  for (let i = 0; i < 32; i++) {
    rev = (rev << 1) | (flags & 1);
    flags >>>= 1;
  }
  parts.push((rev >>> 0).toString(16));
  parts.push((c[1] & 32 ? "H" : "L") + c[12]);
  const cons = Array.from(c.subarray(6, 12));
  while (cons.length > 0 && cons[cons.length - 1] === 0) cons.pop();
  for (const x of cons) parts.push(x.toString(16));
  return parts.join(".");
}

function parseTrak(b: Uint8Array, trak: Box): VideoTrack | undefined {
  const mdia = child(b, trak, "mdia");
  const hdlr = child(b, mdia, "hdlr");
  if (!hdlr || fourcc(b, hdlr.start + 8) !== "vide") return undefined;
  const mdhd = child(b, mdia, "mdhd");
  if (!mdhd) return undefined;
  const timescale = u32(b, mdhd.start + (u8(b, mdhd.start) === 1 ? 20 : 12));
  if (timescale === 0) return undefined;
  const stbl = path(b, mdia, "minf", "stbl");
  const stsd = child(b, stbl, "stsd");
  if (!stbl || !stsd) return undefined;
  const entry = boxes(b, stsd.start + 8, stsd.end)[0];
  if (!entry) return undefined;
  const width = u16(b, entry.start + 24);
  const height = u16(b, entry.start + 26);
  let codec: string;
  let description: Uint8Array;
  if (entry.type === "avc1" || entry.type === "avc3") {
    const avcC = child(b, entry, "avcC", entry.start + 78);
    if (!avcC) return undefined;
    description = b.slice(avcC.start, avcC.end);
    codec = entry.type + "." + hex2(description[1]) + hex2(description[2]) + hex2(description[3]);
  } else if (entry.type === "hvc1" || entry.type === "hev1") {
    const hvcC = child(b, entry, "hvcC", entry.start + 78);
    if (!hvcC) return undefined;
    description = b.slice(hvcC.start, hvcC.end);
    codec = hevcCodec(entry.type, description);
  } else {
    return undefined;
  }

  const sizes: number[] = [];
  const stsz = child(b, stbl, "stsz");
  const stz2 = child(b, stbl, "stz2");
  if (stsz) {
    const fixed = u32(b, stsz.start + 4);
    const count = u32(b, stsz.start + 8);
    for (let i = 0; i < count; i++) sizes.push(fixed !== 0 ? fixed : u32(b, stsz.start + 12 + 4 * i));
  } else if (stz2) {
    const field = u8(b, stz2.start + 7);
    const count = u32(b, stz2.start + 8);
    const at = stz2.start + 12;
    for (let i = 0; i < count; i++) {
      if (field === 16) sizes.push(u16(b, at + 2 * i));
      else if (field === 8) sizes.push(u8(b, at + i));
      else if (field === 4) sizes.push(i % 2 === 0 ? u8(b, at + (i >> 1)) >> 4 : u8(b, at + (i >> 1)) & 15);
      else return undefined;
    }
  }
  const n = sizes.length;
  if (n === 0) return undefined;

  const chunks: number[] = [];
  const stco = child(b, stbl, "stco");
  const co64 = child(b, stbl, "co64");
  if (stco) for (let i = 0, c = u32(b, stco.start + 4); i < c; i++) chunks.push(u32(b, stco.start + 8 + 4 * i));
  else if (co64) for (let i = 0, c = u32(b, co64.start + 4); i < c; i++) chunks.push(u64(b, co64.start + 8 + 8 * i));
  const stsc = child(b, stbl, "stsc");
  const offsets = new Array<number>(n).fill(-1);
  if (stsc) {
    const count = u32(b, stsc.start + 4);
    let sample = 0;
    for (let e = 0; e < count && sample < n; e++) {
      const first = u32(b, stsc.start + 8 + 12 * e) - 1;
      const per = u32(b, stsc.start + 12 + 12 * e);
      const next = e + 1 < count ? u32(b, stsc.start + 8 + 12 * (e + 1)) - 1 : chunks.length;
      for (let ch = first; ch < next && ch < chunks.length && sample < n; ch++) {
        let off = chunks[ch];
        for (let k = 0; k < per && sample < n; k++) {
          offsets[sample] = off;
          off += sizes[sample];
          sample++;
        }
      }
    }
  }
  if (offsets.some((o) => o < 0)) return undefined;

  const pts = new Array<number>(n).fill(0);
  const stts = child(b, stbl, "stts");
  let dts = 0;
  let s = 0;
  if (stts) {
    for (let e = 0, c = u32(b, stts.start + 4); e < c && s < n; e++) {
      const runs = u32(b, stts.start + 8 + 8 * e);
      const delta = u32(b, stts.start + 12 + 8 * e);
      for (let k = 0; k < runs && s < n; k++, s++) {
        pts[s] = dts;
        dts += delta;
      }
    }
  }
  for (; s < n; s++) pts[s] = dts;
  const ctts = child(b, stbl, "ctts");
  if (ctts) {
    const signed = u8(b, ctts.start) === 1;
    s = 0;
    for (let e = 0, c = u32(b, ctts.start + 4); e < c && s < n; e++) {
      const runs = u32(b, ctts.start + 8 + 8 * e);
      const off = signed ? i32(b, ctts.start + 12 + 8 * e) : u32(b, ctts.start + 12 + 8 * e);
      for (let k = 0; k < runs && s < n; k++, s++) pts[s] += off;
    }
  }
  let start: number | undefined;
  const elst = path(b, trak, "edts", "elst");
  if (elst) {
    const v1 = u8(b, elst.start) === 1;
    for (let e = 0, c = u32(b, elst.start + 4); e < c; e++) {
      const at = elst.start + 8 + e * (v1 ? 20 : 12);
      if (at + (v1 ? 20 : 12) > elst.end) break;
      if (v1) {
        if (u32(b, at + 8) === 0xffffffff) continue;
        const t = i32(b, at + 8) * 4294967296 + u32(b, at + 12);
        if (t >= 0) {
          start = t;
          break;
        }
      } else {
        const t = i32(b, at + 4);
        if (t >= 0) {
          start = t;
          break;
        }
      }
    }
  }
  // ffmpeg's rule for an edit list: pictures before its start are decoded but not shown, and the
  // times move so that the first picture shown is at 0.
  let zero = start ?? 0;
  if (start !== undefined) {
    let first = Infinity;
    for (let i = 0; i < n; i++) if (pts[i] >= start) first = Math.min(first, pts[i]);
    if (Number.isFinite(first)) zero = first;
  }
  for (let i = 0; i < n; i++) pts[i] = (pts[i] - zero) / timescale;
  const lead = (zero - (start ?? 0)) / timescale;

  const keys = new Uint8Array(n);
  const stss = child(b, stbl, "stss");
  if (stss) {
    for (let e = 0, c = u32(b, stss.start + 4); e < c; e++) {
      const k = u32(b, stss.start + 8 + 4 * e) - 1;
      if (k >= 0 && k < n) keys[k] = 1;
    }
  } else {
    keys.fill(1);
  }
  const byTime = Array.from({ length: n }, (_, i) => i).sort((x, y) => pts[x] - pts[y] || x - y);
  return { codec, description, width, height, offsets, sizes, keys, pts, lead, byTime };
}

/** The first video track of the moov box that passes every check. */
export function parseTrack(moov: Uint8Array): VideoTrack | undefined {
  const top = boxes(moov)[0];
  if (!top || top.type !== "moov") return undefined;
  for (const trak of boxes(moov, top.start, top.end)) {
    if (trak.type !== "trak") continue;
    const t = parseTrak(moov, trak);
    if (t) return t;
  }
  return undefined;
}

/** The sample shown at a time: the greatest pts ≤ time (the first before the first picture). */
export function sampleAt(track: VideoTrack, time: number): number {
  const bt = track.byTime;
  let lo = 0;
  let hi = bt.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (track.pts[bt[mid]] <= time + 0.000001) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return bt[found < 0 ? 0 : found];
}

/** The nearest key at or before a sample (else sample 0). */
export function keyBefore(track: VideoTrack, sample: number): number {
  for (let i = sample; i >= 0; i--) if (track.keys[i]) return i;
  return 0;
}
