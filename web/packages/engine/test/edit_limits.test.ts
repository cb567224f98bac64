// Every edit, whoever asks for it, leaves a document that the project's reader takes back as it
// is: absurd times, lengths, types and enumerations are refused with a sentence and change
// nothing, and what is taken is saved and read back unchanged.
import { describe, expect, it } from "vitest";
import {
  EditError,
  MAX_TIME,
  add_adjustment,
  add_assets,
  add_bin,
  add_caption_track,
  add_colour,
  add_effect,
  add_marker,
  add_shape,
  add_sound_effect,
  add_sticker,
  add_text,
  add_track,
  append_clip,
  apply_template,
  change_project_format,
  connect_clip,
  cut_to_beat,
  default_text_style,
  duplicate_clips,
  freeze_frame,
  insert_clip,
  move_clips,
  move_effect,
  new_project,
  overwrite_clip,
  parse_project,
  paste_clips,
  remove_keyframe,
  rename_bin,
  roll_edit,
  serialize_project,
  set_asset_label,
  set_grade,
  set_keyframe,
  set_reverse,
  set_speed,
  set_track_props,
  set_transition,
  slide_clip,
  slip_clip,
  split_clips,
  templates,
  trim_at,
  trim_end,
  trim_start,
  update_asset,
  update_caption,
  update_caption_track,
  update_clip,
  update_effect,
  update_marker,
  update_sound_effect,
  type Asset,
  type Clip,
  type Project,
  type TextStyle,
} from "../src/index";
import { asset, clip, colour, media, project, title } from "./fixtures/timeline";

const BEATS = [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4];

function sample(): Project {
  let p = project({
    assets: [
      asset("v", "video", 20),
      asset("song", "audio", 30, { beats: { bpm: 120, beats: BEATS, downbeats: [0, 2, 4], confidence: 1 } }),
    ],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("t", 1, 3)] },
      { kind: "video", name: "Main", main: true, clips: [media("a", 0, 5, "v"), colour("b", 5, 5)] },
      { kind: "audio", name: "Audio 1", clips: [media("s", 0, 10, "song")] },
    ],
  });
  p.markers = [{ id: "m", t: 2, name: "Here", colour: "ember" }];
  p = add_caption_track(p, { id: "cap", captions: [{ id: "c1", start: 1, end: 2, text: "Hello" }] });
  p = add_effect(p, "a", "vignette", { id: "fx" });
  p = add_sound_effect(p, "s", "gain", { id: "sfx" });
  return add_bin(p, { id: "bin", name: "Shots" });
}

const style = (change: Record<string, unknown>) => ({ ...default_text_style(), ...change }) as TextStyle;
const bad = <T>(v: unknown) => v as T;
const a_title = (p: Project) => clip(p, "t").text!;
const pasted = (c: Clip) => [{ clip: c, offset: 0, main: false, kind: "text" as const, id: "t2" }];
const new_asset = (change: Record<string, unknown>) => ({ ...asset("w", "video", 10), ...change }) as Asset;

/** How an input is absurd. */
type Kind = "non-finite" | "ranges" | "types" | "booleans" | "enumerations" | "colours" | "typos";

