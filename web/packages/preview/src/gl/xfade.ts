// The xfade family of transitions as fragment shaders: each computes, for the pixel at
// integer (x, y) of a W × H frame (y from the top), what ffmpeg's xfade filter computes for
// the transition of the same name, with P = 1 − progress (1 at the start, 0 at the end),
// "a" the outgoing and "b" the incoming picture. Cover, reveal and the winds are drawn as the
// export's custom expressions draw them, since this ffmpeg lacks them.

const PRELUDE = `#version 300 es
precision highp float;
out vec4 outColor;
uniform sampler2D uA;
uniform sampler2D uB;
uniform float P;
uniform vec2 uSize;
uniform highp sampler2D uRand;
float W;
float H;
vec4 A(float x, float y) { return texture(uA, vec2((x + 0.5) / W, 1.0 - (y + 0.5) / H)); }
vec4 B(float x, float y) { return texture(uB, vec2((x + 0.5) / W, 1.0 - (y + 0.5) / H)); }
// ffmpeg's mix: a × m + b × (1 − m).
vec4 fmix(vec4 a, vec4 b, float m) { return a * m + b * (1.0 - m); }
float sstep(float e0, float e1, float x) { float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }
// sin by a fixed polynomial, so that every graphics processor gives the same pattern.
float fsin(float s) {
  float k = floor(s / 6.283185307179586 + 0.5);
  float r = (s - k * 6.28125) - k * 0.0019353072;
  float r2 = r * r;
  return r * (1.0 + r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0 + r2 * (-1.0 / 39916800.0
    + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0))))))));
}
float frand(float x, float y) { return fract(fsin(x * 12.9898 + y * 78.233) * 43758.545); }
float luma(vec4 c) { return dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)); }
vec4 transition(float x, float y, vec4 a, vec4 b);
void main() {
  W = uSize.x;
  H = uSize.y;
  float x = floor(gl_FragCoord.x);
  float y = H - 1.0 - floor(gl_FragCoord.y);
  outColor = transition(x, y, A(x, y), B(x, y));
}
`;

const fn = (body: string) => `vec4 transition(float x, float y, vec4 a, vec4 b) {\n${body}\n}\n`;

// Black and white as the export's limited-range levels seen in full-range RGB.
const BLACK = "vec4(vec3(-0.07306), 1.0)";
const WHITE = "vec4(vec3(1.09132), 1.0)";

function throughColour(bg0: string, bg1: string): string {
  return fn(`  vec4 g0 = ${bg0};
  vec4 g1 = ${bg1};
  return fmix(fmix(a, g0, sstep(0.8, 1.0, P)), fmix(g1, b, sstep(0.2, 1.0, P)), P);`);
}

/** The picture at column/row `zz` of the moving side, per ffmpeg's whole-pixel moves. */
function slide(axis: "x" | "y", sign: 1 | -1): string {
  const size = axis === "x" ? "W" : "H";
  const at = (pic: "A" | "B") => (axis === "x" ? `${pic}(zz, y)` : `${pic}(x, zz)`);
  return fn(`  float z = ${sign < 0 ? "-" : ""}floor(P * ${size});
  float zp = z + ${axis};
  float zz = mod(zp, ${size});
  return (zp >= 0.0 && zp < ${size}) ? ${at("B")} : ${at("A")};`);
}

function cover(axis: "x" | "y", sign: 1 | -1): string {
  const size = axis === "x" ? "W" : "H";
  const at = axis === "x" ? "B(zz, y)" : "B(x, zz)";
  return fn(`  float z = ${sign < 0 ? "-" : ""}floor(P * ${size});
  float zp = z + ${axis};
  float zz = mod(zp, ${size});
  return (zp >= 0.0 && zp < ${size}) ? ${at} : a;`);
}

function reveal(axis: "x" | "y", sign: 1 | -1): string {
  const size = axis === "x" ? "W" : "H";
  const at = axis === "x" ? "A(zz, y)" : "A(x, zz)";
  return fn(`  float z = ${sign < 0 ? "-" : ""}floor(P * ${size});
  float zp = z + ${axis};
  float zz = mod(zp, ${size});
  return (zp >= 0.0 && zp < ${size}) ? b : ${at};`);
}

/**
 * The wind's random lead of a row or column, fract(sin(s) × 43758.545), computed on the CPU
 * in double precision as the export's expression computes it: single precision on the GPU
 * loses the argument of sin long before the rows of a full frame.
 */
export function windLeads(n: number, across: boolean): Float32Array {
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const r = Math.sin(i * (across ? 78.233 : 12.9898)) * 43758.545;
    out[i] = r - Math.floor(r);
  }
  return out;
}

/** Whether the transition reads its leads from `windLeads` (rows when across). */
export function windOf(name: string): { across: boolean } | undefined {
  return name === "hlwind" || name === "hrwind" ? { across: true } : name === "vuwind" || name === "vdwind" ? { across: false } : undefined;
}

