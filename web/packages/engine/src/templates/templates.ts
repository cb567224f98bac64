// The built-in templates: ready-made groups of titles, shapes and colour cards, as data.
// Positions are offsets from the frame's centre as fractions of its width and height; sizes
// in pixels are authored for a 1080-line frame.
import type { ShapeKindId, TextAnimation, TextBackground, TextStyle } from "../project/types";

export type TemplateCategory = "text" | "intro" | "outro" | "social";

/** The parts of a text style that a template sets; `shadow: null` takes away the default shadow. */
export type TemplateTextStyle = Partial<Pick<TextStyle, "size" | "weight" | "italic" | "font" | "colour" | "align" | "letterSpacing">> & {
  background?: TextBackground;
  shadow?: null;
};

interface PieceTiming {
  /** Seconds from the template's start. */
  start: number;
  duration: number;
  /** Offsets from the frame's centre, as fractions of its width and height. */
  x?: number;
  y?: number;
}

export interface TemplateTextPiece extends PieceTiming {
  kind: "text";
  /** The clip's name; the first 24 characters of the text when absent. */
  name?: string;
  text: string;
  style: TemplateTextStyle;
  /** "fade" when absent. */
  animIn?: TextAnimation;
  animOut?: TextAnimation;
}

export interface TemplateShapePiece extends PieceTiming {
  kind: "shape";
  name: string;
  shape: ShapeKindId;
  /** Fractions of the frame's width and height. */
  w: number;
  h: number;
  colour: string;
  /** Corner radius in 1080-line pixels. */
  corner?: number;
  opacity?: number;
}

export interface TemplateColourPiece extends PieceTiming {
  kind: "colour";
  name: string;
  colour: string;
}

export type TemplatePiece = TemplateTextPiece | TemplateShapePiece | TemplateColourPiece;

export interface Template {
  id: string;
  name: string;
  category: TemplateCategory;
  /** One-line description. */
  hint: string;
  /** Seconds. */
  length: number;
  /** The project shape the template is made for. */
  format?: { width: number; height: number; presetId: string };
  pieces: TemplatePiece[];
  markers?: { t: number; name: string }[];
}

/** The template categories, in order. */
export const template_categories: readonly { id: TemplateCategory; name: string }[] = Object.freeze([
  { id: "text", name: "Titles" },
  { id: "intro", name: "Intros" },
  { id: "outro", name: "Outros" },
  { id: "social", name: "Social" },
]);

const INK = "#0A0B0D";
const SKY = "#38BDF8";
const GOLD = "#FFC233";
const LIGHT_GREY = "#C4C8CF";
const DARK = "#121418";
const BOX_GREY = "#24282F";

const SAMPLE_NAME = "Maya Okafor";

function text(
  words: string,
  from: number,
  to: number,
  style: TemplateTextStyle,
  more: Partial<Omit<TemplateTextPiece, "kind" | "text" | "style" | "start" | "duration">> = {},
): TemplateTextPiece {
  return { kind: "text", text: words, start: from, duration: to - from, style, ...more };
}

function shape(
  name: string,
  from: number,
  to: number,
  kind: ShapeKindId,
  w: number,
  h: number,
  colour: string,
  more: Partial<Pick<TemplateShapePiece, "x" | "y" | "corner" | "opacity">> = {},
): TemplateShapePiece {
  return { kind: "shape", name, start: from, duration: to - from, shape: kind, w, h, colour, ...more };
}

function card(from: number, to: number, colour: string): TemplateColourPiece {
  return { kind: "colour", name: "Background", start: from, duration: to - from, colour };
}

const at = (x: number, y: number) => ({ x, y });

