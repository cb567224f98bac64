// What an edit may leave in a document. The project's reader refuses a clip whose times are not
// numbers, and quietly puts back defaults for values of the wrong kind; either way a saved
// project would not open as it was edited, and a value of the wrong kind breaks the export long
// after the edit. So both edit runners check the parts their edit changed against these rules
// and refuse the edit, with the rule's sentence, when one does not hold: times finite and
// within what a timeline holds, enumerations known, styles typed member by member.
import { sanitize_grade } from "../color/grade";
import { EditError } from "../errors";
import type { Caption, CaptionTrack, Clip, Project, Track } from "./types";
import { deep_equal, is_number, is_object, type JsonObject } from "../util/json";
import {
  ASSET_LABELS,
  EASES,
  MARKER_COLOURS,
  SHAPE_KINDS,
  STICKER_ANIMATIONS,
  TIME_EPSILON as EPS,
  END_REFUSAL,
  MAX_TIME,
  length_refusal,
  time_refusal,
} from "./limits";

const HEX_COLOUR = /^#[0-9A-Fa-f]{6}$/;
/** The largest text, in project pixels: far above any frame, far below what breaks drawing it. */
const MAX_TEXT_SIZE = 10_000;
/** The largest frame, in pixels each way. */
const MAX_FRAME = 16_384;
const STICKER_NAME = /^[A-Za-z0-9-]+$/;

type Fault = string | undefined;
/** A member's rule; `before` is the member before the edit, for records checked member by member. */
type Rule = (v: unknown, before?: unknown) => Fault;

const TEXT_ANIMATIONS: ReadonlySet<string> = new Set(["none", "fade", "rise", "pop", "typewriter", "slide-left", "slide-right", "blur-in"]);

function within(v: unknown, lo: number, hi: number): v is number {
  return is_number(v) && v >= lo && v <= hi;
}

/** A time on the timeline, in seconds. */
function is_time(v: unknown): v is number {
  return within(v, 0, MAX_TIME);
}

const is_colour = (v: unknown): boolean => typeof v === "string" && HEX_COLOUR.test(v);
const is_text = (v: unknown): boolean => typeof v === "string";

function rule(test: (v: unknown) => boolean, sentence: string): Rule {
  return (v) => (test(v) ? undefined : sentence);
}

/**
 * The first fault of a record: a member without a rule, a member that breaks its rule, or a
 * required member that is missing. Members given as undefined are left out of the text, so
 * they count as absent. With the record as it was before, the members it held as they are pass.
 */
