// The compositor's GPU helper: the unit square, compiled programs with their uniform
// locations, and a pool of render targets keyed by size.

export interface Target {
  tex: WebGLTexture;
  fb: WebGLFramebuffer;
  w: number;
  h: number;
}

export interface Program {
  prog: WebGLProgram;
  loc(name: string): WebGLUniformLocation | null;
}

export const VERTEX = `#version 300 es
layout(location = 0) in vec2 aPos;
out vec2 vUv;
void main() {
  vUv = aPos;
  gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0);
}`;

/** Linear filtering, clamped to the edge; the texture holds one transparent texel. */
export function newTexture(gl: WebGL2RenderingContext): WebGLTexture {
  const tex = gl.createTexture()!;
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  return tex;
}

const clampSide = (x: number) => Math.min(8192, Math.max(1, Math.round(x)));

export class Gpu {
  private readonly quad: WebGLVertexArrayObject;
  private readonly buffer: WebGLBuffer;
  private readonly programs = new Map<string, Program>();
  private readonly idle = new Map<string, Target[]>();
  private readonly busy = new Set<Target>();

  constructor(readonly gl: WebGL2RenderingContext) {
    this.quad = gl.createVertexArray()!;
    gl.bindVertexArray(this.quad);
    this.buffer = gl.createBuffer()!;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  }

  /** The program of a vertex and fragment source, compiled once. */
  program(vs: string, fs: string): Program {
    const key = vs + "\u0000" + fs;
    const known = this.programs.get(key);
    if (known) return known;
    const gl = this.gl;
    const compile = (type: number, src: string) => {
      const sh = gl.createShader(type)!;
      gl.shaderSource(sh, src);
      gl.compileShader(sh);
      if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
        const log = gl.getShaderInfoLog(sh) || "shader";
        gl.deleteShader(sh);
        throw new Error(log);
      }
      return sh;
    };
    const v = compile(gl.VERTEX_SHADER, vs);
    const f = compile(gl.FRAGMENT_SHADER, fs);
    const prog = gl.createProgram()!;
    gl.attachShader(prog, v);
    gl.attachShader(prog, f);
    gl.bindAttribLocation(prog, 0, "aPos");
    gl.linkProgram(prog);
    gl.deleteShader(v);
    gl.deleteShader(f);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(prog) || "link";
      gl.deleteProgram(prog);
      throw new Error(log);
    }
    const locs = new Map<string, WebGLUniformLocation | null>();
    const program: Program = {
      prog,
      loc(name) {
        if (!locs.has(name)) locs.set(name, gl.getUniformLocation(prog, name));
        return locs.get(name)!;
      },
    };
    this.programs.set(key, program);
    return program;
  }

  /** A new RGBA8 target, not pooled. */
  makeTarget(w: number, h: number): Target {
    const gl = this.gl;
    const tex = newTexture(gl);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    const fb = gl.createFramebuffer()!;
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    return { tex, fb, w, h };
  }

  freeTarget(t: Target): void {
    this.gl.deleteFramebuffer(t.fb);
    this.gl.deleteTexture(t.tex);
  }

  /** An idle pooled target of that size, or a new one; marked busy. */
  borrow(w: number, h: number): Target {
    w = clampSide(w);
    h = clampSide(h);
    const list = this.idle.get(w + "x" + h);
    const t = list && list.length > 0 ? list.pop()! : this.makeTarget(w, h);
    this.busy.add(t);
    return t;
  }

  release(t: Target): void {
    if (!this.busy.delete(t)) return;
    const key = t.w + "x" + t.h;
    const list = this.idle.get(key);
    if (list) list.push(t);
    else this.idle.set(key, [t]);
  }

  releaseAll(): void {
    for (const t of [...this.busy]) this.release(t);
  }

  /** Frees all but `keep` idle targets of each size. */
  trim(keep = 2): void {
    for (const list of this.idle.values()) while (list.length > keep) this.freeTarget(list.pop()!);
  }

  /** Binds a target (or the canvas) for drawing, with its viewport. */
  bind(t: Target | null, w?: number, h?: number): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, t ? t.fb : null);
    gl.viewport(0, 0, t ? t.w : w!, t ? t.h : h!);
  }

  clear(r = 0, g = 0, b = 0, a = 0): void {
    const gl = this.gl;
    gl.disable(gl.BLEND);
    gl.clearColor(r, g, b, a);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }

  draw(): void {
    const gl = this.gl;
    gl.bindVertexArray(this.quad);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  /** Binds named samplers of the program to texture units in order. */
  textures(p: Program, named: Record<string, WebGLTexture | null>, kinds: Record<string, number> = {}): void {
    const gl = this.gl;
    let unit = 0;
    for (const [name, tex] of Object.entries(named)) {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(kinds[name] ?? gl.TEXTURE_2D, tex);
      gl.uniform1i(p.loc(name), unit);
      unit++;
    }
    gl.activeTexture(gl.TEXTURE0);
  }

  dispose(): void {
    const gl = this.gl;
    for (const list of this.idle.values()) for (const t of list) this.freeTarget(t);
    for (const t of this.busy) this.freeTarget(t);
    this.idle.clear();
    this.busy.clear();
    for (const p of this.programs.values()) gl.deleteProgram(p.prog);
    this.programs.clear();
    gl.deleteBuffer(this.buffer);
    gl.deleteVertexArray(this.quad);
  }
}