/** The 16 built-in templates, in order. */
export const templates: readonly Template[] = Object.freeze([
  {
    id: "big-title",
    name: "Big title",
    category: "text",
    hint: "A bold word that pops in",
    length: 3,
    pieces: [text("BIG MOMENT", 0, 3, { size: 150, weight: 900, letterSpacing: 2 }, { animIn: "pop" })],
  },
  {
    id: "lower-third",
    name: "Lower third",
    category: "text",
    hint: "Name and role with a sky bar",
    length: 5,
    pieces: [
      shape("Bar", 0, 5, "roundRect", 0.012, 0.11, SKY, { corner: 6, ...at(-0.405, 0.3) }),
      text(SAMPLE_NAME, 0.1, 5, { size: 64, weight: 800, align: "left" }, { name: "Name", ...at(-0.255, 0.275), animIn: "slide-right" }),
      text(
        "Director of photography",
        0.3,
        5,
        { size: 38, weight: 500, align: "left", colour: LIGHT_GREY },
        { name: "Role", ...at(-0.255, 0.33), animIn: "slide-right" },
      ),
    ],
  },
  {
    id: "kinetic-words",
    name: "Three words",
    category: "text",
    hint: "Words rise one after another",
    length: 3,
    pieces: [
      text("MAKE", 0, 3, { size: 120, weight: 900 }, { ...at(0, -0.18), animIn: "rise" }),
      text("IT", 0.35, 3, { size: 120, weight: 900, colour: GOLD }, { ...at(0, 0), animIn: "rise" }),
      text("COUNT", 0.7, 3, { size: 120, weight: 900 }, { ...at(0, 0.18), animIn: "rise" }),
    ],
  },
  {
    id: "quote",
    name: "Quote",
    category: "text",
    hint: "Words in quotes, typed out",
    length: 5,
    pieces: [
      text(
        "“Light is everything.”",
        0,
        5,
        { size: 80, weight: 600, italic: true, font: "Playfair Display" },
        { ...at(0, -0.04), animIn: "typewriter" },
      ),
      text(SAMPLE_NAME, 1.4, 5, { size: 36, weight: 500, colour: LIGHT_GREY }, { ...at(0, 0.1), animIn: "fade" }),
    ],
  },
  {
    id: "countdown",
    name: "Countdown",
    category: "text",
    hint: "3, 2, 1, each for a second",
    length: 3,
    pieces: [
      text("3", 0, 1, { size: 260, weight: 900 }, { animIn: "pop", animOut: "none" }),
      text("2", 1, 2, { size: 260, weight: 900 }, { animIn: "pop", animOut: "none" }),
      text("1", 2, 3, { size: 260, weight: 900, colour: GOLD }, { animIn: "pop", animOut: "fade" }),
    ],
  },
  {
    id: "location",
    name: "Location tag",
    category: "text",
    hint: "A place and a date, top left",
    length: 4,
    pieces: [
      text("PORTO, PORTUGAL", 0, 4, { size: 44, weight: 800, letterSpacing: 6, align: "left" }, { ...at(-0.3, -0.36), animIn: "blur-in" }),
      text("Summer 2026", 0.4, 4, { size: 32, weight: 500, align: "left", colour: LIGHT_GREY }, { ...at(-0.33, -0.3), animIn: "fade" }),
    ],
  },
  {
    id: "chapter",
    name: "Chapter card",
    category: "text",
    hint: "A numbered chapter heading",
    length: 3,
    pieces: [
      text("CHAPTER ONE", 0, 3, { size: 34, weight: 700, letterSpacing: 8, colour: SKY }, { ...at(0, -0.08), animIn: "fade" }),
      text("The harbour", 0.2, 3, { size: 96, weight: 800 }, { ...at(0, 0.03), animIn: "rise" }),
    ],
  },
  {
    id: "intro-bold",
    name: "Bold intro",
    category: "intro",
    hint: "Ink card, title and a gold line",
    length: 4,
    pieces: [
      card(0, 4, INK),
      text("Summer in Porto", 0.2, 3.8, { size: 120, weight: 900 }, { ...at(0, -0.03), animIn: "rise" }),
      shape("Line", 0.6, 3.8, "rect", 0.12, 0.006, GOLD, at(0, 0.07)),
      text("A short film", 0.8, 3.8, { size: 40, weight: 500, colour: LIGHT_GREY }, { ...at(0, 0.13), animIn: "fade" }),
    ],
  },
  {
    id: "intro-clean",
    name: "Clean fade",
    category: "intro",
    hint: "A quiet title over your first shot",
    length: 4,
    pieces: [text("Episode one", 0.3, 3.7, { size: 96, weight: 700, letterSpacing: 1 }, { animIn: "blur-in" })],
  },
  {
    id: "intro-episode",
    name: "Episode opener",
    category: "intro",
    hint: "Show name, number and title",
    length: 4,
    pieces: [
      card(0, 4, DARK),
      text("THE MAKERS", 0, 4, { size: 40, weight: 800, letterSpacing: 10, colour: SKY }, { ...at(0, -0.12), animIn: "fade" }),
      text("Episode 4", 0.3, 4, { size: 120, weight: 900 }, { ...at(0, 0), animIn: "pop" }),
      text("Clay, fire and patience", 0.7, 4, { size: 44, weight: 500, colour: LIGHT_GREY }, { ...at(0, 0.12), animIn: "rise" }),
    ],
  },
  {
    id: "outro-thanks",
    name: "Thanks for watching",
    category: "outro",
    hint: "A thank-you and a call to follow",
    length: 5,
    pieces: [
      card(0, 5, INK),
      text("Thanks for watching", 0.2, 5, { size: 96, weight: 800 }, { ...at(0, -0.06), animIn: "rise" }),
      shape("Button", 0.8, 5, "roundRect", 0.22, 0.09, GOLD, { corner: 40, ...at(0, 0.1) }),
      text("Follow for more", 0.8, 5, { size: 40, weight: 800, colour: INK, shadow: null }, { ...at(0, 0.1), animIn: "pop" }),
    ],
  },
  {
    id: "outro-endcard",
    name: "End card",
    category: "outro",
    hint: "Two boxes for videos to watch next",
    length: 10,
    pieces: [
      card(0, 10, DARK),
      text("Watch next", 0, 10, { size: 64, weight: 800 }, { ...at(0, -0.32), animIn: "fade" }),
      shape("Video box", 0.2, 10, "roundRect", 0.34, 0.34, BOX_GREY, { corner: 24, ...at(-0.2, 0.04) }),
      shape("Video box", 0.4, 10, "roundRect", 0.34, 0.34, BOX_GREY, { corner: 24, ...at(0.2, 0.04) }),
    ],
  },
  {
    id: "social-hook",
    name: "Vertical hook",
    category: "social",
    hint: "9:16 with a hook up top and a call to action",
    length: 15,
    format: { width: 1080, height: 1920, presetId: "tiktok" },
    pieces: [
      text(
        "You won’t believe this view",
        0,
        3,
        { size: 84, weight: 900, background: { colour: INK, opacity: 0.8, radius: 18, padding: 22 } },
        { name: "Hook", ...at(0, -0.3), animIn: "pop" },
      ),
      text(
        "Follow for part two",
        12,
        15,
        { size: 64, weight: 800, colour: INK, shadow: null, background: { colour: GOLD, opacity: 1, radius: 40, padding: 24 } },
        { name: "Call to action", ...at(0, 0.3), animIn: "rise" },
      ),
    ],
  },
  {
    id: "social-steps",
    name: "Three steps",
    category: "social",
    hint: "9:16 how-to with numbered steps and chapters",
    length: 30,
    format: { width: 1080, height: 1920, presetId: "shorts" },
    pieces: [
      text("How to shoot golden hour", 0, 3, { size: 80, weight: 900 }, { ...at(0, -0.3), animIn: "rise" }),
      ...(
        [
          ["1. Face the light", 3, 12],
          ["2. Lower your exposure", 12, 21],
          ["3. Wait ten minutes", 21, 30],
        ] as const
      ).map(([words, from, to]) =>
        text(
          words,
          from,
          to,
          { size: 64, weight: 800, background: { colour: INK, opacity: 0.75, radius: 16, padding: 18 } },
          { ...at(0, 0.32), animIn: "slide-right" },
        ),
      ),
    ],
    markers: [
      { t: 3, name: "Step 1" },
      { t: 12, name: "Step 2" },
      { t: 21, name: "Step 3" },
    ],
  },
  {
    id: "social-square-quote",
    name: "Square quote",
    category: "social",
    hint: "1:1 with a quote card for the feed",
    length: 8,
    format: { width: 1080, height: 1080, presetId: "ig-square" },
    pieces: [
      shape("Card", 0, 8, "roundRect", 0.8, 0.5, INK, { opacity: 0.82, corner: 36 }),
      text(
        "“Make the thing you wish existed.”",
        0.3,
        8,
        { size: 64, weight: 700, italic: true, shadow: null },
        { ...at(0, -0.03), animIn: "typewriter" },
      ),
      text("@yourname", 1.5, 8, { size: 34, weight: 600, colour: SKY, shadow: null }, { ...at(0, 0.14), animIn: "fade" }),
    ],
  },
  {
    id: "social-youtube",
    name: "Channel video",
    category: "social",
    hint: "16:9 with an intro title and chapter markers",
    length: 6,
    format: { width: 1920, height: 1080, presetId: "youtube-1080" },
    pieces: [
      text("Episode one", 0.3, 4.3, { size: 120, weight: 900 }, { animIn: "pop" }),
      text("Subscribe for more", 0.8, 4.3, { size: 40, weight: 600, colour: LIGHT_GREY }, { ...at(0, 0.12), animIn: "fade" }),
    ],
    markers: [
      { t: 0, name: "Intro" },
      { t: 6, name: "Main part" },
    ],
  },
] satisfies Template[]);