// [edit, input, kind, run]: one or more rows for every edit that takes a value.
const absurd: [string, string, Kind, (p: Project) => Project][] = [
  ["insert_clip", "at 1e308", "ranges", (p) => insert_clip(p, { assetId: "v", at: 1e308 })],
  ["insert_clip", "at -1e308", "ranges", (p) => insert_clip(p, { assetId: "v", at: -1e308 })],
  ["insert_clip", "at NaN", "non-finite", (p) => insert_clip(p, { assetId: "v", at: NaN })],
  ["insert_clip", "at Infinity", "non-finite", (p) => insert_clip(p, { assetId: "v", at: Infinity })],
  ["insert_clip", "at a day past the limit", "ranges", (p) => insert_clip(p, { assetId: "v", at: MAX_TIME + 86400 })],
  ["insert_clip", "at as text", "types", (p) => insert_clip(p, { assetId: "v", at: bad("3") })],
  ["insert_clip", "in 1e308", "ranges", (p) => insert_clip(p, { assetId: "v", at: 0, in: 1e308 })],
  ["insert_clip", "out NaN", "non-finite", (p) => insert_clip(p, { assetId: "v", at: 0, out: NaN })],
  ["overwrite_clip", "at 1e308", "ranges", (p) => overwrite_clip(p, { assetId: "v", at: 1e308, trackId: "Main" })],
  ["overwrite_clip", "at -Infinity", "non-finite", (p) => overwrite_clip(p, { assetId: "v", at: -Infinity, trackId: "Main" })],
  ["connect_clip", "at 1e308", "ranges", (p) => connect_clip(p, { assetId: "v", at: 1e308 })],
  ["connect_clip", "at Infinity", "non-finite", (p) => connect_clip(p, { assetId: "song", at: Infinity })],
  ["connect_clip", "ending past the limit", "ranges", (p) => connect_clip(p, { assetId: "v", at: MAX_TIME - 1 })],
  ["append_clip", "out 1e308", "ranges", (p) => append_clip(p, "v", { out: 1e308 })],
  ["append_clip", "in -Infinity", "non-finite", (p) => append_clip(p, "v", { in: -Infinity })],
  ["add_text", "at 1e308", "ranges", (p) => add_text(p, { at: 1e308 })],
  ["add_text", "at -1e308", "ranges", (p) => add_text(p, { at: -1e308 })],
  ["add_text", "at NaN", "non-finite", (p) => add_text(p, { at: NaN })],
  ["add_text", "duration 1e308", "ranges", (p) => add_text(p, { at: 0, duration: 1e308 })],
  ["add_text", "duration Infinity", "non-finite", (p) => add_text(p, { at: 0, duration: Infinity })],
  ["add_text", "duration -1", "ranges", (p) => add_text(p, { at: 0, duration: -1 })],
  ["add_text", "duration as text", "types", (p) => add_text(p, { at: 0, duration: bad("3") })],
  ["add_text", "style.font 5", "types", (p) => add_text(p, { at: 0, style: bad({ font: 5 }) })],
  ["add_text", "style.font empty", "types", (p) => add_text(p, { at: 0, style: { font: " " } })],
  ["add_text", "style.size as text", "types", (p) => add_text(p, { at: 0, style: bad({ size: "big" }) })],
  ["add_text", "style.size 1e308", "ranges", (p) => add_text(p, { at: 0, style: { size: 1e308 } })],
  ["add_text", "style.size NaN", "non-finite", (p) => add_text(p, { at: 0, style: { size: NaN } })],
  ["add_text", "style.weight Infinity", "non-finite", (p) => add_text(p, { at: 0, style: { weight: Infinity } })],
  ["add_text", "style.italic 'yes'", "booleans", (p) => add_text(p, { at: 0, style: bad({ italic: "yes" }) })],
  ["add_text", "style.align 'middle'", "enumerations", (p) => add_text(p, { at: 0, style: bad({ align: "middle" }) })],
  ["add_text", "style.colour 'red'", "colours", (p) => add_text(p, { at: 0, style: { colour: "red" } })],
  ["add_text", "style.colour '#12345'", "colours", (p) => add_text(p, { at: 0, style: { colour: "#12345" } })],
  ["add_text", "an unknown style member", "typos", (p) => add_text(p, { at: 0, style: { glow: 3 } })],
  ["add_text", "style.shadow without numbers", "types", (p) => add_text(p, { at: 0, style: bad({ shadow: { colour: "#000000" } }) })],
  ["add_text", "style.stroke.colour 'black'", "colours", (p) => add_text(p, { at: 0, style: { stroke: { colour: "black", width: 2 } } })],
  ["add_text", "text 5", "types", (p) => add_text(p, { at: 0, text: bad(5) })],
  ["add_shape", "at 1e308", "ranges", (p) => add_shape(p, { at: 1e308 })],
  ["add_shape", "duration 1e308", "ranges", (p) => add_shape(p, { at: 0, duration: 1e308 })],
  ["add_shape", "kind 5", "enumerations", (p) => add_shape(p, { at: 0, kind: bad(5) })],
  ["add_shape", "kind 'hexagon'", "enumerations", (p) => add_shape(p, { at: 0, kind: bad("hexagon") })],
  ["add_shape", "fill colour 'red'", "colours", (p) => add_shape(p, { at: 0, shape: { fill: { type: "solid", colour: "red" } } })],
  ["add_shape", "fill of an unknown type", "enumerations", (p) => add_shape(p, { at: 0, shape: bad({ fill: { type: "plaid" } }) })],
  ["add_shape", "points 1000", "ranges", (p) => add_shape(p, { at: 0, kind: "star", shape: { points: 1000 } })],
  ["add_shape", "width NaN", "non-finite", (p) => add_shape(p, { at: 0, shape: { width: NaN } })],
  ["add_shape", "stroke width as text", "types", (p) => add_shape(p, { at: 0, shape: bad({ stroke: { colour: "#000000", width: "2" } }) })],
  ["add_shape", "an unknown member", "typos", (p) => add_shape(p, { at: 0, shape: bad({ glow: true }) })],
  ["add_sticker", "at 1e308", "ranges", (p) => add_sticker(p, { at: 1e308, set: "twemoji", stickerId: "1f600" })],
  ["add_sticker", "duration 1e308", "ranges", (p) => add_sticker(p, { at: 0, duration: 1e308, set: "twemoji", stickerId: "1f600" })],
  ["add_sticker", "size NaN", "non-finite", (p) => add_sticker(p, { at: 0, set: "twemoji", stickerId: "1f600", size: NaN })],
  [
    "add_sticker",
    "animation 'explode'",
    "enumerations",
    (p) => add_sticker(p, { at: 0, set: "twemoji", stickerId: "1f600", animation: bad("explode") }),
  ],
  ["add_sticker", "a name that is not text", "types", (p) => add_sticker(p, { at: 0, set: "twemoji", stickerId: "1f600", name: bad(5) })],
  ["add_colour", "duration 1e308", "ranges", (p) => add_colour(p, { at: 0, duration: 1e308, colour: "#112233" })],
  ["add_colour", "colour 'red'", "colours", (p) => add_colour(p, { at: 0, duration: 2, colour: "red" })],
  ["add_adjustment", "at 1e308", "ranges", (p) => add_adjustment(p, { at: 1e308 })],
  ["add_adjustment", "duration NaN", "non-finite", (p) => add_adjustment(p, { at: 0, duration: NaN })],
  ["add_assets", "a length of NaN", "non-finite", (p) => add_assets(p, [new_asset({ duration: NaN })])],
  ["add_assets", "a path that is not text", "types", (p) => add_assets(p, [new_asset({ path: 5 })])],
  ["add_assets", "kind 'movie'", "enumerations", (p) => add_assets(p, [new_asset({ kind: "movie" })])],
  ["add_assets", "label 'purple'", "enumerations", (p) => add_assets(p, [new_asset({ label: "purple" })])],
  ["update_asset", "duration Infinity", "non-finite", (p) => update_asset(p, "v", { duration: Infinity })],
  ["update_asset", "width as text", "types", (p) => update_asset(p, "v", bad({ width: "wide" }))],
  ["update_asset", "hasAudio 'no'", "booleans", (p) => update_asset(p, "v", bad({ hasAudio: "no" }))],
  ["move_clips", "delta 1e308", "ranges", (p) => move_clips(p, ["t"], { deltaTime: 1e308 })],
  ["move_clips", "delta 1e300", "ranges", (p) => move_clips(p, ["t"], { deltaTime: 1e300 })],
  ["move_clips", "delta -1e308", "ranges", (p) => move_clips(p, ["t"], { deltaTime: -1e308 })],
  ["move_clips", "delta NaN", "non-finite", (p) => move_clips(p, ["t"], { deltaTime: NaN })],
  ["move_clips", "past the limit", "ranges", (p) => move_clips(p, ["t"], { deltaTime: MAX_TIME - 2 })],
  [
    "duplicate_clips",
    "a clip that ends at the limit",
    "ranges",
    (p) => duplicate_clips(move_clips(p, ["t"], { deltaTime: MAX_TIME - 4 }), ["t"]),
  ],
  ["update_clip", "start 1e308", "ranges", (p) => update_clip(p, "t", { start: 1e308 })],
  ["update_clip", "duration 1e308", "ranges", (p) => update_clip(p, "t", { duration: 1e308 })],
  ["update_clip", "fadeIn 1e308", "ranges", (p) => update_clip(p, "b", { fadeIn: 1e308 })],
  ["update_clip", "volume NaN", "non-finite", (p) => update_clip(p, "a", { volume: NaN })],
  ["update_clip", "speed 1e308", "ranges", (p) => update_clip(p, "a", { speed: 1e308 })],
  ["update_clip", "reverse 'false'", "booleans", (p) => update_clip(p, "a", { reverse: bad("false") })],
  ["update_clip", "keepPitch 'no'", "booleans", (p) => update_clip(p, "a", { keepPitch: bad("no") })],
  ["update_clip", "name 5", "types", (p) => update_clip(p, "a", { name: bad(5) })],
  ["update_clip", "an unknown member", "typos", (p) => update_clip(p, "a", bad({ volum: 0.5 }))],
  ["update_clip", "colour 'red'", "colours", (p) => update_clip(p, "b", { colour: "red" })],
  [
    "update_clip",
    "transform.fit 'cover'",
    "enumerations",
    (p) => update_clip(p, "a", { transform: bad({ ...clip(p, "a").transform, fit: "cover" }) }),
  ],
  ["update_clip", "transform.x NaN", "non-finite", (p) => update_clip(p, "a", { transform: { ...clip(p, "a").transform, x: NaN } })],
  [
    "update_clip",
    "transform.flipH 'yes'",
    "booleans",
    (p) => update_clip(p, "a", { transform: bad({ ...clip(p, "a").transform, flipH: "yes" }) }),
  ],
  ["update_clip", "text animation 'spin'", "enumerations", (p) => update_clip(p, "t", { text: { ...a_title(p), animIn: "spin" } })],
  [
    "update_clip",
    "text style align 'middle'",
    "enumerations",
    (p) => update_clip(p, "t", { text: { ...a_title(p), style: style({ align: "middle" }) } }),
  ],
  [
    "update_clip",
    "a title's animation length 1e308",
    "ranges",
    (p) => update_clip(p, "t", { text: { ...a_title(p), animInDuration: 1e308 } }),
  ],
  ["set_speed", "1e308", "ranges", (p) => set_speed(p, "a", 1e308)],
  ["set_speed", "NaN", "non-finite", (p) => set_speed(p, "a", NaN)],
  ["set_speed", "keepPitch 'no'", "booleans", (p) => set_speed(p, "a", 2, { keepPitch: bad("no") })],
  ["set_reverse", "'false'", "booleans", (p) => set_reverse(p, "a", bad("false"))],
  ["trim_end", "at 1e308", "ranges", (p) => trim_end(p, "t", 1e308)],
  ["trim_end", "at NaN", "non-finite", (p) => trim_end(p, "t", NaN)],
  ["trim_start", "at -1e308", "ranges", (p) => trim_start(p, "t", -1e308)],
  ["trim_at", "at NaN", "non-finite", (p) => trim_at(p, NaN, "end")],
  ["split_clips", "at 1e308", "ranges", (p) => split_clips(p, 1e308)],
  ["split_clips", "at Infinity", "non-finite", (p) => split_clips(p, Infinity)],
  ["roll_edit", "at 1e308", "ranges", (p) => roll_edit(p, "a", "b", 1e308)],
  ["slip_clip", "by 1e308", "ranges", (p) => slip_clip(p, "a", 1e308)],
  ["slip_clip", "by NaN", "non-finite", (p) => slip_clip(p, "a", NaN)],
  ["slide_clip", "by -1e308", "ranges", (p) => slide_clip(p, "a", -1e308)],
  ["freeze_frame", "length 1e308", "ranges", (p) => freeze_frame(p, "a", 1, 1e308)],
  ["freeze_frame", "at NaN", "non-finite", (p) => freeze_frame(p, "a", NaN)],
  ["set_keyframe", "value 1e309", "non-finite", (p) => set_keyframe(p, "a", "x", 1, 1e309)],
  ["set_keyframe", "time 1e308", "ranges", (p) => set_keyframe(p, "a", "x", 1e308, 1)],
  ["remove_keyframe", "time NaN", "non-finite", (p) => remove_keyframe(p, "a", "x", NaN)],
  ["set_transition", "duration 1e308", "ranges", (p) => set_transition(p, "b", { kind: "cross-dissolve", duration: 1e308 })],
  ["set_transition", "duration NaN", "non-finite", (p) => set_transition(p, "b", { kind: "cross-dissolve", duration: NaN })],
  ["set_transition", "kind 'spin-around'", "enumerations", (p) => set_transition(p, "b", { kind: "spin-around", duration: 1 })],
  [
    "set_transition",
    "params holding an object",
    "types",
    (p) => set_transition(p, "b", { kind: "cross-dissolve", duration: 1, params: bad({ x: { y: 1 } }) }),
  ],
  ["set_grade", "a grade of the wrong shape", "types", (p) => set_grade(p, "a", bad({ lift: "up" }))],
  ["add_effect", "kind 'sparkle'", "enumerations", (p) => add_effect(p, "a", "sparkle")],
  ["add_effect", "index NaN", "non-finite", (p) => add_effect(p, "a", "sepia", { index: NaN })],
  ["update_effect", "enabled 'yes'", "booleans", (p) => update_effect(p, "a", "fx", { enabled: bad("yes") })],
  ["update_effect", "params holding an object", "types", (p) => update_effect(p, "a", "fx", { params: bad({ amount: { a: 1 } }) })],
  ["move_effect", "to NaN", "non-finite", (p) => move_effect(p, "a", "fx", NaN)],
  ["add_sound_effect", "kind 'autotune'", "enumerations", (p) => add_sound_effect(p, "s", "autotune")],
  ["update_sound_effect", "enabled 'no'", "booleans", (p) => update_sound_effect(p, "s", "sfx", { enabled: bad("no") })],
  ["paste_clips", "at 1e308", "ranges", (p) => paste_clips(p, pasted(clip(p, "t")), 1e308)],
  [
    "paste_clips",
    "a copied title with a broken style",
    "types",
    (p) => paste_clips(p, pasted({ ...clip(p, "t"), text: { ...a_title(p), style: bad({}) } }), 20),
  ],
  ["paste_clips", "a copied clip 1e308 long", "ranges", (p) => paste_clips(p, pasted({ ...clip(p, "t"), duration: 1e308 }), 20)],
  ["add_track", "kind 'midi'", "enumerations", (p) => add_track(p, bad("midi"))],
  ["set_track_props", "gainDb 1e308", "ranges", (p) => set_track_props(p, "Audio 1", { gainDb: 1e308 })],
  ["set_track_props", "pan NaN", "non-finite", (p) => set_track_props(p, "Audio 1", { pan: NaN })],
  ["set_track_props", "muted 'no'", "booleans", (p) => set_track_props(p, "Audio 1", bad({ muted: "no" }))],
  ["set_track_props", "name 5", "types", (p) => set_track_props(p, "Audio 1", bad({ name: 5 }))],
  ["cut_to_beat", "every 1e308", "ranges", (p) => cut_to_beat(p, { musicClipId: "s", every: 1e308 })],
  ["add_caption_track", "end 1e308", "ranges", (p) => add_caption_track(p, { captions: [{ id: "x", start: 0, end: 1e308, text: "Hi" }] })],
  [
    "add_caption_track",
    "start NaN",
    "non-finite",
    (p) => add_caption_track(p, { captions: [{ id: "x", start: NaN, end: 1, text: "Hi" }] }),
  ],
  ["add_caption_track", "text 5", "types", (p) => add_caption_track(p, { captions: [{ id: "x", start: 0, end: 1, text: bad(5) }] })],
  ["add_caption_track", "name 5", "types", (p) => add_caption_track(p, { name: bad(5) })],
  [
    "add_caption_track",
    "an end before the start",
    "ranges",
    (p) => add_caption_track(p, { captions: [{ id: "x", start: 3, end: 1, text: "Hi" }] }),
  ],
  ["update_caption", "end 1e308", "ranges", (p) => update_caption(p, "cap", "c1", { end: 1e308 })],
  ["update_caption", "start -Infinity", "non-finite", (p) => update_caption(p, "cap", "c1", { start: -Infinity })],
  ["update_caption", "text 5", "types", (p) => update_caption(p, "cap", "c1", { text: bad(5) })],
  ["update_caption_track", "style colour 'red'", "colours", (p) => update_caption_track(p, "cap", { style: style({ colour: "red" }) })],
  ["update_caption_track", "style font 5", "types", (p) => update_caption_track(p, "cap", { style: style({ font: 5 }) })],
  ["update_caption_track", "position Infinity", "non-finite", (p) => update_caption_track(p, "cap", { position: Infinity })],
  ["update_caption_track", "burnIn 'yes'", "booleans", (p) => update_caption_track(p, "cap", { burnIn: bad("yes") })],
  ["add_marker", "at 1e308", "ranges", (p) => add_marker(p, 1e308)],
  ["add_marker", "a name that is not text", "types", (p) => add_marker(p, 1, bad(5))],
  ["update_marker", "t Infinity", "non-finite", (p) => update_marker(p, "m", { t: Infinity })],
  ["update_marker", "colour 'purple'", "enumerations", (p) => update_marker(p, "m", { colour: bad("purple") })],
  ["update_marker", "name 5", "types", (p) => update_marker(p, "m", { name: bad(5) })],
  ["add_bin", "name 5", "types", (p) => add_bin(p, { name: bad(5) })],
  ["rename_bin", "name 5", "types", (p) => rename_bin(p, "bin", bad(5))],
  ["set_asset_label", "'purple'", "enumerations", (p) => set_asset_label(p, ["v"], bad("purple"))],
  ["change_project_format", "width 0", "ranges", (p) => change_project_format(p, { width: 0, height: 1080, presetId: "custom" })],
  ["change_project_format", "width 1e308", "ranges", (p) => change_project_format(p, { width: 1e308, height: 1080, presetId: "custom" })],
  ["change_project_format", "height NaN", "non-finite", (p) => change_project_format(p, { width: 1920, height: NaN, presetId: "custom" })],
  ["change_project_format", "preset 5", "types", (p) => change_project_format(p, { width: 1920, height: 1080, presetId: bad(5) })],
  [
    "change_project_format",
    "a rate of no frames",
    "ranges",
    (p) => change_project_format(p, { width: 1920, height: 1080, presetId: "custom", fps: { num: 0, den: 1 } }),
  ],
  [
    "change_project_format",
    "a rate of Infinity",
    "non-finite",
    (p) => change_project_format(p, { width: 1920, height: 1080, presetId: "custom", fps: { num: Infinity, den: 1 } }),
  ],
  ["apply_template", "at 1e308", "ranges", (p) => apply_template(p, templates[0], 1e308).project],
  ["apply_template", "at NaN", "non-finite", (p) => apply_template(p, templates[0], NaN).project],
  ["new_project", "width 1e308", "ranges", () => new_project({ name: "New", width: 1e308 })],
  ["new_project", "width 0", "ranges", () => new_project({ name: "New", width: 0, height: 0 })],
  ["new_project", "a rate of NaN", "non-finite", () => new_project({ name: "New", fps: { num: NaN, den: 1 } })],
  ["new_project", "name 5", "types", () => new_project({ name: bad(5) })],
];

