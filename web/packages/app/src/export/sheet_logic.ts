// The export sheet's rules without React: how a change of codec, file type, profile or
// transparency carries over to the rest of the settings, and the sheet's wording.
import {
  alpha_codecs,
  container_audio_codecs,
  export_preset,
  export_presets,
  export_settings_for,
  ten_bit_codecs,
  type AudioCodec,
  type ExportPreset,
  type ExportSettings,
  type Project,
  type VideoCodec,
} from "@fennlow/engine";

/** The video codecs offered, with the file types each allows (the first is the default). */
export const VIDEO_CODECS: readonly { value: VideoCodec; label: string; types: readonly string[] }[] = [
  { value: "h264", label: "H.264", types: ["mp4", "mov", "mkv"] },
  { value: "hevc", label: "HEVC (H.265)", types: ["mp4", "mov", "mkv"] },
  { value: "av1", label: "AV1", types: ["mp4", "webm", "mkv"] },
  { value: "vp9", label: "VP9", types: ["webm", "mkv"] },
  { value: "prores", label: "ProRes", types: ["mov", "mkv"] },
  { value: "dnxhr", label: "DNxHR", types: ["mov", "mxf", "mkv"] },
  { value: "gif", label: "GIF", types: ["gif"] },
  { value: "png", label: "PNG frames", types: ["png"] },
  { value: "tiff", label: "TIFF frames", types: ["tiff"] },
  { value: "none", label: "Sound only", types: ["m4a", "wav", "mp3", "flac", "aiff", "opus"] },
];

export const AUDIO_LABELS: Record<AudioCodec, string> = {
  aac: "AAC",
  opus: "Opus",
  mp3: "MP3",
  flac: "FLAC",
  alac: "Apple Lossless",
  pcm: "PCM",
  none: "No sound",
};

export const FRAME_RATES = [
  { num: 24000, den: 1001, label: "23.976 fps" },
  { num: 24, den: 1, label: "24 fps" },
  { num: 25, den: 1, label: "25 fps" },
  { num: 30000, den: 1001, label: "29.97 fps" },
  { num: 30, den: 1, label: "30 fps" },
  { num: 50, den: 1, label: "50 fps" },
  { num: 60, den: 1, label: "60 fps" },
  { num: 120, den: 1, label: "120 fps" },
] as const;

export const codecInfo = (codec: VideoCodec) => VIDEO_CODECS.find((c) => c.value === codec) ?? VIDEO_CODECS[0];

/** The wanted sound codec when the file type takes it, else the file type's first (none when it takes none). */
export function pickAudioCodec(container: string, wanted: AudioCodec): AudioCodec {
  const allowed = container_audio_codecs(container);
  if (wanted !== "none" && allowed.includes(wanted)) return wanted;
  return allowed[0] ?? "none";
}

/** The settings after choosing a video codec. */
export function withVideoCodec(s: ExportSettings, codec: VideoCodec): ExportSettings {
  const types = codecInfo(codec).types;
  const container = types.includes(s.container) ? s.container : types[0];
  const next: ExportSettings = {
    ...s,
    presetId: "custom",
    videoCodec: codec,
    container,
    audioCodec: pickAudioCodec(container, s.audioCodec === "none" ? "aac" : s.audioCodec),
  };
  if (codec === "prores") next.proresProfile = s.alpha ? "4444" : "hq";
  if (codec === "dnxhr" && !next.dnxhrProfile) next.dnxhrProfile = "hq";
  if (!ten_bit_codecs.includes(codec)) delete next.tenBit;
  if (!alpha_codecs.includes(codec)) delete next.alpha;
  return next;
}

/** The settings after choosing a file type. */
export function withContainer(s: ExportSettings, container: string): ExportSettings {
  return { ...s, presetId: "custom", container, audioCodec: pickAudioCodec(container, s.audioCodec) };
}

/** The settings after choosing a ProRes profile: only 4444 keeps transparency. */
export function withProresProfile(s: ExportSettings, profile: NonNullable<ExportSettings["proresProfile"]>): ExportSettings {
  const next: ExportSettings = { ...s, presetId: "custom", proresProfile: profile };
  if (profile !== "4444") delete next.alpha;
  return next;
}

/** The settings after turning transparency on or off. */
export function withAlpha(s: ExportSettings, on: boolean): ExportSettings {
  let next: ExportSettings = { ...s, presetId: "custom" };
  if (!on) {
    delete next.alpha;
    return next;
  }
  next.alpha = true;
  if (s.videoCodec === "prores") next.proresProfile = "4444";
  if (s.videoCodec === "vp9") next = { ...next, container: "webm", audioCodec: pickAudioCodec("webm", s.audioCodec) };
  return next;
}

/** The preset the sheet opens on: the project's when it is an export preset, else the preference's. */
/** Whether the preset's picture has the project's shape; one that takes the project's size has any. */
function fitsShape(preset: ExportPreset, project: Project): boolean {
  if (preset.width === 0 || preset.height === 0) return true;
  const { width, height } = project.settings;
  return Math.abs(preset.width * height - preset.height * width) <= 0.01 * preset.width * height;
}

