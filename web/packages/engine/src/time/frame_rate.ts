// Frame rates and the frame grid. All times are seconds.

/** A frame rate of num/den frames per second. */
export interface FrameRate {
  num: number;
  den: number;
}

/** The rate as frames per second: num / den. */
export function fps_value(rate: FrameRate): number {
  return rate.num / rate.den;
}

/**
 * How far after an instant a frame's stamp may lie and still count as begun by then: some
 * containers stamp frames to the millisecond, up to half of one away from their true instant.
 */
export const FRAME_STAMP_TOLERANCE = 0.00075;

/** The length of one frame in seconds: den / num. */
export function frame_duration(rate: FrameRate): number {
  return rate.den / rate.num;
}

/** seconds × num / den rounded to the nearest frame, halves towards positive infinity; never -0. */
export function seconds_to_frames(seconds: number, rate: FrameRate): number {
  const f = Math.round((seconds * rate.num) / rate.den);
  return f === 0 ? 0 : f;
}

/**
 * The frame of the grid a time falls on, as `seconds_to_frames` but with a time a hair below
 * a half frame (the float error of adding up other times) counted as the half: two sums of
 * one instant then fall on the same frame.
 */
export function frame_at(seconds: number, rate: FrameRate): number {
  const f = Math.floor((seconds * rate.num) / rate.den + 0.5 + 0.000001);
  return f === 0 ? 0 : f;
}

/**
 * The first frame of the grid that begins at or after a time: the frame on screen there
 * still shows what came before. A frame beginning a hair before the time (the float error of
 * adding up other times) counts as at it.
 */
export function frame_from(seconds: number, rate: FrameRate): number {
  const f = Math.ceil((seconds * rate.num) / rate.den - 0.000001);
  return f === 0 ? 0 : f;
}

/** frames × den / num; never -0. */
export function frames_to_seconds(frames: number, rate: FrameRate): number {
  const s = (frames * rate.den) / rate.num;
  return s === 0 ? 0 : s;
}

/** The nearest frame boundary of a time. */
export function snap_to_frame(seconds: number, rate: FrameRate): number {
  return frames_to_seconds(seconds_to_frames(seconds, rate), rate);
}

/** Frames whose labels drop-frame timecode skips each minute: 2 at 30000/1001, 4 at 60000/1001, else 0. */
export function drop_frame_count(rate: FrameRate): number {
  if (rate.num * 1001 === rate.den * 30000) return 2;
  if (rate.num * 1001 === rate.den * 60000) return 4;
  return 0;
}

/** The rate rounded to the nearest whole number (30 for 30000/1001). */
export function timecode_base(rate: FrameRate): number {
  return Math.round(rate.num / rate.den);
}
