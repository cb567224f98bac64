// The converter screen in the desktop window at a laptop's size: turning Cut on and off with the
// settings scrolled down leaves the window's bar, the drop zone and the panel where they are.
import { rmSync } from "node:fs";
import { afterAll, expect, it } from "vitest";
import { mainWindow, makeHome, PAGE_HELPERS, probePath, Program, sleep, x, type Home } from "./program";

// Runs in the window: opens the converter and its Advanced settings, scrolls the panel down to
// the Cut switch, then focuses and presses it as a click does, twice, reporting the place each time.
const pageScript = `${PAGE_HELPERS}
await until(() => innerWidth === 1366 && innerHeight < 768, "the laptop's size");
const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
(await until(() => button("Convert"), "Home's Convert")).click();
(await until(() => button("Advanced"), "the Advanced button")).click();
const cut = await until(() => document.querySelector("input[aria-label='Cut']"), "the Cut switch");
const panel = document.querySelector(".convert-panel");
panel.scrollTop = cut.closest("label").offsetTop - panel.clientHeight / 2;
const place = () => {
  const bar = document.querySelector(".convert-bar").getBoundingClientRect();
  const drop = document.querySelector(".convert-drop").getBoundingClientRect();
  return { scrolled: document.scrollingElement.scrollTop, bar: Math.round(bar.top), drop: Math.round(drop.top) };
};
const places = [place()];
for (const on of [true, false]) {
  cut.focus();
  cut.click();
  await until(() => cut.checked === on && !!document.querySelector("[aria-label='Cut mode']") === on, "the cut's controls");
  await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  places.push(place());
}
return { places };
`;

let program: Program | undefined;
let home: Home | undefined;

afterAll(async () => {
  await program?.stop();
  if (home) rmSync(home.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

it("keeps the converter in its window when Cut is turned on and off with the settings scrolled down", async () => {
  home = makeHome();
  program = new Program(probePath, home, { FENNLOW_PROBE_SCRIPT: pageScript });
  const app = program;
  await app.line("shown ");
  let id: string | undefined;
  for (let i = 0; i < 100 && !(id = mainWindow()); i++) await sleep(50);
  x("xdotool", "windowsize", id!, "1366", "768");
  const result = JSON.parse((await app.line("probe ", 120_000)).slice("probe ".length)) as {
    places?: { scrolled: number; bar: number; drop: number }[];
    error?: string;
  };
  expect(result.error).toBeUndefined();
  const [first, ...after] = result.places!;
  expect(first).toMatchObject({ scrolled: 0, bar: 0 });
  for (const p of after) expect(p).toEqual(first);
});
