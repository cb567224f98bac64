// The media pool: a video element per visible video clip and a sound voice per sounding clip,
// in one Web Audio graph, kept in step with the playback clock. Each preview frame decides, for
// every clip near the playhead, what to load, seek, start, steer or stop. Sound plays from
// decoded PCM scheduled on the audio clock when it can, else from the media element itself.
import {
  audio_ops,
  first_picture,
  frame_duration,
  is_audible,
  last_picture_time,
  pan_gains,
  picture_time_at,
  pictured_length,
  source_time_at,
  transform_at,
  type Asset,
  type AudioOp,
  type Clip,
  type Project,
  type Track,
} from "@fennlow/engine";
import { elementLead } from "../media/element_time";
import { FrameCache } from "../mp4/frame_cache";
import type { PlaybackClock } from "../playback/clock";
import { buildChain, loadWorklets, type Chain } from "./chain";
import { PcmCache, audioBufferFrom, type PcmDecoder } from "./pcm_cache";

export const MAX_ELEMENTS = 16;
export const PREROLL = 2;
export const EARLY_START = 0.35;
export const PCM_AHEAD = 12;
const RESYNC_MS = 1_200;
const VOICE_IDLE_TICKS = 600;
const SETTLE_MS = 150;
const REDRAW_AFTER_MS = 160;
const UNPLAYABLE_MS = 5_000;
const WARM_SEEK_MS = 120;
const HAVE_METADATA = 1;
/** A tenth of a millisecond: inside any frame the seek is meant for. */
const SEEK_NUDGE = 1e-4;
/** A seek answered more than this away from the time asked was not the one asked for. */
const SEEK_SLACK = 1e-3;
/** How often a seek answered elsewhere is made again before the answer is taken. */
const SEEK_TRIES = 3;
/** The longest a paused element is waited for to stop showing new frames before it is sought. */
const QUIET_MAX_MS = 2_000;
/**
 * After a seek or a load, how long an element's picture may still be catching up with its time:
 * some engines report "seeked" before the new frame can be read. Pictures read in this window
 * are read again.
 */
export const PICTURE_SETTLE_MS = 400;
const SETTLE_STEP_MS = 40;
const TIMING_KEEP = 500;

/** What the pool keeps for diagnostics and the viewer's timing. */
export interface PreviewStats {
  renders: number;
  renderMs: number;
  seeks: number;
  seekMs: number;
  drift: { count: number; total: number; max: number };
  hardResyncs: number;
  soundFromMemory: number;
  soundFromElements: number;
  timeToPicture: number[];
  timeToExactPicture: number[];
  frameCacheHits: number;
  frameCacheDecodes: number;
  elements: Set<HTMLMediaElement>;
}

/**
 * Seconds from the start of the decoded sound of the path an asset plays from to its first
 * picture, where source times count from. A file's decoded sound counts from its start time: where
 * its sound starts first, a clip's range lies that much later in it. An optimised copy has no sound
 * before its first picture (the native side drops what came before and puts silence before a sound
 * that starts later), so its sound and picture both start at 0 and it takes no lead.
 */
export function soundLead(asset: Asset, path: string): number {
  return path === asset.path ? first_picture(asset) : 0;
}

/** Whether a video's picture is a single frame beside its sound (a song's cover, say). */
export function singlePicture(asset: Asset): boolean {
  const frame = asset.fps && asset.fps.num > 0 ? asset.fps.den / asset.fps.num : 0.04;
  return asset.pictureEnd !== undefined && asset.pictureEnd <= 2 * Math.max(frame, 0.02);
}

/**
 * Whether a video's picture is a single frame that decoded frames draw where it plays from: it is
 * then drawn as a still, and its element only carries sound.
 */
export function stillFromFrames(asset: Asset, path: string): boolean {
  return singlePicture(asset) && FrameCache.usable(asset, path);
}

export function newStats(): PreviewStats {
  return {
    renders: 0,
    renderMs: 0,
    seeks: 0,
    seekMs: 0,
    drift: { count: 0, total: 0, max: 0 },
    hardResyncs: 0,
    soundFromMemory: 0,
    soundFromElements: 0,
    timeToPicture: [],
    timeToExactPicture: [],
    frameCacheHits: 0,
    frameCacheDecodes: 0,
    elements: new Set(),
  };
}

export function keepTiming(list: number[], ms: number): void {
  list.push(ms);
  if (list.length > TIMING_KEEP) list.splice(0, list.length - TIMING_KEEP);
}

interface Entry {
  el: HTMLVideoElement | HTMLAudioElement;
  url: string;
  assetId: string;
  used: number;
  node: MediaElementAudioSourceNode | null;
  /** Count of "seeked" and "loadeddata": the picture changed. */
  changes: number;
  /** When the last of those came (performance.now()). */
  changedAt: number;
  seeking: boolean;
  seekStart: number;
  seekTime: number | null;
  presented: { mediaTime: number; at: number; frames: number; seen: number } | null;
  lastResync: number;
  /** The element has played once (see `warm`); `warming` while that play lasts. */
  warmed: boolean;
  warming: boolean;
  /**
   * The element was paused after playing, at `pausedAt`, and not sought since: some engines keep
   * the time they had when told to pause while they go on to show a frame or more after it, so
   * its time names no picture until it is sought again.
   */
  played: boolean;
  /** When it was paused, and when it last showed a new frame since (it is sought once quiet). */
  pausedAt: number;
  quietSince: number;
  /** The time the running seek asked for, and how often in a row a seek was answered elsewhere. */
  seekTo: number;
  strays: number;
  /** Where the element stood when it was last told to play, until it has moved from there. */
  playFrom: { time: number; frames: number } | null;
  created: number;
  reported: boolean;
  retiring?: Entry;
}