/** The project's text after a save and an open, or the reader's refusal. */
function reopened(p: Project): string {
  try {
    return serialize_project(parse_project(serialize_project(p)));
  } catch (e) {
    return `refused: ${(e as Error).message}`;
  }
}

describe("edits refuse what the reader would not take back", () => {
  it.each(absurd)("%s refuses %s (%s) with a sentence, and the document reopens as it was", (_, _input, _kind, run) => {
    const p = sample();
    const before = serialize_project(p);
    let after = p;
    let error: unknown;
    try {
      after = run(p);
    } catch (e) {
      error = e;
    }
    // Whatever the edit answered is what would be saved: it opens again as it is.
    expect(reopened(after)).toBe(serialize_project(after));
    expect(error).toBeInstanceOf(EditError);
    expect((error as Error).message).toMatch(/^[A-Z][^\n]*[.]$/);
    expect(serialize_project(p)).toBe(before);
  });

  it("names the limit in its sentences", () => {
    expect(() => add_text(sample(), { at: 1e308 })).toThrow(new EditError("The time must be a number of seconds from 0 to 1,000,000."));
    expect(() => add_text(sample(), { at: 0, duration: 1e308 })).toThrow(
      new EditError("The length must be a number of seconds above 0 and at most 1,000,000."),
    );
    expect(() => move_clips(sample(), ["t"], { deltaTime: MAX_TIME - 2 })).toThrow(
      new EditError("A clip cannot end later than 1,000,000 seconds into the timeline."),
    );
    expect(() => add_text(sample(), { at: 0, style: bad({ font: 5 }) })).toThrow(
      new EditError("A text style's font must be the name of a font."),
    );
    expect(() => add_text(sample(), { at: 0, style: { glow: 3 } })).toThrow(new EditError('A text style has no setting called "glow".'));
    expect(() => update_clip(sample(), "a", bad({ volum: 0.5 }))).toThrow(new EditError('A clip has no setting called "volum".'));
  });
});

