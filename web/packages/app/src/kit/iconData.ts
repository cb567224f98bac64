// Line icons on a 24 × 24 grid: stroked in the current colour, round caps and joins.
// Each entry is the drawing's inner markup; `Icon` wraps it.

const P = (d: string) => `<path d="${d}"/>`;
const C = (cx: number, cy: number, r: number) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;
const R = (x: number, y: number, w: number, h: number, rx = 2) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${rx}"/>`;
const DOT = (cx: number, cy: number, r = 1.2) => `<circle cx="${cx}" cy="${cy}" r="${r}" fill="currentColor" stroke="none"/>`;

/** The kit's icon set, in the kit's order. */
export const ICONS: Record<string, string> = {
  add: P("M12 5v14M5 12h14"),
  "add-circle": C(12, 12, 9) + P("M12 8v8M8 12h8"),
  adjust: P("M4 7h10M18 7h2M4 17h4M12 17h8") + C(16, 7, 2) + C(10, 17, 2),
  "arrow-left": P("M19 12H5M11 6l-6 6 6 6"),
  "arrow-right": P("M5 12h14M13 6l6 6-6 6"),
  aspect: R(3, 5, 18, 14, 3) + P("M7 12V9h3M17 12v3h-3"),
  "audio-fx": P("M3 12h2l2-5 3 10 3-8 2 3h2") + P("M19 4v4M17 6h4"),
  beat: P("M4 20V10M9 20V4M14 20v-7M19 20V8"),
  blade: P("M6 20 18 4") + P("M14 4h4v4") + P("M4 14l4 4"),
  blur: C(12, 12, 8) + C(12, 12, 4) + DOT(12, 12),
  camera: P("M4 8h3l2-3h6l2 3h3v11H4z") + C(12, 13, 3.5),
  captions: R(3, 5, 18, 14, 3) + P("M10 10.5a2 2 0 1 0 0 3M16 10.5a2 2 0 1 0 0 3"),
  check: P("m5 12.5 4.5 4.5L19 7"),
  "check-circle": C(12, 12, 9) + P("m8 12.5 3 3 5-6"),
  "chevron-down": P("m6 9 6 6 6-6"),
  "chevron-left": P("m15 6-6 6 6 6"),
  "chevron-right": P("m9 6 6 6-6 6"),
  "chevron-up": P("m6 15 6-6 6 6"),
  "chroma-key": R(3, 4, 18, 16, 3) + P("M3 15c4-4 8 2 12-2s4-3 6-2") + C(9, 9, 1.6),
  clock: C(12, 12, 9) + P("M12 7v5l3 2"),
  close: P("M6 6l12 12M18 6 6 18"),
  cloud: P("M7 18a4 4 0 0 1-.5-7.97A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 9z"),
  "cloud-check": P("M7 18a4 4 0 0 1-.5-7.97A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 9z") + P("m9.5 13.5 2 2 3.5-4"),
  colour: P("M12 3c3 4 6 7.5 6 11a6 6 0 0 1-12 0c0-3.5 3-7 6-11z") + P("M9 15a3 3 0 0 0 3 3"),
  crop: P("M6 2v14a2 2 0 0 0 2 2h14M2 6h14a2 2 0 0 1 2 2v14"),
  curves: P("M4 20C9 20 9 4 20 4") + P("M4 4v16h16"),
  "detach-audio": R(3, 4, 18, 6, 2) + P("M5 17h2l1-2 2 4 2-4 1 2h2") + P("M18 14v6M15 17h6"),
  devices: R(2, 4, 14, 11, 2) + P("M5 19h8") + R(18, 8, 4, 11, 1),
  download: P("M12 4v11M7 10l5 5 5-5M5 20h14"),
  duplicate: R(8, 8, 12, 12, 2) + P("M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"),
  effect: P("M12 3v4M12 17v4M3 12h4M17 12h4M5.6 5.6l2.8 2.8M15.6 15.6l2.8 2.8M18.4 5.6l-2.8 2.8M8.4 15.6l-2.8 2.8"),
  "exit-fullscreen": P("M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"),
  export: P("M12 15V3M7 8l5-5 5 5") + P("M5 13v5a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-5"),
  "external-link": P("M14 4h6v6M20 4l-9 9") + P("M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4"),
  eye: P("M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z") + C(12, 12, 3),
  "eye-off":
    P("M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-2.3 3.2M6.6 6.6C3.7 8.4 2 12 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6") +
    P("M3 3l18 18M9.9 9.9a3 3 0 0 0 4.2 4.2"),
  "fade-in": P("M3 20 21 4") + P("M3 20h18"),
  "fast-forward": P("M4 6v12l8-6zM12 6v12l8-6z"),
  film: R(3, 3, 18, 18, 3) + P("M8 3v18M16 3v18M3 8h5M3 12h5M3 16h5M16 8h5M16 12h5M16 16h5"),
  filter: C(9, 9, 5.5) + C(15, 9, 5.5) + C(12, 15, 5.5),
  "flip-horizontal": P("M12 3v18") + P("M8 7 3 17h5zM16 7l5 10h-5z"),
  "flip-vertical": P("M3 12h18") + P("M7 8 17 3v5zM7 16l10 5v-5z"),
  folder: P("M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"),
  "folder-open":
    P("M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1") +
    P("M3 17l2.6-6.1A2 2 0 0 1 7.4 10H20a1 1 0 0 1 .9 1.4L18.5 17a2 2 0 0 1-1.8 1.2H4.8A1.8 1.8 0 0 1 3 17z"),
  "frame-back": P("M17 6 9 12l8 6z") + P("M6 6v12"),
  "frame-forward": P("M7 6l8 6-8 6z") + P("M18 6v12"),
  freeze: P("M12 2v20M4 7l16 10M20 7 4 17") + P("m9 3 3 2 3-2M9 21l3-2 3 2"),
  fullscreen: P("M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"),
  grid: R(3, 3, 18, 18, 3) + P("M9 3v18M15 3v18M3 9h18M3 15h18"),
  grip: DOT(9, 6) + DOT(15, 6) + DOT(9, 12) + DOT(15, 12) + DOT(9, 18) + DOT(15, 18),
  hand: P(
    "M8 13V5.5a1.5 1.5 0 0 1 3 0V11M11 10V4.5a1.5 1.5 0 0 1 3 0V11M14 10.5V6a1.5 1.5 0 0 1 3 0v7c0 4-2.5 7-6.5 7-3 0-4.5-1.5-6-4l-2-3.5a1.5 1.5 0 0 1 2.6-1.5L8 13",
  ),
  heart: P("M12 20s-8-5-8-11a4.5 4.5 0 0 1 8-2.8A4.5 4.5 0 0 1 20 9c0 6-8 11-8 11z"),
  help: C(12, 12, 9) + P("M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .8-1 1.4v.8") + DOT(12, 17, 1),
  import: P("M12 3v12M7 10l5 5 5-5") + P("M5 15v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3"),
  info: C(12, 12, 9) + P("M12 11v5") + DOT(12, 8, 1),
  keyboard: R(2, 6, 20, 12, 2.5) + P("M6 10h.01M10 10h.01M14 10h.01M18 10h.01M8 14h8"),
  keyframe: P("M12 3 21 12l-9 9-9-9z"),
  "keyframe-add": P("M12 3 21 12l-9 9-9-9z") + P("M12 9v6M9 12h6"),
  laptop: R(4, 5, 16, 11, 2) + P("M2 19h20"),
  layers: P("M12 3 2 8l10 5 10-5z") + P("m2 13 10 5 10-5") + P("m2 17.5 10 5 10-5"),
  link: P("M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1") + P("M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1"),
  list: P("M9 6h11M9 12h11M9 18h11") + DOT(5, 6) + DOT(5, 12) + DOT(5, 18),
  lock: R(5, 11, 14, 10, 2) + P("M8 11V7a4 4 0 0 1 8 0v4"),
  loop: P("M17 2l3 3-3 3") + P("M4 11V9a4 4 0 0 1 4-4h12") + P("M7 22l-3-3 3-3") + P("M20 13v2a4 4 0 0 1-4 4H4"),
  lut:
    R(3, 3, 18, 18, 3) +
    P("M3 9h18M3 15h18M9 3v18M15 3v18") +
    `<rect x="9" y="9" width="6" height="6" fill="currentColor" stroke="none" opacity=".35"/>`,
  magnet: P("M6 3v8a6 6 0 0 0 12 0V3") + P("M6 7h4M14 7h4M10 3v8a2 2 0 0 0 4 0V3"),
  marker: P("M6 3h12v13l-6 5-6-5z"),
  mask: C(12, 12, 9) + P("M12 3a9 9 0 0 1 0 18z") + `<path d="M12 3a9 9 0 0 1 0 18z" fill="currentColor" stroke="none" opacity=".25"/>`,
  mic: R(9, 3, 6, 11, 3) + P("M5 11a7 7 0 0 0 14 0M12 18v3M8 21h8"),
  minus: P("M5 12h14"),
  moon: P("M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"),
  "more-horizontal": DOT(6, 12, 1.5) + DOT(12, 12, 1.5) + DOT(18, 12, 1.5),
  music: P("M9 18V5l11-2v13") + C(6, 18, 3) + C(17, 16, 3),
  mute: P("M4 9h4l5-4v14l-5-4H4z") + P("m16 9 5 6M21 9l-5 6"),
  "panel-bottom": R(3, 4, 18, 16, 3) + P("M3 14h18"),
  "panel-left": R(3, 4, 18, 16, 3) + P("M9 4v16"),
  "panel-right": R(3, 4, 18, 16, 3) + P("M15 4v16"),
  pause: R(6, 5, 4, 14, 1.2) + R(14, 5, 4, 14, 1.2),
  photos: R(3, 4, 18, 16, 3) + C(9, 10, 2) + P("m21 16-5-5-9 9"),
  play: P("M7 4.5v15a1 1 0 0 0 1.5.9l12-7.5a1 1 0 0 0 0-1.8l-12-7.5A1 1 0 0 0 7 4.5z"),
  "play-box": R(3, 4, 18, 16, 3) + P("M10 9v6l5-3z"),
  dadurid: R(3, 4, 18, 16, 3) + P("M3 13h18M9 13v7M15 13v7M8 8.5h8"),
  record: C(12, 12, 9) + `<circle cx="12" cy="12" r="4.5" fill="currentColor" stroke="none"/>`,
  redo: P("M20 8H9a5 5 0 0 0 0 10h3") + P("m16 4 4 4-4 4"),
  reverse: P("M20 7H6M10 3 6 7l4 4") + P("M4 17h14M14 13l4 4-4 4"),
  rewind: P("M20 6v12l-8-6zM12 6v12l-8-6z"),
  "ripple-delete": R(2, 8, 6, 8, 1.5) + R(16, 8, 6, 8, 1.5) + P("m10 10 4 4M14 10l-4 4"),
  roll: R(3, 7, 8, 10, 1.5) + R(13, 7, 8, 10, 1.5) + P("M12 4v16"),
  rotate: P("M4 12a8 8 0 1 0 2.4-5.7L4 8.6") + P("M4 4v4.6h4.6"),
  "safe-area": R(3, 4, 18, 16, 3) + `<rect x="7" y="8" width="10" height="8" rx="1" stroke-dasharray="2 2"/>`,
  scissors: C(6, 6, 3) + C(6, 18, 3) + P("M8.6 7.6 20 19M8.6 16.4 20 5"),
  scopes: R(3, 4, 18, 16, 3) + P("M6 16c2-6 3-6 4-2s2 2 3-3 2-4 5 1"),
  search: C(11, 11, 7) + P("m20 20-4-4"),
  select: P("M5 3l14 7.5-6 1.5-2.5 6z"),
  settings:
    C(12, 12, 3) +
    P(
      "M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z",
    ),
  shape: C(8, 8, 5) + R(11, 11, 10, 10, 2),
  share: C(18, 5, 3) + C(6, 12, 3) + C(18, 19, 3) + P("m8.6 13.5 6.8 4M15.4 6.5l-6.8 4"),
  darazav: R(6, 2, 12, 20, 3) + P("M10 18h4") + P("M10.5 8.5v4l3.5-2z"),
  "short-video": R(6, 2, 12, 20, 3) + P("M10.5 9v6l4.5-3z"),
  "skip-back": P("M19 5v14L9 12z") + P("M5 5v14"),
  "skip-forward": P("M5 5v14l10-7z") + P("M19 5v14"),
  slide: R(8, 7, 8, 10, 1.5) + P("M2 12h4M18 12h4M4 10l-2 2 2 2M20 10l2 2-2 2"),
  slip: R(3, 7, 18, 10, 1.5) + P("M8 12h8M10 10l-2 2 2 2M14 10l2 2-2 2"),
  sort: P("M7 4v16M3 8l4-4 4 4") + P("M17 20V4M13 16l4 4 4-4"),
  speed: P("M4.9 17a8 8 0 1 1 14.2 0") + P("m12 13 4-5"),
  split: P("M12 3v18") + R(3, 7, 6, 10, 1.5) + R(15, 7, 6, 10, 1.5),
  star: P("m12 3 2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z"),
  sticker:
    P("M15 3H6a3 3 0 0 0-3 3v12a3 3 0 0 0 3 3h9l6-6V6a3 3 0 0 0-3-3z") +
    P("M14 21v-4a2 2 0 0 1 2-2h5") +
    P("M8.5 13a4 4 0 0 0 6 0") +
    DOT(9, 9) +
    DOT(15, 9),
  stop: R(6, 6, 12, 12, 2),
  sun: C(12, 12, 4) + P("M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"),
  template: R(3, 3, 18, 18, 3) + P("M3 9h18M9 9v12"),
  text: P("M5 6V4h14v2M12 4v16M9 20h6"),
  theme: C(12, 12, 9) + `<path d="M12 3a9 9 0 0 0 0 18z" fill="currentColor" stroke="none"/>`,
  timecode: R(2, 6, 20, 12, 3) + P("M6 10v4M9 10v4M12 10v4M15 10v4M18 10v4"),
  title: P("M4 7V5h16v2M12 5v10M9 15h6") + P("M4 20h16"),
  transition: R(2, 6, 9, 12, 1.5) + R(13, 6, 9, 12, 1.5) + P("m10 12 4 0M12.5 10.5 14 12l-1.5 1.5"),
  trash: P("M4 7h16M10 11v6M14 11v6") + P("M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"),
  trim: P("M8 4v16M16 4v16") + P("M8 8H4M8 16H4M16 8h4M16 16h4"),
  undo: P("M4 8h11a5 5 0 0 1 0 10h-3") + P("M8 4 4 8l4 4"),
  unlink:
    P("M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1") +
    P("M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1") +
    P("M3 3l18 18"),
  unlock: R(5, 11, 14, 10, 2) + P("M8 11V7a4 4 0 0 1 7.5-2"),
  upload: P("M12 15V4M7 9l5-5 5 5") + P("M5 20h14"),
  user: C(12, 8, 4) + P("M4 21a8 8 0 0 1 16 0"),
  volume: P("M4 9h4l5-4v14l-5-4H4z") + P("M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12"),
  "volume-low": P("M4 9h4l5-4v14l-5-4H4z") + P("M16.5 8.5a5 5 0 0 1 0 7"),
  wand: P("M4 20 15 9M13 7l4 4") + P("M18 3v3M16.5 4.5h3M20 10v2M19 11h2M9 3v2M8 4h2"),
  warning: P("M10.3 4.2 2.6 18a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z") + P("M12 9v5") + DOT(12, 17.3, 1),
  waveform: P("M3 12h1M6 9v6M9 5v14M12 8v8M15 4v16M18 9v6M21 12h-1"),
  wheels: C(7, 8, 4) + C(17, 8, 4) + C(12, 16, 4),
  "zoom-in": C(11, 11, 7) + P("m20 20-4-4M11 8v6M8 11h6"),
  "zoom-out": C(11, 11, 7) + P("m20 20-4-4M8 11h6"),
};