interface Voice {
  input: GainNode;
  clipGain: GainNode;
  left: GainNode;
  right: GainNode;
  merge: ChannelMergerNode;
  split: ChannelSplitterNode;
  chain: Chain | null;
  chainKey: string;
  ops: AudioOp[];
  mode: "buffer" | "element" | null;
  modeSession: number;
  /**
   * The buffer sources scheduled in this session, one per stretch of decoded sound: a long clip
   * plays window after window, each started where the one before ends.
   */
  sources: AudioBufferSourceNode[];
  sourceKey: string;
  /** Where the scheduled sound ends: its source position and the audio time it gets there. */
  playedTo: { pos: number; when: number } | null;
  fed: Entry | null;
  bus: string;
  used: number;
}

interface Bus {
  gain: GainNode;
  meters: [AnalyserNode, AnalyserNode];
}

export interface PoolOptions {
  redraw: () => void;
  unplayable: (assetId: string) => void;
  urlOf: (asset: Asset) => string;
  /** The path whose sound is decoded into memory (the played path). */
  pathOf: (asset: Asset) => string;
  decode: PcmDecoder;
  clock: PlaybackClock;
  /** Whether to steer element rates by presented frames (Chromium-based views). */
  fineSteering?: boolean;
  /** The played file's `editLead` (0 unless given); undefined while it is read. */
  editLead?: (asset: Asset) => number | undefined;
}

let current: MediaPool | null = null;

/** Master levels of the pool on screen, or null. */
export const poolLevels = () => current?.levels() ?? null;
export const poolTrackLevels = () => current?.trackLevels() ?? {};

const isChromium = () => typeof navigator !== "undefined" && /Chrom(e|ium)\//.test(navigator.userAgent);

function peak(a: AnalyserNode, buf: Float32Array<ArrayBuffer>): number {
  a.getFloatTimeDomainData(buf);
  let m = 0;
  for (let i = 0; i < buf.length; i++) m = Math.max(m, Math.abs(buf[i]));
  return m;
}

/** The clip's gain at timeline time t on its track (before the pan). */
export function clipGainAt(project: Project, track: Track, clip: Clip, t: number, chain: Pick<Chain, "gainAt"> | null): number {
  const end = clip.start + clip.duration;
  if (t < clip.start || t >= end || track.muted || clip.audioDetached) return 0;
  const u = t - clip.start;
  let g = transform_at(clip, u).volume;
  if (clip.fadeIn > 0) g *= Math.min(1, u / clip.fadeIn);
  if (clip.fadeOut > 0) g *= Math.min(1, (end - t) / clip.fadeOut);
  if (chain) g *= chain.gainAt(u, clip.duration);
  g *= Math.pow(10, track.gainDb / 20);
  return Math.max(0, g);
}

/** Whether an asset can be heard. */
export const hasSound = (asset: Asset): boolean => asset.kind !== "image" && !!asset.hasAudio;

/** Whether a clip plays smoothly at that transport rate (else it is stepped by seeks). */
export function isSmooth(clip: Clip, rate: number): boolean {
  const s = clip.speed * rate;
  return rate > 0 && !clip.reverse && !clip.freeze && s >= 0.0625 && s <= 16;
}

export class MediaPool {
  ctx: AudioContext | null = null;
  readonly stats = newStats();
  private pcmCache: PcmCache<AudioBuffer> | null = null;
  private master: Bus | null = null;
  private readonly buses = new Map<string, Bus>();
  private readonly entries = new Map<string, Entry>();
  private readonly images = new Map<string, { el: HTMLImageElement; url: string; loaded: boolean }>();
  private readonly voices = new Map<string, Voice>();
  private tick = 0;
  private session = 0;
  private effectGeneration = 0;
  private rollingWanted = 0;
  private rolling = 0;
  /** The elements the stopped picture was read from at the last sync. */
  private pictured = new Set<Entry>();
  /** The topmost video playing inside its clip at the last sync, read for the clock. */
  private leader: { e: Entry; clip: Clip; lead: number } | null = null;
  private lastT = NaN;
  private lastPlaying = false;
  private lastRate = 1;
  private movedAt = 0;
  private redrawTimer: ReturnType<typeof setTimeout> | null = null;
  private audioFailed = false;
  /**
   * While stopped, the sound graph waits for the first whole picture: some web views build their
   * audio output synchronously, for a second or more, and the picture comes first.
   */
  private soundAllowed = false;
  private readonly meterBuf = new Float32Array(1024);
  private readonly fine: boolean;

  constructor(private readonly o: PoolOptions) {
    this.fine = o.fineSteering ?? isChromium();
    current = this;
  }

  /** Makes the audio context once; resumes it when asked (inside a user gesture). */
  ensureAudio(resume = true): AudioContext | null {
    if (!this.ctx && !this.audioFailed) {
      try {
        const ctx = new AudioContext({ latencyHint: "interactive" });
        this.ctx = ctx;
        this.master = this.makeBus(ctx.destination);
        this.pcmCache = new PcmCache(this.o.decode, audioBufferFrom(ctx), this.o.redraw);
        void loadWorklets(ctx).then((ok) => {
          if (!ok) return;
          this.effectGeneration++;
          this.o.redraw();
        });
      } catch {
        this.audioFailed = true;
        return null;
      }
    }
    if (resume && this.ctx && this.ctx.state === "suspended") void this.ctx.resume().catch(() => undefined);
    return this.ctx;
  }

