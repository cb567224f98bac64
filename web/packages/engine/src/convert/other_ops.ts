// The operations besides "convert": join, poster, contact sheet and pictures into a video.
import { ConvertError } from "../errors";
import { filter_number as num } from "../export/graph";
import { even_size } from "../export/settings";
import { clamp } from "../util/json";
import { has_encoder, takes_as_is } from "./check";
import { output_size } from "./estimate";
import type { ConvertCaps, ConvertInfo, ConvertInput, Ratio } from "./info";
import { rate_value } from "./info";
import {
  Graph,
  animation_chain,
  audio_args,
  choose_video_encoder,
  decoded_seek,
  encoder_tail,
  encoder_weight,
  fit_chain,
  output_args,
  quote_path,
  rate_text,
} from "./pieces";
import type { BuiltJob } from "./steps";
import { find_container } from "./tables";
import type { ConvertSettings } from "./tables";

const lines = (xs: readonly string[]): string => xs.map((l) => l + "\n").join("");

function same_rate(a: Ratio | undefined, b: Ratio | undefined): boolean {
  const x = rate_value(a);
  const y = rate_value(b);
  return x === undefined || y === undefined || Math.abs(x - y) < 0.01;
}

function alike(first: ConvertInfo, other: ConvertInfo): boolean {
  const a = first.video;
  const b = other.video;
  if (a) {
    if (!b || b.codec !== a.codec || b.width !== a.width || b.height !== a.height || b.pixFmt !== a.pixFmt || !same_rate(a.fps, b.fps))
      return false;
  } else if (b) return false;
  const x = first.audio;
  const y = other.audio;
  if (x) {
    if (!y || y.codec !== x.codec || y.sampleRate !== x.sampleRate || y.channels !== x.channels) return false;
  } else if (y) return false;
  return true;
}

/** Settings for the join's frame size: the crop and the turn do not apply. */
function plain_frame(s: ConvertSettings): ConvertSettings {
  return { ...s, crop: undefined, rotate: 0 };
}

export function merge_job(
  inputs: readonly ConvertInput[],
  s: ConvertSettings,
  caps: ConvertCaps,
  notes: string[],
  allowHardware: boolean,
): BuiltJob {
  const box = find_container(s.container)!;
  const total = inputs.reduce((t, x) => t + (x.info.duration || 0), 0);
  const first = inputs[0].info;
  if (s.video.codec === "copy" || (box.kind === "audio" && s.audio.codec === "copy")) {
    if (!inputs.every((x) => alike(first, x.info))) {
      throw new ConvertError(
        "These files differ in size, frame rate or format, so they cannot be joined as they are. Pick a codec to re-encode them.",
      );
    }
    const pictured = first.video !== undefined && box.kind !== "audio";
    if (pictured && !takes_as_is(s.container, first.video!.codec, "picture")) {
      throw new ConvertError(box.label + " cannot hold these " + first.video!.codec.toUpperCase() + " pictures as they are.");
    }
    const text = lines(["ffconcat version 1.0", ...inputs.map((x) => "file " + quote_path(x.path))]);
    const args = ["-f", "concat", "-safe", "0", "-i", "join.txt"];
    if (!pictured) args.push("-vn");
    else {
      args.push("-map", "0:v:0", "-c:v", "copy");
      if (first.video!.codec === "hevc" && (s.container === "mp4" || s.container === "mov")) args.push("-tag:v", "hvc1");
    }
    if (s.audio.codec === "none") args.push("-an");
    else if (s.audio.codec === "copy") args.push("-map", "0:a?", "-c:a", "copy");
    else args.push("-map", "0:a?", ...audio_args(s, caps));
    args.push(...output_args(s), "{out}");
    return {
      steps: [{ label: "Joining", args, duration: total, weight: total * 0.05 }],
      files: [{ name: "join.txt", text }],
      duration: total,
      encoder: pictured ? { name: "copy", hardware: false } : undefined,
    };
  }
  const pictureOut = box.kind !== "audio" && s.video.codec !== "none" && inputs.some((x) => x.info.video);
  const soundOut = s.audio.codec !== "none" && box.kind !== "animation" && box.kind !== "sequence";
  if (pictureOut && (box.kind === "animation" || box.kind === "sequence")) throw new ConvertError("Join into a video or sound format.");
  const reference = inputs.find((x) => x.info.video)?.info;
  const frame = pictureOut && reference ? output_size(reference, plain_frame(s)) : { width: 0, height: 0 };
  const rate =
    s.fps?.rate ?? (reference?.video?.fps && rate_value(reference.video.fps) !== undefined ? reference.video.fps : { num: 30, den: 1 });
  const graph = new Graph();
  const args: string[] = [];
  for (const x of inputs) args.push("-i", x.path);
  let nextInput = inputs.length;
  const labels: string[] = [];
  const fit = s.size && s.size.fit !== "fit" ? s.size.fit : "bars";
  inputs.forEach((x, i) => {
    const info = x.info;
    if (pictureOut) {
      if (info.video) {
        const shown = { width: info.video.displayWidth, height: info.video.displayHeight };
        const fitted = fit_chain(graph, i + ":" + info.video.index, frame.width, frame.height, shown.width, shown.height, fit, []);
        labels.push(graph.add([fitted], "fps=" + rate_text(rate) + ",format=yuv420p,setsar=1", "v"));
      } else {
        args.push(
          "-f",
          "lavfi",
          "-t",
          num(info.duration),
          "-i",
          "color=c=black:s=" + frame.width + "x" + frame.height + ":r=" + rate_text(rate),
        );
        labels.push(nextInput++ + ":v");
      }
    }
    if (soundOut) {
      if (info.audio)
        labels.push(graph.add([i + ":" + info.audio.index], "aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo", "a"));
      else {
        args.push("-f", "lavfi", "-t", num(info.duration), "-i", "anullsrc=r=48000:cl=stereo");
        labels.push(nextInput++ + ":a");
      }
    }
  });
  const outs = graph.add_many(labels, "concat=n=" + inputs.length + ":v=" + (pictureOut ? 1 : 0) + ":a=" + (soundOut ? 1 : 0), [
    ...(pictureOut ? ["v"] : []),
    ...(soundOut ? ["a"] : []),
  ]);
  let vlabel = pictureOut ? outs[0] : "";
  let alabel = soundOut ? outs[outs.length - 1] : "";
  const picture: string[] = [];
  let choice;
  if (pictureOut && reference) {
    choice = choose_video_encoder(s, reference, caps, allowHardware, total, false);
    vlabel = graph.chain(vlabel, encoder_tail(choice).length > 0 ? [encoder_tail(choice).join(",")] : [], "v");
    picture.push("-map", "[" + vlabel + "]", ...choice.args);
  } else picture.push("-vn");
  const sound: string[] = [];
  if (soundOut) {
    if (s.loudness) {
      alabel = graph.add([alabel], "loudnorm=I=" + num(s.loudness.target) + ":TP=" + num(s.loudness.truePeak) + ":LRA=11", "a");
      notes.push("Joined files are evened out in one pass.");
    }
    sound.push("-map", "[" + alabel + "]", ...audio_args(s, caps));
  } else sound.push("-an");
  const all = [...(choice?.device ?? []), ...args, "-filter_complex", graph.text(), ...picture, ...sound, ...output_args(s), "{out}"];
  return {
    steps: [{ label: "Joining", args: all, duration: total, weight: encoder_weight(total, choice) }],
    files: [],
    duration: total,
    encoder: choice ? { name: choice.name, hardware: choice.hardware } : undefined,
  };
}