// Edge inputs that are taken: each result is saved and read back as it is.
const taken: [string, (p: Project) => Project][] = [
  ["insert_clip a little before 0 (put at 0)", (p) => insert_clip(p, { assetId: "v", at: -5 })],
  ["connect_clip near the limit", (p) => connect_clip(p, { assetId: "v", at: MAX_TIME - 30 })],
  ["add_text ending at the limit", (p) => add_text(p, { at: MAX_TIME - 3, duration: 3 })],
  ["add_text with a whole style", (p) => add_text(p, { at: 0, style: style({ colour: "#12AB34", align: "left", italic: true }) })],
  [
    "add_shape with a gradient",
    (p) => add_shape(p, { at: 0, shape: { fill: { type: "linear", angle: 45, stops: [{ at: 0, colour: "#FFFFFF" }] } } }),
  ],
  ["move_clips far along", (p) => move_clips(p, ["t"], { deltaTime: 500_000 })],
  ["move_clips far back (stops at 0)", (p) => move_clips(p, ["t"], { deltaTime: -1000 })],
  ["trim_end past the media (stops at its end)", (p) => trim_end(p, "a", 100)],
  ["trim_end of a title up to the limit", (p) => trim_end(p, "t", MAX_TIME)],
  ["update_clip with fades longer than the clip", (p) => update_clip(p, "b", { fadeIn: 1000, fadeOut: 1000 })],
  ["a caption up to the limit", (p) => add_caption_track(p, { captions: [{ id: "x", start: 0, end: MAX_TIME, text: "Hi" }] })],
  ["a template", (p) => apply_template(p, templates[0], 10).project],
  ["a new frame rate", (p) => change_project_format(p, { width: 1280, height: 720, presetId: "custom", fps: { num: 25, den: 1 } })],
];