function record_fault(v: unknown, rules: Record<string, Rule>, what: string, required: readonly string[] = [], before?: unknown): Fault {
  if (!is_object(v)) return `${what} is missing its settings.`;
  const old = is_object(before) ? before : undefined;
  for (const key of Object.keys(v)) {
    const x = v[key];
    if (x === undefined) continue;
    // A member the record already held as it is was not given by this edit.
    if (old !== undefined && Object.prototype.hasOwnProperty.call(old, key) && deep_equal(old[key], x)) continue;
    if (!Object.prototype.hasOwnProperty.call(rules, key)) return `${what} has no setting called ${JSON.stringify(key)}.`;
    const fault = rules[key](x);
    if (fault !== undefined) return fault;
  }
  for (const key of required) if (v[key] === undefined) return `${what} needs its ${key}.`;
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// Text styles (titles and caption tracks).

const STYLE_RULES: Record<string, Rule> = {
  font: rule((v) => typeof v === "string" && v.trim() !== "", "A text style's font must be the name of a font."),
  weight: rule((v) => within(v, 1, 1000), "A text style's weight goes from 1 to 1000."),
  italic: rule((v) => typeof v === "boolean", "A text style's italic setting is true or false."),
  size: rule(
    (v) => is_number(v) && v > 0 && v <= MAX_TEXT_SIZE,
    "A text style's size must be a number of pixels above 0 and at most 10,000.",
  ),
  colour: rule(is_colour, "A text style's colour looks like #FFFFFF."),
  align: rule((v) => v === "left" || v === "centre" || v === "right", "A text style's align is left, centre or right."),
  lineHeight: rule((v) => is_number(v) && v > 0, "A text style's line height must be a number above 0."),
  letterSpacing: rule(is_number, "A text style's letter spacing must be a number."),
  shadow: (v) =>
    record_fault(
      v,
      {
        colour: rule(is_colour, "A text shadow's colour looks like #000000."),
        blur: rule((x) => is_number(x) && x >= 0, "A text shadow's blur must be a number of 0 or more."),
        x: rule(is_number, "A text shadow's x must be a number."),
        y: rule(is_number, "A text shadow's y must be a number."),
      },
      "A text shadow",
      ["colour", "blur", "x", "y"],
    ),
  stroke: (v) =>
    record_fault(
      v,
      {
        colour: rule(is_colour, "A text outline's colour looks like #000000."),
        width: rule((x) => is_number(x) && x >= 0, "A text outline's width must be a number of 0 or more."),
      },
      "A text outline",
      ["colour", "width"],
    ),
  background: (v) =>
    record_fault(
      v,
      {
        colour: rule(is_colour, "A text background's colour looks like #000000."),
        opacity: rule((x) => within(x, 0, 1), "A text background's opacity goes from 0 to 1."),
        radius: rule((x) => is_number(x) && x >= 0, "A text background's radius must be a number of 0 or more."),
        padding: rule((x) => is_number(x) && x >= 0, "A text background's padding must be a number of 0 or more."),
      },
      "A text background",
      ["colour", "opacity", "radius", "padding"],
    ),
};

const STYLE_REQUIRED = ["font", "weight", "italic", "size", "colour", "align", "lineHeight", "letterSpacing"];

/** The first fault of a text style, or undefined. */
function style_fault(style: unknown, before?: unknown): Fault {
  // The reader keeps a style's members whole, those of a newer version too: an edit of other
  // members leaves them be.
  return record_fault(style, STYLE_RULES, "A text style", STYLE_REQUIRED, before);
}

// ---------------------------------------------------------------------------------------------
// Clip content.

const ANIMATION_SENTENCE = "A title's animation is none, fade, rise, pop, typewriter, slide-left, slide-right or blur-in.";

const TEXT_RULES: Record<string, Rule> = {
  text: rule(is_text, "A title's text must be text."),
  style: style_fault,
  animIn: rule((v) => typeof v === "string" && TEXT_ANIMATIONS.has(v), ANIMATION_SENTENCE),
  animOut: rule((v) => typeof v === "string" && TEXT_ANIMATIONS.has(v), ANIMATION_SENTENCE),
  animInDuration: rule((v) => within(v, 0, MAX_TIME), time_refusal("A title's animation length")),
  animOutDuration: rule((v) => within(v, 0, MAX_TIME), time_refusal("A title's animation length")),
};

const opacity_rule = (what: string): Rule => rule((v) => within(v, 0, 1), `${what}'s opacity goes from 0 to 1.`);

/** A part of a shape, which is stored whole: the members this version knows typed, others kept. */
function extras_fault(v: unknown, rules: Record<string, Rule>, what: string, required: readonly string[]): Fault {
  if (!is_object(v)) return `${what} is missing its settings.`;
  for (const key of Object.keys(rules)) {
    if (v[key] === undefined) {
      if (required.includes(key)) return `${what} needs its ${key}.`;
      continue;
    }
    const fault = rules[key](v[key]);
    if (fault !== undefined) return fault;
  }
  return undefined;
}

/** Gradient stops of a shape's fill. */
function stops_fault(v: unknown): Fault {
  if (!Array.isArray(v)) return "A gradient needs a list of stops.";
  for (const s of v) {
    const fault = extras_fault(
      s,
      {
        at: rule(is_number, "A gradient stop's place must be a number."),
        colour: rule(is_colour, "A gradient stop's colour looks like #38BDF8."),
        opacity: opacity_rule("A gradient stop"),
      },
      "A gradient stop",
      ["at", "colour"],
    );
    if (fault !== undefined) return fault;
  }
  return undefined;
}

/** A shape's fill, stored whole: the members of its type typed, others kept. */
function fill_fault(v: unknown): Fault {
  if (!is_object(v)) return "A shape's fill is missing its settings.";
  switch (v.type) {
    case "solid":
      if (!is_colour(v.colour)) return "A shape's colour looks like #38BDF8.";
      return opacity_rule("A shape's fill")(v.opacity ?? 1);
    case "linear":
      if (!is_number(v.angle)) return "A shape's gradient angle must be a number.";
      return stops_fault(v.stops);
    case "radial":
      for (const key of ["cx", "cy", "radius"]) if (!is_number(v[key])) return `A shape's fill ${key} must be a number.`;
      return stops_fault(v.stops);
    default:
      return "A shape's fill is solid, linear or radial.";
  }
}

const SHAPE_RULES: Record<string, Rule> = {
  kind: rule(
    (v) => typeof v === "string" && SHAPE_KINDS.has(v),
    "A shape is rect, roundRect, ellipse, star, polygon, arrow, line, heart, burst, speech or blob.",
  ),
  width: rule((v) => is_number(v) && v >= 0, "A shape's width must be a number of 0 or more."),
  height: rule((v) => is_number(v) && v >= 0, "A shape's height must be a number of 0 or more."),
  cornerRadius: rule((v) => is_number(v) && v >= 0, "A shape's corner radius must be a number of 0 or more."),
  points: rule((v) => Number.isInteger(v) && within(v, 3, 64), "A shape's points go from 3 to 64."),
  innerRadius: rule((v) => within(v, 0, 1), "A shape's inner radius goes from 0 to 1."),
  seed: rule(is_number, "A shape's seed must be a number."),
  fill: fill_fault,
  stroke: (v) =>
    extras_fault(
      v,
      {
        colour: rule(is_colour, "A shape's outline colour looks like #38BDF8."),
        width: rule((x) => is_number(x) && x >= 0, "A shape's outline width must be a number of 0 or more."),
        opacity: opacity_rule("A shape's outline"),
        dash: rule((x) => Array.isArray(x) && x.every((d) => is_number(d) && d >= 0), "A shape's dashes must be numbers of 0 or more."),
      },
      "A shape's outline",
      ["colour", "width"],
    ),
  tail: (v) =>
    record_fault(
      v,
      { x: rule(is_number, "A speech bubble's tail needs numbers."), y: rule(is_number, "A speech bubble's tail needs numbers.") },
      "A speech bubble's tail",
      ["x", "y"],
    ),
  shadow: (v) =>
    extras_fault(
      v,
      {
        colour: rule(is_colour, "A shape's shadow colour looks like #000000."),
        opacity: opacity_rule("A shape's shadow"),
        blur: rule((x) => is_number(x) && x >= 0, "A shape's shadow blur must be a number of 0 or more."),
        x: rule(is_number, "A shape's shadow x must be a number."),
        y: rule(is_number, "A shape's shadow y must be a number."),
      },
      "A shape's shadow",
      ["colour"],
    ),
};

const SHAPE_REQUIRED = ["kind", "width", "height", "cornerRadius", "points", "innerRadius", "seed"];

/** The first fault of a shape, or undefined. */
function shape_fault(shape: unknown): Fault {
  return record_fault(shape, SHAPE_RULES, "A shape", SHAPE_REQUIRED);
}

const STICKER_RULES: Record<string, Rule> = {
  set: rule((v) => typeof v === "string" && STICKER_NAME.test(v), "That sticker is not there."),
  id: rule((v) => typeof v === "string" && STICKER_NAME.test(v), "That sticker is not there."),
  size: rule((v) => is_number(v) && v >= 8, "A sticker's size must be a number of pixels of 8 or more."),
  animated: rule((v) => v === true, "A sticker's animated setting is true or absent."),
  animation: rule(
    (v) => typeof v === "string" && STICKER_ANIMATIONS.has(v),
    "A sticker's animation is none, bounce, wiggle, pulse, spin or float.",
  ),
};

const number_rule = (what: string): Rule => rule(is_number, `${what} must be a number.`);

const TRANSFORM_RULES: Record<string, Rule> = {
  x: number_rule("A clip's x position"),
  y: number_rule("A clip's y position"),
  scale: number_rule("A clip's scale"),
  rotation: number_rule("A clip's rotation"),
  opacity: number_rule("A clip's opacity"),
  crop: (v) =>
    record_fault(
      v,
      {
        top: number_rule("A clip's crop"),
        right: number_rule("A clip's crop"),
        bottom: number_rule("A clip's crop"),
        left: number_rule("A clip's crop"),
      },
      "A clip's crop",
      ["top", "right", "bottom", "left"],
    ),
  fit: rule((v) => v === "fit" || v === "fill" || v === "stretch", "A clip's fit is fit, fill or stretch."),
  flipH: rule((v) => typeof v === "boolean", "A clip's flip setting is true or false."),
  flipV: rule((v) => typeof v === "boolean", "A clip's flip setting is true or false."),
};

const COLOUR_NAMES = [
  "exposure",
  "brightness",
  "contrast",
  "saturation",
  "temperature",
  "tint",
  "highlights",
  "shadows",
  "vignette",
  "sharpen",
  "blur",
];
const COLOUR_RULES: Record<string, Rule> = {
  look: (v) =>
    record_fault(
      v,
      { id: rule(is_text, "A look needs its name."), amount: rule((x) => within(x, 0, 1), "A look's amount goes from 0 to 1.") },
      "A look",
      ["id", "amount"],
    ),
};
for (const name of COLOUR_NAMES) COLOUR_RULES[name] = number_rule(`A clip's ${name}`);

function keyframes_fault(v: unknown): Fault {
  if (!is_object(v)) return "A clip's keyframes are missing.";
  for (const lane of Object.keys(v)) {
    const keys = v[lane];
    if (keys === undefined) continue;
    if (!Array.isArray(keys) || keys.length === 0) return "A keyframe lane needs its keyframes.";
    for (const k of keys) {
      const fault = record_fault(
        k,
        {
          t: rule(is_time, time_refusal("A keyframe's time")),
          v: number_rule("A keyframe's value"),
          ease: rule((x) => typeof x === "string" && EASES.has(x), "A keyframe's ease is linear, easeIn, easeOut, easeInOut or hold."),
        },
        "A keyframe",
        ["t", "v", "ease"],
      );
      if (fault !== undefined) return fault;
    }
  }
  return undefined;
}

/** Effect and transition parameters: numbers, true or false, text, or lists of numbers. */
function params_fault(v: unknown): Fault {
  if (!is_object(v)) return "Effect settings are missing.";
  for (const key of Object.keys(v)) {
    const x = v[key];
    if (x === undefined || typeof x === "string" || typeof x === "boolean" || is_number(x)) continue;
    if (Array.isArray(x) && x.every(is_number)) continue;
    return `The setting ${JSON.stringify(key)} must be a number, true or false, or text.`;
  }
  return undefined;
}

/**
 * Effect and transition kinds are ids of catalogues that grow from version to version: the edits
 * that add them refuse the ones this version lacks, and a document keeps the others.
 */
function effects_fault(v: unknown): Fault {
  if (!Array.isArray(v)) return "A clip's effects must be a list.";
  for (const e of v) {
    const fault = record_fault(
      e,
      {
        id: rule((x) => typeof x === "string" && x !== "", "An effect needs an id."),
        kind: rule((x) => typeof x === "string" && x !== "", "An effect needs its kind."),
        params: params_fault,
        enabled: rule((x) => typeof x === "boolean", "An effect's enabled setting is true or false."),
      },
      "An effect",
      ["id", "kind", "params"],
    );
    if (fault !== undefined) return fault;
  }
  return undefined;
}

const boolean_rule = (what: string): Rule => rule((v) => typeof v === "boolean", `${what} setting is true or false.`);

const CLIP_RULES: Record<string, Rule> = {
  id: rule((v) => typeof v === "string" && v !== "", "A clip needs an id."),
  name: rule(is_text, "A clip's name must be text."),
  start: rule(is_time, time_refusal("A clip's start")),
  duration: rule((v) => is_number(v) && v > 0 && v <= MAX_TIME, length_refusal("A clip's length")),
  in: rule((v) => within(v, -MAX_TIME, MAX_TIME), "A clip's source times must be numbers of seconds."),
  out: rule((v) => within(v, -MAX_TIME, MAX_TIME), "A clip's source times must be numbers of seconds."),
  speed: rule((v) => within(v, 0.1, 16), "Speed goes from 0.1x to 16x."),
  reverse: boolean_rule("A clip's reverse"),
  keepPitch: boolean_rule("A clip's keep pitch"),
  volume: rule((v) => within(v, 0, 4), "Volume goes from 0 to 4."),
  fadeIn: rule((v) => within(v, 0, MAX_TIME), time_refusal("A fade")),
  fadeOut: rule((v) => within(v, 0, MAX_TIME), time_refusal("A fade")),
  pan: rule((v) => within(v, -1, 1), "Pan goes from left (-1) to right (1)."),
  audioDetached: boolean_rule("A clip's detached sound"),
  transform: (v) => record_fault(v, TRANSFORM_RULES, "A clip's placement", Object.keys(TRANSFORM_RULES)),
  colourAdjust: (v) => record_fault(v, COLOUR_RULES, "A clip's colour", COLOUR_NAMES),
  keyframes: keyframes_fault,
  assetId: rule(is_text, "That media is not in the project."),
  colour: rule(is_colour, "Colours look like #38BDF8."),
  text: (v, before) =>
    is_object(v)
      ? changes_fault(v, is_object(before) ? before : undefined, TEXT_RULES, "A title", Object.keys(TEXT_RULES))
      : "A title is missing its settings.",
  shape: shape_fault,
  sticker: (v) => record_fault(v, STICKER_RULES, "A sticker", ["set", "id", "size"]),
  adjustment: rule((v) => v === true, "A clip's adjustment setting is true or absent."),
  transitionIn: (v) =>
    record_fault(
      v,
      {
        kind: rule((x) => typeof x === "string" && x !== "", "A transition needs its kind."),
        duration: rule((x) => is_number(x) && x > 0 && x <= MAX_TIME, length_refusal("A transition's length")),
        params: params_fault,
      },
      "A transition",
      ["kind", "duration"],
    ),
  linkedTo: rule(is_text, "A clip's link must name a clip."),
  freeze: rule((v) => v === true, "A clip's freeze setting is true or absent."),
  effects: effects_fault,
  audioEffects: effects_fault,
  grade: (v) => {
    const sound = sanitize_grade(v);
    return sound !== undefined && deep_equal(sound, v) ? undefined : "That colour grade is not usable.";
  },
  label: rule(is_text, "A clip's label must be text."),
};

/** Members every clip has: the reader refuses a clip without them. */
const CLIP_REQUIRED = ["id", "start", "duration"];

/**
 * The members of a record that are new or differ from the record before, each checked by its
 * rule; `apart` names a list member that the caller checks item by item instead.
 */
function changes_fault(
  v: JsonObject,
  before: JsonObject | undefined,
  rules: Record<string, Rule>,
  what: string,
  required: readonly string[],
  apart?: string,
): Fault {
  // Plain JSON records have only own keys: for…in walks them without making a key list, which
  // keeps the check cheap on the many clips a ripple moves.
  for (const key in v) {
    const x = v[key];
    if (x === undefined) continue;
    if (before !== undefined) {
      const y = before[key];
      if (x === y) continue;
      if (key === apart ? Array.isArray(x) : typeof x === "object" && x !== null && deep_equal(x, y)) continue;
    }
    const r = rules[key];
    if (r === undefined || !Object.prototype.hasOwnProperty.call(rules, key))
      return `${what} has no setting called ${JSON.stringify(key)}.`;
    const fault = r(x, before?.[key]);
    if (fault !== undefined) return fault;
  }
  for (const key of required) if (v[key] === undefined) return rules[key](undefined);
  return undefined;
}

/** The first fault of a clip in what changed since `before` (the whole clip when there is none). */
function clip_fault(clip: Clip, before?: Clip): Fault {
  const c = clip as unknown as JsonObject;
  const b = before as unknown as JsonObject | undefined;
  const fault = changes_fault(c, b, CLIP_RULES, "A clip", CLIP_REQUIRED);
  if (fault !== undefined) return fault;
  if ((b === undefined || c.start !== b.start || c.duration !== b.duration) && clip.start + clip.duration > MAX_TIME + EPS) {
    return END_REFUSAL;
  }
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// Tracks, captions, markers, media and settings.

const TRACK_RULES: Record<string, Rule> = {
  id: rule((v) => typeof v === "string" && v !== "", "A track needs an id."),
  kind: rule((v) => v === "video" || v === "audio" || v === "text", "A track is video, audio or text."),
  name: rule(is_text, "A track's name must be text."),
  main: boolean_rule("A track's main"),
  muted: boolean_rule("A track's mute"),
  locked: boolean_rule("A track's lock"),
  hidden: boolean_rule("A track's hide"),
  gainDb: rule((v) => within(v, -60, 24), "Gain goes from -60 to 24 dB."),
  pan: rule((v) => within(v, -1, 1), "Pan goes from left (-1) to right (1)."),
  solo: rule((v) => v === true, "A track's solo setting is true or absent."),
  clips: rule(Array.isArray, "A track's clips must be a list."),
};

function by_id<T extends { id: string }>(list: readonly T[]): Map<string, T> {
  const map = new Map<string, T>();
  for (const x of list) if (!map.has(x.id)) map.set(x.id, x);
  return map;
}

/** The titles' styles of the tracks, by their text. */
function styles_of(tracks: readonly Track[]): Map<string, unknown> {
  const map = new Map<string, unknown>();
  for (const t of tracks) for (const c of t.clips) if (c.text !== undefined) map.set(JSON.stringify(c.text.style), c.text.style);
  return map;
}

const NEAR = [-1, 1, -2, 2];

/** The place of a clip of that id among the old clips next to `at`, or -1. */
function near(same: readonly Clip[], at: number, c: Clip): number {
  for (const d of NEAR) if (same[at + d]?.id === c.id) return at + d;
  return -1;
}

/** The very style object of an old title next to `at`, or undefined. */
function same_style(same: readonly Clip[], at: number, style: unknown): unknown {
  for (let j = at - 2; j <= at + 1; j++) if (same[j]?.text?.style === style) return style;
  return undefined;
}

/** The first fault of the tracks and clips that are not the old objects. */
function tracks_fault(tracks: readonly Track[], old: readonly Track[]): Fault {
  if (tracks === old) return undefined;
  if (!Array.isArray(tracks)) return "The project's tracks must be a list.";
  const kept = new Set(old);
  let oldTracks: Map<string, Track> | undefined;
  let oldClips: Map<string, Clip> | undefined;
  let oldStyles: Map<string, unknown> | undefined;
  for (const t of tracks) {
    if (kept.has(t)) continue;
    oldTracks ??= by_id(old);
    const before = oldTracks.get(t.id);
    const fault = changes_fault(
      t as unknown as JsonObject,
      before as unknown as JsonObject | undefined,
      TRACK_RULES,
      "A track",
      ["id", "kind", "clips"],
      "clips",
    );
    if (fault !== undefined) return fault;
    if (before !== undefined && t.clips === before.clips) continue;
    const clips = t.clips;
    const same = before?.clips ?? [];
    // Most clips keep their place in their track, or stand as many places on as the clips
    // inserted before them (one for each piece of a cut); the others are found by id.
    let shift = 0;
    for (let i = 0; i < clips.length; i++) {
      const c = clips[i];
      let o: Clip | undefined = same[i + shift];
      if (o === c) continue;
      if (o === undefined || o.id !== c.id) {
        const j = near(same, i + shift, c);
        if (j >= 0) {
          shift = j - i;
          o = same[j];
        } else {
          if (oldClips === undefined) {
            oldClips = new Map();
            for (const x of old) for (const y of x.clips) if (!oldClips.has(y.id)) oldClips.set(y.id, y);
          }
          o = oldClips.get(c.id);
        }
        if (o === c) continue;
      }
      // A new clip made from one already there (a piece of a cut, a duplicate, a paste) keeps
      // its title's style, which may hold members the reader kept from a file: those were not
      // given by this edit.
      const style = o === undefined && is_object(c.text) ? c.text.style : undefined;
      if (is_object(style)) {
        // A piece of a cut shares its style with the clip it was cut from, beside it.
        let found: unknown = same_style(same, i + shift, style);
        if (found === undefined) {
          oldStyles ??= styles_of(old);
          found = oldStyles.get(JSON.stringify(style));
        }
        if (found !== undefined) o = { text: { style: found } } as unknown as Clip;
      }
      const clipFault = clip_fault(c, o);
      if (clipFault !== undefined) return clipFault;
    }
  }
  return undefined;
}

const CAPTION_RULES: Record<string, Rule> = {
  id: rule((v) => typeof v === "string" && v !== "", "A caption needs an id."),
  start: rule(is_time, time_refusal("A caption's start")),
  end: rule(is_time, time_refusal("A caption's end")),
  text: rule(is_text, "A caption's text must be text."),
};

const CAPTION_TRACK_RULES: Record<string, Rule> = {
  id: rule((v) => typeof v === "string" && v !== "", "A caption track needs an id."),
  name: rule(is_text, "A caption track's name must be text."),
  language: rule(is_text, "A caption track's language must be text."),
  burnIn: boolean_rule("A caption track's burn-in"),
  style: style_fault,
  position: rule((v) => within(v, 0, 1), "A caption track's position goes from 0 (top) to 1 (bottom)."),
  captions: rule(Array.isArray, "A caption track's captions must be a list."),
};

/** A caption track's members and captions that are new or changed since `before`. */
function caption_track_fault(v: unknown, before: CaptionTrack | undefined): Fault {
  if (!is_object(v)) return "A caption track is missing its settings.";
  const b = before as unknown as JsonObject | undefined;
  const fault = changes_fault(v, b, CAPTION_TRACK_RULES, "A caption track", Object.keys(CAPTION_TRACK_RULES), "captions");
  if (fault !== undefined || v.captions === before?.captions) return fault;
  const old = by_id(before?.captions ?? []);
  for (const c of v.captions as Caption[]) {
    const o = old.get(c.id);
    if (o !== undefined && deep_equal(c, o)) continue;
    const f = record_fault(c, CAPTION_RULES, "A caption", ["id", "start", "end", "text"]);
    if (f !== undefined) return f;
    if (c.end <= c.start) return "A caption must end after it starts.";
  }
  return undefined;
}

const MARKER_RULES: Record<string, Rule> = {
  id: rule((v) => typeof v === "string" && v !== "", "A marker needs an id."),
  t: rule(is_time, time_refusal("A marker's time")),
  name: rule(is_text, "A marker's name must be text."),
  colour: rule((v) => typeof v === "string" && MARKER_COLOURS.has(v), "A marker is ember, gold, green, blue or grey."),
  todo: rule((v) => v === true, "A marker's to-do setting is true or absent."),
  done: rule((v) => v === true, "A marker's done setting is true or absent."),
  note: rule(is_text, "A marker's note must be text."),
};

/** Media records carry what the native side found; the checked members are the ones the reader needs. */
function asset_fault(v: unknown): Fault {
  if (!is_object(v)) return "Media is missing its settings.";
  if (typeof v.id !== "string" || v.id === "") return "Media needs an id.";
  if (typeof v.path !== "string") return "Media needs its file's path.";
  if (v.kind !== "video" && v.kind !== "audio" && v.kind !== "image") return "Media is video, audio or a picture.";
  if (!is_text(v.name)) return "Media needs a name.";
  for (const key of ["hash", "codec", "proxyPath", "binId", "note"]) {
    if (v[key] !== undefined && !is_text(v[key])) return `The media's ${key} must be text.`;
  }
  if (v.hasAudio !== undefined && typeof v.hasAudio !== "boolean") return "The media's sound setting is true or false.";
  if (v.rotation !== undefined && ![0, 90, 180, 270].includes(v.rotation as number)) return "Media is turned by 0, 90, 180 or 270 degrees.";
  for (const key of ["size", "duration", "startTime", "videoStart", "width", "height", "audioChannels", "loudness"]) {
    if (v[key] !== undefined && !is_number(v[key])) return `The media's ${key} must be a number.`;
  }
  if (!(is_number(v.duration) && v.duration >= 0)) return "The media's length must be a number of seconds of 0 or more.";
  if (v.label !== undefined && !(typeof v.label === "string" && ASSET_LABELS.has(v.label))) {
    return "A label is ember, gold, green, teal, blue or grey.";
  }
  return undefined;
}

function settings_fault(v: unknown): Fault {
  if (!is_object(v)) return "The project is missing its settings.";
  const whole = (x: unknown) => Number.isInteger(x) && (x as number) >= 2 && (x as number) <= MAX_FRAME;
  if (!whole(v.width) || !whole(v.height)) return "A frame size needs a whole number of 2 to 16,384 pixels each way.";
  const fps = v.fps;
  if (!is_object(fps) || !(is_number(fps.num) && fps.num > 0) || !(is_number(fps.den) && fps.den > 0)) {
    return "A frame rate must be above 0 frames a second.";
  }
  if (v.sampleRate !== 48000 && v.sampleRate !== 44100) return "The sample rate is 48000 or 44100.";
  if (!is_colour(v.background)) return "Colours look like #38BDF8.";
  if (!is_text(v.presetId)) return "The project's preset must be named.";
  return undefined;
}

/** The first fault of a list of records with ids in the records that are new or changed (each with its old record). */
function list_fault<T extends { id: string }>(
  list: readonly T[],
  old: readonly T[],
  fault: (v: unknown, before: T | undefined) => Fault,
): Fault {
  if (list === old) return undefined;
  if (!Array.isArray(list)) return "A list of the project is not a list.";
  const kept = new Set(old);
  let before: Map<string, T> | undefined;
  for (const x of list) {
    if (kept.has(x)) continue;
    before ??= by_id(old);
    const o = before.get(x.id);
    if (o !== undefined && deep_equal(x, o)) continue;
    const f = fault(x, o);
    if (f !== undefined) return f;
  }
  return undefined;
}

/** The first fault of what the edit changed from `source` to `result`, or undefined. */
export function document_fault(result: Project, source: Project): Fault {
  if (result === source) return undefined;
  if (result.id !== source.id && !(typeof result.id === "string" && result.id !== "")) return "A project needs an id.";
  if (result.name !== source.name && !is_text(result.name)) return "A project's name must be text.";
  if (result.settings !== source.settings && !deep_equal(result.settings, source.settings)) {
    const f = settings_fault(result.settings);
    if (f !== undefined) return f;
  }
  return (
    tracks_fault(result.tracks, source.tracks) ??
    list_fault(result.captions, source.captions, caption_track_fault) ??
    list_fault(result.markers, source.markers, (v) => record_fault(v, MARKER_RULES, "A marker", ["id", "t", "name", "colour"])) ??
    list_fault(result.assets, source.assets, asset_fault)
  );
}

/** Nothing at all: a new document is checked as a change from it, every part of it. */
const NOTHING = { tracks: [], captions: [], markers: [], assets: [] } as unknown as Project;

/** Refuses a new document (one made, not edited) that breaks a rule of the document anywhere. */
export function check_new_document(result: Project): Project {
  const fault = document_fault(result, NOTHING);
  if (fault !== undefined) throw new EditError(fault);
  return result;
}

/** Refuses an edit whose result breaks a rule of the document in what it changed. */
export function check_document(result: Project, source: Project): Project {
  const fault = document_fault(result, source);
  if (fault !== undefined) throw new EditError(fault);
  return result;
}
