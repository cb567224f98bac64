// The picture of an export as ffmpeg filters: one chain per clip, the main track as segments
// joined by transitions, the other tracks and adjustment layers over it, burned-in captions
// on top, then the output rate and pixel format.
import { media_room } from "../edit/blocks";
import { find_asset, is_gap } from "../edit/common";
import { effect_steps, effects_filter, effects_make_alpha } from "../effects/catalogue";
import { ExportError } from "../errors";
import type { Asset, Clip, Keyframe, Track } from "../project/types";
import { FRAME_STAMP_TOLERANCE, frame_at, frame_duration, frame_from, snap_to_frame } from "../time/frame_rate";
import { needs_drawn_frames, xfade_filter } from "../transitions/catalogue";
import {
  BLENDING_QUEUE,
  BT709_FROM_RGB,
  BT709_OUT,
  BT709_TO_RGB,
  type EqExpressions,
  type ExportContext,
  type OverlayPicture,
  type PictureBox,
  adjust_filter_table,
  clamp_value,
  colour_adjust_filters,
  colour_source,
  filter_number as n,
  grade_filters,
  keyframe_expression,
  overlay_filter,
  work_format,
} from "./graph";
import { even_size } from "./settings";

/** Source seconds closer than this count as whole frames. */
const EPS = 0.000001;

/** The clip's asset, or undefined for a clip without one; throws when the project lost it. */
export function clip_asset(ctx: ExportContext, clip: Clip): Asset | undefined {
  if (clip.assetId === undefined) return undefined;
  const asset = find_asset(ctx.p, clip.assetId);
  if (!asset) throw new ExportError("A media file is missing from the project (" + (clip.name || "unnamed clip") + ").");
  return asset;
}

/** A title, shape or sticker. */
function is_drawn(clip: Clip): boolean {
  return clip.text !== undefined || clip.shape !== undefined || clip.sticker !== undefined;
}

/** One frame of the export rate. */
function frame(ctx: ExportContext): number {
  return frame_duration(ctx.s.fps);
}

/** The source a transition wants before and after the clip, cut to what the media has. */
export function clip_handles(ctx: ExportContext, clip: Clip, WH: number, WT: number): { head: number; tail: number } {
  const F = frame(ctx);
  const room = media_room(ctx.p, clip);
  const whole = (x: number): number => (Number.isFinite(x) ? Math.floor(x / F + EPS) * F : Infinity);
  const head = Math.min(WH, whole(room.head));
  const tail = Math.min(WT, whole(room.tail));
  return { head, tail };
}

/**
 * Seconds from a file's start time, where ffmpeg's times count from, to its first picture,
 * where the engine's do: a sound that starts first (a codec's priming) puts it later.
 */
export function first_picture(asset: Asset): number {
  const { startTime, videoStart } = asset;
  return startTime !== undefined && videoStart !== undefined && videoStart > startTime ? videoStart - startTime : 0;
}

/**
 * MPEG program and transport streams: ffmpeg counts their times from the first packet of the
 * streams an opening reads, not from the file's start time (unless the opening moves its times),
 * so a picture read alone counts from its own first frame.
 */
export function counts_from_streams_read(asset: Asset): boolean {
  return /\.(ts|mts|m2ts|m2t|mpg|mpeg|m2p|vob)$/i.test(asset.path);
}

/** Seconds from where ffmpeg's times of the file's picture count to its first picture. */
function picture_offset(asset: Asset): number {
  return counts_from_streams_read(asset) ? 0 : first_picture(asset);
}

/**
 * Source seconds up to which the file surely has pictures. A stored length may run past the
 * last picture: documents of an older probe hold the container's last timestamp, which counts
 * the file's start time (or a sound that starts first) in.
 */
function surely_pictured(asset: Asset, sourceFrame: number): number {
  // A file whose sound goes on past its picture says where the picture ends.
  if (asset.pictureEnd !== undefined) return Math.min(asset.duration, asset.pictureEnd) - sourceFrame;
  return asset.duration - Math.max(0, asset.startTime ?? 0, asset.videoStart ?? 0) - sourceFrame;
}

/** A clip's picture before placement. */
export interface ClipSource {
  label: string;
  /** Already drawn at output size: not fitted again. */
  natural: boolean;
  alpha: boolean;
  /** A drawn picture of only part of the frame, placed at this box. */
  box?: PictureBox;
}

function picture_input(ctx: ExportContext, picture: OverlayPicture): number {
  const fps = ctx.fps;
  if (picture.kind === "still") return ctx.sources.input("image:" + picture.path, ["-loop", "1", "-framerate", fps, "-i", picture.path]);
  if (picture.loop === true) {
    return ctx.sources.input("sequence:loop:" + picture.pattern, ["-stream_loop", "-1", "-framerate", fps, "-i", picture.pattern]);
  }
  return ctx.sources.input("sequence:" + picture.pattern, ["-framerate", fps, "-i", picture.pattern]);
}