  /** The viewer drew a whole picture: the sound graph may be built while stopped. */
  allowSound(): void {
    if (this.soundAllowed) return;
    this.soundAllowed = true;
    if (!this.ctx)
      setTimeout(() => {
        if (!this.disposed && !this.ctx) this.o.redraw();
      }, 0);
  }

  allRolling(): boolean {
    return this.rolling >= this.rollingWanted;
  }

  /** The timeline time of the picture the topmost playing video shows, while one rolls. */
  pictureTime(): number | undefined {
    const l = this.leader;
    if (!l) return undefined;
    const el = l.e.el;
    // Some engines report only current data (2) while a video plays on: a picture it has moved to is
    // shown all the same.
    if (el.paused || el.seeking || l.e.seeking || el.readyState < 2 || l.e.playFrom) return undefined;
    const t = l.clip.start + (el.currentTime - l.lead - l.clip.in) / l.clip.speed;
    return t >= l.clip.start && t < l.clip.start + l.clip.duration ? t : undefined;
  }

  private makeBus(to: AudioNode): Bus {
    const ctx = this.ctx!;
    const gain = ctx.createGain();
    gain.channelCount = 2;
    gain.channelCountMode = "explicit";
    gain.connect(to);
    const split = ctx.createChannelSplitter(2);
    gain.connect(split);
    const meters: [AnalyserNode, AnalyserNode] = [ctx.createAnalyser(), ctx.createAnalyser()];
    for (let c = 0; c < 2; c++) {
      meters[c].fftSize = 1024;
      split.connect(meters[c], c);
    }
    return { gain, meters };
  }

  private bus(trackId: string): Bus {
    let b = this.buses.get(trackId);
    if (!b) {
      b = this.makeBus(this.master!.gain);
      this.buses.set(trackId, b);
    }
    return b;
  }

  levels(): [number, number] | null {
    if (!this.ctx || this.ctx.state !== "running" || !this.master) return null;
    return [peak(this.master.meters[0], this.meterBuf), peak(this.master.meters[1], this.meterBuf)];
  }

  trackLevels(): Record<string, [number, number]> {
    const out: Record<string, [number, number]> = {};
    if (!this.ctx || this.ctx.state !== "running") return out;
    for (const [id, b] of this.buses) out[id] = [peak(b.meters[0], this.meterBuf), peak(b.meters[1], this.meterBuf)];
    return out;
  }

  /**
   * The PCM cache's lookup of the clip range [from, to] at the source position `at`; undefined
   * while it loads (it is then queued).
   */
  pcmFor(path: string, from: number, to: number, at = from): { buffer: AudioBuffer; start: number } | undefined {
    if (!this.ctx || !this.pcmCache) return undefined;
    return this.pcmCache.lookup(path, from, to, this.ctx.sampleRate, at);
  }

  pcmFailed(path: string, from: number, to: number, at = from): boolean {
    return !!this.ctx && !!this.pcmCache && this.pcmCache.failed(path, from, to, this.ctx.sampleRate, at);
  }

  get pcmBytes(): number {
    return this.pcmCache?.bytes ?? 0;
  }

  // ---- elements ------------------------------------------------------------------------

  /** The element of a clip, made (or remade when its source changed) on demand. */
  element(clip: Clip, asset: Asset, soundOnly = false): HTMLVideoElement | HTMLAudioElement {
    const url = this.o.urlOf(asset);
    const e = this.entries.get(clip.id);
    if (e && e.url === url && e.assetId === asset.id) {
      e.used = this.tick;
      return e.el;
    }
    const fresh = this.makeEntry(url, asset.id, soundOnly);
    if (e) {
      // The old picture stays until the new one has data.
      const old = e.retiring ?? e;
      if (e.retiring) this.drop(e);
      fresh.retiring = old;
    }
    this.entries.set(clip.id, fresh);
    this.trimElements();
    return fresh.el;
  }

  peek(clipId: string): HTMLVideoElement | HTMLAudioElement | undefined {
    return this.entries.get(clipId)?.el;
  }

  /** The retiring element of a clip while the new one has no data. */
  stale(clipId: string): HTMLVideoElement | HTMLAudioElement | undefined {
    const e = this.entries.get(clipId);
    if (!e?.retiring) return undefined;
    if (e.el.readyState >= 2) {
      this.drop(e.retiring);
      e.retiring = undefined;
      return undefined;
    }
    return e.retiring.el;
  }

  private entryOf(clipId: string, el: HTMLMediaElement): Entry | undefined {
    const e = this.entries.get(clipId);
    return e?.el === el ? e : e?.retiring?.el === el ? e.retiring : undefined;
  }

  /** Whether a paused element's picture may still be catching up with its last seek or load. */
  settling(clipId: string, el: HTMLMediaElement): boolean {
    const entry = this.entryOf(clipId, el);
    return !!entry && el.paused && performance.now() - entry.changedAt < PICTURE_SETTLE_MS;
  }