describe("edits that are taken", () => {
  it.each(taken)("%s: the saved project reads back as it is", (_, run) => {
    const r = run(sample());
    const text = serialize_project(r);
    expect(serialize_project(parse_project(text))).toBe(text);
  });
});

describe("the check of an edit", () => {
  it("looks only at what the edit changed: a style member the reader kept from a file does not stop other edits", () => {
    const stored = JSON.parse(serialize_project(sample()));
    stored.tracks[0].clips[0].text.style.glow = 3;
    const p = parse_project(JSON.stringify(stored));
    const text = clip(p, "t").text!;
    expect(clip(move_clips(p, ["t"], { deltaTime: 2 }), "t").start).toBe(3);
    expect(clip(update_clip(p, "t", { text: { ...text, text: "New" } }), "t").text?.text).toBe("New");
    // The style's other members change; the kept one stays as the file had it.
    const bigger = clip(update_clip(p, "t", { text: { ...text, style: { ...text.style, size: 90 } } }), "t").text!.style;
    expect(bigger).toMatchObject({ size: 90, glow: 3 });
    // Clips made from it keep it too: the pieces of a cut, a duplicate, a paste.
    const cut = split_clips(p, 2, ["t"]);
    expect(cut.tracks[0].clips.map((c) => c.text?.style.glow)).toEqual([3, 3]);
    expect(duplicate_clips(p, ["t"]).tracks[0].clips).toHaveLength(2);
    expect(paste_clips(p, pasted(clip(p, "t")), 20).tracks[0].clips).toHaveLength(2);
    // What an edit gives is still checked.
    expect(() => update_clip(p, "t", { text: { ...text, style: { ...text.style, shine: 1 } } })).toThrow(
      new EditError('A text style has no setting called "shine".'),
    );
    expect(() => paste_clips(p, pasted({ ...clip(p, "t"), text: { ...text, style: { ...text.style, size: bad("big") } } }), 20)).toThrow(
      new EditError("A text style's size must be a number of pixels above 0 and at most 10,000."),
    );
  });
});
