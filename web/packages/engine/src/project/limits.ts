// What a document may hold: its times, and the names its enumerations take; shared by its
// reader, its check and the edits that make it, so that the three never disagree.

/** Times closer than this are the same time (seconds). */
export const TIME_EPSILON = 0.000001;

/** The latest time of a timeline and the longest length of anything on it, in seconds. */
export const MAX_TIME = 1_000_000;

/** `MAX_TIME` as sentences write it. */
export const MAX_TEXT = "1,000,000";

/** The sentence for a time that is not one. */
export function time_refusal(what: string): string {
  return `${what} must be a number of seconds from 0 to ${MAX_TEXT}.`;
}

/** The sentence for a length that is not one. */
export function length_refusal(what: string): string {
  return `${what} must be a number of seconds above 0 and at most ${MAX_TEXT}.`;
}

/** The sentence for a clip that would end too late. */
export const END_REFUSAL = `A clip cannot end later than ${MAX_TEXT} seconds into the timeline.`;

export const EASES: ReadonlySet<string> = new Set(["linear", "easeIn", "easeOut", "easeInOut", "hold"]);
export const SHAPE_KINDS: ReadonlySet<string> = new Set([
  "rect",
  "roundRect",
  "ellipse",
  "star",
  "polygon",
  "arrow",
  "line",
  "heart",
  "burst",
  "speech",
  "blob",
]);
export const STICKER_ANIMATIONS: ReadonlySet<string> = new Set(["none", "bounce", "wiggle", "pulse", "spin", "float"]);
export const ASSET_LABELS: ReadonlySet<string> = new Set(["ember", "gold", "green", "teal", "blue", "grey"]);
export const MARKER_COLOURS: ReadonlySet<string> = new Set(["ember", "gold", "green", "blue", "grey"]);
