// The settings panel's mappings between its controls and the settings record, and the
// one-line summary of the settings.
import {
  type ConvertOperation,
  type ConvertSettings,
  type Fit,
  type Ratio,
  DNXHR_PROFILES,
  PRORES_PROFILES,
  find_audio_codec,
  find_container,
  find_video_codec,
} from "@fennlow/engine";
import { clockText } from "./format";

/** The quality slider stands at 51 − crf. */
export const sliderFromQuality = (crf: number): number => 51 - crf;
export const qualityFromSlider = (v: number): number => 51 - v;

export function qualityWord(slider: number): string {
  if (slider >= 35) return "Best";
  if (slider >= 30) return "High";
  if (slider >= 25) return "Good";
  return "Small file";
}

/** A typed side of a custom frame size: even, within 0 … 8192. */
export function evenSide(v: number): number {
  const n = Math.round(Math.min(8192, Math.max(0, v)) / 2) * 2;
  return n;
}

export const FRAME_SIZES: readonly { label: string; width: number; height: number }[] = [
  { label: "4K (3840×2160)", width: 3840, height: 2160 },
  { label: "1440p (2560×1440)", width: 2560, height: 1440 },
  { label: "1080p (1920×1080)", width: 1920, height: 1080 },
  { label: "720p (1280×720)", width: 1280, height: 720 },
  { label: "480p (854×480)", width: 854, height: 480 },
  { label: "Upright 9:16 (1080×1920)", width: 1080, height: 1920 },
  { label: "Square 1:1 (1080×1080)", width: 1080, height: 1080 },
  { label: "Portrait 4:5 (1080×1350)", width: 1080, height: 1350 },
];

/** Which entry of the frame-size list the settings show: "original", a label, or "custom". */
export function frameSizeChoice(s: ConvertSettings, customChosen: boolean): string {
  if (!s.size) return customChosen ? "custom" : "original";
  if (customChosen) return "custom";
  const hit = FRAME_SIZES.find((f) => f.width === s.size!.width && f.height === s.size!.height);
  return hit ? hit.label : "custom";
}

/** Applies a choice of the frame-size list. */
export function chooseFrameSize(s: ConvertSettings, choice: string): void {
  if (choice === "original") {
    delete s.size;
    return;
  }
  if (choice === "custom") {
    s.size = { width: s.size?.width ?? 1920, height: s.size?.height ?? 1080, fit: s.size?.fit ?? "bars" };
    return;
  }
  const f = FRAME_SIZES.find((x) => x.label === choice);
  if (!f) return;
  s.size = { width: f.width, height: f.height, fit: s.size?.fit ?? (f.height > f.width ? "smart" : "fit") };
}

export const FITS: readonly { value: Fit; label: string; title: string }[] = [
  { value: "fit", label: "Shrink", title: "Fit inside, never larger, same shape" },
  { value: "bars", label: "Bars", title: "Fit and add black bars" },
  { value: "blur", label: "Blur", title: "Fit over a blurred copy of itself" },
  { value: "crop", label: "Crop", title: "Fill and trim the edges" },
  { value: "smart", label: "Smart", title: "Crop a little, or blur when cropping would lose too much" },
];

export const shownFit = (fit: Fit): Fit => (fit === "stretch" ? "bars" : fit);

export const FRAME_RATES: readonly { label: string; rate: Ratio }[] = [
  { label: "23.976 fps", rate: { num: 24000, den: 1001 } },
  { label: "24 fps", rate: { num: 24, den: 1 } },
  { label: "25 fps", rate: { num: 25, den: 1 } },
  { label: "29.97 fps", rate: { num: 30000, den: 1001 } },
  { label: "30 fps", rate: { num: 30, den: 1 } },
  { label: "50 fps", rate: { num: 50, den: 1 } },
  { label: "60 fps", rate: { num: 60, den: 1 } },
  { label: "120 fps", rate: { num: 120, den: 1 } },
];

export const LOUDNESS: readonly { label: string; target: number | null }[] = [
  { label: "Loudness as it is", target: null },
  { label: "Even out for social (-14 LUFS)", target: -14 },
  { label: "Even out for podcasts (-16 LUFS)", target: -16 },
  { label: "Broadcast, EBU R128 (-23 LUFS)", target: -23 },
  { label: "Broadcast, US (-24 LUFS)", target: -24 },
];

export function setLoudness(s: ConvertSettings, target: number | null): void {
  if (target === null) delete s.loudness;
  else s.loudness = { target, truePeak: target <= -23 ? -2 : -1 };
}

