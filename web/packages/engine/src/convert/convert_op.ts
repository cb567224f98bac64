// The operation "convert": each file on its own, with the stabiliser's analysis, the
// loudness measurement, one encoding step or two passes, or the copies of a fast or smart cut.
import { ConvertError } from "../errors";
import { filter_number as num } from "../export/graph";
import { copies_sound_alone, has_encoder, has_filter } from "./check";
import { output_display_size, output_size, size_changes_picture } from "./estimate";
import type { ConvertCaps, ConvertInput } from "./info";
import { rate_value } from "./info";
import {
  Graph,
  animation_chain,
  audio_args,
  choose_video_encoder,
  encoder_tail,
  encoder_weight,
  fit_chain,
  frame_seek_early,
  frame_span,
  copy_seek,
  has_vidstab,
  key_at_or_before,
  output_args,
  picture_lead,
  seeks_late,
  picture_chain,
  rate_text,
  tempo_chain,
  tone_map_decision,
  trim_args,
  type VideoEncoderChoice,
} from "./pieces";
import type { BuiltJob, ConvertFile, ConvertStep } from "./steps";
import { find_container } from "./tables";
import type { ConvertSettings } from "./tables";

/** What the one-pass loudness filter loses when a separate measurement runs first. */
const MEASURED_TAIL = ":{loudnorm}:linear=true:print_format=summary";

export interface ConvertStepOut {
  args: string[];
  choice?: VideoEncoderChoice;
  /** True when the picture is copied. */
  copy: boolean;
  duration: number;
  length: number;
  analyse: string[];
}

function subtitle_ext(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot >= 0 ? path.slice(dot + 1).toLowerCase() : "";
}