function own<T>(map: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

/**
 * A held sequence's files moved to the frames they show at: each file after a hold comes that
 * many frames later, and the rate filter that follows repeats the held one in the gap.
 */
export function hold_timing(ctx: ExportContext, picture: OverlayPicture): string {
  if (picture.kind !== "sequence" || !picture.holds?.length) return "";
  const shifts = picture.holds
    .filter((h) => Number.isInteger(h.file) && h.file >= 0 && Number.isInteger(h.extra) && h.extra > 0)
    .map((h) => "+if(gt(N," + h.file + ")," + h.extra + ",0)");
  return shifts.length === 0 ? "" : "setpts='(N" + shifts.join("") + ")/(" + ctx.fps + ")/TB',";
}

/**
 * Whether the clip's chain works on each pixel alone and in place, so that a picture drawn
 * only as large as its content gives the same pixels placed at its box as the whole frame
 * would: no crop, flip, scale, rotation, effect or colour adjustment that looks at neighbours
 * or at the frame's size.
 */
export function keeps_box(clip: Clip): boolean {
  const tr = clip.transform;
  const c = tr.crop;
  if (c.top > 0 || c.right > 0 || c.bottom > 0 || c.left > 0 || tr.flipH || tr.flipV) return false;
  if (tr.scale !== 1 || tr.rotation !== 0 || lane(clip, "scale") || lane(clip, "rotation")) return false;
  if ((clip.effects ?? []).length > 0) return false;
  const a = clip.colourAdjust;
  return !a || (!(a.vignette > 0) && !(a.sharpen > 0) && !(a.blur > 0));
}

/**
 * When a chain's frames are shown: its first frame comes `lead` seconds after its head begins
 * (where the export's frame grid first meets it), and it gives `frames` frames of the export's
 * rate.
 */
export interface ChainTiming {
  lead: number;
  frames: number;
}

/** A chain's frames from its head's first moment, when its caller does not place it on a grid. */
function plain_timing(ctx: ExportContext, L: number): ChainTiming {
  return { lead: 0, frames: Math.max(1, frame_from(L, ctx.s.fps)) };
}

/** Microseconds as setpts adds them to a time in microseconds. */
function plus_us(seconds: number): string {
  const us = Math.round(seconds * 1_000_000);
  return us === 0 ? "" : (us > 0 ? "+" : "-") + Math.abs(us);
}

/**
 * The clip's picture for HEAD + duration + TAIL seconds, as `timing` places it. A drawn
 * picture of part of the frame keeps its size when `boxed` allows it, else it is padded back
 * to the whole frame.
 */
export function clip_source(
  ctx: ExportContext,
  clip: Clip,
  HEAD: number,
  TAIL: number,
  boxed = false,
  queue?: string,
  timing?: ChainTiming,
): ClipSource {
  const L = HEAD + clip.duration + TAIL;
  const { lead, frames } = timing ?? plain_timing(ctx, L);
  const still_chain =
    "fps=" + ctx.fps + ",trim=end_frame=" + frames + ",setpts=PTS-STARTPTS," + BT709_OUT + ",format=" + work_format(ctx, true);
  if (is_drawn(clip)) {
    const o = ctx.overlays;
    const picture = clip.text !== undefined ? own(o.text, clip.id) : (own(o.drawn, clip.id) ?? own(o.text, clip.id));
    if (!picture) {
      throw new ExportError(clip.text !== undefined ? "A title has not been drawn yet." : "A shape or sticker has not been drawn yet.");
    }
    const s = ctx.sources.take(picture_input(ctx, picture), "v");
    const b = picture.box;
    if (b && boxed) return { label: ctx.graph.add([s], hold_timing(ctx, picture) + still_chain), natural: true, alpha: true, box: b };
    // Padded while still RGBA: transparent black is the very pixel the whole frame held there.
    const pad = b ? "pad=w=" + ctx.width + ":h=" + ctx.height + ":x=" + b.x + ":y=" + b.y + ":color=black@0," : "";
    return { label: ctx.graph.add([s], hold_timing(ctx, picture) + pad + still_chain), natural: true, alpha: true };
  }
  if (clip.colour !== undefined) {
    return {
      label: colour_source(ctx, clip.colour, even_size(ctx.frameW), even_size(ctx.frameH), frames * frame(ctx), work_format(ctx, false)),
      natural: true,
      alpha: false,
    };
  }
  const asset = clip_asset(ctx, clip);
  if (!asset) throw new ExportError("A clip has nothing to show.");
  if (asset.kind === "image") {
    // Each placement of a picture reads its own opening: a split would hold every frame for
    // the placements still to come.
    const input = ctx.sources.own_input("image:" + asset.path, ["-loop", "1", "-framerate", ctx.fps, "-i", asset.path]);
    return { label: ctx.graph.add([ctx.sources.take(input, "v")], still_chain), natural: false, alpha: true };
  }
  // Source times count from the first picture; ffmpeg's from the file's start time (an MPEG
  // stream's from its first picture).
  const D = picture_offset(asset);
  const read = (window: [number, number], lead = 0, own = false) =>
    ctx.sources.piece(
      "media:" + asset.path,
      asset.path,
      ["-i", asset.path],
      "v",
      [window[0] + D, window[1] + D],
      own ? undefined : queue,
      asset.startTime,
      lead,
    );
  const sourceFrame = asset.fps && asset.fps.num > 0 && asset.fps.den > 0 ? asset.fps.den / asset.fps.num : frame(ctx);
  const sp = clip.speed;
  const tol = FRAME_STAMP_TOLERANCE * sp;
  // The chain ends with exactly the frames asked for: a length in seconds would be rounded to
  // the export's time base, a frame short of what the grid holds whenever the chain's first
  // frame comes late in its first moment.
  const ending = ["trim=end_frame=" + frames];
  const h = clip.freeze === true ? undefined : clip_handles(ctx, clip, HEAD, TAIL);
  const start = !h ? clip.in : clip.reverse ? clip.in - h.tail * sp : clip.in - h.head * sp;
  const end = !h ? clip.in : clip.reverse ? clip.out + h.head * sp : clip.out + h.tail * sp;
  if (!h) {
    // A freeze frame: the frame on screen at its source time, held.
    const t = start + tol;
    const from = Math.max(0, t - sourceFrame);
    const s = read([from, t + EPS]);
    const chain = [
      "trim=start=" + n(from + D) + ":end=" + n(t + D + EPS),
      "setpts=PTS-STARTPTS",
      "reverse",
      "trim=end_frame=1",
      "setpts=PTS-STARTPTS",
      "fps=" + ctx.fps,
      "tpad=stop_mode=clone:stop_duration=" + n(L + frame(ctx)),
      ...ending,
    ];
    return { label: ctx.graph.add([s], chain.join(",")), natural: false, alpha: false };
  }
  // The frame on screen at the window's first moment began up to a source frame before it.
  // Past the file's last picture that picture stays on screen. A window that may start past it
  // (forwards), or end past it (backwards, where the last picture comes first), reads from where
  // the file surely has pictures, through an opening of its own (its frames come straight from
  // the decoder, at the file's frame rate), and the last picture is repeated on the source's
  // frame grid for as long as the window wants.
  const pictured = surely_pictured(asset, sourceFrame);
  const past = clip.reverse ? end > pictured : start > pictured;
  const from = Math.max(0, Math.min(start, past ? pictured : start) - sourceFrame);
  const s = read([past ? from : Math.max(0, start), end], past ? 0 : Math.max(0, start) - from, past);
  const chain: string[] = [];
  // One copy of the window's last frame after it: the rate filter keeps a frame only up to the
  // end its input announces, which for a piece of a cut stream is that frame's own time. Past
  // the last picture, copies of it up to the window's end (as many as the window holds source
  // frames, at most: the trim after them ends them).
  const grid = "tpad=stop=" + (past ? Math.ceil((end - from) / sourceFrame) + 2 : 1) + ":stop_mode=clone";
  // Each source frame is stamped with the moment of the chain's time it comes on screen, less
  // the stamps' tolerance, in microseconds; the rate filter then shows at each of its frames
  // the last one that came on at or before it, as the viewer does.
  if (!clip.reverse) {
    chain.push("trim=start=" + n(from + D) + ":end=" + n(end + D), grid, "settb=AVTB");
    chain.push("setpts=PTS" + (sp !== 1 ? "/" + n(sp) : "") + plus_us(HEAD - lead - (clip.in + D) / sp - FRAME_STAMP_TOLERANCE));
  } else {
    // Backwards a frame comes on screen at its end, which is where the next one in the file
    // begins: the window's frames are read up to the last that began before its end, and that
    // frame ends on the source's frame grid.
    const last = end - tol;
    const ends = Math.ceil(last / sourceFrame - 0.000001) * sourceFrame;
    chain.push("trim=start=" + n(from + D) + ":end=" + n(last + D), "settb=AVTB");
    if (past) chain.push(grid, "trim=end=" + n(last + D));
    chain.push("reverse", "tpad=stop=1:stop_mode=clone");
    chain.push(
      "setpts=(PTS-STARTPTS)" + (sp !== 1 ? "/" + n(sp) : "") + plus_us((clip.out - ends) / sp + HEAD - lead - FRAME_STAMP_TOLERANCE),
    );
  }
  chain.push("fps=" + ctx.fps + ":start_time=0:round=up");
  // The window's last source frame is on screen up to the window's end, but the rate filter
  // ends at that frame's own time: the frames still wanted repeat it.
  chain.push("tpad=stop=-1:stop_mode=clone", ...ending);
  return { label: ctx.graph.add([s], chain.join(",")), natural: false, alpha: false };
}

/** Exact sizes of the crop and the scaled picture, for clips whose effects need them. */
export function clip_geometry(
  ctx: ExportContext,
  clip: Clip,
  natural: boolean,
  S: number,
): { crop: [number, number]; scaled: [number, number] } | undefined {
  let w: number;
  let h: number;
  if (is_drawn(clip)) [w, h] = [ctx.width, ctx.height];
  else if (clip.colour !== undefined) [w, h] = [even_size(ctx.frameW), even_size(ctx.frameH)];
  else {
    const a = clip_asset(ctx, clip);
    if (!a || !a.width || !a.height) return undefined;
    [w, h] = a.kind === "video" && (a.rotation === 90 || a.rotation === 270) ? [a.height, a.width] : [a.width, a.height];
  }
  const c = clip.transform.crop;
  const cropped = c.top > 0 || c.right > 0 || c.bottom > 0 || c.left > 0;
  const even_trunc = (x: number): number => Math.max(2, Math.trunc(x / 2) * 2);
  const crop: [number, number] = cropped ? [even_trunc(w * (1 - c.left - c.right)), even_trunc(h * (1 - c.top - c.bottom))] : [w, h];
  if (!natural && clip.transform.fit === "stretch") return { crop, scaled: [even_trunc(ctx.frameW * S), even_trunc(ctx.frameH * S)] };
  const fill = clip.transform.fit === "fill";
  const m =
    (natural ? 1 : fill ? Math.max(ctx.frameW / crop[0], ctx.frameH / crop[1]) : Math.min(ctx.frameW / crop[0], ctx.frameH / crop[1])) * S;
  return { crop, scaled: m === 1 ? crop : [even_trunc(crop[0] * m), even_trunc(crop[1] * m)] };
}

function lane(clip: Clip, name: string): Keyframe[] | undefined {
  const k = clip.keyframes;
  if (!k || !Object.prototype.hasOwnProperty.call(k, name)) return undefined;
  const l = k[name];
  return Array.isArray(l) && l.length > 0 ? l : undefined;
}

/** A placed clip: its processed picture and its offset from the centre (output pixels). */
export interface PlacedClip {
  label: string;
  x: string;
  y: string;
  /** A picture of part of the frame: x and y move the whole frame it stands for. */
  box?: PictureBox;
}

/** The clip's whole chain: source, crop, flips, scale, colour, grade, effects, rotation, opacity, fades, position. */
export function clip_chain(
  ctx: ExportContext,
  clip: Clip,
  HEAD: number,
  TAIL: number,
  PLACE: number,
  queue?: string,
  timing?: ChainTiming,
): PlacedClip {
  const src = clip_source(ctx, clip, HEAD, TAIL, keeps_box(clip), queue, timing);
  const tr = clip.transform;
  const T = "(t-" + n(HEAD) + ")";
  const f: string[] = [];
  const scaleKeys = lane(clip, "scale");
  const S = scaleKeys ? 1 : tr.scale;
  const effects = clip.effects ?? [];
  const fx =
    effect_steps(effects, {
      w: even_size(ctx.frameW),
      h: even_size(ctx.frameH),
      frameHeight: ctx.frameH,
      fps: ctx.s.fps.num / ctx.s.fps.den,
    }).length > 0;
  const g = fx ? clip_geometry(ctx, clip, src.natural, S) : undefined;
  const c = tr.crop;
  if (c.top > 0 || c.right > 0 || c.bottom > 0 || c.left > 0) {
    if (g) f.push("crop=w=" + g.crop[0] + ":h=" + g.crop[1] + ":x='iw*" + n(c.left) + "':y='ih*" + n(c.top) + "'");
    else {
      f.push(
        "crop=w='trunc(iw*" +
          n(1 - c.left - c.right) +
          "/2)*2':h='trunc(ih*" +
          n(1 - c.top - c.bottom) +
          "/2)*2':x='iw*" +
          n(c.left) +
          "':y='ih*" +
          n(c.top) +
          "'",
      );
    }
  }
  if (tr.flipH) f.push("hflip");
  if (tr.flipV) f.push("vflip");
  const FW = n(ctx.frameW);
  const FH = n(ctx.frameH);
  if (g) {
    if (g.scaled[0] !== g.crop[0] || g.scaled[1] !== g.crop[1]) f.push("scale=w=" + g.scaled[0] + ":h=" + g.scaled[1]);
  } else if (!src.natural && tr.fit === "stretch") {
    f.push("scale=w='max(2,trunc(" + FW + "*" + n(S) + "/2)*2)':h='max(2,trunc(" + FH + "*" + n(S) + "/2)*2)'");
  } else {
    const R = src.natural ? "1" : (tr.fit === "fill" ? "max(" : "min(") + FW + "/iw," + FH + "/ih)";
    if (R !== "1" || S !== 1) {
      f.push("scale=w='max(2,trunc(iw*" + R + "*" + n(S) + "/2)*2)':h='max(2,trunc(ih*" + R + "*" + n(S) + "/2)*2)'");
    }
  }
  f.push("setsar=1");
  const E: EqExpressions = {};
  for (const key of ["brightness", "contrast", "saturation"] as const) {
    const l = lane(clip, key);
    const row = adjust_filter_table[key];
    if (l) E[key] = keyframe_expression(l, (v) => row.base + v * row.perUnit, T);
  }
  const colour = colour_adjust_filters(clip.colourAdjust, ctx.height, E);
  if (colour !== "") f.push(colour);
  const G = grade_filters(ctx, clip.grade);
  if (G !== "" || fx) f.push(BT709_TO_RGB);
  if (G !== "") f.push(G);
  if (fx) {
    let w: number;
    let h: number;
    if (g) [w, h] = g.scaled;
    else {
      w = even_size(ctx.frameW);
      h = even_size(ctx.frameH);
      f.push(
        "scale=w=" + w + ":h=" + h + ":force_original_aspect_ratio=decrease",
        "format=gbrap",
        "pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2:color=black@0",
      );
    }
    const chain = effects_filter(effects, {
      w,
      h,
      frameHeight: ctx.frameH,
      fps: ctx.s.fps.num / ctx.s.fps.den,
      fpsText: ctx.fps,
      head: HEAD,
      length: HEAD + clip.duration + TAIL,
      label: () => ctx.graph.label(),
    });
    if (chain.filter !== "") f.push(chain.filter);
  }
  if (G !== "" || fx) f.push(BT709_FROM_RGB);
  const rotKeys = lane(clip, "rotation");
  const rotated = rotKeys !== undefined || tr.rotation !== 0;
  if (rotated) {
    const angle = rotKeys ? keyframe_expression(rotKeys, (v) => v, T) : n(tr.rotation);
    f.push(
      "format=rgba",
      "rotate=a='(" + angle + ")*PI/180':ow='trunc(hypot(iw,ih)/2)*2':oh='trunc(hypot(iw,ih)/2)*2':c=black@0",
      "format=" + work_format(ctx, true),
    );
  }
  if (scaleKeys) {
    const e = keyframe_expression(scaleKeys, (v) => Math.max(0.01, v), T);
    f.push("scale=w='max(2,trunc(iw*(" + e + ")/2)*2)':h='max(2,trunc(ih*(" + e + ")/2)*2)':eval=frame");
  }
  const opKeys = lane(clip, "opacity");
  const alpha =
    src.alpha || rotated || tr.opacity < 1 || opKeys !== undefined || clip.fadeIn > 0 || clip.fadeOut > 0 || effects_make_alpha(effects);
  if (alpha) f.push("format=" + work_format(ctx, true));
  else if (fx || G !== "") f.push("format=" + work_format(ctx, false));
  if (opKeys) {
    const e = keyframe_expression(opKeys, (v) => clamp_value(v, 0, 1), "(T-" + n(HEAD) + ")");
    f.push("geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='alpha(X,Y)*clip(" + e + ",0,1)'");
  } else if (tr.opacity !== 1) {
    f.push("format=rgba", "colorchannelmixer=aa=" + n(clamp_value(tr.opacity, 0, 1)), "format=" + work_format(ctx, true));
  }
  if (clip.fadeIn > 0) f.push("fade=t=in:st=" + n(HEAD) + ":d=" + n(clip.fadeIn) + ":alpha=1");
  if (clip.fadeOut > 0) f.push("fade=t=out:st=" + n(HEAD + clip.duration - clip.fadeOut) + ":d=" + n(clip.fadeOut) + ":alpha=1");
  const P = "(t-" + n(PLACE) + ")";
  const xKeys = lane(clip, "x");
  const yKeys = lane(clip, "y");
  const x = xKeys ? keyframe_expression(xKeys, (v) => v * ctx.k, P) : n(tr.x * ctx.k);
  const y = yKeys ? keyframe_expression(yKeys, (v) => v * ctx.k, P) : n(tr.y * ctx.k);
  return { label: ctx.graph.add([src.label], f.join(",")), x, y, ...(src.box ? { box: src.box } : {}) };
}

/**
 * The overlay filter's x and y: centred, then offset. A boxed picture goes where its part of
 * the whole frame would have gone: the overlay cuts a position to whole pixels, and at 4:2:0
 * down to an even one, so the frame's offset is cut the same way before the box is added.
 */
export function overlay_position(p: { x: string; y: string; box?: PictureBox }, ctx?: Pick<ExportContext, "chroma">): string {
  const b = p.box;
  if (!b) return "x='(W-w)/2" + (p.x === "0" ? "" : "+" + p.x) + "':y='(H-h)/2" + (p.y === "0" ? "" : "+" + p.y) + "'";
  const even = ctx?.chroma !== "444";
  const at = (edge: number, v: string) =>
    v === "0" ? String(edge) : edge + "+" + (even ? "floor(trunc(" + v + ")/2)*2" : "trunc(" + v + ")");
  return "x='" + at(b.x, p.x) + "':y='" + at(b.y, p.y) + "'";
}

/** The background of the whole export for D seconds: the project colour, or transparent black. */
export function base_canvas(ctx: ExportContext, D: number): string {
  if (ctx.s.alpha === true) {
    return ctx.graph.add(
      [],
      "color=c=black@0:s=" + ctx.width + "x" + ctx.height + ":r=" + ctx.fps + ":d=" + n(D) + ",format=" + work_format(ctx, true),
    );
  }
  return colour_source(ctx, ctx.p.settings.background, ctx.width, ctx.height, D, work_format(ctx, false));
}

/** An adjustment clip's colour, grade and effects over everything beneath it, for its time. */
export function adjustment_layer(ctx: ExportContext, base: string, clip: Clip): string {
  const R = colour_adjust_filters(clip.colourAdjust, ctx.height);
  const G = grade_filters(ctx, clip.grade);
  const E = effects_filter(clip.effects ?? [], {
    w: ctx.width,
    h: ctx.height,
    frameHeight: ctx.frameH,
    fps: ctx.s.fps.num / ctx.s.fps.den,
    fpsText: ctx.fps,
    head: clip.start,
    length: clip.start + clip.duration,
    label: () => ctx.graph.label(),
  }).filter;
  if (R === "" && G === "" && E === "") return base;
  const chain: string[] = [];
  if (R !== "") chain.push(R);
  chain.push(BT709_TO_RGB);
  if (G !== "") chain.push(G);
  if (E !== "") chain.push(E);
  chain.push(BT709_FROM_RGB);
  const O = clamp_value(clip.transform.opacity, 0, 1);
  if (O < 1) chain.push("format=rgba", "colorchannelmixer=aa=" + n(O));
  chain.push("format=" + work_format(ctx, O < 1 || ctx.s.alpha === true));
  const C = ctx.graph.label();
  const L = ctx.graph.label();
  return ctx.graph.add(
    [base],
    "split[" +
      C +
      "][" +
      L +
      "];[" +
      L +
      "]" +
      chain.join(",") +
      "[" +
      L +
      "f];[" +
      C +
      "][" +
      L +
      "f]" +
      overlay_filter(
        ctx,
        "x=0:y=0:eof_action=pass:shortest=0:enable='between(t," + n(clip.start) + "," + n(clip.start + clip.duration) + ")'",
      ),
  );
}

/** Whether the clip shows nothing of its own on the main track (a gap, an adjustment, a sound file). */
function shows_nothing(ctx: ExportContext, clip: Clip): boolean {
  if (is_gap(clip) || clip.adjustment === true) return true;
  return clip.assetId !== undefined && !is_drawn(clip) && clip.colour === undefined && clip_asset(ctx, clip)?.kind === "audio";
}

/** Codecs whose decoded pictures never carry transparency. */
const OPAQUE_CODECS: ReadonlySet<string> = new Set([
  "h264",
  "hevc",
  "av1",
  "vp9",
  "vp8",
  "mpeg4",
  "mpeg2video",
  "mpeg1video",
  "mjpeg",
  "theora",
  "dnxhd",
]);

/**
 * Whether the clip's own chain gives an opaque picture of exactly the export's size with
 * nothing to blend: then the canvas beneath it would be covered by every frame, and the clip
 * is used as it is. A canvas and an overlay for each cut made long exports several times
 * slower than the cuts alone. The size is worked out as ffmpeg works out the fit scale.
 */
export function covers_frame(ctx: ExportContext, clip: Clip): boolean {
  if (ctx.direct === false || ctx.s.alpha === true || is_drawn(clip) || clip.colour !== undefined) return false;
  const tr = clip.transform;
  const c = tr.crop;
  if (tr.scale !== 1 || tr.x !== 0 || tr.y !== 0 || tr.rotation !== 0 || tr.opacity !== 1) return false;
  if (c.top > 0 || c.right > 0 || c.bottom > 0 || c.left > 0) return false;
  if (clip.fadeIn > 0 || clip.fadeOut > 0) return false;
  for (const name of ["scale", "rotation", "opacity", "x", "y"]) if (lane(clip, name)) return false;
  const effects = clip.effects ?? [];
  if (effects.length > 0 || clip.grade !== undefined) return false;
  const asset = clip_asset(ctx, clip);
  if (!asset || asset.kind !== "video" || !asset.codec || !OPAQUE_CODECS.has(asset.codec) || !asset.width || !asset.height) return false;
  const [iw, ih] = asset.rotation === 90 || asset.rotation === 270 ? [asset.height, asset.width] : [asset.width, asset.height];
  const FW = Number(n(ctx.frameW));
  const FH = Number(n(ctx.frameH));
  let w: number;
  let h: number;
  if (tr.fit === "stretch") {
    w = Math.max(2, Math.trunc((FW * 1) / 2) * 2);
    h = Math.max(2, Math.trunc((FH * 1) / 2) * 2);
  } else {
    const R = tr.fit === "fill" ? Math.max(FW / iw, FH / ih) : Math.min(FW / iw, FH / ih);
    w = Math.max(2, Math.trunc((iw * R * 1) / 2) * 2);
    h = Math.max(2, Math.trunc((ih * R * 1) / 2) * 2);
  }
  return w === ctx.width && h === ctx.height;
}

/**
 * The main track's clips are read one after another: their pieces of one file may share an
 * opening. The clips of a transition's group have a queue of their own.
 */
const MAIN_QUEUE = "main";

/**
 * A main-track clip over a canvas of HEAD + duration + TAIL seconds, as FRAMES frames of the
 * export's rate: what the export's frame grid holds from its first moment to its last.
 */
export function main_clip_segment(
  ctx: ExportContext,
  clip: Clip,
  HEAD: number,
  TAIL: number,
  frames: number,
  queue = MAIN_QUEUE,
  lead = 0,
): string {
  const timing = { lead, frames };
  if (!shows_nothing(ctx, clip) && covers_frame(ctx, clip)) {
    // As long as the canvas would have been: a source that ends early shows the background.
    const bg = ctx.p.settings.background;
    const colour = /^#[0-9a-fA-F]{6}$/.test(bg) ? "0x" + bg.slice(1).toLowerCase() : "black";
    const c = clip_chain(ctx, clip, HEAD, TAIL, HEAD, queue, timing);
    return ctx.graph.add(
      [c.label],
      "format=" + work_format(ctx, false) + ",tpad=stop=" + frames + ":color=" + colour + ",trim=end_frame=" + frames,
    );
  }
  const canvas = base_canvas(ctx, frames * frame(ctx));
  const c = shows_nothing(ctx, clip) ? undefined : clip_chain(ctx, clip, HEAD, TAIL, HEAD, queue, timing);
  const segment = c
    ? ctx.graph.add([canvas, c.label], overlay_filter(ctx, overlay_position(c, ctx) + ":eof_action=pass:shortest=0"))
    : canvas;
  if (queue === MAIN_QUEUE) return segment;
  // Blended into a neighbour: the blend stops blending as soon as its first picture's end is
  // announced, even with frames of it still waiting for the second picture, which may come
  // later through an opening of its own. A frame padded on and cut off again delays the end
  // until the blend asks for a frame past the last, as the covering form above does.
  return ctx.graph.add([segment], "tpad=stop=1,trim=end_frame=" + frames);
}

/** Half a transition on the export's frame grid (0 without one). */
export function half_transition(ctx: ExportContext, clip: Clip | undefined): number {
  return clip?.transitionIn ? snap_to_frame(clip.transitionIn.duration / 2, ctx.s.fps) : 0;
}

/**
 * The main track as segments joined by its transitions; undefined without clips. Every segment
 * and blend is counted on the export's frame grid, from the frame its first moment falls on to
 * the frame its last moment falls on: joined end to end they add up to exactly the frames the
 * grid holds, where lengths rounded one by one would gain or lose a frame every few cuts.
 */
export function main_track_video(ctx: ExportContext, track: Track): string | undefined {
  const F = frame(ctx);
  // The frame on screen at an instant began at or before it: a clip shows from the first frame
  // of the grid at or after its start.
  const at = (t: number): number => frame_from(t, ctx.s.fps);
  const groups: Clip[][] = [];
  for (const clip of track.clips) {
    if (clip.transitionIn && groups.length > 0) groups[groups.length - 1].push(clip);
    else groups.push([clip]);
  }
  const pictures: string[] = [];
  for (const [g, group] of groups.entries()) {
    const last = group[group.length - 1];
    const first = at(group[0].start);
    const end = at(last.start + last.duration);
    // The picture so far and the frames it covers.
    let O: string | undefined;
    let from = first;
    let to = first;
    group.forEach((clip, i) => {
      const next = group[i + 1];
      const head = i === 0 ? 0 : half_transition(ctx, clip);
      const tail = next?.transitionIn ? next.transitionIn.duration - half_transition(ctx, next) : 0;
      const a = at(clip.start - head);
      const b = at(clip.start + clip.duration + tail);
      // No frame of this rate begins within it.
      if (b <= a) return;
      const lead = a * F - (clip.start - head);
      const segment = main_clip_segment(ctx, clip, head, tail, b - a, group.length > 1 ? BLENDING_QUEUE + g : MAIN_QUEUE, lead);
      if (O === undefined) {
        [O, from, to] = [segment, a, b];
        return;
      }
      const X = clip.transitionIn!;
      // The blend begins on this segment's first frame and lasts as long as both pictures have frames.
      const P = (a - from) * F;
      const M = Math.max(1, to - a) * F;
      to = b;
      const xfade = xfade_filter(X.kind, M, P);
      if (xfade !== undefined) {
        O = ctx.graph.add([O, segment], xfade);
        return;
      }
      const frames = needs_drawn_frames(X.kind) ? own(ctx.overlays.transitions, clip.id) : undefined;
      if (!frames) throw new ExportError("A transition has not been drawn yet.");
      const O1 = ctx.graph.add([O, segment], "xfade=transition=fade:duration=" + n(M) + ":offset=" + n(P));
      const s = ctx.sources.take(picture_input(ctx, { kind: "sequence", pattern: frames.pattern, frames: frames.frames }), "v");
      const pics = ctx.graph.add(
        [s],
        "fps=" + ctx.fps + ",trim=end=" + n(M) + ",setpts=PTS-STARTPTS+" + n(P) + "/TB," + BT709_OUT + ",format=" + work_format(ctx, false),
      );
      O = ctx.graph.add(
        [O1, pics],
        overlay_filter(ctx, "x=0:y=0:eof_action=pass:shortest=0:enable='between(t," + n(P) + "," + n(P + M - F / 2) + ")'"),
      );
    });
    if (O === undefined) continue;
    // A clip too short for a frame at this rate leaves its neighbour's handle in its place.
    if (from !== first || to !== end) {
      O = ctx.graph.add([O], "trim=start_frame=" + Math.max(0, first - from) + ":end_frame=" + (end - from) + ",setpts=PTS-STARTPTS");
    }
    pictures.push(O);
  }
  if (pictures.length === 0) return undefined;
  if (pictures.length === 1) return pictures[0];
  // Each segment holds exactly its frames at the export rate, so a frame's number is its time.
  // concat's own stamps take a segment's length from its mean frame spacing, which a segment of
  // one frame does not have: the next segment would start on that frame's time, and the
  // encoder's constant rate drops a frame for every second such join.
  return ctx.graph.add(pictures, "concat=n=" + pictures.length + ":v=1:a=0,setpts=N/(" + ctx.fps + ")/TB");
}

/** The finished picture of D seconds. */
export function video_graph(ctx: ExportContext, D: number): string {
  const tracks = ctx.p.tracks;
  const main = tracks.find((t) => t.main);
  const M = main && !main.hidden ? main_track_video(ctx, main) : undefined;
  // The main track's segments are opaque canvases of the export's size: when they last the
  // whole export, nothing of a canvas beneath them would show.
  const last = main?.clips[main.clips.length - 1];
  const whole =
    M !== undefined &&
    ctx.direct !== false &&
    ctx.s.alpha !== true &&
    last !== undefined &&
    last.start + last.duration >= D - frame(ctx) / 2;
  let R = whole ? M : base_canvas(ctx, D);
  if (M !== undefined && !whole) R = ctx.graph.add([R, M], overlay_filter(ctx, "x=0:y=0:eof_action=pass:shortest=0"));
  for (let i = tracks.length - 1; i >= 0; i--) {
    const track = tracks[i];
    if (track === main || track.hidden || track.kind === "audio") continue;
    for (const clip of track.clips) {
      if (clip.adjustment === true) {
        R = adjustment_layer(ctx, R, clip);
        continue;
      }
      if (shows_nothing(ctx, clip)) continue;
      const a = frame_from(clip.start, ctx.s.fps);
      const b = frame_from(clip.start + clip.duration, ctx.s.fps);
      if (b <= a) continue;
      const c = clip_chain(ctx, clip, 0, 0, clip.start, undefined, { lead: a * frame(ctx) - clip.start, frames: b - a });
      // On the export's frame grid, from the first of its frames within the clip.
      const shifted = ctx.graph.add([c.label], "setpts=PTS+round(" + a + "/(" + ctx.fps + ")/TB)");
      R = ctx.graph.add(
        [R, shifted],
        overlay_filter(
          ctx,
          overlay_position(c, ctx) +
            ":eof_action=pass:shortest=0:enable='between(t," +
            n(clip.start) +
            "," +
            n(clip.start + clip.duration) +
            ")'",
        ),
      );
    }
  }
  if (ctx.s.burnInCaptions) {
    for (const ct of ctx.p.captions) {
      if (!ct.burnIn) continue;
      for (const cap of ct.captions) {
        const path = own(ctx.overlays.captions, cap.id);
        if (path === undefined) continue;
        const s = ctx.sources.take(picture_input(ctx, { kind: "still", path }), "v");
        const pic = ctx.graph.add(
          [s],
          "fps=" +
            ctx.fps +
            ",trim=end=" +
            n(cap.end - cap.start) +
            ",setpts=PTS-STARTPTS+" +
            n(cap.start) +
            "/TB," +
            BT709_OUT +
            ",format=" +
            work_format(ctx, true),
        );
        // Whole pixels and even ones: the overlay puts a boxed caption exactly at its box.
        const b = ctx.overlays.captionBoxes ? own(ctx.overlays.captionBoxes, cap.id) : undefined;
        const at = b ? "x=" + b.x + ":y=" + b.y : "x=0:y=0";
        R = ctx.graph.add(
          [R, pic],
          overlay_filter(ctx, at + ":eof_action=pass:shortest=0:enable='between(t," + n(cap.start) + "," + n(cap.end) + ")'"),
        );
      }
    }
  }
  // Every source already runs at the export rate. A rate filter here would lose the last
  // frame: overlay ends its output at the last frame's time, not after it. The output's own
  // time limit, written in microseconds, can let one frame more through.
  return ctx.graph.add([R], "trim=end_frame=" + frame_at(D, ctx.s.fps) + ",format=" + work_format(ctx, ctx.s.alpha === true));
}
