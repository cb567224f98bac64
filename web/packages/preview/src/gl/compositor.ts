// The WebGL2 compositor: draws a scene into its canvas. Each layer is placed, cropped, turned,
// flipped, graded, blurred and run through its effects in a layer target, then laid over the
// frame with premultiplied alpha; adjustment passes regrade the frame; transitions mix two
// layers with a transition shader.
import { transition_definition, transition_params, type GlTransitionDef } from "@fennlow/engine";
import { EffectPasses } from "./effects";
import { type PreparedGrade } from "./grade";
import { Gpu, VERTEX, newTexture, type Program, type Target } from "./gpu";
import { rgbToHalfRgba } from "./half";
import { fittedSize, place, type Placement } from "./placement";
import type { AdjustItem, GradeTables, Layer, Scene, TransitionItem } from "./scene";
import { BLUR_FRAGMENT, COPY_FRAGMENT, LAYER_FRAGMENT, LAYER_VERTEX } from "./shaders";
import { glTransitionShader, setGlUniforms } from "./gl_transition";
import { windLeads, windOf, xfadeShader } from "./xfade";

/** The text of a gl-transitions shader by its collection name, when the page has it. */
export type GlShaderSource = (source: string) => string | undefined;

interface TableTextures {
  table: WebGLTexture | null;
  lattice: WebGLTexture | null;
  size: number;
}

interface Changing {
  tex: WebGLTexture;
  frameKey: string | undefined;
  used: number;
  /** The texture holds a picture of this source (an upload once succeeded). */
  held: boolean;
}

/** How a picture is drawn by the layer shader. */
interface Draw {
  tex: WebGLTexture | null;
  /** True for render targets, whose first row is the bottom one. */
  srcUp: boolean;
  srcW: number;
  srcH: number;
  rotation: number;
  crop: Layer["crop"];
  solid?: [number, number, number, number];
  grade: PreparedGrade | null;
  tables?: GradeTables;
  opacity: number;
  straight: boolean;
}

const NO_CROP = { top: 0, right: 0, bottom: 0, left: 0 };