/** Icons that `Icon` draws itself. */
export const EXTRA_ICONS: Record<string, string> = {
  home: P("M3 11 12 4l9 7") + P("M5 9.5V19a1 1 0 0 0 1 1h4v-5h4v5h4a1 1 0 0 0 1-1V9.5"),
  dot: `<circle cx="12" cy="12" r="1.6" fill="currentColor" stroke="none"/>`,
  command: P("M9 6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z"),
  ripple: R(2, 8, 7, 8, 1.5) + R(15, 8, 7, 8, 1.5) + P("M13 12h-3M11.5 10.5 10 12l1.5 1.5"),
  "track-select": P("M4 8h16M4 16h16") + P("M13 4l6 4-6 4z"),
  "mark-in": P("M7 4v16M7 4h5M7 20h5") + `<path d="M11 9l5 3-5 3z" fill="currentColor"/>`,
  "mark-out": P("M17 4v16M17 4h-5M17 20h-5") + `<path d="M13 9l-5 3 5 3z" fill="currentColor"/>`,
  "align-left": P("M4 6h16M4 10h10M4 14h16M4 18h10"),
  "align-centre": P("M4 6h16M7 10h10M4 14h16M7 18h10"),
  "align-right": P("M4 6h16M10 10h10M4 14h16M10 18h10"),
  font: P("M4 20 10 4h1l6 16M6.5 14h8") + P("M17 20h4"),
};

