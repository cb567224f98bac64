// What the installed video engine can write, the check that lists every problem of a
// request in the user's words, and the settings normaliser.
import { find_audio_codec, find_container, find_video_codec, STILL_ENCODERS, prores_profile } from "./tables";
import type { ConvertOperation, ConvertSettings } from "./tables";
import type { ConvertCaps, ConvertInfo, ConvertInput } from "./info";
import { size_changes_picture } from "./estimate";

// The engine lists a few hundred encoders and filters and a batch of jobs asks about them
// thousands of times: each list is looked up through a set made once per list.
const name_sets = new WeakMap<readonly string[], ReadonlySet<string>>();

function name_set(names: readonly string[]): ReadonlySet<string> {
  let set = name_sets.get(names);
  if (set === undefined) {
    set = new Set(names);
    name_sets.set(names, set);
  }
  return set;
}

export function has_encoder(caps: ConvertCaps, name: string): boolean {
  return name_set(caps.encoders).has(name);
}

export function has_filter(caps: ConvertCaps, name: string): boolean {
  return name_set(caps.filters).has(name);
}

export function can_write_video(codec: string, caps: ConvertCaps): boolean {
  if (codec === "none" || codec === "copy") return true;
  const c = find_video_codec(codec);
  return c !== undefined && [...c.software, ...c.hardware].some((e) => has_encoder(caps, e));
}

export function can_write_audio(codec: string, caps: ConvertCaps): boolean {
  if (codec === "none" || codec === "copy") return true;
  const c = find_audio_codec(codec);
  return c !== undefined && has_encoder(caps, c.encoder);
}

export function can_write_container(container: string, caps: ConvertCaps): boolean {
  const c = find_container(container);
  if (!c) return false;
  if (c.kind === "animation" || c.kind === "sequence") return (STILL_ENCODERS[c.key] ?? []).some((e) => has_encoder(caps, e));
  if (c.kind === "audio") return c.audio.some((a) => a !== "copy" && can_write_audio(a, caps));
  return c.video.some((x) => x !== "copy" && x !== "none" && can_write_video(x, caps));
}

/** Whether the container takes a source codec without re-encoding. */
export function takes_as_is(container: string, codec: string, what: "picture" | "sound"): boolean {
  const c = find_container(container);
  if (!c) return false;
  const list = what === "picture" ? c.pictureAsIs : c.soundAsIs;
  if (list) return list.includes(codec);
  return c.kind === "video";
}

export function changes_picture(s: ConvertSettings, info: ConvertInfo): boolean {
  const order = info.video?.fieldOrder;
  return (
    size_changes_picture(info, s) ||
    s.crop !== undefined ||
    s.rotate !== 0 ||
    s.flipH ||
    s.flipV ||
    s.fps !== undefined ||
    s.deinterlace === "on" ||
    (s.deinterlace === "auto" && order !== undefined && order !== "progressive" && order !== "unknown") ||
    s.denoise !== "off" ||
    s.stabilise ||
    s.toneMap === "on" ||
    s.speed !== 1 ||
    s.subtitles?.mode === "burn"
  );
}

export function changes_sound(s: ConvertSettings): boolean {
  return s.loudness !== undefined || s.speed !== 1 || s.audio.sampleRate !== undefined || s.audio.channels !== undefined;
}

/** The video codec that actually applies: none for animations and picture sequences. */
export function effective_video_codec(s: ConvertSettings): string {
  const kind = find_container(s.container)?.kind;
  return kind === "animation" || kind === "sequence" ? "none" : s.video.codec;
}

/** Whether the output carries a picture. */
export function output_has_picture(s: ConvertSettings): boolean {
  const kind = find_container(s.container)?.kind;
  return kind === "animation" || kind === "sequence" || (kind === "video" && s.video.codec !== "none");
}

/**
 * Whether a cut that copies is of the sound alone: a fast or smart cut whose output has no
 * picture and whose own sound is copied, which needs the sound's packets around its start.
 */
export function copies_sound_alone(s: ConvertSettings, info: ConvertInfo): boolean {
  return (
    s.trim !== undefined &&
    s.cut !== "exact" &&
    !output_has_picture(s) &&
    s.audio.codec === "copy" &&
    info.audio !== undefined &&
    s.replaceAudio === undefined &&
    s.subtitles === undefined
  );
}

const PICTURE_CONTAINERS = ["jpg", "png", "webp"];

