// Half-precision floats for the grade table textures: round to nearest even, values too
// small for half precision flushed to zero.
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

export function toHalf(x: number): number {
  f32[0] = x;
  const bits = u32[0];
  const sign = (bits >>> 16) & 0x8000;
  const exp = (bits >>> 23) & 0xff;
  const man = bits & 0x7fffff;
  if (exp === 0xff) return sign | 0x7c00 | (man ? 0x200 : 0);
  const e = exp - 127 + 15;
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) return sign;
  let half = (e << 10) | (man >>> 13);
  const rest = man & 0x1fff;
  if (rest > 0x1000 || (rest === 0x1000 && half & 1)) half++;
  return sign | half;
}

/** RGB triples as RGBA half floats, alpha 1. */
export function rgbToHalfRgba(data: ArrayLike<number>): Uint16Array {
  const n = Math.floor(data.length / 3);
  const out = new Uint16Array(n * 4);
  const one = toHalf(1);
  for (let i = 0; i < n; i++) {
    out[i * 4] = toHalf(data[i * 3]);
    out[i * 4 + 1] = toHalf(data[i * 3 + 1]);
    out[i * 4 + 2] = toHalf(data[i * 3 + 2]);
    out[i * 4 + 3] = one;
  }
  return out;
}
