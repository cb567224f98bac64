// Every edit, whoever asks for it, leaves a document that the project's reader takes back as it
// is: absurd times, lengths and styles are refused with a sentence and change nothing, and what
// is taken is saved and read back unchanged.
import { describe, expect, it } from "vitest";
import {
  EditError,
  MAX_TIME,
  add_caption_track,
  add_colour,
  add_marker,
  add_shape,
  add_sticker,
  add_text,
  apply_template,
  change_project_format,
  connect_clip,
  default_text_style,
  freeze_frame,
  insert_clip,
  move_clips,
  overwrite_clip,
  parse_project,
  paste_clips,
  serialize_project,
  set_keyframe,
  split_clips,
  templates,
  trim_end,
  trim_start,
  update_caption,
  update_caption_track,
  update_clip,
  update_marker,
  type Clip,
  type Project,
  type TextStyle,
} from "../src/index";
import { asset, clip, colour, media, project, title } from "./fixtures/timeline";

function sample(): Project {
  const p = project({
    assets: [asset("v", "video", 20), asset("song", "audio", 30)],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("t", 1, 3)] },
      { kind: "video", name: "Main", main: true, clips: [media("a", 0, 5, "v"), colour("b", 5, 5)] },
      { kind: "audio", name: "Audio 1", clips: [media("s", 0, 10, "song")] },
    ],
  });
  p.markers = [{ id: "m", t: 2, name: "Here", colour: "ember" }];
  return add_caption_track(p, { id: "cap", captions: [{ id: "c1", start: 1, end: 2, text: "Hello" }] });
}

const style = (change: Record<string, unknown>) => ({ ...default_text_style(), ...change }) as TextStyle;
const bad = <T>(v: unknown) => v as T;

type Kind = "non-finite" | "out of bounds" | "types" | "enumerations" | "colours";