export function convert_step(
  file: ConvertInput,
  s: ConvertSettings,
  caps: ConvertCaps,
  notes: string[],
  opts: { allowHardware: boolean },
): ConvertStepOut {
  const info = file.info;
  const box = find_container(s.container)!;
  const still = box.kind === "animation" || box.kind === "sequence";
  const readsSound = !still && s.audio.codec !== "none" && info.audio !== undefined && s.replaceAudio === undefined;
  const trim = trim_args(info, s, readsSound, s.speed);
  const duration = trim.length / s.speed;
  const toneMapped = box.kind !== "audio" && info.video !== undefined ? tone_map_decision(info, s, caps, notes) : false;
  const inputs = [...trim.args, "-i", file.path];
  let next = 1;
  let soundSource = "";
  if (s.replaceAudio !== undefined) {
    inputs.push("-i", s.replaceAudio);
    soundSource = "1:a:0";
    next++;
  }
  let subsInput = -1;
  if (s.subtitles?.mode === "add") {
    if (trim.start > 0) inputs.push("-ss", num(trim.start));
    inputs.push("-i", s.subtitles.path);
    subsInput = next++;
  }
  const graph = new Graph();
  const maps: string[] = [];
  const picture: string[] = [];
  const sound: string[] = [];
  const subs: string[] = [];
  let choice: VideoEncoderChoice | undefined;
  let copy = false;
  let analyse: string[] = [];
  const wantsPicture = still || (box.kind === "video" && s.video.codec !== "none");
  if (wantsPicture) {
    const vid = info.video;
    if (!vid) throw new ConvertError(info.name + " has no picture.");
    if (s.video.codec === "copy" && box.kind === "video") {
      copy = true;
      maps.push("-map", "0:" + vid.index);
      picture.push("-c:v", "copy");
      if (vid.codec === "hevc" && (s.container === "mp4" || s.container === "mov")) picture.push("-tag:v", "hvc1");
    } else {
      const first = picture_chain(info, s, caps, notes, toneMapped, "apply");
      if (trim.pictureEnd !== undefined) first.unshift("trim=end=" + num(trim.pictureEnd));
      if (s.stabilise && has_vidstab(caps)) {
        const detect = picture_chain(info, s, caps, notes, toneMapped, "analyse");
        // The same frames as the encoding reads (the picture alone, which moves an MPEG-TS
        // file's times), so the transforms line up with them.
        const alone = trim_args(info, s, false);
        analyse = [
          ...alone.args,
          "-i",
          file.path,
          "-map",
          "0:" + vid.index,
          "-vf",
          detect.join(","),
          "-an",
          ...alone.after,
          "-f",
          "null",
          "-",
        ];
      }
      if (s.stabilise && !has_vidstab(caps)) notes.push("Steadied with the simpler stabiliser in this copy of the video engine.");
      if (s.speed !== 1) first.push("setpts=PTS/" + num(s.speed));
      if (s.speed !== 1 && !s.fps && vid.fps && rate_value(vid.fps) !== undefined && vid.variableFps !== true) {
        // Back on the file's rate, each output frame the one on screen at its time: the
        // writer's own frame dropping at a higher speed lags a few frames behind and loses
        // the last ones. Its grid starts where the output's seek does, on the cut's first frame.
        const from = trim.rest / s.speed;
        first.push("fps=" + rate_text(vid.fps) + (trim.rest > 0.0005 ? ":start_time=" + num(from) : ""));
      } else if (s.fps) {
        const rate = rate_text(s.fps.rate);
        first.push(
          s.fps.smooth && has_filter(caps, "minterpolate")
            ? "minterpolate=fps=" + rate + ":mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1"
            : "fps=" + rate,
        );
      }
      let label = graph.chain("0:" + vid.index, first, "v");
      const display = output_display_size(info, s);
      const out = output_size(info, s);
      if (s.size && size_changes_picture(info, s)) {
        label = fit_chain(graph, label, out.width, out.height, display.width, display.height, s.size.fit, notes);
      } else if (display.width % 2 !== 0 || display.height % 2 !== 0) {
        label = graph.chain(label, ["scale=" + out.width + ":" + out.height], "v");
      }
      if (s.subtitles?.mode === "burn") {
        // The subtitles' times are the file's: the picture's times, from where the read
        // counts them and over the speed, are moved there for the drawing and back.
        let burn = "subtitles=filename=subs." + subtitle_ext(s.subtitles.path);
        const origin = Math.abs(trim.origin) > 0.0005 ? trim.origin : 0;
        if (origin !== 0 || s.speed !== 1) {
          const shift = (origin < 0 ? "-" : "+") + num(Math.abs(origin)) + "/TB";
          const back = (origin < 0 ? "+" : "-") + num(Math.abs(origin)) + "/TB";
          burn = "setpts=PTS*" + num(s.speed) + shift + "," + burn + ",setpts=(PTS" + back + ")/" + num(s.speed);
        }
        label = graph.chain(label, [burn], "v");
      }
      if (still) {
        const anim = animation_chain(graph, label, s, caps, vid.bitDepth ?? 8);
        maps.push("-map", "[" + anim.label + "]");
        picture.push(...anim.args);
      } else {
        choice = choose_video_encoder(s, info, caps, opts.allowHardware, duration, toneMapped);
        const tail = encoder_tail(choice);
        label = graph.chain(label, tail.length > 0 ? [tail.join(",")] : [], "v");
        maps.push("-map", label.includes(":") ? label : "[" + label + "]");
        picture.push(...choice.args);
      }
    }
  } else {
    picture.push("-vn");
  }
  if (!still && s.audio.codec !== "none" && (info.audio !== undefined || s.replaceAudio !== undefined)) {
    const source = s.replaceAudio !== undefined ? soundSource : "0:" + info.audio!.index;
    const chain: string[] = [];
    if (s.speed !== 1) chain.push(...tempo_chain(s.speed, caps));
    if (s.loudness) {
      chain.push("loudnorm=I=" + num(s.loudness.target) + ":TP=" + num(s.loudness.truePeak) + ":LRA=11" + MEASURED_TAIL);
    }
    if (chain.length > 0) maps.push("-map", "[" + graph.add([source], chain.join(","), "a") + "]");
    else maps.push("-map", s.replaceAudio !== undefined ? soundSource : "0:a?");
    sound.push(...audio_args(s, caps));
    if (s.replaceAudio !== undefined) sound.push("-shortest");
  } else {
    sound.push("-an");
  }
  if (subsInput >= 0 && s.subtitles) {
    maps.push("-map", subsInput + ":0");
    const ext = subtitle_ext(s.subtitles.path);
    const codec = s.container === "mkv" ? (ext === "ass" || ext === "ssa" ? "ass" : "srt") : s.container === "webm" ? "webvtt" : "mov_text";
    subs.push("-c:s", codec);
    if (/^[a-z]{2,3}$/.test(s.subtitles.language)) subs.push("-metadata:s:s:0", "language=" + s.subtitles.language);
  } else if (s.container === "mkv" && (info.subtitles?.length ?? 0) > 0) {
    maps.push("-map", "0:s?");
    subs.push("-c:s", "copy");
  }
  const args = [
    ...(choice?.device ?? []),
    ...inputs,
    ...(graph.lines.length > 0 ? ["-filter_complex", graph.text()] : []),
    ...maps,
    ...picture,
    ...sound,
    ...subs,
    ...trim.after,
    ...output_args(s),
    "{out}",
  ];
  return { args, choice, copy, duration, length: trim.length, analyse };
}

