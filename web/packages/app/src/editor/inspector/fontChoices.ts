// The families the font pickers offer: the title's font list and the Library's Fonts tab.

export type FontChoice = { value: string; label: string };

/** The hidden families, compared without case. */
function hiddenKeys(hidden: readonly string[]): Set<string> {
  return new Set((Array.isArray(hidden) ? hidden : []).map((f) => f.toLowerCase()));
}

/** The installed families the user did not hide; families still to download stay offered. */
export function withoutHidden<T extends { family: string; installed: boolean }>(list: readonly T[], hidden: readonly string[]): T[] {
  const left = hiddenKeys(hidden);
  return list.filter((f) => !(f.installed && left.has(f.family.toLowerCase())));
}

/**
 * The given families in their order (the font manager's: built-in, imported, catalogue, the
 * computer's), without the ones the user hid on the Fonts page. The title's current font always
 * stays, hidden or not, so the picker can show it: in its place, or last when the list lacks it.
 */
export function fontChoices(current: string, families: readonly string[], hidden: readonly string[]): FontChoice[] {
  const left = hiddenKeys(hidden);
  const seen = new Set<string>();
  const out: FontChoice[] = [];
  const add = (family: string, always = false) => {
    const key = family.toLowerCase();
    if (seen.has(key) || (!always && left.has(key))) return;
    seen.add(key);
    out.push({ value: family, label: family === "system-ui" ? "System" : family });
  };
  const own = current.toLowerCase();
  for (const family of families) add(family, family.toLowerCase() === own);
  add(current, true);
  return out;
}

/**
 * The families a title can take now: those drawable without a download (the installed entries of
 * the whole list, once it is known), else the quick list of the page's, imported and computer's
 * families that is known first.
 */
export function installedFamilies(all: readonly { family: string; installed: boolean }[], quick: readonly string[]): string[] {
  return all.length > 0 ? all.filter((f) => f.installed).map((f) => f.family) : [...quick];
}
