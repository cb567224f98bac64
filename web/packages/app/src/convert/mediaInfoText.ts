// The media-information sheet's words: display names, formats, the cards' rows and the
// details text that "Copy details" puts on the clipboard.
import { last_path_part, type AudioInfo, type MediaInfo, type Ratio, type VideoInfo } from "@fennlow/engine";
import { clockText, hdrName, sizeText } from "./format";

const NAMES: Record<string, string> = {
  h264: "H.264",
  hevc: "HEVC (H.265)",
  av1: "AV1",
  vp9: "VP9",
  vp8: "VP8",
  prores: "Apple ProRes",
  dnxhd: "Avid DNxHD / DNxHR",
  cfhd: "GoPro CineForm",
  mjpeg: "Motion JPEG",
  ffv1: "FFV1 (lossless)",
  mpeg2video: "MPEG-2",
  mpeg4: "MPEG-4 Part 2",
  gif: "GIF",
  png: "PNG",
  apng: "Animated PNG",
  webp: "WebP",
  tiff: "TIFF",
  aac: "AAC",
  mp3: "MP3",
  opus: "Opus",
  vorbis: "Vorbis",
  flac: "FLAC",
  alac: "Apple Lossless",
  ac3: "Dolby Digital",
  eac3: "Dolby Digital Plus",
  truehd: "Dolby TrueHD",
  dts: "DTS",
  pcm_s16le: "PCM 16-bit",
  pcm_s16be: "PCM 16-bit",
  pcm_s24le: "PCM 24-bit",
  pcm_s24be: "PCM 24-bit",
  pcm_s32le: "PCM 32-bit",
  pcm_f32le: "PCM 32-bit float",
  subrip: "SubRip (SRT)",
  ass: "Advanced SubStation",
  webvtt: "WebVTT",
  mov_text: "MP4 text",
  hdmv_pgs_subtitle: "Blu-ray pictures (PGS)",
  dvd_subtitle: "DVD pictures",
};

export function displayName(codec: string): string {
  return Object.prototype.hasOwnProperty.call(NAMES, codec) ? NAMES[codec] : codec.toUpperCase();
}

export function codecName(codec: string, profile?: string): string {
  const name = displayName(codec);
  if (!profile) return name;
  if (codec === "prores") return "ProRes " + profile;
  if (codec === "dnxhd") return profile.replace(/^DNXHR\s*/, "DNxHR ").replace(/^DNXHD/, "DNxHD");
  if (["h264", "hevc", "aac", "av1", "vp9"].includes(codec)) return name + " " + profile;
  return name;
}