/**
 * The preset the sheet starts on: a share target's, else the project's own preset, else the
 * preferred one. A new project's preset tag and the default preference are often of another shape
 * (a portrait project tagged "youtube-1080"), so of those two the first that has the project's
 * shape is taken, else the first preset in the table of that shape, and only when no preset has it
 * the first of them that exists.
 */
export function initialPreset(project: Project, preferred: string, shared?: string): string {
  if (shared && export_preset(shared)) return shared;
  const named = [project.settings.presetId, preferred].flatMap((id) => {
    const preset = id ? export_preset(id) : undefined;
    return preset ? [preset] : [];
  });
  const fitting =
    named.find((p) => fitsShape(p, project)) ?? export_presets.find((p) => p.width > 0 && p.height > 0 && fitsShape(p, project));
  return (fitting ?? named[0])?.id ?? "youtube-1080";
}

export function settingsFor(presetId: string, project: Project, hardware: ExportSettings["hardware"] = "none"): ExportSettings {
  return { ...export_settings_for(presetId, project), hardware };
}

const HARDWARE = ["videotoolbox", "nvenc", "qsv", "amf", "vaapi"] as const;

/** The family of the first hardware encoder detected, or "none". */
export function hardwareFamily(encoders: readonly string[]): ExportSettings["hardware"] {
  for (const name of encoders) for (const f of HARDWARE) if (name.endsWith("_" + f)) return f;
  return "none";
}

const ENGINE_STOPPED = "The video engine stopped: ";

/**
 * Why an export stopped, as the sheet titled "Export stopped" and its toast say it: the video
 * engine's own "stopped" is left out, as the title says it already; other sentences stay.
 */
export function stoppedExportReason(message: string): string {
  const reason = message.startsWith(ENGINE_STOPPED) ? message.slice(ENGINE_STOPPED.length).trim() : "";
  if (reason === "") return message;
  const sentence = reason[0].toUpperCase() + reason.slice(1);
  return /[.!?…]$/.test(sentence) ? sentence : sentence + ".";
}

export function exportEtaText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "Working out the time left";
  if (seconds < 5) return "Almost done";
  if (seconds < 60) return "About " + Math.round(seconds / 5) * 5 + " seconds left";
  const m = Math.round(seconds / 60);
  return "About " + m + " minute" + (m === 1 ? "" : "s") + " left";
}

export function presetSizeLabel(preset: { id: string; width: number; height: number }): string {
  if (preset.id === "custom") return "Your settings";
  if (preset.width > 0 && preset.height > 0) return preset.width + "×" + preset.height;
  if (preset.width > 0) return preset.width + " wide";
  return "Project size";
}

/** "1:05", "0:07", "1:02:03": a length for the sheet. */
export function formatLength(seconds: number): string {
  const t = Math.max(0, Math.round(seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + s : m + ":" + s;
}

/** "1920×1080 · 30 fps · H.264", or "Sound only". */
export function settingsSummary(s: ExportSettings): string {
  if (s.videoCodec === "none") return "Sound only";
  const rate = s.fps.den === 1 ? String(s.fps.num) : (s.fps.num / s.fps.den).toFixed(2);
  return (
    s.width +
    "×" +
    s.height +
    (s.tenBit ? " · 10-bit" : "") +
    (s.alpha ? " · transparent" : "") +
    " · " +
    rate +
    " fps · " +
    codecInfo(s.videoCodec).label
  );
}

export const PRORES_PROFILES: readonly { value: NonNullable<ExportSettings["proresProfile"]>; label: string }[] = [
  { value: "proxy", label: "ProRes Proxy" },
  { value: "lt", label: "ProRes LT" },
  { value: "standard", label: "ProRes 422" },
  { value: "hq", label: "ProRes 422 HQ" },
  { value: "4444", label: "ProRes 4444" },
];

export const DNXHR_PROFILES: readonly { value: NonNullable<ExportSettings["dnxhrProfile"]>; label: string }[] = [
  { value: "lb", label: "DNxHR LB (light)" },
  { value: "sq", label: "DNxHR SQ (standard)" },
  { value: "hq", label: "DNxHR HQ (high)" },
  { value: "hqx", label: "DNxHR HQX (10-bit)" },
  { value: "444", label: "DNxHR 444 (10-bit)" },
];

/** Sound bit-rates offered for the lossy sound codecs, in kb/s. */
export const SOUND_KBPS = [96, 128, 192, 256, 320] as const;

/** Whether the sound codec is chosen by bit-rate. */
export const soundHasBitrate = (codec: AudioCodec) => codec === "aac" || codec === "opus" || codec === "mp3";

/** The Quality slider's value (higher is better) from a CRF, and back. */
export const qualityFromCrf = (crf: number) => 51 - crf;
export const crfFromQuality = (quality: number) => 51 - Math.round(quality);

/** The Quality slider's words for its value. */
export function qualityName(quality: number): string {
  if (quality >= 35) return "Best";
  if (quality >= 30) return "High";
  if (quality >= 25) return "Good";
  return "Small file";
}

/** A bit-rate in kb/s as megabits with one decimal. */
export const bitrateText = (kbps: number) => (kbps / 1000).toFixed(1) + " Mb/s";
