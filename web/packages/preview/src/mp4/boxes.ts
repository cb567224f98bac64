// Boxes of MP4 and QuickTime files: big-endian integers and the box walk.

export interface Box {
  type: string;
  /** First byte after the header. */
  start: number;
  end: number;
}

export const u8 = (b: Uint8Array, o: number) => b[o];
export const u16 = (b: Uint8Array, o: number) => (b[o] << 8) | b[o + 1];
export const u32 = (b: Uint8Array, o: number) => ((b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]) >>> 0;
export const i32 = (b: Uint8Array, o: number) => (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
export const u64 = (b: Uint8Array, o: number) => u32(b, o) * 4294967296 + u32(b, o + 4);
export const fourcc = (b: Uint8Array, o: number) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);

/** The boxes between start and end; a size that does not fit stops the walk. */
export function boxes(b: Uint8Array, start = 0, end = b.length): Box[] {
  const out: Box[] = [];
  let p = start;
  while (p + 8 <= end) {
    let size = u32(b, p);
    const type = fourcc(b, p + 4);
    let header = 8;
    if (size === 1) {
      if (p + 16 > end) break;
      size = u64(b, p + 8);
      header = 16;
    } else if (size === 0) {
      size = end - p;
    }
    if (size < header || p + size > end) break;
    out.push({ type, start: p + header, end: p + size });
    p += size;
  }
  return out;
}

/** The first child of that type. */
export function child(b: Uint8Array, box: Box | undefined, type: string, from?: number): Box | undefined {
  if (!box) return undefined;
  return boxes(b, from ?? box.start, box.end).find((x) => x.type === type);
}

/** The box at a path of types below a box. */
export function path(b: Uint8Array, box: Box | undefined, ...types: string[]): Box | undefined {
  let cur = box;
  for (const t of types) cur = child(b, cur, t);
  return cur;
}
