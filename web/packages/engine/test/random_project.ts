// Random edit sequences on a small project, seeded so that a failing run can be repeated: the
// edit tests check every document they reach, the export tests export some of them.
import {
  add_adjustment,
  add_bin,
  add_caption_track,
  add_colour,
  add_marker,
  add_shape,
  add_sticker,
  add_text,
  add_track,
  append_clip,
  close_gaps,
  connect_clip,
  cut_to_beat,
  delete_clips,
  detach_audio,
  duplicate_clips,
  freeze_frame,
  insert_clip,
  move_clips,
  move_to_bin,
  overwrite_clip,
  remove_bin,
  remove_caption,
  remove_keyframe,
  remove_marker,
  remove_track,
  roll_edit,
  set_asset_label,
  set_keyframe,
  set_reverse,
  set_speed,
  set_track_props,
  slide_clip,
  slip_clip,
  split_clips,
  trim_at,
  trim_end,
  trim_start,
  update_caption,
  update_clip,
  update_marker,
  type Clip,
  type Project,
} from "../src/index";
import { asset, colour, media, project, title } from "./fixtures/timeline";

/** A small seeded generator (mulberry32), so that a failing run can be repeated. */
export function generator(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(xs: readonly T[]): T => xs[int(xs.length)];
  // Times on the frame grid, between frames, and a few outside the timeline.
  const time = () => pick([int(900) / 30, next() * 30, -1 - next(), 40 + next()]);
  return { next, int, pick, time, bool: () => next() < 0.5 };
}

export type Random = ReturnType<typeof generator>;

export function start_project(): Project {
  const beats = Array.from({ length: 60 }, (_, i) => i * 0.5);
  return project({
    assets: [
      asset("v", "video", 12),
      asset("w", "video", 4, { hasAudio: false }),
      asset("song", "audio", 30, { beats: { bpm: 120, beats, downbeats: beats.filter((_, i) => i % 4 === 0), confidence: 1 } }),
      asset("pic", "image", 0),
    ],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("t1", 1, 2), title("t2", 6, 1)] },
      { name: "Video 1", clips: [media("o1", 2, 3, "v", { in: 1, out: 4 }), colour("o2", 8, 2)] },
      {
        name: "Main",
        main: true,
        clips: [
          media("a", 0, 4, "v", {
            fadeIn: 1,
            keyframes: {
              x: [
                { t: 0, v: 0, ease: "linear" },
                { t: 4, v: 10, ease: "easeIn" },
              ],
            },
          }),
          media("b", 4, 3, "w", { transitionIn: { kind: "fade", duration: 0.5 } }),
          media("c", 7, 5, "pic", { in: 0, out: 5 }),
        ],
      },
      { kind: "audio", name: "Audio 1", clips: [media("m", 0, 12, "song")] },
    ],
  });
}

export function all_clips(p: Project): Clip[] {
  return p.tracks.flatMap((t) => t.clips);
}

