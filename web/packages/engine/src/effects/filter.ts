// The ffmpeg filter text of each step kind.
import { type FfmpegExprOptions, ff_number, to_ffmpeg } from "../expr/ffmpeg";
import type { ExprNode } from "../expr/node";
import { uses_time } from "../expr/walk";
import { even } from "./programs";
import type { FilterContext, PixelProgram, ProgramParams, Step } from "./steps";

const n = ff_number;

/** A program's value as a quoted 0..255 expression. */
function quoted(e: ExprNode, options: FfmpegExprOptions): string {
  return "'clip(255*" + to_ffmpeg(e, options) + ",0,255)'";
}

/** T as time since the clip's start, for filters whose own time is output time. */
function time_text(head: number, name = "T"): string {
  return head === 0 ? name : "(" + name + "-" + n(head) + ")";
}

/** W and H as the numbers of the picture, for programs evaluated on a smaller raster. */
function size_vars(ctx: FilterContext): FfmpegExprOptions["vars"] {
  return { W: String(ctx.w), H: String(ctx.h) };
}

function is_warp(p: PixelProgram): p is { sx: ExprNode; sy: ExprNode } {
  return "sx" in p;
}

function hex2(c: number): string {
  const v = Math.max(0, Math.min(255, Math.round(c * 255)));
  return (v < 16 ? "0" : "") + v.toString(16);
}

function pixel_filter(program: PixelProgram, params: ProgramParams, ctx: FilterContext): string {
  if (is_warp(program) && !uses_time(program.sx) && !uses_time(program.sy)) {
    // A still warp becomes two computed maps for "remap", made once and held.
    const options: FfmpegExprOptions = { params, vars: size_vars(ctx) };
    const map = (e: ExprNode, size: number): string =>
      "color=c=black:s=" +
      ctx.w +
      "x" +
      ctx.h +
      ":r=" +
      ctx.fps +
      ",trim=end_frame=1,format=gray16le,geq=lum='clip(round(" +
      to_ffmpeg(e, options) +
      "),0," +
      (size - 1) +
      ")',tpad=stop_mode=clone:stop_duration=" +
      n(ctx.length + 1);
    const [l1, l2, l3] = [ctx.label(), ctx.label(), ctx.label()];
    return (
      "format=gbrap[" +
      l1 +
      "];" +
      map(program.sx, ctx.w) +
      "[" +
      l2 +
      "];" +
      map(program.sy, ctx.h) +
      "[" +
      l3 +
      "];" +
      "[" +
      l1 +
      "][" +
      l2 +
      "][" +
      l3 +
      "]remap=format=color"
    );
  }
  const options: FfmpegExprOptions = { params, vars: { T: time_text(ctx.head) } };
  if (is_warp(program)) {
    const sx = to_ffmpeg(program.sx, options);
    const sy = to_ffmpeg(program.sy, options);
    const at = "(" + sx + "," + sy + ")";
    return "format=gbrap,geq=r='r" + at + "':g='g" + at + "':b='b" + at + "':a='alpha" + at + "'";
  }
  return (
    "format=gbrap,geq=r=" +
    quoted(program.r, options) +
    ":g=" +
    quoted(program.g, options) +
    ":b=" +
    quoted(program.b, options) +
    ":a=" +
    quoted(program.a, options)
  );
}

function generate_filter(step: Extract<Step, { op: "generate" }>, ctx: FilterContext): string {
  const rw = step.scale > 0 ? Math.max(2, Math.round(ctx.w * step.scale)) : 2;
  const rh = step.scale > 0 ? Math.max(2, Math.round(ctx.h * step.scale)) : 2;
  const options: FfmpegExprOptions = { params: step.params, vars: { T: time_text(ctx.head) } };
  const source =
    "color=c=black:s=" +
    rw +
    "x" +
    rh +
    ":r=" +
    ctx.fps +
    ",format=gbrap,geq=r=" +
    quoted(step.r, options) +
    ":g=" +
    quoted(step.g, options) +
    ":b=" +
    quoted(step.b, options) +
    ":a=" +
    (step.alpha ? quoted(step.alpha, options) : "255") +
    ",scale=" +
    ctx.w +
    ":" +
    ctx.h +
    ":flags=" +
    (step.scale > 0 ? "bicubic" : "neighbor") +
    ",format=gbrap";
  const [l1, l2] = [ctx.label(), ctx.label()];
  const head = "format=gbrap[" + l1 + "];" + source + "[" + l2 + "];[" + l1 + "][" + l2 + "]";
  return step.blend === "screen"
    ? head + "blend=all_mode=screen:c3_mode=normal:shortest=1"
    : head + "overlay=x=0:y=0:format=auto:shortest=1";
}