/** Every problem of the request, in order and without duplicates; empty when it can be compiled. */
export function check_conversion(op: ConvertOperation, inputs: readonly ConvertInput[], s: ConvertSettings, caps: ConvertCaps): string[] {
  const box = find_container(s.container);
  if (!box) return ["That format is not supported."];
  if (inputs.length === 0) return ["Add a file first."];
  const out: string[] = [];
  if (op === "merge" && inputs.length < 2) out.push("Joining needs two files or more.");
  if (op === "poster" || op === "sheet") {
    if (!PICTURE_CONTAINERS.includes(s.container)) out.push("Pictures are saved as JPEG, PNG or WebP.");
    if (!inputs[0].info.video) out.push("This file has no picture.");
    return out;
  }
  if (op === "images") {
    if (inputs.some((x) => x.info.kind !== "image")) out.push("Frames to video takes pictures only.");
    if (box.kind === "audio" || box.kind === "sequence") out.push("Pick a video or animation format.");
  }
  if (!can_write_container(s.container, caps)) out.push("This copy of the video engine cannot write " + box.label + ".");
  const vc = find_video_codec(s.video.codec);
  const ac = find_audio_codec(s.audio.codec);
  const vlabel = vc?.label ?? "that picture";
  const alabel = ac?.label ?? "that sound";
  if (box.kind !== "animation" && box.kind !== "sequence") {
    if (!box.video.includes(s.video.codec)) out.push(box.label + " cannot hold " + vlabel + ".");
    if (!box.audio.includes(s.audio.codec)) out.push(box.label + " cannot hold " + alabel + ".");
    if (!can_write_video(s.video.codec, caps)) out.push("This copy of the video engine cannot write " + vlabel + ".");
    if (!can_write_audio(s.audio.codec, caps)) out.push("This copy of the video engine cannot write " + alabel + ".");
  }
  const evc = effective_video_codec(s);
  const real = find_video_codec(evc);
  if (real && evc !== "copy") {
    if (s.video.tenBit && !real.tenBit) out.push(real.label + " here is 8-bit only.");
    if (s.video.alpha && !real.alpha) out.push(real.label + " cannot keep transparency. Use ProRes 4444, VP9, FFV1 or CineForm.");
    if (evc === "prores" && s.video.alpha && !prores_profile(s.video.prores).alpha) out.push("Transparency needs ProRes 4444 or 4444 XQ.");
    if (evc === "vp9" && s.video.alpha && s.container !== "webm" && s.container !== "mkv") out.push("Transparent VP9 goes in WebM or MKV.");
  }
  if (!(s.speed >= 0.25 && s.speed <= 4)) out.push("Speed goes from a quarter to four times.");
  if (s.trim && !(s.trim.end > s.trim.start)) out.push("The end of the cut must come after its start.");
  if (s.size) {
    const { width, height, fit } = s.size;
    if (width < 0 || height < 0 || width > 8192 || height > 8192 || (width === 0 && height === 0))
      out.push("That frame size is not possible.");
    else if (fit !== "fit" && (width === 0 || height === 0)) out.push("Give a width and a height for that fit.");
  }
  if (s.video.quality.mode === "size" && !(s.video.quality.megabytes > 0)) out.push("Give a target size above zero.");
  if (s.subtitles?.mode === "add" && !["mp4", "mov", "mkv", "webm"].includes(s.container)) {
    out.push(box.label + " cannot hold subtitles. Burn them in, or use MP4, MOV, MKV or WebM.");
  }
  if (s.subtitles?.mode === "burn" && !has_filter(caps, "subtitles")) out.push("This copy of the video engine cannot draw subtitles.");
  if (s.toneMap === "on" && !has_filter(caps, "zscale")) out.push("This copy of the video engine cannot tone map HDR.");
  if (op !== "merge" && op !== "images") {
    const picture = output_has_picture(s);
    for (const { info } of inputs) {
      if (picture && !info.video) out.push(info.name + " has no picture.");
      if (box.kind === "audio" && !info.audio && s.replaceAudio === undefined) out.push(info.name + " has no sound.");
      if (evc === "copy" && info.video) {
        if (changes_picture(s, info)) out.push("Changing the picture needs a re-encode. Pick a codec instead of Copy.");
        else if (!takes_as_is(s.container, info.video.codec, "picture")) {
          out.push(box.label + " cannot hold this file's " + info.video.codec.toUpperCase() + " picture as it is.");
        }
      }
      if (s.audio.codec === "copy" && (info.audio || s.replaceAudio !== undefined)) {
        if (changes_sound(s)) out.push("Changing the sound needs a re-encode. Pick a sound codec instead of Copy.");
        else if (info.audio && s.replaceAudio === undefined && !takes_as_is(s.container, info.audio.codec, "sound")) {
          out.push(box.label + " cannot hold this file's " + info.audio.codec.toUpperCase() + " sound as it is.");
        }
      }
      if (s.trim && info.duration > 0 && s.trim.start >= info.duration) out.push("The cut starts after the end of " + info.name + ".");
      if (s.trim && s.cut === "smart" && evc === "copy" && info.video && info.video.codec !== "h264" && info.video.codec !== "hevc") {
        out.push("Smart cut works on H.264 and HEVC. Use a fast cut or re-encode.");
      }
      if (s.trim && s.cut !== "exact" && evc !== "copy" && picture) {
        out.push("Fast and smart cuts copy the picture. Pick Copy, or use an exact cut.");
      }
      if (s.trim && s.cut === "exact" && evc === "copy" && info.video) {
        out.push("An exact cut re-encodes the picture. Pick a codec, or use a fast or smart cut.");
      }
    }
  }
  return [...new Set(out)];
}

/** Settings that the chosen container and codecs can hold. */
export function normalise_convert_settings(settings: ConvertSettings, caps: ConvertCaps): ConvertSettings {
  const s: ConvertSettings = { ...settings, video: { ...settings.video }, audio: { ...settings.audio } };
  const box = find_container(s.container);
  if (!box) return s;
  if (!box.video.includes(s.video.codec)) {
    s.video.codec = box.video.find((x) => x !== "copy" && can_write_video(x, caps)) ?? box.video[0];
  }
  if (!box.audio.includes(s.audio.codec)) {
    s.audio.codec = box.audio.find((x) => x !== "copy" && can_write_audio(x, caps)) ?? box.audio[0];
  }
  const vc = find_video_codec(s.video.codec);
  if (vc && vc.key !== "copy") {
    if (!vc.tenBit) s.video.tenBit = false;
    if (!vc.alpha) s.video.alpha = false;
    if (vc.key === "prores" && s.video.alpha && !prores_profile(s.video.prores).alpha) s.video.prores = "4444";
  }
  if (box.kind !== "video") s.video.tenBit = false;
  const ac = find_audio_codec(s.audio.codec);
  if (ac?.lossy && s.audio.kbps === 0) s.audio.kbps = ac.key === "opus" ? 128 : 192;
  return s;
}
