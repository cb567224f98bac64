// The viewer panel's plain rules: the frame's size in the stage and timecode entry.
import { drop_frame_count, format_timecode, parse_timecode, snap_to_frame, type FrameRate } from "@fennlow/engine";

const STAGE_MARGIN = 24;

/** The largest rectangle of the project's shape inside the stage less its margin. */
export function frameRect(stageW: number, stageH: number, projectW: number, projectH: number): { width: number; height: number } {
  const w = Math.max(0, stageW - STAGE_MARGIN);
  const h = Math.max(0, stageH - STAGE_MARGIN);
  const k = Math.min(w / Math.max(1, projectW), h / Math.max(1, projectH));
  return { width: Math.floor(projectW * k), height: Math.floor(projectH * k) };
}

/** How every timecode of the editor reads: drop-frame numbering at the NTSC rates, as the transport writes it. */
export function timecodeText(t: number, rate: FrameRate, withFrames = true): string {
  return format_timecode(t, rate, { withFrames, dropFrame: drop_frame_count(rate) > 0 });
}

/** A timecode entry: "+N" or "-N" frames from the playhead, else a timecode. */
export function timecodeTarget(text: string, playhead: number, fps: { num: number; den: number }): number | null {
  const rel = /^\s*([+-])\s*(\d+)\s*$/.exec(text);
  if (rel) {
    const n = Number(rel[2]) * (rel[1] === "-" ? -1 : 1);
    return snap_to_frame(playhead, fps) + (n * fps.den) / fps.num;
  }
  const t = parse_timecode(text, fps);
  return t === undefined || t === null ? null : t;
}