  /**
   * The frame key of a clip's element: changes whenever its picture may have. A paused element's
   * key also follows the frames it presents and, while it settles, the time, so that a picture
   * read before the engine had the new frame is read again.
   */
  frameKey(clipId: string, el: HTMLMediaElement, fps: number): string {
    const entry = this.entryOf(clipId, el);
    const changes = entry?.changes ?? 0;
    if (el.paused) {
      const presented = entry?.presented?.frames ?? 0;
      const settle = this.settling(clipId, el) ? ":s" + Math.floor(performance.now() / SETTLE_STEP_MS) : "";
      return changes + ":" + el.currentTime + ":" + presented + settle;
    }
    if (entry?.presented) return changes + ":f" + entry.presented.frames;
    return changes + ":p" + Math.floor(el.currentTime * fps + 0.001);
  }

  /**
   * Whether an element the stopped picture is read from may still change its picture: it seeks,
   * plays or is due to play for its warm-up, or was paused after playing and not sought since.
   */
  pictureBusy(): boolean {
    for (const e of this.pictured) {
      const el = e.el;
      if (e.seeking || el.seeking || e.warming || e.played || !el.paused) return true;
      if (!e.warmed && this.soundAllowed && el.readyState >= 3) return true;
    }
    return false;
  }

  isSeeking(el: HTMLMediaElement): boolean {
    for (const e of this.entries.values()) if (e.el === el) return e.seeking || el.seeking || e.warming || e.played;
    return el.seeking;
  }

  /** An image element per asset, reloaded when its URL changes. */
  image(asset: Asset): HTMLImageElement | undefined {
    const url = this.o.urlOf(asset);
    let i = this.images.get(asset.id);
    if (!i || i.url !== url) {
      const el = new Image();
      el.crossOrigin = "anonymous";
      const rec = { el, url, loaded: false };
      el.onload = () => {
        rec.loaded = true;
        this.o.redraw();
      };
      el.onerror = () => this.o.unplayable(asset.id);
      el.src = url;
      this.images.set(asset.id, rec);
      i = rec;
    }
    return i.loaded ? i.el : undefined;
  }

  private makeEntry(url: string, assetId: string, soundOnly: boolean): Entry {
    const el = soundOnly ? document.createElement("audio") : document.createElement("video");
    el.crossOrigin = "anonymous";
    el.preload = "auto";
    el.muted = true;
    if (el instanceof HTMLVideoElement) el.playsInline = true;
    const now = performance.now();
    const e: Entry = {
      el,
      url,
      assetId,
      used: this.tick,
      node: null,
      changes: 0,
      changedAt: -Infinity,
      seeking: false,
      seekStart: 0,
      seekTime: null,
      presented: null,
      lastResync: -Infinity,
      playFrom: null,
      warmed: false,
      warming: false,
      played: false,
      pausedAt: -Infinity,
      quietSince: -Infinity,
      seekTo: 0,
      strays: 0,
      created: now,
      reported: false,
    };
    el.addEventListener("seeked", () => {
      e.changes++;
      e.changedAt = performance.now();
      if (e.seeking) {
        const took = performance.now() - e.seekStart;
        e.seekTime = e.seekTime === null ? took : 0.7 * e.seekTime + 0.3 * took;
        this.stats.seeks++;
        this.stats.seekMs += took;
        // A seek that met a play still winding down (some engines go on showing frames after a
        // pause) may be answered with another time and a picture after the one asked for: such an
        // element is sought again before its picture is taken for the playhead's.
        if (el.paused && Math.abs(el.currentTime - e.seekTo) > SEEK_SLACK && e.strays < SEEK_TRIES) {
          e.strays++;
          e.played = true;
          e.pausedAt = e.quietSince = performance.now();
        } else e.strays = 0;
      }
      e.seeking = false;
      this.o.redraw();
    });
    el.addEventListener("loadeddata", () => {
      e.changes++;
      e.changedAt = performance.now();
      if (el instanceof HTMLVideoElement && el.videoWidth === 0 && !soundOnly) this.report(e);
      this.o.redraw();
    });
    el.addEventListener("loadedmetadata", () => this.o.redraw());
    el.addEventListener("error", () => this.report(e));
    if (el instanceof HTMLVideoElement && "requestVideoFrameCallback" in el) {
      const onFrame = (at: number, meta: VideoFrameCallbackMetadata) => {
        e.presented = {
          mediaTime: meta.mediaTime,
          at: meta.expectedDisplayTime ?? at,
          frames: meta.presentedFrames,
          seen: performance.now(),
        };
        if (e.played && el.paused) e.quietSince = performance.now();
        if (this.disposed) return;
        this.o.redraw();
        el.requestVideoFrameCallback(onFrame);
      };
      el.requestVideoFrameCallback(onFrame);
    }
    el.src = url;
    this.stats.elements.add(el);
    return e;
  }

  private disposed = false;

  private report(e: Entry): void {
    if (e.reported) return;
    e.reported = true;
    this.o.unplayable(e.assetId);
  }

  private drop(e: Entry): void {
    e.el.pause();
    e.node?.disconnect();
    e.el.removeAttribute("src");
    e.el.load();
    this.stats.elements.delete(e.el);
  }

  private trimElements(): void {
    let count = 0;
    for (const e of this.entries.values()) count += e.retiring ? 2 : 1;
    if (count <= MAX_ELEMENTS) return;
    const order = [...this.entries].filter(([, e]) => e.used < this.tick).sort((a, b) => a[1].used - b[1].used);
    for (const [id, e] of order) {
      if (count <= MAX_ELEMENTS) break;
      if (e.retiring) {
        this.drop(e.retiring);
        count--;
      }
      this.drop(e);
      this.entries.delete(id);
      count--;
    }
  }