function average_filter(step: Extract<Step, { op: "average" }>, ctx: FilterContext): string {
  const { w, h } = ctx;
  const cx = step.cx * w;
  const cy = step.cy * h;
  const turn = Math.max(0, ...step.taps.map((t) => Math.abs(t.angle)));
  const reach = turn * Math.sqrt(w * w + h * h) + 4;
  // The pad puts the effect's centre at the canvas centre, about which rotate and the centred crop act.
  const A = Math.ceil(Math.max(cx, w - cx) + reach);
  const B = Math.ceil(Math.max(cy, h - cy) + reach);
  const ox = Math.round(A - cx);
  const oy = Math.round(B - cy);
  const N = step.taps.length;
  const ins = step.taps.map(() => ctx.label());
  const outs = step.taps.map(() => ctx.label());
  const taps = step.taps.map((t, k) => {
    let text = "[" + ins[k] + "]null";
    if (t.angle !== 0) text += ",rotate=a=" + n(t.angle) + ":ow=iw:oh=ih:bilinear=1";
    if (t.zoom !== 1) text += ",scale=" + even((2 * A) / t.zoom) + ":" + even((2 * B) / t.zoom) + ",crop=" + 2 * A + ":" + 2 * B;
    return text + "[" + outs[k] + "]";
  });
  return (
    "format=gbrap,pad=" +
    2 * A +
    ":" +
    2 * B +
    ":" +
    ox +
    ":" +
    oy +
    ":color=black@0,fillborders=left=" +
    ox +
    ":right=" +
    (2 * A - w - ox) +
    ":top=" +
    oy +
    ":bottom=" +
    (2 * B - h - oy) +
    ":mode=smear,split=" +
    N +
    ins.map((l) => "[" + l + "]").join("") +
    ";" +
    taps.join(";") +
    ";" +
    outs.map((l) => "[" + l + "]").join("") +
    "mix=inputs=" +
    N +
    ":duration=first,crop=" +
    w +
    ":" +
    h +
    ":" +
    ox +
    ":" +
    oy
  );
}

