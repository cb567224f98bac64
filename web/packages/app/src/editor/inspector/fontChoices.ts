// The families a title's font picker offers.

export type FontChoice = { value: string; label: string };

/**
 * "System" first, then the given families by name, without the ones the user hid on the Fonts
 * page. The title's current font always stays, hidden or not, so the picker can show it.
 */
export function fontChoices(current: string, families: readonly string[], hidden: readonly string[]): FontChoice[] {
  const left = new Set((Array.isArray(hidden) ? hidden : []).map((f) => f.toLowerCase()));
  const seen = new Set<string>();
  const out: FontChoice[] = [];
  const add = (family: string, always = false) => {
    const key = family.toLowerCase();
    if (seen.has(key) || (!always && left.has(key))) return;
    seen.add(key);
    out.push({ value: family, label: family === "system-ui" ? "System" : family });
  };
  add("system-ui", true);
  for (const family of families) add(family);
  add(current, true);
  return out.sort((a, b) => (a.value === "system-ui" ? -1 : b.value === "system-ui" ? 1 : a.label.localeCompare(b.label)));
}
