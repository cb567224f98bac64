// How long each settings page takes to appear after its section is clicked, measured inside the
// page (Chromium's or the desktop window's) from the click to the second frame after the page's
// content is in place. The same text runs in both, so their figures compare side by side. The
// keyboard shortcuts page builds the rows below the view after its first frame: "shortcuts, all
// rows" times the click to the second frame after the last of its 133 rows.

/** The body of an async function that answers {section: [milliseconds per round]}. */
export const SWITCH_TIMING_SCRIPT = `
const done = {
  general: () => document.querySelector('[aria-label="Open projects in"]'),
  appearance: () => document.querySelector('.theme-card'),
  playback: () => document.querySelector('[aria-label="Preview quality"]'),
  timeline: () => document.querySelector('[aria-label="Still pictures last"]'),
  autosave: () => document.querySelector('[aria-label="Save changes every"]'),
  export: () => document.querySelector('[aria-label="Start with"]'),
  // Its rows fill the view: the last one built starts below it (or all are there).
  shortcuts: () => {
    const rows = document.querySelectorAll('.shortcut-row');
    if (rows.length >= 133) return true;
    const view = document.querySelector('.settings-main').getBoundingClientRect();
    return rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().top >= view.bottom;
  },
  fonts: () => document.querySelector('.font-row'),
  storage: () => document.querySelector('.cache-meter'),
  memory: () => document.querySelector('[aria-label="Thumbnail detail"]'),
  about: () => document.querySelector('.about'),
};
const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
const until = async (test) => {
  const limit = performance.now() + 20000;
  while (!test()) {
    if (performance.now() > limit) throw new Error("a settings page never appeared");
    await new Promise((ok) => setTimeout(ok, 0));
  }
};
if (!document.querySelector('nav[aria-label="Settings sections"]')) {
  await until(() => document.querySelector('button[data-tooltip="Settings"], button[aria-label="Settings"]'));
  document.querySelector('button[data-tooltip="Settings"], button[aria-label="Settings"]').click();
  await until(() => document.querySelector('nav[aria-label="Settings sections"]'));
}
const nav = document.querySelector('nav[aria-label="Settings sections"]');
const item = (label) => [...nav.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
const labels = { general: "General", appearance: "Appearance", playback: "Playback", timeline: "Timeline",
  autosave: "Auto save", export: "Export", shortcuts: "Keyboard shortcuts", fonts: "Fonts", storage: "Media cache",
  memory: "Memory", about: "About" };
const times = {};
const ROUNDS = 6;
for (let round = 0; round < ROUNDS; round++) {
  for (const id of Object.keys(labels)) {
    // Start from a page that is not the one measured.
    const away = id === "about" ? "General" : "About";
    item(away).click();
    await until(() => document.querySelector('.settings-main[data-section="' + (id === "about" ? "general" : "about") + '"]'));
    await frame();
    await frame();
    const t0 = performance.now();
    item(labels[id]).click();
    await until(() => document.querySelector('.settings-main[data-section="' + id + '"]') && done[id]());
    await frame();
    await frame();
    // The first round loads the pages' modules: it is a warm-up, not a switch.
    if (round > 0) (times[id] ??= []).push(performance.now() - t0);
    if (id === "shortcuts") {
      // The rows below the view come after its first frame: until the last of the 133 is drawn.
      await until(() => document.querySelectorAll('.shortcut-row').length >= 133);
      await frame();
      await frame();
      if (round > 0) (times["shortcuts, all rows"] ??= []).push(performance.now() - t0);
    }
  }
}
return times;
`;

export const median = (list: number[]) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
