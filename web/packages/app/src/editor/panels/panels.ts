// The dock's panels: title, icon and the hint their tab shows.
import type { PanelId } from "../layout/dock";

export const PANEL_INFO: Record<PanelId, { title: string; icon: string; hint: string }> = {
  browser: { title: "Media", icon: "photos", hint: "Project media, Photos, files, stock, fonts and stickers" },
  effects: { title: "Library", icon: "effect", hint: "Effects, transitions, titles and audio effects" },
  inspector: { title: "Inspector", icon: "adjust", hint: "Effect controls for the selected clip" },
  colour: { title: "Colour", icon: "colour", hint: "Basic, creative, curves, wheels, HSL and vignette" },
  scopes: { title: "Scopes", icon: "scopes", hint: "Waveform, parade, vectorscope and histogram" },
  mixer: { title: "Mixer", icon: "volume", hint: "Track faders, pan, mute, solo and meters" },
  sound: { title: "Sound", icon: "waveform", hint: "Presets for dialogue, music and effects, and ducking" },
  markers: { title: "Markers", icon: "marker", hint: "Every marker, with notes and to-dos" },
  history: { title: "History", icon: "clock", hint: "Every step; click one to go back to it" },
  captions: { title: "Captions", icon: "captions", hint: "Edit, time, style, import and export captions" },
};
