// The sound of an export as ffmpeg filters: each heard clip's chain (trim, reverse, speed,
// effects, volume, pan, fades and cross-fades, delay to its place), their mix over silence,
// and the optional loudness normalisation. Cross-fades take the same handles as the
// picture's transitions, so sound and picture blend at the same moments.
import { audio_filter } from "../audio_effects/filter";
import { is_audible, pan_gains } from "../edit/tracks";
import type { Asset, Clip, Track } from "../project/types";
import { type ExportContext, filter_number as n, keyframe_expression } from "./graph";
import { clip_asset, clip_handles, counts_from_streams_read, first_picture, half_transition } from "./video";

const EPS = 0.000001;

/** Factors for chained atempo filters (each within 0.5 … 2) whose product is the speed. */
export function atempo_factors(speed: number): number[] {
  const out: number[] = [];
  let s = speed;
  while (s > 2 + EPS) {
    out.push(2);
    s /= 2;
  }
  while (s < 0.5 - EPS) {
    out.push(0.5);
    s *= 2;
  }
  if (Math.abs(s - 1) > EPS || out.length === 0) out.push(s);
  return out;
}

/** The asset whose sound the clip contributes, or undefined. */
export function clip_audio_asset(ctx: ExportContext, track: Track, clip: Clip): Asset | undefined {
  if (!is_audible(ctx.p, track) || track.kind === "text" || clip.freeze === true) return undefined;
  if (clip.assetId === undefined) return undefined;
  const asset = clip_asset(ctx, clip);
  if (!asset || asset.kind === "image" || !asset.hasAudio) return undefined;
  if (track.kind === "video" && clip.audioDetached) return undefined;
  return asset;
}

/**
 * The clip's sound, placed on the timeline from 0; or, given `samples`, exactly that many
 * samples from the clip's own start, for joining with its neighbours.
 */
export function clip_audio_chain(ctx: ExportContext, track: Track, clip: Clip, asset: Asset, samples?: number): string {
  const SR = ctx.p.settings.sampleRate;
  let wantHead = 0;
  let wantTail = 0;
  let next: Clip | undefined;
  if (track.main) {
    const i = track.clips.indexOf(clip);
    next = track.clips[i + 1];
    wantHead = half_transition(ctx, clip);
    if (next?.transitionIn) wantTail = next.transitionIn.duration - half_transition(ctx, next);
  }
  const h = clip_handles(ctx, clip, wantHead, wantTail);
  const sp = clip.speed;
  const start = clip.reverse ? clip.in - h.tail * sp : clip.in - h.head * sp;
  const end = clip.reverse ? clip.out + h.head * sp : clip.out + h.tail * sp;
  // Source times count from the first picture, ffmpeg's from the file's start time. An MPEG
  // stream's sound read alone would count from its own first packet, which the asset does not
  // record: moved on by a second, it counts from the file's start time again.
  const moved = counts_from_streams_read(asset) ? 1 : 0;
  const lag = first_picture(asset) + moved;
  const cut = sound_cut(SR, clip, h, start, end, lag);
  // Joined at its own speed, a piece is cut from one sound of the file brought to the project's
  // rate as it is read: the very samples of the grid a mixed clip resamples from a whole second
  // short of itself. A sped piece takes its own opening, as a mixed clip does: its stretch is
  // laid from a start of its own, which the piece before it in a shared read would not reach.
  const joined = samples !== undefined && sp === 1;
  const B = cut.W * SR + cut.A;
  // The sound reads its own opening of the file, without the picture: the mix pulls every
  // clip's sound from the start, and through a shared opening that would decode the pictures
  // of the whole file ahead of the picture graph and hold them until their clips come. Only the
  // pieces joined end to end are read one after another; each mixed clip has its own.
  const s = ctx.sources.piece(
    "sound:" + asset.path,
    asset.path,
    [...(moved ? ["-itsoffset", String(moved)] : []), "-vn", "-i", asset.path],
    "a",
    joined ? [Math.max(0, B) / SR, (B + cut.N) / SR] : [Math.max(0, start) + lag, end + lag],
    joined ? "main" : undefined,
    asset.startTime,
    0,
    joined ? resampled(SR) : undefined,
  );
  const f: string[] = [];
  if (joined) {
    f.push("atrim=start_pts=" + Math.max(0, B) + ":end_pts=" + (B + cut.N), "asetpts=PTS-STARTPTS");
    // Samples before the file's start time are silence in their place.
    if (B < 0) f.push("adelay=delays=" + -B + "S:all=1");
    // A sound that ends before the window does is silence up to there (backwards, that comes first).
    f.push("apad=whole_len=" + cut.N, "atrim=end_sample=" + cut.N);
    if (clip.reverse) f.push("areverse");
  } else {
    f.push(...placed_sound(SR, clip, cut));
  }
  const M = "atrim=end_sample=" + cut.N;
  // A mono sound plays at its own level on both sides, as the preview plays it; the resampler's
  // own up-mix would put it 3 dB lower on each.
  if (asset.audioChannels === 1) f.push("pan=stereo|c0=c0|c1=c0");
  f.push("aformat=sample_fmts=fltp:sample_rates=" + SR + ":channel_layouts=stereo", M, "asetpts=PTS-STARTPTS");
  const X = audio_filter(clip.audioEffects ?? [], {
    sampleRate: SR,
    duration: clip.duration,
    head: h.head,
    filters: ctx.filters,
    label: () => ctx.graph.label(),
    loudness: asset.loudness,
  });
  if (X !== "") f.push(X, M, "asetpts=PTS-STARTPTS");
  const G = Math.pow(10, track.gainDb / 20);
  const vk = clip.keyframes?.volume;
  if (Array.isArray(vk) && vk.length > 0) {
    f.push("volume='" + n(G) + "*(" + keyframe_expression(vk, (v) => v, "(t-" + n(h.head) + ")") + ")':eval=frame");
  } else if (clip.volume * G !== 1) {
    f.push("volume=" + n(clip.volume * G));
  }
  const tp = track.pan ?? 0;
  if (clip.pan !== 0 || tp !== 0) {
    const g = pan_gains(clip.pan, tp);
    f.push("pan=stereo|c0=" + n(g.left) + "*c0|c1=" + n(g.right) + "*c1");
  }
  if (clip.fadeIn > 0) f.push("afade=t=in:st=" + n(h.head) + ":d=" + n(clip.fadeIn));
  if (clip.fadeOut > 0) f.push("afade=t=out:st=" + n(h.head + clip.duration - clip.fadeOut) + ":d=" + n(clip.fadeOut));
  if (track.main && clip.transitionIn && wantHead > 0) {
    f.push("afade=t=in:st=" + n(wantHead - h.head) + ":d=" + n(clip.transitionIn.duration) + ":curve=qsin");
  }
  if (track.main && next?.transitionIn) {
    f.push(
      "afade=t=out:st=" + n(h.head + clip.duration - half_transition(ctx, next)) + ":d=" + n(next.transitionIn.duration) + ":curve=qsin",
    );
  }
  if (samples !== undefined) {
    // Padding a sound that gave no samples (a frame of a slowed clip) makes samples without
    // timestamps, and the join stops the whole sound there: they are stamped afresh.
    f.push("apad=whole_len=" + samples, "atrim=end_sample=" + samples, "asetpts=N/SR/TB");
    return ctx.graph.add([s], f.join(","));
  }
  const D = timeline_sample(clip.start - h.head, SR);
  if (D > 0) f.push("adelay=delays=" + D + "S:all=1");
  return ctx.graph.add([s], f.join(","));
}