/** The two passes of an encoding step. */
export function two_pass_steps(args: readonly string[], choice: VideoEncoderChoice, duration: number): ConvertStep[] {
  let base = args.slice(0, args.length - 1);
  const pass = (n: number): string[] => (choice.twoPass === "x265" ? [] : ["-pass", String(n), "-passlogfile", "pass"]);
  let params = "";
  if (choice.twoPass === "x265") {
    const at = base.indexOf("-x265-params");
    if (at >= 0) {
      params = base[at + 1];
      base = [...base.slice(0, at), ...base.slice(at + 2)];
    }
  }
  const x265 = (n: number): string[] => (choice.twoPass === "x265" ? ["-x265-params", params + ":pass=" + n + ":stats=x265.log"] : []);
  const dropped = new Set([
    "-c:a",
    "-b:a",
    "-ar",
    "-ac",
    "-id3v2_version",
    "-c:s",
    "-metadata:s:s:0",
    "-map_metadata",
    "-map_metadata:s",
    "-map_chapters",
    "-movflags",
    "-rf64",
    "-fflags",
    "-flags:v",
    "-flags:a",
    "-f",
  ]);
  let cut = base.indexOf("-filter_complex");
  if (cut < 0) cut = base.indexOf("-map");
  if (cut < 0) cut = base.length;
  const first = base.slice(0, cut);
  let firstMapSeen = false;
  for (let i = cut; i < base.length; i++) {
    const a = base[i];
    if (a === "-filter_complex") {
      const lines = base[i + 1].split(";").filter((l) => !/\[a\d+\]$/.test(l));
      if (lines.length > 0) first.push(a, lines.join(";"));
      i++;
    } else if (a === "-map") {
      if (!firstMapSeen) first.push(a, base[i + 1]);
      firstMapSeen = true;
      i++;
    } else if (a === "-shortest") {
      continue;
    } else if (dropped.has(a)) {
      i++;
    } else {
      first.push(a);
    }
  }
  const w = encoder_weight(duration, choice);
  return [
    { label: "First pass", args: [...first, ...x265(1), ...pass(1), "-an", "-f", "null", "-"], duration, weight: w * 0.7 },
    { label: "Second pass", args: [...base, ...x265(2), ...pass(2), "{out}"], duration, weight: w },
  ];
}

function strip_measured(args: readonly string[]): string[] {
  return args.map((a) => (a.includes(MEASURED_TAIL) ? a.split(MEASURED_TAIL).join("") : a));
}

function encoding_label(choice: VideoEncoderChoice | undefined, copy: boolean): string {
  if (choice) return choice.hardware ? "Encoding on the graphics chip" : "Encoding";
  return copy ? "Copying" : "Converting";
}

