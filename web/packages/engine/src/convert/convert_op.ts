// The operation "convert": each file on its own, with the stabiliser's analysis, the
// loudness measurement, one encoding step or two passes, or the copies of a fast or smart cut.
import { ConvertError } from "../errors";
import { filter_number as num } from "../export/graph";
import { has_encoder, has_filter } from "./check";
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
  const trim = trim_args(info, s, readsSound);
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
      if (s.fps) {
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
        let burn = "subtitles=filename=subs." + subtitle_ext(s.subtitles.path);
        if (trim.start > 0 || s.speed !== 1) {
          burn =
            "setpts=PTS*" +
            num(s.speed) +
            "+" +
            num(trim.start) +
            "/TB," +
            burn +
            ",setpts=(PTS-" +
            num(trim.start) +
            "/TB)/" +
            num(s.speed);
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
  if (s.trim && s.video.codec === "copy" && s.cut !== "exact") {
    let cut = s.cut === "smart" ? smart_cut(file, s, caps, notes) : undefined;
    if (s.cut === "smart" && !cut) {
      notes.push(
        seeks_late(info)
          ? "An MPEG-TS file cannot be cut smartly without moving its sound, so this cut is copied from the keyframe before its start."
          : "This cut has no whole stretch between keyframes, so it is copied from the keyframe before its start.",
      );
    }
    cut ??= fast_cut(file, s, notes);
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
    const trim = trim_args(info, s, true);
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

function sound_copy_args(s: ConvertSettings, hasSound: boolean, input: number): string[] {
  return s.audio.codec === "none" || !hasSound ? ["-an"] : ["-map", input + ":a?", "-c:a", "copy"];
}

function hvc1(codec: string, s: ConvertSettings): string[] {
  return codec === "hevc" && (s.container === "mp4" || s.container === "mov") ? ["-tag:v", "hvc1"] : [];
}

export function fast_cut(file: ConvertInput, s: ConvertSettings, notes: string[]): BuiltJob | undefined {
  const info = file.info;
  const vid = info.video;
  if (!s.trim || !vid) return undefined;
  const trim = trim_args(info, s);
  const at = info.keyframes && info.keyframes.length > 0 ? (key_at_or_before(info, trim.start) ?? 0) : trim.start;
  if (trim.start - at > 0.01)
    notes.push("A fast cut starts on a keyframe, " + Math.round((trim.start - at) * 100) / 100 + " s before the mark.");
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
    ...(s.audio.codec === "none" ? ["-an"] : ["-map", "0:a?", "-c:a", "copy"]),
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

const H264_PROFILES: Readonly<Record<string, string>> = {
  "high 10": "high10",
  high: "high",
  main: "main",
  baseline: "baseline",
  "constrained baseline": "baseline",
};
const HEVC_PROFILES: Readonly<Record<string, string>> = { "main 10": "main10", main: "main" };

export function smart_cut(file: ConvertInput, s: ConvertSettings, caps: ConvertCaps, notes: string[]): BuiltJob | undefined {
  const info = file.info;
  const vid = info.video;
  // A TS file's sound could only be copied from where a seek lands, past the cut's start.
  if (!s.trim || !vid || seeks_late(info)) return undefined;
  const c = Math.max(0, s.trim.start);
  const end = info.duration > 0 ? Math.min(info.duration, s.trim.end) : s.trim.end;
  const keys = info.keyframes ?? [];
  const after = keys.filter((k) => k >= c - KEY_EPS);
  const before = keys.filter((k) => k <= end + KEY_EPS);
  const u = after.length > 0 ? Math.min(...after) : undefined;
  const d = before.length > 0 ? Math.max(...before) : undefined;
  const hevc = vid.codec === "hevc";
  const encoder = hevc ? "libx265" : "libx264";
  const rate = rate_value(vid.fps);
  if (
    u === undefined ||
    d === undefined ||
    d <= u + 0.05 ||
    !has_encoder(caps, encoder) ||
    rate === undefined ||
    vid.variableFps === true
  ) {
    return undefined;
  }
  const profile = (hevc ? HEVC_PROFILES : H264_PROFILES)[(vid.profile ?? "").toLowerCase()];
  const pixFmt = vid.pixFmt && vid.pixFmt !== "unknown" ? vid.pixFmt : "yuv420p";
  const lead = picture_lead(info);
  const at = (t: number): string[] => (t + lead > 0.0005 ? ["-ss", num(t + lead)] : []);
  const edge = (from: number, length: number, name: string): ConvertStep => ({
    label: "Re-encoding the edges",
    args: [
      ...at(from),
      "-i",
      file.path,
      "-map",
      "0:" + vid.index,
      "-an",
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
      "-t",
      num(length),
      "-f",
      "mpegts",
      name,
    ],
    duration: length,
    weight: length * 1.2,
  });
  const middle = copy_seek(info, u, false);
  const steps: ConvertStep[] = [];
  const parts: string[] = [];
  if (u - c > 0.01) {
    steps.push(edge(c, u - c, "head.ts"));
    parts.push("head.ts");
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
      num(Math.round((d - u) * rate)),
      "-f",
      "mpegts",
      "middle.ts",
    ],
    duration: d - u,
    weight: (d - u) * 0.05,
  });
  parts.push("middle.ts");
  if (end - d > 0.01) {
    steps.push(edge(d, end - d, "tail.ts"));
    parts.push("tail.ts");
  }
  const total = end - c;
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
      ...sound_copy_args(s, info.audio !== undefined, 1),
      ...output_args(s, 1),
      "{out}",
    ],
    duration: total,
    weight: total * 0.05,
  });
  const text = ["ffconcat version 1.0", ...parts.map((p) => "file " + p)].map((l) => l + "\n").join("");
  const r1 = (x: number) => String(Math.round(x * 10) / 10);
  notes.push("Smart cut copies " + r1(d - u) + " s as it is and re-encodes " + r1(total - (d - u)) + " s at the edges.");
  return { steps, files: [{ name: "cut.txt", text }], duration: total, encoder: { name: "copy", hardware: false } };
}
