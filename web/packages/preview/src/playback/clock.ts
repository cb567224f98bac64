// The transport and the playback clock. While playing, the playhead follows the sound the user
// hears: the clock is anchored to the audio context's output clock when sound runs, and falls
// back to the wall clock when that clock stalls or there is no sound; without sound the wall
// clock keeps to the picture of the playing video, so that what is shown is where the playhead
// is. A play waits a moment until the media roll, so that picture and sound start together.
import { project_duration, snap_to_frame, type Project } from "@fennlow/engine";
import { createStore, type Store } from "../media/store";

/** What the transport reads and writes of the editor. */
export interface TransportState {
  project: Project | null;
  playing: boolean;
  rate: number;
  playhead: number;
  inPoint: number | null;
  outPoint: number | null;
}

export interface TransportHost {
  get(): TransportState;
  set(patch: Partial<TransportState>): void;
  /** Writes the playhead without a store update for every frame. */
  setPlayheadFast(t: number): void;
  /** Whether reaching the end point starts again from the range start. */
  loop?(): boolean;
}

/** Timing sources; tests replace them. */
export interface ClockEnv {
  now(): number;
  requestFrame(tick: () => void): number;
  cancelFrame(id: number): void;
}

const browserEnv = (): ClockEnv => ({
  now: () => performance.now(),
  requestFrame: (f) => requestAnimationFrame(() => f()),
  cancelFrame: (id) => cancelAnimationFrame(id),
});

export const MEDIA_WAIT_MS = 350;
export const AUDIO_LEAD = 0.04;
export const STALL_MS = 250;
export const STARTING_SHOWN_MS = 120;
export const SHUTTLE_LIMIT = 8;
const END_SLACK = 0.01;

interface Anchor {
  ctx: AudioContext | null;
  at: number;
  t0: number;
  rate: number;
}

/** The audio clock's time at a wall time, from the output timestamp when it is believable. */
export function audioClockAt(ctx: AudioContext, now: number): number {
  const cur = ctx.currentTime;
  const stamp = typeof ctx.getOutputTimestamp === "function" ? ctx.getOutputTimestamp() : undefined;
  if (stamp && stamp.contextTime !== undefined && stamp.performanceTime !== undefined && stamp.performanceTime > 0) {
    const estimate = stamp.contextTime + (now - stamp.performanceTime) / 1000;
    if (Math.abs(estimate - cur) <= 0.5) return estimate;
  }
  return cur;
}

export class PlaybackClock {
  /** Shown by the interface as a "starting" indicator after a short while. */
  readonly starting: Store<{ starting: boolean }> = createStore({ starting: false });
  private anchor: Anchor | null = null;
  private startPoint = 0;
  private stall: { last: number; changed: number } | null = null;
  private startingSince: number | null = null;
  private frame: number | null = null;
  private shownTimer: ReturnType<typeof setTimeout> | null = null;
  private audioGetter: () => AudioContext | null = () => null;
  private rollingTest: () => boolean = () => true;
  private pictureTime: () => number | undefined = () => undefined;
  private readonly env: ClockEnv;

  constructor(
    private readonly host: TransportHost,
    env?: ClockEnv,
  ) {
    this.env = env ?? browserEnv();
  }

  setAudioContextGetter(get: () => AudioContext | null): void {
    this.audioGetter = get;
  }

  setRollingTest(test: () => boolean): void {
    this.rollingTest = test;
  }

  /**
   * The timeline time of the picture that a playing video shows, when one plays: without sound
   * the clock keeps within a frame of it (an engine whose video starts late or stalls would
   * otherwise show pictures behind the playhead).
   */
  setPictureTime(get: () => number | undefined): void {
    this.pictureTime = get;
  }

  isStarting(): boolean {
    return this.startingSince !== null;
  }

  private range(): { start: number; end: number } {
    const s = this.host.get();
    const end = s.outPoint ?? (s.project ? project_duration(s.project) : 0);
    return { start: s.inPoint ?? 0, end };
  }

  play(rate = 1): void {
    // Inside the user's gesture, so that the context may start.
    try {
      this.audioGetter();
    } catch {
      // Sound stays off; the wall clock runs the playhead.
    }
    const s = this.host.get();
    const { start, end } = this.range();
    let t = s.playhead;
    if (rate > 0 && t >= end - END_SLACK) t = start;
    this.startPoint = t;
    this.anchor = null;
    this.stall = null;
    this.enterStarting();
    this.host.setPlayheadFast(t);
    this.host.set({ playing: true, rate, playhead: t });
    this.schedule();
  }

  pause(): void {
    this.stopTick();
    this.anchor = null;
    this.stall = null;
    this.leaveStarting();
    const s = this.host.get();
    if (!s.playing) return;
    const fps = s.project?.settings.fps ?? { num: 30, den: 1 };
    const t = Math.max(0, snap_to_frame(s.playhead, fps));
    this.host.setPlayheadFast(t);
    this.host.set({ playing: false, rate: 1, playhead: t });
  }

  togglePlay(): void {
    if (this.host.get().playing) this.pause();
    else this.play(1);
  }

  shuttle(direction: -1 | 0 | 1): void {
    if (direction === 0) return this.pause();
    const s = this.host.get();
    if (s.playing && Math.sign(s.rate) === direction) {
      const rate = Math.max(-SHUTTLE_LIMIT, Math.min(SHUTTLE_LIMIT, s.rate * 2));
      if (rate === s.rate) return;
      // Carry on from where the clock is, at the new speed.
      const now = this.env.now();
      const t = this.clockTime(now);
      if (this.anchor && t !== undefined) {
        this.anchor = { ...this.anchor, at: this.sourceTime(this.anchor.ctx, now), t0: t, rate };
        this.stall = this.anchor.ctx ? { last: t, changed: now } : null;
      }
      this.host.set({ rate });
      return;
    }
    this.play(direction);
  }

