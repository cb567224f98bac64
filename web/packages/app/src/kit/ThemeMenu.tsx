import { IconButton } from "./Button";
import { DropdownMenu } from "./Menu";
import { useTheme, type ThemePref } from "../prefs/theme";

const CHOICES: { pref: ThemePref; label: string; icon: string }[] = [
  { pref: "system", label: "Match the system", icon: "laptop" },
  { pref: "light", label: "Light", icon: "sun" },
  { pref: "dark", label: "Dark", icon: "moon" },
];

/** The theme choice in a screen's header. */
export function ThemeMenu() {
  const { pref, resolved, set } = useTheme();
  return (
    <DropdownMenu
      align="end"
      trigger={(open, toggle) => <IconButton icon={resolved === "dark" ? "moon" : "sun"} label="Theme" active={open} onClick={toggle} />}
      items={CHOICES.map((c) => ({ label: c.label, icon: c.icon, checked: c.pref === pref, onSelect: () => set(c.pref) }))}
    />
  );
}