/** \`f\` is where the pixel lies along the wind (0 where the incoming picture arrives last); `r` the row's or column's lead. */
function wind(f: string, r: string): string {
  return fn(`  float r = ${r};
  float k = sstep(0.0, -0.2, (${f}) * 0.8 + 0.2 * r - (1.0 - P) * 1.2);
  return b * k + a * (1.0 - k);`);
}

/** smooth wipes: mix(b, a, smoothstep(0, 1, smooth)) in ffmpeg's order. */
const smooth = (expr: string) => fn(`  return fmix(b, a, sstep(0.0, 1.0, ${expr}));`);

function slice(coord: string): string {
  return fn(`  float c = ${coord};
  float s = sstep(-0.5, 0.0, c - P * 1.5);
  float ss = s <= fract(10.0 * c) ? 0.0 : 1.0;
  return fmix(b, a, ss);`);
}

export const XFADE: Readonly<Record<string, string>> = {
  fade: fn("  return fmix(a, b, P);"),
  fadefast: fn(`  vec4 d = abs(a - b);
  return vec4(mix(b.r, a.r, pow(P, 1.0 + log(1.0 + d.r))), mix(b.g, a.g, pow(P, 1.0 + log(1.0 + d.g))),
    mix(b.b, a.b, pow(P, 1.0 + log(1.0 + d.b))), mix(b.a, a.a, pow(P, 1.0 + log(1.0 + d.a))));`),
  fadeslow: fn(`  vec4 d = abs(a - b);
  return vec4(mix(b.r, a.r, pow(P, 1.0 + log(2.0 - d.r))), mix(b.g, a.g, pow(P, 1.0 + log(2.0 - d.g))),
    mix(b.b, a.b, pow(P, 1.0 + log(2.0 - d.b))), mix(b.a, a.a, pow(P, 1.0 + log(2.0 - d.a))));`),
  fadeblack: throughColour(BLACK, BLACK),
  fadewhite: throughColour(WHITE, WHITE),
  fadegrays: throughColour("vec4(vec3(luma(a)), a.a)", "vec4(vec3(luma(b)), b.a)"),
  dissolve: fn(`  float s = frand(x, y) * 2.0 + P * 2.0 - 1.5;
  return s >= 0.5 ? a : b;`),
  distance: fn(`  vec4 d = a - b;
  float dist = sqrt(dot(d, d)) <= P ? 1.0 : 0.0;
  return fmix(fmix(a, b, dist), b, P);`),
  wipeleft: fn("  return x > floor(W * P) ? b : a;"),
  wiperight: fn("  return x > floor(W * (1.0 - P)) ? a : b;"),
  wipeup: fn("  return y > floor(H * P) ? b : a;"),
  wipedown: fn("  return y > floor(H * (1.0 - P)) ? a : b;"),
  wipetl: fn("  return (y <= floor(H * P) && x <= floor(W * P)) ? a : b;"),
  wipetr: fn("  return (y <= floor(H * P) && x > floor(W * (1.0 - P))) ? a : b;"),
  wipebl: fn("  return (y > floor(H * (1.0 - P)) && x <= floor(W * P)) ? a : b;"),
  wipebr: fn("  return (y > floor(H * (1.0 - P)) && x > floor(W * (1.0 - P))) ? a : b;"),
  smoothleft: smooth("1.0 + x / W - P * 2.0"),
  smoothright: smooth("1.0 + (W - 1.0 - x) / W - P * 2.0"),
  smoothup: smooth("1.0 + y / H - P * 2.0"),
  smoothdown: smooth("1.0 + (H - 1.0 - y) / H - P * 2.0"),
  diagtl: smooth("1.0 + x / W * y / H - P * 2.0"),
  diagtr: smooth("1.0 + (W - 1.0 - x) / W * y / H - P * 2.0"),
  diagbl: smooth("1.0 + x / W * (H - 1.0 - y) / H - P * 2.0"),
  diagbr: smooth("1.0 + (W - 1.0 - x) / W * (H - 1.0 - y) / H - P * 2.0"),
  radial: smooth("atan(x - W / 2.0, y - H / 2.0) - (P - 0.5) * (3.141592653589793 * 2.5)"),
  slideleft: slide("x", -1),
  slideright: slide("x", 1),
  slideup: slide("y", -1),
  slidedown: slide("y", 1),
  coverleft: cover("x", -1),
  coverright: cover("x", 1),
  coverup: cover("y", -1),
  coverdown: cover("y", 1),
  revealleft: reveal("x", -1),
  revealright: reveal("x", 1),
  revealup: reveal("y", -1),
  revealdown: reveal("y", 1),
  circleopen: fn(`  float z = length(vec2(floor(W / 2.0), floor(H / 2.0)));
  float s = length(vec2(x - floor(W / 2.0), y - floor(H / 2.0))) / z + (P - 0.5) * 3.0;
  return fmix(a, b, sstep(0.0, 1.0, s));`),
  circleclose: fn(`  float z = length(vec2(floor(W / 2.0), floor(H / 2.0)));
  float s = length(vec2(x - floor(W / 2.0), y - floor(H / 2.0))) / z + (0.5 - P) * 3.0;
  return fmix(b, a, sstep(0.0, 1.0, s));`),
  circlecrop: fn(`  float z = pow(2.0 * abs(P - 0.5), 3.0) * length(vec2(floor(W / 2.0), floor(H / 2.0)));
  float dist = length(vec2(x - floor(W / 2.0), y - floor(H / 2.0)));
  vec4 v = P < 0.5 ? b : a;
  return z < dist ? vec4(0.0, 0.0, 0.0, 1.0) : v;`),
  rectcrop: fn(`  float zh = floor(abs(P - 0.5) * H);
  float zw = floor(abs(P - 0.5) * W);
  bool inside = abs(x - floor(W / 2.0)) < zw && abs(y - floor(H / 2.0)) < zh;
  vec4 v = P < 0.5 ? b : a;
  return inside ? v : vec4(0.0, 0.0, 0.0, 1.0);`),
  vertopen: smooth("2.0 - abs((x - W / 2.0) / (W / 2.0)) - P * 2.0"),
  vertclose: smooth("1.0 + abs((x - W / 2.0) / (W / 2.0)) - P * 2.0"),
  horzopen: smooth("2.0 - abs((y - H / 2.0) / (H / 2.0)) - P * 2.0"),
  horzclose: smooth("1.0 + abs((y - H / 2.0) / (H / 2.0)) - P * 2.0"),
  hlslice: slice("x / W"),
  hrslice: slice("(W - 1.0 - x) / W"),
  vuslice: slice("y / H"),
  vdslice: slice("(H - 1.0 - y) / H"),
  hlwind: wind("1.0 - x / W", "texelFetch(uRand, ivec2(int(y), 0), 0).r"),
  hrwind: wind("x / W", "texelFetch(uRand, ivec2(int(y), 0), 0).r"),
  vuwind: wind("1.0 - y / H", "texelFetch(uRand, ivec2(int(x), 0), 0).r"),
  vdwind: wind("y / H", "texelFetch(uRand, ivec2(int(x), 0), 0).r"),
  squeezeh: fn(`  float z = 0.5 + (y / H - 0.5) / P;
  if (z < 0.0 || z > 1.0) return b;
  return A(x, floor(z * (H - 1.0) + 0.5));`),
  squeezev: fn(`  float z = 0.5 + (x / W - 0.5) / P;
  if (z < 0.0 || z > 1.0) return b;
  return A(floor(z * (W - 1.0) + 0.5), y);`),
  zoomin: fn(`  float zf = sstep(0.5, 1.0, P);
  float u = (x / W - 0.5) * zf + 0.5;
  float v = (y / H - 0.5) * zf + 0.5;
  vec4 z = A(ceil(u * (W - 1.0)), ceil(v * (H - 1.0)));
  return fmix(z, b, sstep(0.0, 0.5, P));`),
  // A box average over the next \`size\` pixels of the row; wide boxes are sampled at 64 points.
  hblur: fn(`  float prog = P <= 0.5 ? P * 2.0 : (1.0 - P) * 2.0;
  float size = 1.0 + floor(floor(W / 2.0) * prog);
  float n = min(size, W - x);
  float taps = min(n, 64.0);
  vec4 s0 = vec4(0.0);
  vec4 s1 = vec4(0.0);
  for (int i = 0; i < 64; i++) {
    if (float(i) >= taps) break;
    float px = x + floor((float(i) + 0.5) * n / taps);
    s0 += A(px, y);
    s1 += B(px, y);
  }
  return fmix(s0 / taps, s1 / taps, P);`),
  pixelize: fn(`  float d = min(P, 1.0 - P);
  float dist = ceil(d * 50.0) / 50.0;
  float sq = 2.0 * dist * min(W, H) / 20.0;
  float sx = dist > 0.0 ? min((floor(x / sq) + 0.5) * sq, W - 1.0) : x;
  float sy = dist > 0.0 ? min((floor(y / sq) + 0.5) * sq, H - 1.0) : y;
  return fmix(A(floor(sx), floor(sy)), B(floor(sx), floor(sy)), P);`),
};

/** The fragment shader of an xfade transition; an unknown name draws as "fade". */
export function xfadeShader(name: string): string {
  return PRELUDE + (Object.prototype.hasOwnProperty.call(XFADE, name) ? XFADE[name] : XFADE.fade);
}