  private seek(e: Entry, t: number): void {
    if (!e.seeking) e.seekStart = performance.now();
    e.seeking = true;
    e.played = false;
    e.seekTo = t;
    e.el.currentTime = t;
  }

  // ---- voices --------------------------------------------------------------------------

  private voice(clipId: string, trackId: string): Voice {
    const ctx = this.ctx!;
    let v = this.voices.get(clipId);
    if (!v) {
      const input = ctx.createGain();
      const clipGain = ctx.createGain();
      clipGain.gain.value = 0;
      clipGain.channelCount = 2;
      clipGain.channelCountMode = "explicit";
      clipGain.channelInterpretation = "speakers";
      const split = ctx.createChannelSplitter(2);
      const left = ctx.createGain();
      const right = ctx.createGain();
      const merge = ctx.createChannelMerger(2);
      input.connect(clipGain);
      clipGain.connect(split);
      split.connect(left, 0).connect(merge, 0, 0);
      split.connect(right, 1).connect(merge, 0, 1);
      v = {
        input,
        clipGain,
        left,
        right,
        merge,
        split,
        chain: null,
        chainKey: "",
        ops: [],
        mode: null,
        modeSession: -1,
        sources: [],
        sourceKey: "",
        playedTo: null,
        fed: null,
        bus: "",
        used: this.tick,
      };
      this.voices.set(clipId, v);
    }
    if (v.bus !== trackId) {
      v.merge.disconnect();
      v.merge.connect(this.bus(trackId).gain);
      v.bus = trackId;
    }
    v.used = this.tick;
    return v;
  }

  private setEffects(v: Voice, clip: Clip, asset: Asset, sampleRate: number): void {
    const effects = clip.audioEffects ?? [];
    const key = this.effectGeneration + "|" + JSON.stringify(effects) + "|" + clip.duration + "|" + (asset.loudness ?? "");
    if (key === v.chainKey) return;
    v.chainKey = key;
    v.chain?.dispose();
    v.chain = null;
    v.input.disconnect();
    v.ops = effects.length ? audio_ops(effects, { sampleRate, duration: clip.duration, loudness: asset.loudness }) : [];
    if (v.ops.length) {
      v.chain = buildChain(this.ctx!, v.ops);
      v.input.connect(v.chain.input);
      v.chain.output.connect(v.clipGain);
    } else {
      v.input.connect(v.clipGain);
    }
  }

  private stopSource(v: Voice): void {
    for (const source of v.sources) {
      try {
        source.stop();
      } catch {
        // Never started.
      }
      source.disconnect();
    }
    v.sources = [];
    v.sourceKey = "";
    v.playedTo = null;
  }

  private feed(v: Voice, e: Entry | null): void {
    if (v.fed === e) return;
    if (v.fed?.node) v.fed.node.disconnect();
    v.fed = null;
    if (!e || !this.ctx) return;
    try {
      e.node ??= this.ctx.createMediaElementSource(e.el);
      e.node.disconnect();
      e.node.connect(v.input);
      v.fed = e;
    } catch {
      v.fed = null;
    }
  }

  /**
   * Schedules a clip's sound from memory, from `pcm` (the decoded sound at the playhead); once
   * scheduled, the next stretch of a long clip follows on where the last one ends. Answers false
   * when it cannot.
   */
  private schedule(
    v: Voice,
    clip: Clip,
    t: number,
    rate: number,
    path: string,
    range: [number, number],
    pcm: { buffer: AudioBuffer; start: number } | undefined,
    gain: number,
  ): boolean {
    const key = this.session + "|" + clip.start + "|" + clip.in + "|" + clip.duration + "|" + clip.speed;
    if (v.sourceKey === key) {
      this.scheduleNext(v, clip, rate, path, range);
      return true;
    }
    if (!pcm) return false;
    const from = Math.max(t, clip.start);
    const at = this.o.clock.audioTimeFor(from);
    if (!at || at.ctx !== this.ctx) return false;
    this.stopSource(v);
    if (!this.startSource(v, clip, rate, range, pcm, range[0] + Math.max(0, t - clip.start) * clip.speed, at.when)) return false;
    v.sourceKey = key;
    v.clipGain.gain.setValueAtTime(gain, at.when);
    this.stats.soundFromMemory++;
    return true;
  }

  /** Starts a buffer source for the clip at source position `pos` and audio time `when`, up to the end of the range or of `pcm`. */
  private startSource(
    v: Voice,
    clip: Clip,
    rate: number,
    range: [number, number],
    pcm: { buffer: AudioBuffer; start: number },
    pos: number,
    when: number,
  ): boolean {
    const ctx = this.ctx!;
    const speed = clip.speed * rate;
    if (when < ctx.currentTime) {
      pos += (ctx.currentTime - when) * speed;
      when = ctx.currentTime;
    }
    // The cache's tolerance: a buffer may start a hair after the position it covers.
    const offset = Math.max(0, pos - pcm.start);
    const length = Math.min(range[1] - pos, pcm.buffer.duration - offset);
    if (length <= 0 || pos - pcm.start < -0.002) return false;
    try {
      const src = ctx.createBufferSource();
      src.buffer = pcm.buffer;
      src.playbackRate.value = speed;
      src.connect(v.input);
      src.start(when, offset, length);
      // A source that has played out is let go.
      src.onended = () => {
        const i = v.sources.indexOf(src);
        if (i >= 0) v.sources.splice(i, 1);
        src.disconnect();
      };
      v.sources.push(src);
      v.playedTo = { pos: pos + length, when: when + length / speed };
      return true;
    } catch {
      return false;
    }
  }