/** Other names screens use for icons of the set. */
export const ICON_ALIASES: Record<string, string> = {
  toStart: "skip-back",
  toEnd: "skip-forward",
  plus: "add",
  looks: "filter",
  system: "laptop",
  chevronDown: "chevron-down",
  chevronRight: "chevron-right",
  chevronLeft: "chevron-left",
  chevronUp: "chevron-up",
  cloudUp: "upload",
  pointer: "select",
  zoomIn: "zoom-in",
  zoomOut: "zoom-out",
  fit: "aspect",
  diamond: "keyframe",
  eyeOff: "eye-off",
  speaker: "volume",
  desktop: "devices",
  sparkle: "effect",
  image: "photos",
  wave: "waveform",
  relink: "link",
  safe: "safe-area",
  hash: "grid",
  quality: "scopes",
  more: "more-horizontal",
  open: "folder-open",
};

/** The drawing for a name: an extra icon, else the set's icon through the aliases; undefined for none. */
export function iconMarkup(name: string): string | undefined {
  if (Object.hasOwn(EXTRA_ICONS, name)) return EXTRA_ICONS[name];
  const resolved = Object.hasOwn(ICON_ALIASES, name) ? ICON_ALIASES[name] : name;
  return Object.hasOwn(ICONS, resolved) ? ICONS[resolved] : undefined;
}