  /** Moves by whole frames from the playhead (pausing first), kept within the project. */
  step(frames: number): void {
    this.pause();
    const s = this.host.get();
    if (!s.project) return;
    const fps = s.project.settings.fps;
    const end = project_duration(s.project);
    const index = Math.round((s.playhead * fps.num) / fps.den) + frames;
    const t = Math.max(0, Math.min(end, (index * fps.den) / fps.num));
    this.host.setPlayheadFast(t);
    this.host.set({ playhead: t });
  }

  private sourceTime(ctx: AudioContext | null, now: number): number {
    return ctx ? audioClockAt(ctx, now) : now / 1000;
  }

  /** The timeline time at a wall time (ms), or undefined while starting or stopped. */
  clockTime(now: number = this.env.now()): number | undefined {
    const a = this.anchor;
    if (!a) return undefined;
    return a.t0 + (this.sourceTime(a.ctx, now) - a.at) * a.rate;
  }

  /** The audio-clock time at which timeline time t sounds, when anchored to sound. */
  audioTimeFor(t: number): { ctx: AudioContext; when: number } | undefined {
    const a = this.anchor;
    if (!a || !a.ctx || this.isStarting()) return undefined;
    return { ctx: a.ctx, when: a.at + (t - a.t0) / a.rate };
  }

  /** Whether the clock follows the audio context now. */
  anchoredToAudio(): boolean {
    return !!this.anchor?.ctx;
  }

  dispose(): void {
    this.pause();
    this.audioGetter = () => null;
    this.rollingTest = () => true;
    this.pictureTime = () => undefined;
  }

  private enterStarting(): void {
    this.startingSince = this.env.now();
    if (this.shownTimer) clearTimeout(this.shownTimer);
    this.shownTimer = setTimeout(() => {
      this.shownTimer = null;
      if (this.isStarting()) this.starting.set(() => ({ starting: true }));
    }, STARTING_SHOWN_MS);
  }

  private leaveStarting(): void {
    this.startingSince = null;
    if (this.shownTimer) clearTimeout(this.shownTimer);
    this.shownTimer = null;
    if (this.starting.get().starting) this.starting.set(() => ({ starting: false }));
  }

  private schedule(): void {
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.frame = this.env.requestFrame(() => {
      this.frame = null;
      this.tick();
    });
  }

  private stopTick(): void {
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.frame = null;
  }

  /** One animation frame of playback. */
  tick(): void {
    const s = this.host.get();
    if (!s.playing) return;
    const { start, end } = this.range();
    const now = this.env.now();
    const rate = s.rate;

    if (this.startingSince !== null) {
      if (!this.rollingTest() && now - this.startingSince < MEDIA_WAIT_MS) return this.schedule();
      this.leaveStarting();
      // The clock starts where the playing video's picture is (it may have moved a frame or two
      // while the start waited for it).
      const shown = this.pictureTime();
      if (shown !== undefined && rate > 0 && shown > this.startPoint && shown - this.startPoint < 0.5) this.startPoint = shown;
      let ctx: AudioContext | null = null;
      try {
        ctx = this.audioGetter();
      } catch {
        ctx = null;
      }
      if (ctx && ctx.state === "running") {
        this.anchor = { ctx, at: ctx.currentTime + AUDIO_LEAD, t0: this.startPoint, rate };
        this.stall = { last: this.startPoint, changed: now };
      } else {
        this.anchor = { ctx: null, at: now / 1000, t0: this.startPoint, rate };
      }
    }

    let t = this.clockTime(now)!;
    if (this.stall && this.anchor?.ctx) {
      if (Math.abs(t - this.stall.last) > 0.001) {
        this.stall = { last: t, changed: now };
      } else if (now - this.stall.changed > STALL_MS) {
        // The sound output stopped (a device went away): carry on by the wall clock.
        const from = rate > 0 ? Math.max(this.startPoint, this.stall.last) : Math.min(this.startPoint, this.stall.last);
        this.anchor = { ctx: null, at: now / 1000, t0: from, rate };
        this.stall = null;
        t = from;
      }
    }
    if (this.anchor && !this.anchor.ctx) {
      const shown = this.pictureTime();
      const fps = s.project?.settings.fps;
      const frame = fps ? fps.den / fps.num : 1 / 30;
      if (shown !== undefined && Number.isFinite(shown) && Math.abs(shown - t) > frame * Math.max(1, Math.abs(rate))) {
        this.anchor = { ctx: null, at: now / 1000, t0: shown, rate };
        t = shown;
      }
    }
    if (rate > 0) t = Math.max(t, this.startPoint);
    else t = Math.min(t, this.startPoint);

    const atEnd = rate > 0 ? t >= end : t <= start;
    if (atEnd) {
      if (this.host.loop?.() && end - start > END_SLACK) {
        const from = rate > 0 ? start : end;
        this.host.setPlayheadFast(from);
        this.host.set({ playhead: from });
        this.play(rate);
        return;
      }
      const stop = rate > 0 ? end : start;
      this.stopTick();
      this.anchor = null;
      this.stall = null;
      this.host.setPlayheadFast(stop);
      this.host.set({ playing: false, rate: 1, playhead: stop });
      return;
    }
    this.host.setPlayheadFast(t);
    this.schedule();
  }
}
