// Ready-made title styles for the Titles tab and the Text drawer.
import type { TextStyle } from "@fennlow/engine";

export interface TitlePreset {
  name: string;
  text: string;
  style: Partial<TextStyle>;
}

export const TITLE_PRESETS: readonly TitlePreset[] = Object.freeze([
  { name: "Title", text: "Your title", style: { size: 120, weight: 800 } },
  { name: "Subtitle", text: "A short line", style: { size: 64, weight: 500 } },
  {
    name: "Lower third",
    text: "Name Surname",
    style: { size: 54, weight: 600, align: "left", background: { colour: "#0A0B0D", opacity: 0.75, radius: 10, padding: 22 } },
  },
  { name: "Bold caption", text: "SAY IT LOUD", style: { size: 92, weight: 800, stroke: { colour: "#000000", width: 6 } } },
  {
    name: "Golden",
    text: "Golden",
    style: { size: 110, weight: 800, colour: "#FFC233", shadow: { colour: "#F5A30A", blur: 30, x: 0, y: 0 } },
  },
  {
    name: "Sky glow",
    text: "Glow",
    style: { size: 110, weight: 700, colour: "#7DD3FC", shadow: { colour: "#38BDF8", blur: 34, x: 0, y: 0 } },
  },
  { name: "Quiet", text: "quiet words", style: { size: 56, weight: 400, italic: true, letterSpacing: 4 } },
  {
    name: "Label",
    text: "NEW",
    style: { size: 48, weight: 700, colour: "#0A0B0D", background: { colour: "#FFFFFF", opacity: 1, radius: 40, padding: 24 } },
  },
  { name: "Soft shadow", text: "Soft shadow", style: { size: 96, weight: 700, shadow: { colour: "#000000", blur: 24, x: 0, y: 8 } } },
]);