function picture_args(s: ConvertSettings, caps: ConvertCaps): string[] {
  if (s.container === "png") return ["-c:v", "png"];
  if (s.container === "webp") {
    if (!has_encoder(caps, "libwebp")) throw new ConvertError("This copy of the video engine cannot write WebP.");
    return ["-c:v", "libwebp", "-quality", "90"];
  }
  return ["-c:v", "mjpeg", "-q:v", "2"];
}

/** From the input on: one picture through the filters, written as a still. */
function one_picture(
  path: string,
  index: number,
  filters: readonly string[],
  extra: readonly string[],
  s: ConvertSettings,
  caps: ConvertCaps,
): string[] {
  return [
    "-i",
    path,
    "-map",
    "0:" + index,
    "-vf",
    filters.join(","),
    "-frames:v",
    "1",
    ...extra,
    ...picture_args(s, caps),
    "-update",
    "1",
    "-map_metadata",
    "-1",
    "-f",
    "image2",
    "{out}",
  ];
}

function picture_format(s: ConvertSettings, otherwise: string): string {
  return s.container === "jpg" ? "format=yuvj444p" : s.container === "png" ? "format=rgb24" : otherwise;
}

function need_picture(file: ConvertInput) {
  if (!file.info.video) throw new ConvertError(file.info.name + " has no picture.");
  return file.info.video;
}

/** The time a poster is taken at. */
export function poster_time(info: ConvertInfo, s: ConvertSettings): number {
  if (s.still.at === "best") return Math.max(0, info.duration / 3);
  return clamp(s.still.at, 0, Math.max(0, info.duration - 0.05));
}

export function poster_job(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps): BuiltJob {
  const vid = need_picture(file);
  const at = poster_time(file.info, s);
  const filters: string[] = [];
  if (s.still.at === "best") filters.push("thumbnail=n=90");
  if (s.rotate === 90) filters.push("transpose=clock");
  else if (s.rotate === 270) filters.push("transpose=cclock");
  if (s.size) {
    const o = output_size(file.info, s);
    filters.push("scale=" + o.width + ":" + o.height + ":flags=lanczos");
  }
  filters.push(picture_format(s, "format=yuv420p"));
  // The picture alone is read: a TS file's times then count from its first picture.
  const seek = decoded_seek(file.info, at, false);
  const args = [...seek.input, ...one_picture(file.path, vid.index, filters, seek.output, s, caps)];
  return { steps: [{ label: "Saving the picture", args, duration: 0, weight: 1 }], files: [], duration: 0 };
}

