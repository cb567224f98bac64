// Placeholders in the window: the web view's own placeholder colour is pale, so every field's
// placeholder must be drawn in ours, at AA contrast on its field, in both themes.
import { rmSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { makeHome, probePath, Program, type Home } from "./program";

// Runs in the window: opens a new project, and for each empty field with a placeholder on
// Home's and the editor's screens answers the placeholder's contrast with its field.
const pageScript = (theme: "light" | "dark") => `
localStorage.setItem("fennlow.theme", ${JSON.stringify(theme)});
document.documentElement.dataset.theme = ${JSON.stringify(theme)};
const until = async (test, what) => {
  const end = performance.now() + 60000;
  for (;;) {
    const found = test();
    if (found) return found;
    if (performance.now() > end) throw new Error("never saw " + what);
    await new Promise((ok) => setTimeout(ok, 20));
  }
};
const parse = (c) => { const m = c.match(/[\\d.]+/g) ?? ["0", "0", "0"]; return [Number(m[0]), Number(m[1]), Number(m[2]), m[3] === undefined ? 1 : Number(m[3])]; };
const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
const lum = (c) => { const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
const background = (el) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) { const c = parse(getComputedStyle(e).backgroundColor); if (c[3] > 0) layers.push(c); if (c[3] >= 1) break; }
  let out = [255, 255, 255, 1];
  for (const l of layers.reverse()) out = over(l, out);
  return out;
};
// WebKit answers a field's own style for getComputedStyle(field, "::placeholder"), so the
// colour is read from the page's own ::placeholder rules that match the field, resolved in its
// place; a field no rule colours is drawn in the web view's pale default and counts as 0.
const placeholderRules = [...document.styleSheets]
  .flatMap((sheet) => { try { return [...sheet.cssRules]; } catch { return []; } })
  .filter((r) => r.selectorText && /::?(-webkit-input-)?placeholder/.test(r.selectorText) && r.style.color);
const placeholderColour = (f) => {
  let colour = null;
  for (const rule of placeholderRules)
    for (const part of rule.selectorText.split(",")) {
      if (!/placeholder/.test(part)) continue;
      const own = part.replace(/::?(-webkit-input-)?placeholder/g, "").trim() || "*";
      if (f.matches(own)) colour = rule.style.color;
    }
  if (colour === null) return null;
  const probe = document.createElement("span");
  probe.style.color = colour;
  f.parentElement.appendChild(probe);
  const resolved = getComputedStyle(probe).color;
  probe.remove();
  return resolved;
};
const judge = () => [...document.querySelectorAll("input[placeholder], textarea[placeholder]")]
  .filter((f) => f.value === "" && f.placeholder.trim() !== "" && f.getClientRects().length > 0)
  .map((f) => {
    const colour = placeholderColour(f);
    if (colour === null) return { placeholder: f.placeholder, ratio: 0 };
    const bg = background(f);
    const fg = over(parse(colour), bg);
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    return { placeholder: f.placeholder, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100, colour };
  });
const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
await until(() => button("New project"), "Home");
const home = judge();
button("New project").click();
await until(() => document.querySelector('input[placeholder="Search media"]'), "the editor's media search");
return { home, editor: judge() };`;

let program: Program | undefined;
let home: Home | undefined;

afterEach(async () => {
  await program?.stop();
  if (home) rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

describe.skipIf(!process.env.DISPLAY)("placeholders in the desktop window", () => {
  it.each(["light", "dark"] as const)("read at AA contrast in the %s theme", { timeout: 300_000 }, async (theme) => {
    home = makeHome();
    program = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: pageScript(theme) });
    const line = await program.line("probe ", 120_000);
    const found = JSON.parse(line.slice("probe ".length)) as {
      home: { placeholder: string; ratio: number }[];
      editor: { placeholder: string; ratio: number }[];
    };
    const all = [...found.home, ...found.editor];
    expect(all.map((f) => f.placeholder)).toContain("Search media");
    expect(all.filter((f) => f.ratio < 4.5)).toEqual([]);
  });
});