/** Turning the cut on: the whole of the longest loaded file, rounded, at least 1 s. */
export function cutOn(s: ConvertSettings, durations: readonly number[]): void {
  s.trim = { start: 0, end: Math.max(1, Math.round(Math.max(0, ...durations))) };
  s.cut = "exact";
}

/** Turning the cut off: a picture that a fast or smart cut set to copy is encoded again, as choosing "Exact" does. */
export function cutOff(s: ConvertSettings): void {
  delete s.trim;
  if (s.cut !== "exact") setCutMode(s, "exact");
  s.cut = "exact";
}

export function setCutMode(s: ConvertSettings, mode: ConvertSettings["cut"]): void {
  s.cut = mode;
  if (mode === "exact") {
    if (s.video.codec === "copy") s.video.codec = "h264";
  } else {
    s.video.codec = "copy";
    s.audio.codec = "copy";
  }
}

export function setRateMode(s: ConvertSettings, mode: "crf" | "bitrate" | "size"): void {
  s.video.quality = mode === "crf" ? { mode, value: 20 } : mode === "bitrate" ? { mode, kbps: 8000 } : { mode, megabytes: 25 };
}

export function setAudioCodec(s: ConvertSettings, codec: string): void {
  s.audio = { ...s.audio, codec, kbps: s.audio.kbps > 0 ? s.audio.kbps : 192 };
}

export function setProresProfile(s: ConvertSettings, key: string): void {
  s.video.prores = key;
  if (!PRORES_PROFILES.find((p) => p.key === key)?.alpha) s.video.alpha = false;
}

export function setAlpha(s: ConvertSettings, on: boolean): void {
  s.video.alpha = on;
  if (on && s.video.codec === "prores" && !PRORES_PROFILES.find((p) => p.key === s.video.prores)?.alpha) s.video.prores = "4444";
}

const unbracketed = (label: string) => label.replace(/\s*\(.*\)\s*$/, "");

function rateNumber(r: Ratio): string {
  return String(Math.round((r.num / r.den) * 100) / 100);
}

export function settingsSummary(op: ConvertOperation, s: ConvertSettings): string {
  if (op === "poster") {
    return s.container.toUpperCase() + " picture" + (s.still.at === "best" ? ", the best frame" : " at " + s.still.at + " s");
  }
  if (op === "sheet") return s.sheet.columns + " by " + s.sheet.rows + " contact sheet, " + s.container.toUpperCase();
  const box = find_container(s.container);
  const parts: string[] = [box?.label ?? s.container];
  if (box?.kind === "video") {
    const v = s.video.codec;
    if (v === "prores") parts.push(PRORES_PROFILES.find((p) => p.key === s.video.prores)?.label ?? "Apple ProRes");
    else if (v === "dnxhr") parts.push(unbracketed(DNXHR_PROFILES.find((p) => p.key === s.video.dnxhr)?.label ?? "Avid DNxHR"));
    else if (v === "copy") parts.push("Picture as it is");
    else if (v !== "none") parts.push((find_video_codec(v)?.label ?? v) + (s.video.tenBit ? " 10-bit" : ""));
  }
  if (s.video.alpha) parts.push("transparent");
  if (box?.kind !== "audio") {
    if (s.size) {
      const w = s.size.width === 0 ? "any" : String(s.size.width);
      const h = s.size.height === 0 ? "any" : String(s.size.height);
      parts.push(s.size.fit === "fit" ? "up to " + w + "×" + h : s.size.width + "×" + s.size.height);
    }
    if (s.fps) parts.push(rateNumber(s.fps.rate) + " fps");
  }
  if (box?.kind === "video" || box?.kind === "audio") {
    const a = s.audio.codec;
    if (a === "none") parts.push("no sound");
    else if (a === "copy") parts.push("sound as it is");
    else {
      const ac = find_audio_codec(a);
      parts.push(unbracketed(ac?.label ?? a) + (ac?.lossy ? " " + s.audio.kbps + " kb/s" : ""));
    }
  }
  if (op === "convert" && s.trim)
    parts.push(clockText(s.trim.start) + " to " + clockText(s.trim.end) + (s.cut !== "exact" ? ", " + s.cut + " cut" : ""));
  if (s.loudness) parts.push(s.loudness.target + " LUFS");
  if (s.speed !== 1) parts.push(s.speed + "x speed");
  return parts.join(" · ");
}