  /**
   * A long clip's next stretch, started where the scheduled sound ends once it is decoded; only
   * within PCM_AHEAD of then, as sound further on is not kept yet.
   */
  private scheduleNext(v: Voice, clip: Clip, rate: number, path: string, range: [number, number]): void {
    const next = v.playedTo;
    const now = this.ctx!.currentTime;
    if (!next || next.pos >= range[1] - 0.001 || next.when - now > PCM_AHEAD) return;
    // Sound that came too late to follow on at once joins where the clip then is.
    const pos = next.pos + Math.max(0, now - next.when) * clip.speed * rate;
    const pcm = this.pcmFor(path, range[0], range[1], pos);
    if (pcm) this.startSource(v, clip, rate, range, pcm, pos, Math.max(now, next.when));
  }

  // ---- sync ----------------------------------------------------------------------------

  sync(project: Project, t: number, playing: boolean, rate: number): void {
    this.tick++;
    const now = performance.now();
    if (playing !== this.lastPlaying || (playing && rate !== this.lastRate)) {
      this.session++;
      for (const v of this.voices.values()) this.stopSource(v);
    }
    this.lastPlaying = playing;
    this.lastRate = rate;
    if (t !== this.lastT) {
      this.movedAt = now;
      if (!playing) {
        if (this.redrawTimer) clearTimeout(this.redrawTimer);
        this.redrawTimer = setTimeout(() => {
          this.redrawTimer = null;
          this.o.redraw();
        }, REDRAW_AFTER_MS);
      }
    }
    this.lastT = t;
    const settled = playing || now - this.movedAt >= SETTLE_MS;
    // The sound device opens once the project has something to hear: opening it can hold the
    // page for seconds (a sound server that is slow or absent), and an empty project's first
    // frame needs none. While stopped it also waits for the first whole picture. Play opens it
    // in any case.
    const ctx = this.ctx ?? ((playing || this.soundAllowed) && project.assets.some(hasSound) ? this.ensureAudio(false) : null);
    const starting = playing && this.o.clock.isStarting();
    const anchoredAudio = this.o.clock.anchoredToAudio();
    const clockNow = playing ? this.o.clock.clockTime(now) : undefined;
    const fps = project.settings.fps;
    const frame = frame_duration(fps);
    this.rollingWanted = 0;
    this.rolling = 0;
    this.leader = null;
    const used = new Set<Entry>();
    this.pictured = new Set();
    const usedVoices = new Set<Voice>();
    const assets = new Map(project.assets.map((a) => [a.id, a]));

    for (const track of project.tracks) {
      const picture = track.kind === "video" && !track.hidden;
      const soundCapable = track.kind !== "text";
      if (!picture && !soundCapable) continue;
      const audible = is_audible(project, track);
      track.clips.forEach((clip, index) => {
        const asset = clip.assetId ? assets.get(clip.assetId) : undefined;
        if (!asset || asset.kind === "image") return;
        const sounds = soundCapable && asset.hasAudio && !clip.audioDetached && audible;
        const end = clip.start + clip.duration;
        const path = this.o.pathOf(asset);
        const lag = soundLead(asset, path);
        const range: [number, number] = [clip.in + lag, Math.min(clip.out, clip.in + clip.duration * clip.speed) + lag];
        // The source positions heard now and PCM_AHEAD from now (a long clip is decoded in windows).
        const sourceAt = (time: number) => Math.min(range[1], range[0] + Math.max(0, time - clip.start) * clip.speed);
        const pos = sourceAt(t);
        if (sounds && ctx && clip.start <= t + PCM_AHEAD && end > t) {
          this.pcmFor(path, range[0], range[1], sourceAt(t + PCM_AHEAD));
          this.pcmFor(path, range[0], range[1], pos);
        }
        const half = (clip.transitionIn?.duration ?? 0) / 2;
        const nextHalf = track.main ? (track.clips[index + 1]?.transitionIn?.duration ?? 0) / 2 : 0;
        if (t < clip.start - (playing ? PREROLL : 0) - half || t > end + Math.max(0.25, nextHalf)) return;
        const smooth = isSmooth(clip, rate);
        const inside = t >= clip.start && t < end;
        let mode: Voice["mode"] = null;
        let v: Voice | undefined;
        if (sounds && ctx) {
          v = this.voice(clip.id, track.id);
          usedVoices.add(v);
          this.setEffects(v, clip, asset, ctx.sampleRate);
          const failed = this.pcmFailed(path, range[0], range[1], pos);
          const pcm = failed ? undefined : this.pcmFor(path, range[0], range[1], pos);
          if (starting && smooth && t >= clip.start - 0.5 && t < end && !failed) {
            this.rollingWanted++;
            if (pcm) this.rolling++;
          }
          const gain = playing ? clipGainAt(project, track, clip, t, v.chain) : 0;
          // A context that does not run (a device not open yet, no gesture) carries no sound: an
          // element fed into it is held back by it in some engines, picture and all.
          if (playing && !starting && v.modeSession !== this.session && ctx.state === "running") {
            const pitchBound = clip.keepPitch && Math.abs(clip.speed - 1) > 0.001;
            const bufferPossible = anchoredAudio && smooth && !pitchBound && !failed;
            if (bufferPossible && pcm) {
              v.mode = "buffer";
              v.modeSession = this.session;
            } else if (!(bufferPossible && !pcm && clip.start - t > 1)) {
              v.mode = "element";
              v.modeSession = this.session;
              this.stats.soundFromElements++;
            }
          }
          mode = playing && v.modeSession === this.session ? v.mode : null;
          if (mode === "buffer") {
            if (!this.schedule(v, clip, t, rate, path, range, pcm, gain)) {
              v.mode = "element";
              mode = "element";
            } else if (inside) {
              v.clipGain.gain.setTargetAtTime(gain, ctx.currentTime, 0.01);
            }
          }
          if (mode !== "element") this.feed(v, null);
          if (mode === "element") v.clipGain.gain.setTargetAtTime(gain, ctx.currentTime, 0.01);
          else if (!playing) v.clipGain.gain.setTargetAtTime(0, ctx.currentTime, 0.01);
          const p = pan_gains(clip.pan, track.pan ?? 0);
          v.left.gain.value = p.left;
          v.right.gain.value = p.right;
        }

        // A single picture that decoded frames can draw needs no element of its own: some engines
        // never show a one-frame track at all.
        const needsPicture = picture && asset.kind === "video" && !stillFromFrames(asset, path);
        const carries = mode === "element";
        if (!needsPicture && !carries) return;
        this.element(clip, asset, !needsPicture);
        const e = this.entries.get(clip.id)!;
        used.add(e);
        if (e.retiring) used.add(e.retiring);
        if (needsPicture && !playing) this.pictured.add(e);
        e.el.muted = !carries;
        if (carries && v) this.feed(v, e);
        else if (v && v.fed === e) this.feed(v, null);
        this.checkPlayable(e, needsPicture, now);

        // The shorter length known: a file that holds less than its header says (a download cut
        // short) is measured by the probe, while the element goes by the header. The element's
        // times are the source's moved by where its engine puts the first picture, which waits
        // for an MP4's edit list to be read.
        const edit = needsPicture || carries ? (this.o.editLead?.(asset) ?? 0) : 0;
        if (edit === undefined) return;
        const lead = needsPicture || carries ? elementLead(asset, path, edit) : 0;
        const lengths = [asset.duration, e.el.duration - lead].filter((d) => Number.isFinite(d) && d > 0);
        const mediaDuration = lengths.length > 0 ? Math.min(...lengths) : 0;
        const lastSeekable = last_picture_time(mediaDuration, asset.fps);
        let wanted = source_time_at(clip, t);
        let early = false;
        const toStart = clip.start - t;
        if (playing && smooth && toStart > 0 && toStart <= Math.min(EARLY_START, clip.in / clip.speed) + 0.1) {
          wanted = Math.max(0, clip.in - toStart * clip.speed);
          early = true;
        }
        wanted = Math.min(wanted, lastSeekable);
        const el = e.el;
        const at = el.currentTime - lead;
        if (playing && smooth && (inside || early)) {
          e.warming = false;
          this.rollingWanted++;
          if (el.paused) {
            el.playbackRate = clip.speed * rate;
            el.preservesPitch = clip.keepPitch;
            if (Math.abs(at - wanted) > frame / 2) this.seek(e, wanted + lead);
            e.playFrom = { time: el.currentTime, frames: e.presented?.frames ?? 0 };
            e.played = false;
            void el.play().catch(() => undefined);
          } else if (!e.seeking && !el.seeking) {
            // Rolling once it has moved: some engines take a while from play() to the first new
            // frame, and the clock starts with the picture rather than ahead of it.
            const from = e.playFrom;
            if (from && (el.currentTime !== from.time || (e.presented?.frames ?? 0) !== from.frames)) e.playFrom = null;
            if (el.readyState >= 2 && !e.playFrom) this.rolling++;
            if (needsPicture && inside && !this.leader) this.leader = { e, clip, lead };
            if (inside && clockNow !== undefined) this.steer(e, clip, rate, wanted, lastSeekable, now, lead);
          }
        } else {
          // Stopped (or stepped by seeks), the picture is sought where the scene builder looks for
          // it, a little into the playhead's frame: a frame's start is kept rounded (to microseconds
          // by some engines, to milliseconds by some containers), and an element sought to the exact
          // start of one kept late shows the frame before. It is sought no further than the last
          // one: a file's sound may go on past it, and some engines show none there. Playing, an
          // element runs on to the file's end, its sound with it.
          if (needsPicture)
            wanted = Math.max(0, Math.min(picture_time_at(clip, t), last_picture_time(pictured_length(asset, mediaDuration), asset.fps)));
          if (!el.paused) {
            this.pause(e, now);
            return;
          }
          if (e.played) {
            // Sought back only once the pause has taken: no seek running, and no new frame shown
            // for a while (the engine may go on showing frames after it said it paused).
            const quiet = Math.max(e.pausedAt, now - e.pausedAt < QUIET_MAX_MS ? e.quietSince : -Infinity);
            const left = el.seeking ? WARM_SEEK_MS : WARM_SEEK_MS - (now - quiet);
            if (left > 0) {
              // A timer may fire a little before the page's clock says it is due: ask again for the
              // rest, or nothing would redraw a stopped viewer and the element would stay away.
              setTimeout(() => !this.disposed && this.o.redraw(), Math.ceil(left));
              return;
            }
          } else if (
            needsPicture &&
            !playing &&
            settled &&
            this.soundAllowed &&
            el.readyState >= HAVE_METADATA &&
            Math.abs(at - wanted) <= frame / 3 &&
            this.warm(e)
          ) {
            // Played from where it stands at the playhead, and sought back once paused; a seek
            // made now would meet the play.
            return;
          }
          // Sought only once it knows its length: some engines answer a seek made before then with
          // "seeked" and the time asked for, and show the first picture.
          if (el.readyState < HAVE_METADATA) return;
          if (e.played && (needsPicture || settled)) {
            // Sought even where its time says it is there already; to a hair past the playhead's
            // frame start when the time is that exactly, as an engine may take a seek to the time
            // it reports as done without moving the picture.
            this.seek(e, el.currentTime === wanted + lead ? wanted + lead + SEEK_NUDGE : wanted + lead);
          } else if ((needsPicture || settled) && Math.abs(at - wanted) > frame / 3 && !(e.seeking && Math.abs(at - wanted) < frame / 3)) {
            this.seek(e, wanted + lead);
          }
        }
      });
    }

    for (const e of this.entries.values()) {
      if (!used.has(e) && !e.el.paused) this.pause(e, now);
    }
    for (const [id, v] of this.voices) {
      if (usedVoices.has(v)) continue;
      this.stopSource(v);
      this.feed(v, null);
      if (this.ctx) v.clipGain.gain.setTargetAtTime(0, this.ctx.currentTime, 0.01);
      if (this.tick - v.used > VOICE_IDLE_TICKS) {
        v.chain?.dispose();
        v.merge.disconnect();
        this.voices.delete(id);
      }
    }
    this.trimElements();
  }