function extension(path: string): string {
  const name = last_path_part(path);
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function containerName(info: MediaInfo): string {
  const f = info.format;
  const ext = extension(info.path);
  if (f.startsWith("mov,mp4")) {
    if (ext === "mov") return "QuickTime (MOV)";
    if (ext === "m4a" || ext === "m4v") return "MPEG-4 (" + ext.toUpperCase() + ")";
    return "MPEG-4 (MP4)";
  }
  if (f.includes("matroska")) return ext === "webm" ? "WebM" : "Matroska (MKV)";
  if (f.includes("webm")) return "Matroska / WebM";
  if (f === "avi") return "AVI";
  if (f.startsWith("mxf")) return "MXF";
  if (f.includes("mpegts")) return "MPEG transport stream";
  if (f === "mpeg") return "MPEG program stream";
  const exact: Record<string, string> = { gif: "GIF", wav: "WAV", aiff: "AIFF", mp3: "MP3", flac: "FLAC", ogg: "Ogg" };
  if (Object.prototype.hasOwnProperty.call(exact, f)) return exact[f];
  if (f.includes("image2") || f.endsWith("_pipe")) return "Picture";
  return f.toUpperCase();
}

export function colourName(v: VideoInfo): string {
  const c = v.primaries ?? v.colourSpace;
  if (!c) return "Not tagged";
  if (c.startsWith("bt2020")) return "Rec. 2020";
  if (c === "bt709") return "Rec. 709";
  if (c === "smpte170m" || c === "bt470bg" || c === "bt601") return "Rec. 601";
  if (c === "smpte432") return "Display P3";
  return c;
}

export function transferName(t: string | undefined): string {
  if (!t) return "Not tagged";
  const names: Record<string, string> = {
    bt709: "Rec. 709",
    smpte2084: "PQ (HDR10)",
    "arib-std-b67": "HLG",
    "iec61966-2-1": "sRGB",
    smpte170m: "Rec. 601",
    bt470bg: "Rec. 601",
    linear: "Linear",
    "bt2020-10": "Rec. 2020",
    "bt2020-12": "Rec. 2020",
  };
  return Object.prototype.hasOwnProperty.call(names, t) ? names[t] : t;
}

export function bitrateText(bps: number | undefined): string {
  if (bps === undefined || !(bps > 0)) return "Unknown";
  if (bps >= 1e6) return (bps >= 1e8 ? String(Math.round(bps / 1e6)) : (bps / 1e6).toFixed(1)) + " Mb/s";
  return Math.round(bps / 1000) + " kb/s";
}

export function frameRateText(r: Ratio | undefined): string {
  if (!r) return "Unknown";
  const v = r.num / r.den;
  return (Number.isInteger(v) ? String(v) : String(Number(v.toFixed(3)))) + " fps";
}

export function channelText(a: AudioInfo): string {
  const l = a.layout;
  if (l === "mono") return "Mono";
  if (l === "stereo") return "Stereo";
  if (l === "5.1" || l === "5.1(side)") return "5.1 surround";
  if (l === "7.1") return "7.1 surround";
  if (l === "quad") return "Quad";
  return a.channels + " channels";
}

const LANGUAGES: Record<string, string> = {
  eng: "English",
  fre: "French",
  fra: "French",
  ger: "German",
  deu: "German",
  spa: "Spanish",
  ita: "Italian",
  por: "Portuguese",
  jpn: "Japanese",
  kor: "Korean",
  chi: "Chinese",
  zho: "Chinese",
  hin: "Hindi",
  rus: "Russian",
  ara: "Arabic",
  dut: "Dutch",
  nld: "Dutch",
};

export function languageName(code: string): string {
  return Object.prototype.hasOwnProperty.call(LANGUAGES, code) ? LANGUAGES[code] : code;
}

export type Row = [label: string, value: string];

function keyframeText(interval: number): string {
  return "Every " + (interval < 1 ? interval.toFixed(2) : String(Number(interval.toFixed(1)))) + " s";
}

export function videoRows(v: VideoInfo, info: MediaInfo, first: boolean): Row[] {
  const rows: Row[] = [];
  let codec = codecName(v.codec, v.profile);
  if ((v.codec === "h264" || v.codec === "hevc") && v.level !== undefined)
    codec += ", level " + Number((v.level / (v.codec === "h264" ? 10 : 30)).toFixed(2));
  rows.push(["Codec", codec]);
  const turned = v.rotation === 90 || v.rotation === 270;
  rows.push(["Frame size", v.width + " × " + v.height + (turned ? ", shown as " + v.displayWidth + " × " + v.displayHeight : "")]);
  rows.push(["Frame rate", frameRateText(v.fps) + (v.variableFps ? ", variable" : "")]);
  rows.push(["Bit depth", v.bitDepth + "-bit" + (v.chroma !== "unknown" ? " " + v.chroma : "") + (v.alpha ? ", with transparency" : "")]);
  rows.push(["Pixel format", v.pixFmt]);
  rows.push(["Colour", colourName(v) + (v.range ? ", " + (v.range === "pc" ? "full" : "limited") + " range" : "")]);
  rows.push(["Transfer", transferName(v.transfer)]);
  rows.push(["Dynamic range", hdrName(v.hdr)]);
  if (v.masteringDisplay) rows.push(["Mastering", v.masteringDisplay]);
  if (v.contentLight) rows.push(["Light level", v.contentLight.maxCll + " nits peak, " + v.contentLight.maxFall + " nits average"]);
  rows.push([
    "Scan",
    v.fieldOrder === "progressive" ? "Progressive" : v.fieldOrder === "unknown" ? "Not tagged" : "Interlaced, " + v.fieldOrder,
  ]);
  if (v.rotation !== 0 || v.flipped) rows.push(["Rotation", v.rotation + "°" + (v.flipped ? ", mirrored" : "")]);
  if (v.sar && v.sar.num !== v.sar.den) rows.push(["Pixel shape", v.sar.num + ":" + v.sar.den]);
  rows.push(["Bit rate", bitrateText(v.bitrate)]);
  if (first && info.keyframeInterval !== undefined) rows.push(["Keyframes", keyframeText(info.keyframeInterval)]);
  if (v.frames !== undefined) rows.push(["Frames", v.frames.toLocaleString("en-GB")]);
  return rows;
}

export function audioRows(a: AudioInfo): Row[] {
  const channels = channelText(a);
  const layoutShown = channels.toLowerCase().includes(a.layout.toLowerCase()) || a.layout.includes("channels");
  const rows: Row[] = [
    ["Codec", codecName(a.codec, a.profile)],
    ["Channels", channels + (layoutShown ? "" : " (" + a.layout + ")")],
    [
      "Sample rate",
      a.sampleRate > 0 ? (a.sampleRate % 1000 === 0 ? a.sampleRate / 1000 : (a.sampleRate / 1000).toFixed(1)) + " kHz" : "Unknown",
    ],
  ];
  if (a.bitDepth !== undefined) rows.push(["Bit depth", a.bitDepth + "-bit"]);
  rows.push(["Bit rate", bitrateText(a.bitrate)]);
  if (a.language) rows.push(["Language", languageName(a.language)]);
  if (a.title) rows.push(["Title", a.title]);
  return rows;
}

export function fileRows(info: MediaInfo): Row[] {
  const counts = [
    [info.videos.length, " picture"],
    [info.audios.length, " sound"],
    [info.subtitles.length, info.subtitles.length === 1 ? " subtitle" : " subtitles"],
    [info.otherStreams, " other"],
  ] as const;
  const streams = counts
    .filter(([n]) => n > 0)
    .map(([n, w]) => n + w)
    .join(", ");
  const rows: Row[] = [
    ["Format", containerName(info)],
    ["Size", sizeText(info.size)],
  ];
  if (info.duration > 0) rows.push(["Length", clockText(info.duration)]);
  rows.push(["Overall bit rate", bitrateText(info.bitrate)]);
  rows.push(["Streams", streams === "" ? "None" : streams]);
  if (info.chapters > 0) rows.push(["Chapters", String(info.chapters)]);
  if (info.coverArt) rows.push(["Cover art", "Yes"]);
  return rows;
}

export function subtitleRows(info: MediaInfo): Row[] {
  return info.subtitles.map((s, i) => [
    "Track " + (i + 1),
    codecName(s.codec) + (s.language ? ", " + languageName(s.language) : "") + (s.forced ? ", forced" : ""),
  ]);
}

function placeText(text: string): string {
  const m = /^([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)/.exec(text);
  return m ? Number(m[1]) + ", " + Number(m[2]) : text;
}

function dateText(text: string): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat("en-GB", { dateStyle: "medium", timeStyle: "short" }).format(d);
}

const DETAIL_TAGS: readonly [string, string, (v: string) => string][] = [
  ["title", "Title", (v) => v],
  ["artist", "Artist", (v) => v],
  ["album", "Album", (v) => v],
  ["comment", "Comment", (v) => v],
  ["creation_time", "Recorded", dateText],
  ["com.apple.quicktime.make", "Camera make", (v) => v],
  ["com.apple.quicktime.model", "Camera model", (v) => v],
  ["location", "Place", placeText],
  ["com.apple.quicktime.location.iso6709", "Place", placeText],
  ["encoder", "Made with", (v) => v],
];

export function detailRows(info: MediaInfo): Row[] {
  const rows: Row[] = [];
  for (const [key, label, show] of DETAIL_TAGS) {
    if (Object.prototype.hasOwnProperty.call(info.tags, key)) rows.push([label, show(String(info.tags[key]))]);
  }
  return rows;
}

export function headerBadges(info: MediaInfo): { text: string; lit: boolean }[] {
  const v = info.video;
  if (!v) return [];
  const out: { text: string; lit: boolean }[] = [];
  if (Math.max(v.displayWidth, v.displayHeight) >= 3840) out.push({ text: "4K", lit: false });
  if (v.hdr) out.push({ text: hdrName(v.hdr), lit: true });
  if (v.bitDepth > 8) out.push({ text: v.bitDepth + "-bit", lit: false });
  if (v.alpha) out.push({ text: "Transparent", lit: false });
  if (v.variableFps) out.push({ text: "Variable frame rate", lit: false });
  if (v.fieldOrder !== "progressive" && v.fieldOrder !== "unknown") out.push({ text: "Interlaced", lit: false });
  return out;
}

export function headerLine(info: MediaInfo): string {
  return [containerName(info), sizeText(info.size), ...(info.duration > 0 ? [clockText(info.duration)] : [])].join(" · ");
}

const block = (rows: readonly Row[]) => rows.map(([l, v]) => "  " + l + ": " + v).join("\n");

export function detailsText(info: MediaInfo): string {
  const blocks = [info.name + "\n" + block(fileRows(info))];
  info.videos.forEach((v, i) => blocks.push("Picture " + (i + 1) + "\n" + block(videoRows(v, info, i === 0))));
  info.audios.forEach((a, i) => blocks.push("Sound " + (i + 1) + "\n" + block(audioRows(a))));
  return blocks.join("\n\n");
}