export function convert_job(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps, notes: string[], allowHardware: boolean): BuiltJob {
  const info = file.info;
  const box = find_container(s.container)!;
  const still = box.kind === "animation" || box.kind === "sequence";
  const files: ConvertFile[] = [];
  if (s.subtitles?.mode === "burn") files.push({ name: "subs." + subtitle_ext(s.subtitles.path), copyFrom: s.subtitles.path });
  if (copies_sound_alone(s, info)) {
    const cut = sound_cut(file, s, caps, notes);
    return { ...cut, files: [...files, ...cut.files] };
  }
  if (s.trim && s.video.codec === "copy" && s.cut !== "exact") {
    let cut = s.cut === "smart" ? smart_cut(file, s, caps, notes) : undefined;
    if (s.cut === "smart" && !cut) {
      notes.push(
        seeks_late(info)
          ? "An MPEG-TS file cannot be cut smartly without moving its sound, so this cut is copied from the keyframe before its start."
          : "This cut cannot be made smartly, so it is copied from the keyframe before its start.",
      );
    }
    cut ??= fast_cut(file, s, caps, notes);
    if (cut) return { ...cut, files: [...files, ...cut.files] };
  }
  const step = convert_step(file, s, caps, notes, { allowHardware });
  const steps: ConvertStep[] = [];
  if (step.analyse.length > 0) {
    steps.push({ label: "Studying the shake", args: step.analyse, duration: step.length, weight: step.length * 0.6 });
  }
  const measures =
    s.loudness !== undefined && (info.audio !== undefined || s.replaceAudio !== undefined) && s.audio.codec !== "none" && !still;
  let args = step.args;
  if (measures && s.loudness) {
    const source = s.replaceAudio !== undefined ? "0:a:0" : "0:" + info.audio!.index;
    const trim = trim_args(info, s, true, s.speed);
    const inputs = s.replaceAudio !== undefined ? ["-i", s.replaceAudio] : [...trim.args, "-i", file.path];
    const filters = [...(s.speed !== 1 ? tempo_chain(s.speed, caps) : [])];
    filters.push("loudnorm=I=" + num(s.loudness.target) + ":TP=" + num(s.loudness.truePeak) + ":LRA=11:print_format=json");
    const duration = (s.replaceAudio !== undefined ? info.duration : step.length) / s.speed;
    steps.push({
      label: "Measuring loudness",
      args: [
        ...inputs,
        "-map",
        source,
        "-af",
        filters.join(","),
        "-vn",
        ...(s.replaceAudio !== undefined ? [] : trim.after),
        "-f",
        "null",
        "-",
      ],
      duration,
      weight: duration * 0.15,
      measure: "loudness",
    });
  } else {
    args = strip_measured(args);
  }
  if (step.choice?.twoPass) {
    steps.push(...two_pass_steps(args, step.choice, step.duration));
  } else {
    const weight = step.copy && !measures ? step.duration * 0.05 : encoder_weight(step.duration, step.choice);
    steps.push({ label: encoding_label(step.choice, step.copy), args, duration: step.duration, weight });
  }
  const encoder = step.choice
    ? { name: step.choice.name, hardware: step.choice.hardware }
    : step.copy
      ? { name: "copy", hardware: false }
      : undefined;
  return { steps, files, duration: step.duration, encoder };
}

const KEY_EPS = 0.001;

/**
 * The smart cut's parts are MPEG-TS, whose in-band headers let the re-encoded edges and the
 * copied middle join; their tables go with every packet, so a part of a few tiny frames is
 * still read as MPEG-TS (with the tables only at the start, two or three frames are too few).
 */
const TS_PART = ["-pat_period", "0", "-sdt_period", "0", "-f", "mpegts"];

/** The sound of a copied cut from the input numbered `input`, in the codec asked for. */
function cut_sound_args(s: ConvertSettings, caps: ConvertCaps, hasSound: boolean, input: number): string[] {
  return s.audio.codec === "none" || !hasSound ? ["-an"] : ["-map", input + ":a?", ...audio_args(s, caps)];
}

function hvc1(codec: string, s: ConvertSettings): string[] {
  return codec === "hevc" && (s.container === "mp4" || s.container === "mov") ? ["-tag:v", "hvc1"] : [];
}

export function fast_cut(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps, notes: string[]): BuiltJob | undefined {
  const info = file.info;
  const vid = info.video;
  if (!s.trim || !vid) return undefined;
  const trim = trim_args(info, s);
  const at = info.keyframes && info.keyframes.length > 0 ? (key_at_or_before(info, trim.start) ?? 0) : trim.start;
  const mark = Math.max(0, s.trim.start);
  if (mark - at > 0.01) notes.push("A fast cut starts on a keyframe, " + Math.round((mark - at) * 100) / 100 + " s before the mark.");
  const sound = s.audio.codec !== "none" && info.audio !== undefined;
  const seek = copy_seek(info, at, sound);
  const duration = trim.end - at;
  const args = [
    ...seek.input,
    "-i",
    file.path,
    "-map",
    "0:" + vid.index,
    "-c:v",
    "copy",
    ...hvc1(vid.codec, s),
    ...cut_sound_args(s, caps, info.audio !== undefined, 0),
    ...(s.container === "mkv" && (info.subtitles?.length ?? 0) > 0 ? ["-map", "0:s?", "-c:s", "copy"] : []),
    ...seek.output,
    "-t",
    num(duration + seek.shift),
    ...output_args(s),
    "{out}",
  ];
  return {
    steps: [{ label: "Copying", args, duration, weight: duration * 0.05 }],
    files: [],
    duration,
    encoder: { name: "copy", hardware: false },
  };
}