/** The ffmpeg filter text of one step. */
export function step_filter(step: Step, ctx: FilterContext): string {
  switch (step.op) {
    case "matrix": {
      const m = step.m.map(n);
      return (
        "colorchannelmixer=rr=" +
        m[0] +
        ":rg=" +
        m[1] +
        ":rb=" +
        m[2] +
        ":gr=" +
        m[3] +
        ":gg=" +
        m[4] +
        ":gb=" +
        m[5] +
        ":br=" +
        m[6] +
        ":bg=" +
        m[7] +
        ":bb=" +
        m[8]
      );
    }
    case "curve": {
      const options: FfmpegExprOptions = { params: step.params };
      return "format=gbrap,lutrgb=r=" + quoted(step.r, options) + ":g=" + quoted(step.g, options) + ":b=" + quoted(step.b, options);
    }
    case "pixel":
      return pixel_filter(step.program, step.params, ctx);
    case "native":
      return step.ff;
    case "blur":
      return "format=gbrap,gblur=sigma=" + n(step.sigma) + (step.sigmaV !== undefined ? ":sigmaV=" + n(step.sigmaV) : "") + ":steps=3";
    case "dblur":
      return "format=gbrap,dblur=angle=" + n(step.angle) + ":radius=" + n(step.radius);
    case "unsharp":
      return "unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=" + n(step.amount) + ":chroma_amount=0";
    case "grain": {
      const s = Math.round(step.strength);
      return step.colour
        ? "format=yuva444p,noise=c0s=" + s + ":c1s=" + s + ":c2s=" + s + ":c0f=t+u:c1f=t+u:c2f=t+u"
        : "format=yuva444p,noise=c0s=" + s + ":c0f=t+u";
    }
    case "vignette":
      return "format=gbrap,vignette=angle=" + n(step.angle);
    case "strip": {
      const options: FfmpegExprOptions = { params: step.params, vars: { T: time_text(ctx.head), ...size_vars(ctx) } };
      const v = quoted(step.value, options);
      const [l1, l2] = [ctx.label(), ctx.label()];
      return (
        "format=gbrap[" +
        l1 +
        "];color=c=white:s=" +
        (step.axis === "y" ? "1x" + ctx.h : ctx.w + "x1") +
        ":r=" +
        ctx.fps +
        ",format=gbrap,geq=r=" +
        v +
        ":g=" +
        v +
        ":b=" +
        v +
        ":a=255,scale=" +
        ctx.w +
        ":" +
        ctx.h +
        ":flags=neighbor,format=gbrap[" +
        l2 +
        "];[" +
        l1 +
        "][" +
        l2 +
        "]blend=all_mode=multiply:c3_mode=normal:shortest=1"
      );
    }
    case "generate":
      return generate_filter(step, ctx);
    case "glow": {
      const o = "'clip(255*clip((val/255-" + n(step.threshold) + ")/" + n(1 - step.threshold) + ",0,1)*" + n(step.gain) + ",0,255)'";
      const [l1, l2, l3] = [ctx.label(), ctx.label(), ctx.label()];
      return (
        "format=gbrap,split[" +
        l1 +
        "][" +
        l2 +
        "];[" +
        l2 +
        "]lutrgb=r=" +
        o +
        ":g=" +
        o +
        ":b=" +
        o +
        ",gblur=sigma=" +
        n(step.sigma) +
        ":steps=3,format=gbrap[" +
        l3 +
        "];[" +
        l1 +
        "][" +
        l3 +
        "]blend=all_mode=screen:c3_mode=normal"
      );
    }
    case "chromashift": {
      const s = Math.round(step.shift);
      const [l1, l2, l3] = [ctx.label(), ctx.label(), ctx.label()];
      return (
        "format=yuva444p,split[" +
        l1 +
        "][" +
        l2 +
        "];[" +
        l1 +
        "]format=yuv444p,chromashift=cbh=" +
        s +
        ":crh=" +
        n(-s) +
        ":edge=smear[" +
        l3 +
        "];[" +
        l2 +
        "]alphaextract[" +
        l2 +
        "a];[" +
        l3 +
        "][" +
        l2 +
        "a]alphamerge"
      );
    }
    case "shift": {
      const options: FfmpegExprOptions = { params: step.params, vars: { T: time_text(ctx.head, "t") } };
      return (
        "format=gbrap,scale=" +
        step.width +
        ":" +
        step.height +
        ",crop=" +
        ctx.w +
        ":" +
        ctx.h +
        ":x='" +
        to_ffmpeg(step.x, options) +
        "':y='" +
        to_ffmpeg(step.y, options) +
        "':exact=1"
      );
    }
    case "pad":
      return "format=gbrap,pad=" + (ctx.w + 2 * step.px) + ":" + (ctx.h + 2 * step.px) + ":" + step.px + ":" + step.px + ":color=black@0";
    case "shadow": {
      const [R, G, B] = step.colour.map((c) => Math.round(c * 255));
      const [l1, l2, l3, l4] = [ctx.label(), ctx.label(), ctx.label(), ctx.label()];
      return (
        "format=gbrap,split=3[" +
        l1 +
        "][" +
        l2 +
        "][" +
        l4 +
        "];[" +
        l2 +
        "]lutrgb=r=" +
        R +
        ":g=" +
        G +
        ":b=" +
        B +
        ":a='val*" +
        n(step.opacity) +
        "',gblur=sigma=" +
        n(step.sigma) +
        ":steps=3[" +
        l3 +
        "];[" +
        l4 +
        "]lutrgb=a=0[" +
        l4 +
        "x];[" +
        l4 +
        "x][" +
        l3 +
        "]overlay=x=" +
        n(step.dx) +
        ":y=" +
        n(step.dy) +
        ":format=auto[" +
        l4 +
        "s];[" +
        l4 +
        "s][" +
        l1 +
        "]overlay=x=0:y=0:format=auto"
      );
    }
    case "outline": {
      const [R, G, B] = step.colour.map((c) => Math.round(c * 255));
      const t = Math.round(step.threshold * 255);
      const [l1, l2] = [ctx.label(), ctx.label()];
      return (
        "format=gbrap,split[" +
        l1 +
        "][" +
        l2 +
        "];[" +
        l2 +
        "]lutrgb=r=" +
        R +
        ":g=" +
        G +
        ":b=" +
        B +
        ",gblur=sigma=" +
        n(step.sigma) +
        ":steps=3,lutrgb=a='if(gt(val," +
        t +
        "),255,0)'[" +
        l2 +
        "o];[" +
        l2 +
        "o][" +
        l1 +
        "]overlay=x=0:y=0:format=auto"
      );
    }
    case "chromakey": {
      let text =
        "format=yuva444p,chromakey=color=0x" +
        step.key.map(hex2).join("") +
        ":similarity=" +
        n(step.similarity) +
        ":blend=" +
        n(step.blend);
      if (step.spill > 0) {
        const s = n(-step.spill);
        text +=
          ",format=rgba,despill=type=" +
          step.spillType +
          ":mix=0.5:expand=0:" +
          (step.spillType === "green" ? "red=0:green=" + s + ":blue=0" : "red=0:green=0:blue=" + s) +
          ":brightness=0:alpha=0";
      }
      return text;
    }
    case "average":
      return average_filter(step, ctx);
    case "maskblur": {
      // The mask is computed on a one-pixel-wide copy of the picture itself, so that it
      // ends with the picture: "maskedmerge" has no option to stop at the shortest input.
      const m = quoted(step.mask, { params: step.params, vars: size_vars(ctx) });
      const [l1, l2, l3] = [ctx.label(), ctx.label(), ctx.label()];
      return (
        "format=gbrap,split=3[" +
        l1 +
        "][" +
        l2 +
        "][" +
        l3 +
        "];[" +
        l2 +
        "]gblur=sigma=" +
        n(step.sigma) +
        ":steps=3,format=gbrap[" +
        l2 +
        "b];[" +
        l3 +
        "]crop=1:" +
        ctx.h +
        ":0:0,geq=r=" +
        m +
        ":g=" +
        m +
        ":b=" +
        m +
        ":a=" +
        m +
        ",scale=" +
        ctx.w +
        ":" +
        ctx.h +
        ":flags=neighbor,format=gbrap[" +
        l3 +
        "m];[" +
        l1 +
        "][" +
        l2 +
        "b][" +
        l3 +
        "m]maskedmerge"
      );
    }
  }
}