export class Compositor {
  readonly gl: WebGL2RenderingContext;
  readonly gpu: Gpu;
  fps = 30;
  private w = 0;
  private h = 0;
  private targets: Record<"main" | "a" | "b" | "tmp" | "mix", Target> | null = null;
  private readonly uploads: [WebGLTexture, WebGLTexture];
  private readonly stills = new Map<string, WebGLTexture>();
  private readonly changing = new Map<unknown, Changing>();
  private readonly curveTex: WebGLTexture;
  private curveKey = "";
  private readonly tableTex = new Map<string, TableTextures>();
  private readonly blackLattice: WebGLTexture;
  private readonly effects: EffectPasses;
  private renders = 0;
  /** Sources of the last render that could not be read yet (drawn transparent, read again next time). */
  failedUploads = 0;
  private leads: { key: string; tex: WebGLTexture } | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement | OffscreenCanvas,
    preserveDrawingBuffer = false,
    private readonly glShaders: GlShaderSource = () => undefined,
  ) {
    const gl = canvas.getContext("webgl2", {
      alpha: false,
      antialias: false,
      premultipliedAlpha: true,
      preserveDrawingBuffer,
    }) as WebGL2RenderingContext | null;
    if (!gl) throw new Error("WebGL2 is not available");
    this.gl = gl;
    this.gpu = new Gpu(gl);
    this.uploads = [newTexture(gl), newTexture(gl)];
    this.curveTex = newTexture(gl);
    this.blackLattice = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_3D, this.blackLattice);
    gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA8, 1, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array([0, 0, 0, 255]));
    this.effects = new EffectPasses(this.gpu);
  }

  get width(): number {
    return this.w;
  }

  get height(): number {
    return this.h;
  }

  resize(width: number, height: number): void {
    const w = Math.max(2, Math.round(width));
    const h = Math.max(2, Math.round(height));
    if (w === this.w && h === this.h) return;
    if (this.targets) for (const t of Object.values(this.targets)) this.gpu.freeTarget(t);
    this.w = w;
    this.h = h;
    const make = () => this.gpu.makeTarget(w, h);
    this.targets = { main: make(), a: make(), b: make(), tmp: make(), mix: make() };
    this.canvas.width = w;
    this.canvas.height = h;
    this.gpu.trim(0);
  }

  render(scene: Scene): void {
    if (!this.targets) return;
    const gl = this.gl;
    const T = this.targets;
    this.renders++;
    this.failedUploads = 0;
    if (this.renders % 120 === 0) this.sweep();
    this.gpu.bind(T.main);
    this.gpu.clear(scene.background[0], scene.background[1], scene.background[2], 1);
    for (const item of scene.items) {
      if ("layer" in item) {
        this.renderLayer(item.layer, T.a, 0);
        this.composite(T.a, T.main, 1);
      } else if ("adjust" in item) {
        this.adjust(item.adjust);
      } else {
        this.transition(item.transition);
      }
    }
    this.gpu.bind(null, this.w, this.h);
    gl.disable(gl.BLEND);
    this.copy(T.main, 1, false);
  }

  readPixels(): Uint8Array {
    return this.readTarget(this.targets!.main);
  }

  readSmall(width: number, height: number): Uint8Array {
    const t = this.gpu.borrow(width, height);
    this.gpu.bind(t);
    this.gl.disable(this.gl.BLEND);
    this.copy(this.targets!.main, 1, false);
    const out = this.readTarget(t);
    this.gpu.release(t);
    return out;
  }

  forget(cacheKey: string): void {
    const tex = this.stills.get(cacheKey);
    if (tex) this.gl.deleteTexture(tex);
    this.stills.delete(cacheKey);
  }

  dispose(): void {
    const gl = this.gl;
    if (this.targets) for (const t of Object.values(this.targets)) this.gpu.freeTarget(t);
    this.targets = null;
    for (const t of this.uploads) gl.deleteTexture(t);
    for (const t of this.stills.values()) gl.deleteTexture(t);
    for (const c of this.changing.values()) gl.deleteTexture(c.tex);
    for (const t of this.tableTex.values()) {
      if (t.table) gl.deleteTexture(t.table);
      if (t.lattice) gl.deleteTexture(t.lattice);
    }
    this.stills.clear();
    this.changing.clear();
    this.tableTex.clear();
    gl.deleteTexture(this.curveTex);
    gl.deleteTexture(this.blackLattice);
    if (this.leads) gl.deleteTexture(this.leads.tex);
    this.gpu.dispose();
  }

  // ---------------------------------------------------------------- layers

  /** Draws a layer into a full-size target (cleared first). */
  private renderLayer(layer: Layer, target: Target, slot: 0 | 1): void {
    const tex = layer.solid ? null : this.sourceTexture(layer, slot);
    const base: Draw = {
      tex,
      srcUp: false,
      srcW: layer.srcW,
      srcH: layer.srcH,
      rotation: layer.rotation,
      crop: layer.crop,
      solid: layer.solid,
      grade: layer.grade,
      tables: layer.gradeTables,
      opacity: layer.opacity,
      straight: false,
    };
    const effects = layer.effects?.filter((e) => e.enabled) ?? [];
    if (effects.length === 0) {
      this.gpu.bind(target);
      this.gpu.clear();
      this.drawLayer(base, place(layer, this.w, this.h));
      if (layer.blurPx > 0.3) this.blurInto(target, target, layer.blurPx * 3);
      return;
    }
    const [fw, fh] = fittedSize(layer, this.w, this.h);
    const ww = Math.min(4096, Math.max(2, Math.round(fw * layer.scale)));
    const wh = Math.min(4096, Math.max(2, Math.round(fh * layer.scale)));
    let pic = this.gpu.borrow(ww, wh);
    this.gpu.bind(pic);
    this.gpu.clear();
    this.drawLayer(
      { ...base, opacity: 1, straight: true },
      { cx: ww / 2, cy: wh / 2, w: ww * (layer.flipH ? -1 : 1), h: wh * (layer.flipV ? -1 : 1), angle: 0 },
      ww,
      wh,
    );
    if (layer.blurPx > 0.3) {
      const blurred = this.gpu.borrow(ww, wh);
      this.blurInto(pic, blurred, layer.blurPx * 3);
      this.gpu.release(pic);
      pic = blurred;
    }
    const out = this.effects.run(pic, effects, { frameHeight: this.h, fps: this.fps, time: layer.time });
    const p = place({ ...layer, flipH: false, flipV: false }, this.w, this.h);
    this.gpu.bind(target);
    this.gpu.clear();
    this.drawLayer(
      {
        tex: out.tex,
        srcUp: true,
        srcW: out.w,
        srcH: out.h,
        rotation: 0,
        crop: NO_CROP,
        grade: null,
        opacity: layer.opacity,
        straight: false,
      },
      { ...p, w: (p.w * out.w) / ww, h: (p.h * out.h) / wh },
    );
    if (out !== pic) this.gpu.release(out);
    this.gpu.release(pic);
  }

  private drawLayer(d: Draw, pl: Placement, frameW = this.w, frameH = this.h): void {
    const gl = this.gl;
    const p = this.gpu.program(LAYER_VERTEX, LAYER_FRAGMENT);
    gl.useProgram(p.prog);
    gl.disable(gl.BLEND);
    gl.uniform2f(p.loc("uFrame"), frameW, frameH);
    gl.uniform2f(p.loc("uCentre"), pl.cx, pl.cy);
    gl.uniform2f(p.loc("uHalf"), pl.w / 2, pl.h / 2);
    gl.uniform1f(p.loc("uAngle"), (pl.angle * Math.PI) / 180);
    const c = d.crop;
    gl.uniform4f(p.loc("uCrop"), c.left, c.top, Math.max(0.001, 1 - c.left - c.right), Math.max(0.001, 1 - c.top - c.bottom));
    gl.uniform1i(p.loc("uRot"), d.rotation);
    gl.uniform1i(p.loc("uSrcUp"), d.srcUp ? 1 : 0);
    gl.uniform1i(p.loc("uSolid"), d.solid ? 1 : 0);
    if (d.solid) gl.uniform4f(p.loc("uColour"), d.solid[0], d.solid[1], d.solid[2], d.solid[3]);
    gl.uniform2f(p.loc("uTexel"), 1 / Math.max(1, d.srcW), 1 / Math.max(1, d.srcH));
    const g = d.grade;
    gl.uniform1i(p.loc("uGrade"), g ? 1 : 0);
    if (g) {
      gl.uniform1f(p.loc("uExposure"), g.exposure);
      gl.uniform1f(p.loc("uBrightness"), g.brightness);
      gl.uniform1f(p.loc("uContrast"), g.contrast);
      gl.uniform1f(p.loc("uSaturation"), g.saturation);
      gl.uniform3f(p.loc("uTemperature"), g.temperature[0], g.temperature[1], g.temperature[2]);
      gl.uniform1f(p.loc("uTint"), g.tint);
      gl.uniform1f(p.loc("uVignette"), g.vignette);
      gl.uniform1f(p.loc("uSharpen"), g.sharpen);
    }
    gl.uniform1i(p.loc("uHasCurve"), g?.curve ? 1 : 0);
    if (g?.curve && g.curve.key !== this.curveKey) {
      gl.bindTexture(gl.TEXTURE_2D, this.curveTex);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 256, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, g.curve.rgba);
      this.curveKey = g.curve.key;
    }
    const tables = d.tables ? this.tableTextures(d.tables) : undefined;
    gl.uniform1i(p.loc("uHasTable"), tables?.table ? 1 : 0);
    gl.uniform1i(p.loc("uHasLattice"), tables?.lattice ? 1 : 0);
    gl.uniform1f(p.loc("uLatSize"), tables?.size ?? 1);
    gl.uniform1f(p.loc("uOpacity"), d.opacity);
    gl.uniform1i(p.loc("uStraight"), d.straight ? 1 : 0);
    this.gpu.textures(
      p,
      {
        uTex: d.tex ?? this.uploads[0],
        uCurve: this.curveTex,
        uTable: tables?.table ?? this.uploads[0],
        uLattice: tables?.lattice ?? this.blackLattice,
      },
      { uLattice: gl.TEXTURE_3D },
    );
    this.gpu.draw();
  }

  /** The texture holding a layer's source, uploaded as its keys ask. */
  private sourceTexture(layer: Layer, slot: 0 | 1): WebGLTexture {
    const gl = this.gl;
    const source = layer.source;
    if (!source) return this.uploads[slot];
    if (layer.cacheKey !== undefined) {
      let tex = this.stills.get(layer.cacheKey);
      if (!tex) {
        tex = newTexture(gl);
        if (this.upload(tex, source)) this.stills.set(layer.cacheKey, tex);
      }
      return tex;
    }
    if (layer.frameKey !== undefined) {
      let c = this.changing.get(source);
      if (!c) {
        c = { tex: newTexture(gl), frameKey: undefined, used: this.renders, held: false };
        this.changing.set(source, c);
      }
      c.used = this.renders;
      if (c.frameKey !== layer.frameKey) {
        // A source that cannot be read for a moment (an element that has just sought) keeps its
        // last picture on screen rather than none; it is read again on the next frame.
        const ok = this.upload(c.tex, source, c.held);
        c.frameKey = ok ? layer.frameKey : undefined;
        c.held ||= ok;
      }
      return c.tex;
    }
    this.upload(this.uploads[slot], source);
    return this.uploads[slot];
  }

  /**
   * Uploads a picture as it is (never premultiplied); a failure leaves one transparent texel, or
   * the texture as it was when `keep` is set.
   */
  private upload(tex: WebGLTexture, source: TexImageSource, keep = false): boolean {
    const gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    try {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, source);
      if (gl.getError() === gl.NO_ERROR) return true;
    } catch {
      // not ready or not readable: drawn transparent (or as it was) this time
    }
    if (!keep) gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    this.failedUploads++;
    return false;
  }

  private tableTextures(t: GradeTables): TableTextures {
    const known = this.tableTex.get(t.key);
    if (known) return known;
    const gl = this.gl;
    if (this.tableTex.size > 32) {
      for (const e of this.tableTex.values()) {
        if (e.table) gl.deleteTexture(e.table);
        if (e.lattice) gl.deleteTexture(e.lattice);
      }
      this.tableTex.clear();
    }
    const out: TableTextures = { table: null, lattice: null, size: 1 };
    if (t.table) {
      out.table = newTexture(gl);
      const n = Math.floor(t.table.length / 3);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, n, 1, 0, gl.RGBA, gl.HALF_FLOAT, rgbToHalfRgba(t.table));
    }
    if (t.lattice) {
      const s = t.lattice.size;
      const tex = gl.createTexture()!;
      gl.bindTexture(gl.TEXTURE_3D, tex);
      for (const p of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, p, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA16F, s, s, s, 0, gl.RGBA, gl.HALF_FLOAT, rgbToHalfRgba(t.lattice.data));
      out.lattice = tex;
      out.size = s;
    }
    this.tableTex.set(t.key, out);
    return out;
  }

  private sweep(): void {
    for (const [source, c] of this.changing) {
      if (this.renders - c.used > 240) {
        this.gl.deleteTexture(c.tex);
        this.changing.delete(source);
      }
    }
  }

  // ---------------------------------------------------------------- passes

  /** Two passes of a 25-tap Gaussian, across then down, through `tmp` or a pooled target. */
  blurInto(src: Target, dst: Target, radius: number): void {
    const gl = this.gl;
    const full = this.targets && src.w === this.w && src.h === this.h && src !== this.targets.tmp;
    const mid = full ? this.targets!.tmp : this.gpu.borrow(src.w, src.h);
    const p = this.gpu.program(VERTEX, BLUR_FRAGMENT);
    const pass = (from: Target, to: Target, dx: number, dy: number) => {
      this.gpu.bind(to);
      gl.disable(gl.BLEND);
      gl.useProgram(p.prog);
      gl.uniform2f(p.loc("uStep"), (dx * radius) / 12 / from.w, (dy * radius) / 12 / from.h);
      gl.uniform1f(p.loc("uRadius"), radius);
      gl.uniform1f(p.loc("uSigma"), Math.max(radius / 2.5, 0.001));
      this.gpu.textures(p, { uTex: from.tex });
      this.gpu.draw();
    };
    pass(src, mid, 1, 0);
    pass(mid, dst, 0, 1);
    if (!full) this.gpu.release(mid);
  }

  /** Draws a target over the bound one (or a given one) with premultiplied "over". */
  private composite(src: Target, dst: Target, alpha: number): void {
    const gl = this.gl;
    this.gpu.bind(dst);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    this.copy(src, alpha, false);
    gl.disable(gl.BLEND);
  }

  private copy(src: Target, alpha: number, flip: boolean): void {
    const gl = this.gl;
    const p = this.gpu.program(VERTEX, COPY_FRAGMENT);
    gl.useProgram(p.prog);
    gl.uniform1f(p.loc("uAlpha"), alpha);
    gl.uniform1i(p.loc("uFlip"), flip ? 1 : 0);
    this.gpu.textures(p, { uTex: src.tex });
    this.gpu.draw();
  }

  private adjust(item: AdjustItem): void {
    const T = this.targets!;
    let pic = this.gpu.borrow(this.w, this.h);
    this.gpu.bind(pic);
    this.gpu.clear();
    const whole: Placement = { cx: this.w / 2, cy: this.h / 2, w: this.w, h: this.h, angle: 0 };
    this.drawLayer(
      {
        tex: T.main.tex,
        srcUp: true,
        srcW: this.w,
        srcH: this.h,
        rotation: 0,
        crop: NO_CROP,
        grade: item.grade,
        tables: item.gradeTables,
        opacity: 1,
        straight: true,
      },
      whole,
    );
    const effects = item.effects?.filter((e) => e.enabled) ?? [];
    if (effects.length > 0) {
      const out = this.effects.run(pic, effects, { frameHeight: this.h, fps: this.fps, time: item.time });
      if (out !== pic) {
        this.gpu.release(pic);
        pic = out;
      }
    }
    this.gpu.bind(T.a);
    this.gpu.clear();
    this.drawLayer(
      { tex: pic.tex, srcUp: true, srcW: pic.w, srcH: pic.h, rotation: 0, crop: NO_CROP, grade: null, opacity: 1, straight: false },
      whole,
    );
    this.gpu.release(pic);
    this.composite(T.a, T.main, Math.min(1, Math.max(0, item.opacity)));
  }

  private transition(item: TransitionItem): void {
    const gl = this.gl;
    const T = this.targets!;
    for (const [side, target, slot] of [
      [item.a, T.a, 0],
      [item.b, T.b, 1],
    ] as const) {
      if (side) this.renderLayer(side, target, slot);
      else {
        this.gpu.bind(target);
        this.gpu.clear();
      }
    }
    const def = transition_definition(item.transition);
    const preview = def?.preview ?? "xfade:fade";
    let p: Program;
    this.gpu.bind(T.mix);
    gl.disable(gl.BLEND);
    if (preview.startsWith("gl:")) {
      const gdef = def as GlTransitionDef;
      const text = this.glShaders(gdef.source);
      try {
        p = this.gpu.program(VERTEX, glTransitionShader(text));
      } catch {
        // A shader this web view cannot compile draws as a plain mix.
        p = this.gpu.program(VERTEX, glTransitionShader(undefined));
      }
      gl.useProgram(p.prog);
      gl.uniform1f(p.loc("progress"), item.p);
      gl.uniform1f(p.loc("ratio"), this.w / this.h);
      setGlUniforms(gl, p, gdef.uniforms, transition_params(gdef.id, item.params ?? {}));
    } else {
      const name = preview.slice("xfade:".length);
      p = this.gpu.program(VERTEX, xfadeShader(name));
      gl.useProgram(p.prog);
      // The progress in single precision as xfade computes it, so that whole-pixel moves land on the same columns.
      gl.uniform1f(p.loc("P"), Math.fround(1 - Math.fround(item.p)));
      gl.uniform2f(p.loc("uSize"), this.w, this.h);
      const wind = windOf(name);
      if (wind) {
        this.gpu.textures(p, { uA: T.a.tex, uB: T.b.tex, uRand: this.windTexture(wind.across ? this.h : this.w, wind.across) });
        this.gpu.draw();
        this.composite(T.mix, T.main, 1);
        return;
      }
    }
    this.gpu.textures(p, { uA: T.a.tex, uB: T.b.tex });
    this.gpu.draw();
    this.composite(T.mix, T.main, 1);
  }

  /** The wind's leads as an n × 1 single-float texture, kept while the size stays. */
  private windTexture(n: number, across: boolean): WebGLTexture {
    const key = n + (across ? "r" : "c");
    if (this.leads?.key === key) return this.leads.tex;
    const gl = this.gl;
    if (this.leads) gl.deleteTexture(this.leads.tex);
    const tex = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.R32F, n, 1, 0, gl.RED, gl.FLOAT, windLeads(n, across));
    this.leads = { key, tex };
    return tex;
  }

  private readTarget(t: Target): Uint8Array {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.fb);
    const data = new Uint8Array(t.w * t.h * 4);
    gl.readPixels(0, 0, t.w, t.h, gl.RGBA, gl.UNSIGNED_BYTE, data);
    // The canvas's own framebuffer is bound again before anything else runs: a read-back that left
    // a target bound until the web view presented the canvas (as a thumbnail's encoding on a 2D
    // canvas does, right after a picture) broke the desktop window's WebGL for good, every later
    // picture of this viewer reading black or stale.
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    const row = t.w * 4;
    const out = new Uint8Array(data.length);
    for (let y = 0; y < t.h; y++) out.set(data.subarray((t.h - 1 - y) * row, (t.h - y) * row), y * row);
    return out;
  }
}