/** How far before a listed packet's start a copy of the sound seeks, so that packet is the first kept. */
const PACKET_EARLY = 0.0002;

/**
 * The sound alone copied from a cut. A copy starts on a packet: the sound's packet at or before
 * the start mark where its packets around it are listed, else the first from the mark. The read
 * seeks to it (MPEG-TS a second before, as its seek may land late) and the output drops every
 * packet before, so nothing of the sound before that packet is kept.
 */
export function sound_cut(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps, notes: string[]): BuiltJob {
  const info = file.info;
  const trim = s.trim!;
  const mark = Math.max(0, trim.start);
  const end = info.duration > 0 ? Math.min(info.duration, trim.end) : trim.end;
  let packet: number | undefined;
  for (const p of info.soundPackets ?? []) if (p <= mark + 1e-6 && (packet === undefined || p > packet)) packet = p;
  const at = packet ?? mark;
  if (mark - at > 0.0005) {
    notes.push(
      (s.cut === "smart" ? "A smart cut" : "A fast cut") +
        " of the sound alone starts on one of its packets, " +
        Math.round((mark - at) * 1000) / 1000 +
        " s before the mark.",
    );
  }
  const target = Math.max(0, at + picture_lead(info) - (packet === undefined ? 0 : PACKET_EARLY));
  const from = seeks_late(info) ? Math.max(0, target - 1) : target;
  const seeks = from > 0.0005;
  const duration = end - at;
  const args = [
    ...(seeks ? ["-ss", num(from)] : []),
    "-i",
    file.path,
    "-map",
    "0:" + info.audio!.index,
    "-vn",
    ...audio_args(s, caps),
    // Drops every packet before the target; the packet kept first starts the output's time.
    "-ss",
    num(seeks ? target - from : target),
    "-t",
    num(duration),
    "-avoid_negative_ts",
    "make_zero",
    ...output_args(s),
    "{out}",
  ];
  return {
    steps: [{ label: "Copying", args, duration, weight: duration * 0.05 }],
    files: [],
    duration,
    encoder: { name: "copy", hardware: false },
  };
}

const H264_PROFILES: Readonly<Record<string, string>> = {
  "high 10": "high10",
  high: "high",
  main: "main",
  baseline: "baseline",
  "constrained baseline": "baseline",
};
const HEVC_PROFILES: Readonly<Record<string, string>> = { "main 10": "main10", main: "main" };

/**
 * The cut with the stretch between its first and last key frames copied and the frames
 * around it re-encoded, or the whole cut re-encoded when it holds no such stretch: in either
 * case exactly the frames on screen from the start mark to just before the end mark.
 */
