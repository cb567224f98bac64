// The records of the project document. Documents are plain JSON data and
// immutable in use: edits return new documents that reuse every unchanged object.
import type { FrameRate } from "../time/frame_rate";
import type { Grade } from "../color/grade";

export type { FrameRate };

/** Kinds of track. */
export type TrackKind = "video" | "audio" | "text";

/** Kinds of media file. */
export type AssetKind = "video" | "audio" | "image";

/** Colour labels of assets. */
export type AssetLabel = "ember" | "gold" | "green" | "teal" | "blue" | "grey";

/** Colours of markers. */
export type MarkerColour = "ember" | "gold" | "green" | "blue" | "grey";

/** How a keyframe shapes the segment that begins at it. */
export type Ease = "linear" | "easeIn" | "easeOut" | "easeInOut" | "hold";

/** Entrance and exit animations of titles. */
export type TextAnimation = "none" | "fade" | "rise" | "pop" | "typewriter" | "slide-left" | "slide-right" | "blur-in";

/** The eleven shape kinds. */
export type ShapeKindId = "rect" | "roundRect" | "ellipse" | "star" | "polygon" | "arrow" | "line" | "heart" | "burst" | "speech" | "blob";

/** Sticker animations. */
export type StickerAnimation = "none" | "bounce" | "wiggle" | "pulse" | "spin" | "float";

/** Frame and sound settings of a project. */
export interface ProjectSettings {
  /** Frame width in pixels, at least 2. */
  width: number;
  /** Frame height in pixels, at least 2. */
  height: number;
  /** Timeline frame rate. */
  fps: FrameRate;
  /** 48000 or 44100. */
  sampleRate: number;
  /** #RRGGBB colour under all tracks. */
  background: string;
  /** Id of the export or format preset chosen for the project; "custom" when none. */
  presetId: string;
}

/** Placement of a clip in the frame. */
export interface Transform {
  x: number;
  y: number;
  scale: number;
  rotation: number;
  opacity: number;
  crop: { top: number; right: number; bottom: number; left: number };
  fit: "fit" | "fill" | "stretch";
  flipH: boolean;
  flipV: boolean;
}

/** A quick look chosen for a clip. */
export interface LookChoice {
  id: string;
  /** 0 to 1. */
  amount: number;
}

/** Basic colour controls of a clip. */
export interface ColourAdjust {
  exposure: number;
  brightness: number;
  contrast: number;
  saturation: number;
  temperature: number;
  tint: number;
  highlights: number;
  shadows: number;
  vignette: number;
  sharpen: number;
  blur: number;
  look?: LookChoice;
}

/** One point of an animated value. */
export interface Keyframe {
  /** Seconds from the clip's start. */
  t: number;
  v: number;
  ease: Ease;
}

/** Property name → keyframes sorted by `t`; lanes are absent rather than empty. */
export type Keyframes = { [lane: string]: Keyframe[] };

export interface TextShadow {
  colour: string;
  blur: number;
  x: number;
  y: number;
}

export interface TextStroke {
  colour: string;
  width: number;
}

export interface TextBackground {
  colour: string;
  opacity: number;
  radius: number;
  padding: number;
}

/** Look of a title's text (also the style of a caption track). Stored styles are copied whole. */
export interface TextStyle {
  font: string;
  weight: number;
  italic: boolean;
  size: number;
  colour: string;
  align: "left" | "centre" | "right";
  lineHeight: number;
  letterSpacing: number;
  shadow?: TextShadow;
  stroke?: TextStroke;
  background?: TextBackground;
  [extra: string]: unknown;
}

/** A title. */
export interface TextContent {
  text: string;
  style: TextStyle;
  animIn: TextAnimation | (string & {});
  animOut: TextAnimation | (string & {});
  animInDuration: number;
  animOutDuration: number;
}

/** A gradient stop of a shape fill. */
export interface ShapeStop {
  at: number;
  colour: string;
  opacity?: number;
}

/** Fill forms of a shape; stored fills are copied whole. */
export type ShapeFill =
  | { type: "solid"; colour: string; opacity?: number; [extra: string]: unknown }
  | { type: "linear"; angle: number; stops: ShapeStop[]; [extra: string]: unknown }
  | { type: "radial"; cx: number; cy: number; radius: number; stops: ShapeStop[]; [extra: string]: unknown };

export interface ShapeStroke {
  colour: string;
  width: number;
  opacity?: number;
  dash?: number[];
  [extra: string]: unknown;
}

export interface ShapeShadow {
  colour: string;
  opacity?: number;
  blur?: number;
  x?: number;
  y?: number;
  [extra: string]: unknown;
}

/** A drawn shape. */
export interface Shape {
  kind: ShapeKindId;
  width: number;
  height: number;
  cornerRadius: number;
  points: number;
  innerRadius: number;
  seed: number;
  fill?: ShapeFill;
  stroke?: ShapeStroke;
  tail?: { x: number; y: number };
  shadow?: ShapeShadow;
}

/** A picture from a sticker set. */
export interface Sticker {
  set: string;
  id: string;
  size: number;
  animated?: true;
  animation?: StickerAnimation;
}

