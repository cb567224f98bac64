// The easy workspace's tools, in tray order.
export const RAIL_TOOLS = [
  { id: "media", label: "Media", icon: "photos", hint: "Your clips, Photos and free stock" },
  { id: "text", label: "Text", icon: "text", hint: "Titles and captions in your style" },
  { id: "stickers", label: "Stickers", icon: "sticker", hint: "Arrows, badges and reactions" },
  { id: "effects", label: "Effects", icon: "effect", hint: "Glow, blur, retro and more" },
  { id: "transitions", label: "Transitions", icon: "transition", hint: "Between two clips" },
  { id: "music", label: "Music", icon: "music", hint: "Free music and your own sound" },
  { id: "filters", label: "Filters", icon: "filter", hint: "One-tap looks" },
  { id: "beat", label: "Beat sync", icon: "beat", hint: "Cut your clips to the music" },
  { id: "captions", label: "Captions", icon: "captions", hint: "From a subtitle file" },
  { id: "adjust", label: "Adjust", icon: "adjust", hint: "Light, colour, speed and sound" },
] as const;

export type RailToolId = (typeof RAIL_TOOLS)[number]["id"];

export const CAPTION_STYLES = [
  {
    id: "clean",
    name: "Clean",
    style: {
      weight: 600,
      colour: "#FFFFFF",
      stroke: undefined,
      background: undefined,
      shadow: { colour: "#000000", blur: 12, x: 0, y: 3 },
    },
  },
  { id: "bold", name: "Bold", style: { weight: 800, colour: "#FFFFFF", stroke: { colour: "#000000", width: 6 }, background: undefined } },
  {
    id: "boxed",
    name: "Boxed",
    style: { weight: 600, colour: "#FFFFFF", background: { colour: "#0A0B0D", opacity: 0.8, radius: 10, padding: 18 }, stroke: undefined },
  },
  {
    id: "golden",
    name: "Golden",
    style: { weight: 800, colour: "#FFC233", stroke: { colour: "#000000", width: 4 }, background: undefined },
  },
] as const;

export const CAPTION_POSITIONS = [
  { id: "top", name: "Top", value: 0.12 },
  { id: "middle", name: "Middle", value: 0.5 },
  { id: "bottom", name: "Bottom", value: 0.86 },
] as const;

/** The position choice a caption track's position shows. */
export function positionChoice(position: number): "top" | "middle" | "bottom" {
  return position < 0.34 ? "top" : position < 0.67 ? "middle" : "bottom";
}

/** A volume as the Adjust drawer writes it. */
export function volumeText(volume: number): string {
  if (volume <= 0.0001) return "Off";
  return `${(20 * Math.log10(volume)).toFixed(1)} dB`;
}

/** A −1..1 setting as a signed percentage. */
export const signedPercent = (v: number) => `${v > 0 ? "+" : ""}${Math.round(v * 100)}%`;