// [edit, input, kind, run]
const absurd: [string, string, Kind, (p: Project) => Project][] = [
  ["insert_clip", "at 1e308", "out of bounds", (p) => insert_clip(p, { assetId: "v", at: 1e308 })],
  ["insert_clip", "at -1e308", "out of bounds", (p) => insert_clip(p, { assetId: "v", at: -1e308 })],
  ["insert_clip", "at NaN", "non-finite", (p) => insert_clip(p, { assetId: "v", at: NaN })],
  ["insert_clip", "at Infinity", "non-finite", (p) => insert_clip(p, { assetId: "v", at: Infinity })],
  ["insert_clip", "at a day past the limit", "out of bounds", (p) => insert_clip(p, { assetId: "v", at: MAX_TIME + 86400 })],
  ["overwrite_clip", "at 1e308", "out of bounds", (p) => overwrite_clip(p, { assetId: "v", at: 1e308, trackId: "Main" })],
  ["connect_clip", "at 1e308", "out of bounds", (p) => connect_clip(p, { assetId: "v", at: 1e308 })],
  ["connect_clip", "at Infinity", "non-finite", (p) => connect_clip(p, { assetId: "song", at: Infinity })],
  ["connect_clip", "ending past the limit", "out of bounds", (p) => connect_clip(p, { assetId: "v", at: MAX_TIME - 1 })],
  ["add_text", "at 1e308", "out of bounds", (p) => add_text(p, { at: 1e308 })],
  ["add_text", "at -1e308", "out of bounds", (p) => add_text(p, { at: -1e308 })],
  ["add_text", "at NaN", "non-finite", (p) => add_text(p, { at: NaN })],
  ["add_text", "duration 1e308", "out of bounds", (p) => add_text(p, { at: 0, duration: 1e308 })],
  ["add_text", "duration Infinity", "non-finite", (p) => add_text(p, { at: 0, duration: Infinity })],
  ["add_text", "duration -1", "out of bounds", (p) => add_text(p, { at: 0, duration: -1 })],
  ["add_text", "duration as text", "types", (p) => add_text(p, { at: 0, duration: bad("3") })],
  ["add_text", "style.font 5", "types", (p) => add_text(p, { at: 0, style: bad({ font: 5 }) })],
  ["add_text", "style.font empty", "types", (p) => add_text(p, { at: 0, style: { font: " " } })],
  ["add_text", "style.size as text", "types", (p) => add_text(p, { at: 0, style: bad({ size: "big" }) })],
  ["add_text", "style.size NaN", "non-finite", (p) => add_text(p, { at: 0, style: { size: NaN } })],
  ["add_text", "style.weight Infinity", "non-finite", (p) => add_text(p, { at: 0, style: { weight: Infinity } })],
  ["add_text", "style.italic 'yes'", "types", (p) => add_text(p, { at: 0, style: bad({ italic: "yes" }) })],
  ["add_text", "style.align 'middle'", "enumerations", (p) => add_text(p, { at: 0, style: bad({ align: "middle" }) })],
  ["add_text", "style.colour 'red'", "colours", (p) => add_text(p, { at: 0, style: { colour: "red" } })],
  ["add_text", "style.colour '#12345'", "colours", (p) => add_text(p, { at: 0, style: { colour: "#12345" } })],
  ["add_text", "an unknown style member", "types", (p) => add_text(p, { at: 0, style: { glow: 3 } })],
  ["add_text", "style.shadow without numbers", "types", (p) => add_text(p, { at: 0, style: bad({ shadow: { colour: "#000000" } }) })],
  ["add_text", "style.stroke.colour 'black'", "colours", (p) => add_text(p, { at: 0, style: { stroke: { colour: "black", width: 2 } } })],
  ["add_text", "text 5", "types", (p) => add_text(p, { at: 0, text: bad(5) })],
  ["add_shape", "at 1e308", "out of bounds", (p) => add_shape(p, { at: 1e308 })],
  ["add_shape", "duration 1e308", "out of bounds", (p) => add_shape(p, { at: 0, duration: 1e308 })],
  ["add_shape", "fill colour 'red'", "colours", (p) => add_shape(p, { at: 0, shape: { fill: { type: "solid", colour: "red" } } })],
  ["add_shape", "fill of an unknown type", "enumerations", (p) => add_shape(p, { at: 0, shape: bad({ fill: { type: "plaid" } }) })],
  ["add_shape", "points 1000", "out of bounds", (p) => add_shape(p, { at: 0, kind: "star", shape: { points: 1000 } })],
  ["add_shape", "stroke width as text", "types", (p) => add_shape(p, { at: 0, shape: bad({ stroke: { colour: "#000000", width: "2" } }) })],
  ["add_shape", "an unknown member", "types", (p) => add_shape(p, { at: 0, shape: bad({ glow: true }) })],
  ["add_sticker", "at 1e308", "out of bounds", (p) => add_sticker(p, { at: 1e308, set: "twemoji", stickerId: "1f600" })],
  ["add_sticker", "duration 1e308", "out of bounds", (p) => add_sticker(p, { at: 0, duration: 1e308, set: "twemoji", stickerId: "1f600" })],
  ["add_sticker", "a name that is not text", "types", (p) => add_sticker(p, { at: 0, set: "twemoji", stickerId: "1f600", name: bad(5) })],
  ["add_colour", "duration 1e308", "out of bounds", (p) => add_colour(p, { at: 0, duration: 1e308, colour: "#112233" })],
  ["move_clips", "delta 1e308", "out of bounds", (p) => move_clips(p, ["t"], { deltaTime: 1e308 })],
  ["move_clips", "delta 1e300", "out of bounds", (p) => move_clips(p, ["t"], { deltaTime: 1e300 })],
  ["move_clips", "delta -1e308", "out of bounds", (p) => move_clips(p, ["t"], { deltaTime: -1e308 })],
  ["move_clips", "delta NaN", "non-finite", (p) => move_clips(p, ["t"], { deltaTime: NaN })],
  ["move_clips", "past the limit", "out of bounds", (p) => move_clips(p, ["t"], { deltaTime: MAX_TIME - 2 })],
  ["update_clip", "start 1e308", "out of bounds", (p) => update_clip(p, "t", { start: 1e308 })],
  ["update_clip", "duration 1e308", "out of bounds", (p) => update_clip(p, "t", { duration: 1e308 })],
  ["update_clip", "reverse 'false'", "types", (p) => update_clip(p, "a", { reverse: bad("false") })],
  ["update_clip", "keepPitch 'no'", "types", (p) => update_clip(p, "a", { keepPitch: bad("no") })],
  ["update_clip", "name 5", "types", (p) => update_clip(p, "a", { name: bad(5) })],
  ["update_clip", "an unknown member", "types", (p) => update_clip(p, "a", bad({ volum: 0.5 }))],
  ["update_clip", "colour 'red'", "colours", (p) => update_clip(p, "b", { colour: "red" })],
  [
    "update_clip",
    "transform.fit 'cover'",
    "enumerations",
    (p) => update_clip(p, "a", { transform: bad({ ...clip(p, "a").transform, fit: "cover" }) }),
  ],
  ["update_clip", "transform.x NaN", "non-finite", (p) => update_clip(p, "a", { transform: { ...clip(p, "a").transform, x: NaN } })],
  ["update_clip", "text animation 'spin'", "enumerations", (p) => update_clip(p, "t", { text: { ...clip(p, "t").text!, animIn: "spin" } })],
  [
    "update_clip",
    "text style align 'middle'",
    "enumerations",
    (p) => update_clip(p, "t", { text: { ...clip(p, "t").text!, style: style({ align: "middle" }) } }),
  ],
  [
    "update_clip",
    "a title's animation length 1e308",
    "out of bounds",
    (p) => update_clip(p, "t", { text: { ...clip(p, "t").text!, animInDuration: 1e308 } }),
  ],
  ["trim_end", "at 1e308", "out of bounds", (p) => trim_end(p, "t", 1e308)],
  ["trim_start", "at -1e308", "out of bounds", (p) => trim_start(p, "t", -1e308)],
  ["split_clips", "at 1e308", "out of bounds", (p) => split_clips(p, 1e308)],
  ["freeze_frame", "length 1e308", "out of bounds", (p) => freeze_frame(p, "a", 1, 1e308)],
  ["set_keyframe", "value 1e309", "non-finite", (p) => set_keyframe(p, "a", "x", 1, 1e309)],
  ["set_keyframe", "time 1e308", "out of bounds", (p) => set_keyframe(p, "a", "x", 1e308, 1)],
  [
    "paste_clips",
    "at 1e308",
    "out of bounds",
    (p) => paste_clips(p, [{ clip: clip(p, "t"), offset: 0, main: false, kind: "text", id: "t2" }], 1e308),
  ],
  [
    "paste_clips",
    "a copied title with a broken style",
    "types",
    (p) => {
      const copied = { ...clip(p, "t"), text: { ...clip(p, "t").text!, style: bad<TextStyle>({}) } } as Clip;
      return paste_clips(p, [{ clip: copied, offset: 0, main: false, kind: "text", id: "t2" }], 20);
    },
  ],
  [
    "add_caption_track",
    "end 1e308",
    "out of bounds",
    (p) => add_caption_track(p, { captions: [{ id: "x", start: 0, end: 1e308, text: "Hi" }] }),
  ],
  [
    "add_caption_track",
    "start NaN",
    "non-finite",
    (p) => add_caption_track(p, { captions: [{ id: "x", start: NaN, end: 1, text: "Hi" }] }),
  ],
  ["add_caption_track", "text 5", "types", (p) => add_caption_track(p, { captions: [{ id: "x", start: 0, end: 1, text: bad(5) }] })],
  [
    "add_caption_track",
    "an end before the start",
    "out of bounds",
    (p) => add_caption_track(p, { captions: [{ id: "x", start: 3, end: 1, text: "Hi" }] }),
  ],
  ["update_caption", "end 1e308", "out of bounds", (p) => update_caption(p, "cap", "c1", { end: 1e308 })],
  ["update_caption_track", "style colour 'red'", "colours", (p) => update_caption_track(p, "cap", { style: style({ colour: "red" }) })],
  ["update_caption_track", "style font 5", "types", (p) => update_caption_track(p, "cap", { style: style({ font: 5 }) })],
  ["update_caption_track", "position Infinity", "non-finite", (p) => update_caption_track(p, "cap", { position: Infinity })],
  ["update_caption_track", "burnIn 'yes'", "types", (p) => update_caption_track(p, "cap", { burnIn: bad("yes") })],
  ["add_marker", "at 1e308", "out of bounds", (p) => add_marker(p, 1e308)],
  ["update_marker", "t Infinity", "non-finite", (p) => update_marker(p, "m", { t: Infinity })],
  ["update_marker", "colour 'purple'", "enumerations", (p) => update_marker(p, "m", { colour: bad("purple") })],
  ["change_project_format", "width 0", "out of bounds", (p) => change_project_format(p, { width: 0, height: 1080, presetId: "custom" })],
  [
    "change_project_format",
    "a rate of no frames",
    "out of bounds",
    (p) => change_project_format(p, { width: 1920, height: 1080, presetId: "custom", fps: { num: 0, den: 1 } }),
  ],
  ["apply_template", "at 1e308", "out of bounds", (p) => apply_template(p, templates[0], 1e308).project],
];

describe("edits refuse what the reader would not take back", () => {
  it.each(absurd)("%s refuses %s (%s) with a sentence and changes nothing", (_, _input, _kind, run) => {
    const p = sample();
    const before = serialize_project(p);
    let error: unknown;
    try {
      run(p);
    } catch (e) {
      error = e;
    }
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
  it("looks only at what the edit changed: a value the reader kept from a file does not stop other edits", () => {
    const stored = JSON.parse(serialize_project(sample()));
    stored.tracks[0].clips[0].text.style.glow = 3;
    const p = parse_project(JSON.stringify(stored));
    const text = clip(p, "t").text!;
    expect(clip(move_clips(p, ["t"], { deltaTime: 2 }), "t").start).toBe(3);
    expect(clip(update_clip(p, "t", { text: { ...text, text: "New" } }), "t").text?.text).toBe("New");
    expect(() => update_clip(p, "t", { text: { ...text, style: { ...text.style, size: 90 } } })).toThrow(
      new EditError('A text style has no setting called "glow".'),
    );
  });
});
