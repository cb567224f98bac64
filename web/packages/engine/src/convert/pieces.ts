// The shared machinery of the step compiler: the graph builder, quoting, trims, tempo,
// tone mapping, the picture and fit chains, encoder choice, quality, animation, sound and
// output arguments, and the progress weight of an encoder.
import { ConvertError } from "../errors";
import { atempo_factors } from "../export/audio";
import { filter_number } from "../export/graph";
import { even_size } from "../export/settings";
import { clamp } from "../util/json";
import { has_encoder, has_filter } from "./check";
import { sound_kbps } from "./estimate";
import type { ConvertCaps, ConvertInfo, Ratio } from "./info";
import { rate_value } from "./info";
import {
  find_audio_codec,
  find_container,
  find_video_codec,
  prores_profile,
  speed_word,
  DNXHR_PROFILES,
  CINEFORM_QUALITIES,
  STILL_ENCODERS,
} from "./tables";
import type { ConvertSettings, Fit } from "./tables";

// Number text: 6 decimals at most, shortest form, never "-0".
const num = filter_number;

export function rate_text(r: Ratio): string {
  return r.num + "/" + r.den;
}

/** A path in an ffconcat list. */
export function quote_path(path: string): string {
  return "'" + path.replace(/'/g, "'\\''") + "'";
}

/** A filter graph as lines "[in]…filter[out]"; labels share one counter. */
export class Graph {
  readonly lines: string[] = [];
  private counter = 0;

  label(prefix: string): string {
    return prefix + this.counter++;
  }

  /** Adds a line from the inputs through the filter text; answers its new label. */
  add(inputs: readonly string[], filter: string, prefix: string): string {
    const out = this.label(prefix);
    this.lines.push(inputs.map((l) => "[" + l + "]").join("") + filter + "[" + out + "]");
    return out;
  }

  /** Adds a line with several outputs, one per prefix. */
  add_many(inputs: readonly string[], filter: string, prefixes: readonly string[]): string[] {
    const outs = prefixes.map((p) => this.label(p));
    this.lines.push(inputs.map((l) => "[" + l + "]").join("") + filter + outs.map((l) => "[" + l + "]").join(""));
    return outs;
  }

  /** Adds the filters as one line when there are any; answers the label that carries on. */
  chain(input: string, filters: readonly string[], prefix: string): string {
    return filters.length === 0 ? input : this.add([input], filters.join(","), prefix);
  }

  text(): string {
    return this.lines.join(";");
  }
}

/**
 * Seconds from a file's start time, where ffmpeg's seeks count from, to its first picture,
 * where the converter's times count from (media time, as the probe and the timeline count
 * it): more than 0 where the sound starts first.
 */
export function picture_lead(info: ConvertInfo): number {
  const { startTime, videoStart } = info;
  return startTime !== undefined && videoStart !== undefined && videoStart > startTime ? videoStart - startTime : 0;
}

/**
 * MPEG program and transport streams have no index: a seek lands on the first key frame at or
 * after its target, and ffmpeg counts their times from the first packet of the streams it
 * reads, so a picture read alone counts from its own first frame.
 */
export function seeks_late(info: ConvertInfo): boolean {
  const format = info.format ?? "";
  return /(^|,)(mpegts|mpeg|vob|mpegps)(,|$)/.test(format) || /\.(ts|mts|m2ts|m2t|mpg|mpeg|m2p|vob)$/i.test(info.name);
}

/** The latest key frame at or before media time t (within a millisecond), if the record knows one. */
export function key_at_or_before(info: ConvertInfo, t: number): number | undefined {
  let best: number | undefined;
  for (const k of info.keyframes ?? []) if (k <= t + 0.001 && (best === undefined || k > best)) best = k;
  return best;
}

/** How to start a read at a media time: options before the file's "-i" and among the output's. */
export interface Seek {
  input: string[];
  output: string[];
  /** Seconds of the read that the output's options drop. */
  rest: number;
}

/**
 * Starts a decoded read at media time t, to the frame. Where a seek may land late, the read
 * starts a second before the key frame at or before t and the output drops the rest.
 * `withSound`: the read takes the sound too, which moves MPEG-TS times to the sound's start.
 * `early`: seconds before t that the read starts, t still naming the key frame to start from.
 */
export function decoded_seek(info: ConvertInfo, t: number, withSound: boolean, early = 0): Seek {
  if (!seeks_late(info)) {
    const at = Math.max(0, t - early) + picture_lead(info);
    return { input: at > 0.0005 ? ["-ss", num(at)] : [], output: [], rest: 0 };
  }
  const lead = withSound ? picture_lead(info) : 0;
  const key = key_at_or_before(info, t);
  const from = Math.max(0, (key ?? t - 10) + lead - 1);
  const rest = Math.max(0, t - early) + lead - from;
  return rest > 0.0005
    ? { input: from > 0.0005 ? ["-ss", num(from)] : [], output: ["-ss", num(rest)], rest }
    : { input: from > 0.0005 ? ["-ss", num(from)] : [], output: [], rest: 0 };
}

/**
 * Starts a copied read on the key frame at media time `key`: options before the file's "-i"
 * and among the output's, and how far after the output's start that key frame comes. A seek
 * may land on an earlier key frame (a Matroska file indexes only some of them) or, in an
 * MPEG-TS file, on the first one at or after its target, and a copy keeps whatever it lands
 * on; so the read seeks a little before the key frame and the output drops every packet
 * before the seek's target, and with them the frames up to the key frame.
 */
export function copy_seek(info: ConvertInfo, key: number, withSound: boolean): Omit<Seek, "rest"> & { shift: number } {
  const rate = rate_value(info.video?.fps) ?? 25;
  const before = (info.keyframes ?? []).filter((k) => k < key - 0.001);
  const gap = before.length > 0 ? key - Math.max(...before) : Infinity;
  // Past the decoding delay of the key frame's packet, short of the key frame before.
  const back = Math.min(4 / rate, gap / 2);
  const lead = withSound || !seeks_late(info) ? picture_lead(info) : 0;
  const at = key + lead - back;
  if (at <= 0.0005) return { input: [], output: [], shift: key + lead };
  return { input: ["-ss", num(at)], output: ["-ss", "0"], shift: back };
}

export interface Trim {
  /** Before the file's "-i". */
  args: string[];
  /** Among the output's options, in the output's time (the source's over the speed). */
  after: string[];
  start: number;
  length: number;
  end: number;
  /** The media time that the read's decoded timestamps count from. */
  origin: number;
  /** Seconds of the read (in the source's time) that the output's options drop. */
  rest: number;
  /**
   * Where the file's frames lie on a known grid: the time in the read's timestamps by which
   * the cut's last frame has started, half a frame before the next one. A frame's time lies on
   * the grid only to the container's time base (a millisecond in Matroska), so the output's
   * rounded length alone may hold one frame too many.
   */
  pictureEnd?: number;
}

/** The frames a cut holds: media times of the first one's start and the last one's end, and their count. */
export interface FrameSpan {
  start: number;
  end: number;
  /** Undefined where the file's frames lie on no known grid (a variable rate, sound only). */
  frames?: number;
  /** Seconds of one frame, where known. */
  frame?: number;
}

/**
 * The frames on screen from the start mark to just before the end mark (the end kept to the
 * file's): a mark inside a frame holds that frame, from its own start. Frames lie on the file's
 * rate from its first picture, as the viewer counts them.
 */
export function frame_span(info: ConvertInfo, start: number, end: number): FrameSpan {
  const from = Math.max(0, start);
  const to = info.duration > 0 ? Math.min(info.duration, end) : end;
  const rate = rate_value(info.video?.fps);
  if (rate === undefined || info.video?.variableFps === true) return { start: from, end: to };
  // Marks a hair past a frame's start (float error, a rounded mark) are on it.
  const first = Math.floor(from * rate + 1e-6);
  let last = Math.ceil(to * rate - 1e-6);
  if (info.duration > 0) last = Math.min(last, Math.max(1, Math.round(info.duration * rate)));
  last = Math.max(last, first + 1);
  return { start: first / rate, end: last / rate, frames: last - first, frame: 1 / rate };
}

/**
 * How far before a frame's start a decoded read starts to hold that frame as its first: a
 * frame's own time lies on the grid only to the container's time base (a millisecond in
 * Matroska), and ffmpeg drops a frame stamped a hair before its seek. A twentieth of a frame
 * keeps the frame before out, and the output's constant-rate writer takes the first frame as
 * it comes (from a tenth of a frame late it writes it twice).
 */
export function frame_seek_early(span: FrameSpan): number {
  return span.frame === undefined ? 0 : span.frame / 20;
}

/** Whether the settings copy the picture into a container of pictures and sound. */
export function copies_picture(s: ConvertSettings): boolean {
  return s.video.codec === "copy" && find_container(s.container)?.kind === "video";
}

/**
 * The decoded read of the settings' cut, or of the whole file from its first picture; its
 * output's options run at `speed` (the output's times are the source's over it). A whole
 * file whose picture is copied is read as it is, from its first packet: a seek, or an output
 * seek that drops packets, would drop the first pictures before a key frame and the sound
 * before the first picture.
 */
export function trim_args(info: ConvertInfo, s: ConvertSettings, withSound = true, speed = 1): Trim {
  if (!s.trim) {
    const whole = { start: 0, length: info.duration, end: info.duration };
    if (copies_picture(s)) return { args: [], after: [], origin: -picture_lead(info), rest: 0, ...whole };
    const seek = decoded_seek(info, 0, withSound);
    return { args: seek.input, after: output_seek(seek.rest, speed), origin: -seek.rest, rest: seek.rest, ...whole };
  }
  const span = frame_span(info, s.trim.start, s.trim.end);
  const { start, end } = span;
  const early = frame_seek_early(span);
  const seek = decoded_seek(info, start, withSound, early);
  const after = [...output_seek(seek.rest, speed), "-t", num((end - start) / speed)];
  const origin = Math.max(0, start - early) - seek.rest;
  const pictureEnd = span.frame === undefined ? undefined : end - span.frame / 2 - origin;
  return { args: seek.input, after, start, length: end - start, end, origin, rest: seek.rest, pictureEnd };
}

/** The output's seek past the read's first `rest` seconds, in the output's time. */
function output_seek(rest: number, speed: number): string[] {
  return rest > 0.0005 ? ["-ss", num(rest / speed)] : [];
}

export function tempo_chain(speed: number, caps: ConvertCaps): string[] {
  if (has_filter(caps, "rubberband")) return ["rubberband=tempo=" + num(speed) + ":pitchq=quality"];
  return atempo_factors(speed).map((f) => "atempo=" + num(f));
}

/** Whether the chosen output can carry HDR as it is. */
export function target_holds_hdr(s: ConvertSettings): boolean {
  const c = s.video.codec;
  if (c === "copy" || c === "prores" || c === "ffv1" || c === "cineform") return true;
  if (c === "dnxhr") return s.video.dnxhr === "hqx" || s.video.dnxhr === "444";
  return (c === "hevc" || c === "av1" || c === "vp9") && s.video.tenBit;
}

export const TONE_MAP_CHAIN =
  "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p," +
  "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv";

/** Whether the picture is tone mapped to SDR; adds the notes that go with the decision. */
export function tone_map_decision(info: ConvertInfo, s: ConvertSettings, caps: ConvertCaps, notes: string[]): boolean {
  const hdr = info.video?.hdr;
  if (!hdr || s.toneMap === "off") return false;
  if (s.toneMap === "auto" && target_holds_hdr(s)) return false;
  if (!has_filter(caps, "zscale") || !has_filter(caps, "tonemap")) {
    notes.push("This HDR picture stays as it is: this copy of the video engine cannot tone map.");
    return false;
  }
  if (s.toneMap === "auto") notes.push("HDR is tone mapped to SDR, so it looks right on every screen.");
  if (hdr === "dolby-vision") notes.push("Dolby Vision is tone mapped from its HDR base layer.");
  return true;
}

export function has_vidstab(caps: ConvertCaps): boolean {
  return has_filter(caps, "vidstabdetect") && has_filter(caps, "vidstabtransform");
}

/** The picture's own filters in order; `stage` says which half of a two-step stabiliser this is. */
export function picture_chain(
  info: ConvertInfo,
  s: ConvertSettings,
  caps: ConvertCaps,
  notes: string[],
  toneMapped: boolean,
  stage: "analyse" | "apply" = "apply",
): string[] {
  const out: string[] = [];
  const order = info.video?.fieldOrder;
  const interlaced = order === "top first" || order === "bottom first";
  if (s.deinterlace === "on" || (s.deinterlace === "auto" && interlaced)) {
    const deint = s.deinterlace === "on" ? "all" : "interlaced";
    out.push(has_filter(caps, "bwdif") ? "bwdif=mode=send_frame:deint=" + deint : "yadif");
    if (s.deinterlace === "auto") notes.push("The picture is interlaced, so it is deinterlaced.");
  }
  if (s.crop) {
    const c = s.crop;
    out.push(
      "crop=" + even_size(c.width) + ":" + even_size(c.height) + ":" + Math.max(0, Math.round(c.x)) + ":" + Math.max(0, Math.round(c.y)),
    );
  }
  const sar = info.video?.sar;
  if (sar && sar.num !== sar.den) out.push("scale=iw*sar:ih,setsar=1");
  if (s.rotate === 90) out.push("transpose=clock");
  else if (s.rotate === 270) out.push("transpose=cclock");
  else if (s.rotate === 180) out.push("hflip", "vflip");
  if (s.flipH) out.push("hflip");
  if (s.flipV) out.push("vflip");
  if (toneMapped) out.push(TONE_MAP_CHAIN);
  if (s.denoise === "light") out.push("hqdn3d=1.5:1.5:6:6");
  else if (s.denoise === "strong") out.push(has_filter(caps, "nlmeans") ? "nlmeans=s=3:p=7:r=9" : "hqdn3d=4:3:9:7");
  if (s.stabilise) {
    if (!has_vidstab(caps)) out.push("deshake=rx=32:ry=32");
    else if (stage === "analyse") out.push("vidstabdetect=shakiness=6:accuracy=15:result=transforms.trf");
    else out.push("vidstabtransform=input=transforms.trf:smoothing=20:zoom=0:optzoom=1", "unsharp=5:5:0.6:3:3:0.3");
  }
  return out;
}

/** Fits a picture of display size w × h into W × H; answers the new label. */
export function fit_chain(graph: Graph, input: string, W: number, H: number, w: number, h: number, fit: Fit, notes: string[]): string {
  let how = fit;
  if (how === "smart") {
    const a = w / h;
    const b = W / H;
    if (Math.min(a, b) / Math.max(a, b) >= 0.875) {
      how = "crop";
      notes.push("Smart fit trims the edges a little.");
    } else {
      how = "blur";
      notes.push("Smart fit puts the picture on a blurred copy of itself.");
    }
  }
  const size = W + ":" + H;
  if (how === "fit" || how === "stretch") return graph.add([input], "scale=" + size + ":flags=lanczos,setsar=1", "v");
  if (how === "bars") {
    return graph.add(
      [input],
      "scale=" +
        size +
        ":force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,pad=" +
        size +
        ":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1",
      "v",
    );
  }
  if (how === "crop") {
    return graph.add([input], "scale=" + size + ":force_original_aspect_ratio=increase:flags=lanczos,crop=" + size + ",setsar=1", "v");
  }
  const w8 = even_size(W / 8);
  const h8 = even_size(H / 8);
  const [bg, fg] = graph.add_many([input], "split=2", ["bg", "fg"]);
  const back = graph.add(
    [bg],
    "scale=" +
      w8 +
      ":" +
      h8 +
      ":force_original_aspect_ratio=increase,crop=" +
      w8 +
      ":" +
      h8 +
      ",gblur=sigma=6,eq=brightness=-0.06:saturation=1.1,scale=" +
      size +
      ":flags=bicubic,setsar=1",
    "bg",
  );
  const front = graph.add(
    [fg],
    "scale=" + size + ":force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,setsar=1",
    "fg",
  );
  return graph.add([back, front], "overlay=(W-w)/2:(H-h)/2:format=auto", "v");
}

export interface VideoEncoderChoice {
  name: string;
  hardware: boolean;
  args: string[];
  pixFmt?: string;
  upload?: string;
  twoPass?: "x264" | "x265" | "vpx";
  /** Arguments that go first in the step (the graphics device of VAAPI). */
  device?: string[];
}

/** The render node that VAAPI encoders open; hwupload needs it named. */
export const VAAPI_DEVICE = "/dev/dri/renderD128";

function family(encoder: string): string {
  for (const f of ["videotoolbox", "nvenc", "qsv", "amf", "vaapi"]) if (encoder.endsWith("_" + f)) return f;
  return "";
}

export function quality_args(encoder: string, duration: number, info: ConvertInfo, s: ConvertSettings): string[] {
  const q = s.video.quality;
  const f = family(encoder);
  if (q.mode === "crf") {
    const c = clamp(q.value, 0, 51);
    if (encoder === "libx264") return ["-crf", num(c)];
    if (encoder === "libx265") return ["-crf", num(clamp(c + 4, 0, 51))];
    if (encoder === "libsvtav1") return ["-crf", num(Math.round(clamp(c * 1.2 + 4, 1, 63)))];
    if (encoder === "libaom-av1") return ["-crf", num(Math.round(clamp(c * 1.2 + 4, 1, 63))), "-b:v", "0"];
    if (encoder === "libvpx-vp9") return ["-crf", num(Math.round(clamp(c * 1.2 + 3, 0, 63))), "-b:v", "0"];
    if (f === "videotoolbox") return ["-q:v", num(Math.round(clamp(100 - c * 2.2, 1, 100)))];
    if (f === "nvenc") return ["-rc", "vbr", "-cq", num(Math.round(c)), "-b:v", "0"];
    if (f === "qsv") return ["-global_quality", num(Math.round(c))];
    if (f === "amf") {
      const r = num(Math.round(c));
      return ["-rc", "cqp", "-qp_i", r, "-qp_p", r, "-qp_b", r];
    }
    if (f === "vaapi") return ["-rc_mode", "CQP", "-qp", num(Math.round(c))];
    return [];
  }
  let b: number;
  if (q.mode === "bitrate") b = q.kbps;
  else {
    const sound = sound_kbps(s, info);
    b = duration > 0 ? Math.floor(((q.megabytes * 8000) / duration) * 0.97 - sound) : 0;
    if (b < 50) {
      throw new ConvertError(
        "That target is too small for " +
          Math.round(duration) +
          " seconds. Try at least " +
          Math.ceil(((60 + sound) * duration) / 8 / 1000) +
          " MB.",
      );
    }
  }
  return ["-b:v", num(b) + "k", "-maxrate", num(Math.round(b * 1.5)) + "k", "-bufsize", num(Math.round(b * 2)) + "k"];
}

const FFV1_PIX = /^(?:yuva?4[24][024]p(?:9|10|12|16)?|gbra?p(?:9|10|12|16)?|gray(?:10|12|16))(?:le)?$/;

export function choose_video_encoder(
  s: ConvertSettings,
  info: ConvertInfo,
  caps: ConvertCaps,
  allowHardware: boolean,
  duration: number,
  toneMapped: boolean,
): VideoEncoderChoice {
  const codec = find_video_codec(s.video.codec);
  if (!codec || codec.key === "copy")
    throw new ConvertError("This copy of the video engine cannot write " + (codec?.label ?? "that picture") + ".");
  const keepHdr = info.video?.hdr !== undefined && !toneMapped && target_holds_hdr(s);
  const tenBit = s.video.tenBit || (keepHdr && codec.tenBit);
  const chipOk = allowHardware && s.video.hardware && !s.video.alpha && !(codec.key === "h264" && tenBit);
  const chip = chipOk ? codec.hardware.find((e) => has_encoder(caps, e)) : undefined;
  const soft = codec.software.find((e) => has_encoder(caps, e));
  const name = chip ?? soft;
  if (!name) throw new ConvertError("This copy of the video engine cannot write " + codec.label + ".");
  const hardware = chip !== undefined;
  const f = family(name);
  const mp4ish = s.container === "mp4" || s.container === "mov";
  const sw = s.video.speed;
  const size = s.video.quality.mode === "size";
  const quality = () => quality_args(name, duration, info, s);
  const plain = tenBit ? "yuv420p10le" : "yuv420p";
  if (hardware && (codec.key === "h264" || codec.key === "hevc" || codec.key === "av1")) {
    const args = ["-c:v", name, ...quality()];
    if (f === "nvenc") args.push("-preset", speed_word(name, sw) ?? "p5");
    if (codec.key === "hevc" && tenBit) args.push("-profile:v", "main10");
    if (f === "videotoolbox") args.push("-allow_sw", "0");
    if (codec.key === "hevc" && mp4ish) args.push("-tag:v", "hvc1");
    const tenBitChip = tenBit && codec.key !== "h264";
    if (f === "vaapi") {
      return {
        name,
        hardware,
        args,
        upload: tenBitChip ? "format=p010,hwupload" : "format=nv12,hwupload",
        device: ["-vaapi_device", VAAPI_DEVICE],
      };
    }
    return { name, hardware, args, pixFmt: tenBitChip ? "p010le" : f === "qsv" ? "nv12" : "yuv420p" };
  }
  switch (codec.key) {
    case "h264": {
      const args = ["-c:v", "libx264", ...quality(), "-preset", speed_word(name, sw)!];
      if (tenBit) args.push("-profile:v", "high10");
      return { name, hardware, args, pixFmt: plain, twoPass: size ? "x264" : undefined };
    }
    case "hevc": {
      const params = ["log-level=error", ...(keepHdr ? ["hdr10-opt=1", "repeat-headers=1"] : [])].join(":");
      const args = ["-c:v", "libx265", ...quality(), "-preset", speed_word(name, sw)!];
      if (tenBit) args.push("-profile:v", "main10");
      args.push("-x265-params", params);
      if (mp4ish) args.push("-tag:v", "hvc1");
      return { name, hardware, args, pixFmt: plain, twoPass: size ? "x265" : undefined };
    }
    case "av1": {
      const args =
        name === "libsvtav1"
          ? ["-c:v", name, ...quality(), "-preset", speed_word(name, sw)!]
          : ["-c:v", name, ...quality(), "-cpu-used", speed_word(name, sw)!, "-row-mt", "1"];
      return { name, hardware, args, pixFmt: plain };
    }
    case "vp9": {
      const args = ["-c:v", "libvpx-vp9", ...quality(), "-deadline", "good", "-cpu-used", speed_word(name, sw)!, "-row-mt", "1"];
      if (tenBit) args.push("-profile:v", "2");
      const pixFmt = s.video.alpha ? "yuva420p" : tenBit ? "yuv420p10le" : "yuv420p";
      return { name, hardware, args, pixFmt, twoPass: size ? "vpx" : undefined };
    }
    case "prores": {
      let p = prores_profile(s.video.prores);
      if (s.video.alpha && !p.alpha) p = prores_profile("4444");
      if (hardware)
        return { name, hardware, args: ["-c:v", name, "-profile:v", p.word, "-allow_sw", "0"], pixFmt: p.alpha ? "p410le" : "p210le" };
      const args = ["-c:v", "prores_ks", "-profile:v", String(p.number), "-vendor", "apl0"];
      if (s.video.alpha) args.push("-alpha_bits", "16");
      const pixFmt = s.video.alpha ? "yuva444p10le" : p.alpha ? "yuv444p10le" : "yuv422p10le";
      return { name, hardware, args, pixFmt };
    }
    case "dnxhr": {
      const p = DNXHR_PROFILES.find((x) => x.key === s.video.dnxhr) ?? DNXHR_PROFILES[2];
      return { name, hardware, args: ["-c:v", "dnxhd", "-profile:v", "dnxhr_" + p.key], pixFmt: p.pixFmt };
    }
    case "cineform": {
      const q = CINEFORM_QUALITIES.find((x) => x.key === s.video.cineform) ?? CINEFORM_QUALITIES[0];
      return { name, hardware, args: ["-c:v", "cfhd", "-quality", String(q.number)], pixFmt: s.video.alpha ? "gbrap12le" : "yuv422p10le" };
    }
    case "mjpeg": {
      const q = s.video.quality.mode === "crf" ? s.video.quality.value : 18;
      return { name, hardware, args: ["-c:v", "mjpeg", "-q:v", num(Math.round(clamp(q / 6, 2, 31)))], pixFmt: "yuvj422p" };
    }
    default: {
      const src = info.video?.pixFmt ?? "";
      const keep = FFV1_PIX.test(src) && (!s.video.alpha || src.startsWith("yuva") || src.startsWith("gbrap"));
      const pixFmt = keep ? src : s.video.alpha ? "yuva444p" : tenBit ? "yuv422p10le" : "yuv420p";
      return { name, hardware, args: ["-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "16", "-slicecrc", "1"], pixFmt };
    }
  }
}

/** The filters that finish a picture for its encoder (pixel format, then the upload). */
export function encoder_tail(choice: VideoEncoderChoice): string[] {
  return [...(choice.pixFmt ? ["format=" + choice.pixFmt] : []), ...(choice.upload ? [choice.upload] : [])];
}

/** The animation or picture-sequence encoding from a label: the final label and the output arguments. */
export function animation_chain(
  graph: Graph,
  input: string,
  s: ConvertSettings,
  caps: ConvertCaps,
  bitDepth: number,
): { label: string; args: string[] } {
  const box = find_container(s.container);
  const encoder = (STILL_ENCODERS[s.container] ?? []).find((e) => has_encoder(caps, e));
  if (!box || !encoder) throw new ConvertError("This copy of the video engine cannot write " + (box?.label ?? "that format") + ".");
  const alpha = s.video.alpha;
  switch (s.container) {
    case "gif": {
      const [ga, gb] = graph.add_many([input], "split", ["ga", "gb"]);
      const gp = graph.add([ga], "palettegen=max_colors=" + clamp(Math.round(s.gif.colours), 2, 256) + ":stats_mode=diff", "gp");
      const d = s.gif.dither === "smooth" ? "sierra2_4a" : s.gif.dither === "pattern" ? "bayer:bayer_scale=4" : "none";
      const label = graph.add([gb, gp], "paletteuse=dither=" + d + ":diff_mode=rectangle", "v");
      return { label, args: ["-loop", s.gif.loop ? "0" : "-1"] };
    }
    case "webp": {
      const label = graph.add([input], alpha ? "format=yuva420p" : "format=yuv420p", "v");
      const q = s.video.quality.mode === "crf" ? Math.round(clamp(100 - s.video.quality.value * 2, 30, 95)) : 75;
      return { label, args: ["-c:v", encoder, "-quality", num(q), "-compression_level", "4", "-loop", s.gif.loop ? "0" : "1"] };
    }
    case "apng": {
      const label = graph.add([input], alpha ? "format=rgba" : "format=rgb24", "v");
      return { label, args: ["-c:v", "apng", "-plays", s.gif.loop ? "0" : "1", "-pred", "mixed"] };
    }
    case "png": {
      const label = graph.add([input], alpha ? "format=rgba" : bitDepth > 8 ? "format=rgb48be" : "format=rgb24", "v");
      return { label, args: ["-c:v", "png", "-start_number", "1"] };
    }
    case "jpg": {
      const label = graph.add([input], "format=yuvj444p", "v");
      return { label, args: ["-c:v", "mjpeg", "-q:v", "2", "-start_number", "1"] };
    }
    default: {
      const label = graph.add([input], alpha ? "format=rgba" : "format=rgb24", "v");
      return { label, args: ["-c:v", "tiff", "-compression_algo", "deflate", "-start_number", "1"] };
    }
  }
}

export function audio_args(s: ConvertSettings, caps: ConvertCaps, letter = "a"): string[] {
  const codec = s.audio.codec;
  if (codec === "none") return [];
  if (codec === "copy") return ["-c:" + letter, "copy"];
  const ac = find_audio_codec(codec);
  if (!ac || !has_encoder(caps, ac.encoder))
    throw new ConvertError("This copy of the video engine cannot write " + (ac?.label ?? "that sound") + ".");
  let encoder = ac.encoder;
  if (s.container === "aiff" && codec === "pcm16") encoder = "pcm_s16be";
  if (s.container === "aiff" && codec === "pcm24") encoder = "pcm_s24be";
  const out = ["-c:" + letter, encoder];
  if (ac.lossy) out.push("-b:" + letter, num(s.audio.kbps) + "k");
  if (codec === "flac") out.push("-compression_level", "8");
  if (s.audio.sampleRate !== undefined) out.push("-ar", num(s.audio.sampleRate));
  else if (s.container === "mxf" || s.loudness !== undefined) out.push("-ar", "48000");
  if (s.audio.channels !== undefined) out.push("-ac", num(s.audio.channels));
  if (s.container === "mp3") out.push("-id3v2_version", "3");
  return out;
}

export function output_args(s: ConvertSettings, metadataIndex = 0): string[] {
  const out =
    s.metadata === "strip"
      ? [
          "-map_metadata",
          "-1",
          "-map_metadata:s",
          "-1",
          "-map_chapters",
          "-1",
          "-fflags",
          "+bitexact",
          "-flags:v",
          "+bitexact",
          "-flags:a",
          "+bitexact",
        ]
      : ["-map_metadata", String(metadataIndex), "-map_chapters", String(metadataIndex)];
  if (s.container === "mp4" || s.container === "mov" || s.container === "m4a") out.push("-movflags", "+faststart");
  if (s.container === "wav") out.push("-rf64", "auto");
  out.push("-f", find_container(s.container)?.muxer ?? s.container);
  return out;
}

/** Progress weight of t seconds through an encoder ("" or "copy" for none). */
export function encoder_weight(t: number, choice: VideoEncoderChoice | undefined): number {
  if (!choice) return t * 0.3;
  if (choice.hardware) return t * 0.5;
  if (/svtav1|aom|vpx|x265/.test(choice.name)) return t * 2.5;
  return t;
}
