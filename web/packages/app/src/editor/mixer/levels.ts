// The arithmetic of the level meters and the mixer: meter and fader scales, how a shown level
// falls and holds its peak, the level estimate from waveform peaks when no sound graph runs,
// and which tracks get a strip. Pure, so the views only draw it.
import { is_audible, pan_gains, source_time_at, type Project, type Track } from "@fennlow/engine";

// ---------------------------------------------------------------------------------------------
// Scales.

/** Scale marks of a meter, in dB. */
export const METER_MARKS = [0, -6, -12, -24, -48] as const;
export const METER_FLOOR_DB = -60;

/** dB of a linear level; silence reads −80 dB. */
export function levelDb(level: number): number {
  return 20 * Math.log10(Math.max(0.0001, Number.isFinite(level) ? level : 0));
}

/** Height share of a meter bar for a linear level (−60 dB at the bottom, 0 dB at the top). */
export function meterPosition(level: number): number {
  return dbPosition(levelDb(level));
}

export function dbPosition(db: number): number {
  return Math.max(0, Math.min(1, (db - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

export const FADER_MIN_DB = -60;
export const FADER_MAX_DB = 12;
const FADER_KNEE_DB = -12;
const FADER_KNEE = 0.35;

/** A fader's position (0 bottom, 1 top) for a gain: fine steps around 0 dB, coarse below −12. */
export function faderPosition(db: number): number {
  const d = Math.max(FADER_MIN_DB, Math.min(FADER_MAX_DB, db));
  if (d >= FADER_KNEE_DB) return FADER_KNEE + ((d - FADER_KNEE_DB) / (FADER_MAX_DB - FADER_KNEE_DB)) * (1 - FADER_KNEE);
  return ((d - FADER_MIN_DB) / (FADER_KNEE_DB - FADER_MIN_DB)) * FADER_KNEE;
}

/** The gain at a fader position, rounded to 0.5 dB. */
export function faderDb(position: number): number {
  const p = Math.max(0, Math.min(1, Number.isFinite(position) ? position : 0));
  const db =
    p >= FADER_KNEE
      ? FADER_KNEE_DB + ((p - FADER_KNEE) / (1 - FADER_KNEE)) * (FADER_MAX_DB - FADER_KNEE_DB)
      : FADER_MIN_DB + (p / FADER_KNEE) * (FADER_KNEE_DB - FADER_MIN_DB);
  return clampGain(Math.round(db * 2) / 2);
}

export function clampGain(db: number): number {
  return Math.max(FADER_MIN_DB, Math.min(FADER_MAX_DB, db));
}

/** A fader's arrow-key step: 0.5 dB, 3 dB with Shift, within −60..+12. */
export function nudgeGain(db: number, up: boolean, shift: boolean): number {
  return clampGain(db + (up ? 1 : -1) * (shift ? 3 : 0.5));
}

/** A gain as the strip shows it: one decimal, a sign when positive ("+3.0", "0.0", "−6.5"). */
export function formatGain(db: number): string {
  const r = Math.round(db * 10) / 10;
  if (r > 0) return "+" + r.toFixed(1);
  if (r < 0) return "\u2212" + (-r).toFixed(1);
  return "0.0";
}

/** A dB reading of a meter ("−6.0", "−∞" below the floor). */
export function formatDb(db: number): string {
  if (db <= METER_FLOOR_DB) return "\u2212\u221e";
  return formatGain(db);
}

export const PAN_STEP = 0.05;

/** The pan tooltip: "Pan: centre", or the side and the rounded percentage. */
export function panTooltip(pan: number): string {
  if (Math.abs(pan) <= 0.01) return "Pan: centre";
  return `Pan: ${pan < 0 ? "L" : "R"} ${Math.round(Math.abs(pan) * 100)}%`;
}

/** A pan from a slider value: steps of 0.05 within −1..1. */
export function snapPan(pan: number): number {
  const p = Math.round(Math.max(-1, Math.min(1, pan)) / PAN_STEP) * PAN_STEP;
  return Math.abs(p) < 1e-9 ? 0 : Math.round(p * 100) / 100;
}

// ---------------------------------------------------------------------------------------------
// Ballistics.

export const MASTER_FALL = 0.9;
export const TRACK_FALL = 0.88;
export const HOLD_MS = 1_200;
export const IDLE_MS = 1_500;
export const SILENT_LEVEL = 0.001;
/** A sample this close to full scale lights the clip light. */
export const CLIP_LEVEL = 0.9999;

/** What a meter shows of one channel. */
export interface ChannelShown {
  level: number;
  hold: number;
  holdAt: number;
  clipped: boolean;
}

/**
 * A two-channel meter's shown state: each level jumps up to a higher reading and otherwise falls
 * by a share per frame; the peak hold stays for 1.2 s and then drops to the level; a full-scale
 * reading lights the clip light until it is cleared. Once stopped and silent for 1.5 s it rests
 * at zero and asks for no redraw until sound returns.
 */
export class MeterState {
  readonly channels: [ChannelShown, ChannelShown] = [fresh(), fresh()];
  private quietSince: number | null = null;
  private resting = false;

  constructor(private readonly fall: number) {}

  /**
   * Whether the last step left the meter where further frames with the same readings change
   * nothing shown (stopped, its levels on the readings and its holds on its levels, or resting),
   * so that nothing needs to ask for frames until a reading changes.
   */
  settled = false;

  /** Folds in one frame's readings; answers whether the meter needs drawing. */
  step(readings: readonly [number, number], now: number, playing: boolean): boolean {
    const quiet = readings[0] < SILENT_LEVEL && readings[1] < SILENT_LEVEL;
    if (!playing && quiet) {
      this.quietSince ??= now;
      if (now - this.quietSince > IDLE_MS) {
        this.settled = true;
        if (this.resting) return false;
        this.resting = true;
        for (const c of this.channels) Object.assign(c, { level: 0, hold: 0, holdAt: now });
        return true;
      }
    } else {
      this.quietSince = null;
      this.resting = false;
    }
    // Quiet but not resting yet still moves: it comes to rest after a while.
    let settled = !playing && !quiet;
    for (let i = 0; i < 2; i++) {
      const c = this.channels[i];
      const level = c.level;
      const hold = c.hold;
      const v = Number.isFinite(readings[i]) ? Math.max(0, readings[i]) : 0;
      // A reading equal to the level keeps it (a steady reading is shown steady).
      c.level = v >= c.level ? v : c.level * this.fall;
      if (c.level < 1e-5) c.level = 0;
      if (c.level > c.hold) {
        c.hold = c.level;
        c.holdAt = now;
      } else if (now - c.holdAt > HOLD_MS) {
        c.hold = c.level;
        c.holdAt = now;
      }
      if (v >= CLIP_LEVEL) c.clipped = true;
      if (c.level !== level || c.hold !== hold || c.hold !== c.level) settled = false;
    }
    this.settled = settled;
    return true;
  }

  get clipped(): boolean {
    return this.channels[0].clipped || this.channels[1].clipped;
  }

  clearClip(): void {
    for (const c of this.channels) c.clipped = false;
  }
}

function fresh(): ChannelShown {
  return { level: 0, hold: 0, holdAt: 0, clipped: false };
}

// ---------------------------------------------------------------------------------------------
// Levels without a sound graph: the waveform peaks under the playhead.

export const PEAKS_PER_SECOND = 50;

/** The loaded peaks of an asset (50 per second), or nothing while they are not there. */
export type PeaksOf = (assetId: string) => readonly number[] | undefined;

/** Tracks that can carry sound (every kind but text). */
export const carriesSound = (track: Track) => track.kind !== "text";

/**
 * The level a track (or, without `onlyTrack`, the whole mix) would show at time t, from the
 * waveform peaks of the clips under it: each clip's peak at its source time × its volume × the
 * track's gain, through the pan law; the loudest clip per channel. Tracks that are not heard
 * (muted, or another track is solo) and clips whose sound is detached give nothing.
 */
export function estimateLevels(project: Project, t: number, peaksOf: PeaksOf, onlyTrack?: string): [number, number] {
  let left = 0;
  let right = 0;
  for (const track of project.tracks) {
    if (onlyTrack !== undefined && track.id !== onlyTrack) continue;
    if (!carriesSound(track) || !is_audible(project, track)) continue;
    const trackGain = Math.pow(10, (Number.isFinite(track.gainDb) ? track.gainDb : 0) / 20);
    for (const clip of track.clips) {
      if (t < clip.start || t >= clip.start + clip.duration) continue;
      if (!clip.assetId || clip.audioDetached) continue;
      const peaks = peaksOf(clip.assetId);
      if (!peaks || peaks.length === 0) continue;
      const i = Math.floor(source_time_at(clip, t) * PEAKS_PER_SECOND);
      const peak = i >= 0 && i < peaks.length ? peaks[i] : 0;
      const v = peak * Math.max(0, clip.volume ?? 1) * trackGain;
      const pan = pan_gains(clip.pan ?? 0, track.pan ?? 0);
      left = Math.max(left, v * pan.left);
      right = Math.max(right, v * pan.right);
    }
  }
  return [left, right];
}

// ---------------------------------------------------------------------------------------------
// Strips.

export interface MixerTrack {
  track: Track;
  /** "A1", "A2" … for sound tracks; "Main" or the name for video tracks. */
  label: string;
  /** Muted, or some other track is solo. */
  silent: boolean;
}

/**
 * The tracks that get a strip: sound tracks, and video tracks with a clip whose asset has sound,
 * in reverse project order; the sound tracks are numbered in that order.
 */
export function mixerTracks(project: Project): MixerTrack[] {
  const withSound = new Set(project.assets.filter((a) => a.hasAudio && a.kind !== "image").map((a) => a.id));
  const out: MixerTrack[] = [];
  let n = 0;
  for (let i = project.tracks.length - 1; i >= 0; i--) {
    const track = project.tracks[i];
    let label: string;
    if (track.kind === "audio") label = `A${++n}`;
    else if (track.kind === "video" && track.clips.some((c) => c.assetId !== undefined && withSound.has(c.assetId)))
      label = track.main ? "Main" : track.name;
    else continue;
    out.push({ track, label, silent: !is_audible(project, track) });
  }
  return out;
}