  /**
   * Plays a stopped element for a moment, once, after the first whole picture: some engines
   * open their playing pipeline only on the first play, holding the page for a while, which
   * would otherwise fall on the user's Play. The next frame pauses it and seeks it back.
   */
  private warm(e: Entry): boolean {
    const el = e.el;
    if (e.warmed || e.seeking || el.seeking || el.readyState < 3) return false;
    e.warmed = true;
    e.warming = true;
    el.muted = true;
    void el
      .play()
      .then(() => {
        if (!this.disposed) this.o.redraw();
      })
      .catch(() => undefined);
    return true;
  }

  /**
   * Pauses a playing element. It is sought back to the playhead a moment after the pause has
   * taken (some engines drop a seek that comes with it), wherever its time says it is.
   */
  private pause(e: Entry, now: number): void {
    e.el.pause();
    e.warming = false;
    e.played = true;
    e.pausedAt = e.quietSince = now;
    setTimeout(() => !this.disposed && this.o.redraw(), WARM_SEEK_MS);
  }

  private checkPlayable(e: Entry, picture: boolean, now: number): void {
    if (e.reported) return;
    const el = e.el;
    if (picture && el instanceof HTMLVideoElement && el.readyState >= 2 && el.videoWidth === 0) return this.report(e);
    if (picture && now - e.created > UNPLAYABLE_MS && (el.readyState < 2 || (el instanceof HTMLVideoElement && el.videoWidth === 0)))
      this.report(e);
  }