/** Parameters of transitions and effects. */
export type EffectParams = { [name: string]: number | boolean | string | number[] };

/** The transition into a main-track clip. */
export interface ClipTransition {
  /** A transition id of the transitions catalogue. */
  kind: string;
  /** Seconds. */
  duration: number;
  params?: EffectParams;
}

/** A picture effect ("fx") or sound effect ("afx") on a clip. */
export interface EffectInstance {
  id: string;
  kind: string;
  params: EffectParams;
  enabled: boolean;
}

/** A clip on a track. */
export interface Clip {
  id: string;
  name: string;
  /** Timeline seconds of the first frame. */
  start: number;
  /** Timeline seconds, at least one frame. */
  duration: number;
  /** Source seconds of the first frame. */
  in: number;
  /** Source seconds after the last frame. */
  out: number;
  /** 0.1 to 16. */
  speed: number;
  reverse: boolean;
  keepPitch: boolean;
  /** Linear gain, 0 to 4. */
  volume: number;
  fadeIn: number;
  fadeOut: number;
  /** -1 to 1. */
  pan: number;
  audioDetached: boolean;
  transform: Transform;
  colourAdjust: ColourAdjust;
  keyframes: Keyframes;
  // Content (at most one kind).
  assetId?: string;
  colour?: string;
  text?: TextContent;
  shape?: Shape;
  sticker?: Sticker;
  adjustment?: true;
  // Further optional keys.
  transitionIn?: ClipTransition;
  linkedTo?: string;
  freeze?: true;
  effects?: EffectInstance[];
  audioEffects?: EffectInstance[];
  grade?: Grade;
  label?: string;
}

/** A track of clips; the order of `Project.tracks` is the stacking order. */
export interface Track {
  id: string;
  kind: TrackKind;
  name: string;
  main: boolean;
  muted: boolean;
  locked: boolean;
  hidden: boolean;
  /** -60 to 24 dB. */
  gainDb: number;
  /** -1 to 1; stored only when not 0. */
  pan?: number;
  /** Present only as true. */
  solo?: true;
  clips: Clip[];
}

/** Source and licence of stock media. */
export interface Credit {
  provider: string;
  providerName: string;
  itemId: string;
  licence: string;
  attribution: string;
  attributionRequired: boolean;
  commercial: boolean;
  title?: string;
  author?: string;
  authorUrl?: string;
  licenceUrl?: string;
  sourceUrl?: string;
}

/** Beat analysis of a sound. */
export interface Beats {
  bpm: number;
  beats: number[];
  downbeats: number[];
  confidence: number;
}

/** A media file used by the project. */
export interface Asset {
  id: string;
  kind: AssetKind;
  name: string;
  path: string;
  hash: string;
  size: number;
  duration: number;
  hasAudio: boolean;
  /**
   * Seconds: the container's time of the file's first frame or sample, from which its own
   * timestamps count (and ffmpeg's, read without its own). Absent when unknown.
   */
  startTime?: number;
  /**
   * Seconds, in the same timestamps: the time of a video's first picture, from which the
   * engine's source times count; later than `startTime` where the sound starts first (a
   * codec's priming). Absent when unknown: then the two are taken as one.
   */
  videoStart?: number;
  /**
   * Seconds of media time (from the first picture, as `in` and `out` count): where a video's
   * sound starts (negative when before the picture) and where it ends. Absent when unknown.
   */
  audioStart?: number;
  audioEnd?: number;
  /**
   * Seconds of media time where a video's last picture ends, where its sound goes on past it
   * (as far as `duration`): there the last picture is held. Absent where the picture lasts as
   * long as the file.
   */
  pictureEnd?: number;
  width?: number;
  height?: number;
  fps?: FrameRate;
  rotation?: 0 | 90 | 180 | 270;
  audioChannels?: number;
  codec?: string;
  proxyPath?: string;
  credit?: Credit;
  beats?: Beats;
  loudness?: number;
  binId?: string;
  label?: AssetLabel;
  note?: string;
}

/** A named point on the timeline. */
export interface Marker {
  id: string;
  t: number;
  name: string;
  colour: MarkerColour;
  todo?: true;
  done?: true;
  note?: string;
}

/** A media bin. */
export interface Bin {
  id: string;
  name: string;
  parentId?: string;
}

/** One caption. */
export interface Caption {
  id: string;
  start: number;
  end: number;
  text: string;
}

/** A caption track. */
export interface CaptionTrack {
  id: string;
  name: string;
  language: string;
  burnIn: boolean;
  style: TextStyle;
  /** Vertical position of a caption's centre as a fraction of the frame height from the top. */
  position: number;
  captions: Caption[];
}

/** Drive copy flags. */
export interface CloudSync {
  enabled: true;
  etag?: string;
  synced?: string;
}

/** The project document, version 2. */
export interface Project {
  version: 2;
  id: string;
  name: string;
  created: string;
  modified: string;
  settings: ProjectSettings;
  assets: Asset[];
  tracks: Track[];
  markers: Marker[];
  captions: CaptionTrack[];
  bins?: Bin[];
  cloud?: CloudSync;
}