export function smart_cut(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps, notes: string[]): BuiltJob | undefined {
  const info = file.info;
  const vid = info.video;
  // A TS file's sound could only be copied from where a seek lands, past the cut's start.
  if (!s.trim || !vid || seeks_late(info)) return undefined;
  const hevc = vid.codec === "hevc";
  const encoder = hevc ? "libx265" : "libx264";
  const rate = rate_value(vid.fps);
  if (!has_encoder(caps, encoder) || rate === undefined || vid.variableFps === true) return undefined;
  const span = frame_span(info, s.trim.start, s.trim.end);
  const c = span.start;
  const end = span.end;
  const frames = (from: number, to: number) => Math.round((to - from) * rate);
  const keys = info.keyframes ?? [];
  const after = keys.filter((k) => k >= c - KEY_EPS);
  const before = keys.filter((k) => k <= end + KEY_EPS);
  const u = after.length > 0 ? Math.min(...after) : undefined;
  const d = before.length > 0 ? Math.max(...before) : undefined;
  const profile = (hevc ? HEVC_PROFILES : H264_PROFILES)[(vid.profile ?? "").toLowerCase()];
  const pixFmt = vid.pixFmt && vid.pixFmt !== "unknown" ? vid.pixFmt : "yuv420p";
  const lead = picture_lead(info);
  const at = (t: number): string[] => (t + lead > 0.0005 ? ["-ss", num(t + lead)] : []);
  const picture = [
    "-c:v",
    encoder,
    "-crf",
    hevc ? "16" : "14",
    "-preset",
    "medium",
    ...(profile ? ["-profile:v", profile] : []),
    ...(hevc ? ["-x265-params", "log-level=error"] : []),
    "-pix_fmt",
    pixFmt,
    "-r",
    rate_text(vid.fps!),
  ];
  const total = end - c;
  const hasSound = info.audio !== undefined;
  // A file with open GOPs names key frames that are no fresh start (an H.264 I picture that is
  // no IDR, an HEVC CRA picture): copied after the re-encoded head, their pictures would lean
  // on the head's, so nothing of such a file is copied.
  const open = (info.openKeyframes?.length ?? 0) > 0;
  if (open || u === undefined || d === undefined || d <= u + 0.05) {
    notes.push(
      open
        ? "This file's keyframes lean on the pictures before them, so the cut is re-encoded whole, as an exact cut is."
        : "This cut has no whole stretch between keyframes, so it is re-encoded whole.",
    );
    const args = [
      ...at(Math.max(0, c - frame_seek_early(span))),
      "-i",
      file.path,
      "-map",
      "0:" + vid.index,
      ...cut_sound_args(s, caps, hasSound, 0),
      ...picture,
      ...hvc1(vid.codec, s),
      "-frames:v",
      num(frames(c, end)),
      "-t",
      num(total),
      ...output_args(s),
      "{out}",
    ];
    return {
      steps: [{ label: "Re-encoding the cut", args, duration: total, weight: total * 1.2 }],
      files: [],
      duration: total,
      encoder: { name: encoder, hardware: false },
    };
  }
  const edge = (from: number, to: number, name: string): ConvertStep => ({
    label: "Re-encoding the edges",
    args: [
      ...at(Math.max(0, from - frame_seek_early(span))),
      "-i",
      file.path,
      "-map",
      "0:" + vid.index,
      "-an",
      ...picture,
      "-frames:v",
      num(frames(from, to)),
      ...TS_PART,
      name,
    ],
    duration: to - from,
    weight: (to - from) * 1.2,
  });
  const middle = copy_seek(info, u, false);
  const steps: ConvertStep[] = [];
  // Each part with its length, so the join lays each part's frames right after the last's.
  const parts: [string, number][] = [];
  if (frames(c, u) > 0) {
    steps.push(edge(c, u, "head.ts"));
    parts.push(["head.ts", frames(c, u)]);
  }
  steps.push({
    label: "Copying the middle",
    args: [
      ...middle.input,
      "-i",
      file.path,
      "-map",
      "0:" + vid.index,
      "-an",
      "-c:v",
      "copy",
      ...middle.output,
      "-frames:v",
      num(frames(u, d)),
      ...TS_PART,
      "middle.ts",
    ],
    duration: d - u,
    weight: (d - u) * 0.05,
  });
  parts.push(["middle.ts", frames(u, d)]);
  if (frames(d, end) > 0) {
    steps.push(edge(d, end, "tail.ts"));
    parts.push(["tail.ts", frames(d, end)]);
  }
  steps.push({
    label: "Joining",
    args: [
      "-f",
      "concat",
      "-safe",
      "0",
      "-i",
      "cut.txt",
      ...at(c),
      "-t",
      num(total),
      "-i",
      file.path,
      "-map",
      "0:v:0",
      "-c:v",
      "copy",
      ...hvc1(vid.codec, s),
      ...cut_sound_args(s, caps, hasSound, 1),
      ...output_args(s, 1),
      "{out}",
    ],
    duration: total,
    weight: total * 0.05,
  });
  const lines = ["ffconcat version 1.0", ...parts.flatMap(([p, n]) => ["file " + p, "duration " + num(n / rate)])];
  const text = lines.map((l) => l + "\n").join("");
  const r1 = (x: number) => String(Math.round(x * 10) / 10);
  notes.push("Smart cut copies " + r1(d - u) + " s as it is and re-encodes " + r1(total - (d - u)) + " s at the edges.");
  return { steps, files: [{ name: "cut.txt", text }], duration: total, encoder: { name: "copy", hardware: false } };
}