  private steer(e: Entry, clip: Clip, rate: number, wanted: number, lastSeekable: number, now: number, lead: number): void {
    const el = e.el;
    const at = el.currentTime - lead;
    const p = e.presented;
    // Presented frames are timed on the page's clock only in Chromium-based views; elsewhere the
    // element's own time is what can be compared.
    const fresh = this.fine && p && now - p.seen < 150;
    let drift: number;
    if (fresh) {
      const when = this.o.clock.clockTime(p.at);
      drift = when === undefined ? at - wanted : p.mediaTime - lead - (clip.in + (when - clip.start) * clip.speed);
    } else {
      drift = at - wanted;
    }
    const d = this.stats.drift;
    d.count++;
    d.total += Math.abs(drift);
    d.max = Math.max(d.max, Math.abs(drift));
    const tolerance = (fresh ? 0.15 : 0.3) * Math.max(1, rate);
    const plain = clip.speed * rate;
    if (Math.abs(drift) > tolerance) {
      if (now - e.lastResync < RESYNC_MS) return;
      e.lastResync = now;
      const ahead = Math.min(0.5, (e.seekTime ?? 80) / 1000) * rate;
      this.seek(e, Math.min(lastSeekable, wanted + ahead) + lead);
      el.playbackRate = plain;
      this.stats.hardResyncs++;
      return;
    }
    if (!this.fine || !fresh) return;
    let r = plain;
    if (Math.abs(drift) > 0.004) r = plain * (1 + Math.max(-0.06, Math.min(0.06, -2 * drift)));
    r = Math.round(r * 100) / 100;
    if (Math.abs(r - el.playbackRate) > 0.005) el.playbackRate = r;
  }

  pauseAll(): void {
    for (const e of this.entries.values()) e.el.pause();
    for (const v of this.voices.values()) this.stopSource(v);
  }

  dispose(): void {
    this.disposed = true;
    if (this.redrawTimer) clearTimeout(this.redrawTimer);
    for (const e of this.entries.values()) {
      if (e.retiring) this.drop(e.retiring);
      this.drop(e);
    }
    this.entries.clear();
    for (const v of this.voices.values()) {
      this.stopSource(v);
      v.chain?.dispose();
    }
    this.voices.clear();
    for (const i of this.images.values()) i.el.src = "";
    this.images.clear();
    this.pcmCache?.dispose();
    void this.ctx?.close().catch(() => undefined);
    this.ctx = null;
    if (current === this) current = null;
  }
}