export function sheet_job(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps): BuiltJob {
  const vid = need_picture(file);
  const columns = clamp(Math.round(s.sheet.columns), 1, 12);
  const rows = clamp(Math.round(s.sheet.rows), 1, 12);
  const tiles = columns * rows;
  const length = Math.max(0.1, file.info.duration);
  const interval = length / tiles;
  const ki = file.info.keyframeInterval;
  const keysOnly = ki !== undefined && ki > 0 && interval > 2 * ki;
  const tile = even_size(clamp(s.sheet.tileWidth, 80, 1920));
  // Each tile the frame at the middle of its share of the file, from its first picture on: tile
  // k takes the last frame begun by k shares after the first tile's time. Frames dropped after
  // the tiling would take whole sheets with them, so the first tile's time goes to the filter.
  const seek = decoded_seek(file.info, interval / 2, false);
  const filters = [
    "fps=fps=" + num(tiles / length) + ":start_time=" + num(seek.rest) + ":round=up",
    "scale=" + tile + ":-2:flags=lanczos",
    "tile=" + columns + "x" + rows + ":padding=8:margin=16:color=0x121418",
    s.container === "jpg" ? "format=yuvj444p" : "format=rgb24",
  ];
  const args = [
    ...(keysOnly ? ["-skip_frame", "nokey"] : []),
    ...seek.input,
    ...one_picture(file.path, vid.index, filters, ["-fps_mode", "passthrough"], s, caps),
  ];
  return {
    steps: [{ label: "Making the contact sheet", args, duration: 0, weight: length * (keysOnly ? 0.02 : 0.2) }],
    files: [],
    duration: 0,
  };
}

export function images_job(inputs: readonly ConvertInput[], s: ConvertSettings, caps: ConvertCaps, allowHardware: boolean): BuiltJob {
  const box = find_container(s.container)!;
  const fps = s.images.fps;
  const each = fps.den / fps.num;
  const total = inputs.length * each;
  const last = inputs[inputs.length - 1];
  const text = lines([
    "ffconcat version 1.0",
    ...inputs.flatMap((x) => ["file " + quote_path(x.path), "duration " + num(each)]),
    "file " + quote_path(last.path),
  ]);
  const first = inputs[0].info;
  const frame = output_size(first, { ...s, crop: undefined, rotate: 0 });
  const W = frame.width;
  const H = frame.height;
  const size = W + ":" + H;
  const fit = s.size?.fit ?? "bars";
  const fitText =
    fit === "crop"
      ? "scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size + ",setsar=1"
      : fit === "stretch" || fit === "fit"
        ? "scale=" + size + ",setsar=1"
        : "scale=" +
          size +
          ":force_original_aspect_ratio=decrease:force_divisible_by=2,pad=" +
          size +
          ":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1";
  const graph = new Graph();
  let label = graph.add(["0:v"], fitText + ",fps=" + rate_text(fps), "v");
  const head = ["-f", "concat", "-safe", "0", "-i", "frames.txt"];
  const strip: ConvertSettings = { ...s, metadata: "strip" };
  if (box.kind === "animation") {
    const anim = animation_chain(graph, label, s, caps, first.video?.bitDepth ?? 8);
    const args = [
      ...head,
      "-filter_complex",
      graph.text(),
      "-map",
      "[" + anim.label + "]",
      ...anim.args,
      "-an",
      "-t",
      num(total),
      ...output_args(strip),
      "{out}",
    ];
    return {
      steps: [{ label: "Making the animation", args, duration: total, weight: total }],
      files: [{ name: "frames.txt", text }],
      duration: total,
    };
  }
  const asVideo: ConvertInfo = { ...first, kind: "video", duration: total, audio: undefined };
  const choice = choose_video_encoder({ ...s, audio: { ...s.audio, codec: "none" } }, asVideo, caps, allowHardware, total, false);
  label = graph.chain(label, encoder_tail(choice).length > 0 ? [encoder_tail(choice).join(",")] : [], "v");
  const args = [
    ...(choice.device ?? []),
    ...head,
    "-filter_complex",
    graph.text(),
    "-map",
    "[" + label + "]",
    ...choice.args,
    "-an",
    "-t",
    num(total),
    ...output_args(strip),
    "{out}",
  ];
  return {
    steps: [{ label: "Making the video", args, duration: total, weight: encoder_weight(total, choice) }],
    files: [{ name: "frames.txt", text }],
    duration: total,
    encoder: { name: choice.name, hardware: choice.hardware },
  };
}