/**
 * The timeline sample at or after which a moment's sound begins: the nearest, a tie (and a
 * hair short of one, as times summed in seconds land) going later, so that a cut and the end
 * of the clip before it name the same sample however they were summed.
 */
export function timeline_sample(t: number, SR: number): number {
  return nearest_sample(t * SR);
}

function nearest_sample(x: number): number {
  return Math.floor(x + 0.5 + 0.0001);
}

/** Where a clip's sound is cut from its file's sound at the project's rate (and speed). */
interface SoundCut {
  /** The whole second of the file from which that sound is made (0: its start). */
  W: number;
  /** The clip's first sample in it, counted from W (backwards: the sample after its last). */
  A: number;
  /** The clip's samples of the timeline. */
  N: number;
}

/**
 * A resampler's options that count a sound's samples on from its first packet's time (filling
 * the file's start time up to it with silence), whatever the later packets' rounded stamps say.
 */
const COUNTED = "osf=fltp:min_comp=0.00001:min_hard_comp=0.005:first_pts=0";

/** The resampler that brings a file's sound to the project's rate from its start time. */
function resampled(SR: number): string {
  return "aresample=" + SR + ":" + COUNTED;
}

function gcd(a: number, b: number): number {
  while (b > 0) [a, b] = [b, a % b];
  return a;
}

/**
 * A clip's sound from the opening of its file to exactly the clip's samples of the timeline,
 * [timeline_sample(first moment), timeline_sample(end)). The opening is brought to the
 * project's rate (and speed) from its start before it is cut, so every clip of a file cuts
 * one run of samples: the two halves of a split take neighbouring samples of it, where a cut
 * at each half's own time in seconds would start each on a grid of its own. Each sample is the
 * source's at the time its timeline sample names, to within half a sample.
 */
function sound_cut(SR: number, clip: Clip, h: { head: number; tail: number }, start: number, end: number, lag: number): SoundCut {
  const sp = clip.speed;
  const t0 = clip.start - h.head;
  const K0 = timeline_sample(t0, SR);
  const N = timeline_sample(clip.start + clip.duration + h.tail, SR) - K0;
  // The source time at the clip's first timeline sample, forwards from the window's start or
  // backwards from its end, in samples of the opening as sped: sample m of it is heard m / SR
  // seconds into the sped sound, from the file's start time.
  const at = clip.reverse ? end - (K0 / SR - t0) * sp : start + (K0 / SR - t0) * sp;
  // The sound may start from a whole second short of the clip, sparing the resampling of the
  // file before it, wherever every such start keeps one grid: each rate's samples fall on whole
  // seconds; sped by a change of rate R, on the seconds whose samples at the project's rate also
  // fall on the grid of R. Stretched to keep its pitch, a sound's windows are laid from its
  // start and follow all that came before: only the file's start keeps every clip on one grid.
  const latest = Math.max(0, Math.floor(Math.min(at, start) + lag) - 1);
  let W = 0;
  if (sp === 1) W = latest;
  else if (!clip.keepPitch && Number.isInteger(Number(n(SR * sp)))) {
    const R = Number(n(SR * sp));
    const q = R / gcd(R, SR * SR);
    W = Math.floor(latest / q) * q;
  }
  const first = nearest_sample(((at + lag - W) * SR) / sp);
  // Forwards the clip takes [first, first + N); backwards [first - N, first) from its end.
  return { W, A: clip.reverse ? first - N : first, N };
}

