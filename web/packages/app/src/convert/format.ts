// Texts of the converter screen and the media-information sheet: time left, clock times,
// sizes and the one-line summary of a file.
import type { MediaInfo } from "@fennlow/engine";
import type { ConvertJobSnapshot } from "./converterStore";

export function timeLeftText(s: number | null | undefined): string {
  if (s === null || s === undefined || !Number.isFinite(s)) return "Working out the time left";
  if (s < 5) return "Almost done";
  if (s < 60) return "About " + Math.max(5, Math.round(s / 5) * 5) + " seconds left";
  if (s < 3600) {
    const m = Math.round(s / 60);
    return "About " + m + " minute" + (m === 1 ? "" : "s") + " left";
  }
  // Round to whole minutes first, so 1 h 59.5 min reads 2 h 0 min, never 1 h 60 min.
  const total = Math.round(s / 60);
  return "About " + Math.floor(total / 60) + " h " + (total % 60) + " min left";
}

export function clockText(seconds: number): string {
  const t = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
}

export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return (bytes / 1e9).toFixed(1) + " GB";
  if (bytes >= 1e6) return Math.max(1, Math.round(bytes / 1e6)) + " MB";
  return Math.max(1, Math.round(bytes / 1e3)) + " KB";
}

function short_codec(codec: string): string {
  return codec === "hevc" ? "HEVC" : codec === "h264" ? "H.264" : codec.toUpperCase();
}

export function hdrName(hdr: string | undefined): string {
  if (!hdr) return "SDR";
  return hdr === "dolby-vision" ? "Dolby Vision" : hdr.toUpperCase();
}

export function mediaSummary(info: MediaInfo): string {
  const parts: string[] = [];
  const v = info.video;
  if (v) parts.push(v.displayWidth + "×" + v.displayHeight);
  const codec = v?.codec ?? info.audio?.codec;
  if (codec) parts.push(short_codec(codec));
  if (v?.hdr) parts.push(hdrName(v.hdr));
  if (info.duration > 0) parts.push(clockText(info.duration));
  parts.push(sizeText(info.size));
  return parts.join(" · ");
}

/** The line under a job's name in the queue (p: percent done). */
export function jobLine(job: ConvertJobSnapshot, p: number): string {
  switch (job.state) {
    case "done": {
      const parts = [...(job.bytes !== undefined ? [sizeText(job.bytes)] : []), ...(job.fellBack ? ["made in software"] : [])];
      return parts.length > 0 ? parts.join(" · ") : "Done";
    }
    case "queued":
      return "Waiting";
    case "cancelled":
      return "Cancelled";
    case "paused":
      return "Paused at " + p + "%";
    case "running": {
      const parts = [job.step, p + "%"];
      if ((job.speed ?? 0) > 0) parts.push(job.speed!.toFixed(1) + "x");
      parts.push(timeLeftText(job.eta));
      return parts.join(" · ");
    }
    default:
      return "";
  }
}

export function queueStatus(jobs: readonly ConvertJobSnapshot[], held: boolean): string {
  const running = jobs.filter((j) => j.state === "running");
  const queued = jobs.filter((j) => j.state === "queued").length;
  if (running.length > 0 || queued > 0) {
    const parts = [...(running.length > 0 ? [running.length + " converting"] : []), ...(queued > 0 ? [queued + " waiting"] : [])];
    const left = Math.max(0, ...running.map((j) => (j.eta !== null && Number.isFinite(j.eta) ? j.eta : 0)));
    return parts.join(", ") + (left > 0 ? " · " + timeLeftText(left).toLowerCase() : "");
  }
  if (held) return "Paused";
  return jobs.filter((j) => j.state === "done").length + " of " + jobs.length + " done";
}
