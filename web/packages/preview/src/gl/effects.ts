// Effect passes on the GPU: the engine compiles a clip's enabled effects into steps, and each
// step runs here as one or a few fragment-shader passes from one pooled target into another.
// The same steps become ffmpeg filters in the export; these are the preview's half.
import { effect_steps, to_glsl, type EffectInstance, type ExprNode, type PixelProgram, type Step } from "@fennlow/engine";
import { VERTEX, type Gpu, type Program, type Target } from "./gpu";

export interface EffectContext {
  frameHeight: number;
  fps: number;
  /** Seconds into the clip. */
  time: number;
}

const PRELUDE = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform vec2 uSize;
uniform float uTime;
vec4 fxSample(float x, float y) { return texture(uTex, vec2((x + 0.5) / uSize.x, 1.0 - (y + 0.5) / uSize.y)); }
float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float fxLum(float x, float y) { return (16.0 + 219.0 * luma(fxSample(x, y).rgb)) / 255.0; }
float fxHash(vec3 p) { p = fract(p * 0.1031); p += dot(p, p.zyx + 31.32); return fract((p.x + p.y) * p.z); }
`;

/** Declarations of the parameter uniforms that the expressions use. */
function paramUniforms(names: Iterable<string>): string {
  return [...new Set(names)].map((n) => "uniform float u_" + n + ";\n").join("");
}

function paramNames(nodes: readonly ExprNode[]): string[] {
  const out: string[] = [];
  const walk = (n: ExprNode) => {
    if (n.k === "param") out.push(n.name);
    for (const c of "a" in n && n.k === "bin"
      ? [n.a, n.b]
      : n.k === "call"
        ? n.args
        : n.k === "if"
          ? [n.a, n.b, n.then, n.else]
          : n.k === "sample"
            ? [n.x, n.y]
            : [])
      walk(c);
  };
  nodes.forEach(walk);
  return out;
}

const MAIN_HEAD =
  "void main() {\n  float px = floor(vUv.x * uSize.x);\n  float py = floor((1.0 - vUv.y) * uSize.y);\n  vec4 c = fxSample(px, py);\n";

const GAUSS = `${PRELUDE}uniform vec2 uDir;
uniform float uSigma;
uniform float uStride;
uniform int uN;
void main() {
  vec2 at = vec2(vUv.x * uSize.x, (1.0 - vUv.y) * uSize.y) - 0.5;
  vec4 sum = fxSample(at.x, at.y);
  float total = 1.0;
  for (int i = 1; i <= 64; i++) {
    if (i > uN) break;
    float d = float(i) * uStride;
    float w = exp(-(d * d) / (2.0 * uSigma * uSigma));
    vec2 o = uDir * d;
    sum += w * (fxSample(at.x + o.x, at.y + o.y) + fxSample(at.x - o.x, at.y - o.y));
    total += 2.0 * w;
  }
  outColor = sum / total;
}`;

type Uniforms = (gl: WebGL2RenderingContext, p: Program) => void;

export class EffectPasses {
  constructor(private readonly gpu: Gpu) {}

  /** The padding the effects add on each side, in pixels. */
  margin(effects: readonly EffectInstance[], w: number, h: number, ctx: EffectContext): number {
    let m = 0;
    for (const g of effect_steps(effects, { w, h, frameHeight: ctx.frameHeight, fps: ctx.fps })) {
      for (const s of g.steps) if (s.op === "pad") m += s.px;
    }
    return m;
  }

  /** Runs every step of the effects on the picture; answers the final picture (the input is kept). */
  run(pic: Target, effects: readonly EffectInstance[], ctx: EffectContext): Target {
    let cur = pic;
    for (const g of effect_steps(effects, { w: pic.w, h: pic.h, frameHeight: ctx.frameHeight, fps: ctx.fps })) {
      for (const step of g.steps) {
        const next = this.step(cur, step, ctx);
        if (next !== cur && cur !== pic) this.gpu.release(cur);
        cur = next;
      }
    }
    return cur;
  }

  /** One pass: the fragment shader over a new picture of the given size. */
  private pass(
    fs: string,
    input: Target,
    set?: Uniforms,
    w = input.w,
    h = input.h,
    more: Record<string, WebGLTexture> = {},
    time = 0,
  ): Target {
    const gl = this.gpu.gl;
    const out = this.gpu.borrow(w, h);
    const p = this.gpu.program(VERTEX, fs);
    this.gpu.bind(out);
    gl.disable(gl.BLEND);
    gl.useProgram(p.prog);
    gl.uniform2f(p.loc("uSize"), input.w, input.h);
    gl.uniform2f(p.loc("uOut"), w, h);
    gl.uniform1f(p.loc("uTime"), time);
    set?.(gl, p);
    this.gpu.textures(p, { uTex: input.tex, ...more });
    this.gpu.draw();
    return out;
  }

  private setParams(params: Record<string, number>, names: string[]): Uniforms {
    return (gl, p) => {
      for (const n of names) gl.uniform1f(p.loc("u_" + n), typeof params[n] === "number" ? params[n] : 0);
    };
  }

  /** A separable Gaussian: across when sigma > 0.05, then down when sigmaV > 0.05. */
  private gauss(input: Target, sigma: number, sigmaV = sigma, dir?: [number, number]): Target {
    const one = (src: Target, s: number, d: [number, number]) => {
      const reach = Math.ceil(3 * s);
      const n = Math.max(1, Math.min(reach, 64));
      return this.pass(GAUSS, src, (gl, p) => {
        gl.uniform2f(p.loc("uDir"), d[0], d[1]);
        gl.uniform1f(p.loc("uSigma"), s);
        gl.uniform1f(p.loc("uStride"), reach / n);
        gl.uniform1i(p.loc("uN"), n);
      });
    };
    if (dir) return one(input, sigma, dir);
    let cur = input;
    if (sigma > 0.05) cur = one(cur, sigma, [1, 0]);
    if (sigmaV > 0.05) {
      const next = one(cur, sigmaV, [0, 1]);
      if (cur !== input) this.gpu.release(cur);
      cur = next;
    }
    return cur;
  }

  private program(input: Target, program: PixelProgram, params: Record<string, number>, time: number): Target {
    if ("sx" in program) {
      const g = to_glsl([program.sx, program.sy]);
      const names = paramNames([program.sx, program.sy]);
      const fs =
        PRELUDE +
        paramUniforms(names) +
        "void main() {\n" +
        g.decls +
        "\n  outColor = fxSample(" +
        g.exprs[0] +
        ", " +
        g.exprs[1] +
        ");\n}";
      return this.pass(fs, input, this.setParams(params, names), input.w, input.h, {}, time);
    }
    const nodes = [program.r, program.g, program.b, program.a];
    const g = to_glsl(nodes);
    const names = paramNames(nodes);
    const fs =
      PRELUDE + paramUniforms(names) + "void main() {\n" + g.decls + "\n  outColor = clamp(vec4(" + g.exprs.join(", ") + "), 0.0, 1.0);\n}";
    return this.pass(fs, input, this.setParams(params, names), input.w, input.h, {}, time);
  }

  private step(input: Target, s: Step, ctx: EffectContext): Target {
    const time = ctx.time;
    switch (s.op) {
      case "matrix": {
        const fs = PRELUDE + "uniform mat3 uM;\n" + MAIN_HEAD + "  outColor = vec4(clamp(uM * c.rgb, 0.0, 1.0), c.a);\n}";
        // Rows as given; GLSL matrices are set column by column.
        return this.pass(fs, input, (gl, p) => gl.uniformMatrix3fv(p.loc("uM"), true, s.m));
      }
      case "curve": {
        const parts = (["r", "g", "b"] as const).map((ch, i) => to_glsl([s[ch]], { vars: { V: "c." + ch } }, "e" + i + "_"));
        const names = paramNames([s.r, s.g, s.b]);
        const fs =
          PRELUDE +
          paramUniforms(names) +
          MAIN_HEAD +
          parts.map((p) => p.decls).join("\n") +
          "\n  outColor = vec4(clamp(vec3(" +
          parts.map((p) => p.exprs[0]).join(", ") +
          "), 0.0, 1.0), c.a);\n}";
        return this.pass(fs, input, this.setParams(s.params, names), input.w, input.h, {}, time);
      }
      case "pixel":
        return this.program(input, s.program, s.params, time);
      case "native":
        return this.program(input, s.preview, s.params, time);
      case "blur":
        return this.gauss(input, s.sigma, s.sigmaV ?? s.sigma);
      case "dblur": {
        const a = (s.angle * Math.PI) / 180;
        return this.gauss(input, s.radius * 1.25, 0, [Math.cos(a), -Math.sin(a)]);
      }
      case "unsharp": {
        const fs =
          PRELUDE +
          "uniform float uAmount;\n" +
          MAIN_HEAD +
          "  float m = 0.0;\n  for (int j = -2; j <= 2; j++) for (int i = -2; i <= 2; i++) m += luma(fxSample(px + float(i), py + float(j)).rgb);\n" +
          "  float d = uAmount * (luma(c.rgb) - m / 25.0);\n  outColor = vec4(clamp(c.rgb + d, 0.0, 1.0), c.a);\n}";
        return this.pass(fs, input, (gl, p) => gl.uniform1f(p.loc("uAmount"), s.amount));
      }
      case "grain": {
        const frame = Math.floor(time * ctx.fps) % 997;
        const noise = s.colour
          ? "vec3(fxHash(vec3(px, py, uFrame)), fxHash(vec3(px + 17.0, py + 17.0, uFrame)), fxHash(vec3(px + 41.0, py + 41.0, uFrame))) - 0.5"
          : "vec3(fxHash(vec3(px, py, uFrame)) - 0.5)";
        const fs =
          PRELUDE +
          "uniform float uFrame;\nuniform float uStrength;\n" +
          MAIN_HEAD +
          "  outColor = vec4(clamp(c.rgb + (" +
          noise +
          ") * uStrength / 219.0, 0.0, 1.0), c.a);\n}";
        return this.pass(fs, input, (gl, p) => {
          gl.uniform1f(p.loc("uFrame"), frame);
          gl.uniform1f(p.loc("uStrength"), s.strength);
        });
      }
      case "vignette": {
        const fs =
          PRELUDE +
          "uniform float uAngle;\n" +
          MAIN_HEAD +
          "  float d = length(vec2(px + 0.5, py + 0.5) - uSize * 0.5) / (0.5 * length(uSize));\n" +
          "  float k = uAngle * d >= 1.5707963 ? 0.0 : pow(cos(uAngle * d), 4.0);\n  outColor = vec4(c.rgb * k, c.a);\n}";
        return this.pass(fs, input, (gl, p) => gl.uniform1f(p.loc("uAngle"), s.angle));
      }
      case "strip": {
        const g = to_glsl([s.value]);
        const names = paramNames([s.value]);
        const fs =
          PRELUDE +
          paramUniforms(names) +
          MAIN_HEAD +
          g.decls +
          "\n  outColor = vec4(c.rgb * clamp(" +
          g.exprs[0] +
          ", 0.0, 1.0), c.a);\n}";
        return this.pass(fs, input, this.setParams(s.params, names), input.w, input.h, {}, time);
      }
      case "generate":
        return this.generate(input, s, time);
      case "glow": {
        const fs =
          PRELUDE +
          "uniform float uT;\nuniform float uGain;\n" +
          MAIN_HEAD +
          "  outColor = vec4(clamp(clamp((c.rgb - uT) / (1.0 - uT), 0.0, 1.0) * uGain, 0.0, 1.0), c.a);\n}";
        const bright = this.pass(fs, input, (gl, p) => {
          gl.uniform1f(p.loc("uT"), s.threshold);
          gl.uniform1f(p.loc("uGain"), s.gain);
        });
        const blurred = this.gauss(bright, s.sigma);
        if (blurred !== bright) this.gpu.release(bright);
        const screen =
          PRELUDE +
          "uniform sampler2D uOver;\n" +
          MAIN_HEAD +
          "  vec3 o = texture(uOver, vUv).rgb;\n  outColor = vec4(1.0 - (1.0 - c.rgb) * (1.0 - o), c.a);\n}";
        const out = this.pass(screen, input, undefined, input.w, input.h, { uOver: blurred.tex });
        this.gpu.release(blurred);
        return out;
      }
      case "chromashift": {
        const fs =
          PRELUDE +
          "uniform float uShift;\n" +
          MAIN_HEAD +
          "  float y = luma(c.rgb);\n  vec3 l = fxSample(px - uShift, py).rgb;\n  vec3 r = fxSample(px + uShift, py).rgb;\n" +
          "  float u = (l.b - luma(l)) / 1.8556;\n  float v = (r.r - luma(r)) / 1.5748;\n" +
          "  float R = y + 1.5748 * v;\n  float B = y + 1.8556 * u;\n  float G = (y - 0.2126 * R - 0.0722 * B) / 0.7152;\n" +
          "  outColor = vec4(clamp(vec3(R, G, B), 0.0, 1.0), c.a);\n}";
        return this.pass(fs, input, (gl, p) => gl.uniform1f(p.loc("uShift"), Math.round(s.shift)));
      }
      case "shift": {
        const g = to_glsl([s.x, s.y]);
        const names = paramNames([s.x, s.y]);
        const fs =
          PRELUDE +
          paramUniforms(names) +
          "uniform vec2 uScaled;\n" +
          MAIN_HEAD +
          g.decls +
          "\n  outColor = fxSample((px + (" +
          g.exprs[0] +
          ") + 0.5) * uSize.x / uScaled.x - 0.5, (py + (" +
          g.exprs[1] +
          ") + 0.5) * uSize.y / uScaled.y - 0.5);\n}";
        const set = this.setParams(s.params, names);
        return this.pass(
          fs,
          input,
          (gl, p) => {
            set(gl, p);
            gl.uniform2f(p.loc("uScaled"), s.width, s.height);
          },
          input.w,
          input.h,
          {},
          time,
        );
      }
      case "pad": {
        const fs =
          PRELUDE +
          "uniform vec2 uOut;\nuniform float uPad;\nvoid main() {\n  vec2 q = vec2(floor(vUv.x * uOut.x), floor((1.0 - vUv.y) * uOut.y)) - uPad;\n" +
          "  outColor = (q.x < 0.0 || q.y < 0.0 || q.x >= uSize.x || q.y >= uSize.y) ? vec4(0.0) : fxSample(q.x, q.y);\n}";
        return this.pass(fs, input, (gl, p) => gl.uniform1f(p.loc("uPad"), s.px), input.w + 2 * s.px, input.h + 2 * s.px);
      }
      case "shadow": {
        const fs =
          PRELUDE +
          "uniform vec2 uD;\nuniform vec3 uColour;\nuniform float uOpacity;\n" +
          MAIN_HEAD +
          "  vec2 q = vec2(px, py) - uD;\n  float a = (q.x < 0.0 || q.y < 0.0 || q.x >= uSize.x || q.y >= uSize.y) ? 0.0 : fxSample(q.x, q.y).a;\n" +
          "  outColor = vec4(uColour, a * uOpacity);\n}";
        const sil = this.pass(fs, input, (gl, p) => {
          gl.uniform2f(p.loc("uD"), s.dx, s.dy);
          gl.uniform3f(p.loc("uColour"), s.colour[0], s.colour[1], s.colour[2]);
          gl.uniform1f(p.loc("uOpacity"), s.opacity);
        });
        return this.over(input, this.blurred(sil, s.sigma));
      }
      case "outline": {
        const fs = PRELUDE + "uniform vec3 uColour;\n" + MAIN_HEAD + "  outColor = vec4(uColour, c.a);\n}";
        const sil = this.pass(fs, input, (gl, p) => gl.uniform3f(p.loc("uColour"), s.colour[0], s.colour[1], s.colour[2]));
        const soft = this.blurred(sil, s.sigma);
        const hard = this.pass(
          PRELUDE + "uniform float uT;\n" + MAIN_HEAD + "  outColor = vec4(c.rgb, c.a > uT ? 1.0 : 0.0);\n}",
          soft,
          (gl, p) => gl.uniform1f(p.loc("uT"), Math.round(s.threshold * 255) / 255),
        );
        this.gpu.release(soft);
        return this.over(input, hard);
      }
      case "chromakey":
        return this.chromakey(input, s);
      case "maskblur": {
        const soft = this.gauss(input, s.sigma);
        const g = to_glsl([s.mask]);
        const names = paramNames([s.mask]);
        const fs =
          PRELUDE +
          paramUniforms(names) +
          "uniform sampler2D uSoft;\n" +
          MAIN_HEAD +
          g.decls +
          "\n  outColor = mix(c, texture(uSoft, vUv), clamp(" +
          g.exprs[0] +
          ", 0.0, 1.0));\n}";
        const out = this.pass(fs, input, this.setParams(s.params, names), input.w, input.h, { uSoft: soft.tex }, time);
        if (soft !== input) this.gpu.release(soft);
        return out;
      }
      case "average": {
        const taps = s.taps.slice(0, 16);
        const fs =
          PRELUDE +
          "uniform vec2 uC;\nuniform int uN;\nuniform vec2 uTaps[16];\n" +
          MAIN_HEAD +
          "  vec4 sum = vec4(0.0);\n  for (int i = 0; i < 16; i++) {\n    if (i >= uN) break;\n    float ca = cos(uTaps[i].x);\n    float sa = sin(uTaps[i].x);\n" +
          "    vec2 d = (vec2(px, py) - uC) * uTaps[i].y;\n    vec2 q = uC + vec2(ca * d.x + sa * d.y, -sa * d.x + ca * d.y);\n    sum += fxSample(q.x, q.y);\n  }\n" +
          "  outColor = sum / float(uN);\n}";
        return this.pass(fs, input, (gl, p) => {
          gl.uniform2f(p.loc("uC"), s.cx * input.w, s.cy * input.h);
          gl.uniform1i(p.loc("uN"), taps.length);
          const flat = new Float32Array(32);
          taps.forEach((t, i) => {
            flat[i * 2] = t.angle;
            flat[i * 2 + 1] = t.zoom;
          });
          gl.uniform2fv(p.loc("uTaps"), flat);
        });
      }
      default:
        // An operation this preview does not know leaves the picture as it is.
        return input;
    }
  }

  private blurred(sil: Target, sigma: number): Target {
    const soft = this.gauss(sil, sigma);
    if (soft !== sil) this.gpu.release(sil);
    return soft;
  }

  /** The input laid over `under` with straight-alpha "over"; `under` is released. */
  private over(input: Target, under: Target): Target {
    const fs =
      PRELUDE +
      "uniform sampler2D uUnder;\n" +
      MAIN_HEAD +
      "  vec4 u = texture(uUnder, vUv);\n  float a = c.a + u.a * (1.0 - c.a);\n" +
      "  outColor = a <= 0.0 ? vec4(0.0) : vec4((c.rgb * c.a + u.rgb * u.a * (1.0 - c.a)) / a, a);\n}";
    const out = this.pass(fs, input, undefined, input.w, input.h, { uUnder: under.tex });
    this.gpu.release(under);
    return out;
  }

  private generate(input: Target, s: Extract<Step, { op: "generate" }>, time: number): Target {
    const rw = s.scale > 0 ? Math.max(2, Math.round(input.w * s.scale)) : 2;
    const rh = s.scale > 0 ? Math.max(2, Math.round(input.h * s.scale)) : 2;
    const nodes = s.alpha ? [s.r, s.g, s.b, s.alpha] : [s.r, s.g, s.b];
    const g = to_glsl(nodes);
    const names = paramNames(nodes);
    // The generated picture is computed on its own raster, as the export computes it.
    const fs =
      PRELUDE +
      paramUniforms(names) +
      "uniform vec2 uOut;\nvoid main() {\n" +
      g.decls.replace(/uSize/g, "uOut") +
      "\n  outColor = vec4(clamp(vec3(" +
      g.exprs.slice(0, 3).join(", ").replace(/uSize/g, "uOut") +
      "), 0.0, 1.0), " +
      (s.alpha ? "clamp(" + g.exprs[3].replace(/uSize/g, "uOut") + ", 0.0, 1.0)" : "1.0") +
      ");\n}";
    const gen = this.pass(fs.replace("float px", "float unusedX"), input, this.setParams(s.params, names), rw, rh, {}, time);
    const blend =
      PRELUDE +
      "uniform sampler2D uGen;\n" +
      MAIN_HEAD +
      "  vec4 g = texture(uGen, vUv);\n" +
      (s.blend === "screen"
        ? "  outColor = vec4(1.0 - (1.0 - c.rgb) * (1.0 - g.rgb), c.a);\n}"
        : "  outColor = vec4(mix(c.rgb, g.rgb, g.a), max(c.a, g.a));\n}");
    const out = this.pass(blend, input, undefined, input.w, input.h, { uGen: gen.tex });
    this.gpu.release(gen);
    return out;
  }

  private chromakey(input: Target, s: Extract<Step, { op: "chromakey" }>): Target {
    const [kr, kg, kb] = s.key.map((c) => Math.round(c * 255));
    const ku = (-38 * kr - 74 * kg + 112 * kb) / 256 + 128;
    const kv = (112 * kr - 94 * kg - 18 * kb) / 256 + 128;
    const spill = s.spillType === "blue" ? "max(o.b - (o.r + o.g) / 2.0, 0.0)" : "max(o.g - (o.r + o.b) / 2.0, 0.0)";
    const fs =
      PRELUDE +
      "uniform vec2 uKey;\nuniform float uSim;\nuniform float uBlend;\nuniform float uSpill;\n" +
      "vec2 chroma(vec3 c) { vec3 b = c * 255.0; return vec2((-38.0 * b.r - 74.0 * b.g + 112.0 * b.b) / 256.0 + 128.0, (112.0 * b.r - 94.0 * b.g - 18.0 * b.b) / 256.0 + 128.0); }\n" +
      MAIN_HEAD +
      "  float diff = 0.0;\n  for (int j = -1; j <= 1; j++) for (int i = -1; i <= 1; i++) {\n" +
      "    vec2 d = chroma(fxSample(px + float(i), py + float(j)).rgb) - uKey;\n    diff += sqrt(dot(d, d) / (255.0 * 255.0 * 2.0));\n  }\n  diff /= 9.0;\n" +
      "  float a = uBlend > 0.0001 ? clamp((diff - uSim) / uBlend, 0.0, 1.0) : (diff > uSim ? 1.0 : 0.0);\n  vec3 o = c.rgb;\n" +
      "  if (uSpill > 0.0) {\n    float amt = " +
      spill +
      ";\n" +
      (s.spillType === "blue" ? "    o.b = max(0.0, o.b - uSpill * amt);\n" : "    o.g = max(0.0, o.g - uSpill * amt);\n") +
      "  }\n  outColor = vec4(o, a);\n}";
    return this.pass(fs, input, (gl, p) => {
      gl.uniform2f(p.loc("uKey"), ku, kv);
      gl.uniform1f(p.loc("uSim"), s.similarity);
      gl.uniform1f(p.loc("uBlend"), s.blend);
      gl.uniform1f(p.loc("uSpill"), s.spill);
    });
  }
}
