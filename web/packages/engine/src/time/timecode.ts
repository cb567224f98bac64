// Timecode text and short duration labels.
import { type FrameRate, drop_frame_count, frames_to_seconds, seconds_to_frames, snap_to_frame, timecode_base } from "./frame_rate";

/** Options of `format_timecode`. */
export interface TimecodeOptions {
  /** Drop-frame numbering for the NTSC rates 30000/1001 and 60000/1001 (default false). */
  dropFrame?: boolean;
  /** Write the frames after the seconds (default true). */
  withFrames?: boolean;
}

function two(n: number): string {
  return n < 10 ? "0" + n : String(n);
}

/** Timecode text HH:MM:SS:FF (";" before the frames with drop-frame numbering). */
export function format_timecode(seconds: number, rate: FrameRate, options: TimecodeOptions = {}): string {
  const base = timecode_base(rate);
  const drop = options.dropFrame === true ? drop_frame_count(rate) : 0;
  const negative = seconds < 0;
  let f = seconds_to_frames(Math.abs(seconds), rate);
  if (drop > 0) {
    const f1 = base * 60 - drop;
    const f10 = 10 * f1 + drop;
    const q = Math.floor(f / f10);
    const m = f % f10;
    f += 9 * drop * q;
    if (m >= drop) f += drop * Math.floor((m - drop) / f1);
  }
  const frames = f % base;
  const s = Math.floor(f / base);
  let text = two(Math.floor(s / 3600)) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60);
  if (options.withFrames !== false) text += (drop > 0 ? ";" : ":") + two(frames);
  return negative ? "-" + text : text;
}

const TIMECODE_TEXT = /^\d+(?:\.\d+)?(?:[:;]\d+){0,3}$/;

/** Seconds on the frame grid read from a timecode or plain seconds, or undefined when unusable. */
export function parse_timecode(text: string, rate: FrameRate): number | undefined {
  const t = text.trim();
  if (!TIMECODE_TEXT.test(t)) return undefined;
  const parts = t.split(/[:;]/);
  if (parts.length > 1 && t.includes(".")) return undefined;
  const n = parts.map(Number);
  if (n.length === 1) return snap_to_frame(n[0], rate);
  if (n.length === 2) {
    const [m, s] = n;
    if (s >= 60) return undefined;
    return snap_to_frame(m * 60 + s, rate);
  }
  if (n.length === 3) {
    const [h, m, s] = n;
    if (m >= 60 || s >= 60) return undefined;
    return snap_to_frame(h * 3600 + m * 60 + s, rate);
  }
  const [h, m, s, f] = n;
  const base = timecode_base(rate);
  if (m >= 60 || s >= 60 || f >= base) return undefined;
  const drop = drop_frame_count(rate);
  let frame: number;
  if (t.includes(";") && drop > 0) {
    if (s === 0 && m % 10 !== 0 && f < drop) return undefined;
    const totalMinutes = h * 60 + m;
    frame = (h * 3600 + m * 60 + s) * base + f - drop * (totalMinutes - Math.floor(totalMinutes / 10));
  } else {
    frame = (h * 3600 + m * 60 + s) * base + f;
  }
  return frames_to_seconds(frame, rate);
}

/** A short label of a duration: "12.5s" below a minute, else "M:SS" or "H:MM:SS". */
export function format_short_duration(seconds: number): string {
  const t = Math.max(0, seconds);
  const r = Math.round(t * 10) / 10;
  if (r < 60) return r.toFixed(1) + "s";
  const n = Math.round(t);
  const h = Math.floor(n / 3600);
  const m = Math.floor(n / 60) % 60;
  const s = n % 60;
  return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s);
}