/** One random edit of the project. */
export function random_edit(p: Project, r: Random): Project {
  const clips = all_clips(p);
  const id = () => (clips.length > 0 && r.next() < 0.95 ? r.pick(clips).id : "missing");
  const ids = () => Array.from({ length: 1 + r.int(3) }, id);
  const track = () => (r.next() < 0.95 ? r.pick(p.tracks).id : "missing");
  const assetId = () => r.pick(["v", "w", "song", "pic"]);
  const neighbour = () => {
    const t = r.pick(p.tracks);
    const i = r.int(Math.max(1, t.clips.length - 1));
    return [t.clips[i]?.id ?? "missing", t.clips[i + 1]?.id ?? "missing"] as const;
  };
  const edits: (() => Project)[] = [
    () => split_clips(p, r.time()),
    () => split_clips(p, r.time(), ids()),
    () => trim_start(p, id(), r.time(), { ripple: r.bool() }),
    () => trim_end(p, id(), r.time(), { ripple: r.bool() }),
    () => trim_at(p, r.time(), r.pick(["start", "end"])),
    () => roll_edit(p, ...neighbour(), r.time()),
    () => slip_clip(p, id(), r.next() * 6 - 3),
    () => slide_clip(p, id(), r.next() * 4 - 2),
    () => freeze_frame(p, id(), r.time(), r.next() * 3),
    () => move_clips(p, ids(), { deltaTime: r.next() * 10 - 5, toTrackId: r.bool() ? track() : undefined }),
    () => delete_clips(p, ids(), { ripple: r.bool() }),
    () => duplicate_clips(p, ids()),
    () => close_gaps(p, track()),
    () =>
      update_clip(
        p,
        id(),
        r.pick([
          { speed: r.pick([0.5, 2, 3, 20]) },
          { duration: r.next() * 6 },
          { in: r.next() * 3, out: 2 + r.next() * 8 },
          { volume: r.next() * 4, fadeIn: r.next() * 3, fadeOut: r.next() * 3 },
          { start: r.time() },
          { transitionIn: { kind: "fade", duration: r.next() * 3 } },
          { reverse: r.bool() },
        ]),
      ),
    () => set_speed(p, id(), r.pick([0.25, 1.5, 4])),
    () => set_reverse(p, id(), r.bool()),
    () => detach_audio(p, id()),
    () => append_clip(p, assetId(), { still: r.next() * 3 }),
    () => insert_clip(p, { assetId: assetId(), at: r.time(), out: 1 + r.next() * 2, trackId: r.bool() ? track() : undefined }),
    () => overwrite_clip(p, { assetId: assetId(), at: r.time(), in: r.next(), out: 2 + r.next() * 2, trackId: track() }),
    () => connect_clip(p, { assetId: assetId(), at: r.time(), kind: r.pick(["video", "audio", undefined]) }),
    () => add_text(p, { at: r.time(), duration: r.next() * 3, trackId: r.bool() ? track() : undefined }),
    () => add_colour(p, { at: r.time(), duration: r.next() * 3, colour: "#38BDF8", trackId: r.bool() ? track() : undefined }),
    () => add_shape(p, { at: r.time(), kind: r.pick(["star", "speech", "blob"]) }),
    () => add_sticker(p, { at: r.time(), set: "twemoji", stickerId: "1f600", animation: "spin" }),
    () => add_adjustment(p, { at: r.time(), trackId: r.bool() ? track() : undefined }),
    () => set_keyframe(p, id(), r.pick(["x", "opacity", "volume"]), r.next() * 4, r.next()),
    () => remove_keyframe(p, id(), "x", r.pick([0, 4, r.next() * 4])),
    () => add_track(p, r.pick(["video", "audio", "text"]), { above: r.bool() }),
    () => remove_track(p, track()),
    () => set_track_props(p, track(), r.pick([{ locked: r.bool() }, { hidden: r.bool() }, { muted: true, pan: 0.5 }])),
    () => add_marker(p, r.time()),
    () => (p.markers.length > 0 ? update_marker(p, r.pick(p.markers).id, { t: r.time() }) : p),
    () => (p.markers.length > 0 ? remove_marker(p, r.pick(p.markers).id) : p),
    () => cut_to_beat(p, { musicClipId: id(), every: 1 + r.int(3), onlyDownbeats: r.next() < 0.2 }),
    () => add_caption_track(p, { captions: [{ id: "k", start: r.next() * 5, end: 5 + r.next() * 5, text: "x" }] }),
    () => (p.captions.length > 0 ? update_caption(p, p.captions[0].id, "k", { start: r.time(), end: r.time() }) : p),
    () => (p.captions.length > 0 ? remove_caption(p, p.captions[0].id, "k") : p),
    () => add_bin(p, { name: `Bin ${r.int(9)}`, parentId: p.bins && r.bool() ? r.pick(p.bins).id : undefined }),
    () => (p.bins ? remove_bin(p, r.pick(p.bins).id) : p),
    () => move_to_bin(p, [assetId()], p.bins && r.bool() ? r.pick(p.bins).id : undefined),
    () => set_asset_label(p, [assetId()], r.pick(["none", "teal", "gold"])),
  ];
  // Keep the project small: past 30 clips, delete more often.
  if (clips.length > 30 && r.next() < 0.5) return delete_clips(p, ids());
  return r.pick(edits)();
}
