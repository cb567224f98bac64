/** The sections of the settings screen, in order. */
export const SETTINGS_SECTIONS = [
  { id: "general", label: "General", icon: "settings" },
  { id: "appearance", label: "Appearance", icon: "theme" },
  { id: "playback", label: "Playback", icon: "play" },
  { id: "timeline", label: "Timeline", icon: "film" },
  { id: "autosave", label: "Auto save", icon: "clock" },
  { id: "export", label: "Export", icon: "export" },
  { id: "shortcuts", label: "Keyboard shortcuts", icon: "keyboard" },
  { id: "fonts", label: "Fonts", icon: "font" },
  { id: "storage", label: "Media cache", icon: "folder" },
  { id: "memory", label: "Memory", icon: "layers" },
  { id: "connections", label: "Connections", icon: "link" },
  { id: "about", label: "About", icon: "info" },
] as const;

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]["id"];

export function sectionOrFirst(id: string | undefined): SettingsSection {
  return SETTINGS_SECTIONS.find((s) => s.id === id)?.id ?? "general";
}