/** A mixed clip's sound (or a sped piece's): its own opening made into the samples `cut` names. */
function placed_sound(SR: number, clip: Clip, cut: SoundCut): string[] {
  const sp = clip.speed;
  const { W, A, N } = cut;
  // Matroska stamps each packet to the millisecond, so a trim by those stamps would start up to
  // a millisecond off the samples counted from the file's start: they are stamped afresh from
  // the first packet's time first (a copy, at the file's own rate).
  const f: string[] = W > 0 ? ["aresample=" + COUNTED, "atrim=start=" + W, "asetpts=PTS-" + W + "/TB"] : [];
  // From that start: a sound that starts later begins with silence, and the resampler's grid
  // is the same for every clip of the file.
  f.push(resampled(SR));
  if (sp !== 1) {
    if (clip.keepPitch) for (const a of atempo_factors(sp)) f.push("atempo=" + n(a));
    else f.push("asetrate=" + n(SR * sp), "aresample=" + SR);
  }
  f.push("asetpts=N/SR/TB", "atrim=start_sample=" + Math.max(0, A) + ":end_sample=" + (A + N), "asetpts=PTS-STARTPTS");
  // Samples before the file's start time are silence in their place.
  if (A < 0) f.push("adelay=delays=" + -A + "S:all=1");
  // A sound that ends before the window does is silence up to there (backwards, that comes first).
  f.push("apad=whole_len=" + N, "atrim=end_sample=" + N);
  if (clip.reverse) f.push("areverse");
  return f;
}

/**
 * A main track of plain cuts (back to back from 0, no transitions) as one sound: its clips'
 * sounds and silences joined end to end. Mixing each clip delayed to its place makes the mix
 * pull every clip's sound at once, which for hundreds of cuts costs more than the picture.
 * Undefined when the track does not qualify.
 */
function main_track_sound(ctx: ExportContext, track: Track): string | undefined {
  if (ctx.direct === false || !track.main || track.clips.length < 2) return undefined;
  const SR = ctx.p.settings.sampleRate;
  let end = 0;
  for (const clip of track.clips) {
    if (clip.transitionIn || Math.abs(clip.start - end) > EPS) return undefined;
    end = clip.start + clip.duration;
  }
  // Decided before any piece joins the graph: a silence left unused there fails the whole job.
  if (!track.clips.some((clip) => clip_audio_asset(ctx, track, clip) !== undefined)) return undefined;
  const pieces: string[] = [];
  for (const clip of track.clips) {
    // The same samples of the timeline as the clip mixed would take.
    const N = timeline_sample(clip.start + clip.duration, SR) - timeline_sample(clip.start, SR);
    if (N <= 0) continue;
    const asset = clip_audio_asset(ctx, track, clip);
    pieces.push(
      asset
        ? clip_audio_chain(ctx, track, clip, asset, N)
        : ctx.graph.add([], "anullsrc=r=" + SR + ":cl=stereo,aformat=sample_fmts=fltp,atrim=end_sample=" + N),
    );
  }
  return ctx.graph.add(pieces, "concat=n=" + pieces.length + ":v=0:a=1");
}

/** The finished sound of DURATION seconds. */
export function audio_graph(ctx: ExportContext, DURATION: number): string {
  const SR = ctx.p.settings.sampleRate;
  const parts = [ctx.graph.add([], "anullsrc=r=" + SR + ":cl=stereo:d=" + n(DURATION))];
  for (const track of ctx.p.tracks) {
    const joined = main_track_sound(ctx, track);
    if (joined !== undefined) {
      parts.push(joined);
      continue;
    }
    for (const clip of track.clips) {
      const asset = clip_audio_asset(ctx, track, clip);
      if (asset) parts.push(clip_audio_chain(ctx, track, clip, asset));
    }
  }
  let out = parts[0];
  if (parts.length > 1) out = ctx.graph.add(parts, "amix=inputs=" + parts.length + ":normalize=0:duration=longest:dropout_transition=0");
  // The resampler names its layout: this ffmpeg cannot choose one after loudnorm for some encoders.
  if (ctx.s.loudness !== undefined)
    out = ctx.graph.add([out], "loudnorm=I=" + n(ctx.s.loudness) + ":TP=-1.5:LRA=11,aresample=" + SR + ":ochl=stereo");
  return out;
}
